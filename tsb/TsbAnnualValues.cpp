/*
 * Makes and finds arrays of doubles by run and slot: run 0 has one array per slot, a later run one
 * block cut into equal slots. Making a place changes the containers without a lock, so such calls
 * must not overlap.
 */
#include "tsb/TsbAnnualValues.h"
#include <algorithm>

double *TsbAnnualValues::place(int run, int slot, int slots, int years)
{
    if (run < 0 || slot < 0 || years < 0)
        return nullptr;
    const size_t count = size_t(years);
    if (run == 0) {
        // One count serves every slot of run 0, so years must not vary between its calls.
        _firstRunYears = count;
        while (_firstRun.size() <= size_t(slot))
            _firstRun.emplace_back(new double[count]);
        return _firstRun[size_t(slot)].get();
    }
    if (_laterRuns.size() < size_t(run))
        _laterRuns.resize(size_t(run));
    Run &entry = _laterRuns[size_t(run) - 1];
    // The first call for a run fixes its slots and years; with 30 years, slot 2 starts at value
    // 60.
    if (!entry.block) {
        entry.slots = size_t(std::max(slots, 0));
        entry.years = count;
        entry.block.reset(new double[entry.slots * entry.years]);
    }
    if (size_t(slot) >= entry.slots)
        return nullptr;
    return entry.block.get() + size_t(slot) * entry.years;
}

const double *TsbAnnualValues::values(int run, int slot, size_t &count) const
{
    count = 0;
    if (run < 0 || slot < 0)
        return nullptr;
    if (run == 0) {
        if (size_t(slot) >= _firstRun.size())
            return nullptr;
        count = _firstRunYears;
        return _firstRun[size_t(slot)].get();
    }
    if (size_t(run) > _laterRuns.size())
        return nullptr;
    const Run &entry = _laterRuns[size_t(run) - 1];
    // A run skipped over by place has an entry but no block.
    if (!entry.block || size_t(slot) >= entry.slots)
        return nullptr;
    count = entry.years;
    return entry.block.get() + size_t(slot) * entry.years;
}
