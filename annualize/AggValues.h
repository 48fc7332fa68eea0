#pragma once
#include "tsb/TsbPackage.h"
#include <QString>
#include <QVector>
#include <array>

// The annual index of every source timestep: 0 before the first complete year, 1..N for the
// complete years, N + 1 after the last.
using ValueMap = QVector<qint32>;

// Folds one slot's values of one run into one value per year, by all twelve methods at once.
// A value that is not finite (NaN or either infinity) is missing: the plain methods give NaN
// for a year that has one, the NaN-suffixed twins look past it.
class AggValues
{
public:
    AggValues() = default;
    virtual ~AggValues() = default;
    // False, with empty sequences and the reason in error, when the inputs do not fit.
    bool aggregate(
        const TsbSeries &values, const ValueMap &valueMap, int numNewValues, QString &error);

    // The twelve methods, in the order of the sequences.
    enum Method { Sum, SumNaN, Average, AverageNaN, Max, MaxNaN, Min, MinNaN, End, EndNaN,
        Begin, BeginNaN };
    // The method of a name, or false for a name that is none of the twelve.
    static bool methodNamed(const QString &name, Method &method);
    // The one sequence of method, as aggregate computes it, into result; the same failures,
    // with result emptied. What a conversion folds: a slot asks for one method only.
    static bool aggregate(const TsbSeries &values, const ValueMap &valueMap, int numNewValues,
        Method method, TsbSeries &result, QString &error);

    TsbSeries _sum;
    TsbSeries _sumNaN;
    TsbSeries _average;
    TsbSeries _averageNaN;
    TsbSeries _max;
    TsbSeries _maxNaN;
    TsbSeries _min;
    TsbSeries _minNaN;
    TsbSeries _end;
    TsbSeries _endNaN;
    TsbSeries _begin;
    TsbSeries _beginNaN;

private:
    struct Group
    {
        double sum = 0.0;
        qint32 count = 0;
        double max = 0.0;
        double min = 0.0;
        double first = 0.0;
        double last = 0.0;
        bool hasNaN = false;
    };
    // The twelve result sequences, in member order.
    std::array<TsbSeries *, 12> sequences();
    // Adds the values of one stretch of equal indices to the group, in order.
    static void accumulate(Group &group, const double *begin, const double *end);
    void flush(const Group &group);
};
