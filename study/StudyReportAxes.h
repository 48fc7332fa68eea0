#pragma once
#include <string>
#include <vector>

// The numbers of the report's axes and tables, made for people: ticks at round values and
// whole years, and values written with thousands separators.

// Ticks over a value range: steps of 1, 2 or 5 times a power of ten, from a multiple of the
// step at or below low to one at or above high, at most maxTicks + 1 of them; decimals is
// what the step needs to be written. A range without width is widened around its value.
struct StudyReportTicks
{
    double low = 0.0;
    double high = 1.0;
    double step = 1.0;
    int decimals = 0;
    std::vector<double> values;
};
StudyReportTicks studyReportValueTicks(double low, double high, int maxTicks);

// The whole years in [low, high] that are multiples of a step of 1, 2 or 5 times a power of
// ten, the smallest step that gives at most maxTicks of them (at least the step 1).
std::vector<int> studyReportYearTicks(double low, double high, int maxTicks);

// value with decimals places and a comma between each three digits of its whole part
// ("-1,234,567.50"); "NaN" for a missing value.
std::string studyReportNumber(double value, int decimals);
// A value of a table or a hover text: six significant digits at most, without trailing
// zeros, grouped as above ("1,081.5", "0.001"); very large and very small magnitudes in
// exponent form ("1.5e+20").
std::string studyReportValue(double value);
