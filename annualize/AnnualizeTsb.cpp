#include "annualize/AnnualizeTsb.h"
#include "tsb/TsbTableWriter.h"
#include "utils/Diagnostics.h"
#include "utils/WorkerThreads.h"
#include <QIODevice>
#include <deque>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace {

const QString sumMethod = QStringLiteral("Sum");
const QString sumNaNMethod = QStringLiteral("SumNaN");
const QString salinityMethod = QStringLiteral("Salinity");
const QString summedUnitsSuffix = QStringLiteral(" summed over the year");
const QString outOfMemoryMessage = QStringLiteral(
    "The conversion ran out of memory: the system refused the memory it needs");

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

// One series slot of one run, folded: by its method, or (in the first run, whose methods
// are known only once it is read) by all twelve.
struct Folded
{
    bool started = false; // its values were handed over
    bool ok = false;
    bool knownMethod = false;
    QString error;
    TsbSeries values;
    std::unique_ptr<AggValues> all;
};

// The thread that writes the tables while the result is written, waited for on every way
// out, so the result package outlives its work.
class TableWriting
{
public:
    explicit TableWriting(bool wanted)
        : _wanted(wanted)
    {
    }
    ~TableWriting()
    {
        if (_wanted)
            job().waitIgnoringFailure();
    }
    TableWriting(const TableWriting &) = delete;
    TableWriting &operator=(const TableWriting &) = delete;
    bool isWanted() const { return _wanted; }
    // Waits for the tables; what their writing threw is thrown here.
    void finish()
    {
        if (_wanted)
            job().wait();
    }
    static UtilsNS::BackgroundJob &job()
    {
        static UtilsNS::BackgroundJob &writer = *new UtilsNS::BackgroundJob; // as the pool
        return writer;
    }

private:
    bool _wanted;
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
    TsbRun source; // the run whose range it is
    UtilsNS::DiagRecord diagnostics;
    Status status;
    ValueMap valueMap;
    TsbRun annual;
};

// One run, folded series by series.
struct RunFold
{
    std::shared_ptr<const AnnualRange> range;
    bool newRange = false; // its range differs from the run's before
    std::deque<Folded> slots; // grows as slots arrive; an entry never moves
};

// Folds each series as soon as its values are read, and lets the reader free them, so a
// file is converted in the memory of a few series. It only computes: what the conversion
// writes and which failure it reports come afterwards, in order, from what it kept, so they
// are those of reading the whole file first and then walking through runs and slots. Work
// done ahead of a failure before it is thrown away.
class SeriesFolder : public TsbReadSink
{
public:
    SeriesFolder(const AnnualizeTsb &engine, const TsbPackage &source)
        : _engine(engine)
        , _source(source)
    {
    }

    void runStarted(int runIndex, const TsbRun &run) override
    {
        if (runIndex == 0)
            prepareTimesteps(run);
        else if (runIndex == 1)
            prepareMethods(); // the first run, and so every slot, is read
        _runs.emplace_back();
        RunFold &runFold = _runs.back();
        if (runIndex > 0 && !_halted && !sameRange(run, _range->source)) {
            _range = computeRange(run);
            runFold.newRange = true;
            if (!_range->status.isOk())
                _halted = true;
        }
        runFold.range = _range;
    }

    SeriesTask seriesStarted(int runIndex, int slotIndex) override
    {
        RunFold &runFold = _runs.back();
        while (int(runFold.slots.size()) <= slotIndex)
            runFold.slots.emplace_back();
        if (_halted)
            return SeriesTask();
        QString method; // the first run keeps every method's result
        if (runIndex > 0) {
            method = _methods.value(slotIndex);
            if (!foldsBy(slotIndex, method))
                return SeriesTask();
        }
        Folded *folded = &runFold.slots[size_t(slotIndex)];
        folded->started = true;
        return [folded, range = runFold.range, method](const TsbSeries &values) {
            fold(*folded, values, *range, method);
        };
    }

    // What reading could not settle: the first run's timesteps and the methods, in a file
    // with fewer than two runs.
    void finishReading(const TsbRun &firstRun)
    {
        if (!_firstRange)
            prepareTimesteps(firstRun);
        prepareMethods();
    }

    const AnnualRange &firstRange() const { return *_firstRange; }
    const UtilsNS::DiagRecord &methodsDiagnostics() const { return _methodsDiagnostics; }
    const Status &methodsStatus() const { return _methodsStatus; }
    const QStringList &methods() const { return _methods; }
    const RunFold &run(int runIndex) const { return _runs.at(size_t(runIndex)); }

    // The result of a slot of a run, folded now if its values never came (a slot that is no
    // series in that run: its values are empty).
    static const Folded &result(const RunFold &runFold, int slotIndex, const QString &method,
        Folded &scratch)
    {
        if (slotIndex < int(runFold.slots.size()) && runFold.slots[size_t(slotIndex)].started)
            return runFold.slots[size_t(slotIndex)];
        fold(scratch, TsbSeries(), *runFold.range, method);
        return scratch;
    }

    // The sequence kept for method, or null for an unknown method.
    static const TsbSeries *sequence(const Folded &folded, const QString &method)
    {
        if (folded.all)
            return resultFor(*folded.all, method);
        return folded.knownMethod ? &folded.values : nullptr;
    }

private:
    bool foldsBy(int slotIndex, const QString &method) const
    {
        return _source.slot(slotIndex)._isSeries && !method.isEmpty() && method != salinityMethod;
    }

    // With no method, keeps all twelve sequences.
    static void fold(Folded &folded, const TsbSeries &values, const AnnualRange &range,
        const QString &method)
    {
        auto aggregator = std::make_unique<AggValues>();
        folded.ok = aggregator->aggregate(
            values, range.valueMap, range.annual._timeStepCount, folded.error);
        if (!folded.ok)
            return;
        if (method.isEmpty()) {
            folded.all = std::move(aggregator);
        } else if (const TsbSeries *sequence = resultFor(*aggregator, method)) {
            folded.values = *sequence;
            folded.knownMethod = true;
        }
    }

    std::shared_ptr<const AnnualRange> computeRange(const TsbRun &run) const
    {
        auto range = std::make_shared<AnnualRange>();
        range->source = run;
        UtilsNS::DiagCapture capture(range->diagnostics);
        range->status = _engine.calcAnnualTimesteps(run, range->valueMap, range->annual);
        return range;
    }

    void prepareTimesteps(const TsbRun &firstRun)
    {
        _firstRange = _range = computeRange(firstRun);
        if (!_range->status.isOk())
            _halted = true;
    }

    void prepareMethods()
    {
        if (_methodsPrepared || !_firstRange->status.isOk())
            return;
        _methodsPrepared = true;
        {
            UtilsNS::DiagCapture capture(_methodsDiagnostics);
            _methodsStatus = _engine.assignMethods(_source, _methods);
        }
        if (!_methodsStatus.isOk())
            _halted = true;
    }

    const AnnualizeTsb &_engine;
    const TsbPackage &_source; // only its slots, which the first run settles, are read
    std::shared_ptr<const AnnualRange> _range; // of the run read last
    std::shared_ptr<const AnnualRange> _firstRange;
    bool _methodsPrepared = false;
    UtilsNS::DiagRecord _methodsDiagnostics;
    Status _methodsStatus;
    QStringList _methods;
    std::deque<RunFold> _runs;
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

void AnnualizeTsb::setTableDevices(QIODevice *valuesTable, const QString &valuesName,
    QIODevice *statisticsTable, const QString &statisticsName, const QString &scenario)
{
    _valuesTable = valuesTable;
    _valuesTableName = valuesName;
    _statisticsTable = statisticsTable;
    _statisticsTableName = statisticsName;
    _scenario = scenario;
}

Status AnnualizeTsb::annualize()
{
    // Memory and threads are the only things that fail by exception (from the containers
    // and the thread library, on whichever thread ran out); they end the conversion like any
    // other failure, before anything reaches the result device's final place.
    try {
        return annualizeFiles();
    } catch (const std::bad_alloc &) {
        return Status(outOfMemoryMessage);
    } catch (const std::length_error &) {
        return Status(outOfMemoryMessage);
    } catch (const std::system_error &error) {
        return Status(QStringLiteral("The conversion ran out of threads or other system "
                                     "resources: %1")
                          .arg(QString::fromLocal8Bit(error.what())));
    }
}

Status AnnualizeTsb::annualizeFiles()
{
    if (!_sourceDevice || !_resultDevice || _controlFileName.isEmpty() || _endMonth < 1
        || _endMonth > 12)
        return Status("Input TSB file device, output annual file device, control file path, "
                      "or end year month not set");

    TsbPackage source;
    SeriesFolder folder(*this, source);
    Status status = source.read(_sourceDevice, &folder);
    if (!status.isOk())
        return status;
    folder.finishReading(source.run(0));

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

    int n = 0;
    for (int k = 0; k < source.preamble()._numberOfRuns; ++k) {
        const RunFold &runFold = folder.run(k);
        const AnnualRange &range = *runFold.range;
        if (runFold.newRange) {
            range.diagnostics.replay();
            if (!range.status.isOk())
                return range.status;
        }
        // The annual timesteps are shared by the runs of a range; the trace is each run's own.
        TsbRun annual = range.annual;
        annual._trace = source.run(k)._trace;
        annual._hasTrace = source.run(k)._hasTrace;
        result.setRun(k, annual);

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
            Folded scratch;
            const Folded &slotResult = SeriesFolder::result(runFold, s, method, scratch);
            if (!slotResult.ok)
                return Status(slotResult.error);
            const TsbSeries *values = SeriesFolder::sequence(slotResult, method);
            if (!values)
                return Status("Unknown method specified");
            if (k == 0) {
                TsbSlot described = slot;
                described._methods = QStringList { method };
                if (method == sumMethod || method == sumNaNMethod)
                    described._units = QStringList { slot._units.value(0) + summedUnitsSuffix };
                result.setSlot(n, described);
            }
            result.setValues(k, n, 0, *values);
            ++n;
        }
    }

    // The tables are written beside the result, each file by a thread of its own; the
    // failure reported is the result's first, then the values table's.
    Status valuesStatus, statisticsStatus;
    TableWriting tables(_valuesTable || _statisticsTable);
    if (tables.isWanted()) {
        tables.job().start([&] {
            if (_valuesTable)
                valuesStatus = writeTsbValuesTable(result, _scenario, _valuesTable, _valuesTableName);
            if (_statisticsTable && valuesStatus.isOk())
                statisticsStatus = writeTsbStatisticsTable(
                    result, _scenario, _statisticsTable, _statisticsTableName);
        });
    }
    status = result.write(_resultDevice);
    tables.finish();
    for (const Status &written : { status, valuesStatus, statisticsStatus }) {
        if (!written.isOk())
            return written;
    }
    UtilsNS::diagLine(
        QStringLiteral("Successfully wrote %1 out of %2 slots").arg(n).arg(source.slotCount()));
    return Status();
}
