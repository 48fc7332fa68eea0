#pragma once
#include "utils/Status.h"
#include <QString>
class AnnualizeTsb;
namespace UtilsNS {
class ResultFile;
}

// A conversion with its CSV tables, for both front ends: opens the tables asked for (an
// empty path asks for none), runs the engine, which writes the result into result and the
// tables after it, and puts the result and the tables in place together, only when
// everything succeeded; otherwise no file is replaced. A table that cannot be written fails
// the conversion with "Cannot write table file ", its path and the reason.
Status annualizeWithTables(AnnualizeTsb &engine, UtilsNS::ResultFile &result,
    const QString &valuesPath, const QString &statisticsPath, const QString &scenario);

// The tables the dialog writes beside a result: the result path up to its last "." with
// ".csv" and ".stats.csv" (the whole path when it has no ".").
QString valuesTablePathFor(const QString &resultPath);
QString statisticsTablePathFor(const QString &resultPath);
