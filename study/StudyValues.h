#pragma once
#include <QString>
#include <deque>
#include <memory>
#include <vector>

// What a study does with a missing value (NaN or infinite) that a variable uses: fail naming
// it, read it as 0, or keep it, so that a summary over it is missing too.
enum class StudyMissingValues { Error, Zero, Keep };

// A period of a run that a variable has one value for: its year, the month the tables name
// it by, and the run's timesteps [begin, end) that make it.
struct StudyPeriod
{
    int year;
    int month;
    int begin;
    int end;
};
using StudyPeriods = std::vector<StudyPeriod>;

// A variable's values in one run, one per period, in time order.
struct StudyRunValues
{
    qlonglong trace = 0;
    std::shared_ptr<const StudyPeriods> periods; // shared by the runs of a range
    std::vector<double> values;
};

// One variable of one scenario: the aggregation row that makes it (its index among the
// table's rows), its name, the slot it comes from with the slot's unit, and its values run
// by run, in run order.
struct StudyVariable
{
    int row = 0;
    QString name;
    QString slot; // Object.Slot
    QString unit; // the slot's, as its file names it
    std::deque<StudyRunValues> runs; // a place never moves while more runs are added
};
