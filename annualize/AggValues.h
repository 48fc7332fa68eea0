#pragma once
#include "tsb/TsbPackage.h"
#include <QString>
#include <QVector>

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

    QVector<double> _sum;
    QVector<double> _sumNaN;
    QVector<double> _average;
    QVector<double> _averageNaN;
    QVector<double> _max;
    QVector<double> _maxNaN;
    QVector<double> _min;
    QVector<double> _minNaN;
    QVector<double> _end;
    QVector<double> _endNaN;
    QVector<double> _begin;
    QVector<double> _beginNaN;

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
    void clear();
    void reserve(int count);
    void flush(const Group &group);
};
