#include "tsb/TsbDateTime.h"
#include "tsb/TsbLineReader.h"
#include "tsb/TsbNumbers.h"
#include "tsb/TsbPackage.h"
#include "utils/PerThread.h"
#include "utils/Platform.h"
#include "utils/WorkerThreads.h"
#include <QDir>
#include <QFileDevice>
#include <algorithm>
#include <limits>
#include <utility>
#include <atomic>
#include <memory>
#include <mutex>
#include <cstring>
#include <vector>

namespace {

const std::string_view endPackagePreambleLine = "END_PACKAGE_PREAMBLE";
const std::string_view endRunPreambleLine = "END_RUN_PREAMBLE";
const std::string_view endSlotPreambleLine = "END_SLOT_PREAMBLE";
const std::string_view endSlotLine = "END_SLOT";
const std::string_view endRunLine = "END_RUN";
const std::string_view endColumnLine = "END_COLUMN";
const std::string_view unitsKeyword = "units: ";
const std::string_view scaleKeyword = "scale: ";
const std::string_view methodKeyword = "method: ";

// Containers are reserved from a count a file states only up to this many entries; beyond
// it they grow with what the file really holds.
constexpr int maxReserve = 1 << 16;

bool startsWith(std::string_view line, std::string_view keyword)
{
    return line.substr(0, keyword.size()) == keyword;
}

// If line begins with keyword, sets value to the rest of the line and returns true.
bool takeKeyword(std::string_view line, std::string_view keyword, std::string_view &value)
{
    if (!startsWith(line, keyword))
        return false;
    value = line.substr(keyword.size());
    return true;
}

// The next line, trimmed; the end of input reads as an empty line.
std::string_view readTrimmedLine(TsbLineReader &reader)
{
    std::string_view line;
    if (!reader.readLine(line))
        return std::string_view();
    return trimTsbLine(line);
}

// The keyword loop shared by the three preambles: lines until a blank line or the end of
// input (incomplete) or endLine (complete). Every other line goes to takeLine, which
// ignores lines without a keyword of its preamble.
template <typename TakeLine>
bool readKeywordLines(TsbLineReader &reader, std::string_view endLine, TakeLine takeLine)
{
    for (;;) {
        const std::string_view line = readTrimmedLine(reader);
        if (line.empty())
            return false;
        if (line == endLine)
            return true;
        takeLine(line);
    }
}

int clampedCount(std::string_view text)
{
    return qMax(0, parseTsbInteger(text));
}

// Slots that follow each other mostly share their object's type and name, their units, scale
// and method: a text or list equal to the previous slot's shares its data, so a file of
// millions of slots does not keep millions of copies of the same few texts.
void shareWithPrevious(TsbSlot &slot, const TsbSlot &previous)
{
    const auto share = [](auto &value, const auto &before) {
        if (value == before)
            value = before;
    };
    share(slot._objectType, previous._objectType);
    share(slot._objectName, previous._objectName);
    share(slot._units, previous._units);
    share(slot._scales, previous._scales);
    share(slot._methods, previous._methods);
}

} // namespace

// A series by run and slot index, in file order when compared, with its run's count of
// timesteps for the failure it reports.
struct TsbSeriesPlace
{
    int run;
    int slot;
    int steps;
    bool operator<(const TsbSeriesPlace &other) const
    {
        return run < other.run || (run == other.run && slot < other.slot);
    }
};
constexpr TsbSeriesPlace noSeries { std::numeric_limits<int>::max(),
    std::numeric_limits<int>::max(), 0 };

// A series handed to a sink: its values, and what is done with them once all are parsed. It
// is kept by value where it waits (in the block of its last lines, or in the list behind a
// window), so a series costs no memory of its own beyond its values.
struct TsbSeriesJob
{
    TsbReadSink::SeriesTask task;
    TsbSeries values;
};

// The value lines of the series columns of one window, parsed in parallel by the worker
// threads while the reader goes on with the next window (with one thread they are parsed at
// once, where they lie), and the work queued behind them. The structure of the file is read
// in order either way, so results and failures are the same.
class TsbValueBlocks
{
public:
    TsbValueBlocks(TsbLineReader &reader, int threads, qsizetype windowSize)
        : _threads(threads)
        , _parallelBytes(qMin(qsizetype(1) << 20, windowSize / 4))
    {
        if (_threads > 1) {
            reader.setBeforeRefill([this] { windowDone(); }, true, _threads);
            // Fresh pages cost more than reading into them: the worker threads take the
            // first touch of the two windows, in slices, before the reading begins.
            reader.allocateBuffers([this](char *data, qsizetype size) {
                const qsizetype slice = 256 * 1024;
                UtilsNS::parallelFor(_threads, size_t((size + slice - 1) / slice), [&](size_t i) {
                    const qsizetype from = qsizetype(i) * slice;
                    std::memset(data + from, 0, size_t(qMin(slice, size - from)));
                });
            });
        }
    }
    // Reached with work still queued only when an exception (memory) ends the read; what
    // failed in the background is beside the point by then.
    ~TsbValueBlocks() { abandon(); }
    TsbValueBlocks(const TsbValueBlocks &) = delete;
    TsbValueBlocks &operator=(const TsbValueBlocks &) = delete;

    bool isParallel() const { return _threads > 1; }

    // Parses what is queued and runs the series tasks behind it; throws what a task threw.
    void finish()
    {
        windowDone();
        waitForParsing();
    }

    // Queues count lines lying in the reader's window, the last of which may lack its line
    // feed only at the end of input. Lines that go on from the block queued last (the rest of
    // a series after the line that crossed into this window) join it: a series has one block
    // in a window at the most, so the thread that parses it parses all of the series there.
    void add(std::string_view block, double *values, qsizetype count, TsbSeriesPlace place)
    {
        _pendingBytes += qsizetype(block.size());
        if (!_pending.empty()) {
            Block &last = _pending.back();
            if (last.text.data() + last.text.size() == block.data()
                && last.values + last.count == values) {
                last.text = std::string_view(last.text.data(), last.text.size() + block.size());
                last.count += count;
                return;
            }
        }
        _pending.push_back({ block, values, count, place, {}, false });
    }

    // Runs the task of a job whose values were parsed where they lie, at once, and takes the
    // values back.
    void finishSeriesHere(TsbSeriesJob &&job)
    {
        run(job);
        giveBackSeries(std::move(job.values));
    }

    // Runs the job's task once its values are parsed, on whichever thread parses its lines
    // in the current window (at once on one thread), and takes the values back then. Such a
    // series has one block in this window at the most, and lines of earlier windows are
    // parsed before those of later ones.
    void finishSeries(TsbSeriesJob &&job)
    {
        if (!isParallel()) {
            finishSeriesHere(std::move(job));
            return;
        }
        const double *values = job.values.data();
        const double *end = values + job.values.size();
        if (!_pending.empty() && _pending.back().values >= values
            && _pending.back().values < end) {
            _pending.back().job = std::move(job);
            _pending.back().hasJob = true;
            return;
        }
        // No line of it in this window (none at all, or the input ended): after the
        // window's lines, on the parsing thread.
        try {
            _pendingTasks.push_back(std::move(job));
        } catch (...) {
            abandon(); // lines of it may still be parsed into its values, which the caller frees
            throw;
        }
    }

    // The way out of an exception (memory) while series are read: what the threads parse
    // in the background is waited for, as they may write into values still held by the
    // caller, then the rest is dropped unparsed, and no further series task runs.
    void abandon() noexcept
    {
        _dropTasks = true;
        waitForParsingIgnoringFailure();
        _pending.clear();
        _pendingTasks.clear();
    }

    // A buffer for count values: one a finished series gave back, if there is one, so the
    // thread that reads the structure does not wait on the allocator for each series.
    TsbSeries takeSeries(qsizetype count)
    {
        TsbSeries series;
        {
            std::lock_guard<std::mutex> lock(_spareSeriesMutex);
            if (!_spareSeries.empty()) {
                series = std::move(_spareSeries.back());
                _spareSeries.pop_back();
            }
        }
        series.resize(size_t(count));
        return series;
    }

    // Keeps a finished series' buffer for takeSeries. No more are kept than are read ahead
    // of the parsing (a few windows' worth) plus a bound for very short series.
    void giveBackSeries(TsbSeries &&series)
    {
        std::lock_guard<std::mutex> lock(_spareSeriesMutex);
        if (_spareSeries.size() < maxSpareSeries)
            _spareSeries.push_back(std::move(series));
    }
    // The same for the buffers a batch of blocks finished, under one lock; given is emptied.
    void giveBackSeries(std::vector<TsbSeries> &given)
    {
        {
            std::lock_guard<std::mutex> lock(_spareSeriesMutex);
            for (TsbSeries &series : given) {
                if (_spareSeries.size() >= maxSpareSeries)
                    break;
                _spareSeries.push_back(std::move(series));
            }
        }
        given.clear();
    }

    // The series tasks not yet started are not run; what they hold is freed only once the
    // values queued before them are parsed, as these may lie in it.
    void dropTasks() { _dropTasks = true; }

    // Parses count lines; false when one of them is a slot's end line.
    static bool parseBlock(std::string_view text, double *values, qsizetype count)
    {
        const char *p = text.data();
        const char *end = p + text.size();
        bool structureLine = false;
        const qsizetype parsed = parseTsbValueLines(p, end, values, count, &structureLine);
        if (parsed < count) { // the last line of the input, without a line feed
            const std::string_view line = trimTsbLine(std::string_view(p, size_t(end - p)));
            values[parsed] = parseTsbNumber(line);
            structureLine = structureLine || isTsbSlotEndLine(line);
        }
        return !structureLine;
    }

    // The first series, in file order, whose values ran into a slot's end line.
    TsbSeriesPlace firstBrokenSeries()
    {
        std::lock_guard<std::mutex> lock(_brokenMutex);
        return _firstBroken;
    }

private:
    struct Block
    {
        std::string_view text;
        double *values;
        qsizetype count;
        TsbSeriesPlace place;
        TsbSeriesJob job; // of the series whose last lines these are, when hasJob
        bool hasJob = false;
    };

    void parse(Block &block)
    {
        if (!parseBlock(block.text, block.values, block.count)) {
            std::lock_guard<std::mutex> lock(_brokenMutex);
            _firstBroken = std::min(_firstBroken, block.place);
        }
    }

    // Runs the task of a block's series, if it has one, and adds its buffer to given.
    void finishBlock(Block &block, std::vector<TsbSeries> &given)
    {
        if (!block.hasJob)
            return;
        if (!_dropTasks)
            run(block.job);
        given.push_back(std::move(block.job.values));
        block.job.task = nullptr; // frees what it holds now
        block.hasJob = false;
    }

    void run(TsbSeriesJob &job)
    {
        if (job.task)
            job.task(job.values);
    }

    // Parses and finishes the blocks [first, last) of the window being parsed, on a worker
    // thread (which lives as long as the process); the buffers of the series finished go
    // back together at the end.
    void parseBatch(size_t first, size_t last)
    {
        std::vector<TsbSeries> &given = UtilsNS::perThread<std::vector<TsbSeries>, Block>();
        given.reserve(last - first);
        for (size_t i = first; i < last; ++i) {
            Block &block = _parsing[i];
            parse(block);
            finishBlock(block, given);
        }
        giveBackSeries(given);
    }

    // Cuts the window being parsed into batches of consecutive blocks of at least batchBytes
    // each (the last may hold less), so that short series are handed out many at a time
    // rather than each on its own, which costs the threads more than parsing it.
    void cutBatches()
    {
        _batches.clear();
        qsizetype bytes = 0;
        for (size_t i = 0; i < _parsing.size(); ++i) {
            if (bytes == 0)
                _batches.push_back(i);
            bytes += qsizetype(_parsing[i].text.size());
            if (bytes >= batchBytes)
                bytes = 0;
        }
        _batches.push_back(_parsing.size());
    }

    // The reader is about to read into the buffer of the window before this one: its values
    // must be parsed by now. This window's values are parsed while the next one is read.
    void windowDone()
    {
        waitForParsing();
        if (_pendingBytes < _parallelBytes) { // a few lines are not worth waking threads for
            _given.reserve(_pending.size());
            for (Block &block : _pending) {
                parse(block);
                finishBlock(block, _given);
            }
            giveBackSeries(_given);
            _pending.clear();
            _pendingBytes = 0;
        }
        if (_pending.empty() && _pendingTasks.empty())
            return;
        _parsing.swap(_pending);
        _pending.clear();
        _pendingBytes = 0;
        _parsingTasks.swap(_pendingTasks);
        _pendingTasks.clear();
        cutBatches();
        parser().start([this] {
            UtilsNS::parallelFor(_threads, _batches.size() - 1,
                [this](size_t i) { parseBatch(_batches[i], _batches[i + 1]); });
            for (TsbSeriesJob &job : _parsingTasks) {
                if (!_dropTasks)
                    run(job);
                giveBackSeries(std::move(job.values));
                job.task = nullptr; // frees what it holds now
            }
        });
        _parserStarted = true;
    }

    void waitForParsing()
    {
        const bool started = _parserStarted;
        _parserStarted = false;
        if (started)
            parser().wait();
        _parsing.clear();
        _parsingTasks.clear();
    }

    void waitForParsingIgnoringFailure() noexcept
    {
        if (_parserStarted)
            parser().waitIgnoringFailure();
        _parserStarted = false;
        _parsing.clear();
        _parsingTasks.clear();
    }

    static UtilsNS::BackgroundJob &parser()
    {
        static UtilsNS::BackgroundJob &job = *new UtilsNS::BackgroundJob; // as the worker pool
        return job;
    }

    int _threads;
    qsizetype _parallelBytes;
    std::vector<Block> _pending; // in the current window
    qsizetype _pendingBytes = 0;
    std::vector<TsbSeriesJob> _pendingTasks; // behind the current window's blocks
    std::vector<Block> _parsing; // in the window before, being parsed in the background
    std::vector<size_t> _batches; // of _parsing: where each begins, then its end
    static constexpr qsizetype batchBytes = 64 << 10;
    std::vector<TsbSeriesJob> _parsingTasks; // run there after them
    std::vector<TsbSeries> _given; // buffers finished on the reading thread, to give back
    bool _parserStarted = false;
    std::atomic<bool> _dropTasks { false };
    static constexpr size_t maxSpareSeries = 4096;
    std::mutex _spareSeriesMutex;
    std::vector<TsbSeries> _spareSeries; // buffers of finished series
    std::mutex _brokenMutex;
    TsbSeriesPlace _firstBroken = noSeries;
};

// With threads, a run after the first whose series are short goes to the sink on a thread of
// its own while the reading goes on: the reading thread keeps the run and each series' values
// in a batch, and that thread makes the sink's calls from it, one after the other, as the
// reading thread would have made them, and runs each series' task at once. What the sink
// does for a short series costs more than reading it. Any other run is handed over at once,
// once what was kept before it is.
class TsbSinkRelay
{
public:
    TsbSinkRelay(TsbReadSink *sink, bool threaded)
        : _sink(sink)
        , _threaded(threaded && sink)
    {
        if (_threaded)
            (void)job(); // made now, or never: it may fail, which the destructor must not
    }
    // Reached with a batch handed over only when an exception (memory) ends the read.
    ~TsbSinkRelay()
    {
        if (_threaded)
            job().waitIgnoringFailure();
    }
    TsbSinkRelay(const TsbSinkRelay &) = delete;
    TsbSinkRelay &operator=(const TsbSinkRelay &) = delete;

    // A run's preamble is read; short: its series are short; repeated: it is the run before
    // with its own trace and index. Whether its series are kept for the relay (isRelaying)
    // is settled here.
    void runStarted(int runIndex, const TsbRun &run, bool shortSeries, bool repeated)
    {
        _relaying = _threaded && runIndex > 0 && shortSeries;
        if (!_relaying) {
            finish(true);
            _sink->runStarted(runIndex, run);
            _lastRelayed = -1;
            return;
        }
        Event &event = nextEvent();
        event.run = runIndex;
        event.slot = -1;
        // A run that repeats the one relayed before it is kept as its trace and index.
        event.whole = !repeated || _lastRelayed != runIndex - 1;
        if (event.whole) {
            Batch &batch = filling();
            if (batch.runCount == batch.runs.size())
                batch.runs.emplace_back();
            batch.runs[batch.runCount++] = run;
        } else {
            event.hasTrace = run._hasTrace;
            event.trace = run._trace;
            event.index = run._idxSequential;
        }
        _lastRelayed = runIndex;
        eventAdded();
    }
    bool isRelaying() const { return _relaying; }

    // Where the count values of a series of the run relayed go; seriesRead follows once
    // they are all read.
    double *addSeries(int runIndex, int slotIndex, int count)
    {
        Event &event = nextEvent();
        event.run = runIndex;
        event.slot = slotIndex;
        event.values.resize(size_t(count));
        return event.values.data();
    }
    void seriesRead() { eventAdded(); }

    // Ends the relay: what is kept goes to the sink first when replay (else it is dropped),
    // and this returns once the sink has it all; throws what the sink threw.
    void finish(bool replay)
    {
        if (!_threaded)
            return;
        if (replay && filling().eventCount > 0)
            handOver();
        filling().clear();
        job().wait();
    }

private:
    struct Event
    {
        int run = 0;
        int slot = -1; // -1: the start of the run
        TsbSeries values; // keeps its memory from batch to batch
        // The start of a run: the batch's next run, or the run relayed before with these.
        bool whole = true;
        bool hasTrace = false;
        QString trace;
        int index = -1;
    };
    struct Batch
    {
        std::vector<Event> events;
        size_t eventCount = 0;
        std::vector<TsbRun> runs;
        size_t runCount = 0;
        void clear()
        {
            eventCount = 0;
            runCount = 0;
        }
    };
    // Enough calls that handing a batch over costs next to nothing, few enough that the
    // batches hold little memory: a series has 64 values at the most.
    static constexpr size_t batchEvents = 1024;

    Batch &filling() { return _batches[_filling]; }
    Event &nextEvent()
    {
        Batch &batch = filling();
        if (batch.eventCount == batch.events.size())
            batch.events.emplace_back();
        return batch.events[batch.eventCount];
    }
    void eventAdded()
    {
        if (++filling().eventCount == batchEvents)
            handOver();
    }
    // The batch filled goes to the sink's thread once the one before is done, and the
    // reading goes on in the other.
    void handOver()
    {
        Batch *batch = &filling();
        job().start([this, batch] { replay(*batch); });
        _filling ^= 1;
        filling().clear(); // the sink has it all: start waited for it
    }
    void replay(const Batch &batch)
    {
        size_t run = 0;
        for (size_t i = 0; i < batch.eventCount; ++i) {
            const Event &event = batch.events[i];
            if (event.slot < 0) {
                if (event.whole) {
                    _run = batch.runs[run++];
                } else {
                    _run._hasTrace = event.hasTrace;
                    _run._trace = event.trace;
                    _run._idxSequential = event.index;
                }
                _sink->runStarted(event.run, _run);
                continue;
            }
            const TsbReadSink::SeriesTask task = _sink->seriesStarted(event.run, event.slot);
            if (task)
                task(event.values);
        }
    }
    static UtilsNS::BackgroundJob &job()
    {
        static UtilsNS::BackgroundJob &job = *new UtilsNS::BackgroundJob; // as the worker pool
        return job;
    }

    TsbReadSink *_sink;
    bool _threaded;
    bool _relaying = false;
    int _lastRelayed = -1; // the run last kept, while the runs are relayed
    TsbRun _run; // the sink's thread's: the run it was given last
    Batch _batches[2];
    int _filling = 0;
};

namespace {

// The whole lines of bytes looked at ahead, trimmed, one after the other; at is the offset
// just past the last one taken.
struct LinesAhead
{
    std::string_view bytes;
    size_t at = 0;
    // False when no whole line is left.
    bool next(std::string_view &line)
    {
        const size_t feed = bytes.find('\n', at);
        if (feed == std::string_view::npos)
            return false;
        line = trimTsbLine(bytes.substr(at, feed - at));
        at = feed + 1;
        return true;
    }
};

// The length of a series slot's header at the start of bytes: its preamble lines up to its
// end line, then the units and scale lines, and the method line when the next byte is an m,
// as the slot and its column header are read. 0 when bytes do not hold all of it (or show
// whether a method line follows), or when a blank line ends the preamble first.
size_t seriesHeaderLength(std::string_view bytes, bool &hasMethod)
{
    LinesAhead lines { bytes };
    std::string_view line;
    const auto nextLine = [&] { return lines.next(line); };
    size_t &at = lines.at;
    do {
        if (!nextLine() || line.empty())
            return 0;
    } while (line != endSlotPreambleLine);
    if (!nextLine() || !nextLine() || at == bytes.size())
        return 0;
    hasMethod = bytes[at] == 'm';
    if (hasMethod && !nextLine())
        return 0;
    return at;
}

} // namespace

// The raw bytes of the first run's series slot headers (slot preamble and column header),
// kept in one text for a file of more than one run. Runs mostly repeat the first run's
// slots byte for byte: such a slot of a later run is taken as the first run's, without
// reading its lines into texts that would only be thrown away.
class TsbSlotHeaders
{
public:
    explicit TsbSlotHeaders(bool keep)
        : _keep(keep)
    {
    }

    // Before a slot of the first run is read: copies the bytes its header would have as a
    // series slot, for keep().
    void look(TsbLineReader &reader)
    {
        _looked = 0;
        if (!_keep || _text.size() >= maxBytes)
            return;
        const std::string_view ahead = reader.peek(lookAhead);
        _looked = seriesHeaderLength(ahead, _lookedHasMethod);
        _text.append(ahead.data(), _looked);
    }

    // The slot looked at was read as a series slot, its column header too.
    void keep(int slotIndex)
    {
        if (_looked == 0)
            return;
        if (_spans.size() <= size_t(slotIndex))
            _spans.resize(size_t(slotIndex) + 1);
        _spans[size_t(slotIndex)] = { _text.size() - _looked, _looked, _lookedHasMethod };
        _looked = 0;
    }
    // It was not: its bytes go.
    void drop()
    {
        _text.resize(_text.size() - _looked);
        _looked = 0;
    }

    // For a slot of a later run: true, and its header consumed, when its bytes ahead are
    // those of the first run's slot slotIndex, so that reading them gives the same slot.
    bool skipSame(TsbLineReader &reader, int slotIndex)
    {
        if (size_t(slotIndex) >= _spans.size() || _spans[size_t(slotIndex)].length == 0)
            return false;
        const Span &span = _spans[size_t(slotIndex)];
        const std::string_view ahead = reader.peek(qsizetype(span.length) + 1);
        if (ahead.substr(0, span.length)
            != std::string_view(_text).substr(span.offset, span.length))
            return false;
        // Without a method line the byte after must not start one (the end of input does not).
        if (!span.hasMethod && ahead.size() > span.length && ahead[span.length] == 'm')
            return false;
        reader.consume(qsizetype(span.length));
        return true;
    }

private:
    struct Span
    {
        size_t offset = 0;
        size_t length = 0; // 0: no header kept
        bool hasMethod = false;
    };
    static constexpr qsizetype lookAhead = 4096; // a longer header is read each time
    static constexpr size_t maxBytes = size_t(64) << 20;
    bool _keep;
    std::string _text;
    std::vector<Span> _spans; // by slot index
    size_t _looked = 0;
    bool _lookedHasMethod = false;
};

// The raw bytes of the run preamble read last, its timestep lines included. The runs of a
// file mostly repeat them byte for byte but for their "trace:" and "idx_sequential:" lines:
// such a run is taken as the run before with its own trace and index, without reading its
// lines into dates and texts again.
class TsbRunPreambles
{
public:
    // For a run after the first: true, and its preamble consumed, when its bytes ahead are
    // those kept but for the trace and index lines, so that reading them gives previous again
    // with this run's trace and index; run is then that.
    bool skipSame(TsbLineReader &reader, const TsbRun &previous, TsbRun &run)
    {
        if (_lines.empty())
            return false;
        const std::string_view ahead = reader.peek(qsizetype(lookAhead));
        size_t at = 0;
        std::string_view trace;
        std::string_view index;
        for (const Line &kept : _lines) {
            const size_t feed = ahead.find('\n', at);
            if (feed == std::string_view::npos)
                return false;
            const std::string_view line = ahead.substr(at, feed + 1 - at);
            at = feed + 1;
            if (kept.keyword.empty()) {
                if (line != std::string_view(_text).substr(kept.offset, kept.length))
                    return false;
            } else if (!startsWith(trimTsbLine(line), kept.keyword)) {
                return false;
            } else {
                (kept.keyword == traceKeyword ? trace : index) =
                    trimTsbLine(line).substr(kept.keyword.size());
            }
        }
        const std::string_view steps = std::string_view(_text).substr(_stepsOffset);
        if (ahead.substr(at, steps.size()) != steps)
            return false;
        if (&run != &previous) // copying a run onto itself would still count its texts' uses
            run = previous;
        run._hasTrace = trace.data() != nullptr;
        run._trace = run._hasTrace ? latin1Text(trace) : QString();
        run._idxSequential = index.data() != nullptr ? parseTsbInteger(index) : -1;
        reader.consume(qsizetype(at + steps.size()));
        return true;
    }

    // Before a run is read the ordinary way: copies the bytes its preamble would have, for
    // keep(). Nothing is kept for a preamble that is not all within the look ahead or that
    // has a blank line.
    void look(TsbLineReader &reader)
    {
        _lines.clear();
        _text.clear();
        _lookedSteps = -1;
        const std::string_view ahead = reader.peek(qsizetype(lookAhead));
        LinesAhead preamble { ahead };
        std::string_view line;
        const auto nextLine = [&] { return preamble.next(line); };
        const size_t &at = preamble.at;
        int steps = 0;
        std::vector<Line> lines;
        for (;;) {
            const size_t lineStart = at;
            if (!nextLine() || line.empty())
                return;
            if (line == endRunPreambleLine) {
                _stepsOffset = lineStart;
                break;
            }
            std::string_view keyword;
            std::string_view value;
            // As the preamble is read: the last count stated counts.
            if (takeKeyword(line, "time_steps:", value) || takeKeyword(line, "timesteps:", value))
                steps = clampedCount(value);
            // A line that begins with its keyword once trimmed, as the preamble's reading
            // trims it, is each run's own (a later one counts, as when the preamble is read);
            // any other line must be the same.
            else if (startsWith(line, traceKeyword))
                keyword = traceKeyword;
            else if (startsWith(line, indexKeyword))
                keyword = indexKeyword;
            lines.push_back({ lineStart, at - lineStart, keyword });
        }
        for (int i = 0; i < steps; ++i) {
            if (!nextLine())
                return;
        }
        _text.assign(ahead.data(), at);
        _lines = std::move(lines);
        _lookedSteps = steps;
    }

    // The run looked at was read: its bytes are kept when it is whole and they hold all of
    // it.
    void keep(const TsbRun &run)
    {
        if (!run._complete || run._timeStepCount != _lookedSteps)
            _lines.clear();
    }

private:
    static constexpr std::string_view traceKeyword = "trace:";
    static constexpr std::string_view indexKeyword = "idx_sequential:";
    static constexpr size_t lookAhead = 32 * 1024;

    // A keyword line of the preamble: the same in every such run, or (keyword not empty) a
    // trace or index line, each run's own.
    struct Line
    {
        size_t offset;
        size_t length; // with its line feed
        std::string_view keyword;
    };
    std::vector<Line> _lines; // empty: nothing kept
    std::string _text;
    size_t _stepsOffset = 0; // of the end line of the preamble, which the timesteps follow
    int _lookedSteps = -1;
};

Status TsbPackagePreamble::read(TsbLineReader &reader)
{
    if (!_complete) {
        _complete = readKeywordLines(reader, endPackagePreambleLine, [this](std::string_view line) {
            std::string_view value;
            if (takeKeyword(line, "name:", value))
                _name = latin1Text(value);
            else if (takeKeyword(line, "owner:", value))
                _owner = latin1Text(value);
            else if (takeKeyword(line, "description:", value))
                _description = latin1Text(value);
            else if (takeKeyword(line, "create_date:", value))
                _createDate = parseTsbDateTime(latin1Text(value));
            else if (takeKeyword(line, "number_of_runs:", value))
                _numberOfRuns = clampedCount(value);
        });
    }
    if (!_complete)
        return Status("Cannot read package preamble");
    return Status();
}

Status TsbRun::readPreamble(TsbLineReader &reader, const TsbRun *previous)
{
    if (!_complete) {
        _complete = readKeywordLines(reader, endRunPreambleLine, [this](std::string_view line) {
            std::string_view value;
            if (takeKeyword(line, "start:", value))
                _startDateTime = parseTsbDateTime(latin1Text(value));
            else if (takeKeyword(line, "end:", value))
                _endDateTime = parseTsbDateTime(latin1Text(value));
            else if (takeKeyword(line, "time_step_unit:", value))
                _timeStepUnit = latin1Text(value);
            else if (takeKeyword(line, "unit_quantity:", value))
                _unitQuantity = parseTsbInteger(value);
            else if (takeKeyword(line, "time_steps:", value)
                || takeKeyword(line, "timesteps:", value))
                _timeStepCount = clampedCount(value);
            else if (takeKeyword(line, "consecutive:", value))
                _consecutive = parseTsbInteger(value);
            else if (takeKeyword(line, "slot_set:", value))
                _slotSet = latin1Text(value);
            else if (takeKeyword(line, "rule_set:", value))
                _ruleSet = latin1Text(value);
            else if (takeKeyword(line, "idx_sequential:", value))
                _idxSequential = parseTsbInteger(value);
            else if (takeKeyword(line, "trace:", value)) {
                _trace = latin1Text(value);
                _hasTrace = true;
            }
        });
    }
    if (_complete) {
        // Every timestep line must be in the file, so a stated count beyond the file's
        // size fails at the end of input instead of allocating for it.
        _timesteps.reserve(qMin(_timeStepCount, maxReserve));
        // Runs of one file mostly share their timesteps: a text equal to the previous run's
        // shares its string instead of holding a copy.
        const QStringList *shared = previous ? &previous->_timesteps : nullptr;
        for (int i = 0; i < _timeStepCount; ++i) {
            const std::string_view line = readTrimmedLine(reader);
            if (!isTsbTimestepText(line)) {
                _complete = false;
                break;
            }
            const QLatin1String text(line.data(), qsizetype(line.size()));
            if (shared && i < shared->size() && shared->at(i) == text)
                _timesteps.append(shared->at(i));
            else
                _timesteps.append(latin1Text(line));
        }
    }
    if (!_complete)
        return Status("Cannot read run preamble");
    return Status();
}

Status TsbSlot::readPreamble(TsbLineReader &reader)
{
    if (!_complete) {
        _complete = readKeywordLines(reader, endSlotPreambleLine, [this](std::string_view line) {
            std::string_view value;
            if (takeKeyword(line, "object_type: ", value))
                _objectType = latin1Text(value);
            else if (takeKeyword(line, "object_name: ", value))
                _objectName = latin1Text(value);
            else if (takeKeyword(line, "slot_name: ", value))
                _slotName = latin1Text(value);
            else if (takeKeyword(line, "rows: ", value)) {
                _rows = clampedCount(value);
                _isSeries = false;
            } else if (takeKeyword(line, "cols: ", value))
                _cols = parseTsbInteger(value);
        });
    }
    if (!_isSeries) {
        // Row lines are read even after a missing end line; the end of input ends them.
        std::string_view line;
        for (int i = 0; i < _rows && reader.readLine(line); ++i)
            _rowLines.append(latin1Text(trimTsbLine(line)));
    }
    if (!_complete)
        return Status("Cannot read slot preamble");
    return Status();
}

Status TsbPackage::readColumnHeader(
    TsbLineReader &reader, QString &units, double &scale, QString &method)
{
    const QString unitsLine = latin1Text(readTrimmedLine(reader));
    const std::string_view scaleLine = readTrimmedLine(reader);
    std::string_view scaleText;
    if (!unitsLine.startsWith(QLatin1String(unitsKeyword.data(), unitsKeyword.size()))
        || !takeKeyword(scaleLine, scaleKeyword, scaleText))
        return Status(QStringLiteral("Cannot read TSB file: %1").arg("Missing units or scale"));
    units = unitsLine.mid(unitsKeyword.size());
    scale = parseTsbNumber(trimTsbLine(scaleText));
    method.clear();
    // Only the first byte is tested: a line that starts with m is the method line.
    if (reader.peekChar() == 'm') {
        const QString methodLine = latin1Text(readTrimmedLine(reader));
        method = methodLine.mid(methodKeyword.size());
    }
    return Status();
}

bool TsbPackage::atRunEnd(TsbLineReader &reader)
{
    // Eight raw bytes, trimmed: a blank line directly before "END_RUN" counts as the end.
    if (trimTsbLine(reader.peek(qsizetype(endRunLine.size()) + 1)) != endRunLine)
        return false;
    std::string_view line;
    (void)reader.readLine(line);
    return true;
}

void TsbPackage::skipToSlotEnd(TsbLineReader &reader)
{
    std::string_view line;
    while (reader.readLine(line)) {
        if (trimTsbLine(line) == endSlotLine)
            return;
    }
}

void TsbPackage::readColumnEnd(TsbLineReader &reader)
{
    std::string_view line;
    (void)reader.readLine(line); // whatever stands there is taken as "END_COLUMN"
}

void TsbPackage::readSlotEnd(TsbLineReader &reader)
{
    std::string_view line;
    (void)reader.readLine(line); // whatever stands there is taken as "END_SLOT"
}

bool TsbPackage::atScalarBody(TsbLineReader &reader)
{
    // A value line and "END_COLUMN": the value lines of any real series are short.
    const std::string_view ahead = reader.peek(256);
    const size_t feed = ahead.find('\n');
    if (feed == std::string_view::npos)
        return false;
    const std::string_view rest = ahead.substr(feed + 1);
    const size_t nextFeed = rest.find('\n');
    if (nextFeed == std::string_view::npos && ahead.size() == 256)
        return false;
    return trimTsbLine(rest.substr(0, nextFeed)) == endColumnLine;
}

bool TsbPackage::readValueLines(TsbLineReader &reader, TsbValueBlocks &blocks, double *values,
    int count, const TsbSeriesPlace &place, bool here)
{
    qsizetype done = 0;
    bool structureLine = false;
    while (done < count) {
        if (!here) {
            std::string_view lines;
            const qsizetype taken = reader.readLines(count - done, lines);
            if (taken == 0)
                break;
            blocks.add(lines, values + done, taken, place);
            done += taken;
            continue;
        }
        // Here: parse the whole lines the window holds where they lie, then take the line
        // that crosses the window's end the ordinary way.
        const char *p = reader.windowBegin();
        done +=
            parseTsbValueLines(p, reader.windowEnd(), values + done, count - done, &structureLine);
        reader.consume(p - reader.windowBegin());
        if (done == count)
            break;
        std::string_view line;
        if (!reader.readLine(line))
            break;
        line = trimTsbLine(line);
        values[done++] = parseTsbNumber(line);
        structureLine = structureLine || isTsbSlotEndLine(line);
    }
    // A file that ends among the values gives 0.0 for the rest.
    std::fill(values + done, values + count, 0.0);
    return !structureLine;
}

Status TsbPackage::shortSeriesStatus(
    int runIndex, int slotIndex, int steps, const TsbSlot *reading) const
{
    const TsbSlot &slot = reading ? *reading : this->slot(slotIndex);
    return Status(QStringLiteral("Cannot read TSB file: %1")
                      .arg(QStringLiteral("The values of %1.%2 in run %3 end before the run's %4 "
                                          "time steps")
                               .arg(slot._objectName, slot._slotName, QString::number(runIndex + 1),
                                   QString::number(steps))));
}

Status TsbPackage::readRun(TsbLineReader &reader, TsbValueBlocks &blocks, TsbSlotHeaders &headers,
    TsbRunPreambles &preambles, TsbSinkRelay &relay, int runIndex, TsbRun &run,
    TsbRun *previous, TsbReadSink *sink, int &slotIndex, bool &repeated)
{
    slotIndex = 0;
    Status status;
    // A sink's reader needs the run before no more once this one repeats it: that one
    // becomes this one, without a copy.
    repeated = previous && preambles.skipSame(reader, *previous, sink ? *previous : run);
    const TsbRun &read = repeated && sink ? *previous : run;
    if (!repeated) {
        preambles.look(reader);
        status = run.readPreamble(reader, previous);
        if (!status.isOk())
            return status;
        preambles.keep(run);
    }
    if (sink)
        relay.runStarted(runIndex, read, read._timeStepCount <= shortSeriesSteps, repeated);
    // The first run's slots are kept; a sink's reader keeps no values.
    RunValues *row = sink ? nullptr : &_values[runIndex];
    const auto keep = [&](TsbSlot &slot) {
        if (row)
            row->append(SlotEntry(slot._isSeries ? 1 : 0));
        if (runIndex == 0) {
            if (!_slots.empty())
                shareWithPrevious(slot, _slots.back());
            _slots.push_back(std::move(slot));
        }
    };
    for (; !atRunEnd(reader); ++slotIndex) {
        TsbSlot slot;
        const TsbSlot *reading = &slot; // for a failure found at once
        QString units;
        double scale = 0.0;
        QString method;
        // A later run's slot whose header bytes are the first run's is that slot again: a
        // series slot with the same column header, of which only the values are read.
        const bool same = runIndex > 0 && headers.skipSame(reader, slotIndex);
        if (same) {
            reading = &_slots[size_t(slotIndex)];
        } else {
            if (runIndex == 0)
                headers.look(reader);
            status = slot.readPreamble(reader);
            if (!status.isOk())
                return status;
            if (!slot._isSeries) {
                headers.drop();
                keep(slot);
                skipToSlotEnd(reader);
                continue;
            }
            status = readColumnHeader(reader, units, scale, method);
            if (!status.isOk())
                return status;
            if (runIndex == 0)
                headers.keep(slotIndex);
        }
        if (read._timeStepCount > 1 && atScalarBody(reader)) {
            // A scalar slot: one value whatever the run's length. It is kept as a slot
            // without series, like a table slot.
            std::string_view line;
            (void)reader.readLine(line);
            readColumnEnd(reader);
            readSlotEnd(reader);
            slot._isSeries = false;
            keep(slot);
            continue;
        }
        if (!same) {
            slot._units.append(units);
            slot._scales.append(scale);
            slot._methods.append(method);
        }
        if (runIndex == 0) {
            keep(slot);
            reading = &_slots.back();
        } else if (row) {
            row->append(SlotEntry(1));
        }
        const int steps = read._timeStepCount;
        // Values that end early are reported with the slot's names, which the threads know
        // only for the first run's slots: a later run's slot named otherwise is parsed here.
        const auto namedAsFirst = [&] {
            return size_t(slotIndex) < _slots.size()
                && (reading == &_slots[size_t(slotIndex)]
                    || (reading->_objectName == _slots[size_t(slotIndex)]._objectName
                        && reading->_slotName == _slots[size_t(slotIndex)]._slotName));
        };
        if (sink && relay.isRelaying()) {
            double *data = relay.addSeries(runIndex, slotIndex, steps);
            if (!readValueLines(
                    reader, blocks, data, steps, { runIndex, slotIndex, steps }, true))
                return shortSeriesStatus(runIndex, slotIndex, steps, reading);
            relay.seriesRead();
        } else if (sink) {
            // The values go to the sink's task; the job owns them till then, and is made
            // before any block refers to them.
            TsbSeriesJob job;
            job.task = sink->seriesStarted(runIndex, slotIndex);
            job.values = blocks.takeSeries(steps);
            double *data = job.values.data();
            // A short series costs less parsed and done with at once than handed to a thread.
            const bool here =
                !blocks.isParallel() || steps <= shortSeriesSteps || !namedAsFirst();
            bool whole;
            try {
                whole = readValueLines(
                    reader, blocks, data, steps, { runIndex, slotIndex, steps }, here);
            } catch (...) {
                blocks.abandon(); // the blocks queued may point into the job's values
                throw;
            }
            if (!whole) // found here
                return shortSeriesStatus(runIndex, slotIndex, steps, reading);
            if (here)
                blocks.finishSeriesHere(std::move(job));
            else
                blocks.finishSeries(std::move(job));
        } else {
            TsbSeries &series = row->last()[0];
            series.resize(size_t(steps));
            if (!readValueLines(reader, blocks, series.data(), steps,
                    { runIndex, slotIndex, steps }, !blocks.isParallel() || !namedAsFirst()))
                return shortSeriesStatus(runIndex, slotIndex, steps, reading);
        }
        readColumnEnd(reader);
        readSlotEnd(reader);
    }
    return Status();
}

Status TsbPackage::read(QIODevice *device)
{
    return read(device, nullptr);
}

Status TsbPackage::read(QIODevice *device, TsbReadSink *sink)
{
    const int threads = UtilsNS::workerThreadCount();
    // Several threads parse a window while the next one waits, so it is larger.
    return read(device, threads,
        threads > 1 ? 8 * TsbLineReader::defaultBlockSize : TsbLineReader::defaultBlockSize, sink);
}

Status TsbPackage::read(QIODevice *device, int threads, qsizetype windowSize, TsbReadSink *sink)
{
    // A file changed while it is read (rewritten in place by another program) would give
    // values of no version of it: its stamp is taken now and compared once it is read.
    auto *file = qobject_cast<QFileDevice *>(device);
    UtilsNS::FileChangeStamp before;
    const bool stamped =
        file && file->handle() >= 0 && UtilsNS::fileChangeStamp(file->handle(), before);
    TsbLineReader reader(device, windowSize);
    TsbValueBlocks blocks(reader, threads, windowSize);
    Status status = _preamble.read(reader);
    TsbSlotHeaders headers(_preamble._numberOfRuns > 1);
    TsbRunPreambles preambles;
    TsbSinkRelay relay(sink, blocks.isParallel() && _preamble._numberOfRuns > 1);
    TsbSeriesPlace failedAt { -1, -1, 0 }; // before every series
    if (status.isOk()) {
        failedAt = noSeries;
        // Runs are added as the file delivers them, so a stated count far beyond the file's
        // content fails at its end without being allocated first. A sink's reader keeps
        // only the run before the one it reads, whose timestep texts the next one shares.
        TsbRun previous, current;
        for (int runIndex = 0; runIndex < _preamble._numberOfRuns; ++runIndex) {
            if (!sink) {
                _runs.append(TsbRun());
                _values.append(RunValues());
            }
            TsbRun &run = sink ? current : _runs[runIndex];
            TsbRun *before = runIndex == 0 ? nullptr
                : sink                     ? &previous
                                           : &_runs[runIndex - 1];
            int slotIndex = 0;
            bool repeated = false; // the run before, for a sink's reader, is this one now
            status = readRun(reader, blocks, headers, preambles, relay, runIndex, run, before,
                sink, slotIndex, repeated);
            if (!status.isOk()) {
                failedAt = { runIndex, slotIndex, 0 };
                break;
            }
            if (sink && !repeated) {
                std::swap(previous, current);
                current = TsbRun();
            }
        }
    }
    if (!status.isOk())
        blocks.dropTasks();
    relay.finish(status.isOk());
    blocks.finish();
    // The first failure in file order: values that ran into a slot's end (found by the
    // threads parsing them, behind the reading), then a failed read, which ends the input
    // early, and so whatever failed after it.
    const TsbSeriesPlace broken = blocks.firstBrokenSeries();
    if (broken < failedAt)
        return shortSeriesStatus(broken.run, broken.slot, broken.steps);
    if (!reader.readError().isEmpty()) {
        const auto *file = qobject_cast<const QFileDevice *>(device);
        return Status(file
                ? QStringLiteral("Cannot read TSB file: %1: %2")
                      .arg(QDir::toNativeSeparators(file->fileName()), reader.readError())
                : QStringLiteral("Cannot read TSB file: %1").arg(reader.readError()));
    }
    UtilsNS::FileChangeStamp after;
    if (status.isOk() && stamped
        && !(UtilsNS::fileChangeStamp(file->handle(), after) && after == before))
        return Status(QStringLiteral("Cannot read TSB file: %1: The file changed while it was read")
                          .arg(QDir::toNativeSeparators(file->fileName())));
    return status;
}
