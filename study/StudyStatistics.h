#pragma once
#include "study/StudyValues.h"
#include <vector>

// The statistics of one variable of a scenario for one year and month, across its traces:
// how many traces have that year and month, how many of their values are missing, and over
// the others Min, the percentiles asked for (R's quantile type 7, as the conversion's
// statistics table), Max and Mean, in that order. For an evaluated variable (values 1 and
// 0) Mean is the share of the traces that meet the evaluation.
struct StudyStatistic
{
    int year = 0;
    int month = 0;
    int traces = 0;
    int missing = 0;
    std::vector<double> values; // NaN when no value is there
};

// One statistic per year and month the variable has, in time order; fractions are the
// percentiles as fractions (0.1 for P10).
std::vector<StudyStatistic> studyStatistics(
    const StudyVariable &variable, const std::vector<double> &fractions);
