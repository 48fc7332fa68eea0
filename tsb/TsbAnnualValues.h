#pragma once
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

// The annual values of a conversion's result, kept for the statistics across its runs, in
// the memory of the values themselves: the first run's slot by slot, as that run settles
// which slots there are, each later run's in one block of all its slots. A place, once
// made, stays where it is while more are made, so the threads that fold the series write
// their values straight into it. A place holds no values until they are written: the
// folding thread fills it, so its memory is first touched where it is used.
class TsbAnnualValues
{
public:
    // Room for the years values of slot in run, for its writer to fill. Runs come in order,
    // and a run after the first holds slots slots, as the first run did.
    double *place(int run, int slot, int slots, int years);
    // The values of slot in run and their number, or null (and 0) for a place never made.
    const double *values(int run, int slot, size_t &count) const;

private:
    struct Run
    {
        size_t slots = 0;
        size_t years = 0;
        std::unique_ptr<double[]> block;
    };
    size_t _firstRunYears = 0;
    std::deque<std::unique_ptr<double[]>> _firstRun;
    std::vector<Run> _laterRuns;
};
