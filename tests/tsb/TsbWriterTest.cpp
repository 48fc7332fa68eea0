#include "TsbTestDevices.h"
#include "tsb/TsbPackage.h"
#include "tsb/TsbTextPool.h"
#include "tsb/TsbTextWriter.h"
#include "utils/WorkerThreads.h"
#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>
#include <cstdio>
#include <cmath>
#include <thread>

namespace {

QByteArray written(const TsbPackage &package)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const Status status = package.write(&buffer);
    Q_ASSERT(status.isOk());
    return buffer.data();
}

// A package of one run with one series slot holding values.
void fill(TsbPackage &package, const TsbSeries &values)
{
    TsbPackagePreamble preamble;
    preamble._name = QStringLiteral("p");
    preamble._numberOfRuns = 1;
    package.setPreamble(preamble);
    TsbRun run;
    run._timeStepCount = int(values.size());
    package.setRun(0, run);
    package.setSlotCount(1);
    TsbSlot slot;
    slot._units = QStringList { QStringLiteral("cms") };
    slot._scales = QList<double> { 1.0 };
    slot._methods = QStringList { QString() };
    package.setSlot(0, slot);
    package.setValues(0, 0, 0, values);
}

// Takes at most pieceSize bytes a write, as pipes and slow devices may.
class PiecewiseDevice : public QIODevice
{
public:
    explicit PiecewiseDevice(qint64 pieceSize)
        : _pieceSize(pieceSize)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    QByteArray written;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        const qint64 taken = qMin(size, _pieceSize);
        written.append(data, taken);
        return taken;
    }

private:
    qint64 _pieceSize;
};

// Takes every write whole in the mode it was opened in, and counts the writes that reach it.
class CountingDevice : public QIODevice
{
public:
    explicit CountingDevice(OpenMode mode) { open(mode | QIODevice::Unbuffered); }
    QByteArray written;
    int writes = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        ++writes;
        written.append(data, size);
        return size;
    }
};

// C's reading of the same rule, the reference of the number text.
QByteArray printfFormatted(double value)
{
    char text[400];
    std::snprintf(text, sizeof text, "%.12f", value == 0.0 ? 0.0 : value);
    return QByteArray(text);
}

} // namespace

class TsbWriterTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void wholePackage();
    void values_data();
    void values();
    void valuesMatchPrintf();
    void scales_data();
    void scales();
    void linesAreLatin1_data();
    void linesAreLatin1();
    void noRunsWritesOnlyThePreamble();
    void shortSeriesIsWrittenAsFarAsItGoes();
    void roundTripKeepsEveryByte_data();
    void roundTripKeepsEveryByte();
    void largeResultInSmallPieces();
    void writeErrorIsReported_data();
    void writeErrorIsReported();
    void backgroundWritingKeepsEveryByte_data();
    void backgroundWritingKeepsEveryByte();
    void textModeDeviceGetsWholeBlocks_data();
    void textModeDeviceGetsWholeBlocks();
    void lineEndsForTextMode_data();
    void lineEndsForTextMode();
    void textPoolHandsOutEveryBufferGiven();
};

void TsbWriterTest::wholePackage()
{
    TsbPackage package;
    TsbPackagePreamble preamble;
    preamble._name = QStringLiteral(" My package");
    preamble._createDate = QDateTime(QDate(2001, 2, 1), QTime(0, 0), Qt::UTC);
    preamble._numberOfRuns = 1;
    package.setPreamble(preamble);
    TsbRun run;
    run._startDateTime = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    run._timeStepUnit = QStringLiteral("year");
    run._unitQuantity = 1;
    run._timeStepCount = 2;
    run._ruleSet = QStringLiteral("rules");
    run._timesteps = QStringList { QStringLiteral("2000-12-31 24:00"), QStringLiteral("x") };
    package.setRun(0, run);
    package.setSlotCount(2);
    TsbSlot table;
    table._isSeries = false;
    table._objectName = QStringLiteral("Lake");
    table._rows = 1;
    table._cols = 2;
    table._rowLines = QStringList { QStringLiteral("1 2") };
    package.setSlot(0, table);
    TsbSlot series;
    series._objectType = QStringLiteral("Reservoir");
    series._slotName = QStringLiteral("Outflow");
    series._units = QStringList { QStringLiteral("cms") };
    series._scales = QList<double> { 0.001 };
    series._methods = QStringList { QStringLiteral("Sum") };
    package.setSlot(1, series);
    package.setValues(0, 1, 0, { 1.5, -2.0 });
    QCOMPARE(written(package),
        QByteArray("name: My package\nowner:\ndescription:\ncreate_date:2001-1-31 24:00\n"
                   "number_of_runs:1\nEND_PACKAGE_PREAMBLE\n"
                   "start:2000-12-31 24:00\nend:\ntime_step_unit:year\nunit_quantity:1\n"
                   "time_steps:2\nconsecutive:-1\nrule_set:rules\nidx_sequential:-1\n"
                   "END_RUN_PREAMBLE\n2000-12-31 24:00\nx\n"
                   "object_type: \nobject_name: Lake\nslot_name: \nrows: 1\ncols: 2\n"
                   "END_SLOT_PREAMBLE\n1 2\nEND_SLOT\n"
                   "object_type: Reservoir\nobject_name: \nslot_name: Outflow\n"
                   "END_SLOT_PREAMBLE\nunits: cms\nscale: 0.001\nmethod: Sum\n"
                   "1.500000000000\n-2.000000000000\nEND_COLUMN\nEND_SLOT\nEND_RUN\n"));
}

void TsbWriterTest::values_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("1.5") << 1.5 << QByteArray("1.500000000000");
    QTest::newRow("zero") << 0.0 << QByteArray("0.000000000000");
    QTest::newRow("negative zero") << -0.0 << QByteArray("0.000000000000");
    QTest::newRow("-2") << -2.0 << QByteArray("-2.000000000000");
    QTest::newRow("1e20") << 1e20 << QByteArray("100000000000000000000.000000000000");
    // Exact ties at the twelfth decimal round to even.
    QTest::newRow("a tie rounds to even")
        << -468944937987.4000244140625 << QByteArray("-468944937987.400024414062");
    QTest::newRow("a tie of a small fraction") << 0.0001220703125 << QByteArray("0.000122070312");
    QTest::newRow("a tie rounding up to even") << 0.0003662109375 << QByteArray("0.000366210938");
    QTest::newRow("rounded away") << 1e-13 << QByteArray("0.000000000000");
    QTest::newRow("negative rounded away") << -1e-13 << QByteArray("-0.000000000000");
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << QByteArray("NaN");
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << QByteArray("NaN");
    QTest::newRow("minus infinity")
        << -std::numeric_limits<double>::infinity() << QByteArray("NaN");
}

void TsbWriterTest::values()
{
    QFETCH(double, value);
    QFETCH(QByteArray, expected);
    TsbPackage package;
    fill(package, { value });
    const QByteArray text = written(package);
    QVERIFY2(
        text.contains("\nunits: cms\nscale: 1\n" + expected + "\nEND_COLUMN\n"), text.constData());
}

void TsbWriterTest::valuesMatchPrintf()
{
    QRandomGenerator random(1234);
    QList<double> corpus = { 9.9999999999995, 99.0001220703125, -0.0001220703125, 1e300,
        -1.7976931348623157e308, 5e-324, 0.1, 123456789.123456789, 4.9999999999995e-13,
        5.0000000000005e-13, 0.5e-12, 1e22,
        // Around the edges of the integer formatter: a carry from the decimals into the
        // integer part, the largest doubles below 2^64 and 2^64 itself, tiny magnitudes whose
        // scaled fraction is near one half, the smallest subnormal, typical model values.
        0.9999999999995, 0.99999999999949996, -0.9999999999995, 9999999.9999999999995,
        18446744073709549568.0, 18446744073709551616.0, -18446744073709549568.0,
        9007199254740992.0, 9223372036854775808.0, std::ldexp(1.0, -41), std::ldexp(1.0, -42),
        std::ldexp(3.0, -42), std::ldexp(1.0, -75), std::ldexp(1.0, -93), 4e-13, -4e-13,
        6e-13, std::ldexp(1.0, -1074), 1234.56, -0.01, 2.5e-05, 86400.0 };
    for (int i = 0; i < 200000; ++i) {
        quint64 bits = random.generate64();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (i % 4 == 0)
            v = (random.generateDouble() - 0.5) * std::pow(10.0, random.bounded(-15, 25));
        else if (i % 4 == 1) // fractions of 2^-13, where decimal ties live
            v = double(qint64(random.generate64() >> random.bounded(11, 60))) / 8192.0;
        else if (i % 4 == 2) // every binary exponent up to 2^64, full mantissas
            v = std::ldexp(double(random.generate64() >> 11), random.bounded(-140, 12));
        if (std::isfinite(v))
            corpus.append(v);
    }
    char out[400];
    for (double v : corpus) {
        const QByteArray ours(out, formatTsbValue(v, out, sizeof out));
        if (ours != printfFormatted(v))
            QFAIL(qPrintable(QStringLiteral("%1: %2").arg(v, 0, 'g', 17).arg(ours.constData())));
    }
}

void TsbWriterTest::scales_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("one") << 1.0 << QByteArray("1");
    QTest::newRow("thousandth") << 0.001 << QByteArray("0.001");
    QTest::newRow("small") << 2.5e-05 << QByteArray("2.5e-05");
    QTest::newRow("a million") << 1e6 << QByteArray("1e+06");
    QTest::newRow("six digits") << 0.1234567 << QByteArray("0.123457");
}

void TsbWriterTest::scales()
{
    QFETCH(double, scale);
    QFETCH(QByteArray, expected);
    TsbPackage package;
    fill(package, {});
    TsbSlot slot = package.slot(0);
    slot._scales = QList<double> { scale };
    package.setSlot(0, slot);
    QVERIFY(written(package).contains("\nscale: " + expected + "\n"));
}

// Every line's text goes out as Latin-1, a code unit beyond it as '?', whichever form of
// line writes it; integers in decimal.
void TsbWriterTest::linesAreLatin1_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("ascii") << QStringLiteral("Lake Mead") << QByteArray("Lake Mead");
    QTest::newRow("latin-1") << QStringLiteral("Caf\u00e9 \u00ff") << QByteArray("Caf\xe9 \xff");
    QTest::newRow("greek") << QStringLiteral("\u0394\u03b5") << QByteArray("??");
    QTest::newRow("emoji, two code units") << QStringLiteral("a\U0001F30A") << QByteArray("a??");
    QTest::newRow("empty") << QString() << QByteArray();
}

void TsbWriterTest::linesAreLatin1()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(expected, text.toLatin1());
    TsbTextWriter writer;
    writer.writeLine(text);
    writer.writeLine("name: ", text);
    writer.writeLine("units: ", text, text);
    writer.writeLine("rows: ", -2147483647 - 1);
    writer.writeLine("cols: ", 42);
    QCOMPARE(writer.text(),
        expected + "\nname: " + expected + "\nunits: " + expected + expected
            + "\nrows: -2147483648\ncols: 42\n");
}

void TsbWriterTest::noRunsWritesOnlyThePreamble()
{
    TsbPackage package;
    QCOMPARE(written(package),
        QByteArray("name:\nowner:\ndescription:\ncreate_date:\nnumber_of_runs:0\n"
                   "END_PACKAGE_PREAMBLE\n"));
}

void TsbWriterTest::shortSeriesIsWrittenAsFarAsItGoes()
{
    TsbPackage package;
    fill(package, { 1.0 });
    TsbRun run = package.run(0);
    run._timeStepCount = 3;
    package.setRun(0, run);
    TsbSlot slot = package.slot(0);
    slot._units.clear();
    slot._scales.clear();
    slot._methods.clear();
    package.setSlot(0, slot);
    QVERIFY(written(package).endsWith(
        "END_SLOT_PREAMBLE\nunits: \nscale: 0\n1.000000000000\nEND_COLUMN\nEND_SLOT\nEND_RUN\n"));
}

void TsbWriterTest::roundTripKeepsEveryByte_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::newRow("annual with Latin-1 names") << "roundtrip-latin1.tsb";
    // Ensemble runs name their trace first; the annual runs keep it there.
    QTest::newRow("annual with trace lines") << "ensemble-traces-annual.tsb";
}

void TsbWriterTest::roundTripKeepsEveryByte()
{
    QFETCH(QString, fixture);
    QFile file(QStringLiteral(YEARFOLD_TEST_DATA "/") + fixture);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray original = file.readAll();
    QVERIFY(original.contains('\xe9'));
    QBuffer source;
    source.setData(original);
    source.open(QIODevice::ReadOnly);
    TsbPackage package;
    QVERIFY(package.read(&source).isOk());
    const QByteArray first = written(package);
    QCOMPARE(first, original);
    QBuffer again;
    again.setData(first);
    again.open(QIODevice::ReadOnly);
    TsbPackage reread;
    QVERIFY(reread.read(&again).isOk());
    QCOMPARE(written(reread), original);
}

void TsbWriterTest::largeResultInSmallPieces()
{
    // Far more text than one of the writer's 1 MiB blocks, in many runs: the same bytes
    // whether the device takes it whole or 1000 bytes a write.
    TsbPackage package;
    TsbPackagePreamble preamble;
    preamble._numberOfRuns = 40;
    package.setPreamble(preamble);
    package.setSlotCount(3);
    for (int s = 0; s < 3; ++s) {
        TsbSlot slot;
        slot._slotName = QStringLiteral("S%1").arg(s);
        slot._units = QStringList { QStringLiteral("cms") };
        slot._scales = QList<double> { 1.0 };
        slot._methods = QStringList { QStringLiteral("Sum") };
        package.setSlot(s, slot);
    }
    for (int k = 0; k < 40; ++k) {
        TsbRun run;
        run._timeStepCount = 5000;
        package.setRun(k, run);
        for (int s = 0; s < 3; ++s) {
            TsbSeries values(5000);
            for (int i = 0; i < 5000; ++i)
                values[size_t(i)] = k * 1e6 + s * 1e4 + i + 0.125;
            package.setValues(k, s, 0, values);
        }
    }
    const QByteArray whole = written(package);
    QVERIFY(whole.size() > (10 << 20));
    PiecewiseDevice pieces(1000);
    QVERIFY(package.write(&pieces).isOk());
    QCOMPARE(pieces.written.size(), whole.size());
    QVERIFY(pieces.written == whole);
}

void TsbWriterTest::writeErrorIsReported_data()
{
    QTest::addColumn<qint64>("acceptBytes");
    QTest::addColumn<bool>("shortWrites");
    QTest::newRow("nothing") << qint64(0) << false;
    QTest::newRow("inside the first block") << qint64(1000) << false;
    QTest::newRow("short write inside the first block") << qint64(1000) << true;
    QTest::newRow("short write in a later block") << qint64(1500000) << true;
    QTest::newRow("short write at a block's end") << qint64(1 << 20) << true;
}

void TsbWriterTest::writeErrorIsReported()
{
    QFETCH(qint64, acceptBytes);
    QFETCH(bool, shortWrites);
    TsbPackage package;
    TsbSeries values(200000, 1.25);
    fill(package, values);
    FailingDevice device(acceptBytes, shortWrites);
    // The device's own reason, also when the failing write was preceded by a short one.
    QCOMPARE(package.write(&device).message(),
        QStringLiteral("Cannot write TSB file: No space left on device"));
    QCOMPARE(device.written.size(), shortWrites ? acceptBytes : acceptBytes / (1 << 20) * (1 << 20));
}

namespace {

// A few megabytes in every way a writer takes text, in an order that mixes them.
void writeMixedText(TsbTextWriter &writer)
{
    for (int i = 0; i < 40000; ++i) {
        switch (i % 5) {
        case 0:
            writer.writeLine("slot_name: ", QStringLiteral("S%1").arg(i));
            break;
        case 1:
            writer.writeValueLine(i * 0.5);
            break;
        case 2:
            writer.writeText(QByteArray("moved bytes ") + QByteArray::number(i) + '\n');
            break;
        case 3:
            writer.writeText(std::string(size_t(i % 700), 'x') + '\n');
            break;
        default:
            if (i % 1000 == 4) // now and then a text larger than a block
                writer.writeText(std::string_view(std::string((1 << 20) + i, 'y')));
            else
                writer.writeLine(QStringLiteral("END_SLOT"));
        }
    }
}

} // namespace

void TsbWriterTest::backgroundWritingKeepsEveryByte_data()
{
    QTest::addColumn<qint64>("acceptBytes"); // -1: all
    QTest::newRow("whole") << qint64(-1);
    QTest::newRow("failing in a later block") << qint64(3000000);
}

void TsbWriterTest::backgroundWritingKeepsEveryByte()
{
    // Written by a thread of its own, the text is the one written directly, in the same
    // order, and a failure is the device's own, reported by finish.
    QFETCH(qint64, acceptBytes);
    QBuffer direct;
    direct.open(QIODevice::WriteOnly);
    {
        TsbTextWriter writer(&direct);
        writeMixedText(writer);
        QVERIFY(writer.finish().isOk());
    }
    QVERIFY(direct.data().size() > (40 << 20));
    UtilsNS::BackgroundJob job;
    if (acceptBytes < 0) {
        PiecewiseDevice pieces(100000);
        TsbTextWriter writer(&pieces);
        writer.writeInBackground(job);
        writeMixedText(writer);
        QVERIFY(writer.finish().isOk());
        QVERIFY(pieces.written == direct.data());
    } else {
        FailingDevice device(acceptBytes, true);
        TsbTextWriter writer(&device);
        writer.writeInBackground(job);
        writeMixedText(writer);
        QCOMPARE(writer.finish().message(),
            QStringLiteral("Cannot write TSB file: No space left on device"));
        QCOMPARE(device.written, direct.data().left(acceptBytes));
    }
}

void TsbWriterTest::textModeDeviceGetsWholeBlocks_data()
{
    QTest::addColumn<bool>("background");
    QTest::newRow("direct") << false;
    QTest::newRow("in the background") << true;
}

void TsbWriterTest::textModeDeviceGetsWholeBlocks()
{
    // A device opened in text mode (as result files are) gets the text in blocks of about
    // a megabyte, not a write per line and another per line end, with the line ends the
    // system's text mode makes: CR LF on Windows, LF elsewhere. Its text mode stays on.
    QFETCH(bool, background);
    QBuffer plain;
    plain.open(QIODevice::WriteOnly);
    {
        TsbTextWriter writer(&plain);
        writeMixedText(writer);
        QVERIFY(writer.finish().isOk());
    }
    QByteArray expected = plain.data();
#ifdef Q_OS_WIN
    expected.replace("\n", "\r\n");
#endif
    CountingDevice device(QIODevice::WriteOnly | QIODevice::Text);
    UtilsNS::BackgroundJob job;
    {
        TsbTextWriter writer(&device);
        if (background)
            writer.writeInBackground(job);
        writeMixedText(writer);
        QVERIFY(writer.finish().isOk());
    }
    QVERIFY(device.written == expected);
    QVERIFY2(device.writes <= expected.size() / (1 << 19) + 2,
        qPrintable(QString::number(device.writes)));
    QVERIFY(device.isTextModeEnabled());
}

void TsbWriterTest::lineEndsForTextMode_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("no line end") << QByteArray("abc") << QByteArray("abc");
    QTest::newRow("lines") << QByteArray("a\nbc\n") << QByteArray("a\r\nbc\r\n");
    QTest::newRow("empty lines first") << QByteArray("\n\nx") << QByteArray("\r\n\r\nx");
    QTest::newRow("a CR already there gets another")
        << QByteArray("a\r\n") << QByteArray("a\r\r\n");
}

void TsbWriterTest::lineEndsForTextMode()
{
    // What the system's text mode makes of LF, byte for byte, including a CR LF it is given.
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    std::string out = "left over";
    withCarriageReturns(text.constData(), text.size(), out);
    QCOMPARE(QByteArray::fromStdString(out), expected);
}

// The pool keeps a share of buffers for each thread that takes: a thread whose own share
// is empty must still get the buffers given to the others' before any is allocated anew.
void TsbWriterTest::textPoolHandsOutEveryBufferGiven()
{
    TsbTextPool pool;
    (void)pool.take(); // this thread's share
    for (int i = 0; i < 4; ++i) // four shares more, one for each thread
        std::thread([&pool] { (void)pool.take(); }).join();
    const size_t big = 1 << 16;
    const int given = 12;
    for (int i = 0; i < given; ++i) {
        std::string text(big, 'x');
        pool.give(std::move(text));
    }
    for (int i = 0; i < given; ++i) {
        const std::string text = pool.take();
        QVERIFY(text.empty());
        QVERIFY2(text.capacity() >= big, qPrintable(QStringLiteral("take %1").arg(i)));
    }
    QVERIFY(pool.take().capacity() < big); // all were handed out: a new one
}

QTEST_APPLESS_MAIN(TsbWriterTest)
#include "TsbWriterTest.moc"
