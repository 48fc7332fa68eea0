/*
 * Builds package texts in memory, reads them through TsbPackage::read and compares what comes out
 * with fixed values, with a plain read of the same text, or with an exact failure message. Many
 * tests repeat one text over several thread counts and window sizes, since neither may change the
 * result. A read either keeps its runs and values in the package or hands them to a TsbReadSink,
 * whose calls come in file order while the series tasks it returns may run on other threads. The
 * tests near the end also check the line reader, the number parsers and the line feed search on
 * their own.
 */
#include "TsbTestDevices.h"
#include "tsb/TsbLineReader.h"
#include "tsb/TsbNumbers.h"
#include "tsb/TsbPackage.h"
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QtTest>
#include <new>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Announces exactly one run; a test with more runs writes a package preamble of its own, because
// the reader goes by the announced number and not by what follows.
const QByteArray packagePreamble = "name:pkg\nnumber_of_runs:1\nEND_PACKAGE_PREAMBLE\n";
// Two timesteps, so a series slot placed under this preamble needs two value lines. The count in
// time_steps and the number of labels after END_RUN_PREAMBLE have to agree.
const QByteArray runPreamble = "start:2000-1-1 24:00\nend:2000-1-2 24:00\ntime_step_unit:day\n"
                               "time_steps:2\nEND_RUN_PREAMBLE\n2000-1-1 24:00\n2000-1-2 24:00\n";

// Gives the text of one series slot. The default values suit a run of two timesteps, so a caller
// with another count must pass as many value lines, each with its line feed. An empty method
// leaves the method line out, and the first value then follows the scale line directly.
QByteArray seriesSlot(const QByteArray &name, const QByteArray &values = "1.5\nNaN\n",
    const QByteArray &method = "method: Sum\n")
{
    return "object_type: Reservoir\nobject_name: Lake\nslot_name: " + name
        + "\nEND_SLOT_PREAMBLE\nunits: cms\nscale: 1\n" + method + values
        + "END_COLUMN\nEND_SLOT\n";
}

const QByteArray oneRunFile = packagePreamble + runPreamble + seriesSlot("Outflow") + "END_RUN\n";

// Reads with the default threads and window and without a sink. Tests use this as the reference
// that reads with other settings are compared with.
Status readText(
    const QByteArray &text, TsbPackage &package, QIODevice::OpenMode mode = QIODevice::ReadOnly)
{
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(mode);
    return package.read(&buffer);
}

// Any two NaNs count as equal; otherwise the bytes must match. This is stricter than ==, which
// would take 0.0 for -0.0 and so hide a lost sign, and which would call two NaNs different.
bool sameDouble(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameSeries(const TsbSeries &a, const TsbSeries &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameDouble);
}

// Takes every series and drops its values.
class DroppingSink : public TsbReadSink
{
public:
    void runStarted(int, const TsbRun &) override { }
    SeriesTask seriesStarted(int, int) override
    {
        // A callable that does nothing, unlike the empty SeriesTask with which CollectingSink
        // drops a series.
        return [](const TsbSeries &) {};
    }
};

} // namespace

class TsbReaderTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void oneSeriesSlot();
    // Qt Test pairs the slots by name: failures_data fills a table of rows, and failures then runs
    // once for each row, fetching its columns by name. The other pairs here work the same way.
    void failures_data();
    void failures();
    void zeroRunsIgnoreTheRest();
    void valueConversions_data();
    void valueConversions();
    void keywordValues();
    void methodLineIsFoundByItsFirstByte();
    void blankLineBeforeEndRunEndsTheRun();
    void indentedEndRunIsNotTheEnd();
    void nonSeriesSlotKeepsRowsAndNoValues();
    void scalarSlotsAreNoSeries();
    void readErrorIsAFailure_data();
    void readErrorIsAFailure();
    void fileChangedWhileReadIsAFailure();
    void twoColumnSeriesSlotShiftsTheRest();
    void textIsLatin1();
    void textModeDropsCarriageReturns();
    void textModeReadsTheSameInWindows_data();
    void textModeReadsTheSameInWindows();
    void laterRunsKeepOnlyTheirValues();
    void laterRunSlotHeaders_data();
    void laterRunSlotHeaders();
    void laterRunPreambles_data();
    void laterRunPreambles();
    void brokenLongSeriesBeforeABrokenShortOne();
    void laterRunSlotNamedOtherwiseEndsEarly_data();
    void laterRunSlotNamedOtherwiseEndsEarly();
    void laterRunWithMoreTimesteps_data();
    void laterRunWithMoreTimesteps();
    void smallPiecesReadTheSame_data();
    void smallPiecesReadTheSame();
    void sinkTakesEverySeriesOnce_data();
    void sinkTakesEverySeriesOnce();
    void sinkCallsInFileOrder_data();
    void sinkCallsInFileOrder();
    void exceptionInASinkLeavesNoParsingBehind();
    void seriesTaskSeesEveryValue();
    void lineReaderMatchesTheDevice_data();
    void lineReaderMatchesTheDevice();
    void fastNumbersAgreeWithTheExactRule();
    void integersAgreeWithTheToolkit();
    void lineFeedsAtEveryOffsetOfAChunk();
    void endlessInputEndsAtTheLineBound();
    void windowBuffersAroundSliceMultiples_data();
    void windowBuffersAroundSliceMultiples();
    void fileReadInSlicesReadsTheSame_data();
    void fileReadInSlicesReadsTheSame();
};

void TsbReaderTest::oneSeriesSlot()
{
    TsbPackage package;
    QVERIFY(readText(oneRunFile, package).isOk());
    QCOMPARE(package.preamble()._name, QStringLiteral("pkg"));
    QVERIFY(package.preamble()._complete);
    QCOMPARE(package.slotCount(), 1);
    const TsbSlot &slot = package.slot(0);
    QCOMPARE(slot._objectType, QStringLiteral("Reservoir"));
    QCOMPARE(slot._units, QStringList { QStringLiteral("cms") });
    QCOMPARE(slot._scales, QList<double> { 1.0 });
    QCOMPARE(slot._methods, QStringList { QStringLiteral("Sum") });
    const TsbRun &run = package.run(0);
    QVERIFY(run._complete);
    QCOMPARE(run._timesteps,
        QStringList({ QStringLiteral("2000-1-1 24:00"), QStringLiteral("2000-1-2 24:00") }));
    // The label says 24:00 on January 1, which is the midnight that begins January 2, so the date
    // moves on by one day. The time is kept as UTC.
    QCOMPARE(run._startDateTime, QDateTime(QDate(2000, 1, 2), QTime(0, 0), Qt::UTC));
    const TsbSeries values = package.values(0, 0);
    QCOMPARE(values.size(), 2);
    QCOMPARE(values.at(0), 1.5);
    QVERIFY(std::isnan(values.at(1)));

    // Without a method line the list still gets one entry, an empty one, rather than none.
    TsbPackage noMethod;
    QVERIFY(readText(
        packagePreamble + runPreamble + seriesSlot("Outflow", "1\n2\n", "") + "END_RUN\n", noMethod)
                .isOk());
    QCOMPARE(noMethod.slot(0)._methods, QStringList { QString() });
}

// Each row gives a text and the whole message expected for it. The message tells at which stage
// the reading gave up: package preamble, run preamble, slot preamble, the column's units and
// scale, or the values.
void TsbReaderTest::failures_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    const QString package = QStringLiteral("Cannot read package preamble");
    const QString run = QStringLiteral("Cannot read run preamble");
    const QString slot = QStringLiteral("Cannot read slot preamble");
    const QString column = QStringLiteral("Cannot read TSB file: Missing units or scale");
    const QByteArray runs2 = "number_of_runs:2\nEND_PACKAGE_PREAMBLE\n";
    QTest::newRow("empty file") << QByteArray() << package;
    QTest::newRow("blank line in package preamble")
        << QByteArray("name:x\n\nnumber_of_runs:1\nEND_PACKAGE_PREAMBLE\n") << package;
    QTest::newRow("run preamble without its end") << packagePreamble + "start:2000-1-1 24:00\n"
                                                  << run;
    QTest::newRow("malformed timestep")
        << packagePreamble + "time_steps:2\nEND_RUN_PREAMBLE\n2000-1-1 24:00\n2000-1-2T24:00\n"
        << run;
    // Two runs are announced and one is there, so the reader looks for a second run preamble at
    // the end of the input.
    QTest::newRow("fewer runs than announced") << runs2 + runPreamble + seriesSlot("A")
            + "END_RUN\n" << run;
    // A blank line is accepted right before END_RUN, as blankLineBeforeEndRunEndsTheRun shows, but
    // not here, where another slot follows it.
    QTest::newRow("blank line between slots")
        << packagePreamble + runPreamble + seriesSlot("A") + "\n" + seriesSlot("B") + "END_RUN\n"
        << slot;
    QTest::newRow("missing units line") << packagePreamble + runPreamble
            + "slot_name: A\nEND_SLOT_PREAMBLE\nscale: 1\n1\n2\nEND_COLUMN\nEND_SLOT\nEND_RUN\n"
                                        << column;
    // The keyword alone is not enough: with nothing behind it the line counts as missing, just as
    // when the scale line stands in its place.
    QTest::newRow("units line with nothing after the keyword") << packagePreamble + runPreamble
            + "slot_name: A\nEND_SLOT_PREAMBLE\nunits: \nscale: 1\n1\n2\nEND_COLUMN\nEND_SLOT\n"
              "END_RUN\n" << column;
    QTest::newRow("file ends before END_RUN")
        << packagePreamble + runPreamble + seriesSlot("A") << slot;
    // One value of two, then nothing. No end line was met, so this is reported as a cut-off slot
    // and not as values that end early; compare the row below whose input stops right after
    // END_COLUMN.
    QTest::newRow("file ends among the values") << packagePreamble + runPreamble
            + "slot_name: A\nEND_SLOT_PREAMBLE\nunits: x\nscale: 1\n1\n"
                                                << slot;
    QTest::newRow("table without END_SLOT at the end") << packagePreamble + runPreamble
            + "slot_name: T\nrows: 1\ncols: 1\nEND_SLOT_PREAMBLE\n1 2\nmore\n"
                                                       << slot;
    // Values that run into a slot's end lines are never taken from the lines after them.
    const QByteArray threeSteps = "time_steps:3\nEND_RUN_PREAMBLE\n2000-1-1 24:00\n2000-1-2 "
                                  "24:00\n2000-1-3 24:00\n";
    // The third value is due where END_COLUMN stands. Slot B follows with a full column, so a
    // reader that merely counted three lines would go on into lines that belong to the slot's end.
    QTest::newRow("values end at END_COLUMN before their count")
        << packagePreamble + threeSteps + seriesSlot("A", "1\n2\n") + seriesSlot("B", "1\n2\n3\n")
            + "END_RUN\n"
        << "Cannot read TSB file: The values of Lake.A in run 1 end before the run's 3 time steps";
    // One value in a run of two timesteps passes as a scalar slot when END_COLUMN and END_SLOT
    // follow it, as in scalarSlotsAreNoSeries. Here END_SLOT comes straight after the value, and
    // that is a failure.
    QTest::newRow("values end at END_SLOT before their count")
        << packagePreamble + runPreamble
            + "object_name: Lake\nslot_name: A\nEND_SLOT_PREAMBLE\nunits: x\nscale: 1\n1\nEND_SLOT\n"
            + seriesSlot("B") + "END_RUN\n"
        << "Cannot read TSB file: The values of Lake.A in run 1 end before the run's 2 time steps";
    // The last line has no line feed and must still be recognized as END_COLUMN, which gives the
    // message about the values and not the one about a cut-off slot.
    QTest::newRow("values end at END_COLUMN at the end of input")
        << packagePreamble + threeSteps
            + "object_name: Lake\nslot_name: A\nEND_SLOT_PREAMBLE\nunits: x\nscale: 1\n1\n2\n"
              "END_COLUMN"
        << "Cannot read TSB file: The values of Lake.A in run 1 end before the run's 3 time steps";
    // The markers are part of the object's name. Filling the message in one argument after another
    // would replace them with the run number or the step count, so the name must come out exactly
    // as it went in.
    QTest::newRow("values end early in an object named with %1 and %2")
        << packagePreamble + threeSteps
            + "object_name: L%2k%1\nslot_name: A\nEND_SLOT_PREAMBLE\nunits: x\nscale: 1\n1\n2\n"
              "END_COLUMN\nEND_SLOT\nEND_RUN\n"
        << "Cannot read TSB file: The values of L%2k%1.A in run 1 end before the run's 3 time "
           "steps";
    // Run 2 has three timesteps where run 1 has two. The message has to give the later run's own
    // count, the run's number counted from one, and the second slot's name.
    QTest::newRow("a later run's values end early") << runs2 + runPreamble + seriesSlot("A")
            + seriesSlot("B") + "END_RUN\n" + threeSteps + seriesSlot("A", "1\n2\n3\n")
            + seriesSlot("B", "4\n5\n") + "END_RUN\n"
        << "Cannot read TSB file: The values of Lake.B in run 2 end before the run's 3 time steps";
    // The count is far beyond the single label that follows. Reserving room for it up front would
    // take gigabytes for a text of a few dozen bytes; the read must fail on the missing labels
    // instead.
    QTest::newRow("huge timestep count in a few bytes")
        << packagePreamble + "time_steps:2000000000\nEND_RUN_PREAMBLE\n2000-1-1 24:00\n"
        << run;
    QTest::newRow("huge run count in a few bytes")
        << QByteArray("number_of_runs:2000000000\nEND_PACKAGE_PREAMBLE\n") + runPreamble
            + "END_RUN\n"
        << run;
    // The same for a table slot: two billion rows are declared and the input ends, so the row
    // count alone must not decide how much is allocated.
    QTest::newRow("huge row count at the end")
        << packagePreamble + runPreamble + "slot_name: T\nrows: 2000000000\nEND_SLOT_PREAMBLE\n"
        << slot;
}

void TsbReaderTest::failures()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    TsbPackage package;
    QCOMPARE(readText(text, package).message(), message);
    // The same failure whatever the threads and windows, kept or streamed.
    for (const auto &[threads, window] : { std::pair { 1, 16 }, { 3, 16 }, { 4, 64 }, { 4, 100 },
             { 2, 8191 }, { 4, 1 << 20 } }) {
        for (const bool streamed : { false, true }) {
            // Each combination gets a fresh buffer and package, so nothing an earlier failed read
            // left in the device's position or in the package can affect the next one.
            QBuffer buffer;
            buffer.setData(text);
            buffer.open(QIODevice::ReadOnly);
            TsbPackage again;
            DroppingSink sink;
            QVERIFY2(again.read(&buffer, threads, window, streamed ? &sink : nullptr).message()
                    == message,
                qPrintable(QStringLiteral("%1 threads, windows of %2%3")
                               .arg(threads)
                               .arg(window)
                               .arg(streamed ? ", streamed" : "")));
        }
    }
}

// With no runs to read, nothing after the package preamble is looked at: the blank line and the
// garbage would each be an error in a file with a run. A negative count comes back as 0 and
// behaves the same.
void TsbReaderTest::zeroRunsIgnoreTheRest()
{
    TsbPackage package;
    QVERIFY(readText("number_of_runs:0\nEND_PACKAGE_PREAMBLE\n\ngarbage\n", package).isOk());
    QCOMPARE(package.slotCount(), 0);
    QVERIFY(package.values(0, 0).empty());
    TsbPackage negative;
    QVERIFY(readText("number_of_runs:-4\nEND_PACKAGE_PREAMBLE\n", negative).isOk());
    QCOMPARE(negative.preamble()._numberOfRuns, 0);
}

void TsbReaderTest::valueConversions_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<double>("expected");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("NaN") << QByteArray("NaN") << nan;
    QTest::newRow("nan in lower case") << QByteArray("nan") << nan;
    QTest::newRow("NAN with blanks") << QByteArray("  NAN\t") << nan;
    // An empty line among the values is a value of 0.0 and uses up its timestep; it is neither
    // skipped nor taken as the end of the column.
    QTest::newRow("empty line") << QByteArray("") << 0.0;
    // Text that is not a number as a whole gives 0.0 and no failure. The leading digits are not
    // used, so this is 0 and not 12, and the decimal comma below gives 0 and not 1.
    QTest::newRow("garbage after digits") << QByteArray("12abc") << 0.0;
    QTest::newRow("blanks around") << QByteArray("  2.5  ") << 2.5;
    QTest::newRow("leading plus") << QByteArray("+3") << 3.0;
    QTest::newRow("exponent") << QByteArray("1e3") << 1000.0;
    QTest::newRow("negative decimal") << QByteArray("-1084.49") << -1084.49;
    QTest::newRow("infinity") << QByteArray("-inf") << -inf;
    // A number too large for a double becomes infinity and is not turned into 0.0 like text that
    // cannot be read.
    QTest::newRow("overflow") << QByteArray("1e999") << inf;
    QTest::newRow("comma") << QByteArray("1,5") << 0.0;
}

void TsbReaderTest::valueConversions()
{
    QFETCH(QByteArray, line);
    QFETCH(double, expected);
    TsbPackage package;
    QVERIFY(readText(
        packagePreamble + runPreamble + seriesSlot("A", line + "\n7\n") + "END_RUN\n", package)
                .isOk());
    const TsbSeries values = package.values(0, 0);
    QVERIFY2(sameDouble(values.at(0), expected), qPrintable(QString::number(values.at(0))));
    // The 7 on the next line must still be the second value, which shows that the line under test
    // took up exactly one timestep.
    QCOMPARE(values.at(1), 7.0);
}

void TsbReaderTest::keywordValues()
{
    TsbPackage package;
    const QByteArray text = "name:first\nname: My package\nnumber_of_runs: 1 \n"
                            "create_date:2001-1-31 24:00\nnonsense line\nEND_PACKAGE_PREAMBLE\n"
                            "start: 2000-1-1 24:00\ntimesteps:5\ntime_steps:2\nconsecutive: 1\n"
                            "idx_sequential:x\nslot_set:SS\nEND_RUN_PREAMBLE\n"
                            "2000-1-1 24:00\n2000-1-2 24:00\n"
        + seriesSlot("Outflow") + "END_RUN\n";
    QVERIFY(readText(text, package).isOk());
    // The later of two name lines wins, and the blank after the colon stays part of the name. The
    // number of runs, also written with blanks around it, is still read as 1.
    QCOMPARE(package.preamble()._name, QStringLiteral(" My package"));
    QCOMPARE(package.preamble()._numberOfRuns, 1);
    // Here 24:00 carries over the month as well: January 31 at 24:00 is February 1 at 0:00.
    QCOMPARE(package.preamble()._createDate, QDateTime(QDate(2001, 2, 1), QTime(0, 0), Qt::UTC));
    const TsbRun &run = package.run(0);
    // The blank between the colon and the date makes the start invalid, but the read goes on and
    // succeeds.
    QVERIFY(!run._startDateTime.isValid());
    // The line "timesteps:5" lacks the underscore, so it is an unknown keyword and is passed over;
    // only "time_steps:2" sets the count. Were the 5 used, the two labels would not be enough.
    QCOMPARE(run._timeStepCount, 2);
    QCOMPARE(run._consecutive, 1);
    // An index that is not a number reads as 0, which differs from the -1 a default TsbRun holds.
    QCOMPARE(run._idxSequential, 0);
    QCOMPARE(run._slotSet, QStringLiteral("SS"));
    QCOMPARE(run._ruleSet, QString());
}

// The line after the scale is taken as the method line because it starts with an m, not because
// the whole keyword matches. Eight characters are then cut off, the length of "method: "; here the
// blank is missing, so the S of the name goes as the eighth and "umNaN" is left.
void TsbReaderTest::methodLineIsFoundByItsFirstByte()
{
    TsbPackage package;
    QVERIFY(readText(
        packagePreamble + runPreamble + seriesSlot("A", "1\n2\n", "method:SumNaN\n") + "END_RUN\n",
        package)
                .isOk());
    // The first eight characters go, whatever they are.
    QCOMPARE(package.slot(0)._methods, QStringList { QStringLiteral("umNaN") });
}

// Two runs are needed to see that END_RUN after the blank line is consumed too: otherwise the
// second run's preamble would begin at the wrong line and its 3 and 4 would not come out.
void TsbReaderTest::blankLineBeforeEndRunEndsTheRun()
{
    const QByteArray runs2 = "number_of_runs:2\nEND_PACKAGE_PREAMBLE\n";
    TsbPackage package;
    QVERIFY(readText(runs2 + runPreamble + seriesSlot("A") + "\nEND_RUN\n" + runPreamble
            + seriesSlot("A", "3\n4\n") + "\nEND_RUN\n",
        package)
                .isOk());
    QCOMPARE(package.values(1, 0), TsbSeries({ 3.0, 4.0 }));
}

// Blanks before a preamble keyword are trimmed, but END_RUN must begin its line. The indented one
// is taken as the start of another slot preamble, which then runs into the end of the input.
void TsbReaderTest::indentedEndRunIsNotTheEnd()
{
    TsbPackage package;
    QCOMPARE(readText(packagePreamble + runPreamble + seriesSlot("A") + "  END_RUN\n", package)
                 .message(),
        QStringLiteral("Cannot read slot preamble"));
}

// With rows: 2 the first two lines after the preamble are kept, without their outer blanks, and
// further lines are passed over until END_SLOT. The table takes slot index 0 and has no values, so
// the series after it must be found at index 1.
void TsbReaderTest::nonSeriesSlotKeepsRowsAndNoValues()
{
    TsbPackage package;
    const QByteArray table = "object_name: Lake\nslot_name: Table\nrows: 2\ncols: 2\n"
                             "END_SLOT_PREAMBLE\n  1 2  \n3 4\nextra line\nEND_SLOT\n";
    QVERIFY(readText(packagePreamble + runPreamble + table + seriesSlot("B") + "END_RUN\n", package)
                .isOk());
    QCOMPARE(package.slotCount(), 2);
    const TsbSlot &slot = package.slot(0);
    QVERIFY(!slot._isSeries);
    QCOMPARE(slot._rows, 2);
    QCOMPARE(slot._cols, 2);
    QCOMPARE(slot._rowLines, QStringList({ QStringLiteral("1 2"), QStringLiteral("3 4") }));
    QVERIFY(package.values(0, 0).empty());
    QCOMPARE(package.values(0, 1).size(), 2);
}

void TsbReaderTest::scalarSlotsAreNoSeries()
{
    // One value and its end line in a run of two timesteps: a scalar slot, kept like a table
    // slot without values, and the slots around it read as they stand.
    const QByteArray scalar = "object_type: Computed Stat\nobject_name: Run Info\nslot_name: "
                              "Trace\nEND_SLOT_PREAMBLE\nunits: NONE\nscale: 1\n7\nEND_COLUMN\n"
                              "END_SLOT\n";
    const QByteArray run = runPreamble + scalar + seriesSlot("A", "1\n2\n") + scalar
        + seriesSlot("B", "3\n4\n") + "END_RUN\n";
    TsbPackage package;
    QVERIFY(readText("number_of_runs:2\nEND_PACKAGE_PREAMBLE\n" + run + run, package).isOk());
    // The scalar slots keep their places in the numbering: in each run they are slots 0 and 2,
    // with A at 1 and B at 3. Leaving them out would shift the series of both runs.
    QCOMPARE(package.slotCount(), 4);
    for (int run = 0; run < 2; ++run) {
        QVERIFY(!package.slot(0)._isSeries);
        QVERIFY(package.values(run, 0).empty());
        QCOMPARE(package.values(run, 1), TsbSeries({ 1.0, 2.0 }));
        QVERIFY(!package.slot(2)._isSeries);
        QCOMPARE(package.values(run, 3), TsbSeries({ 3.0, 4.0 }));
    }
    QCOMPARE(package.slot(3)._slotName, QStringLiteral("B"));
}

void TsbReaderTest::readErrorIsAFailure_data()
{
    QTest::addColumn<int>("readableBytes");
    // The length of everything before the first slot. The rows below place their limit relative to
    // this point.
    const int fileSize = int((packagePreamble + runPreamble).size());
    QTest::newRow("at the start") << 0;
    QTest::newRow("in the run preamble") << fileSize - 10;
    QTest::newRow("among the values") << fileSize + 70;
    // The last line, END_RUN with its line feed, has 8 bytes, so the limit falls exactly where
    // that line begins and all the values have been read before.
    QTest::newRow("before END_RUN") << int(oneRunFile.size()) - 8;
}

void TsbReaderTest::readErrorIsAFailure()
{
    // A failed read ends the input early; what it cut short is not what is reported.
    QFETCH(int, readableBytes);
    UnreadableDevice device(oneRunFile, readableBytes);
    TsbPackage package;
    // A text that simply stopped at these places would give one of the preamble messages seen in
    // failures_data. The device's own error has to take precedence over them, or a bad disk would
    // look like a malformed file.
    QCOMPARE(package.read(&device).message(),
        QStringLiteral("Cannot read TSB file: Input/output error"));
}

// Rewritten while it is read (the same bytes written again, as another program saving it),
// a file gives values of no one version of it: the read fails. Left alone, it reads.
void TsbReaderTest::fileChangedWhileReadIsAFailure()
{
    // A sink that rewrites the file at the second run, after the reading began.
    class RewritingSink : public DroppingSink
    {
    public:
        QString path;
        QByteArray text;
        void runStarted(int runIndex, const TsbRun &) override
        {
            QFile file(path);
            // Opening for reading and writing does not truncate the file, so the text goes over
            // itself in place. Size and content are the same afterwards, and only the modification
            // time can give the change away.
            if (runIndex == 1 && file.open(QIODevice::ReadWrite))
                file.write(text);
        }
    };
    QTemporaryDir folder;
    QByteArray text = "name:pkg\nnumber_of_runs:40\nEND_PACKAGE_PREAMBLE\n";
    // Many runs and windows of only 256 bytes leave a good part of the file unread when the second
    // run starts, so the rewrite falls into the middle of the reading.
    for (int run = 0; run < 40; ++run)
        text += runPreamble + seriesSlot("Outflow", "1\n2\n") + "END_RUN\n";
    const QString path = folder.filePath(QStringLiteral("source.tsb"));
    for (const int threads : { 1, 4 }) {
        // The pass without a rewrite is the control: the same file, the same sink type and the
        // same settings must read without a failure, also with the old modification time set
        // above.
        for (const bool rewrite : { false, true }) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(text), text.size());
            // Long before the read, so a rewrite within the clock's step still shows.
            QVERIFY(file.setFileTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC),
                QFileDevice::FileModificationTime));
            file.close();
            QVERIFY(file.open(QIODevice::ReadOnly));
            RewritingSink sink;
            sink.path = rewrite ? path : QString();
            sink.text = text;
            TsbPackage package;
            const Status status = package.read(&file, threads, 256, &sink);
            if (rewrite) {
                QCOMPARE(status.message(),
                    QStringLiteral("Cannot read TSB file: %1: The file changed while it was read")
                        .arg(QDir::toNativeSeparators(path)));
            } else {
                QVERIFY2(status.isOk(), qPrintable(status.message()));
            }
        }
    }
}

void TsbReaderTest::twoColumnSeriesSlotShiftsTheRest()
{
    // The second column's units line is taken as END_SLOT; the rest reads as the preamble of
    // the next slot, which picks up the names of the slot that follows.
    const QByteArray twoColumns = "object_name: Lake\nslot_name: Two\nEND_SLOT_PREAMBLE\n"
                                  "units: a\nscale: 1\n1\n2\nEND_COLUMN\n"
                                  "units: b\nscale: 1\n3\n4\nEND_COLUMN\nEND_SLOT\n";
    TsbPackage package;
    QVERIFY(readText(
        packagePreamble + runPreamble + twoColumns + seriesSlot("Next", "5\n6\n") + "END_RUN\n",
        package)
                .isOk());
    // The read succeeds with two slots. "units: b" passes for END_SLOT, and the lines from "scale:
    // 1" to the real END_SLOT are unknown keywords in the next preamble, so the second column's 3
    // and 4 are lost and Next lands at index 1.
    QCOMPARE(package.slotCount(), 2);
    QCOMPARE(package.values(0, 0), TsbSeries({ 1.0, 2.0 }));
    QCOMPARE(package.slot(1)._slotName, QStringLiteral("Next"));
    QCOMPARE(package.values(0, 1), TsbSeries({ 5.0, 6.0 }));
}

void TsbReaderTest::textIsLatin1()
{
    TsbPackage package;
    // The bytes are single Latin-1 characters, not UTF-8. The literal is split after the first one
    // because a hex escape takes in all hex digits that follow, and the b of "bit" is one.
    QVERIFY(readText(packagePreamble + runPreamble
            + seriesSlot("D\xe9"
                         "bit \xb2")
            + "END_RUN\n",
        package)
                .isOk());
    QCOMPARE(package.slot(0)._slotName, QString::fromUtf8("D\u00e9bit \u00b2"));
}

void TsbReaderTest::textModeDropsCarriageReturns()
{
    QByteArray crlf = packagePreamble + runPreamble + seriesSlot("A") + "\nEND_RUN\n";
    crlf.replace("\n", "\r\n");
    TsbPackage package;
    // In text mode the device drops every carriage return, so the blank line before END_RUN
    // still ends the run.
    QVERIFY(readText(crlf, package, QIODevice::ReadOnly | QIODevice::Text).isOk());
    QCOMPARE(package.values(0, 0).at(0), 1.5);
    // Without text mode the carriage returns stay in the lines. The line before END_RUN then holds
    // a lone carriage return, is not taken as blank, and the reader tries to read a slot preamble
    // there.
    TsbPackage binary;
    QCOMPARE(readText(crlf, binary).message(), QStringLiteral("Cannot read slot preamble"));
}

void TsbReaderTest::textModeReadsTheSameInWindows_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("window");
    QTest::newRow("1 thread, windows of 100") << 1 << 100;
    QTest::newRow("3 threads, windows of 64") << 3 << 64;
    QTest::newRow("4 threads, windows of 8191") << 4 << 8191;
}

void TsbReaderTest::textModeReadsTheSameInWindows()
{
    // Carriage returns are dropped block by block, also where a block ends between the
    // carriage return and its line feed, and by the thread that reads ahead.
    QFETCH(int, threads);
    QFETCH(int, window);
    QByteArray text = "number_of_runs:2\nEND_PACKAGE_PREAMBLE\n";
    for (int r = 0; r < 2; ++r) {
        text += runPreamble;
        // The second value of each slot is the negated run number between blanks, so in run 0 it
        // is " -0 ". Its sign matters, because sameDouble tells -0.0 from 0.0.
        for (int s = 0; s < 120; ++s)
            text += seriesSlot("S" + QByteArray::number(s),
                QByteArray::number(s) + ".5\n -" + QByteArray::number(r) + " \n");
        text += "\nEND_RUN\n";
    }
    TsbPackage lf;
    QVERIFY(readText(text, lf).isOk());
    QByteArray crlf = text;
    crlf.replace("\n", "\r\n");
    // This buffer works on the array itself and not on a copy, so crlf has to stay alive and
    // unchanged until the read is over.
    QBuffer device(&crlf);
    QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Text));
    TsbPackage package;
    QVERIFY(package.read(&device, threads, window).isOk());
    QVERIFY(device.isTextModeEnabled()); // given back as it was
    QCOMPARE(package.slotCount(), 120);
    for (int r = 0; r < 2; ++r)
        for (int s = 0; s < 120; ++s)
            QVERIFY(sameSeries(package.values(r, s), lf.values(r, s)));
}

// A later run's slot whose header bytes are the first run's is taken as that slot without
// reading its lines again: any byte that differs, a method line that comes or goes, must
// read as it would on its own.
void TsbReaderTest::laterRunSlotHeaders_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<TsbSeries>("values"); // of the later run's first slot
    const QByteArray runs2 = "number_of_runs:2\nEND_PACKAGE_PREAMBLE\n";
    // The first run defines slots A and B, both with a method line. Most rows append a second run
    // to this text, and the row then says what that run's slot 0 must hold.
    const QByteArray first = runs2 + runPreamble + seriesSlot("A") + seriesSlot("B") + "END_RUN\n";
    const QByteArray threeSteps = "time_steps:3\nEND_RUN_PREAMBLE\n2000-1-1 24:00\n2000-1-2 "
                                  "24:00\n2000-1-3 24:00\n";
    QTest::newRow("the same headers") << first + runPreamble + seriesSlot("A", "3\n4\n")
            + seriesSlot("B", "5\n6\n") + "END_RUN\n"
                                      << QString() << TsbSeries { 3.0, 4.0 };
    // The later run also stops after one of the two slots, which is no failure. Its first value
    // line stands where run 1 had its method line and must be read as the 3 it is.
    QTest::newRow("no method line in the later run")
        << first + runPreamble + seriesSlot("A", "3\n4\n", "") + "END_RUN\n" << QString()
        << TsbSeries { 3.0, 4.0 };
    QTest::newRow("a method line only in the later run")
        << runs2 + runPreamble + seriesSlot("A", "1\n2\n", "") + "END_RUN\n" + runPreamble
            + seriesSlot("A", "3\n4\n", "method: Max\n") + "END_RUN\n"
        << QString() << TsbSeries { 3.0, 4.0 };
    // The header bytes of both runs agree up to and including the scale. The line "m" must still
    // be taken as a method line in the later run; read as a value it would give 0 and 3 instead of
    // 3 and 4.
    QTest::newRow("a value starting with m after a header without method")
        << runs2 + runPreamble + seriesSlot("A", "1\n2\n", "") + "END_RUN\n" + runPreamble
            + seriesSlot("A", "m\n3\n4\n", "") + "END_RUN\n"
        << QString() << TsbSeries { 3.0, 4.0 };
    // The carriage return makes the name differ by one byte from run 1's, so the shortcut for
    // equal headers does not apply, and the slot must read correctly line by line.
    QTest::newRow("a carriage return in the later run's header")
        << first + runPreamble
            + "object_type: Reservoir\nobject_name: Lake\nslot_name: A\r\nEND_SLOT_PREAMBLE\n"
              "units: cms\nscale: 1\nmethod: Sum\n3\n4\nEND_COLUMN\nEND_SLOT\nEND_RUN\n"
        << QString() << TsbSeries { 3.0, 4.0 };
    QTest::newRow("the same header over values that end early")
        << first + threeSteps + seriesSlot("A", "3\n4\n") + seriesSlot("B", "3\n4\n5\n")
            + "END_RUN\n"
        << "Cannot read TSB file: The values of Lake.A in run 2 end before the run's 3 time steps"
        << TsbSeries();
    // The two headers agree only up to END_SLOT_PREAMBLE. An equal preamble must not let the
    // missing units line of the later run pass.
    QTest::newRow("the same slot preamble without units in the later run")
        << first + runPreamble
            + "object_type: Reservoir\nobject_name: Lake\nslot_name: A\nEND_SLOT_PREAMBLE\n"
              "scale: 1\n3\n4\nEND_COLUMN\nEND_SLOT\nEND_RUN\n"
        << "Cannot read TSB file: Missing units or scale" << TsbSeries();
    // Slot A is a series in run 1, but in run 2 it has one value for three timesteps. That later
    // run simply has no values for the slot, and the read succeeds.
    QTest::newRow("the same header over a scalar body")
        << first + threeSteps + seriesSlot("A", "7\n") + "END_RUN\n" << QString() << TsbSeries();
}

namespace {

// A run of one series slot: the keyword lines, a count of steps daily timesteps from
// 2000-1-1 and as many values.
QByteArray runOfSteps(const QByteArray &keywordLines, int steps)
{
    // This time_steps line comes after the caller's keyword lines, so it decides the count even if
    // they hold one: a row below passes "time_steps:3" with steps of 2 to test that.
    QByteArray text = keywordLines + "time_steps:" + QByteArray::number(steps)
        + "\nEND_RUN_PREAMBLE\n";
    QByteArray values;
    for (int i = 0; i < steps; ++i) {
        // The month and day are written without leading zeros, like "2000-1-1", and addDays
        // carries over month ends, so even thousands of steps give real, different dates.
        text += QDate(2000, 1, 1).addDays(i).toString(QStringLiteral("yyyy-M-d")).toLatin1()
            + " 24:00\n";
        values += QByteArray::number(i) + "\n";
    }
    return text + seriesSlot("A", values) + "END_RUN\n";
}

// Compares field by field, with where naming the combination of settings and the run. A failed
// QVERIFY2 returns from this function only, so the caller goes on with its next run after the
// failure is recorded.
void compareRuns(const TsbRun &got, const TsbRun &expected, const QString &where)
{
    QVERIFY2(got._complete == expected._complete, qPrintable(where));
    QVERIFY2(got._hasTrace == expected._hasTrace, qPrintable(where));
    QVERIFY2(got._trace == expected._trace, qPrintable(where + ": " + got._trace));
    QVERIFY2(got._startDateTime == expected._startDateTime, qPrintable(where));
    QVERIFY2(got._endDateTime == expected._endDateTime, qPrintable(where));
    QVERIFY2(got._timeStepUnit == expected._timeStepUnit, qPrintable(where));
    QVERIFY2(got._unitQuantity == expected._unitQuantity, qPrintable(where));
    QVERIFY2(got._timeStepCount == expected._timeStepCount, qPrintable(where));
    QVERIFY2(got._consecutive == expected._consecutive, qPrintable(where));
    QVERIFY2(got._slotSet == expected._slotSet, qPrintable(where));
    QVERIFY2(got._ruleSet == expected._ruleSet, qPrintable(where));
    QVERIFY2(got._idxSequential == expected._idxSequential,
        qPrintable(where + QStringLiteral(": index %1").arg(got._idxSequential)));
    QVERIFY2(got._timesteps == expected._timesteps, qPrintable(where));
}

// Keeps a copy of every run as it starts.
class RunRecordingSink : public TsbReadSink
{
public:
    void runStarted(int, const TsbRun &run) override { runs.append(run); }
    // An empty task drops the series: this sink is after the runs alone.
    SeriesTask seriesStarted(int, int) override { return SeriesTask(); }
    QList<TsbRun> runs;
};

} // namespace

void TsbReaderTest::laterRunPreambles_data()
{
    // A row holds only the texts of its runs. What each must read as is worked out by the test
    // itself, so a row needs no expected values.
    QTest::addColumn<QByteArrayList>("runs");
    const QByteArray base = "start:2000-1-1 24:00\nend:2000-1-2 24:00\ntime_step_unit:day\n"
                            "unit_quantity:1\nconsecutive:1\n";
    const auto steps = [](const QByteArray &lines, int count = 2) { return runOfSteps(lines, count); };
    // The trace goes from 1 to 2, is missing, is empty, has blanks around it, and is plain again.
    // A run without a trace must not inherit the one before it, nor pass its lack of one on.
    QTest::newRow("traces") << QByteArrayList { steps("trace:1\n" + base),
        steps("trace:2\n" + base), steps(base), steps("trace:\n" + base),
        steps("trace:  7 \n" + base), steps("trace:8\n" + base) };
    // Between plain indices stand a text that is no number, an index line after a blank, and in
    // the last run no index line at all, which must not repeat the 3 of the run before.
    QTest::newRow("indices") << QByteArrayList { steps(base + "idx_sequential:0\n"),
        steps(base + "idx_sequential:1\n"), steps(base + "idx_sequential:0\n"),
        steps(base + "idx_sequential:x\n"), steps(base + " idx_sequential:5\n"),
        steps(base + "idx_sequential:3\n"), steps(base) };
    // The third run has its trace line after the common lines instead of before them, so a place
    // remembered from the run before does not hold for it.
    QTest::newRow("traces and indices") << QByteArrayList {
        steps("trace:1\n" + base + "idx_sequential:0\n"),
        steps("trace:2\n" + base + "idx_sequential:1\n"),
        steps(base + "trace:3\nidx_sequential:2\n"),
        steps("trace:4\n" + base + "idx_sequential:3\n"),
        steps("trace:5\n" + base + "idx_sequential:4\n")
    };
    // A run may hold two index lines. Which of them counts is settled by reading that run alone;
    // the last two runs have the extra line ahead of the common ones, so each differs from its
    // neighbour in the second index line only.
    QTest::newRow("a second index line") << QByteArrayList { steps(base + "idx_sequential:0\n"),
        steps(base + "idx_sequential:1\nidx_sequential:9\n"),
        steps(base + "idx_sequential:2\n"),
        steps("idx_sequential:9\n" + base + "idx_sequential:3\n"),
        steps("idx_sequential:9\n" + base + "idx_sequential:4\n") };
    QTest::newRow("a second trace line") << QByteArrayList { steps("trace:1\n" + base),
        steps("trace:2\n" + base + "trace:3\n"), steps("trace:4\n" + base),
        steps("trace:5\n" + base + "trace:6\n"), steps("trace:7\n" + base + "trace:8\n") };
    // The reading trims a keyword line first: blanks before a trace or index line leave it
    // the run's own, in a run that repeats the run before's bytes as in one that does not.
    QTest::newRow("trace and index lines after blanks") << QByteArrayList {
        steps(" trace:1\n" + base + "\tidx_sequential:4\n"),
        steps(" trace:1\n" + base + "\tidx_sequential:4\n"),
        steps("trace:2\n" + base + " idx_sequential:5\n"),
        steps("  trace:3\n" + base + "idx_sequential:6\n"),
        steps("  trace:3\n" + base + "idx_sequential:6\n") };
    // Each difference is followed by a run that goes back or repeats it. Here unit_quantity:2 is a
    // second line for a keyword the common lines already set to 1, while the replaced end date
    // keeps the preamble at the same length.
    QTest::newRow("a keyword line differs") << QByteArrayList { steps(base),
        steps(base + "unit_quantity:2\n"), steps(base), steps(base + "slot_set:s\n"),
        steps(base + "slot_set:s\n"), steps(QByteArray(base).replace("end:2000-1-2", "end:2000-1-3")) };
    QTest::newRow("more or fewer steps") << QByteArrayList { steps(base), steps(base, 3),
        steps(base, 3), steps(base, 1), steps(base, 2), steps(base + "time_steps:3\n", 2) };
    // The label is found together with the start of the slot behind it, because "2000-1-2 24:00"
    // also stands in the end: line, which has to stay as it is. The third run then has the
    // original label again.
    QTest::newRow("a timestep differs") << QByteArrayList { steps(base),
        steps(base).replace("2000-1-2 24:00\nobject", "2000-1-4 24:00\nobject"), steps(base) };
    // More than the reader looks ahead for a preamble it keeps.
    QTest::newRow("long preambles") << QByteArrayList { steps(base + "idx_sequential:0\n", 3000),
        steps(base + "idx_sequential:1\n", 3000), steps(base + "idx_sequential:2\n", 3000) };
}

void TsbReaderTest::laterRunPreambles()
{
    // Each run as the one run of a file of its own is what it must read as.
    QFETCH(QByteArrayList, runs);
    QList<TsbRun> expected;
    for (const QByteArray &run : runs) {
        TsbPackage alone;
        QVERIFY(readText("number_of_runs:1\nEND_PACKAGE_PREAMBLE\n" + run, alone).isOk());
        // Keeps a copy, since the package it came from is gone at the end of this turn.
        expected.append(alone.run(0));
    }
    const QByteArray text =
        "number_of_runs:" + QByteArray::number(runs.size()) + "\nEND_PACKAGE_PREAMBLE\n" + runs.join();
    for (const auto &[threads, window] :
        { std::pair { 1, 16 }, { 4, 100 }, { 2, 8191 }, { 1, 1 << 20 }, { 4, 1 << 20 } }) {
        for (const bool sunk : { false, true }) {
            QBuffer buffer;
            buffer.setData(text);
            buffer.open(QIODevice::ReadOnly);
            TsbPackage package;
            RunRecordingSink sink;
            const QString where = QStringLiteral("%1 threads, windows of %2%3")
                                      .arg(threads)
                                      .arg(window)
                                      .arg(sunk ? ", to a sink" : "");
            const Status status = package.read(&buffer, threads, window, sunk ? &sink : nullptr);
            QVERIFY2(status.isOk(), qPrintable(where + ": " + status.message()));
            for (qsizetype r = 0; r < runs.size(); ++r) {
                // A run handed to a sink is taken from what the sink recorded. value() gives a
                // default run when the sink got too few, so a missing run shows as a failed
                // comparison and not as a read past the end of the list.
                compareRuns(sunk ? sink.runs.value(r) : package.run(int(r)), expected.at(r),
                    where + QStringLiteral(", run %1").arg(r + 1));
            }
        }
    }
}

void TsbReaderTest::laterRunSlotHeaders()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    QFETCH(TsbSeries, values);
    for (const auto &[threads, window] : { std::pair { 1, 16 }, { 3, 16 }, { 4, 64 }, { 4, 100 },
             { 2, 8191 }, { 1, 1 << 20 }, { 4, 1 << 20 } }) {
        QBuffer buffer;
        buffer.setData(text);
        buffer.open(QIODevice::ReadOnly);
        TsbPackage package;
        const QString where = QStringLiteral("%1 threads, windows of %2").arg(threads).arg(window);
        const QString got = package.read(&buffer, threads, window, nullptr).message();
        // An empty message in the row stands for success, so the text is then compared with what a
        // default Status gives. The slot's values are looked at only in that case.
        QVERIFY2(got == (message.isEmpty() ? Status().message() : message),
            qPrintable(where + QStringLiteral(": ") + got));
        if (message.isEmpty())
            QVERIFY2(sameSeries(package.values(1, 0), values), qPrintable(where));
    }
}

void TsbReaderTest::laterRunsKeepOnlyTheirValues()
{
    const QByteArray runs2 = "number_of_runs:2\nEND_PACKAGE_PREAMBLE\n";
    const QByteArray run2 = "time_steps:3\nEND_RUN_PREAMBLE\n2001-1-1 24:00\n2001-1-2 24:00\n"
                            "2001-1-3 24:00\n";
    TsbPackage package;
    QVERIFY(readText(runs2 + runPreamble + seriesSlot("A") + "END_RUN\n" + run2
            + "object_name: Other\nslot_name: Z\nEND_SLOT_PREAMBLE\nunits: m\n"
              "scale: 2\n7\n8\n9\nEND_COLUMN\nEND_SLOT\nEND_RUN\n",
        package)
                .isOk());
    // The slots are described by the first run alone. Run 2 calls its slot Z, with units of m and
    // a scale of 2, and none of this replaces A's description; its three values still go to slot
    // 0, and its step count is its own.
    QCOMPARE(package.slotCount(), 1);
    QCOMPARE(package.slot(0)._slotName, QStringLiteral("A"));
    QCOMPARE(package.slot(0)._units, QStringList { QStringLiteral("cms") });
    QCOMPARE(package.values(1, 0), TsbSeries({ 7.0, 8.0, 9.0 }));
    QCOMPARE(package.run(1)._timeStepCount, 3);
}

void TsbReaderTest::smallPiecesReadTheSame_data()
{
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("window");
    // The columns are piece size, threads and window, in that order. The piece size limits what
    // the device hands over per call, so lines and even single numbers arrive cut apart.
    QTest::newRow("1 byte") << 1 << 1 << 1;
    QTest::newRow("7 bytes") << 7 << 1 << 7;
    QTest::newRow("8191 bytes") << 8191 << 1 << 8191;
    QTest::newRow("4 threads, windows of 8191") << 8191 << 4 << 8191;
    QTest::newRow("4 threads, windows of 100, pieces of 7") << 7 << 4 << 100;
    // A window of 1 << 24 bytes is larger than the whole text, so there is a single window for
    // many threads to share.
    QTest::newRow("16 threads, one window") << 8191 << 16 << (1 << 24);
    // Lines longer than the room kept for a tail, and than the whole window.
    QTest::newRow("3 threads, windows of 16") << 5 << 3 << 16;
}

void TsbReaderTest::smallPiecesReadTheSame()
{
    QFETCH(int, pieceSize);
    QFETCH(int, threads);
    QFETCH(int, window);
    const QByteArray runs2 = "number_of_runs:2\nEND_PACKAGE_PREAMBLE\n";
    // Values of every kind: the fast shape, blanks, NaN, exponents, garbage.
    const QByteArray values = "1.25\n -3 \nNaN\n";
    // Hides the file-wide preamble of the same name: the values above are three lines, so this run
    // needs three timesteps.
    const QByteArray runPreamble =
        "time_steps:3\nEND_RUN_PREAMBLE\n2000-1-1 24:00\n2000-1-2 24:00\n"
        "2000-1-3 24:00\n";
    QByteArray text = runs2;
    for (int r = 0; r < 2; ++r) {
        text += runPreamble;
        for (int s = 0; s < 300; ++s)
            text += seriesSlot("S" + QByteArray::number(s), values);
        text += "\nEND_RUN\n";
    }
    TsbPackage whole;
    QVERIFY(readText(text, whole).isOk());
    ChunkedDevice device(text, pieceSize);
    TsbPackage pieces;
    QVERIFY(pieces.read(&device, threads, window).isOk());
    QCOMPARE(pieces.slotCount(), 300);
    for (int r = 0; r < 2; ++r)
        for (int s = 0; s < 300; ++s)
            QVERIFY(sameSeries(pieces.values(r, s), whole.values(r, s)));
    QCOMPARE(pieces.slot(299)._slotName, QStringLiteral("S299"));
    // Comparing two reads with each other would not show a mistake common to both, so one value is
    // also checked against the text: " -3 " in the last slot of the second run.
    QCOMPARE(whole.values(1, 299).at(1), -3.0);
}

void TsbReaderTest::sinkTakesEverySeriesOnce_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("window");
    QTest::newRow("1 thread") << 1 << 100;
    QTest::newRow("4 threads, windows of 100") << 4 << 100;
    QTest::newRow("4 threads, windows of 8191") << 4 << 8191;
    QTest::newRow("16 threads, one window") << 16 << (1 << 24);
}

namespace {

// Keeps what a reader hands over, every call noted in the order made; the series tasks may
// run on any thread.
class CollectingSink : public TsbReadSink
{
public:
    // Of each dropEvery slots in a row the last is dropped: with the default 50 these are slots
    // 49, 99, 149 and so on. This mixes dropped and kept series in one read.
    explicit CollectingSink(int dropEvery = 50)
        : _dropEvery(dropEvery)
    {
    }
    // This and seriesStarted write to the plain lists without a lock, which relies on the reader
    // calling them one at a time. Only the task returned by seriesStarted takes the mutex.
    void runStarted(int runIndex, const TsbRun &run) override
    {
        startedRuns.append(runIndex);
        stepCounts.append(run._timeStepCount);
        calls.append(QStringLiteral("run %1 trace %2 index %3 steps %4 from %5")
                         .arg(runIndex)
                         .arg(run._hasTrace ? run._trace : QStringLiteral("none"))
                         .arg(run._idxSequential)
                         .arg(run._timeStepCount)
                         .arg(run._timesteps.value(0)));
    }
    SeriesTask seriesStarted(int runIndex, int slotIndex) override
    {
        calls.append(QStringLiteral("series %1 %2").arg(runIndex).arg(slotIndex));
        // Looks the slot up in the package while it is still being read: a first-run slot must
        // have its description by the time its series starts.
        if (package && runIndex == 0)
            firstRunNames.append(package->slot(slotIndex)._slotName);
        if (slotIndex % _dropEvery == _dropEvery - 1)
            return SeriesTask(); // dropped
        // The task holds a pointer to the sink, so the sink must outlive the last task. Values are
        // appended and not assigned, which makes a series delivered twice show up as two entries.
        return [this, runIndex, slotIndex](const TsbSeries &values) {
            std::lock_guard<std::mutex> lock(mutex);
            series[{ runIndex, slotIndex }].append(values);
        };
    }
    const TsbPackage *package = nullptr; // the package read, for its slots
    QStringList firstRunNames; // of each first-run slot as its series starts
    QList<int> startedRuns;
    QList<int> stepCounts;
    QStringList calls;
    std::mutex mutex;
    std::map<std::pair<int, int>, QList<TsbSeries>> series;

private:
    int _dropEvery;
};

} // namespace

void TsbReaderTest::sinkTakesEverySeriesOnce()
{
    QFETCH(int, threads);
    QFETCH(int, window);
    const int runs = 5;
    QByteArray text = "number_of_runs:" + QByteArray::number(runs) + "\nEND_PACKAGE_PREAMBLE\n";
    for (int r = 0; r < runs; ++r) {
        text += "time_steps:3\nEND_RUN_PREAMBLE\n2000-1-1 24:00\n2000-1-2 24:00\n2000-1-3 24:00\n";
        for (int s = 0; s < 200; ++s)
            text += seriesSlot("S" + QByteArray::number(s),
                QByteArray::number(r) + ".5\n" + QByteArray::number(s) + "\n-7\n");
        text += "END_RUN\n";
    }
    TsbPackage whole;
    QVERIFY(readText(text, whole).isOk());

    QBuffer device(&text);
    QVERIFY(device.open(QIODevice::ReadOnly));
    CollectingSink sink;
    TsbPackage streamed;
    sink.package = &streamed;
    QVERIFY(streamed.read(&device, threads, window, &sink).isOk());
    QCOMPARE(sink.firstRunNames.size(), 200);
    // A spot check at an index inside the list, so that names in a shifted order would be seen as
    // well as a wrong count.
    QCOMPARE(sink.firstRunNames.at(137), QStringLiteral("S137"));
    QCOMPARE(sink.startedRuns, QList<int>({ 0, 1, 2, 3, 4 }));
    QCOMPARE(sink.stepCounts, QList<int>({ 3, 3, 3, 3, 3 }));
    // Of 200 slots the sink drops 49, 99, 149 and 199, which leaves 196 per run and 980 in all.
    QCOMPARE(int(sink.series.size()), runs * 196);
    for (const auto &[key, delivered] : sink.series) {
        QCOMPARE(delivered.size(), 1);
        QVERIFY(sameSeries(delivered.first(), whole.values(key.first, key.second)));
    }
    QCOMPARE(streamed.slotCount(), 200);
    QCOMPARE(streamed.run(4)._timeStepCount, 0); // handed over, not kept
    QVERIFY(streamed.valuesRef(2, 0).empty());

    // After a failure, the series handed over are whole, and none of the failing slot.
    QByteArray broken = text;
    // Puts a blank line into the preamble of the very last slot, number 199 of the fifth run, so
    // everything before it has been read correctly when the failure comes.
    broken.insert(broken.lastIndexOf("slot_name: "), "\n");
    QBuffer brokenDevice(&broken);
    QVERIFY(brokenDevice.open(QIODevice::ReadOnly));
    CollectingSink brokenSink;
    TsbPackage failed;
    QCOMPARE(failed.read(&brokenDevice, threads, window, &brokenSink).message(),
        QStringLiteral("Cannot read slot preamble"));
    QVERIFY(!brokenSink.series.count({ runs - 1, 199 }));
    for (const auto &[key, delivered] : brokenSink.series)
        QVERIFY(sameSeries(delivered.first(), whole.values(key.first, key.second)));
}

void TsbReaderTest::sinkCallsInFileOrder_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("window");
    QTest::newRow("2 threads, windows of 64") << 2 << 64;
    QTest::newRow("4 threads, windows of 8191") << 4 << 8191;
    QTest::newRow("16 threads, one window") << 16 << (1 << 24);
}

void TsbReaderTest::sinkCallsInFileOrder()
{
    // Runs of short series, many batches of them, with runs of long series and of other
    // timesteps between them and a table slot in each: the sink gets the same calls in the
    // same order however many threads read, and every series' values once.
    QFETCH(int, threads);
    QFETCH(int, window);
    const int runs = 160;
    QByteArray text = "number_of_runs:" + QByteArray::number(runs) + "\nEND_PACKAGE_PREAMBLE\n";
    for (int r = 0; r < runs; ++r) {
        // Runs 60 and 61 are long and adjacent, run 130 is long and alone, so the reader has to
        // change over between short and long series in both directions.
        const bool longRun = r == 60 || r == 61 || r == 130;
        // Runs 17, 57, 97 and 137 have two timesteps, the long ones 70 and the others three. The
        // changes of length fall between otherwise similar runs.
        const int steps = longRun ? 70 : r % 40 == 17 ? 2 : 3;
        // Each ninth run, beginning with index 4, has trace 0; the others have their number
        // counted from one. The recorded calls include the trace, so a value carried over from a
        // neighbouring run would show.
        text += "trace:" + QByteArray::number(r % 9 == 4 ? 0 : r + 1) + "\nidx_sequential:"
            + QByteArray::number(r) + "\ntime_steps:" + QByteArray::number(steps)
            + "\nEND_RUN_PREAMBLE\n";
        for (int i = 0; i < steps; ++i)
            text += "2000-1-" + QByteArray::number(1 + i % 28) + " 24:00\n";
        for (int s = 0; s < 30; ++s) {
            if (s == 11) {
                text += "object_type: Reservoir\nobject_name: Lake\nslot_name: Table\nrows: 1\n"
                        "END_SLOT_PREAMBLE\nrow\nEND_SLOT\n";
                continue;
            }
            QByteArray values;
            for (int i = 0; i < steps; ++i)
                values += QByteArray::number(r * 1000 + s * 10 + i) + ".5\n";
            text += seriesSlot("S" + QByteArray::number(s), values);
        }
        text += "END_RUN\n";
    }
    TsbPackage whole;
    QVERIFY(readText(text, whole).isOk());
    // The package is local and thrown away, so what a read delivered can be seen in the sink
    // alone.
    const auto readWith = [&text](int threads, int window, CollectingSink &sink) {
        QBuffer device(&text);
        device.open(QIODevice::ReadOnly);
        TsbPackage streamed;
        return streamed.read(&device, threads, window, &sink);
    };
    CollectingSink one(7);
    QVERIFY(readWith(1, window, one).isOk());
    // Of the 30 slots one is a table and starts no series. The 29 others and the start of the run
    // make 30 calls per run, 4800 in all; dropped series count too, since the call is noted before
    // the decision.
    QCOMPARE(one.calls.size(), runs * 30);
    CollectingSink many(7);
    QVERIFY(readWith(threads, window, many).isOk());
    QCOMPARE(many.calls, one.calls);
    // With dropEvery 7 the slots 6, 13, 20 and 27 are dropped, so 25 of the 29 series per run
    // arrive.
    QCOMPARE(int(many.series.size()), runs * 25);
    for (const auto &[key, delivered] : many.series) {
        QCOMPARE(delivered.size(), 1);
        QVERIFY2(sameSeries(delivered.first(), whole.values(key.first, key.second)),
            qPrintable(QStringLiteral("run %1, slot %2").arg(key.first).arg(key.second)));
    }

    // Values that end early in a late run: the same failure, and the series before it whole.
    QByteArray broken = text;
    // Cuts out the first value of slot 20 in the last run. Adding 1 skips the line feed found in
    // front, and the 9 bytes are "159200.5" with its own line feed. Two values are left for three
    // timesteps. S20 is also a slot this sink drops, and the failure must be reported all the
    // same.
    broken.remove(broken.indexOf("\n159200.5\n") + 1, 9);
    const QString expected =
        QStringLiteral("Cannot read TSB file: The values of Lake.S20 in run 160 end before the "
                       "run's 3 time steps");
    for (const int readers : { 1, threads }) {
        QBuffer device(&broken);
        QVERIFY(device.open(QIODevice::ReadOnly));
        CollectingSink sink(7);
        TsbPackage failed;
        QCOMPARE(failed.read(&device, readers, window, &sink).message(), expected);
        for (const auto &[key, delivered] : sink.series)
            QVERIFY(sameSeries(delivered.first(), whole.values(key.first, key.second)));
    }
}

void TsbReaderTest::exceptionInASinkLeavesNoParsingBehind()
{
    // Memory that runs out while series are read ends the read with the exception; every
    // series' values must outlive the parsing in the background that writes into them, and
    // the runs of short series kept for the sink's own thread must outlive its calls (the
    // sanitized build sees a value written into memory given back).
    QByteArray values;
    for (int i = 0; i < 40; ++i)
        values += QByteArray::number(i) + ".25\n";
    QByteArray longSeries =
        "number_of_runs:1\nEND_PACKAGE_PREAMBLE\ntime_steps:40\nEND_RUN_PREAMBLE\n";
    for (int i = 0; i < 40; ++i)
        longSeries += "2000-1-" + QByteArray::number(1 + i % 28) + " 24:00\n";
    for (int s = 0; s < 600; ++s)
        longSeries += seriesSlot("S" + QByteArray::number(s), values);
    longSeries += "END_RUN\n";
    QByteArray shortSeries = "number_of_runs:100\nEND_PACKAGE_PREAMBLE\n";
    for (int r = 0; r < 100; ++r) {
        shortSeries += "trace:" + QByteArray::number(r + 1)
            + "\ntime_steps:2\nEND_RUN_PREAMBLE\n2000-1-1 24:00\n2000-1-2 24:00\n";
        for (int s = 0; s < 60; ++s)
            shortSeries += seriesSlot("S" + QByteArray::number(s));
        shortSeries += "END_RUN\n";
    }

    // Fails the failAt-th call, a run's start or a series'.
    class FailingSink : public TsbReadSink
    {
    public:
        explicit FailingSink(int failAt)
            : _failAt(failAt)
        {
        }
        void runStarted(int, const TsbRun &) override
        {
            // Counted before the comparison, so failAt begins at 1. Both kinds of calls share the
            // counter, which lets the exception come from the start of a run as well as from that
            // of a series.
            if (++_started == _failAt)
                throw std::bad_alloc();
        }
        SeriesTask seriesStarted(int, int) override
        {
            if (++_started == _failAt)
                throw std::bad_alloc();
            return [](const TsbSeries &) {};
        }

    private:
        int _failAt;
        int _started = 0;
    };
    for (QByteArray *text : { &longSeries, &shortSeries }) {
        // All the calls a full read makes: 1 run and 600 series, or 100 runs with 60 series each.
        // A failAt up to this number is therefore reached, and the read must throw.
        const int calls = text == &longSeries ? 601 : 6100;
        // Steps of 601 / 80 = 7 and 6100 / 80 = 76 give some 80 places of failure per text, from
        // the first call to close to the last.
        for (int failAt = 1; failAt <= calls; failAt += calls / 80) {
            QBuffer device(text);
            QVERIFY(device.open(QIODevice::ReadOnly));
            // The sink and the package are destroyed at the end of this turn. The read must not
            // let the exception out while a thread still works for them.
            FailingSink sink(failAt);
            TsbPackage package;
            bool threw = false;
            // The window varies with failAt between 1000 and 1299 bytes, so the exception meets
            // the background work in different states.
            try {
                (void)package.read(&device, 8, 1000 + failAt % 300, &sink);
            } catch (const std::bad_alloc &) {
                threw = true;
            }
            QVERIFY2(threw, qPrintable(QStringLiteral("call %1").arg(failAt)));
        }
    }
}

void TsbReaderTest::seriesTaskSeesEveryValue()
{
    // Every series crosses windows, so its lines lie in two or three of them; each task
    // must see all its values, however the threads share out the lines. A task run before
    // the last of its lines is parsed sees garbage, or memory already given back.
    QByteArray values;
    for (int i = 0; i < 40; ++i)
        values += QByteArray::number(i) + ".25\n";
    QByteArray text = "number_of_runs:1\nEND_PACKAGE_PREAMBLE\ntime_steps:40\nEND_RUN_PREAMBLE\n";
    for (int i = 0; i < 40; ++i)
        text += "2000-1-" + QByteArray::number(1 + i % 28) + " 24:00\n";
    for (int s = 0; s < 2000; ++s)
        text += seriesSlot("S" + QByteArray::number(s), values);
    text += "END_RUN\n";

    class CheckingSink : public TsbReadSink
    {
    public:
        void runStarted(int, const TsbRun &) override { }
        SeriesTask seriesStarted(int, int) override
        {
            return [this](const TsbSeries &series) {
                bool whole = series.size() == 40;
                // The comparison can be exact: small whole numbers plus 0.25 have an exact double.
                // The size is checked first, and the loop stops at the first wrong value.
                for (size_t i = 0; whole && i < series.size(); ++i)
                    whole = series[i] == double(i) + 0.25;
                if (!whole)
                    ++broken;
            };
        }
        // Tasks may run on several threads at once, so the count is atomic; a QVERIFY inside a
        // task would only return from the task.
        std::atomic<int> broken { 0 };
    };
    // The window grows by 37 bytes per pass, from 1000 to 2073, which moves the window borders to
    // other lines. The repetition also gives a rare order of threads a chance to occur.
    for (int pass = 0; pass < 30; ++pass) {
        QBuffer device(&text);
        QVERIFY(device.open(QIODevice::ReadOnly));
        CheckingSink sink;
        TsbPackage package;
        QVERIFY(package.read(&device, 8, 1000 + pass * 37, &sink).isOk());
        QCOMPARE(sink.broken.load(), 0);
    }
}

void TsbReaderTest::lineReaderMatchesTheDevice_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("pieceSize");
    QTest::newRow("blocks of 1") << 1 << 1000;
    QTest::newRow("blocks of 7, pieces of 1") << 7 << 1;
    QTest::newRow("blocks of 8191, pieces of 7") << 8191 << 7;
    QTest::newRow("default blocks, pieces of 8191") << int(TsbLineReader::defaultBlockSize) << 8191;
}

void TsbReaderTest::lineReaderMatchesTheDevice()
{
    QFETCH(int, blockSize);
    QFETCH(int, pieceSize);
    // A fixed seed gives the same text and the same order of calls each time, so a failure can be
    // repeated.
    QRandomGenerator random(4711);
    QByteArray text;
    while (text.size() < 60000) {
        // About one line in twenty may have up to 8999 characters, more than the smaller block
        // sizes, and the others have up to 11. Length 0 gives empty lines.
        const int length = random.bounded(0, random.bounded(20) == 0 ? 9000 : 12);
        for (int i = 0; i < length; ++i)
            text += char("END_RUN \t\r"[random.bounded(10)]);
        text += '\n';
    }
    text += "no final line feed";
    QBuffer reference;
    reference.setData(text);
    reference.open(QIODevice::ReadOnly);
    ChunkedDevice device(text, pieceSize);
    TsbLineReader reader(&device, blockSize);
    // There is no count to stop at: the loop ends when readLine finds nothing more. Each step
    // makes the same call on a QBuffer and on the reader and compares the results, and since peeks
    // do not advance, the two stay in step.
    for (int step = 0;; ++step) {
        const int action = random.bounded(3);
        if (action == 0) {
            const int size = random.bounded(1, 12);
            const QByteArray expected = reference.peek(size);
            const std::string_view got = reader.peek(size);
            QCOMPARE(QByteArray(got.data(), qsizetype(got.size())), expected);
        } else if (action == 1) {
            char c;
            const bool available = reference.getChar(&c);
            // QIODevice has no call to look at one character, so it is read and put back. At the
            // end there is none to put back, and the reader must give -1.
            if (available)
                reference.ungetChar(c);
            QCOMPARE(reader.peekChar(), available ? int(static_cast<unsigned char>(c)) : -1);
        } else {
            const QByteArray expected = reference.readLine();
            std::string_view got;
            const bool read = reader.readLine(got);
            // An empty line still holds its line feed, so an empty result from the device means
            // the end of the input and nothing else.
            QCOMPARE(read, !expected.isEmpty());
            if (!read)
                break;
            QCOMPARE(QByteArray(got.data(), qsizetype(got.size())), expected);
        }
    }
    QVERIFY(reference.atEnd());
}

void TsbReaderTest::fastNumbersAgreeWithTheExactRule()
{
    QRandomGenerator random(99);
    // Forms at the edges of the quick path: signed zeros, leading zeros, a missing digit on either
    // side of the point, blanks, letters after digits. 9007199254740993 lies between two
    // neighbouring doubles, so it has to be rounded as the exact rule does.
    QList<QByteArray> corpus = { "0", "-0", "00012.5000", "1084.49", "760000", "0.00", "1.00",
        "NaN", "nan", "-nan", "inf", "1.", ".5", "-.5", "1e5", "1E-5", "+1", "--1", "1-", "0x1A",
        "1_000", "12abc", " 1", "1 ",
        "123456789012345678901234567890.123456789012345678901234567890",
        "0." + QByteArray(400, '0') + "1", "1" + QByteArray(400, '0'), "9007199254740993",
        "2.2250738585072011e-308" };
    const QByteArray alphabet = "0123456789.-+eEnaNIif x\t";
    for (int i = 0; i < 200000; ++i) {
        QByteArray text;
        if (i % 2 == 0) {
            // Values as models write them: whole numbers, 2 to 12 decimals, flags.
            const double v =
                (random.generateDouble() - 0.3) * std::pow(10.0, random.bounded(-3, 12));
            text = QByteArray::number(v, 'f', random.bounded(0, 13));
        } else {
            const int length = random.bounded(1, 14);
            for (int j = 0; j < length; ++j)
                text += alphabet.at(random.bounded(int(alphabet.size())));
        }
        corpus.append(text);
    }
    QByteArray lines;
    for (const QByteArray &text : corpus) {
        const std::string_view view(text.constData(), size_t(text.size()));
        const double fast = parseTsbNumber(view);
        const double exact = parseTsbNumberSlow(view);
        // Compared by bytes, so a result that is off in its last bit or has lost the sign of a
        // zero counts as a difference.
        if (!sameDouble(fast, exact))
            QFAIL(qPrintable(QStringLiteral("\"%1\": %2 and %3")
                                 .arg(QString::fromLatin1(text))
                                 .arg(fast, 0, 'g', 17)
                                 .arg(exact, 0, 'g', 17)));
        // Texts whose length divides by three get a carriage return before the line feed. The
        // block parser must give the same value for both kinds of line.
        lines += text + (text.size() % 3 == 0 ? "\r\n" : "\n");
    }
    // The block parser, on the same texts as lines, the last one without its line feed.
    lines.chop(lines.endsWith("\r\n") ? 2 : 1);
    std::vector<double> values(size_t(corpus.size()));
    const char *p = lines.constData();
    const char *end = p + lines.size();
    // The call moves p past the lines it has parsed, which is why p can be used below as the start
    // of what is left. A line without its line feed is not counted, as it might be incomplete.
    const qsizetype parsed = parseTsbValueLines(p, end, values.data(), qsizetype(corpus.size()));
    QCOMPARE(parsed, corpus.size() - 1); // the last line has no line feed
    // The remaining line is converted on its own, so that the loop below can compare all the
    // entries.
    values.back() = parseTsbNumber(std::string_view(p, size_t(end - p)));
    for (qsizetype i = 0; i < corpus.size(); ++i) {
        const QByteArray &text = corpus.at(i);
        const double exact =
            parseTsbNumberSlow(std::string_view(text.constData(), size_t(text.size())));
        if (!sameDouble(values[size_t(i)], exact))
            QFAIL(qPrintable(QStringLiteral("line \"%1\": %2")
                                 .arg(QString::fromLatin1(text))
                                 .arg(values[size_t(i)])));
    }
}

void TsbReaderTest::integersAgreeWithTheToolkit()
{
    // Counts and indices: plain digits are read at once, anything else as the toolkit does.
    QList<QByteArray> corpus = { "0", "7", "007", "000000000", "123456789", "999999999",
        "1234567890", "2147483647", "2147483648", "-2147483648", "-5", "+5", " 5", "5 ", "",
        "1a", "a1", "99999999999", "0000000000012", "1.0", "\t3", "3\xa0" };
    QRandomGenerator random(5);
    const QByteArray alphabet = "0123456789 -+";
    for (int i = 0; i < 20000; ++i) {
        QByteArray text;
        const int length = random.bounded(1, 13);
        // With an odd i only the first ten characters are drawn, which are the digits; with an
        // even i blanks and signs come in too. Up to 12 characters make many of the numbers too
        // large for an int.
        for (int j = 0; j < length; ++j)
            text += alphabet.at(random.bounded(i % 2 ? 10 : int(alphabet.size())));
        corpus.append(text);
    }
    for (const QByteArray &text : corpus) {
        const int got = parseTsbInteger(std::string_view(text.constData(), size_t(text.size())));
        // toInt gives 0 for text it cannot read and for numbers outside the range of an int, so
        // 2147483647 comes back as it is and 2147483648 as 0. The parser must do the same.
        const int expected = QString::fromLatin1(text).toInt();
        if (got != expected)
            QFAIL(qPrintable(QStringLiteral("\"%1\": %2 and %3")
                                 .arg(QString::fromLatin1(text))
                                 .arg(got)
                                 .arg(expected)));
    }
}

void TsbReaderTest::lineFeedsAtEveryOffsetOfAChunk()
{
    // The search looks at 64 bytes at a time: a feed at every place of such a chunk, with
    // and without a second one, and counts that stop it short.
    for (int at = 0; at < 64; ++at) {
        // -1 stands for no second feed. 63 is the last byte of the chunk; when the first feed is
        // there already, nothing more is set and only one is expected.
        for (int second : { -1, 63 }) {
            // 130 bytes are two chunks of 64 and two more, so the search also goes through a full
            // chunk without a feed and a short rest.
            QByteArray text(130, 'x');
            text[at] = '\n';
            if (second > at)
                text[second] = '\n';
            const char *after = nullptr;
            const qsizetype found = findLineFeeds(text.constData(), text.constData() + text.size(), 5, after);
            QCOMPARE(found, qsizetype(second > at ? 2 : 1));
            // after points behind the last feed found and not to the end of the range: with feeds
            // at 10 and 63 it is 64, and with the limit of 1 below it is 11.
            QCOMPARE(after - text.constData(), qsizetype((second > at ? second : at) + 1));
            const qsizetype one = findLineFeeds(text.constData(), text.constData() + text.size(), 1, after);
            QCOMPARE(one, qsizetype(1));
            QCOMPARE(after - text.constData(), qsizetype(at + 1));
        }
        // None within the range given, though one follows it.
        QByteArray text(128, 'x');
        // The feed lies in the second chunk, and with at 0 it is the first byte after the range.
        // The search must not report it, and after then stays at the start.
        text[64 + at] = '\n';
        const char *after = nullptr;
        QCOMPARE(findLineFeeds(text.constData(), text.constData() + 64, 5, after), qsizetype(0));
        QCOMPARE(after, text.constData());
    }
}

void TsbReaderTest::brokenLongSeriesBeforeABrokenShortOne()
{
    // Run 1's series are long enough for the threads, run 2's are parsed as they are read:
    // the values of run 1 that end early, found behind the reading, are the failure, not run
    // 2's found first. Each broken column has its end lines after the line taken as a value.
    QByteArray values;
    // The numbers 0 to 68, which is all of run 1's values but the last, 69.
    for (int i = 0; i < 69; ++i)
        values += QByteArray::number(i) + "\n";
    // In run 1 the line "68", 3 bytes with its line feed, gives way to END_COLUMN: the values 0 to
    // 67 are followed by END_COLUMN, 69 and the real END_COLUMN, so the column still has 70 lines.
    // In run 2 END_SLOT takes the place of the second value, 1. Run 3 is whole.
    const QByteArray text = "number_of_runs:3\nEND_PACKAGE_PREAMBLE\n"
        + runOfSteps("", 70).replace(values, values.left(values.size() - 3) + "END_COLUMN\n")
        + runOfSteps("", 2).replace("0\n1\nEND_COLUMN", "0\nEND_SLOT\nEND_COLUMN")
        + runOfSteps("", 2);
    for (const auto &[threads, window] : { std::pair { 1, 64 }, { 4, 64 }, { 4, 1 << 20 } }) {
        QBuffer buffer;
        buffer.setData(text);
        buffer.open(QIODevice::ReadOnly);
        TsbPackage package;
        DroppingSink sink;
        QCOMPARE(package.read(&buffer, threads, window, &sink).message(),
            QStringLiteral("Cannot read TSB file: The values of Lake.A in run 1 end before the "
                           "run's 70 time steps"));
    }
}

void TsbReaderTest::laterRunSlotNamedOtherwiseEndsEarly_data()
{
    QTest::addColumn<int>("steps");
    QTest::addColumn<QByteArray>("slotName");
    QTest::addColumn<bool>("keepValues");
    // Short series are parsed where they lie, longer ones by the threads.
    QTest::newRow("short, to a sink") << 2 << QByteArray("slot_name: B") << false;
    QTest::newRow("longer, to a sink") << 70 << QByteArray("slot_name: B") << false;
    QTest::newRow("longer, kept") << 70 << QByteArray("slot_name: B") << true;
    // The replacement keeps the name A and adds a second object_name line behind the first. The
    // later line wins, so the slot is Town.A.
    QTest::newRow("longer, another object")
        << 70 << QByteArray("slot_name: A\nobject_name: Town") << false;
}

void TsbReaderTest::laterRunSlotNamedOtherwiseEndsEarly()
{
    // Run 2 names its slot otherwise than run 1: the failure names the slot whose values end
    // early, on one thread or several.
    QFETCH(int, steps);
    QFETCH(QByteArray, slotName);
    QFETCH(bool, keepValues);
    // The last two value lines and END_COLUMN. Together they occur once in the text, so the
    // replacement below hits the end of the column and no label: with 2 steps "0, 1, END_COLUMN"
    // becomes "0, END_SLOT, END_COLUMN".
    const QByteArray last = QByteArray::number(steps - 2) + "\n" + QByteArray::number(steps - 1)
        + "\nEND_COLUMN";
    const QByteArray text = "number_of_runs:2\nEND_PACKAGE_PREAMBLE\n" + runOfSteps("", steps)
        + runOfSteps("", steps)
              .replace("slot_name: A", slotName)
              .replace(last, QByteArray::number(steps - 2) + "\nEND_SLOT\nEND_COLUMN");
    // Must not be Lake.A, the name the package keeps from run 1: the message goes by the names in
    // the run that failed.
    const QString named = slotName.contains("Town") ? "Town.A" : "Lake.B";
    for (const auto &[threads, window] : { std::pair { 1, 64 }, { 4, 64 }, { 4, 1 << 20 } }) {
        QBuffer buffer;
        buffer.setData(text);
        buffer.open(QIODevice::ReadOnly);
        TsbPackage package;
        DroppingSink sink;
        QCOMPARE(package.read(&buffer, threads, window, keepValues ? nullptr : &sink).message(),
            QStringLiteral("Cannot read TSB file: The values of %1 in run 2 end before the run's "
                           "%2 time steps")
                .arg(named)
                .arg(steps));
    }
}

void TsbReaderTest::laterRunWithMoreTimesteps_data()
{
    QTest::addColumn<int>("more");
    QTest::addColumn<int>("threads");
    QTest::newRow("one more, one thread") << 1 << 1;
    QTest::newRow("one more, four threads") << 1 << 4;
    QTest::newRow("forty more, four threads") << 40 << 4;
    // Past the series short enough to be parsed where they lie: handed to the threads.
    QTest::newRow("seventy more, four threads") << 70 << 4;
}

void TsbReaderTest::laterRunWithMoreTimesteps()
{
    // The second run is longer than the first: a series buffer given back by the first
    // run's series must grow, on every path the values take.
    QFETCH(int, more);
    QFETCH(int, threads);
    // Run 1 counts up from 0 and run 2 from 100, so a value left in a reused buffer from the first
    // run cannot pass for one of the second.
    auto run = [](int steps, int offset) {
        QByteArray text = "time_steps:" + QByteArray::number(steps) + "\nEND_RUN_PREAMBLE\n";
        for (int i = 0; i < steps; ++i)
            text += "2000-1-" + QByteArray::number(i % 28 + 1) + " 24:00\n";
        for (const char *name : { "A", "B" }) {
            QByteArray values;
            for (int i = 0; i < steps; ++i)
                values += QByteArray::number(offset + i) + '\n';
            text += seriesSlot(name, values);
        }
        return text + "END_RUN\n";
    };
    const QByteArray file = "number_of_runs:2\nEND_PACKAGE_PREAMBLE\n" + run(3, 0) + run(3 + more, 100);
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    TsbSeries expected;
    for (int i = 0; i < 3 + more; ++i)
        expected.push_back(100.0 + i);
    TsbPackage package;
    QVERIFY(package.read(&buffer, threads, 64).isOk());
    for (int s = 0; s < 2; ++s) {
        QCOMPARE(package.values(1, s), expected);
        QCOMPARE(package.values(0, s), TsbSeries({ 0.0, 1.0, 2.0 }));
    }
    // Through a sink the buffers are reused from run to run.
    buffer.seek(0);
    TsbPackage streamed;
    CollectingSink sink;
    QVERIFY(streamed.read(&buffer, threads, 64, &sink).isOk());
    // A list of exactly one series, so the comparison fails on wrong values, on a series that
    // never came and on one delivered twice.
    const QList<TsbSeries> longer { expected };
    const QList<TsbSeries> shorter { TsbSeries({ 0.0, 1.0, 2.0 }) };
    for (int s = 0; s < 2; ++s) {
        QCOMPARE(sink.series[std::make_pair(1, s)], longer);
        QCOMPARE(sink.series[std::make_pair(0, s)], shorter);
    }
}

void TsbReaderTest::windowBuffersAroundSliceMultiples_data()
{
    // A file of S bytes gets window buffers of b + b / 4 + 1 bytes, b = S + 1, first touched
    // by the threads in slices of 256 KiB: sizes just below, at and just above a multiple.
    QTest::addColumn<int>("fileSize");
    const int slice = 256 * 1024;
    for (const int multiple : { 5, 6 }) {
        for (const int offset : { -1, 0, 1 }) {
            // Looks for a b whose buffer size is exactly the target, near four fifths of it. Some
            // targets have none because b / 4 is rounded down, and they get no row: for 5 slices,
            // 1310720 bytes, a b of 1048575 gives 1310719 and 1048576 gives 1310721. Those two are
            // the rows for -1 and +1.
            const int target = multiple * slice + offset;
            for (int b = target * 4 / 5 - 4; b < target * 4 / 5 + 4; ++b) {
                if (b + b / 4 + 1 == target)
                    QTest::addRow("%d slices %+d", multiple, offset) << b - 1;
            }
        }
    }
}

void TsbReaderTest::windowBuffersAroundSliceMultiples()
{
    QFETCH(int, fileSize);
    // One run of one long series, padded in the package preamble to the size wanted.
    const int steps = (fileSize - 500) / 19; // a label of 15 bytes and a value of 4 each
    QByteArray values;
    for (int i = 0; i < steps; ++i)
        values += "1.5\n";
    QByteArray labels;
    for (int i = 0; i < steps; ++i)
        labels += "2000-1-1 24:00\n";
    QByteArray body = "time_steps:" + QByteArray::number(steps) + "\nEND_RUN_PREAMBLE\n" + labels
        + seriesSlot("A", values) + "END_RUN\n";
    QByteArray head = "name:pad\nnumber_of_runs:1\n";
    // 21 is the length of "END_PACKAGE_PREAMBLE" with its line feed, which is added after the
    // padding.
    const qsizetype padding = fileSize - (head.size() + body.size() + 21);
    if (padding < 2)
        QSKIP("the padding does not fit");
    // One x, padding - 2 more and a line feed make exactly padding bytes, hence the lower limit of
    // 2. The line is no known keyword, and the package preamble passes over it.
    head += "x" + QByteArray(padding - 2, 'x') + "\n";
    const QByteArray file = head + "END_PACKAGE_PREAMBLE\n" + body;
    QCOMPARE(file.size(), qsizetype(fileSize));
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    TsbPackage package;
    // A window of 8 MiB is larger than any of these files, so the buffer size follows from the
    // file's size as described with the rows.
    QVERIFY(package.read(&buffer, 4, 8 << 20).isOk());
    QCOMPARE(int(package.values(0, 0).size()), steps);
    QCOMPARE(package.values(0, 0).back(), 1.5);
}

void TsbReaderTest::endlessInputEndsAtTheLineBound()
{
    // A device that never sends a line feed: the line ends the input at the bound, and the
    // reading fails the ordinary way instead of growing until memory runs out.
    class Endless : public QIODevice
    {
    public:
        // Unbuffered keeps QIODevice from reading ahead into a buffer of its own, so served counts
        // what the reader itself asked for.
        Endless() { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
        bool isSequential() const override { return true; }
        qint64 served = 0;

    protected:
        qint64 readData(char *data, qint64 maxSize) override
        {
            // Always fills the whole request and reports neither an end nor an error, so only the
            // reader's own bound can stop the reading.
            std::memset(data, 'x', size_t(maxSize));
            served += maxSize;
            return maxSize;
        }
        qint64 writeData(const char *, qint64) override { return -1; }
    };
    Endless device;
    TsbPackage package;
    QCOMPARE(package.read(&device).message(), QStringLiteral("Cannot read package preamble"));
    // The lower limit shows that a line is not given up before the bound, the upper one that at
    // most 64 MiB more are fetched beyond it.
    QVERIFY(device.served >= TsbLineReader::maxLineBytes);
    QVERIFY(device.served < TsbLineReader::maxLineBytes + (64 << 20));
}


void TsbReaderTest::fileReadInSlicesReadsTheSame_data()
{
    // Files of about 1.4 MB: windows of several slices, a last window shorter than its
    // slices, carriage returns that slice boundaries fall between or next to, and series
    // of two values and of thousands, which span chunks of the line feed index and windows.
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("window");
    QTest::addColumn<bool>("crlf");
    QTest::addColumn<int>("steps");
    QTest::newRow("2 threads, windows of 2 slices") << 2 << 600 * 1024 << false << 2;
    QTest::newRow("4 threads, windows of 4 slices, CR LF") << 4 << (1 << 20) << true << 2;
    QTest::newRow("16 threads, one window, CR LF") << 16 << (8 << 20) << true << 2;
    // The window is no multiple of a round block size, so the borders of windows and slices fall
    // at irregular places in the lines.
    QTest::newRow("3 threads, uneven slices, CR LF") << 3 << 777777 << true << 2;
    QTest::newRow("2 threads, long series") << 2 << 600 * 1024 << false << 3001;
    QTest::newRow("5 threads, uneven slices, long series") << 5 << 800001 << false << 3001;
    QTest::newRow("4 threads, long series, CR LF") << 4 << (1 << 20) << true << 3001;
}

void TsbReaderTest::fileReadInSlicesReadsTheSame()
{
    QFETCH(int, threads);
    QFETCH(int, window);
    QFETCH(bool, crlf);
    QFETCH(int, steps);
    QByteArray run = "time_steps:" + QByteArray::number(steps) + "\nEND_RUN_PREAMBLE\n";
    for (int i = 0; i < steps; ++i)
        run += "2000-1-1 24:00\n";
    // 4000 slots of two values or 20 slots of 3001: both give a text over the million bytes
    // checked below, one mostly of headers and the other mostly of values.
    const int slots = steps < 100 ? 4000 : 20;
    QByteArray text = "number_of_runs:3\nEND_PACKAGE_PREAMBLE\n";
    for (int r = 0; r < 3; ++r) {
        text += run;
        for (int s = 0; s < slots; ++s) {
            // Even timesteps are written with an exponent and a blank behind, odd ones with two
            // decimals: slot 5 begins "5e1 ", which is 50, and then "6.25".
            QByteArray values;
            for (int i = 0; i < steps; ++i)
                values += QByteArray::number(s + i) + (i % 2 ? ".25\n" : "e1 \n");
            text += seriesSlot("S" + QByteArray::number(s), values);
        }
        text += "\nEND_RUN\n";
    }
    TsbPackage lf;
    QVERIFY(readText(text, lf).isOk());
    if (crlf)
        text.replace("\n", "\r\n");
    // Either the text spans more than one and a half windows, so that there is more than one, or
    // all of it fits into a single window; otherwise the row would not test what its name says.
    QVERIFY(text.size() > 3 * window / 2 || window > text.size());
    QVERIFY(text.size() > 1000000);
    QTemporaryFile file;
    QVERIFY(file.open());
    QCOMPARE(file.write(text), qint64(text.size()));
    file.close();
    // Closing writes out what was buffered, and opening again starts at the first byte.
    // QTemporaryFile keeps the same file under its name meanwhile.
    QVERIFY(file.open());
    if (crlf)
        file.setTextModeEnabled(true);
    TsbPackage package;
    QVERIFY(package.read(&file, threads, window).isOk());
    // The position counts the bytes in the file, carriage returns included, even though text mode
    // drops them from what is read.
    QCOMPARE(file.pos(), qint64(text.size())); // where reading it as a stream leaves it
    QCOMPARE(package.slotCount(), slots);
    for (int r = 0; r < 3; ++r)
        for (int s = 0; s < slots; ++s)
            QVERIFY(sameSeries(package.values(r, s), lf.values(r, s)));
    // A value known from the text, as both packages come from the same reader: slot s holds s + 1
    // and .25 at its second timestep, so the last of 4000 slots gives 4000.25.
    QCOMPARE(package.values(2, slots - 1).at(1), slots + 0.25);
}

// Makes a main function that runs the tests without an application object. The include after it
// brings in the code moc generates for the Q_OBJECT class defined in this source file.
QTEST_APPLESS_MAIN(TsbReaderTest)
#include "TsbReaderTest.moc"
