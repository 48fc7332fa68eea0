#pragma once
#include <QString>
#include "app/LogStream.h"
#include <QTextStream>
#include <iosfwd>
class AnnualizeTsb;
class Status;
struct CommandLineOptions;

// The log of a command-line run; it has a device only while a run's log file is open.
extern LogStream logStream;

// The message handler of command-line mode: every message becomes one line of the log.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);

// The log path when -l is not given: the output path cut before its last "." (directories
// included), then ".log".
QString defaultLogPath(const QString &outputPath);

// A console message: the text, an end of line and one empty line.
void writeConsoleMessage(std::ostream &console, const char *message);

// Checks the options, opens the files, runs the engine and reports the outcome: errors
// before the log is open go to console, everything after to the log. Returns the exit code.
int commandLineRun(const CommandLineOptions &options, AnnualizeTsb &engine, Status &runStatus,
    std::ostream &console);
