#pragma once
#include "study/AggregationTable.h"
#include "study/StudyReportChart.h"
#include "study/StudyRun.h"
#include "study/StudyStatistics.h"
#include "study/StudyValues.h"
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <string>
#include <vector>

// What the top of a report says about its study: the program, the aggregation table, the
// files read, when the study started and how long it took, and every failure.
struct StudyReportHeader
{
    QString program; // "yearfold-study 1.0"
    QString aggregationTable; // as given
    std::vector<StudyRun::File> files;
    QDateTime started;
    double seconds = 0.0;
    QStringList failures;
};

// The study's report: one HTML page, with inline SVG and CSS and no script, so that it
// opens offline from anywhere and prints. For each variable, in the aggregation table's
// order, a chart across the traces of every scenario (the fans of P10-P90, P25-P75 and the
// median side by side, then the medians together; for an evaluated variable the percentage
// of traces that meet it), and under it a collapsed table of its numbers.
//
// It takes each scenario's variables and statistics as the study hands them over (see
// StudyRun::setScenarioObserver) and keeps only the percentiles it draws, so it holds a few
// numbers per variable, scenario and year, not the values.
class StudyReport
{
public:
    explicit StudyReport(const StudySettings &settings);

    // A scenario's variables and their statistics, made with the settings' percentiles;
    // the ones the report draws are made again from the values where those lack them.
    void addScenario(int scenario, const std::vector<StudyVariable> &variables,
        const std::vector<std::vector<StudyStatistic>> &statistics);

    // The variables charted so far, in table order.
    int chartCount() const { return int(_charts.size()); }

    // Writes the whole page, handing it to sink a block of about a megabyte at a time; the
    // charts are drawn on the settings' threads, a few at a time each.
    void write(
        const StudyReportHeader &header, const std::function<void(std::string &&)> &sink) const;

    // What a chart says its variable is: the slot and unit and the period and summary
    // ("Lake.Pool Elevation (ft), min of the calendar year"), and for an evaluated variable
    // its condition ("Lake.Pool Elevation min of the calendar year <= 1000").
    static QString variableLabel(
        const AggregationRow &row, const QString &slot, const QString &unit);
    static QString condition(const AggregationRow &row, const QString &slot);

private:
    struct Chart
    {
        QString name;
        int row = 0;
        QString slot;
        QString unit;
        std::vector<StudyReportSeries> series; // by scenario
    };
    Chart &chartOf(const StudyVariable &variable);
    void writeChart(std::string &out, int index) const;
    void writeTable(std::string &out, const Chart &chart) const;

    std::vector<AggregationRow> _rows;
    std::vector<StudyScenario> _scenarios;
    std::vector<double> _fractions; // the statistics'
    int _threads = 1;
    std::vector<Chart> _charts; // in table order
    // std::map, as a refused allocation in a QHash ends the process.
    std::map<QString, int> _chartOfName;
};
