#include "annualize/AnnualizeTsb.h"
#include "utils/Diagnostics.h"
#include "utils/WorkerThreads.h"
#include <QIODevice>
#include <vector>

namespace {

const QString sumMethod = QStringLiteral("Sum");
const QString sumNaNMethod = QStringLiteral("SumNaN");
const QString salinityMethod = QStringLiteral("Salinity");
const QString summedUnitsSuffix = QStringLiteral(" summed over the year");

// The aggregator's result sequence for a method name, or null for an unknown name.
const TsbSeries *resultFor(const AggValues &agg, const QString &method)
{
    const struct
    {
        const char *name;
        const TsbSeries AggValues::*sequence;
    } table[] = {
        { "Sum", &AggValues::_sum },
        { "SumNaN", &AggValues::_sumNaN },
        { "Average", &AggValues::_average },
        { "AverageNaN", &AggValues::_averageNaN },
        { "Max", &AggValues::_max },
        { "MaxNaN", &AggValues::_maxNaN },
        { "Min", &AggValues::_min },
        { "MinNaN", &AggValues::_minNaN },
        { "End", &AggValues::_end },
        { "EndNaN", &AggValues::_endNaN },
        { "Begin", &AggValues::_begin },
        { "BeginNaN", &AggValues::_beginNaN },
    };
    for (const auto &entry : table) {
        if (method == QLatin1String(entry.name))
            return &(agg.*entry.sequence);
    }
    return nullptr;
}

// One slot of one run, folded by its method.
struct Folded
{
    bool ok = false;
    bool knownMethod = false;
    QString error;
    TsbSeries values;
};

bool sameRange(const TsbRun &a, const TsbRun &b)
{
    return a._startDateTime == b._startDateTime && a._endDateTime == b._endDateTime
        && a._timeStepCount == b._timeStepCount;
}

QString slotLabel(const TsbSlot &slot)
{
    return slot._objectName + QLatin1Char('.') + slot._slotName;
}

} // namespace

Status AnnualizeTsb::setSourceDevice(QIODevice *device)
{
    if (!device)
        return Status("Source TSB device pointer cannot be NULL");
    _sourceDevice = device;
    return Status();
}

Status AnnualizeTsb::setResultDevice(QIODevice *device)
{
    if (!device)
        return Status("Result annual TSB device pointer cannot be NULL");
    _resultDevice = device;
    return Status();
}

Status AnnualizeTsb::setControlFileName(const QString &fileName)
{
    if (fileName.isEmpty())
        return Status("Method specification file name cannot be blank");
    _controlFileName = fileName;
    return Status();
}

Status AnnualizeTsb::setEndMonth(int month)
{
    if (month < 1 || month > 12)
        return Status("Integer for the end of year month is out of the range 1 to 12");
    _endMonth = month;
    return Status();
}

Status AnnualizeTsb::annualize()
{
    if (!_sourceDevice || !_resultDevice || _controlFileName.isEmpty() || _endMonth < 1
        || _endMonth > 12)
        return Status("Input TSB file device, output annual file device, control file path, "
                      "or end year month not set");

    TsbPackage source;
    Status status = source.read(_sourceDevice);
    if (!status.isOk())
        return status;

    TsbPackage result;
    result.setPreamble(source.preamble());

    TsbRun reference = source.run(0);
    TsbRun annual;
    ValueMap valueMap;
    status = calcAnnualTimesteps(reference, valueMap, annual);
    if (!status.isOk())
        return status;

    QStringList methods;
    status = assignMethods(source, methods);
    if (!status.isOk())
        return status;

    int written = 0;
    for (int s = 0; s < source.slotCount(); ++s) {
        const QString &method = methods.at(s);
        if (source.slot(s)._isSeries && !method.isEmpty() && method != salinityMethod)
            ++written;
    }
    if (source.slotCount() == 0 || written == 0)
        return Status("No series slots with valid methods found in input TSB file");

    result.setSlotCount(written);
    UtilsNS::diagLine("Starting to annualize slot data");

    const int threads = UtilsNS::workerThreadCount();
    int n = 0;
    for (int k = 0; k < source.preamble()._numberOfRuns; ++k) {
        const TsbRun &run = source.run(k);
        if (!sameRange(run, reference)) {
            reference = run;
            status = calcAnnualTimesteps(reference, valueMap, annual);
            if (!status.isOk())
                return status;
        }
        result.setRun(k, annual);

        // The slots of a run are folded in parallel; the results are then taken in slot order,
        // so diagnostics and the first failure are those of a walk through the slots.
        std::vector<Folded> folded(size_t(source.slotCount()));
        UtilsNS::parallelFor(threads, folded.size(), [&](size_t s) {
            const int slotIndex = int(s);
            const QString &method = methods.at(slotIndex);
            if (!source.slot(slotIndex)._isSeries || method.isEmpty() || method == salinityMethod)
                return;
            AggValues aggregator;
            Folded &slotResult = folded[s];
            slotResult.ok = aggregator.aggregate(source.valuesRef(k, slotIndex, 0), valueMap,
                annual._timeStepCount, slotResult.error);
            if (!slotResult.ok)
                return;
            if (const TsbSeries *sequence = resultFor(aggregator, method)) {
                slotResult.values = *sequence;
                slotResult.knownMethod = true;
            }
        });

        n = 0;
        for (int s = 0; s < source.slotCount(); ++s) {
            const TsbSlot &slot = source.slot(s);
            const QString &method = methods.at(s);
            if (!slot._isSeries) {
                UtilsNS::diagLine(slotLabel(slot)
                    + QStringLiteral(" is not a series slot and won't be annualized"));
                continue;
            }
            if (method.isEmpty())
                continue;
            if (method == salinityMethod) {
                UtilsNS::diagLine(slotLabel(slot)
                    + QStringLiteral(" has a method of Salinity, which is not "
                                     "supported in the Yearfold"));
                continue;
            }
            const Folded &slotResult = folded[size_t(s)];
            if (!slotResult.ok)
                return Status(slotResult.error);
            if (!slotResult.knownMethod)
                return Status("Unknown method specified");
            if (k == 0) {
                TsbSlot described = slot;
                described._methods = QStringList { method };
                if (method == sumMethod || method == sumNaNMethod)
                    described._units = QStringList { slot._units.value(0) + summedUnitsSuffix };
                result.setSlot(n, described);
            }
            result.setValues(k, n, 0, slotResult.values);
            ++n;
        }
    }

    status = result.write(_resultDevice);
    if (!status.isOk())
        return status;
    UtilsNS::diagLine(
        QStringLiteral("Successfully wrote %1 out of %2 slots").arg(n).arg(source.slotCount()));
    return Status();
}
