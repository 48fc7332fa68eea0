/*
 * Runs whole conversions with AnnualizeTsb, from source text to annual text, and compares bytes or
 * error messages. Text builders make package preambles, runs and slots, and annualRun() makes the
 * output expected for them. Most tests go through convert(), which writes the control text to a
 * file, wires an engine to two buffers and returns its status. One test uses devices of its own to
 * see how much of the result is written while the source is still being read. The last test builds
 * random packages and reads the results back with TsbPackage.
 */
#include "annualize/AnnualizeTsb.h"
#include "tsb/TsbPackage.h"
#include "utils/Diagnostics.h"
#include "utils/WorkerThreads.h"
#include <QBuffer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <mutex>

namespace {

// Gives twelve lines a year, each the last day of a month at 24:00, such as "2000-2-29 24:00".
// runPreamble() announces the same number in time_steps, so the two have to change together.
QByteArray monthLabels(int firstYear, int years)
{
    QByteArray text;
    for (int y = firstYear; y < firstYear + years; ++y)
        for (int m = 1; m <= 12; ++m)
            text += QByteArray::number(y) + '-' + QByteArray::number(m) + '-'
                + QByteArray::number(QDate(y, m, 1).daysInMonth()) + " 24:00\n";
    return text;
}

// The start is the first label, the end of January, and not the beginning of the year. A caller
// may pass another unit, but the labels stay monthly.
QByteArray runPreamble(int firstYear, int years, const char *unit = "month")
{
    return "start:" + QByteArray::number(firstYear) + "-1-31 24:00\nend:"
        + QByteArray::number(firstYear + years - 1) + "-12-31 24:00\ntime_step_unit:" + unit
        + "\nunit_quantity:1\ntime_steps:" + QByteArray::number(12 * years)
        + "\nconsecutive:1\nidx_sequential:0\nEND_RUN_PREAMBLE\n" + monthLabels(firstYear, years);
}

// The values need one number per line with a newline after the last, because END_COLUMN follows
// directly. Their number is not checked here against the timesteps of the run.
QByteArray seriesSlot(const char *type, const char *object, const char *name, const char *units,
    const QByteArray &values)
{
    return QByteArray("object_type: ") + type + "\nobject_name: " + object + "\nslot_name: " + name
        + "\nEND_SLOT_PREAMBLE\nunits: " + units + "\nscale: 1\n" + values
        + "END_COLUMN\nEND_SLOT\n";
}

// Both ends are included, so numbers(1, 24) fills two years of months. Their sums are 78 for the
// first year and 222 for the second.
QByteArray numbers(int from, int to)
{
    QByteArray text;
    for (int v = from; v <= to; ++v)
        text += QByteArray::number(v) + '\n';
    return text;
}

// A table has rows and cols in its preamble and neither units, scale nor END_COLUMN. It stands for
// a slot that is no series and cannot be annualized.
const QByteArray table = "object_type: Reservoir\nobject_name: Lake\nslot_name: Table\nrows: 1\n"
                         "cols: 2\nEND_SLOT_PREAMBLE\n1 2\nEND_SLOT\n";

// One run: Outflow 1..24 (or offset), Level 10 with one NaN then 20, a table, a Salinity slot
// and one without a method.
QByteArray runText(int firstYear, int offset)
{
    // The single NaN lies in the first year, which tells an average that skips it (10) from one
    // that counts it in the divisor (110 / 12).
    const QByteArray level =
        "10\n10\n10\nNaN\n10\n10\n10\n10\n10\n10\n10\n10\n" + QByteArray("20\n").repeated(12);
    return runPreamble(firstYear, 2)
        + seriesSlot("Reservoir", "Lake", "Outflow", "cms", numbers(1 + offset, 24 + offset))
        + seriesSlot("Reservoir", "Lake", "Level", "ft", level) + table
        + seriesSlot("Reservoir", "Lake", "Salt", "mg/l", numbers(1, 24))
        + seriesSlot("City", "Town", "Demand", "cms", numbers(1, 24)) + "END_RUN\n";
}

// A source with this preamble needs two runs after it. The other fields are filled so that a test
// can see them arrive unchanged in the result.
const QByteArray packagePreamble2 =
    "name:basin\nowner:me\ndescription:d\ncreate_date:2020-1-1 12:00\n"
    "number_of_runs:2\nEND_PACKAGE_PREAMBLE\n";
// The three lines match by object name, by object type and by wildcard. The lower case averagenan
// still comes out as AverageNaN. Salinity is accepted as a method but not annualized, and
// Town.Demand matches no line, so a run of runText() yields two slots out of five.
const QByteArray control = "Lake.Outflow: Sum\nReservoir.Level: averagenan\n*.Salt: Salinity\n";

// Each slot gains a method line. Sum also extends the units to "cms summed over the year", while
// AverageNaN leaves "ft" as it is. Tables, Salinity slots and slots without a method do not
// appear.
QByteArray annualRun(int firstYear, const QByteArray &outflow, const QByteArray &level)
{
    const QByteArray y1 = QByteArray::number(firstYear) + "-12-31 24:00";
    const QByteArray y2 = QByteArray::number(firstYear + 1) + "-12-31 24:00";
    return "start:" + y1 + "\nend:" + y2
        + "\ntime_step_unit:year\nunit_quantity:1\ntime_steps:2\n"
          "consecutive:1\nidx_sequential:0\nEND_RUN_PREAMBLE\n"
        + y1 + "\n" + y2 + "\n"
        + "object_type: Reservoir\nobject_name: Lake\nslot_name: Outflow\nEND_SLOT_PREAMBLE\n"
          "units: cms summed over the year\nscale: 1\nmethod: Sum\n"
        + outflow + "END_COLUMN\nEND_SLOT\n"
        + "object_type: Reservoir\nobject_name: Lake\nslot_name: Level\nEND_SLOT_PREAMBLE\n"
          "units: ft\nscale: 1\nmethod: AverageNaN\n"
        + level + "END_COLUMN\nEND_SLOT\nEND_RUN\n";
}

// A result device any thread may write: it keeps what it gets and counts it.
class CollectingDevice : public QIODevice
{
public:
    CollectingDevice() { open(QIODevice::WriteOnly); }
    QByteArray data()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _data;
    }
    // Atomic, so that WatchingSource can read the count from another thread without taking the
    // lock.
    std::atomic<qint64> written { 0 };

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        // The lock is shared with data(), so a copy of the bytes is never taken in the middle of
        // an append. The count rises only after the append, so it does not run ahead of the bytes
        // held.
        std::lock_guard<std::mutex> lock(_mutex);
        _data.append(data, size);
        written += size;
        return size;
    }

private:
    std::mutex _mutex;
    QByteArray _data;
};

// A source that notes how much of the result was written when its last bytes were read.
class WatchingSource : public QBuffer
{
public:
    WatchingSource(const QByteArray &text, CollectingDevice &result)
        : _result(result)
    {
        // The text has to be set before open(), because QBuffer ignores setData() while it is
        // open.
        setData(text);
        open(QIODevice::ReadOnly);
    }
    // Stays at -1 until a read reaches the end of the text.
    qint64 writtenBeforeTheEnd = -1;

protected:
    qint64 readData(char *data, qint64 size) override
    {
        const qint64 read = QBuffer::readData(data, size);
        // QIODevice moves pos() only after readData() returns, so the bytes just read are added
        // here. The test for a negative value keeps the first note and lets later reads pass.
        if (read > 0 && pos() + read >= buffer().size() && writtenBeforeTheEnd < 0)
            writtenBeforeTheEnd = _result.written;
        return read;
    }

private:
    // Held by reference, so the result device has to outlive the source. The test declares it
    // first for that reason.
    CollectingDevice &_result;
};

} // namespace

class AnnualizeTsbTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls this before the other tests. If it fails, they are not run, as they would have
    // no place for the control file.
    void initTestCase() { QVERIFY(_dir.isValid()); }
    void setters();
    void defaultEngineRefusesToRun();
    void convertsTwoRuns();
    void resultIsWrittenAsItGoes_data();
    void resultIsWrittenAsItGoes();
    void runWithAnotherRangeIsRecalculated();
    void diagnosticsOfARun();
    void methodLinesInSlotOrder();
    void failures_data();
    void failures();
    void dailyAcrossASkippedLocalMidnight();
    void runsWhoseSlotsDiffer();

private:
    Status convert(const QByteArray &source, const QByteArray &controlText, QByteArray &result,
        int endMonth = 12);
    QTemporaryDir _dir;
};

// The engine takes the control text by file name, so it goes through a file, while source and
// result stay in memory.
Status AnnualizeTsbTest::convert(
    const QByteArray &source, const QByteArray &controlText, QByteArray &result, int endMonth)
{
    const QString controlPath = _dir.filePath(QStringLiteral("control.txt"));
    QFile file(controlPath);
    // Each call reuses the same path; Truncate removes the lines of the previous call.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return Status("cannot write the control file");
    file.write(controlText);
    // Closing flushes the text to disk before the engine opens the file by its name.
    file.close();
    QBuffer in;
    in.setData(source);
    in.open(QIODevice::ReadOnly);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    AnnualizeTsb engine;
    (void)engine.setSourceDevice(&in);
    (void)engine.setResultDevice(&out);
    (void)engine.setControlFileName(controlPath);
    (void)engine.setEndMonth(endMonth);
    const Status status = engine.annualize();
    // Copied whatever the status is, so after a failure the caller holds what was written up to
    // then.
    result = out.data();
    return status;
}

void AnnualizeTsbTest::setters()
{
    AnnualizeTsb engine;
    QCOMPARE(engine.setSourceDevice(nullptr).message(),
        QStringLiteral("Source TSB device pointer cannot be NULL"));
    QCOMPARE(engine.setResultDevice(nullptr).message(),
        QStringLiteral("Result annual TSB device pointer cannot be NULL"));
    QCOMPARE(engine.setControlFileName(QString()).message(),
        QStringLiteral("Method specification file name cannot be blank"));
    // Only an empty name is refused. A single space passes, and the setter does not look for the
    // file.
    QVERIFY(engine.setControlFileName(QStringLiteral(" ")).isOk());
    QVERIFY(engine.setEndMonth(12).isOk());
    // The values just outside the range and a negative one are refused, while 12 and 1 are
    // accepted as its two ends.
    for (int month : { 0, 13, -1 })
        QCOMPARE(engine.setEndMonth(month).message(),
            QStringLiteral("Integer for the end of year month is out of the range 1 to 12"));
    QVERIFY(engine.setEndMonth(1).isOk());
}

void AnnualizeTsbTest::defaultEngineRefusesToRun()
{
    const QString unset = QStringLiteral("Input TSB file device, output annual file device, "
                                         "control file path, or end year month not set");
    AnnualizeTsb engine;
    QCOMPARE(engine.annualize().message(), unset);
    // Each of the four settings alone missing is refused just the same.
    QBuffer source, result;
    source.open(QIODevice::ReadOnly);
    result.open(QIODevice::WriteOnly);
    // Each round leaves out the setting whose number equals missing and makes the other three. The
    // file methods.txt need not exist, since the check of the settings comes before the control
    // file is read.
    for (int missing = 0; missing < 4; ++missing) {
        AnnualizeTsb partly;
        if (missing != 0)
            QVERIFY(partly.setSourceDevice(&source).isOk());
        if (missing != 1)
            QVERIFY(partly.setResultDevice(&result).isOk());
        if (missing != 2)
            QVERIFY(partly.setControlFileName(QStringLiteral("methods.txt")).isOk());
        if (missing != 3)
            QVERIFY(partly.setEndMonth(12).isOk());
        QCOMPARE(partly.annualize().message(), unset);
    }
    QVERIFY(result.data().isEmpty());
}

void AnnualizeTsbTest::convertsTwoRuns()
{
    QByteArray result;
    // The second run has 100 added to each Outflow value, so each sum grows by 12 * 100: 78
    // becomes 1278 and 222 becomes 1422. Level does not change.
    const Status status =
        convert(packagePreamble2 + runText(2000, 0) + runText(2000, 100), control, result);
    QVERIFY2(status.isOk(), qPrintable(status.message()));
    // Sums 1..12 = 78 and 13..24 = 222; Level: 110 / 12 (the NaN counts in the divisor), 20.
    const QByteArray level = "9.166666666667\n20.000000000000\n";
    QCOMPARE(result,
        "name:basin\nowner:me\ndescription:d\ncreate_date:2020-1-1 12:00\n"
        "number_of_runs:2\nEND_PACKAGE_PREAMBLE\n"
            + annualRun(2000, "78.000000000000\n222.000000000000\n", level)
            + annualRun(2000, "1278.000000000000\n1422.000000000000\n", level));
}

void AnnualizeTsbTest::resultIsWrittenAsItGoes_data()
{
    QTest::addColumn<bool>("broken");
    QTest::newRow("whole") << false;
    QTest::newRow("last run broken") << true;
}

void AnnualizeTsbTest::resultIsWrittenAsItGoes()
{
    // The result gets the runs read so far while the source is still being read.
    QFETCH(bool, broken);
    const int runs = 3000; // a result of megabytes: many blocks of the writer
    QByteArray text = "number_of_runs:" + QByteArray::number(runs) + "\nEND_PACKAGE_PREAMBLE\n";
    // The source leaves out the four descriptive fields, and the writer still puts out their names
    // with nothing after the colon.
    QByteArray expected = "name:\nowner:\ndescription:\ncreate_date:\n" + text;
    for (int r = 0; r < runs; ++r) {
        text += runText(2000, r);
        // The offset r raises each sum by 12 * r, so run 2 expects 102 and 246. Different numbers
        // in each run would show runs written twice or in the wrong order.
        expected += annualRun(2000,
            QByteArray::number(78 + 12 * r) + ".000000000000\n" + QByteArray::number(222 + 12 * r)
                + ".000000000000\n",
            "9.166666666667\n20.000000000000\n");
    }
    // The empty line lands inside the preamble of the last slot of the last run. The reader
    // therefore meets the error only after the other runs have passed through.
    if (broken)
        text.insert(text.lastIndexOf("slot_name: "), "\n");
    const QString controlPath = _dir.filePath(QStringLiteral("control.txt"));
    QFile file(controlPath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(control);
    file.close();

    CollectingDevice result;
    // A conversion that gathered its whole result first would leave the note at 0. With a single
    // worker thread more than half of the result has to be written by the time the last source
    // bytes are read.
    WatchingSource source(text, result);
    AnnualizeTsb engine;
    (void)engine.setSourceDevice(&source);
    (void)engine.setResultDevice(&result);
    (void)engine.setControlFileName(controlPath);
    (void)engine.setEndMonth(12);
    const Status status = engine.annualize();
    if (broken) {
        // Only the message is compared here, since runs before the broken one may already have
        // reached the result.
        QCOMPARE(status.message(), QStringLiteral("Cannot read slot preamble"));
        return;
    }
    QVERIFY2(status.isOk(), qPrintable(status.message()));
    QCOMPARE(result.data(), expected);
    // With several threads the reader reads windows of megabytes ahead of the parsing, more
    // than this source holds.
    if (UtilsNS::workerThreadCount() == 1)
        QVERIFY(source.writtenBeforeTheEnd > expected.size() / 2);
}

void AnnualizeTsbTest::runWithAnotherRangeIsRecalculated()
{
    // Both runs have 24 months but different years. Reusing the annual timesteps of the first run
    // would put 2000 and 2001 into the second, so the preamble and the label list are both
    // checked.
    QByteArray result;
    QVERIFY(
        convert(packagePreamble2 + runText(2000, 0) + runText(2003, 0), control, result).isOk());
    QVERIFY(result.contains("END_RUN\nstart:2003-12-31 24:00\nend:2004-12-31 24:00\n"));
    QVERIFY(result.contains("END_RUN_PREAMBLE\n2003-12-31 24:00\n2004-12-31 24:00\n"));
}

void AnnualizeTsbTest::diagnosticsOfARun()
{
    // The timestep lines come twice because the second run has another range. Methods are assigned
    // once, from the first run, but the lines about the table and the Salinity slot return for
    // each run. Town.Demand has no method and is named only at the assignment. The closing count
    // is of slots, not of slots times runs.
    const QStringList expected = {
        "Yearfold Starting calculation of new annual timesteps ",
        "Yearfold \"Using December as the year end for calculations.\" ",
        "Yearfold \"New annual start timestep is 2000-12-31 24:00\" ",
        "Yearfold \"New annual end timestep is 2001-12-31 24:00\" ",
        "Yearfold Finished calculation of new annual timesteps ",
        "Yearfold Starting assignment of methods to slots ",
        "Yearfold \"Lake.Outflow assigned method of Sum\" ",
        "Yearfold \"Lake.Level assigned method of AverageNaN\" ",
        "Yearfold \"Lake.Table HAD NO METHOD MATCH IN METHOD CONTROL FILE\" ",
        "Yearfold \"Lake.Salt assigned method of Salinity\" ",
        "Yearfold \"Town.Demand HAD NO METHOD MATCH IN METHOD CONTROL FILE\" ",
        "Yearfold Finished assigning methods to slots ",
        "Yearfold Starting to annualize slot data ",
        "Yearfold \"Lake.Table is not a series slot and won't be annualized\" ",
        "Yearfold \"Lake.Salt has a method of Salinity, which is not supported in the Yearfold\" ",
        "Yearfold Starting calculation of new annual timesteps ",
        "Yearfold \"Using December as the year end for calculations.\" ",
        "Yearfold \"New annual start timestep is 2003-12-31 24:00\" ",
        "Yearfold \"New annual end timestep is 2004-12-31 24:00\" ",
        "Yearfold Finished calculation of new annual timesteps ",
        "Yearfold \"Lake.Table is not a series slot and won't be annualized\" ",
        "Yearfold \"Lake.Salt has a method of Salinity, which is not supported in the Yearfold\" ",
        "Yearfold \"Successfully wrote 2 out of 5 slots\" ",
    };
    // The messages are announced before the conversion starts; one that never arrives fails the
    // test.
    for (const QString &line : expected)
        QTest::ignoreMessage(QtDebugMsg, line.toUtf8().constData());
    (void)UtilsNS::setDiagEnabled(true);
    QByteArray result;
    const Status status =
        convert(packagePreamble2 + runText(2000, 0) + runText(2003, 0), control, result);
    (void)UtilsNS::setDiagEnabled(false);
    QVERIFY(status.isOk());
}

namespace {
// A message handler is a plain function without user data, so the lines have to be kept in a
// variable outside the class.
QStringList collectedLines;
void collectLine(QtMsgType, const QMessageLogContext &, const QString &text)
{
    collectedLines.append(text);
}
} // namespace

void AnnualizeTsbTest::methodLinesInSlotOrder()
{
    // Slots the result leaves out come before and between those it holds: each line names
    // its own slot's method, in the slots' order.
    const QByteArray run = runPreamble(2000, 2)
        + seriesSlot("City", "Town", "Demand", "cms", numbers(1, 24))
        + seriesSlot("Reservoir", "Lake", "Salt", "mg/l", numbers(1, 24))
        + seriesSlot("Reservoir", "Lake", "Outflow", "cms", numbers(1, 24)) + table
        + seriesSlot("City", "Town", "Supply", "cms", numbers(1, 24))
        + seriesSlot("Reservoir", "Lake", "Level", "ft", numbers(1, 24)) + "END_RUN\n";
    // The list lives as long as the program, so lines of an earlier use are dropped first.
    collectedLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectLine);
    (void)UtilsNS::setDiagEnabled(true);
    QByteArray result;
    // The same run is used twice, which satisfies number_of_runs:2 and keeps the range of years
    // equal.
    const Status status = convert(packagePreamble2 + run + run, control, result);
    (void)UtilsNS::setDiagEnabled(false);
    // The old handler goes back before the first check, because a failing QVERIFY2 returns at once
    // and would leave collectLine installed for the following tests.
    qInstallMessageHandler(previous);
    QVERIFY2(status.isOk(), qPrintable(status.message()));
    const qsizetype first =
        collectedLines.indexOf(QStringLiteral("Yearfold Starting assignment of methods to slots "));
    // indexOf() gives -1 for a missing line, and mid() would then compare lines from the start of
    // the list.
    QVERIFY(first >= 0);
    // Seven lines follow: one for each of the six slots and the closing one.
    QCOMPARE(collectedLines.mid(first + 1, 7),
        QStringList({
            "Yearfold \"Town.Demand HAD NO METHOD MATCH IN METHOD CONTROL FILE\" ",
            "Yearfold \"Lake.Salt assigned method of Salinity\" ",
            "Yearfold \"Lake.Outflow assigned method of Sum\" ",
            "Yearfold \"Lake.Table HAD NO METHOD MATCH IN METHOD CONTROL FILE\" ",
            "Yearfold \"Town.Supply HAD NO METHOD MATCH IN METHOD CONTROL FILE\" ",
            "Yearfold \"Lake.Level assigned method of AverageNaN\" ",
            "Yearfold Finished assigning methods to slots ",
        }));
    // Only Outflow and Level are written. The other four slots still count in the total.
    QCOMPARE(collectedLines.last(), QStringLiteral("Yearfold \"Successfully wrote 2 out of 6 slots\" "));
}

void AnnualizeTsbTest::failures_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("controlText");
    QTest::addColumn<int>("endMonth");
    QTest::addColumn<QString>("message");
    const QByteArray oneRun = "number_of_runs:1\nEND_PACKAGE_PREAMBLE\n";
    // The text ends before END_PACKAGE_PREAMBLE, so the reader gives up before any run.
    QTest::newRow("reader failure")
        << QByteArray("name:x\n") << control << 12 << "Cannot read package preamble";
    // The first line is valid and the second has a space in place of the dot. The message quotes
    // the line at fault.
    QTest::newRow("malformed control line")
        << oneRun + runText(2000, 0) << QByteArray("Lake.Outflow: Sum\nLake Level: Max\n") << 12
        << "Method Control File Error: Dot separator not found "
           "in line \n\"Lake Level: Max\"";
    // The table has a method but is no series, Salt has a method that is not supported, and the
    // other slots match no line. Nothing is left to write.
    QTest::newRow("only tables, no methods and Salinity")
        << oneRun + runText(2000, 0) << QByteArray("*.Table: Sum\n*.Salt: Salinity\n") << 12
        << "No series slots with valid methods found in input TSB file";
    // A run without slots ends in the same message as a run whose slots all drop out.
    QTest::newRow("no slots at all")
        << oneRun + runPreamble(2000, 2) + "END_RUN\n"
        << control << 12 << "No series slots with valid methods found in input TSB file";
    // This run has no slots either, yet the message is about the unit, so the timesteps are judged
    // before the slots.
    QTest::newRow("already annual")
        << oneRun + runPreamble(2000, 2, "year") + "END_RUN\n"
        << control << 12 << "Source TSB File already in annual timestep";
    // With September as the end month, the twelve months split into nine before the boundary and
    // three after it, and neither part is a year.
    QTest::newRow("no complete year")
        << oneRun + runPreamble(2000, 1)
            + seriesSlot("Reservoir", "Lake", "Outflow", "cms", numbers(1, 12)) + "END_RUN\n"
        << control << 9 << "Cannot create a complete year from the input TSB file";
    // The second run lacks the Level slot, so its series is empty.
    QTest::newRow("a later run without the slot")
        << packagePreamble2 + runText(2000, 0) + runPreamble(2000, 2)
            + seriesSlot("Reservoir", "Lake", "Outflow", "cms", numbers(1, 24)) + "END_RUN\n"
        << control << 12 << "Sizes of input value and value map vectors are mismatched";
    // A slot that is a series in the first run but no series in a later one, before other
    // series of that run: its place holds no values, whatever follows.
    const QByteArray level = seriesSlot("Reservoir", "Lake", "Level", "ft", numbers(1, 24));
    // The name and place agree with the first run, but the column holds one value for 24
    // timesteps. The valid Level series after it must not be taken for Outflow.
    QTest::newRow("a later run with a scalar in a series' place")
        << packagePreamble2 + runText(2000, 0) + runPreamble(2000, 2)
            + "object_type: Reservoir\nobject_name: Lake\nslot_name: Outflow\n"
              "END_SLOT_PREAMBLE\nunits: cms\nscale: 1\n5\nEND_COLUMN\nEND_SLOT\n"
            + level + "END_RUN\n"
        << control << 12 << "Sizes of input value and value map vectors are mismatched";
    // The same place now holds a table of two rows. Its cells do not count as values of a series.
    QTest::newRow("a later run with a table in a series' place")
        << packagePreamble2 + runText(2000, 0) + runPreamble(2000, 2)
            + "object_type: Reservoir\nobject_name: Lake\nslot_name: Outflow\nrows: 2\n"
              "cols: 1\nEND_SLOT_PREAMBLE\n1\n2\nEND_SLOT\n"
            + level + "END_RUN\n"
        << control << 12 << "Sizes of input value and value map vectors are mismatched";
    // Both series are present with their right names, but the table moves each one place on. Slots
    // of later runs are matched to the first run by place and not by name.
    QTest::newRow("a later run with a table inserted before the series")
        << packagePreamble2 + runText(2000, 0) + runPreamble(2000, 2) + table
            + seriesSlot("Reservoir", "Lake", "Outflow", "cms", numbers(1, 24)) + level
            + "END_RUN\n"
        << control << 12 << "Sizes of input value and value map vectors are mismatched";
}

void AnnualizeTsbTest::failures()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, controlText);
    QFETCH(int, endMonth);
    QFETCH(QString, message);
    QByteArray result;
    const Status status = convert(source, controlText, result, endMonth);
    QCOMPARE(status.message(), message);
}

void AnnualizeTsbTest::dailyAcrossASkippedLocalMidnight()
{
    // In Sao Paulo the local midnight of 2018-11-04 does not exist; with calendar date-times
    // the labels, boundaries and results are the same in every zone.
    QByteArray labels;
    QByteArray values;
    int count = 0;
    // The count goes into time_steps below and has to equal the number of labels: 365 days of 2018
    // and 304 of 2019 make 669.
    for (QDate d(2018, 1, 1); d <= QDate(2019, 10, 31); d = d.addDays(1), ++count) {
        labels += QByteArray::number(d.year()) + '-' + QByteArray::number(d.month()) + '-'
            + QByteArray::number(d.day()) + " 24:00\n";
        // The label 2018-11-3 24:00 is the same instant as 2018-11-04 00:00, the one that the zone
        // skips. Its value of 1000 stands out in the sum, so a lost or doubled day is seen at
        // once.
        values += d == QDate(2018, 11, 3) ? "1000\n" : "1\n";
    }
    // The run preamble names only the start, the unit and the number of timesteps; the reader
    // accepts it without the other fields.
    const QByteArray source = "number_of_runs:1\nEND_PACKAGE_PREAMBLE\nstart:2018-1-1 24:00\n"
                              "time_step_unit:day\ntime_steps:"
        + QByteArray::number(count) + "\nEND_RUN_PREAMBLE\n" + labels
        + seriesSlot("Reservoir", "Lake", "Outflow", "cms", values) + "END_RUN\n";
    QByteArray result;
    QVERIFY(convert(source, "*.*: Sum\n", result, 10).isOk());
    // January to October 2018 is a partial year; November 2018 to October 2019 is complete
    // and holds the day of the gap: 364 ones and 1000.
    QVERIFY2(
        result.contains("END_RUN_PREAMBLE\n2019-10-31 24:00\nobject_type"), result.constData());
    QVERIFY(result.contains("\n1364.000000000000\nEND_COLUMN"));
}

void AnnualizeTsbTest::runsWhoseSlotsDiffer()
{
    // Files whose later runs have, at a written slot's place, a series, a scalar, a table or
    // nothing, or an extra slot before it: a conversion succeeds exactly when every later
    // run has a series at every place the first run has one, and its result is then whole.
    QRandomGenerator random(20);
    // The runs share one range of years, so a mismatch can come only from the slots.
    const QByteArray labels = runPreamble(2000, 2);
    for (int file = 0; file < 300; ++file) {
        // The upper bound of bounded() is excluded: a file has 2 to 5 runs and 1 to 4 places.
        const int runs = int(random.bounded(2, 6));
        const int places = int(random.bounded(1, 5));
        QByteArray text = "number_of_runs:" + QByteArray::number(runs) + "\nEND_PACKAGE_PREAMBLE\n";
        bool whole = true;
        for (int r = 0; r < runs; ++r) {
            text += labels;
            for (int p = 0; p < places; ++p) {
                const QByteArray name = "S" + QByteArray::number(p);
                // The first run has a series at every place; later ones mostly.
                const int kind = r == 0 ? 0 : int(random.bounded(12));
                // Kinds 1 to 4 break the run. Kind 3 does so only at the last place, because
                // leaving out an earlier slot would move the next one up into its place; elsewhere
                // it falls through to the ordinary series, as do 0 and 5 to 11.
                if (kind == 1) { // a scalar
                    text += "object_name: Lake\nslot_name: " + name
                        + "\nEND_SLOT_PREAMBLE\nunits: m\nscale: 1\n5\nEND_COLUMN\nEND_SLOT\n";
                } else if (kind == 2) { // a table
                    text += "object_name: Lake\nslot_name: " + name
                        + "\nrows: 1\ncols: 1\nEND_SLOT_PREAMBLE\n7\nEND_SLOT\n";
                } else if (kind == 3 && p == places - 1) { // nothing: the run ends before it
                } else if (kind == 4) { // an extra table first, then the series
                    // The series is there, but the table has taken its place and pushes it and the
                    // slots after it one place on.
                    text += table + seriesSlot("Reservoir", "Lake", name.constData(), "m", numbers(1, 24));
                } else {
                    text += seriesSlot("Reservoir", "Lake", name.constData(), "m", numbers(1, 24));
                    // Skips the line after the branches, which marks the file as broken for the
                    // other kinds.
                    continue;
                }
                whole = false;
            }
            text += "END_RUN\n";
        }
        QByteArray result;
        const Status status = convert(text, "*.*: Sum\n", result);
        // The number of the file is part of the message, so a failing case can be found again
        // among the 300.
        QVERIFY2(status.isOk() == whole, qPrintable(QString::number(file) + ": " + status.message()));
        if (!whole) {
            QCOMPARE(status.message(),
                QStringLiteral("Sizes of input value and value map vectors are mismatched"));
            continue;
        }
        // The buffer works on result itself, and the text is parsed again, which shows that the
        // reader accepts what the writer produced.
        QBuffer device(&result);
        device.open(QIODevice::ReadOnly);
        TsbPackage annual;
        QVERIFY(annual.read(&device).isOk());
        // A whole file keeps the number of runs and has exactly one slot per place, since "*.*:
        // Sum" gives each series a method.
        QCOMPARE(annual.preamble()._numberOfRuns, runs);
        QCOMPARE(annual.slotCount(), places);
        for (int r = 0; r < runs; ++r) {
            for (int p = 0; p < places; ++p)
                QCOMPARE(annual.valuesRef(r, p), TsbSeries({ 78.0, 222.0 }));
        }
    }
}

QTEST_GUILESS_MAIN(AnnualizeTsbTest)
#include "AnnualizeTsbTest.moc"
