#pragma once
#include "study/AggregationTable.h"
#include "study/StudyStatistics.h"
#include "study/StudyValues.h"
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>
class StudyOutputs;

// A scenario of a study: the name its rows carry, and its folder.
struct StudyScenario
{
    QString name;
    QString folder;
};

struct StudySettings
{
    std::vector<StudyScenario> scenarios;
    std::vector<AggregationRow> rows;
    StudyMissingValues missing = StudyMissingValues::Error;
    int waterYearMonths = 6; // a water year is kept with more months of data than this
    std::vector<double> fractions; // the statistics' percentiles (0.1 for P10)
    QStringList percentileNames; // their columns
    int threads = 1;
};

// How far a study has got: files read (failed or not) and their bytes.
struct StudyProgress
{
    int filesDone = 0;
    int files = 0;
    qint64 bytesDone = 0;
    qint64 bytes = 0;
};

// A study: every scenario's files that the aggregation rows name, each read once however
// many rows use it, several at once across the cores (each file on one thread, or one file
// after another with all threads when there are only a few), and the two tables written
// scenario by scenario in the order given, while the files of later scenarios are read.
// Every failure is collected: a failed file does not stop the others, so all are listed.
class StudyRun
{
public:
    explicit StudyRun(StudySettings settings);

    // The files the study reads, with the scenario and the file as the table names it.
    struct File
    {
        int scenario = 0;
        QString name; // as the table writes it
        QString path;
        std::vector<int> rows; // the rows that use it, in table order
        qint64 size = 0;
    };
    const std::vector<File> &files() const { return _files; }

    // Reads every file, and writes the values table into output values of outputs and,
    // unless statistics is negative, the statistics table into output statistics. Returns
    // every failure; none means outputs holds both tables whole, to be committed.
    // progress is called after each file, on the thread that read it, one call at a time.
    QStringList run(StudyOutputs &outputs, int values, int statistics,
        const std::function<void(const StudyProgress &)> &progress = {});
    // The rows of the values table written by a successful run.
    qint64 rowsWritten() const { return _rowsWritten; }
    // Called for each scenario in the order given, once its rows are written, with its
    // variables and their statistics (by variable) as data, for a report that reads them;
    // on the writing thread, one call at a time. With it the statistics are made also
    // without a statistics table.
    using ScenarioObserver =
        std::function<void(int scenario, const std::vector<StudyVariable> &variables,
            const std::vector<std::vector<StudyStatistic>> &statistics)>;
    void setScenarioObserver(ScenarioObserver observer) { _observer = std::move(observer); }

private:
    QStringList runFiles(StudyOutputs &outputs, int values, int statistics,
        const std::function<void(const StudyProgress &)> &progress);

    StudySettings _settings;
    std::vector<File> _files;
    qint64 _rowsWritten = 0;
    ScenarioObserver _observer;
};
