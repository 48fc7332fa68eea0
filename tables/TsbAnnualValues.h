#pragma once
#include <QStringList>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

// The annual values of a conversion's result, kept for the statistics across its runs, in
// about the memory of the values themselves: each run's annual timestep labels (shared by
// the runs of a range) and its values, carved from large blocks, the first run's slot by
// slot as that run settles which slots there are, each later run's all at once. A place,
// once made, stays where it is while more are made, so the threads that fold the series
// write their values straight into it. A place holds no values until they are written: the
// folding thread fills it, so its memory is first touched where it is used.
class TsbAnnualValues
{
public:
    // Adds a run after the last, with its labels and years values a slot; a run after the
    // first holds slots slots, as the first run did.
    void addRun(const QStringList &labels, int years, int slots);
    // Room for the values of slot in run, for its writer to fill; null for a slot the run
    // does not hold.
    double *place(int run, int slot);

    int runCount() const { return int(_runs.size()); }
    // The labels of run (empty for no such run).
    const QStringList &labels(int run) const;
    // The values of slot in run and their number, or null (and 0) for a place never made.
    const double *values(int run, int slot, size_t &count) const;

private:
    struct Run
    {
        double *values; // a later run's: slot after slot
        quint32 years;
        quint32 labels; // in _labels
    };
    double *allocate(size_t count);

    std::deque<Run> _runs; // a few words a run: a file may have hundreds of thousands
    std::vector<QStringList> _labels; // each list once for the runs in a row that share it
    size_t _slots = 0; // of a later run
    std::vector<double *> _firstRun; // slot by slot
    std::vector<std::unique_ptr<double[]>> _blocks;
    double *_shared = nullptr; // the block small places are carved from
    size_t _sharedUsed = 0;
};
