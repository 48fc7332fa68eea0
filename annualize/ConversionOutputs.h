#pragma once
#include "utils/OutputSet.h"
#include "utils/Platform.h"
#include "utils/Status.h"
#include <QString>
class AnnualizeTsb;
class QIODevice;

// The files a conversion writes, for both front ends: the result and the CSV tables asked
// for, in one set of outputs (see UtilsNS::OutputSet), so that they are put in place together
// after the whole conversion succeeded, or not at all. A table that cannot be written fails
// the conversion with "Cannot write table file ", its path and the reason.
class ConversionOutputs
{
public:
    explicit ConversionOutputs(UtilsNS::FileApi &files = UtilsNS::systemFiles());

    // Gets the result ready to be written: the file layer's reason when it cannot be, an
    // empty text when it can.
    QString openResult(const QString &path);
    QIODevice *resultDevice() const;
    // The tables asked for (an empty path asks for none), resolved but not yet opened, so
    // that the front end can check them against the conversion's other files first.
    void addTables(const QString &valuesPath, const QString &statisticsPath);
    // The files the outputs will replace or create: null for a table not asked for.
    const UtilsNS::ResolvedPath *valuesTarget() const;
    const UtilsNS::ResolvedPath *statisticsTarget() const;
    // True when path is one of the outputs or their temporary files; a table is compared
    // with the others only.
    bool isOwnFile(const UtilsNS::ResolvedPath &path) const;
    bool isTableOwnFile(bool statistics) const;
    // Gets the tables ready; a failure is reported when the conversion runs.
    void openTables();

    // Runs the engine (its source, control file and end month set) into the outputs, with
    // scenario naming the rows of the tables. Nothing is put in place.
    Status convert(AnnualizeTsb &engine, const QString &scenario);

    // Puts every output in place, together (see UtilsNS::OutputSet).
    Status commit() { return _set.commit(); }
    void finish() { _set.finish(); }
    void rollBack() noexcept { _set.rollBack(); }

private:
    UtilsNS::OutputSet _set;
    int _result = -1;
    int _values = -1;
    int _statistics = -1;
    QString _valuesPath;
    QString _statisticsPath;
    Status _tablesStatus;
};

// The tables the dialog writes beside a result: the result path without its file name's
// suffix (the last "." of the name), with ".csv" and ".stats.csv".
QString valuesTablePathFor(const QString &resultPath);
QString statisticsTablePathFor(const QString &resultPath);
