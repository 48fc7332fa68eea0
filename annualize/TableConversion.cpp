/*
 * Lends the engine the devices of up to two optional tables for a single run, then finishes them
 * together with the caller's result file. The run goes through four stages: open, annualize,
 * prepare, commit. One status is carried through them, and once it holds a failure the later
 * stages are skipped. The path helpers only build names and touch no file.
 */
#include "annualize/TableConversion.h"
#include "annualize/AnnualizeTsb.h"
#include "utils/ResultFile.h"
#include "utils/WorkerThreads.h"
#include <memory>
#include <utility>

namespace {

QString withoutSuffix(const QString &path)
{
    // The search covers directories too: "runs.v2/out" gives "runs".
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? path : path.left(dot);
}

} // namespace

Status annualizeWithTables(AnnualizeTsb &engine, UtilsNS::ResultFile &result,
    const QString &valuesPath, const QString &statisticsPath, const QString &scenario)
{
    std::unique_ptr<UtilsNS::ResultFile> values, statistics;
    // The pairs hold pointers, so the file made in the loop lands in the outer variables and
    // outlives it.
    for (auto [path, file] :
        { std::pair { &valuesPath, &values }, std::pair { &statisticsPath, &statistics } }) {
        if (path->isEmpty())
            continue;
        const QString failure = QStringLiteral("Cannot write table file %1: ").arg(*path);
        *file = std::make_unique<UtilsNS::ResultFile>(*path);
        (*file)->setFailureText(failure);
        const QString error = (*file)->open();
        if (!error.isEmpty())
            return Status(failure + error);
    }
    engine.setTableDevices(values ? values->device() : nullptr, valuesPath,
        statistics ? statistics->device() : nullptr, statisticsPath, scenario);
    engine.setValuesTableIsTemporary(values && values->isTemporary());
    Status status = engine.annualize();
    // The table files die with this call but the engine does not, so it must drop their devices
    // even after a failed run.
    engine.setTableDevices(nullptr, QString(), nullptr, QString(), QString());
    engine.setValuesTableIsTemporary(false);
    // Everything on the disk first (the files side by side), then the renames, so a late
    // failure replaces nothing.
    if (status.isOk()) {
        UtilsNS::ResultFile *files[] = { &result, values.get(), statistics.get() };
        Status prepared[3];
        // Each index writes only its own slot, so no lock is needed; an absent table relies on a
        // default Status being ok.
        UtilsNS::parallelFor(3, 3, [&](size_t i) {
            if (files[i])
                prepared[i] = files[i]->prepare();
        });
        // The first failure in array order is kept, whichever thread finished first.
        for (const Status &one : prepared) {
            if (status.isOk())
                status = one;
        }
    }
    for (UtilsNS::ResultFile *file : { &result, values.get(), statistics.get() }) {
        if (file && status.isOk())
            status = file->commit();
    }
    return status;
}

QString valuesTablePathFor(const QString &resultPath)
{
    return withoutSuffix(resultPath) + QStringLiteral(".csv");
}

QString statisticsTablePathFor(const QString &resultPath)
{
    return withoutSuffix(resultPath) + QStringLiteral(".stats.csv");
}
