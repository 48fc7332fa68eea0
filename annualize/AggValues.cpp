#include "annualize/AggValues.h"
#include <cmath>
#include <limits>

namespace {
const double quietNaN = std::numeric_limits<double>::quiet_NaN();
}

std::array<TsbSeries *, 12> AggValues::sequences()
{
    return { &_sum, &_sumNaN, &_average, &_averageNaN, &_max, &_maxNaN, &_min, &_minNaN, &_end,
        &_endNaN, &_begin, &_beginNaN };
}

void AggValues::accumulate(Group &group, const double *begin, const double *end)
{
    // Locals, so the compiler need not fear that the values alias the group. The sum keeps
    // the timestep order: reordering it would change the last bits of the result.
    double sum = group.sum;
    double max = group.max;
    double min = group.min;
    bool hasNaN = group.hasNaN;
    for (const double *p = begin; p < end; ++p) {
        const double v = *p;
        if (std::isfinite(v)) {
            sum += v;
            if (!std::isfinite(max) || v > max)
                max = v;
            if (!std::isfinite(min) || v < min)
                min = v;
        } else {
            hasNaN = true;
        }
    }
    group.sum = sum;
    group.max = max;
    group.min = min;
    group.hasNaN = hasNaN;
    group.count += qint32(end - begin);
    group.last = end[-1];
}

void AggValues::flush(const Group &group)
{
    _sumNaN.push_back(group.sum);
    _sum.push_back(group.hasNaN ? quietNaN : group.sum);
    if (group.count == 0) {
        _averageNaN.push_back(quietNaN);
        _average.push_back(quietNaN);
    } else {
        // The divisor counts missing values too, so AverageNaN of 1, NaN, 3 is 4/3.
        const double average = group.sum / group.count;
        _averageNaN.push_back(average);
        _average.push_back(group.hasNaN ? quietNaN : average);
    }
    _maxNaN.push_back(group.max);
    _max.push_back(group.hasNaN ? quietNaN : group.max);
    _minNaN.push_back(group.min);
    _min.push_back(group.hasNaN ? quietNaN : group.min);
    _endNaN.push_back(group.last);
    _end.push_back(group.hasNaN ? quietNaN : group.last);
    _beginNaN.push_back(group.first);
    _begin.push_back(group.hasNaN ? quietNaN : group.first);
}

bool AggValues::aggregate(
    const TsbSeries &values, const ValueMap &valueMap, int numNewValues, QString &error)
{
    for (TsbSeries *sequence : sequences())
        sequence->clear();
    if (qsizetype(values.size()) != valueMap.size()) {
        error = QStringLiteral("Sizes of input value and value map vectors are mismatched");
        return false;
    }
    if (numNewValues < 0) {
        error = QStringLiteral("Number of new values cannot be negative");
        return false;
    }
    for (TsbSeries *sequence : sequences())
        sequence->reserve(size_t(numNewValues));
    // One pass over contiguous data, a stretch of equal indices at a time. Entries outside
    // 1..numNewValues are skipped and do not split the group around them.
    const double *value = values.data();
    const qint32 *index = valueMap.constData();
    const qsizetype count = qsizetype(values.size());
    Group group;
    qint32 groupIndex = 0; // 0: no group started yet
    for (qsizetype i = 0; i < count;) {
        const qint32 k = index[i];
        qsizetype stretchEnd = i + 1;
        while (stretchEnd < count && index[stretchEnd] == k)
            ++stretchEnd;
        if (k >= 1 && k <= numNewValues) {
            if (k != groupIndex) {
                if (groupIndex != 0)
                    flush(group);
                group = Group();
                group.first = group.min = group.max = value[i];
                groupIndex = k;
            }
            accumulate(group, value + i, value + stretchEnd);
        }
        i = stretchEnd;
    }
    if (groupIndex != 0)
        flush(group);
    return true;
}
