/*
 * Turns a variable's values, held run by run, into statistics by year and month across the runs. A
 * first pass sorts each value into a map keyed by year and month; a second reduces each entry to
 * one statistic. The map's key order, year before month, gives the result its time order.
 */
#include "study/StudyStatistics.h"
#include "tables/TableStatistics.h"
#include <cmath>
#include <map>
#include <utility>

std::vector<StudyStatistic> studyStatistics(
    const StudyVariable &variable, const std::vector<double> &fractions)
{
    struct Collected
    {
        std::vector<double> present;
        int traces = 0;
        int missing = 0;
        int lastRun = -1;
    };
    std::map<std::pair<int, int>, Collected> byMonth;
    for (size_t r = 0; r < variable.runs.size(); ++r) {
        const StudyRunValues &run = variable.runs[r];
        if (!run.periods)
            continue;
        for (size_t p = 0; p < run.periods->size() && p < run.values.size(); ++p) {
            const StudyPeriod &period = (*run.periods)[p];
            Collected &collected = byMonth[{ period.year, period.month }];
            // A run can have several periods in one year and month: each value is kept, but the
            // run counts as one trace. Two such periods in one run give traces 1 and two values.
            if (collected.lastRun != int(r)) {
                collected.lastRun = int(r);
                ++collected.traces;
            }
            const double value = run.values[p];
            if (std::isfinite(value))
                collected.present.push_back(value);
            else
                ++collected.missing;
        }
    }
    std::vector<StudyStatistic> statistics;
    statistics.reserve(byMonth.size());
    for (auto &[key, collected] : byMonth) {
        std::vector<double> &present = collected.present;
        tsbSortValues(present.data(), present.data() + present.size());
        StudyStatistic &statistic = statistics.emplace_back();
        statistic.year = key.first;
        statistic.month = key.second;
        statistic.traces = collected.traces;
        statistic.missing = collected.missing;
        // Quantiles 0 and 1 are Min and Max, pushed in the column order of studyStatisticsHeader.
        statistic.values.push_back(tsbQuantile(present, 0.0));
        for (const double fraction : fractions)
            statistic.values.push_back(tsbQuantile(present, fraction));
        statistic.values.push_back(tsbQuantile(present, 1.0));
        statistic.values.push_back(tsbMean(present));
    }
    return statistics;
}
