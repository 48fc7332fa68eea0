#include "annualize/AggValues.h"
#include <cmath>
#include <limits>

namespace {
const double quietNaN = std::numeric_limits<double>::quiet_NaN();
}

void AggValues::clear()
{
    for (QVector<double> *sequence : { &_sum, &_sumNaN, &_average, &_averageNaN, &_max, &_maxNaN,
             &_min, &_minNaN, &_end, &_endNaN, &_begin, &_beginNaN })
        sequence->clear();
}

void AggValues::reserve(int count)
{
    for (QVector<double> *sequence : { &_sum, &_sumNaN, &_average, &_averageNaN, &_max, &_maxNaN,
             &_min, &_minNaN, &_end, &_endNaN, &_begin, &_beginNaN })
        sequence->reserve(count);
}

void AggValues::flush(const Group &group)
{
    _sumNaN.append(group.sum);
    _sum.append(group.hasNaN ? quietNaN : group.sum);
    if (group.count == 0) {
        _averageNaN.append(quietNaN);
        _average.append(quietNaN);
    } else {
        // The divisor counts missing values too, so AverageNaN of 1, NaN, 3 is 4/3.
        const double average = group.sum / group.count;
        _averageNaN.append(average);
        _average.append(group.hasNaN ? quietNaN : average);
    }
    _maxNaN.append(group.max);
    _max.append(group.hasNaN ? quietNaN : group.max);
    _minNaN.append(group.min);
    _min.append(group.hasNaN ? quietNaN : group.min);
    _endNaN.append(group.last);
    _end.append(group.hasNaN ? quietNaN : group.last);
    _beginNaN.append(group.first);
    _begin.append(group.hasNaN ? quietNaN : group.first);
}

bool AggValues::aggregate(
    const TsbSeries &values, const ValueMap &valueMap, int numNewValues, QString &error)
{
    clear();
    if (values.size() != valueMap.size()) {
        error = QStringLiteral("Sizes of input value and value map vectors are mismatched");
        return false;
    }
    if (numNewValues < 0) {
        error = QStringLiteral("Number of new values cannot be negative");
        return false;
    }
    reserve(numNewValues);
    // One pass over contiguous data; entries outside 1..numNewValues are skipped and do not
    // split the group around them.
    const double *value = values.constData();
    const qint32 *index = valueMap.constData();
    const qsizetype count = values.size();
    Group group;
    qint32 groupIndex = 0; // 0: no group started yet
    for (qsizetype i = 0; i < count; ++i) {
        const qint32 k = index[i];
        if (k < 1 || k > numNewValues)
            continue;
        const double v = value[i];
        if (k != groupIndex) {
            if (groupIndex != 0)
                flush(group);
            group = Group();
            group.first = group.min = group.max = v;
            groupIndex = k;
        }
        ++group.count;
        group.last = v;
        if (std::isfinite(v)) {
            group.sum += v;
            if (!std::isfinite(group.max) || v > group.max)
                group.max = v;
            if (!std::isfinite(group.min) || v < group.min)
                group.min = v;
        } else {
            group.hasNaN = true;
        }
    }
    if (groupIndex != 0)
        flush(group);
    return true;
}
