/*
 * Holds a package in memory: run and slot descriptions in two lists, and the stored series in a
 * table indexed by run, then slot, then column. The preamble sets the number of rows and the slot
 * count sets their width, so setPreamble comes before setSlotCount, and both before values are
 * stored. Reads outside the table give shared defaults and writes outside it are dropped, without
 * an error.
 */
#include "tsb/TsbPackage.h"
#include <utility>

namespace {
// Getters return references, so an index out of range needs an object that outlives the call.
const TsbRun defaultRun;
const TsbSlot defaultSlot;
const TsbSeries emptySeries;
} // namespace

void TsbPackage::setPreamble(const TsbPackagePreamble &preamble)
{
    _preamble = preamble;
    const int count = qMax(0, preamble._numberOfRuns);
    _preamble._numberOfRuns = count;
    // Rows added here have no slot entries until setSlotCount widens them; until then setValues
    // ignores them.
    _runs.resize(count);
    _values.resize(count);
}

const TsbRun &TsbPackage::run(int runIndex) const
{
    if (runIndex < 0 || runIndex >= _runs.size())
        return defaultRun;
    return _runs.at(runIndex);
}

void TsbPackage::setRun(int runIndex, const TsbRun &run)
{
    if (runIndex >= 0 && runIndex < _runs.size())
        _runs[runIndex] = run;
}

const TsbSlot &TsbPackage::slot(int slotIndex) const
{
    if (slotIndex < 0 || slotIndex >= slotCount())
        return defaultSlot;
    return _slots[size_t(slotIndex)];
}

void TsbPackage::setSlot(int slotIndex, const TsbSlot &slot)
{
    if (slotIndex >= 0 && slotIndex < slotCount())
        _slots[size_t(slotIndex)] = slot;
}

void TsbPackage::setSlotCount(int count)
{
    count = qMax(0, count);
    _slots.resize(size_t(count));
    for (RunValues &row : _values)
        row.resize(count);
}

bool TsbPackage::isValidColumn(int slotIndex, int column) const
{
    if (slotIndex < 0 || slotIndex >= slotCount() || column < 0)
        return false;
    const TsbSlot &slot = _slots[size_t(slotIndex)];
    // A series slot has the single column 0, whatever its _cols says.
    return column < (slot._isSeries ? 1 : slot._cols);
}

const TsbSeries &TsbPackage::valuesRef(int runIndex, int slotIndex, int column) const
{
    if (runIndex < 0 || runIndex >= _runs.size() || runIndex >= _values.size()
        || !isValidColumn(slotIndex, column))
        return emptySeries;
    const RunValues &row = _values.at(runIndex);
    // Storage may be smaller than the description: with _cols 5 and only column 2 written, the
    // entry holds three columns and column 4 reads as empty.
    if (slotIndex >= row.size() || column >= row.at(slotIndex).size())
        return emptySeries;
    return row.at(slotIndex).at(column);
}

TsbSeries TsbPackage::values(int runIndex, int slotIndex, int column) const
{
    return valuesRef(runIndex, slotIndex, column);
}

void TsbPackage::setValues(int runIndex, int slotIndex, int column, const TsbSeries &values)
{
    // The temporary copy selects the moving overload; passing values itself would call this
    // function again without end.
    setValues(runIndex, slotIndex, column, TsbSeries(values));
}

void TsbPackage::setValues(int runIndex, int slotIndex, int column, TsbSeries &&values)
{
    if (runIndex < 0 || runIndex >= _runs.size() || runIndex >= _values.size() || slotIndex < 0
        || slotIndex >= slotCount() || slotIndex >= _values.at(runIndex).size())
        return;
    SlotEntry &entry = _values[runIndex][slotIndex];
    if (entry.isEmpty()) {
        const TsbSlot &slot = _slots[size_t(slotIndex)];
        // A non-series slot owns _cols columns; they are created up to the one written, as
        // the columns beyond it read as empty series all the same and a huge _cols must not
        // allocate what is never stored.
        const int columns = slot._isSeries ? 1 : qMax(0, qMin(slot._cols, column + 1));
        entry.resize(columns);
    } else if (!_slots[size_t(slotIndex)]._isSeries && column >= entry.size()
        && column < _slots[size_t(slotIndex)]._cols) {
        entry.resize(column + 1);
    }
    // A valid column lies within the entry by now; a negative one, or column 1 of a series slot,
    // is dropped here.
    if (isValidColumn(slotIndex, column))
        entry[column] = std::move(values);
}
