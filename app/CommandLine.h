#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <iosfwd>
class AnnualizeTsb;
class Status;

// The values the options gave, as typed; endMonth is -1 when -y was not given.
struct CommandLineOptions
{
    QString inputPath;
    QString outputPath;
    QString controlPath;
    QString logPath;
    QString valuesTablePath;
    QString statisticsTablePath;
    int endMonth = -1;
    bool strictExit = false; // -e: a failed conversion ends with 2
};

enum class CommandLineAction { Run, PrintUsage, PrintVersion, InvalidUsage };

// The option grammar over the arguments after the program name, strictly left to right:
// -h and -v act where they stand, so what stands before them has already been examined.
CommandLineAction parseCommandLine(const QStringList &arguments, CommandLineOptions &options);

// The -y value the way atoi reads it: the leading decimal integer, 0 when there is none;
// values beyond the int range saturate (the month check refuses them later).
int monthValue(const QByteArray &text);

// Parses the arguments, answers -h, -v and invalid usage on console, or performs the run.
// Returns the exit code.
int runCommandLine(const QStringList &arguments, AnnualizeTsb &engine, Status &runStatus,
    std::ostream &console);

// The arguments after the program name that the toolkit leaves for the program: its own
// options (-style fusion, -platform offscreen, ...) are taken out as QApplication would.
QStringList argumentsAfterToolkit(const QStringList &arguments);
