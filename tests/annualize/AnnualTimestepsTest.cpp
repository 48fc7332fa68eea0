/*
 * Checks how calcAnnualTimesteps folds the timesteps of a run into whole years. Small builders
 * make the labels, a TsbRun around them and the expected map; calculate() sends the run through a
 * fresh engine with a chosen end month and hands back status, map and annual run together. The map
 * holds one entry per source timestep: 0 before the first whole year, then the number of the
 * annual timestep counted from 1, and one number more for timesteps after the last whole year.
 */
#include "annualize/AnnualizeTsb.h"
#include "tsb/TsbDateTime.h"
#include "utils/Diagnostics.h"
#include <QtTest>

namespace {

// The parts carry no leading zeros, so 5 January 2000 gives "2000-1-5 24:00". The hour 24:00 names
// the midnight that ends the day, the same instant as 00:00 of the next day.
QString endOfDay(QDate day)
{
    return QStringLiteral("%1-%2-%3 24:00").arg(day.year()).arg(day.month()).arg(day.day());
}

// Daily labels from the end of first to the end of last.
QStringList daily(QDate first, QDate last)
{
    QStringList labels;
    for (QDate d = first; d <= last; d = d.addDays(1))
        labels.append(endOfDay(d));
    return labels;
}

// Monthly labels at the end of each month from (y1, m1) to (y2, m2).
QStringList monthly(int y1, int m1, int y2, int m2)
{
    QStringList labels;
    // The loop steps on the first of the month because addMonths() clamps to shorter months: from
    // 31 January it would reach 28 February and then stay on day 28.
    for (QDate d(y1, m1, 1); d <= QDate(y2, m2, 1); d = d.addMonths(1))
        labels.append(endOfDay(QDate(d.year(), d.month(), d.daysInMonth())));
    return labels;
}

// The start falls back to the first label. For an empty list value(0) gives an empty string, where
// at(0) would be out of range.
TsbRun makeRun(const QString &unit, const QStringList &labels, const QString &start = QString())
{
    TsbRun run;
    run._timeStepUnit = unit;
    run._timesteps = labels;
    run._timeStepCount = int(labels.size());
    run._startDateTime = parseTsbDateTime(start.isEmpty() ? labels.value(0) : start);
    // These three values play no part in the expected years; workedDailyExample() looks for them
    // again in the annual run.
    run._consecutive = 1;
    run._slotSet = QStringLiteral("set");
    run._idxSequential = 4;
    return run;
}

// Expands pairs of index and count, so { { 0, 9 }, { 1, 3 } } becomes nine zeros followed by three
// ones.
ValueMap counts(std::initializer_list<std::pair<qint32, int>> runs)
{
    ValueMap map;
    for (const auto &[index, count] : runs)
        map.append(ValueMap(count, index));
    return map;
}

struct Outcome
{
    Status status;
    ValueMap map;
    TsbRun annual;
};

// The 99 and "untouched" are marks set before the call. A test that still finds them knows that a
// refused call left that output alone.
Outcome calculate(const TsbRun &run, int endMonth)
{
    AnnualizeTsb engine;
    (void)engine.setEndMonth(endMonth);
    Outcome outcome;
    outcome.map = { 99 };
    outcome.annual._timeStepUnit = QStringLiteral("untouched");
    outcome.status = engine.calcAnnualTimesteps(run, outcome.map, outcome.annual);
    return outcome;
}

} // namespace

class AnnualTimestepsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void workedDailyExample();
    void monthlyYear();
    void endMonths_data();
    void endMonths();
    void monthlyWithEndMonthNineHasNoCompleteYear();
    void dailyStartingMidYear();
    void firstLabelOnTheBoundaryBelongsToTheYearBefore();
    void hourlyFirstDayOpensTheYear();
    void weeklyCompleteness_data();
    void weeklyCompleteness();
    void annualDataIsRefused();
    void invalidStartTakesTheYearOfTheFirstLabel();
    void diagnosticsInOrder();
};

void AnnualTimestepsTest::workedDailyExample()
{
    // The first label is already 2000-01-02 00:00 as an instant, yet 2000 counts as whole, since
    // that timestep covers 1 January.
    const Outcome o = calculate(makeRun("day", daily(QDate(2000, 1, 1), QDate(2001, 12, 31))), 12);
    QVERIFY(o.status.isOk());
    QCOMPARE(o.annual._timesteps,
        QStringList({ QStringLiteral("2000-12-31 24:00"), QStringLiteral("2001-12-31 24:00") }));
    // 2000 is a leap year, hence 366 entries before the 365 of 2001.
    QCOMPARE(o.map, counts({ { 1, 366 }, { 2, 365 } }));
    QCOMPARE(o.annual._timeStepCount, 2);
    QCOMPARE(o.annual._timeStepUnit, QStringLiteral("year"));
    QCOMPARE(o.annual._unitQuantity, 1);
    // An annual timestep is dated by its end: 2000-12-31 24:00 is 2001-01-01 00:00 in UTC. The
    // start of the annual run is therefore the end of its first year.
    QCOMPARE(o.annual._startDateTime, QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    QCOMPARE(o.annual._endDateTime, QDateTime(QDate(2002, 1, 1), QTime(0, 0), Qt::UTC));
    QCOMPARE(o.annual._consecutive, 1);
    QCOMPARE(o.annual._slotSet, QStringLiteral("set"));
    QCOMPARE(o.annual._idxSequential, 4);
}

void AnnualTimestepsTest::monthlyYear()
{
    const Outcome o = calculate(makeRun("month", monthly(2000, 1, 2000, 12)), 12);
    QVERIFY(o.status.isOk());
    QCOMPARE(o.annual._timesteps, QStringList { QStringLiteral("2000-12-31 24:00") });
    QCOMPARE(o.map, counts({ { 1, 12 } }));
}

void AnnualTimestepsTest::endMonths_data()
{
    QTest::addColumn<int>("endMonth");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<ValueMap>("map");
    // Monthly data January 2000 to December 2002: the years run from the month after the end
    // month to the end month, and only whole ones count.
    for (int m = 1; m <= 11; ++m) {
        // The day comes from the month's own length, for example 28 for February 2001.
        const QDate end2001(2001, m, QDate(2001, m, 1).daysInMonth());
        const QDate end2002(2002, m, QDate(2002, m, 1).daysInMonth());
        // For m = 9, January to September 2000 gives nine zeros, the two whole years give twelve
        // entries each, and October to December 2002 gives three entries of 3, although there is
        // no third annual label.
        QTest::addRow("end month %d", m)
            << m << QStringList { endOfDay(end2001), endOfDay(end2002) }
            << counts({ { 0, m }, { 1, 12 }, { 2, 12 }, { 3, 12 - m } });
    }
    // December stands apart because no month is left over: the data opens with a whole year, so
    // the map starts at 1 and has no partial end.
    QTest::addRow("end month 12") << 12
                                  << QStringList { QStringLiteral("2000-12-31 24:00"),
                                         QStringLiteral("2001-12-31 24:00"),
                                         QStringLiteral("2002-12-31 24:00") }
                                  << counts({ { 1, 12 }, { 2, 12 }, { 3, 12 } });
}

void AnnualTimestepsTest::endMonths()
{
    QFETCH(int, endMonth);
    QFETCH(QStringList, labels);
    QFETCH(ValueMap, map);
    const Outcome o = calculate(makeRun("month", monthly(2000, 1, 2002, 12)), endMonth);
    QVERIFY(o.status.isOk());
    QCOMPARE(o.annual._timesteps, labels);
    QCOMPARE(o.map, map);
}

void AnnualTimestepsTest::monthlyWithEndMonthNineHasNoCompleteYear()
{
    const Outcome o = calculate(makeRun("month", monthly(2000, 1, 2000, 12)), 9);
    QCOMPARE(o.status.message(),
        QStringLiteral("Cannot create a complete year from the input TSB file"));
    // The map is filled even though the call fails: January to September count as 0 and October to
    // December as 1. The annual run is not written.
    QCOMPARE(o.map, counts({ { 0, 9 }, { 1, 3 } }));
    QCOMPARE(o.annual._timeStepUnit, QStringLiteral("untouched"));
}

void AnnualTimestepsTest::dailyStartingMidYear()
{
    const Outcome o = calculate(makeRun("day", daily(QDate(2000, 1, 5), QDate(2001, 12, 31))), 12);
    QVERIFY(o.status.isOk());
    QCOMPARE(o.annual._timesteps, QStringList { QStringLiteral("2001-12-31 24:00") });
    // The first four days of 2000 are absent, so 366 - 4 = 362 labels fall in the partial year and
    // get 0.
    QCOMPARE(o.map, counts({ { 0, 362 }, { 1, 365 } }));
}

void AnnualTimestepsTest::firstLabelOnTheBoundaryBelongsToTheYearBefore()
{
    // The label 2000-12-31 24:00 equals 2001-01-01 00:00. A boundary closes the year before it, so
    // this one timestep maps to 0 and 2001 still has its 365 days.
    const Outcome o =
        calculate(makeRun("day", daily(QDate(2000, 12, 31), QDate(2001, 12, 31))), 12);
    QVERIFY(o.status.isOk());
    QCOMPARE(o.map, counts({ { 0, 1 }, { 1, 365 } }));
}

void AnnualTimestepsTest::hourlyFirstDayOpensTheYear()
{
    QStringList labels;
    // The labels run from 05:00 on 1 January to the midnight that closes the year, 8756 in all.
    // The hours before 05:00 are absent, but a first label within the first day is enough for a
    // whole year.
    for (QDateTime t(QDate(2001, 1, 1), QTime(5, 0), Qt::UTC);
         t <= QDateTime(QDate(2002, 1, 1), QTime(0, 0), Qt::UTC); t = t.addSecs(3600))
        labels.append(formatTsbDateTime(t));
    // ignoreMessage() compares the full text, quotes and final space included, and the test fails
    // if an announced message does not come. It has to be called before the code that logs.
    QTest::ignoreMessage(QtDebugMsg, "Yearfold Starting calculation of new annual timesteps ");
    QTest::ignoreMessage(
        QtDebugMsg, "Yearfold \"Using December as the year end for calculations.\" ");
    QTest::ignoreMessage(QtDebugMsg, "Yearfold \"New annual start timestep is 2001-12-31 24:00\" ");
    QTest::ignoreMessage(QtDebugMsg, "Yearfold \"New annual end timestep is 2001-12-31 24:00\" ");
    QTest::ignoreMessage(QtDebugMsg, "Yearfold Finished calculation of new annual timesteps ");
    (void)UtilsNS::setDiagEnabled(true);
    const Outcome o = calculate(makeRun("hour", labels), 12);
    (void)UtilsNS::setDiagEnabled(false);
    QVERIFY(o.status.isOk());
    QCOMPARE(o.map, counts({ { 1, int(labels.size()) } }));
}

void AnnualTimestepsTest::weeklyCompleteness_data()
{
    QTest::addColumn<QDate>("lastWeekEnd");
    QTest::addColumn<QString>("clock");
    QTest::addColumn<int>("years");
    // Weeks ending on Sundays from 2000-01-02; the boundary is 2001-01-01 00:00, and only a
    // last label strictly inside the week before it completes the year.
    QTest::newRow("last label inside the final week") << QDate(2000, 12, 31) << "12:00" << 1;
    // The label 2000-12-31 24:00 is the boundary itself and not inside the week before it, so no
    // year results. The row after this one ends seven and a half days before the boundary.
    QTest::newRow("last label exactly on the boundary") << QDate(2000, 12, 31) << "24:00" << 0;
    QTest::newRow("last label a week short") << QDate(2000, 12, 24) << "12:00" << 0;
}

void AnnualTimestepsTest::weeklyCompleteness()
{
    QFETCH(QDate, lastWeekEnd);
    QFETCH(QString, clock);
    QFETCH(int, years);
    QStringList labels;
    for (QDate d(2000, 1, 2); d <= lastWeekEnd; d = d.addDays(7))
        labels.append(
            QStringLiteral("%1-%2-%3 %4").arg(d.year()).arg(d.month()).arg(d.day()).arg(clock));
    // The start is given apart from the labels because the 12:00 rows would otherwise start at
    // noon. With "2000-1-1 24:00" the rows share the start 2000-01-02 00:00.
    const Outcome o = calculate(makeRun("week", labels, QStringLiteral("2000-1-1 24:00")), 12);
    QCOMPARE(o.status.isOk(), years > 0);
    if (years > 0)
        QCOMPARE(o.annual._timeStepCount, years);
}

void AnnualTimestepsTest::annualDataIsRefused()
{
    const Outcome o = calculate(makeRun("year", { QStringLiteral("2000-12-31 24:00") }), 12);
    QCOMPARE(o.status.message(), QStringLiteral("Source TSB File already in annual timestep"));
    // The refusal comes before the map is cleared, so the mark 99 survives, unlike in the case of
    // no complete year.
    QCOMPARE(o.map, ValueMap({ 99 }));
    QCOMPARE(o.annual._timeStepUnit, QStringLiteral("untouched"));

    // A second call keeps only the entries of its own run.
    AnnualizeTsb engine;
    (void)engine.setEndMonth(12);
    // Both calls share one engine, map and annual run. If the second call appended, the map would
    // hold 24 + 12 entries instead of 12.
    ValueMap map;
    TsbRun annual;
    QVERIFY(engine.calcAnnualTimesteps(makeRun("month", monthly(2000, 1, 2001, 12)), map, annual)
                .isOk());
    QVERIFY(engine.calcAnnualTimesteps(makeRun("month", monthly(2000, 1, 2000, 12)), map, annual)
                .isOk());
    QCOMPARE(map, counts({ { 1, 12 } }));
}

void AnnualTimestepsTest::invalidStartTakesTheYearOfTheFirstLabel()
{
    TsbRun run = makeRun("month", monthly(2000, 1, 2000, 12));
    // Without a valid start the year has to come from the label "2000-1-31 24:00", which gives the
    // same map as monthlyYear().
    run._startDateTime = QDateTime();
    const Outcome o = calculate(run, 12);
    QVERIFY(o.status.isOk());
    QCOMPARE(o.map, counts({ { 1, 12 } }));
    // A run without labels ends in the ordinary error for no complete year.
    TsbRun empty = makeRun("month", {});
    QCOMPARE(calculate(empty, 12).status.message(),
        QStringLiteral("Cannot create a complete year from the input TSB file"));
}

void AnnualTimestepsTest::diagnosticsInOrder()
{
    // End month 9 over 2000 to 2002 leaves nine months before and three after the whole years, so
    // both messages about partial years are due.
    QTest::ignoreMessage(QtDebugMsg, "Yearfold Starting calculation of new annual timesteps ");
    QTest::ignoreMessage(
        QtDebugMsg, "Yearfold \"Using September as the year end for calculations.\" ");
    QTest::ignoreMessage(QtDebugMsg, "Yearfold Ignoring partial year at beginning of timesteps ");
    QTest::ignoreMessage(QtDebugMsg, "Yearfold Ignoring partial year at end of timesteps ");
    QTest::ignoreMessage(QtDebugMsg, "Yearfold \"New annual start timestep is 2001-9-30 24:00\" ");
    QTest::ignoreMessage(QtDebugMsg, "Yearfold \"New annual end timestep is 2002-9-30 24:00\" ");
    QTest::ignoreMessage(QtDebugMsg, "Yearfold Finished calculation of new annual timesteps ");
    (void)UtilsNS::setDiagEnabled(true);
    const Outcome o = calculate(makeRun("month", monthly(2000, 1, 2002, 12)), 9);
    (void)UtilsNS::setDiagEnabled(false);
    QVERIFY(o.status.isOk());
}

// The main function made here has no GUI application, so the tests run without a display. The moc
// file is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(AnnualTimestepsTest)
#include "AnnualTimestepsTest.moc"
