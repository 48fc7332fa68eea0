#pragma once
#include "tsb/TsbPackagePreamble.h"
#include "tsb/TsbRun.h"
#include "tsb/TsbSlot.h"
#include "utils/Status.h"
#include <QList>
#include <QVector>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>
class QIODevice;
class TsbLineReader;
class TsbTextWriter;
class TsbSlotHeaders;
class TsbRunPreambles;
class TsbValueBlocks;
class TsbSinkRelay;
struct TsbSeriesPlace;

// Allocates like std::allocator but leaves doubles uninitialised when a vector is sized: the
// reader writes every value of a series itself, and zeroing a gigabyte first costs as much as
// a second pass over it.
template <typename T> struct UninitializedAllocator : std::allocator<T>
{
    template <typename U> struct rebind
    {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U> UninitializedAllocator(const UninitializedAllocator<U> &) noexcept { }
    template <typename U> void construct(U *p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... Args> void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

// One value per timestep of its run; a value that is not finite is missing.
using TsbSeries = std::vector<double, UninitializedAllocator<double>>;

// Takes a file's series as the reader gets through them, for a reader that keeps none.
class TsbReadSink
{
public:
    // What to do with one series' values once all are read. It may run on any thread, at
    // once with those of other series; the values go back to the reader when it returns.
    using SeriesTask = std::function<void(const TsbSeries &values)>;
    virtual ~TsbReadSink() = default;
    // The two calls come one at a time, in file order, each run's after its runStarted: on
    // the reading thread or, with threads, for a later run of short series, on a thread of
    // their own that takes them while the reading goes on. None comes after read returns.
    //
    // A run's preamble and timesteps are read; run is gone once the next run is.
    virtual void runStarted(int runIndex, const TsbRun &run) = 0;
    // The values of a series slot's column come next; they go to the task returned (an
    // empty one drops them). In the first run, the slot's description is the package's
    // slot(slotIndex) by then, and stays where it is while the package lives, so a task may
    // refer to it. Every task has run when read returns; after a failure, the tasks still
    // due may or may not run.
    virtual SeriesTask seriesStarted(int runIndex, int slotIndex) = 0;
};

// A whole TSB file in memory: the package preamble, the runs, the slot descriptions that all
// runs share (taken from the first run), and the value table by run, slot and column. Every
// accessor checks its indices: a read out of range gives the shared default or an empty
// series, a write out of range does nothing.
class TsbPackage
{
public:
    TsbPackage() = default;
    TsbPackage(const TsbPackage &) = delete;
    TsbPackage &operator=(const TsbPackage &) = delete;

    // Reads a whole file into this freshly constructed package, with the conversion's threads.
    Status read(QIODevice *device);
    // The same, handing every run and series to sink instead of keeping them: a file is read
    // in the memory of its slot descriptions and a few series, and the package keeps only
    // its preamble and the first run's slots.
    Status read(QIODevice *device, TsbReadSink *sink);
    // The same with threads parsing values in parallel over windows of windowSize bytes; the
    // result is the same for every choice.
    Status read(QIODevice *device, int threads, qsizetype windowSize, TsbReadSink *sink = nullptr);
    Status write(QIODevice *device) const;

    const TsbPackagePreamble &preamble() const { return _preamble; }
    // Copies the preamble and gives the package that many runs and value rows (a negative
    // count counts as none).
    void setPreamble(const TsbPackagePreamble &preamble);
    const TsbRun &run(int runIndex) const;
    void setRun(int runIndex, const TsbRun &run);
    int slotCount() const { return int(_slots.size()); }
    const TsbSlot &slot(int slotIndex) const;
    void setSlot(int slotIndex, const TsbSlot &slot);
    // Gives the package and every value row count slots (a negative count counts as none).
    void setSlotCount(int count);
    bool isValidColumn(int slotIndex, int column) const;
    TsbSeries values(int runIndex, int slotIndex, int column = 0) const;
    // The stored series without a copy, or a shared empty one.
    const TsbSeries &valuesRef(int runIndex, int slotIndex, int column = 0) const;
    void setValues(int runIndex, int slotIndex, int column, const TsbSeries &values);
    void setValues(int runIndex, int slotIndex, int column, TsbSeries &&values);

private:
    using SlotEntry = QVector<TsbSeries>; // the columns of one slot in one run
    using RunValues = QVector<SlotEntry>; // by slot (no columns for a non-series slot)

    static Status readColumnHeader(
        TsbLineReader &reader, QString &units, double &scale, QString &method);
    static bool atRunEnd(TsbLineReader &reader);
    static void skipToSlotEnd(TsbLineReader &reader);
    static void readColumnEnd(TsbLineReader &reader);
    static void readSlotEnd(TsbLineReader &reader);
    // A series column of one value and its end line, in a run of more timesteps.
    static bool atScalarBody(TsbLineReader &reader);
    // False when a value line was a slot's end line: found at once when the lines are parsed
    // here, where they lie; else the parallel parsing notes it in blocks.
    static bool readValueLines(TsbLineReader &reader, TsbValueBlocks &blocks, double *values,
        int count, const TsbSeriesPlace &place, bool here);
    // Series of up to this many values are parsed and handed to the sink's task on the
    // reading thread, threads or not: queueing one for a thread costs that thread more.
    static constexpr int shortSeriesSteps = 64;
    Status shortSeriesStatus(
        int runIndex, int slotIndex, int steps, const TsbSlot *reading = nullptr) const;
    // Reads run runIndex into run, or for a sink's reader into previous when it repeats that
    // (repeated); slotIndex ends as the index of the slot that failed.
    Status readRun(TsbLineReader &reader, TsbValueBlocks &blocks, TsbSlotHeaders &headers,
        TsbRunPreambles &preambles, TsbSinkRelay &relay, int runIndex, TsbRun &run,
        TsbRun *previous, TsbReadSink *sink, int &slotIndex, bool &repeated);
    void writeRun(TsbTextWriter &writer, int runIndex) const;

    TsbPackagePreamble _preamble;
    QVector<TsbRun> _runs;
    std::deque<TsbSlot> _slots; // an entry never moves: a sink reads it while more arrive
    QVector<RunValues> _values;
};
