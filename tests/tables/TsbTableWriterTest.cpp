/*
 * Checks the CSV tables of annual values and of statistics written from a package, and the
 * quantile and timestep helpers. fillResult() builds a small package by hand, written() sends a
 * package through one of the two writers into memory, and parseCsv() splits the bytes into fields
 * again, so that most checks are on cells and do not depend on quoting. tsbQuantile() is first
 * held against values worked by hand and then serves as the reference for the statistics of many
 * runs.
 */
#include "tables/TsbAnnualValues.h"
#include "tables/TsbTableWriter.h"
#include "tests/CsvReader.h"
#include "tests/tsb/TsbTestDevices.h"
#include "tsb/TsbPackage.h"
#include <QBuffer>
#include <QtTest>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

// Two runs of two years, the second run's trace line naming trace 7, the first run without
// one; a name with a comma and a quote, a Latin-1 unit, a scale of 1000, a missing value.
void fillResult(TsbPackage &result)
{
    TsbPackagePreamble preamble;
    preamble._numberOfRuns = 2;
    result.setPreamble(preamble);
    for (int k = 0; k < 2; ++k) {
        TsbRun run;
        run._timesteps = QStringList { QStringLiteral("2019-9-30 24:00"),
            QStringLiteral("2020-9-30 24:00") };
        run._timeStepCount = 2;
        // The first run leaves its trace unset, and valuesTableReadsBack() expects 1 in its Trace
        // Number column; the second must show 7 there and not its run number 2.
        if (k == 1) {
            run._trace = QStringLiteral("7");
            run._hasTrace = true;
        }
        result.setRun(k, run);
    }
    result.setSlotCount(1);
    TsbSlot slot;
    slot._objectName = QStringLiteral("Lake, \"Big\"");
    slot._slotName = QStringLiteral("Outflow");
    slot._units = QStringList { QString::fromLatin1("m\xb3 summed over the year") };
    slot._scales = QList<double> { 1000 };
    slot._methods = QStringList { QStringLiteral("Sum") };
    result.setSlot(0, slot);
    // 0.1 + 0.2 needs 17 significant digits, 0.30000000000000004, so a writer that rounds to fewer
    // is caught. The NaN is the missing value.
    result.setValues(0, 0, 0, TsbSeries { 0.1 + 0.2, std::nan("") });
    result.setValues(1, 0, 0, TsbSeries { 1e21, -2.5 });
}

// A failed write comes back as the text "failed: ..." and not as an empty array, so the row count
// checked by the caller is wrong and its test fails. The scenario name holds a comma, which makes
// that field need quoting too.
QByteArray written(const TsbPackage &result, bool statistics)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const Status status = statistics
        ? writeTsbStatisticsTable(result, QStringLiteral("dry, 2050"), &buffer, QStringLiteral("s"))
        : writeTsbValuesTable(result, QStringLiteral("dry, 2050"), &buffer, QStringLiteral("v"));
    return status.isOk() ? buffer.data() : QByteArray("failed: ") + status.message().toUtf8();
}

} // namespace

class TsbTableWriterTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls a function ending in _data first, then runs its namesake once for each row
    // added there.
    void quantiles_data();
    void quantiles();
    void quantileOnAnOrderStatisticIsThatValue();
    void timesteps_data();
    void timesteps();
    void valuesTableReadsBack();
    void statisticsTable();
    void statisticsOfManyRuns_data();
    void statisticsOfManyRuns();
    void largeValuesGiveFiniteStatistics_data();
    void largeValuesGiveFiniteStatistics();
    void writeErrorNamesTheTable();
};

void TsbTableWriterTest::quantiles_data()
{
    QTest::addColumn<std::vector<double>>("sorted");
    QTest::addColumn<double>("p");
    QTest::addColumn<double>("expected");
    // Worked by hand: (n - 1) p = j + g gives x[j] + g (x[j + 1] - x[j]).
    const std::vector<double> four { 1, 2, 3, 4 };
    // Here (4 - 1) 0.1 = 0.3, so j = 0 and g = 0.3, which gives 1 + 0.3 (2 - 1) = 1.3.
    QTest::newRow("P10 of 1..4") << four << 0.1 << 1.3;
    QTest::newRow("P25 of 1..4") << four << 0.25 << 1.75;
    QTest::newRow("median of 1..4") << four << 0.5 << 2.5;
    QTest::newRow("P75 of 1..4") << four << 0.75 << 3.25;
    QTest::newRow("P90 of 1..4") << four << 0.9 << 3.7;
    QTest::newRow("min of 1..4") << four << 0.0 << 1.0;
    QTest::newRow("max of 1..4") << four << 1.0 << 4.0;
    // Uneven steps show which pair is used: 2 x 0.1 = 0.2 gives 10 + 0.2 x 10 = 12, and 2 x 0.9 =
    // 1.8 gives 20 + 0.8 x 20 = 36.
    QTest::newRow("P10 of 10, 20, 40") << std::vector<double> { 10, 20, 40 } << 0.1 << 12.0;
    QTest::newRow("P90 of 10, 20, 40") << std::vector<double> { 10, 20, 40 } << 0.9 << 36.0;
    // With n = 1 the position is 0 for any p, and there is no x[j + 1] to read.
    QTest::newRow("one value") << std::vector<double> { 5 } << 0.9 << 5.0;
    // Values whose step x[j + 1] - x[j] overflows: 0.9 (-1e308) + 0.1 (1e308) and so on.
    const std::vector<double> wide { -1e308, 1e308 };
    QTest::newRow("P10 across the largest doubles") << wide << 0.1 << -8e307;
    QTest::newRow("median across the largest doubles") << wide << 0.5 << 0.0;
    QTest::newRow("P75 across the largest doubles") << wide << 0.75 << 5e307;
    QTest::newRow("min across the largest doubles") << wide << 0.0 << -1e308;
    QTest::newRow("max across the largest doubles") << wide << 1.0 << 1e308;
    const double largest = std::numeric_limits<double>::max();
    // The position (3 - 1) 0.5 = 1 is whole, so the result is x[1], the largest double itself, and
    // must stay finite.
    QTest::newRow("g = 0 before an infinite step")
        << std::vector<double> { -largest, largest, largest } << 0.5 << largest;
    QTest::newRow("between the largest doubles")
        << std::vector<double> { -largest, largest } << 0.5 << 0.0;
}

void TsbTableWriterTest::quantiles()
{
    QFETCH(std::vector<double>, sorted);
    QFETCH(double, p);
    QFETCH(double, expected);
    const double got = tsbQuantile(sorted, p);
    // The tolerance is relative for results above 1 and absolute below, so an expected 0 can be
    // met. An infinity or a NaN fails the comparison as well.
    QVERIFY2(std::fabs(got - expected) <= 1e-12 * std::max(1.0, std::fabs(expected)),
        qPrintable(QString::number(got, 'g', 17)));
    // No values at all give NaN, not 0, which could be taken for a real result.
    QVERIFY(std::isnan(tsbQuantile({}, 0.5)));
}

// Interpolating with g = 0 would lose the sign: -0.0 + 0 x 1.0 is +0.0. A whole position therefore
// has to return the stored element without arithmetic.
void TsbTableWriterTest::quantileOnAnOrderStatisticIsThatValue()
{
    // (n - 1) p whole: the value itself, sign of a negative zero and all, whatever follows.
    QVERIFY(std::signbit(tsbQuantile({ -0.0, 1.0 }, 0.0)));
    QCOMPARE(tsbQuantile({ 0.1, 0.2, 0.3 }, 0.5), 0.2);
    QCOMPARE(tsbQuantile({ 1e-300, 1e300 }, 0.0), 1e-300);
}

void TsbTableWriterTest::timesteps_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("timestep");
    QTest::addColumn<int>("year");
    // The clock part is 23:59:00 whatever hour the label has, even for 23:00 below, and 24:00 does
    // not move the date to the next day. Month and day come first, padded to two digits.
    QTest::newRow("December") << "2019-12-31 24:00" << "12-31-2019 23:59:00" << 2019;
    QTest::newRow("September") << "2000-9-30 24:00" << "09-30-2000 23:59:00" << 2000;
    QTest::newRow("an hour's end") << "2001-2-28 23:00" << "02-28-2001 23:59:00" << 2001;
    // A label that cannot be read gives an empty text and the year 0.
    QTest::newRow("no date-time") << "end" << "" << 0;
}

void TsbTableWriterTest::timesteps()
{
    QFETCH(QString, label);
    QFETCH(QString, timestep);
    QFETCH(int, year);
    // Starts at -1, which no row expects, so the row with year 0 proves that the function sets the
    // year even when the label is unreadable.
    int got = -1;
    QCOMPARE(tsbTableTimestep(label, got), timestep);
    QCOMPARE(got, year);
}

void TsbTableWriterTest::valuesTableReadsBack()
{
    TsbPackage result;
    fillResult(result);
    const QList<QStringList> rows = parseCsv(written(result, false));
    // A header and two runs of two timesteps. A failed QCOMPARE leaves the test here, so the at()
    // calls below stay in range.
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows.at(0).join(QLatin1Char('|')),
        QStringLiteral("Run Number|Trace Number|Object.Slot|Timestep|Slot Value|Unit|Scale|Year|"
                       "Method|Scenario"));
    const QString unit = QString::fromLatin1("m\xb3 summed over the year");
    // Rows go run by run, and by timestep within a run. The scale of 1000 stands beside the value
    // and is not multiplied into it.
    const QStringList expected[] = {
        { "1", "1", "Lake, \"Big\".Outflow", "09-30-2019 23:59:00", "0.30000000000000004", unit,
            "1000", "2019", "Sum", "dry, 2050" },
        { "1", "1", "Lake, \"Big\".Outflow", "09-30-2020 23:59:00", "NaN", unit, "1000", "2020",
            "Sum", "dry, 2050" },
        { "2", "7", "Lake, \"Big\".Outflow", "09-30-2019 23:59:00", "1e+21", unit, "1000", "2019",
            "Sum", "dry, 2050" },
        { "2", "7", "Lake, \"Big\".Outflow", "09-30-2020 23:59:00", "-2.5", unit, "1000", "2020",
            "Sum", "dry, 2050" },
    };
    for (int i = 0; i < 4; ++i)
        QCOMPARE(rows.at(i + 1), expected[i]);
    // The shortest text reads back as the same double.
    QCOMPARE(rows.at(1).at(4).toDouble(), 0.1 + 0.2);
}

void TsbTableWriterTest::statisticsTable()
{
    TsbPackage result;
    fillResult(result);
    const QList<QStringList> rows = parseCsv(written(result, true));
    // A header and one row for each of the two timesteps: the runs are folded into the statistics.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0).join(QLatin1Char('|')),
        QStringLiteral("Object.Slot|Unit|Scale|Method|Year|Timestep|Scenario|Runs|Missing|Min|P10|"
                       "P25|Median|P75|P90|Max|Mean"));
    // 2019: 0.30000000000000004 and 1e21; 2020: a missing value and -2.5.
    QCOMPARE(rows.at(1).mid(1, 8),
        QStringList({ QString::fromLatin1("m\xb3 summed over the year"), "1000", "Sum", "2019",
            "09-30-2019 23:59:00", "dry, 2050", "2", "0" }));
    // Columns 9 to 15 run from Min over the quantiles to Max, with the median at 12; column 16 is
    // the mean.
    QCOMPARE(rows.at(1).at(9), QStringLiteral("0.30000000000000004"));
    QCOMPARE(rows.at(1).at(15), QStringLiteral("1e+21"));
    // Two values put the median at position 0.5, halfway between them.
    QCOMPARE(rows.at(1).at(12).toDouble(), 0.5 * (0.1 + 0.2) + 0.5 * 1e21);
    // The missing value counts in Runs and in Missing but takes no part in the statistics. One
    // value is left, -2.5, so the seven order statistics and the mean are equal to it.
    QCOMPARE(rows.at(2).mid(7), QStringList({ "2", "1", "-2.5", "-2.5", "-2.5", "-2.5", "-2.5",
                                    "-2.5", "-2.5", "-2.5" }));
}

void TsbTableWriterTest::statisticsOfManyRuns_data()
{
    QTest::addColumn<int>("runs");
    QTest::addColumn<int>("distinctValues");
    QTest::newRow("17 runs") << 17 << 1000;
    // With 7 possible values at least 15 of the 100 runs share one, so ties are certain.
    QTest::newRow("100 runs, many equal values") << 100 << 7;
    QTest::newRow("2000 runs") << 2000 << 1000000;
}

void TsbTableWriterTest::statisticsOfManyRuns()
{
    // One slot, one year, values in random order across the runs: the order statistics
    // must be those of the values sorted; the values kept apart from the package give the
    // same table.
    QFETCH(int, runs);
    QFETCH(int, distinctValues);
    TsbPackage result;
    TsbPackagePreamble preamble;
    preamble._numberOfRuns = runs;
    result.setPreamble(preamble);
    result.setSlotCount(1);
    TsbSlot slot;
    slot._objectName = QStringLiteral("Lake");
    slot._slotName = QStringLiteral("Pool Elevation");
    slot._methods = QStringList { QStringLiteral("End") };
    result.setSlot(0, slot);
    TsbAnnualValues kept;
    // Seeded with the run count, the generator gives the same sequence each time, so a failure can
    // be repeated.
    std::mt19937 random(runs);
    std::vector<double> all;
    for (int k = 0; k < runs; ++k) {
        TsbRun run;
        run._timesteps = QStringList { QStringLiteral("2019-12-31 24:00") };
        run._timeStepCount = 1;
        result.setRun(k, run);
        // Multiples of 1/8 are exact in binary. With 7 distinct values they go from -50 to -49.25,
        // with 1000 up to 74.875.
        const double value = double(int(random() % unsigned(distinctValues))) / 8.0 - 50.0;
        all.push_back(value);
        result.setValues(k, 0, 0, TsbSeries { value });
        // The run has to be added before place() is asked for the spot of its value.
        kept.addRun(run._timesteps, 1, 1);
        *kept.place(k, 0) = value;
    }
    const QByteArray table = written(result, true);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(writeTsbStatisticsTable(result, kept, QStringLiteral("dry, 2050"), &buffer,
        QStringLiteral("s")).isOk());
    // The overload that takes the values separately must give the same bytes, not just equal
    // numbers.
    QCOMPARE(buffer.data(), table);

    // tsbQuantile() needs sorted input, while the package got the values in random order.
    std::sort(all.begin(), all.end());
    const QList<QStringList> rows = parseCsv(table);
    QCOMPARE(rows.size(), 2);
    const double ps[] = { 0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0 };
    for (int i = 0; i < 7; ++i)
        QCOMPARE(rows.at(1).at(9 + i).toDouble(), tsbQuantile(all, ps[i]));
}

// The expected values use the same position rule. In the last case the sorted values are -1e308,
// 1.5e308 and 1.5e308: P10 lies at 2 x 0.1 = 0.2, so 0.8 x -1e308 + 0.2 x 1.5e308 = -5e307.
void TsbTableWriterTest::largeValuesGiveFiniteStatistics_data()
{
    QTest::addColumn<std::vector<double>>("runValues");
    QTest::addColumn<std::vector<double>>("expected"); // Min, P10, P25, Median, P75, P90, Max, Mean
    QTest::newRow("two runs at 1e308 and -1e308")
        << std::vector<double> { 1e308, -1e308 }
        << std::vector<double> { -1e308, -8e307, -5e307, 0, 5e307, 8e307, 1e308, 0 };
    // The plain sum, 4.5e308, is beyond the largest double, about 1.8e308, though the mean is not.
    QTest::newRow("three runs at 1.5e308")
        << std::vector<double> { 1.5e308, 1.5e308, 1.5e308 }
        << std::vector<double> { 1.5e308, 1.5e308, 1.5e308, 1.5e308, 1.5e308, 1.5e308, 1.5e308,
               1.5e308 };
    // Summed in order: -1e308 + 1.5e308 + 1.5e308 overflows after the second value.
    QTest::newRow("a sum that overflows midway")
        << std::vector<double> { 1.5e308, -1e308, 1.5e308 }
        << std::vector<double> { -1e308, -5e307, 2.5e307, 1.5e308, 1.5e308, 1.5e308, 1.5e308,
               2.0 / 3.0 * 1e308 };
}

void TsbTableWriterTest::largeValuesGiveFiniteStatistics()
{
    QFETCH(std::vector<double>, runValues);
    QFETCH(std::vector<double>, expected);
    TsbPackage result;
    TsbPackagePreamble preamble;
    preamble._numberOfRuns = int(runValues.size());
    result.setPreamble(preamble);
    result.setSlotCount(1);
    TsbSlot slot;
    slot._objectName = QStringLiteral("Lake");
    slot._slotName = QStringLiteral("Storage");
    result.setSlot(0, slot);
    for (int k = 0; k < int(runValues.size()); ++k) {
        TsbRun run;
        run._timesteps = QStringList { QStringLiteral("2019-12-31 24:00") };
        run._timeStepCount = 1;
        result.setRun(k, run);
        result.setValues(k, 0, 0, TsbSeries { runValues[size_t(k)] });
    }
    const QList<QStringList> rows = parseCsv(written(result, true));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(1).at(8), QStringLiteral("0")); // none missing
    for (int i = 0; i < 8; ++i) {
        bool ok = false;
        const double got = rows.at(1).at(9 + i).toDouble(&ok);
        // The added 1e-300 leaves some room where 0 is expected and the relative part vanishes. An
        // infinity or a NaN fails even if its text parses as a number.
        QVERIFY2(ok && std::fabs(got - expected[size_t(i)]) <= 1e-14 * std::fabs(expected[size_t(i)])
                + 1e-300,
            qPrintable(rows.at(1).join(QLatin1Char(','))));
    }
}

void TsbTableWriterTest::writeErrorNamesTheTable()
{
    TsbPackage result;
    fillResult(result);
    // The device takes the bytes; the name passed beside it is what the message must cite,
    // followed by the reason of the failure.
    FailingDevice device(10, true);
    QCOMPARE(writeTsbValuesTable(result, QString(), &device, QStringLiteral("out/values.csv"))
                 .message(),
        QStringLiteral("Cannot write table file out/values.csv: No space left on device"));
}

QTEST_APPLESS_MAIN(TsbTableWriterTest)
#include "TsbTableWriterTest.moc"
