/*
 * Checks the container that holds a package's preamble, runs, slots and series values, with no
 * file read. The tests size a package through setPreamble, then setSlotCount, and only then write
 * runs, slots or values, because a write outside the current sizes is dropped without a sign.
 * Reads outside them give a default run, a default slot or an empty series, and the tests look for
 * those defaults to tell that a write did not land.
 */
#include "tsb/TsbPackage.h"
#include <QtTest>

namespace {
TsbPackagePreamble preambleWithRuns(int runs)
{
    TsbPackagePreamble preamble;
    preamble._name = QStringLiteral("package");
    preamble._numberOfRuns = runs;
    return preamble;
}

TsbSlot tableSlot(int cols)
{
    TsbSlot slot;
    slot._isSeries = false;
    slot._rows = 2;
    slot._cols = cols;
    return slot;
}
} // namespace

class TsbPackageTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void outOfRangeReadsGiveDefaults();
    void outOfRangeWritesChangeNothing();
    void preambleSizesRunsAndRows();
    void negativeCountsCountAsNone();
    void slotCountSizesEveryRow();
    void seriesSlotHasExactlyOneColumn();
    void nonSeriesSlotHasItsColumns();
};

void TsbPackageTest::outOfRangeReadsGiveDefaults()
{
    TsbPackage package;
    package.setPreamble(preambleWithRuns(2));
    // With two runs the valid indices are 0 and 1, so -1 and 2 lie just outside on either side.
    for (int index : { -1, 2 }) {
        const TsbRun &run = package.run(index);
        QCOMPARE(run._consecutive, -1);
        QCOMPARE(run._idxSequential, -1);
        QCOMPARE(run._timeStepCount, 0);
        QVERIFY(run._timesteps.isEmpty());
        QVERIFY(!run._startDateTime.isValid());
    }
    const TsbSlot &slot = package.slot(0);
    QVERIFY(slot._isSeries);
    QVERIFY(slot._objectName.isEmpty());
    QVERIFY(package.values(0, 0).empty());
    QVERIFY(package.values(7, -3, 9).empty());
    QVERIFY(package.values(-1, 0).empty());
    QVERIFY(package.valuesRef(-1, 0).empty());
}

void TsbPackageTest::outOfRangeWritesChangeNothing()
{
    TsbPackage package;
    package.setPreamble(preambleWithRuns(1));
    package.setSlotCount(1);
    TsbRun run;
    run._timeStepUnit = QStringLiteral("month");
    package.setRun(1, run);
    package.setRun(-1, run);
    TsbSlot slot;
    slot._slotName = QStringLiteral("Outflow");
    package.setSlot(1, slot);
    package.setValues(1, 0, 0, { 1.0 });
    package.setValues(0, 1, 0, { 1.0 });
    // The writes above each miss by one index, so run 0, slot 0 and series 0 must still hold their
    // defaults, and the slot count must not have grown to fit them.
    QVERIFY(package.run(0)._timeStepUnit.isEmpty());
    QVERIFY(package.slot(0)._slotName.isEmpty());
    QCOMPARE(package.slotCount(), 1);
    QVERIFY(package.values(0, 0).empty());
}

void TsbPackageTest::preambleSizesRunsAndRows()
{
    TsbPackage package;
    package.setPreamble(preambleWithRuns(3));
    package.setSlotCount(1);
    TsbRun second;
    second._timeStepUnit = QStringLiteral("day");
    package.setRun(2, second);
    package.setValues(0, 0, 0, { 1.0, 2.0 });
    QCOMPARE(package.run(2)._timeStepUnit, QStringLiteral("day"));
    package.setPreamble(preambleWithRuns(1));
    QCOMPARE(package.preamble()._numberOfRuns, 1);
    QCOMPARE(package.preamble()._name, QStringLiteral("package"));
    // Shrinking from three runs to one puts index 2 out of range, so it reads as a default run
    // again, while the values of run 0 survive the resize.
    QVERIFY(package.run(2)._timeStepUnit.isEmpty());
    QCOMPARE(package.values(0, 0), TsbSeries({ 1.0, 2.0 }));
}

void TsbPackageTest::negativeCountsCountAsNone()
{
    TsbPackage package;
    package.setPreamble(preambleWithRuns(-5));
    QCOMPARE(package.preamble()._numberOfRuns, 0);
    package.setSlotCount(-2);
    QCOMPARE(package.slotCount(), 0);
}

void TsbPackageTest::slotCountSizesEveryRow()
{
    TsbPackage package;
    package.setPreamble(preambleWithRuns(3));
    package.setSlotCount(2);
    QCOMPARE(package.slotCount(), 2);
    for (int r = 0; r < 3; ++r) {
        package.setValues(r, 1, 0, { double(r) });
        QCOMPARE(package.values(r, 1), TsbSeries({ double(r) }));
        QVERIFY(package.values(r, 0).empty());
    }
}

void TsbPackageTest::seriesSlotHasExactlyOneColumn()
{
    TsbPackage package;
    package.setPreamble(preambleWithRuns(1));
    package.setSlotCount(1);
    QVERIFY(package.isValidColumn(0, 0));
    QVERIFY(!package.isValidColumn(0, 1));
    QVERIFY(!package.isValidColumn(0, -1));
    QVERIFY(!package.isValidColumn(1, 0));
    package.setValues(0, 0, 1, { 5.0 });
    // The value written to column 1 must not turn up in column 0 either: a series slot drops the
    // write instead of moving it to its one column.
    QVERIFY(package.values(0, 0, 1).empty());
    QVERIFY(package.values(0, 0, 0).empty());
    package.setValues(0, 0, 0, { 5.0 });
    QCOMPARE(package.values(0, 0), TsbSeries({ 5.0 }));
}

void TsbPackageTest::nonSeriesSlotHasItsColumns()
{
    TsbPackage package;
    package.setPreamble(preambleWithRuns(1));
    package.setSlotCount(2);
    package.setSlot(0, tableSlot(3));
    package.setValues(0, 0, 2, { 7.0 });
    package.setValues(0, 0, 3, { 8.0 });
    package.setValues(0, 0, 0, { 6.0 });
    // With three columns, 0 to 2 are valid: the write to 3 is dropped, and column 2 written before
    // column 0 shows that the order of writes does not matter.
    QCOMPARE(package.values(0, 0, 2), TsbSeries({ 7.0 }));
    QCOMPARE(package.values(0, 0, 0), TsbSeries({ 6.0 }));
    QVERIFY(package.values(0, 0, 1).empty());
    QVERIFY(package.values(0, 0, 3).empty());
    // A huge column count allocates only for what is stored.
    package.setSlot(1, tableSlot(2000000000));
    package.setValues(0, 1, 0, { 1.0 });
    QCOMPARE(package.values(0, 1, 0), TsbSeries({ 1.0 }));
    // Validity follows the declared count and not what is stored: 1999999999 is the last of
    // 2000000000 columns although nothing was written there.
    QVERIFY(package.isValidColumn(1, 1999999999));
    // Stored lowest column first, each keeps its own values.
    package.setValues(0, 1, 1, { 2.0 });
    package.setValues(0, 1, 2, { 3.0, 4.0 });
    QCOMPARE(package.values(0, 1, 0), TsbSeries({ 1.0 }));
    QCOMPARE(package.values(0, 1, 1), TsbSeries({ 2.0 }));
    QCOMPARE(package.values(0, 1, 2), TsbSeries({ 3.0, 4.0 }));
}

QTEST_APPLESS_MAIN(TsbPackageTest)
#include "TsbPackageTest.moc"
