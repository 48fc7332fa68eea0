#include "annualize/SeriesFolder.h"
#include "annualize/AnnualizeTsb.h"
#include "annualize/MethodRules.h"
#include "tables/TsbAnnualValues.h"
#include "tsb/TsbTextPool.h"
#include "tsb/TsbTextWriter.h"
#include "utils/PerThread.h"
#include <algorithm>
#include <limits>

namespace {

const QString sumMethod = QStringLiteral("Sum");
const QString sumNaNMethod = QStringLiteral("SumNaN");
const QString summedUnitsSuffix = QStringLiteral(" summed over the year");
// Texts shorter than this are copied into the writer's block rather than handed over.
constexpr size_t shortTextBytes = 512;

bool sameRange(const TsbRun &a, const TsbRun &b)
{
    return a._startDateTime == b._startDateTime && a._endDateTime == b._endDateTime
        && a._timeStepCount == b._timeStepCount;
}

QByteArray exactCopy(const QByteArray &text)
{
    return QByteArray(text.constData(), text.size()); // not the writer's reserved block
}

// text in a buffer of pool's, which the writer gives back once it wrote it.
std::string pooledCopy(TsbTextPool &pool, const QByteArray &text)
{
    std::string copy = pool.take();
    copy.assign(text.constData(), size_t(text.size()));
    return copy;
}

} // namespace

SeriesFolder::SeriesFolder(const AnnualizeTsb &engine, const TsbPackage &source,
    const MethodRules *rules, TsbTextWriter &result, TsbTextWriter *valuesTable,
    const QString &scenario, TsbPackage *annual, TsbAnnualValues *annualValues,
    TsbTextPool &resultTexts, TsbTextPool &tableTexts)
    : _engine(engine)
    , _source(source)
    , _rules(rules)
    , _result(result)
    , _valuesTable(valuesTable)
    , _scenarioField(valuesTable ? tsbCsvField(scenario).toStdString() : std::string())
    , _annual(annual)
    , _annualValues(annualValues)
    , _resultTexts(resultTexts)
    , _tableTexts(tableTexts)
    , _halted(!rules)
{
}

SeriesFolder::~SeriesFolder() = default;

void SeriesFolder::runStarted(int runIndex, const TsbRun &run)
{
    writeReady();
    if (runIndex == 0) {
        TsbTextWriter preamble;
        (void)_source.preamble().write(preamble);
        addText(preamble.text());
        _firstRange = _range = computeRange(run);
        if (!_range->status.isOk())
            halt(0, -1, _range->status);
    } else {
        endRun(runIndex - 1);
        if (!_halted && !sameRange(run, _range->source)) { // after a failure none is needed
            _range = computeRange(run);
            _newRanges.emplace_back(runIndex, _range);
            if (!_range->status.isOk())
                halt(runIndex, -1, _range->status);
        }
    }
    _runIndex = runIndex;
    _nextWritten = 0;
    if (_halted)
        return;
    // The annual timesteps are shared by the runs of a range; the trace is each run's own.
    if (run._hasTrace) {
        TsbTextWriter trace;
        trace.writeLine("trace:", run._trace);
        addText(trace.text() + _range->preambleText);
    } else {
        addText(_range->preambleText);
    }
    if (_annualValues)
        _annualValues->addRun(
            _range->annual._timesteps, _range->annual._timeStepCount, int(_written.size()));
    if (_valuesTable) {
        if (_runFields.empty())
            _firstRunFields = runIndex;
        _runFields.push_back(tsbRunFields(run, runIndex));
    }
}

TsbReadSink::SeriesTask SeriesFolder::seriesStarted(int runIndex, int slotIndex)
{
    writeReady();
    if (_halted)
        return SeriesTask();
    if (runIndex == 0) {
        // The first run settles which slots the result holds, and their methods.
        const TsbSlot &slot = _source.slot(slotIndex);
        const QString &method = _rules->methodFor(slot);
        if (!MethodRules::folds(method))
            return SeriesTask();
        AggValues::Method aggMethod = AggValues::Sum;
        const bool known = AggValues::methodNamed(method, aggMethod);
        const std::string *header = nullptr;
        if (known && _source.preamble()._numberOfRuns > 1 && _headerBytes < maxHeaderBytes) {
            TsbTextWriter text;
            writeHeader(text, slot, method);
            header = &_headers.emplace_back(text.text().constData(), size_t(text.text().size()));
            _headerBytes += header->size();
        }
        _written.push_back({ slotIndex, &method,
            _valuesTable ? &_tableFields.emplace_back() : nullptr, known, aggMethod, header });
        _nextWritten = _written.size();
        if (_annual) {
            TsbSlot described = slot;
            described._methods = QStringList { method };
            if (method == sumMethod || method == sumNaNMethod)
                described._units = QStringList { slot._units.value(0) + summedUnitsSuffix };
            const int resultSlot = int(_written.size()) - 1;
            _annual->setSlotCount(resultSlot + 1);
            _annual->setSlot(resultSlot, described);
        }
    } else {
        // A written slot that is no series in this run has no values: its fold fails now.
        while (_nextWritten < _written.size() && _written[_nextWritten].slot < slotIndex) {
            foldMissing(runIndex, _written[_nextWritten]);
            ++_nextWritten;
        }
        if (_nextWritten == _written.size() || _written[_nextWritten].slot != slotIndex)
            return SeriesTask();
        ++_nextWritten;
    }
    const int resultSlot = int(_nextWritten) - 1;
    const Written &written = _written[size_t(resultSlot)];
    Piece &piece = addSlot(runIndex, written);
    piece.range = _range.get();
    piece.source = &_source.slot(slotIndex);
    piece.written = written;
    piece.runFields = runFieldsOf(runIndex);
    piece.annualValues = _annualValues ? _annualValues->place(runIndex, resultSlot) : nullptr;
    // Nothing the task refers to moves or goes while the folder lives; it copies nothing,
    // so the threads never contend for the counts of shared texts. Two pointers are all it
    // holds, which the function keeps in place: a series costs the reading thread no memory
    // of its own.
    return [this, &piece](const TsbSeries &values) {
        fold(piece, values, *piece.range, *piece.source, piece.written, *piece.runFields,
            piece.annualValues);
        piece.ready.store(true, std::memory_order_release);
    };
}

Status SeriesFolder::finishReading()
{
    if (!_firstRange) {
        _firstRange = _range = computeRange(_source.run(0));
        if (!_range->status.isOk())
            halt(0, -1, _range->status);
    } else {
        endRun(_runIndex);
    }
    writeReady();
    return _result.finish();
}

bool SeriesFolder::isComplete() const
{
    return !_halted && _pieces.empty() && _runsEnded == _source.preamble()._numberOfRuns;
}

void SeriesFolder::addText(const QByteArray &text)
{
    // With every piece before it written, a text goes straight to the writer's block: short
    // series leave none waiting, and a piece for each text would cost more than its bytes.
    if (_pieces.empty()) {
        if (!_halted)
            _result.writeText(std::string_view(text.constData(), size_t(text.size())));
        return;
    }
    Piece &piece = _pieces.emplace_back();
    piece.text = pooledCopy(_resultTexts, text);
    piece.ready.store(true, std::memory_order_relaxed);
}

SeriesFolder::Piece &SeriesFolder::addSlot(int runIndex, const Written &written)
{
    Piece &piece = _pieces.emplace_back();
    piece.run = runIndex;
    piece.slot = written.slot;
    return piece;
}

void SeriesFolder::endRun(int runIndex)
{
    if (_halted)
        return;
    for (; _nextWritten < _written.size(); ++_nextWritten)
        foldMissing(runIndex, _written[_nextWritten]);
    addText(QByteArrayLiteral("END_RUN\n"));
    ++_runsEnded;
}

void SeriesFolder::foldMissing(int runIndex, const Written &written)
{
    Piece &piece = addSlot(runIndex, written);
    fold(piece, TsbSeries(), *_range, _source.slot(piece.slot), written, *runFieldsOf(runIndex),
        nullptr);
    piece.ready.store(true, std::memory_order_relaxed);
}

void SeriesFolder::writeReady()
{
    while (!_pieces.empty() && _pieces.front().ready.load(std::memory_order_acquire)) {
        Piece &piece = _pieces.front();
        if (!piece.failure.isOk())
            halt(piece.run, piece.slot, piece.failure);
        if (!_halted) {
            // A short text is copied into the writer's block and its buffer kept for the
            // next: handing each to the writing thread would cost more than its bytes.
            if (piece.text.size() < shortTextBytes) {
                _result.writeText(std::string_view(piece.text));
                _resultTexts.give(std::move(piece.text));
            } else {
                _result.writeText(std::move(piece.text));
            }
            if (_valuesTable && piece.slot >= 0) {
                _valuesTable->writeText(std::move(piece.tableText));
                for (; _firstRunFields < piece.run; ++_firstRunFields)
                    _runFields.pop_front(); // no piece of those runs is left
            }
        }
        _pieces.pop_front();
    }
}

const std::string *SeriesFolder::runFieldsOf(int runIndex) const
{
    static const std::string none;
    if (!_valuesTable)
        return &none;
    return &_runFields[size_t(runIndex - _firstRunFields)];
}

void SeriesFolder::writeHeader(TsbTextWriter &text, const TsbSlot &slot, const QString &method)
{
    static const QString noUnits, noSuffix;
    const QString &units = slot._units.isEmpty() ? noUnits : slot._units.first();
    const bool summed = method == sumMethod || method == sumNaNMethod;
    slot.writeSeriesHeader(
        text, units, summed ? summedUnitsSuffix : noSuffix, slot._scales.value(0), method);
}

void SeriesFolder::fold(Piece &piece, const TsbSeries &values, const AnnualRange &range,
    const TsbSlot &slot, const Written &written, const std::string &runFields,
    double *annualValues) const
{
    // Only the slot's method is computed, into a sequence of the thread's own that keeps its
    // memory from series to series. The inputs are checked before the method, as the
    // twelve-way fold checks them before its result is looked up.
    struct Folded
    {
        TsbSeries annual;
    };
    TsbSeries *sequence = &UtilsNS::perThread<Folded>().annual;
    QString error;
    if (!AggValues::aggregate(values, range.valueMap, range.annual._timeStepCount,
            written.aggMethod, *sequence, error)) {
        piece.failure = Status(error);
        return;
    }
    if (!written.knownMethod) {
        piece.failure = Status("Unknown method specified");
        return;
    }
    const QString &method = *written.method;
    TsbTextWriter &text = UtilsNS::perThread<TsbTextWriter>();
    text.clearText();
    const qsizetype count
        = qMin(qsizetype(range.annual._timeStepCount), qsizetype(sequence->size()));
    if (written.header)
        text.writeText(std::string_view(*written.header));
    else
        writeHeader(text, slot, method);
    TsbSlot::writeSeriesValues(text, sequence->data(), count);
    piece.text = pooledCopy(_resultTexts, text.text());
    if (_valuesTable) {
        TableFields &table = *written.tableFields;
        if (!table.made.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> lock(table.mutex);
            if (!table.made.load(std::memory_order_relaxed)) {
                // A slot's fields are made once, by the first of its series folded.
                static const QString noUnits;
                const QString &units = slot._units.isEmpty() ? noUnits : slot._units.first();
                const bool summed = method == sumMethod || method == sumNaNMethod;
                table.fields = tsbSlotFields(slot.label(),
                    summed ? units + summedUnitsSuffix : units, slot._scales.value(0), method);
                table.made.store(true, std::memory_order_release);
            }
        }
        piece.tableText = _tableTexts.take();
        appendTsbValueRows(piece.tableText, runFields, table.fields, _scenarioField,
            range.yearFields, sequence->data(), size_t(count));
    }
    if (annualValues) { // a value the fold has not is missing
        std::copy_n(sequence->data(), count, annualValues);
        std::fill(annualValues + count, annualValues + range.annual._timeStepCount,
            std::numeric_limits<double>::quiet_NaN());
    }
}

void SeriesFolder::halt(int runIndex, int slotIndex, const Status &failure)
{
    if (slotIndex >= 0 && _failedRun < 0) {
        _failedRun = runIndex;
        _failedSlot = slotIndex;
        _foldFailure = failure;
    }
    _halted = true;
}

std::shared_ptr<const AnnualRange> SeriesFolder::computeRange(const TsbRun &run) const
{
    auto range = std::make_shared<AnnualRange>();
    range->source = run;
    range->source._timesteps.clear(); // only its dates and count are compared
    {
        UtilsNS::DiagCapture capture(range->diagnostics);
        range->status = _engine.calcAnnualTimesteps(run, range->valueMap, range->annual);
    }
    TsbRun withoutTrace = range->annual;
    withoutTrace._hasTrace = false;
    TsbTextWriter preamble;
    (void)withoutTrace.writePreamble(preamble);
    range->preambleText = exactCopy(preamble.text());
    if (_valuesTable)
        range->yearFields = tsbYearFields(range->annual._timesteps);
    return range;
}
