#include "tables/TableStatistics.h"
#include <algorithm>
#include <cmath>
#include <utility>

void tsbSortValues(double *begin, double *end)
{
    while (end - begin > 16) {
        double *middle = begin + (end - begin) / 2;
        double *last = end - 1;
        if (*middle < *begin)
            std::swap(*middle, *begin);
        if (*last < *begin)
            std::swap(*last, *begin);
        if (*last < *middle)
            std::swap(*last, *middle);
        std::swap(*middle, *last); // the median of the three is the pivot, at the end
        const double pivot = *last;
        double *less = begin; // [begin, less) < pivot <= [less, p)
        for (double *p = begin; p < last; ++p) {
            const double value = *p;
            *p = *less;
            *less = value;
            less += value < pivot;
        }
        std::swap(*less, *last);
        // The smaller side by recursion, the larger by the loop: the depth stays logarithmic.
        if (less - begin < end - less) {
            tsbSortValues(begin, less);
            begin = less + 1;
        } else {
            tsbSortValues(less + 1, end);
            end = less;
        }
    }
    for (double *i = begin + 1; i < end; ++i) {
        const double value = *i;
        double *j = i;
        for (; j > begin && value < *(j - 1); --j)
            *j = *(j - 1);
        *j = value;
    }
}

double tsbQuantile(const std::vector<double> &sorted, double p)
{
    if (sorted.empty())
        return std::nan("");
    const double h = double(sorted.size() - 1) * p;
    const size_t j = size_t(std::floor(h));
    const double g = h - double(j);
    if (j + 1 >= sorted.size())
        return sorted.back();
    const double low = sorted[j];
    const double high = sorted[j + 1];
    if (g == 0.0)
        return low;
    // Values of opposite sign near the largest double have a step that overflows: weighting
    // the two ends instead stays within them.
    const double between = low + g * (high - low);
    return std::isfinite(between) ? between : (1.0 - g) * low + g * high;
}

double tsbMean(const std::vector<double> &values)
{
    if (values.empty())
        return std::nan("");
    double sum = 0.0;
    for (const double value : values)
        sum += value;
    const double count = double(values.size());
    if (std::isfinite(sum))
        return sum / count;
    // The sum of large finite values overflowed. Scaled down by a power of two, which is
    // exact for all but values too small to count beside such a sum, it cannot; the mean
    // scales back exactly and lies between the smallest and the largest value.
    const int shift = std::ilogb(count) + 1;
    double scaled = 0.0;
    double lowest = values.front();
    double highest = values.front();
    for (const double value : values) {
        scaled += std::ldexp(value, -shift);
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
    }
    return std::clamp(std::ldexp(scaled / count, shift), lowest, highest);
}
