// The whole conversion on fuzzed bytes: the first byte chooses whether they are the source
// (with a fixed control file) or the control file (with a fixed source), the second the end
// month. A conversion that succeeds must be whole: its result reads back with every run of
// the source and one slot for each series slot with a method, each with a value per annual
// timestep, and its values table has a row per run, slot and year.
#include "annualize/AnnualizeTsb.h"
#include "annualize/MethodRules.h"
#include "tsb/TsbPackage.h"
#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const QByteArray fixedSource =
    "name:fuzz\nnumber_of_runs:2\nEND_PACKAGE_PREAMBLE\n"
    "start:2000-1-31 24:00\ntime_step_unit:month\ntime_steps:13\n"
    "END_RUN_PREAMBLE\n"
    "2000-1-31 24:00\n2000-2-29 24:00\n2000-3-31 24:00\n2000-4-30 24:00\n"
    "2000-5-31 24:00\n2000-6-30 24:00\n2000-7-31 24:00\n2000-8-31 24:00\n"
    "2000-9-30 24:00\n2000-10-31 24:00\n2000-11-30 24:00\n"
    "2000-12-31 24:00\n2001-1-31 24:00\n"
    "object_type: Reservoir\nobject_name: Lake\nslot_name: Outflow\n"
    "END_SLOT_PREAMBLE\nunits: cms\nscale: 1\n"
    "1\n2\nNaN\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\nEND_COLUMN\nEND_SLOT\n"
    "object_name: Lake\nslot_name: Table\nrows: 1\ncols: 1\n"
    "END_SLOT_PREAMBLE\n1 2\nEND_SLOT\nEND_RUN\n"
    "start:2000-1-31 24:00\ntime_step_unit:week\ntime_steps:2\n"
    "END_RUN_PREAMBLE\n2000-1-7 24:00\n2000-1-14 24:00\n"
    "slot_name: Outflow\nEND_SLOT_PREAMBLE\nunits: cms\nscale: 1\n1\n2\n"
    "END_COLUMN\nEND_SLOT\nEND_RUN\n";
const QByteArray fixedControl = "Lake.Outflow: Sum\n*.Table: Max\nReservoir.*: averagenan\n";

QString controlPath()
{
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("control.txt"));
}

// Ends the process (a finding) when a successful conversion is not whole.
void demand(bool whole)
{
    if (!whole)
        std::abort();
}

void checkWhole(const AnnualizeTsb &engine, const QByteArray &sourceText,
    const QByteArray &resultText, const QByteArray &valuesText)
{
    QBuffer sourceDevice, resultDevice;
    sourceDevice.setData(sourceText);
    sourceDevice.open(QIODevice::ReadOnly);
    resultDevice.setData(resultText);
    resultDevice.open(QIODevice::ReadOnly);
    TsbPackage source, result;
    demand(source.read(&sourceDevice).isOk() && result.read(&resultDevice).isOk());
    QStringList methods;
    demand(engine.assignMethods(source, methods).isOk());
    int written = 0;
    for (int s = 0; s < source.slotCount(); ++s)
        written += source.slot(s)._isSeries && MethodRules::folds(methods.value(s)) ? 1 : 0;
    const int runs = source.preamble()._numberOfRuns;
    demand(result.preamble()._numberOfRuns == runs && result.slotCount() == written);
    qsizetype rows = 0;
    for (int k = 0; k < runs; ++k) {
        const int years = result.run(k)._timeStepCount;
        demand(years > 0 && result.run(k)._complete);
        for (int s = 0; s < written; ++s)
            demand(result.valuesRef(k, s).size() == size_t(years));
        rows += qsizetype(years) * written;
    }
    demand(valuesText.count('\n') == rows + 1); // and the header
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Two threads keep the parallel folding in play without waking a core per slot.
    static const bool threads = qputenv("YEARFOLD_THREADS", "2");
    (void)threads;
    if (size < 2)
        return 0;
    const bool fuzzSource = data[0] % 2 == 0;
    const int endMonth = 1 + data[1] % 12;
    const QByteArray fuzzed(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    QFile control(controlPath());
    if (!control.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    control.write(fuzzSource ? fixedControl : fuzzed);
    control.close();
    QBuffer source;
    source.setData(fuzzSource ? fuzzed : fixedSource);
    source.open(QIODevice::ReadOnly);
    QBuffer result, values, statistics;
    result.open(QIODevice::WriteOnly);
    values.open(QIODevice::WriteOnly);
    statistics.open(QIODevice::WriteOnly);
    AnnualizeTsb engine;
    (void)engine.setSourceDevice(&source);
    (void)engine.setResultDevice(&result);
    (void)engine.setControlFileName(controlPath());
    (void)engine.setEndMonth(endMonth);
    engine.setTableDevices(&values, QStringLiteral("values.csv"), &statistics,
        QStringLiteral("statistics.csv"), QStringLiteral("fuzz"));
    // Failing is fine; crashing, hanging, leaking or a short success is not.
    if (engine.annualize().isOk())
        checkWhole(engine, source.data(), result.data(), values.data());
    return 0;
}
