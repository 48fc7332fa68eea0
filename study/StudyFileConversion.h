#pragma once
#include "study/AggregationTable.h"
#include "study/StudyValues.h"
#include "tsb/TsbPackage.h"
#include <QString>
#include <QStringList>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>
class QIODevice;

// One file of one scenario turned into the variables the aggregation rows naming it ask
// for, as the reader goes through it: each series a row uses is reduced to its periods'
// values as soon as it is read, and the reader keeps none. The timesteps' periods are worked
// out once for the runs that share their timesteps.
class StudyFileConversion : public TsbReadSink
{
public:
    // rows are the table's rows; used, those of them that name this file, in table order.
    // where names scenario and file in every failure ("Scenario dry, file res.tsb").
    StudyFileConversion(const std::vector<AggregationRow> &rows, std::vector<int> used,
        StudyMissingValues missing, int waterYearMonths, QString where);
    ~StudyFileConversion() override;

    // Reads the file from device (threads parse its values, one for a reading of its own).
    // Returns every failure found, an empty list for success.
    QStringList convert(QIODevice *device, int threads);
    // The variables, in the order of the rows that make them and, for slot "all", of the
    // file's slots.
    std::vector<StudyVariable> takeVariables();

    void runStarted(int runIndex, const TsbRun &run) override;
    SeriesTask seriesStarted(int runIndex, int slotIndex) override;

private:
    // The periods of each row that a range of runs (runs sharing their timesteps) has.
    struct Range
    {
        QStringList labels;
        bool yearly = false; // a yearly timestep
        std::vector<std::shared_ptr<const StudyPeriods>> periodsOfRow; // by used row
    };
    struct Target // a variable the slot being read feeds, in this run
    {
        const AggregationRow *row;
        const StudyPeriods *periods;
        double *values;
    };
    struct MissingValue // the first one a variable used, in file order
    {
        int run = -1;
        int slot = -1;
        int step = -1;
        std::shared_ptr<const Range> range;
        bool operator<(const MissingValue &other) const;
    };

    std::shared_ptr<const Range> makeRange(const TsbRun &run);
    void endRun(int runIndex);
    void fold(const TsbSeries &values, double scale, const std::vector<Target> &targets,
        int runIndex, int slotIndex, const std::shared_ptr<const Range> &range);
    void fail(const QString &failure);

    const std::vector<AggregationRow> &_rows;
    std::vector<int> _used;
    StudyMissingValues _missing;
    int _waterYearMonths;
    QString _where;
    const TsbPackage *_package = nullptr; // being read
    std::shared_ptr<const Range> _range; // of the run being read
    int _runIndex = -1;
    qlonglong _trace = 0;
    std::vector<bool> _rowFailed; // by used row: its failure is listed already
    std::vector<bool> _rowFound; // by used row, for a named slot: found in the first run
    // Tasks of earlier slots write into the variables' runs while more variables are added.
    std::deque<StudyVariable> _variables;
    std::vector<int> _usedOfVariable; // by variable: its used row
    std::map<int, std::vector<int>> _variablesOfSlot; // by slot index: the variables it feeds
    std::map<int, bool> _slotDelivered; // in the run being read
    QStringList _failures;
    std::mutex _missingMutex; // the tasks run on the reader's threads
    MissingValue _firstMissing;
};
