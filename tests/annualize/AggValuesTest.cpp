/*
 * Exercises AggValues, which folds a series into yearly results by a map that gives each value its
 * year, counted from 1. Fixed rows pin down how missing values, skipped entries and bad arguments
 * are treated by the call that makes all twelve results. Random series then hold the call for a
 * single method to the same bits, so the expectations written out by hand carry over to it. The
 * last test ties the method names to the enumerators' order, on which the random test relies too.
 */
#include "annualize/AggValues.h"
#include <QtTest>
#include <QRandomGenerator>
#include <cmath>
#include <cstring>

namespace {
const double missing = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// The twelve results of one year, in the order of the members.
using Results = QVector<double>;

Results yearOf(const AggValues &agg, int year)
{
    return { agg._sum.at(year), agg._sumNaN.at(year), agg._average.at(year),
        agg._averageNaN.at(year), agg._max.at(year), agg._maxNaN.at(year), agg._min.at(year),
        agg._minNaN.at(year), agg._end.at(year), agg._endNaN.at(year), agg._begin.at(year),
        agg._beginNaN.at(year) };
}

// Finite values must match exactly, with no tolerance: the expected 4.0 / 3 has to be the very
// double the fold yields. 0.0 and -0.0 pass as equal here, unlike in the bitwise test.
bool same(const Results &a, const Results &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // A missing result may come out as any non-finite value; the writer makes all NaN.
        const bool aMissing = !std::isfinite(a.at(i));
        if (aMissing != !std::isfinite(b.at(i)) || (!aMissing && a.at(i) != b.at(i)))
            return false;
    }
    return true;
}
} // namespace

class AggValuesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void oneYear_data();
    void oneYear();
    void entriesOutsideTheYearsAreSkipped();
    void skippedEntriesDoNotSplitAGroup();
    void failures_data();
    void failures();
    void oneMethodIsItsSequence();
    void oneMethodFailures();
    void methodNames();
};

// The NaN variants leave missing values out of the sum but not out of the count: 1, NaN, 3 gives
// an AverageNaN of 4 / 3, not 4 / 2. A year with nothing finite still has a SumNaN and AverageNaN
// of 0, while its MaxNaN and MinNaN are missing. EndNaN and BeginNaN take the very last and first
// entry, so a NaN there is not passed over for a neighbour.
void AggValuesTest::oneYear_data()
{
    QTest::addColumn<TsbSeries>("values");
    QTest::addColumn<Results>("expected");
    // Sum, SumNaN, Average, AverageNaN, Max, MaxNaN, Min, MinNaN, End, EndNaN, Begin, BeginNaN
    QTest::newRow("NaN inside") << TsbSeries { 1, missing, 3 }
                                << Results { missing, 4, missing, 4.0 / 3, missing, 3, missing, 1,
                                       missing, 3, missing, 1 };
    QTest::newRow("NaN at both ends") << TsbSeries { missing, 2, missing }
                                      << Results { missing, 2, missing, 2.0 / 3, missing, 2,
                                             missing, 2, missing, missing, missing, missing };
    QTest::newRow("all NaN") << TsbSeries { missing, missing }
                             << Results { missing, 0, missing, 0, missing, missing, missing,
                                    missing, missing, missing, missing, missing };
    QTest::newRow("infinity counts as missing")
        << TsbSeries { 1, -infinity, 3 }
        << Results { missing, 4, missing, 4.0 / 3, missing, 3, missing, 1, missing, 3, missing, 1 };
    QTest::newRow("nothing missing")
        << TsbSeries { 4, -2, 7, 1 } << Results { 10, 10, 2.5, 2.5, 7, 7, -2, -2, 1, 1, 4, 4 };
    QTest::newRow("one value") << TsbSeries { 5 } << Results { 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5 };
}

void AggValuesTest::oneYear()
{
    QFETCH(TsbSeries, values);
    QFETCH(Results, expected);
    AggValues agg;
    QString error = QStringLiteral("untouched");
    // Every entry is mapped to year 1, whose results stand at index 0.
    QVERIFY(agg.aggregate(values, ValueMap(values.size(), 1), 1, error));
    QCOMPARE(error, QStringLiteral("untouched"));
    QCOMPARE(agg._sum.size(), size_t(1));
    QVERIFY2(same(yearOf(agg, 0), expected), qPrintable(QString::number(agg._averageNaN.at(0))));
}

void AggValuesTest::entriesOutsideTheYearsAreSkipped()
{
    AggValues agg;
    QString error;
    // A partial year at each end (0 and N + 1) and an index beyond N anywhere.
    QVERIFY(agg.aggregate({ 100, 1, 2, 300, 3, 4, 200 }, { 0, 1, 1, 9, 2, 2, 3 }, 2, error));
    // Years 1 and 2 add up 1 + 2 and 3 + 4; the values 100, 300 and 200 belong to years 0, 9 and 3
    // and drop out.
    QCOMPARE(agg._sum, TsbSeries({ 3, 7 }));
    QCOMPARE(agg._begin, TsbSeries({ 1, 3 }));
    QCOMPARE(agg._end, TsbSeries({ 2, 4 }));
    // The same object again: no input and no years is a success that leaves no results from the
    // call before.
    QVERIFY(agg.aggregate({}, {}, 0, error));
    QVERIFY(agg._sum.empty() && agg._beginNaN.empty());
}

void AggValuesTest::skippedEntriesDoNotSplitAGroup()
{
    AggValues agg;
    QString error;
    QVERIFY(agg.aggregate({ 1, 50, 3 }, { 1, 0, 1 }, 1, error));
    QCOMPARE(agg._sum, TsbSeries({ 4 }));
    // 4 / 2: the skipped 50 is not counted in the divisor either.
    QCOMPARE(agg._average, TsbSeries({ 2 }));
}

void AggValuesTest::failures_data()
{
    QTest::addColumn<TsbSeries>("values");
    QTest::addColumn<ValueMap>("valueMap");
    QTest::addColumn<int>("numNewValues");
    QTest::addColumn<QString>("message");
    const QString sizes =
        QStringLiteral("Sizes of input value and value map vectors are mismatched");
    QTest::newRow("lengths differ") << TsbSeries { 1, 2 } << ValueMap { 1 } << 1 << sizes;
    QTest::newRow("negative count") << TsbSeries { 1 } << ValueMap { 1 } << -1
                                    << QStringLiteral("Number of new values cannot be negative");
    QTest::newRow("both: lengths first") << TsbSeries { 1 } << ValueMap {} << -1 << sizes;
}

void AggValuesTest::failures()
{
    QFETCH(TsbSeries, values);
    QFETCH(ValueMap, valueMap);
    QFETCH(int, numNewValues);
    QFETCH(QString, message);
    AggValues agg;
    QString error;
    // Results from a good call come first, so the checks for emptiness below show that a failure
    // clears them.
    QVERIFY(agg.aggregate({ 1 }, { 1 }, 1, error));
    QVERIFY(!agg.aggregate(values, valueMap, numNewValues, error));
    QCOMPARE(error, message);
    QVERIFY(agg._sum.empty() && agg._maxNaN.empty() && agg._beginNaN.empty());
}

void AggValuesTest::oneMethodIsItsSequence()
{
    // Every method alone against its sequence of the twelve-way fold, bit for bit: years of
    // random values with missing ones (NaN, either infinity) anywhere, a year that is all
    // missing, entries outside the years before, after and inside them.
    QRandomGenerator random(2024);
    // The first three are the missing ones, so a draw below 3 keeps a year all missing. Two of
    // 1e308 add up past the largest double, so a sum can overflow as well.
    const double pool[] = { missing, infinity, -infinity, 0.0, -0.0, 1e308, -1e308 };
    AggValues all;
    TsbSeries one;
    QString error;
    for (int round = 0; round < 2000; ++round) {
        const int years = random.bounded(0, 6);
        TsbSeries values;
        ValueMap map;
        for (int year = 0; year <= years + 1; ++year) {
            // The upper bound is exclusive: 1 to 14 entries for a year within the count, 0 to 14
            // for the partial years at either end.
            const int steps = random.bounded(year == 0 || year > years ? 0 : 1, 15);
            const bool allMissing = random.bounded(10) == 0;
            for (int i = 0; i < steps; ++i) {
                double v = (random.generateDouble() - 0.5) * 1000;
                if (allMissing || random.bounded(8) == 0)
                    v = pool[random.bounded(allMissing ? 3 : 7)];
                values.push_back(v);
                // Now and then an entry beyond the years sits inside one.
                map.append(random.bounded(20) == 0 ? years + 5 : year);
            }
        }
        QVERIFY(all.aggregate(values, map, years, error));
        // In the order of the enumerators, since m is cast to a Method below.
        const TsbSeries *sequences[] = { &all._sum, &all._sumNaN, &all._average,
            &all._averageNaN, &all._max, &all._maxNaN, &all._min, &all._minNaN, &all._end,
            &all._endNaN, &all._begin, &all._beginNaN };
        for (int m = 0; m < 12; ++m) {
            QVERIFY(AggValues::aggregate(values, map, years, AggValues::Method(m), one, error));
            const TsbSeries &expected = *sequences[m];
            QCOMPARE(one.size(), expected.size());
            // Bytes tell -0.0 from 0.0 and let a NaN match itself, which == does not.
            QVERIFY2(std::memcmp(one.data(), expected.data(), one.size() * sizeof(double)) == 0,
                qPrintable(QStringLiteral("method %1, round %2").arg(m).arg(round)));
        }
    }
}

void AggValuesTest::oneMethodFailures()
{
    TsbSeries one { 1, 2 };
    QString error;
    QVERIFY(!AggValues::aggregate({ 1, 2 }, { 1 }, 1, AggValues::MaxNaN, one, error));
    QCOMPARE(error, QStringLiteral("Sizes of input value and value map vectors are mismatched"));
    QVERIFY(one.empty());
    QVERIFY(!AggValues::aggregate({ 1 }, { 1 }, -1, AggValues::End, one, error));
    QCOMPARE(error, QStringLiteral("Number of new values cannot be negative"));
}

void AggValuesTest::methodNames()
{
    const char *const names[] = { "Sum", "SumNaN", "Average", "AverageNaN", "Max", "MaxNaN",
        "Min", "MinNaN", "End", "EndNaN", "Begin", "BeginNaN" };
    AggValues::Method method = AggValues::Sum;
    for (int i = 0; i < 12; ++i) {
        QVERIFY(AggValues::methodNamed(QLatin1String(names[i]), method));
        QCOMPARE(int(method), i);
    }
    // A name has to match in full, case and trailing space included.
    for (const char *name : { "sum", "Salinity", "", "Sum " })
        QVERIFY(!AggValues::methodNamed(QLatin1String(name), method));
}

// Runs without an application object; the moc file is included because the class with Q_OBJECT is
// defined in this source.
QTEST_APPLESS_MAIN(AggValuesTest)
#include "AggValuesTest.moc"
