#pragma once
#include <vector>

// The statistics of the tables: order statistics and means of the values of one row, over
// the runs (or traces) that have them.

// Sorts finite values ascending. A quicksort whose partition moves every value without a
// branch on it: the order of a year's values across runs is random, and std::sort's
// mispredicted branches take most of the statistics' time.
void tsbSortValues(double *begin, double *end);

// The quantile of sorted values at p in [0, 1], interpolated linearly between order
// statistics (R's type 7, numpy's default): (n - 1) p is split into its whole part j and
// fraction g, and the result is x[j] + g (x[j + 1] - x[j]), x[j] itself when g is 0. Finite
// values give a finite quantile: where that step overflows, (1 - g) x[j] + g x[j + 1].
// NaN for no values.
double tsbQuantile(const std::vector<double> &sorted, double p);
// The mean of values, finite for finite values even where their sum overflows; NaN for
// none.
double tsbMean(const std::vector<double> &values);
