/*
 * Keeps the result and up to two CSV tables in one output set, remembering each by the index the
 * set gave it. Callers open the result, add the tables, check their targets, open them, convert
 * and then commit. A table that fails to open leaves its status behind, and convert returns it
 * before the engine runs.
 */
#include "annualize/ConversionOutputs.h"
#include "annualize/AnnualizeTsb.h"
#include <algorithm>

namespace {

// The path without the suffix of its file's name: a dot in a folder's name is no suffix, so
// the tables of runs/data.v2/annual are runs/data.v2/annual.csv and .stats.csv, beside it.
QString withoutSuffix(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    qsizetype name = path.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    name = std::max(name, path.lastIndexOf(QLatin1Char('\\')));
#endif
    // Both searches give -1 when nothing is found, so a path without a dot comes back whole. In
    // runs/data.v2/annual the dot is at 9 and the last slash at 12, so nothing is cut.
    return dot <= name ? path : path.left(dot);
}

QString tableFailure(const QString &path)
{
    return QStringLiteral("Cannot write table file %1: ").arg(path);
}

} // namespace

ConversionOutputs::ConversionOutputs(UtilsNS::FileApi &files)
    : _set(files)
{
}

QString ConversionOutputs::openResult(const QString &path)
{
    _result = _set.add(path, QStringLiteral("Cannot write TSB file: "));
    return _set.open(_result);
}

QIODevice *ConversionOutputs::resultDevice() const
{
    return _result < 0 ? nullptr : _set.device(_result);
}

void ConversionOutputs::addTables(const QString &valuesPath, const QString &statisticsPath)
{
    _valuesPath = valuesPath;
    _statisticsPath = statisticsPath;
    // An empty path leaves the index at -1, which the other methods take as no table.
    if (!valuesPath.isEmpty())
        _values = _set.add(valuesPath, tableFailure(valuesPath));
    if (!statisticsPath.isEmpty())
        _statistics = _set.add(statisticsPath, tableFailure(statisticsPath));
}

const UtilsNS::ResolvedPath *ConversionOutputs::valuesTarget() const
{
    return _values < 0 ? nullptr : &_set.target(_values);
}

const UtilsNS::ResolvedPath *ConversionOutputs::statisticsTarget() const
{
    return _statistics < 0 ? nullptr : &_set.target(_statistics);
}

bool ConversionOutputs::isOwnFile(const UtilsNS::ResolvedPath &path) const
{
    return _set.isOwnFile(path);
}

bool ConversionOutputs::isTableOwnFile(bool statistics) const
{
    const int table = statistics ? _statistics : _values;
    // The table's own index is passed along because its target would otherwise match itself.
    return table >= 0 && _set.isOwnFile(_set.target(table), table);
}

void ConversionOutputs::openTables()
{
    for (const int table : { _values, _statistics }) {
        // After a failure the other table is not opened, so the first reason is kept.
        if (table < 0 || !_tablesStatus.isOk())
            continue;
        const QString reason = _set.open(table);
        if (!reason.isEmpty())
            _tablesStatus =
                Status(tableFailure(table == _values ? _valuesPath : _statisticsPath) + reason);
    }
}

Status ConversionOutputs::convert(AnnualizeTsb &engine, const QString &scenario)
{
    if (!_tablesStatus.isOk())
        return _tablesStatus;
    engine.setTableDevices(_values < 0 ? nullptr : _set.device(_values), _valuesPath,
        _statistics < 0 ? nullptr : _set.device(_statistics), _statisticsPath, scenario);
    const Status status = engine.annualize();
    // Done after a failed run too, so the engine keeps no pointer to the set's devices.
    engine.setTableDevices(nullptr, QString(), nullptr, QString(), QString());
    return status;
}

QString valuesTablePathFor(const QString &resultPath)
{
    // A result named a.csv gets a.csv back, a clash isTableOwnFile can detect.
    return withoutSuffix(resultPath) + QStringLiteral(".csv");
}

QString statisticsTablePathFor(const QString &resultPath)
{
    return withoutSuffix(resultPath) + QStringLiteral(".stats.csv");
}
