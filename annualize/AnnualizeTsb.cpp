#include "annualize/AnnualizeTsb.h"
#include "utils/Diagnostics.h"
#include "utils/WorkerThreads.h"
#include <QIODevice>
#include <memory>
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

// The annual timesteps of a range of runs, computed when its first run arrives, with the
// diagnostics the computing wrote.
struct AnnualRange
{
    UtilsNS::DiagRecord diagnostics;
    Status status;
    ValueMap valueMap;
    TsbRun annual;
};

// One run, folded as soon as it has been read.
struct RunFold
{
    std::shared_ptr<const AnnualRange> newRange; // set where the range changes
    std::vector<Folded> slots;
};

// Folds each run while the reader goes on with the next and frees its values, so a file is
// converted in the memory of a few runs. It only computes: what the conversion writes and
// which failure it reports come afterwards, in order, from what it kept, so they are those
// of reading the whole file first and then walking through runs and slots. Work done ahead
// of a failure before it is thrown away.
class RunFolder
{
public:
    RunFolder(const AnnualizeTsb &engine, const TsbPackage &source, int threads)
        : _engine(engine)
        , _source(source)
        , _threads(threads)
    {
    }

    // Called for the runs in order, one at a time, on whichever thread the reader chooses.
    void fold(int runIndex, const TsbRun &run, const TsbRunValues &values)
    {
        if (runIndex == 0)
            prepare(run);
        _runs.emplace_back();
        if (_halted)
            return;
        RunFold &runFold = _runs.back();
        if (runIndex > 0 && !sameRange(run, _range->annualSource)) {
            auto range = std::make_shared<Range>();
            range->annualSource = run;
            computeRange(*range);
            _range = range;
            runFold.newRange = range;
            if (!range->status.isOk()) {
                _halted = true;
                return;
            }
        }
        runFold.slots.resize(size_t(_source.slotCount()));
        const AnnualRange &range = *_range;
        UtilsNS::parallelFor(_threads, runFold.slots.size(), [&](size_t s) {
            const int slotIndex = int(s);
            if (!_folded.at(s))
                return;
            AggValues aggregator;
            Folded &slotResult = runFold.slots[s];
            slotResult.ok = aggregator.aggregate(TsbPackage::series(values, slotIndex), range.valueMap,
                range.annual._timeStepCount, slotResult.error);
            if (!slotResult.ok)
                return;
            if (const TsbSeries *sequence = resultFor(aggregator, _methods.at(slotIndex))) {
                slotResult.values = *sequence;
                slotResult.knownMethod = true;
            }
        });
    }

    // The first run's timesteps and the methods, from the first run read or, in a file
    // without runs, from an empty one.
    void prepare(const TsbRun &firstRun)
    {
        if (_range)
            return;
        auto range = std::make_shared<Range>();
        range->annualSource = firstRun;
        computeRange(*range);
        _range = range;
        _firstRange = range;
        if (!range->status.isOk()) {
            _halted = true;
            return;
        }
        {
            UtilsNS::DiagCapture capture(_methodsDiagnostics);
            _methodsStatus = _engine.assignMethods(_source, _methods);
        }
        if (!_methodsStatus.isOk()) {
            _halted = true;
            return;
        }
        for (int s = 0; s < _source.slotCount(); ++s) {
            const QString &method = _methods.at(s);
            _folded.push_back(
                _source.slot(s)._isSeries && !method.isEmpty() && method != salinityMethod);
        }
    }

    const AnnualRange &firstRange() const { return *_firstRange; }
    const UtilsNS::DiagRecord &methodsDiagnostics() const { return _methodsDiagnostics; }
    const Status &methodsStatus() const { return _methodsStatus; }
    const QStringList &methods() const { return _methods; }
    const RunFold &run(int runIndex) const { return _runs.at(size_t(runIndex)); }

private:
    struct Range : AnnualRange
    {
        TsbRun annualSource; // the run whose range it is
    };

    void computeRange(Range &range) const
    {
        UtilsNS::DiagCapture capture(range.diagnostics);
        range.status = _engine.calcAnnualTimesteps(range.annualSource, range.valueMap, range.annual);
    }

    const AnnualizeTsb &_engine;
    const TsbPackage &_source; // only its slots, which the first run settles, are read
    int _threads;
    std::shared_ptr<const Range> _range; // of the run folded last
    std::shared_ptr<const Range> _firstRange;
    UtilsNS::DiagRecord _methodsDiagnostics;
    Status _methodsStatus;
    QStringList _methods;
    std::vector<bool> _folded; // by slot: a series slot with a method that folds
    std::vector<RunFold> _runs;
    bool _halted = false; // a failure comes first: nothing after it is needed
};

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

    const int threads = UtilsNS::workerThreadCount();
    TsbPackage source;
    RunFolder folder(*this, source, threads);
    Status status = source.read(_sourceDevice,
        [&folder](int runIndex, const TsbRun &run, const TsbRunValues &values) {
            folder.fold(runIndex, run, values);
        });
    if (!status.isOk())
        return status;
    folder.prepare(source.run(0));

    TsbPackage result;
    result.setPreamble(source.preamble());

    folder.firstRange().diagnostics.replay();
    if (!folder.firstRange().status.isOk())
        return folder.firstRange().status;
    folder.methodsDiagnostics().replay();
    if (!folder.methodsStatus().isOk())
        return folder.methodsStatus();
    const QStringList &methods = folder.methods();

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

    const AnnualRange *range = &folder.firstRange();
    int n = 0;
    for (int k = 0; k < source.preamble()._numberOfRuns; ++k) {
        const RunFold &runFold = folder.run(k);
        if (runFold.newRange) {
            range = runFold.newRange.get();
            range->diagnostics.replay();
            if (!range->status.isOk())
                return range->status;
        }
        result.setRun(k, range->annual);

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
            const Folded &slotResult = runFold.slots[size_t(s)];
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
