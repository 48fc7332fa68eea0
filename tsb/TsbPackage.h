#pragma once
#include "tsb/TsbPackagePreamble.h"
#include "tsb/TsbRun.h"
#include "tsb/TsbSlot.h"
#include "utils/Status.h"
#include <QList>
#include <QVector>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>
class QIODevice;
class TsbLineReader;
class TsbTextWriter;
class TsbValueBlocks;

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
// The values of one run: by slot, the series of each column (none for a non-series slot).
using TsbRunValues = QVector<QVector<TsbSeries>>;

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
    // Called once for every run read completely, in run order and never two at a time, with
    // the run and its values; these are the package's no longer, and are freed on return. On
    // one thread it is called as the run ends; with more, on a thread of the reader's once
    // the run's values are parsed, while the reader goes on. A reader that fails stops
    // calling, though calls already due may still follow.
    using RunSink = std::function<void(int runIndex, const TsbRun &run, const TsbRunValues &values)>;
    // The same, handing each run's values to sink instead of keeping them: a file is read
    // in the memory of a few runs.
    Status read(QIODevice *device, const RunSink &sink);
    // The same with threads parsing values in parallel over windows of windowSize bytes; the
    // result is the same for every choice.
    Status read(QIODevice *device, int threads, qsizetype windowSize, const RunSink &sink = {});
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
    // One series of a run's values handed to a sink, or a shared empty one.
    static const TsbSeries &series(const TsbRunValues &values, int slotIndex, int column = 0);
    void setValues(int runIndex, int slotIndex, int column, const TsbSeries &values);

private:
    using SlotEntry = TsbRunValues::value_type; // the columns of one slot in one run

    static Status readColumnHeader(
        TsbLineReader &reader, QString &units, double &scale, QString &method);
    static bool atRunEnd(TsbLineReader &reader);
    static void skipToSlotEnd(TsbLineReader &reader);
    static void readColumnEnd(TsbLineReader &reader);
    static void readSlotEnd(TsbLineReader &reader);
    static void readValueLines(
        TsbLineReader &reader, TsbValueBlocks &blocks, double *values, int count);
    Status readRun(TsbLineReader &reader, TsbValueBlocks &blocks, int runIndex);
    void writeRun(TsbTextWriter &writer, int runIndex) const;

    TsbPackagePreamble _preamble;
    QVector<TsbRun> _runs;
    QVector<TsbSlot> _slots;
    QVector<TsbRunValues> _values;
};
