#include "annualize/AggValues.h"
#include <cmath>
#include <limits>

namespace {
const double quietNaN = std::numeric_limits<double>::quiet_NaN();

// The inputs' checks of both folds: false with the reason in error.
bool fits(const TsbSeries &values, const ValueMap &valueMap, int numNewValues, QString &error)
{
    if (qsizetype(values.size()) != valueMap.size()) {
        error = QStringLiteral("Sizes of input value and value map vectors are mismatched");
        return false;
    }
    if (numNewValues < 0) {
        error = QStringLiteral("Number of new values cannot be negative");
        return false;
    }
    return true;
}

// Walks the values a stretch of equal indices at a time and hands each complete year's
// stretches to fold, in order: fold.start(first value) opens a year, fold.add(begin, end)
// takes a stretch of it, fold.finish() closes it. Entries outside 1..numNewValues are skipped
// and do not split the year around them. The values and the map have the same size.
template <typename Fold>
void foldYears(const TsbSeries &values, const ValueMap &valueMap, int numNewValues, Fold &fold)
{
    const double *value = values.data();
    const qint32 *index = valueMap.constData();
    const qsizetype count = qsizetype(values.size());
    qint32 yearIndex = 0; // 0: no year started yet
    for (qsizetype i = 0; i < count;) {
        const qint32 k = index[i];
        qsizetype stretchEnd = i + 1;
        while (stretchEnd < count && index[stretchEnd] == k)
            ++stretchEnd;
        if (k >= 1 && k <= numNewValues) {
            if (k != yearIndex) {
                if (yearIndex != 0)
                    fold.finish();
                fold.start(value[i]);
                yearIndex = k;
            }
            fold.add(value + i, value + stretchEnd);
        }
        i = stretchEnd;
    }
    if (yearIndex != 0)
        fold.finish();
}

bool hasMissing(const double *begin, const double *end)
{
    for (const double *p = begin; p < end; ++p) {
        if (!std::isfinite(*p))
            return true;
    }
    return false;
}

// Sum and Average, plain or looking past missing values: the finite values summed in
// timestep order (as the twelve-way fold sums them), every value counted.
struct SumFold
{
    TsbSeries &result;
    bool average;
    bool plain; // a year with a missing value gives NaN
    double sum = 0.0;
    qint32 count = 0;
    bool missing = false;
    void start(double)
    {
        sum = 0.0;
        count = 0;
        missing = false;
    }
    void add(const double *begin, const double *end)
    {
        double total = sum; // a local: the compiler need not fear that the values alias it
        bool anyMissing = missing;
        for (const double *p = begin; p < end; ++p) {
            if (std::isfinite(*p))
                total += *p;
            else
                anyMissing = true;
        }
        sum = total;
        missing = anyMissing;
        count += qint32(end - begin);
    }
    void finish()
    {
        const double value = !average ? sum : count == 0 ? quietNaN : sum / count;
        result.push_back(plain && missing ? quietNaN : value);
    }
};

// Max and Min: the first value, replaced by each finite value beyond it (or by any finite
// value while it is not finite itself).
struct ExtremeFold
{
    TsbSeries &result;
    bool largest;
    bool plain;
    double extreme = 0.0;
    bool missing = false;
    void start(double first)
    {
        extreme = first;
        missing = false;
    }
    void add(const double *begin, const double *end)
    {
        double best = extreme;
        bool anyMissing = missing;
        for (const double *p = begin; p < end; ++p) {
            const double v = *p;
            if (!std::isfinite(v))
                anyMissing = true;
            else if (!std::isfinite(best) || (largest ? v > best : v < best))
                best = v;
        }
        extreme = best;
        missing = anyMissing;
    }
    void finish() { result.push_back(plain && missing ? quietNaN : extreme); }
};

// End and Begin: the last or first value as it stands; only the plain methods look at the
// others, for a missing one.
struct EdgeFold
{
    TsbSeries &result;
    bool last;
    bool plain;
    double edge = 0.0;
    bool missing = false;
    void start(double first)
    {
        edge = first;
        missing = false;
    }
    void add(const double *begin, const double *end)
    {
        if (last)
            edge = end[-1];
        if (plain && !missing)
            missing = hasMissing(begin, end);
    }
    void finish() { result.push_back(plain && missing ? quietNaN : edge); }
};

} // namespace

bool AggValues::methodNamed(const QString &name, Method &method)
{
    static const char *const names[] = { "Sum", "SumNaN", "Average", "AverageNaN", "Max",
        "MaxNaN", "Min", "MinNaN", "End", "EndNaN", "Begin", "BeginNaN" };
    for (int i = 0; i < 12; ++i) {
        if (name == QLatin1String(names[i])) {
            method = Method(i);
            return true;
        }
    }
    return false;
}

bool AggValues::aggregate(const TsbSeries &values, const ValueMap &valueMap, int numNewValues,
    Method method, TsbSeries &result, QString &error)
{
    result.clear();
    if (!fits(values, valueMap, numNewValues, error))
        return false;
    result.reserve(size_t(numNewValues));
    // The NaN-suffixed twins follow their plain methods.
    const bool plain = method % 2 == 0;
    switch (method) {
    case Sum:
    case SumNaN:
    case Average:
    case AverageNaN: {
        SumFold fold { result, method >= Average, plain };
        foldYears(values, valueMap, numNewValues, fold);
        break;
    }
    case Max:
    case MaxNaN:
    case Min:
    case MinNaN: {
        ExtremeFold fold { result, method <= MaxNaN, plain };
        foldYears(values, valueMap, numNewValues, fold);
        break;
    }
    case End:
    case EndNaN:
    case Begin:
    case BeginNaN: {
        EdgeFold fold { result, method <= EndNaN, plain };
        foldYears(values, valueMap, numNewValues, fold);
        break;
    }
    }
    return true;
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
    if (!fits(values, valueMap, numNewValues, error))
        return false;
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
