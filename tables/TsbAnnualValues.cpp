/*
 * Hands out arrays of doubles for each run and slot and finds them again by index. addRun must
 * come before place for a run, as it records the years that size the arrays. Run 0 keeps one
 * pointer per slot, made on demand, while a later run keeps one array cut into equal slots. The
 * blocks own the memory, so the pointers are good for as long as the blocks are.
 */
#include "tables/TsbAnnualValues.h"
#include <algorithm>

namespace {
constexpr size_t blockValues = size_t(1) << 17; // 1 MiB
const QStringList noLabels;
} // namespace

double *TsbAnnualValues::allocate(size_t count)
{
    // A large place has a block of its own, small ones share blocks: the blocks' unused
    // ends stay small, and untouched memory is not resident anyway.
    if (count >= blockValues / 8) {
        // From 16,384 values up; the current shared block stays open for later small places.
        _blocks.emplace_back(new double[count]);
        return _blocks.back().get();
    }
    if (!_shared || blockValues - _sharedUsed < count) {
        _shared = new double[blockValues];
        _blocks.emplace_back(_shared);
        _sharedUsed = 0;
    }
    double *values = _shared + _sharedUsed;
    _sharedUsed += count;
    return values;
}

void TsbAnnualValues::addRun(const QStringList &labels, int years, int slots)
{
    if (_labels.empty() || _labels.back() != labels)
        _labels.push_back(labels);
    Run run { nullptr, quint32(std::max(years, 0)), quint32(_labels.size() - 1) };
    if (!_runs.empty()) {
        _slots = size_t(std::max(slots, 0));
        run.values = allocate(_slots * run.years);
    }
    _runs.push_back(run);
}

double *TsbAnnualValues::place(int run, int slot)
{
    if (run < 0 || size_t(run) >= _runs.size() || slot < 0)
        return nullptr;
    const Run &entry = _runs[size_t(run)];
    if (run == 0) {
        // Asking for slot 3 first also makes slots 0 to 2, so the index stays the slot number.
        while (_firstRun.size() <= size_t(slot))
            _firstRun.push_back(allocate(entry.years));
        return _firstRun[size_t(slot)];
    }
    if (size_t(slot) >= _slots)
        return nullptr;
    // With 30 years, slot 2 begins at value 60.
    return entry.values + size_t(slot) * entry.years;
}

const QStringList &TsbAnnualValues::labels(int run) const
{
    return run < 0 || size_t(run) >= _runs.size() ? noLabels : _labels[_runs[size_t(run)].labels];
}

const double *TsbAnnualValues::values(int run, int slot, size_t &count) const
{
    count = 0;
    if (run < 0 || size_t(run) >= _runs.size() || slot < 0)
        return nullptr;
    const Run &entry = _runs[size_t(run)];
    if (run == 0 ? size_t(slot) >= _firstRun.size() : size_t(slot) >= _slots)
        return nullptr;
    count = entry.years;
    return run == 0 ? _firstRun[size_t(slot)] : entry.values + size_t(slot) * entry.years;
}
