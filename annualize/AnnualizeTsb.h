#pragma once
#include "annualize/AggValues.h"
#include "tsb/TsbPackage.h"
#include "utils/Status.h"
#include <QString>
#include <QStringList>
class QIODevice;

// The conversion engine: holds the four settings of one conversion, refuses bad values as
// they are set, and runs a whole conversion in one call. It never opens, closes or seeks
// the devices; whoever opened them closes them.
class AnnualizeTsb
{
public:
    AnnualizeTsb() = default;
    virtual ~AnnualizeTsb() = default;
    Status setSourceDevice(QIODevice *device);
    Status setResultDevice(QIODevice *device);
    Status setControlFileName(const QString &fileName);
    Status setEndMonth(int month);
    // Also writes the annual values (one row per run, slot and year) and their statistics
    // across the runs as CSV tables to these devices; a null device writes no such table.
    // scenario names the study's scenario in every row; the names are those failures
    // report.
    void setTableDevices(QIODevice *valuesTable, const QString &valuesName,
        QIODevice *statisticsTable, const QString &statisticsName, const QString &scenario);
    // Reads the source, folds every series slot that has a method, writes the result. The
    // result and the values table are written as the conversion goes, the statistics at its
    // end: after a failure the devices hold part of them, which whoever gave the devices
    // discards (the command line and the dialog give the temporary files of an OutputSet).
    Status annualize();
    Status calcAnnualTimesteps(const TsbRun &source, ValueMap &valueMap, TsbRun &annual) const;
    Status assignMethods(const TsbPackage &source, QStringList &methods) const;
    // The same with the control file open already: the rules are read from file.
    Status assignMethods(QIODevice &file, const TsbPackage &source, QStringList &methods) const;

    // The diagnostic line of a slot's assigned method (none: an empty text).
    static void reportMethod(const TsbSlot &slot, const QString &method);
    // The same while diagnostic lines are wanted (the caller asked diagWanted), composed in
    // line, a text kept from one slot to the next.
    static void reportMethod(const TsbSlot &slot, const QString &method, QString &line);

private:
    Status annualizeFiles();

    QIODevice *_sourceDevice = nullptr; // not owned
    QIODevice *_resultDevice = nullptr; // not owned
    QString _controlFileName;
    int _endMonth = 0;
    QIODevice *_valuesTable = nullptr; // not owned
    QString _valuesTableName;
    QIODevice *_statisticsTable = nullptr; // not owned
    QString _statisticsTableName;
    QString _scenario;
};
