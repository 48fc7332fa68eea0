#include "tests/CsvReader.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/TestFiles.h"
#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <sys/resource.h>
#include <sys/stat.h>

// yearfold-study with the real program on real files. The fixture tests/data/study holds two
// scenarios (dry, and wet, which is named Wet on the command line), each with a monthly file
// of two traces (4 and 5) over 2000 and 2001 and an annual file; Lake.Outflow is stored with
// scale 1000 and Lake.Inflow misses its March 2000 value in trace 4. The expected values are
// worked out by hand from the fixture's rules: the pool elevation is 1070 + i in trace 4 and
// 1060 + 2i in trace 5 for month i (January 2000 is 0), the outflow 250 (i + 1) times the
// trace's position (1 or 2), the inflow 1, the storage 10 and 20, then 30 and 40; wet adds 10
// to the elevation and 100 to the storage.
namespace {

const QString studyData = QStringLiteral(YEARFOLD_TEST_DATA "/study");

bool copyFolder(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    for (const QString &name : QDir(from).entryList(QDir::Files))
        if (!QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
            return false;
    return true;
}

// Every row of a values table by its key "Scenario|Variable|TraceNumber|Year|Month".
QMap<QString, QString> valuesByKey(const QList<QStringList> &rows)
{
    QMap<QString, QString> values;
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QStringList &row = rows.at(i);
        values.insert(
            QStringList { row.value(3), row.value(4), row.value(2), row.value(0), row.value(1) }
                .join(QLatin1Char('|')),
            row.value(5));
    }
    return values;
}

bool sameNumber(const QString &text, double expected)
{
    if (std::isnan(expected))
        return text == QLatin1String("NaN");
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::fabs(value - expected) <= 1e-12 * std::max(1.0, std::fabs(expected));
}

// A year of daily values, 1 + the day's number in the year, for one run.
QByteArray dailyFile()
{
    QByteArray text = "number_of_runs:1\nEND_PACKAGE_PREAMBLE\nstart:1999-12-31 24:00\n"
                      "time_step_unit:day\ntime_steps:366\nEND_RUN_PREAMBLE\n";
    for (QDate d(2000, 1, 1); d.year() == 2000; d = d.addDays(1))
        text += QByteArray::number(d.year()) + '-' + QByteArray::number(d.month()) + '-'
            + QByteArray::number(d.day()) + " 24:00\n";
    text += "object_name: Lake\nslot_name: Inflow\nEND_SLOT_PREAMBLE\nunits: cfs\nscale: 1\n";
    for (int day = 1; day <= 366; ++day)
        text += QByteArray::number(day) + '\n';
    return text + "END_COLUMN\nEND_SLOT\nEND_RUN\n";
}

const QByteArray tableHeader = "file,slot,period,summary,eval,t_s,variable\n";

} // namespace

class StudyEndToEndTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void valuesAreHandWorked_data();
    void valuesAreHandWorked();
    void rowsComeInOrder();
    void statisticsAreHandWorked_data();
    void statisticsAreHandWorked();
    void percentileColumnsAreNamedExactly();
    void missingValues_data();
    void missingValues();
    void waterYearMonths();
    void sameTablesWithAnyThreads_data();
    void sameTablesWithAnyThreads();
    void dailyData();
    void annualFileGivesOnlyItsPeriods();
    void slotThatIsNoSeriesInALaterRun();
    void failingFilesAmongMany();
    void refusedBeforeAnyFileIsRead_data();
    void refusedBeforeAnyFileIsRead();
    void argumentsThatAreNoText();
    void helpAndVersion();
    void tablesToADevice();

private:
    QString path(const QString &name) const { return _dir->filePath(name); }
    // The study of the fixture in the test's folder, with the options given.
    ProgramResult study(const QStringList &options,
        const QStringList &scenarios = { "dry", "Wet=wet" },
        const QProcessEnvironment &environment = {}, const std::function<void()> &setup = {});

    std::unique_ptr<QTemporaryDir> _dir;
    QTemporaryDir _handWorked; // the fixture's tables with --nan keep, read once
    QMap<QString, QString> _values;
    QList<QStringList> _valueRows;
    QList<QStringList> _statistics;
};

ProgramResult StudyEndToEndTest::study(const QStringList &options, const QStringList &scenarios,
    const QProcessEnvironment &environment, const std::function<void()> &setup)
{
    return runStudy(
        QStringList { "-a", studyData + "/aggregation.csv", "-d", studyData } + options + scenarios,
        _dir->path(), environment, setup);
}

void StudyEndToEndTest::initTestCase()
{
    QVERIFY(_handWorked.isValid());
    const ProgramResult run =
        runStudy({ "-a", studyData + "/aggregation.csv", "-d", studyData, "-o", "study.csv", "-s",
                     "stats.csv", "--nan", "keep", "dry", "Wet=wet" },
            _handWorked.path());
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(run.out.isEmpty());
    // One summary line: scenarios, files, rows, seconds.
    QVERIFY2(QRegularExpression(QStringLiteral("^yearfold-study: 2 scenarios, 4 files, 272 rows, "
                                               "\\d+\\.\\d\\d s\n$"))
                 .match(QString::fromUtf8(run.err))
                 .hasMatch(),
        run.err.constData());
    _valueRows = parseCsv(readFile(_handWorked.filePath("study.csv")));
    _values = valuesByKey(_valueRows);
    _statistics = parseCsv(readFile(_handWorked.filePath("stats.csv")));
    QCOMPARE(QDir(_handWorked.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void StudyEndToEndTest::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
}

void StudyEndToEndTest::valuesAreHandWorked_data()
{
    QTest::addColumn<QString>("key"); // Scenario|Variable|TraceNumber|Year|Month
    QTest::addColumn<double>("expected");
    const double nan = std::nan("");
    const struct
    {
        const char *key;
        double value;
    } rows[] = {
        // The one December value of a monthly file; the same through eocy and an evaluation.
        { "dry|Dec Elevation|4|2000|December", 1081 },
        { "dry|Dec Elevation|4|2001|December", 1093 },
        { "dry|Dec Elevation|5|2001|December", 1106 },
        { "Wet|Dec Elevation|4|2000|December", 1091 },
        { "dry|Below 1085|4|2000|December", 1 },
        { "dry|Below 1085|5|2001|December", 0 },
        { "Wet|Below 1085|4|2000|December", 0 },
        { "dry|At most 1081|4|2000|December", 1 },
        { "dry|At most 1081|5|2000|December", 0 },
        { "dry|Above 1081|4|2000|December", 0 },
        { "dry|Above 1081|5|2000|December", 1 },
        // September, named December as every period but asis and a month.
        { "dry|EOWY Elevation|4|2000|December", 1078 },
        { "dry|EOWY Elevation|5|2001|December", 1100 },
        // Calendar years: 1070..1081 and 1082..1093 in trace 4, 1060..1082 by 2 in trace 5.
        { "dry|Min Elevation|4|2000|December", 1070 },
        { "dry|Min Elevation|5|2001|December", 1084 },
        { "dry|Mean Elevation|4|2000|December", 1075.5 },
        { "dry|Mean Elevation|5|2000|December", 1071 },
        { "dry|Median Elevation|4|2001|December", 1087.5 },
        { "dry|Median Elevation|5|2001|December", 1095 },
        // The ranges on the years' maxima 1081, 1093 (trace 4) and 1082, 1106 (trace 5).
        { "dry|Max in 1075-1085|4|2000|December", 1 },
        { "dry|Max in 1075-1085|5|2001|December", 0 },
        { "dry|Max (1070, 1081]|4|2000|December", 1 },
        { "dry|Max (1070, 1081]|5|2000|December", 0 },
        { "dry|Max [1070, 1081)|4|2000|December", 0 },
        { "dry|Max (1081, 1106)|4|2001|December", 1 },
        { "dry|Max (1081, 1106)|5|2001|December", 0 },
        // Scale 1000: July is month 6 and 18.
        { "dry|July Release|4|2000|July", 1750 },
        { "dry|July Release|5|2001|July", 9500 },
        // Water years in thousands: January to September 2000 (9 months, kept), October
        // 2000 to September 2001; October to December 2001 has 3 months and is dropped.
        { "dry|WY Release kaf|4|2000|December", 11.25 },
        { "dry|WY Release kaf|4|2001|December", 46.5 },
        { "dry|WY Release kaf|5|2001|December", 93 },
        // Every timestep, its own month.
        { "dry|Outflow|4|2000|February", 500 },
        { "dry|Outflow|5|2001|December", 12000 },
        // A year with a missing value is missing with --nan keep.
        { "dry|Inflow Sum|4|2000|December", nan },
        { "dry|Inflow Sum|4|2001|December", 12 },
        { "dry|Inflow Sum|5|2000|December", 12 },
        // An annual file as its values are.
        { "dry|Storage|4|2000|December", 10 },
        { "dry|Storage|5|2001|December", 40 },
        { "Wet|Storage|5|2001|December", 140 },
        { "dry|Storage CY|4|2001|December", 20 },
        { "dry|Storage EOCY 20|4|2000|December", 0 },
        { "dry|Storage EOCY 20|4|2001|December", 1 },
        { "dry|Storage is 20|4|2001|December", 1 },
        { "dry|Storage is 20|5|2001|December", 0 },
        { "dry|Storage not 20|4|2001|December", 0 },
        { "dry|Storage not 20|5|2000|December", 1 },
        // Slot all: every series slot of the file, named Object.Slot.
        { "dry|Lake.Storage|5|2000|December", 30 },
        { "dry|Basin.Shortage|5|2001|December", 5 },
        { "Wet|Basin.Shortage|4|2001|December", 0 },
    };
    for (const auto &row : rows)
        QTest::newRow(row.key) << QString::fromUtf8(row.key) << row.value;
}

void StudyEndToEndTest::valuesAreHandWorked()
{
    QFETCH(QString, key);
    QFETCH(double, expected);
    QVERIFY2(_values.contains(key), qPrintable(key));
    QVERIFY2(sameNumber(_values.value(key), expected), qPrintable(_values.value(key)));
}

void StudyEndToEndTest::rowsComeInOrder()
{
    QCOMPARE(_valueRows.value(0),
        QStringList({ "Year", "Month", "TraceNumber", "Scenario", "Variable", "Value" }));
    // Scenario order as given, then the table's rows, then traces, then time.
    const QStringList variables { "Dec Elevation", "Below 1085", "At most 1081", "Above 1081",
        "EOWY Elevation", "Min Elevation", "Mean Elevation", "Median Elevation", "Max in 1075-1085",
        "Max (1070, 1081]", "Max [1070, 1081)", "Max (1081, 1106)", "July Release",
        "WY Release kaf", "Outflow", "Inflow Sum", "Storage", "Storage CY", "Storage EOCY 20",
        "Storage is 20", "Storage not 20", "Lake.Storage", "Basin.Shortage" };
    QStringList expected;
    for (const char *scenario : { "dry", "Wet" }) {
        for (const QString &variable : variables) {
            const int periods = variable == QLatin1String("Outflow") ? 24 : 2;
            for (const char *trace : { "4", "5" }) {
                for (int p = 0; p < periods; ++p) {
                    const int year = periods == 24 ? 2000 + p / 12 : 2000 + p;
                    expected.append(
                        QStringLiteral("%1|%2|%3|%4")
                            .arg(QLatin1String(scenario), variable, QLatin1String(trace))
                            .arg(year));
                }
            }
        }
    }
    QStringList got;
    for (qsizetype i = 1; i < _valueRows.size(); ++i) {
        const QStringList &row = _valueRows.at(i);
        QCOMPARE(row.size(), 6);
        got.append(
            QStringList { row.at(3), row.at(4), row.at(2), row.at(0) }.join(QLatin1Char('|')));
    }
    QCOMPARE(got, expected);
    // A name with a comma is quoted.
    QVERIFY(readFile(_handWorked.filePath("study.csv"))
                .contains("\n2000,December,4,dry,\"Max (1070, 1081]\",1\n"));
}

void StudyEndToEndTest::statisticsAreHandWorked_data()
{
    QTest::addColumn<QString>("key"); // Scenario|Variable|Year|Month
    QTest::addColumn<QString>("expected"); // Traces|Missing|Min|P10|P25|P50|P75|P90|Max|Mean
    // Two traces a and b: P10 is a + 0.1 (b - a), and so on.
    QTest::newRow("December elevation")
        << "dry|Dec Elevation|2000|December"
        << "2|0|1081|1081.1|1081.25|1081.5|1081.75|1081.9|1082|1081.5";
    QTest::newRow("a threshold count: the share of the traces")
        << "dry|Above 1081|2000|December"
        << "2|0|0|0.1|0.25|0.5|0.75|0.9|1|0.5";
    QTest::newRow("a missing value is counted apart") << "dry|Inflow Sum|2000|December"
                                                      << "2|1|12|12|12|12|12|12|12|12";
    QTest::newRow("a month of asis") << "dry|Outflow|2000|February"
                                     << "2|0|500|550|625|750|875|950|1000|750";
    QTest::newRow("the annual file") << "Wet|Storage|2001|December"
                                     << "2|0|120|122|125|130|135|138|140|130";
}

void StudyEndToEndTest::statisticsAreHandWorked()
{
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(_statistics.value(0),
        QStringList({ "Scenario", "Variable", "Year", "Month", "Traces", "Missing", "Min", "P10",
            "P25", "P50", "P75", "P90", "Max", "Mean" }));
    // One row per scenario, variable, year and month.
    QCOMPARE(_statistics.size(), 1 + 2 * (22 * 2 + 24));
    for (const QStringList &row : _statistics) {
        if (row.mid(0, 4).join(QLatin1Char('|')) == key) {
            QCOMPARE(row.mid(4).join(QLatin1Char('|')), expected);
            return;
        }
    }
    QFAIL("no such row");
}

void StudyEndToEndTest::percentileColumnsAreNamedExactly()
{
    // Each column is named by its percentile as given, never rounded: 99.99999 is not P100,
    // and the two are two columns.
    const ProgramResult run = study(QStringList { "-o", "study.csv", "-s", "stats.csv", "--nan",
        "keep", "-p", "12.3456789,99.99999,100,0.5" });
    QCOMPARE(run.exitCode, 0);
    const QList<QStringList> statistics = parseCsv(readFile(path("stats.csv")));
    QCOMPARE(statistics.value(0),
        QStringList({ "Scenario", "Variable", "Year", "Month", "Traces", "Missing", "Min",
            "P12.3456789", "P99.99999", "P100", "P0.5", "Max", "Mean" }));
}

void StudyEndToEndTest::missingValues_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("inflow2000"); // trace 4's sum; empty: no table
    QTest::addColumn<QStringList>("scenarios"); // named, in the messages, as the first two
    const QStringList plain { "dry", "Wet=wet" };
    QTest::newRow("error, the default") << QStringList() << 2 << QString() << plain;
    QTest::newRow("error") << QStringList { "--nan", "error" } << 2 << QString() << plain;
    // A name is put into a message once, and never read as a place for what comes after it.
    QTest::newRow("error, names that hold %1 and %2")
        << QStringList() << 2 << QString() << QStringList { "%2dry%1=dry", "Wet%3=wet" };
    QTest::newRow("zero") << QStringList { "--nan", "zero" } << 0 << "11" << plain;
    QTest::newRow("keep") << QStringList { "--nan=keep" } << 0 << "NaN" << plain;
}

void StudyEndToEndTest::missingValues()
{
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, inflow2000);
    QFETCH(QStringList, scenarios);
    const ProgramResult run = study(QStringList { "-o", "study.csv" } + options, scenarios);
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode == 2) {
        // Each scenario's file names its first missing value, and says what to choose.
        const QString failure = QStringLiteral(
            "yearfold-study: error: Scenario %1, file monthly.tsb: Lake.Inflow has a missing "
            "value in run 1 at 2000-3-31 24:00; choose --nan zero to read missing values as 0, "
            "or --nan keep to keep them missing\n");
        const QString first = scenarios.value(0).section(QLatin1Char('='), 0, 0);
        const QString second = scenarios.value(1).section(QLatin1Char('='), 0, 0);
        QVERIFY2(run.err.startsWith((failure.arg(first) + failure.arg(second)).toUtf8()
                     + "yearfold-study: 2 scenarios, 4 files, 2 failures, no table replaced, "),
            run.err.constData());
        QVERIFY(QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        return;
    }
    QVERIFY2(run.err.startsWith("yearfold-study: 2 scenarios, 4 files, 272 rows, "),
        run.err.constData());
    QCOMPARE(
        valuesByKey(parseCsv(readFile(path("study.csv")))).value("dry|Inflow Sum|4|2000|December"),
        inflow2000);
}

void StudyEndToEndTest::waterYearMonths()
{
    // October to December 2001 is a water year of 3 months: kept with more than 2.
    ProgramResult run = study({ "-o", "study.csv", "--nan", "zero", "--wy-months", "2" });
    QCOMPARE(run.exitCode, 0);
    QMap<QString, QString> values = valuesByKey(parseCsv(readFile(path("study.csv"))));
    QVERIFY(sameNumber(values.value("dry|WY Release kaf|4|2002|December"), 17.25));
    QVERIFY(sameNumber(values.value("dry|WY Release kaf|5|2002|December"), 34.5));
    // With more than 9, January to September 2000 (9 months) goes too.
    run = study({ "-o", "study.csv", "--nan", "zero", "--wy-months", "9" });
    QCOMPARE(run.exitCode, 0);
    values = valuesByKey(parseCsv(readFile(path("study.csv"))));
    QVERIFY(!values.contains("dry|WY Release kaf|4|2000|December"));
    QVERIFY(sameNumber(values.value("dry|WY Release kaf|4|2001|December"), 46.5));
}

void StudyEndToEndTest::sameTablesWithAnyThreads_data()
{
    QTest::addColumn<QStringList>("scenarios");
    QTest::addColumn<int>("generated"); // scenarios of a generated 5 MB file instead
    // Four files or more are read side by side, each on one thread; fewer one after another,
    // each with all threads, which parse a large file's values in parallel.
    QTest::newRow("two scenarios") << QStringList { "dry", "Wet=wet" } << 0;
    QTest::newRow("one scenario") << QStringList { "dry" } << 0;
    QTest::newRow("a large file") << QStringList { "g1" } << 1;
    QTest::newRow("five large files") << QStringList { "g1", "g2", "g3", "g4", "g5" } << 5;
}

void StudyEndToEndTest::sameTablesWithAnyThreads()
{
    QFETCH(QStringList, scenarios);
    QFETCH(int, generated);
    QStringList options { "-o", "study.csv", "-s", "stats.csv", "--nan", "keep" };
    if (generated > 0) {
        const QByteArray file = monthlySource(100, 50);
        for (int g = 1; g <= generated; ++g) {
            QVERIFY(QDir().mkpath(path(QStringLiteral("g%1").arg(g))));
            QVERIFY(writeFile(path(QStringLiteral("g%1/m.tsb").arg(g)), file));
        }
        QVERIFY(writeFile(path("agg.csv"),
            tableHeader + "m.tsb,all,wy,median,,,\nm.tsb,Lake.S7,asis,,>,500,S7 high\n"));
        options += QStringList { "-a", "agg.csv", "-d", "." };
    }
    QByteArray first;
    for (const char *threads : { "1", "2", "8" }) {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("YEARFOLD_THREADS"), QLatin1String(threads));
        const ProgramResult run = study(options, scenarios, environment);
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QByteArray tables = readFile(path("study.csv")) + readFile(path("stats.csv"));
        if (first.isEmpty())
            first = tables;
        QCOMPARE(tables, first);
    }
}

void StudyEndToEndTest::dailyData()
{
    // A month of daily values needs a summary; asis names each day's own month (31 January's
    // label is "2000-1-31 24:00", in January).
    QVERIFY(QDir().mkpath(path("daily")));
    QVERIFY(writeFile(path("daily/in.tsb"), dailyFile()));
    QVERIFY(writeFile(path("agg.csv"),
        tableHeader
            + "in.tsb,Lake.Inflow,July,max,,,July max\nin.tsb,Lake.Inflow,asis,,,,Daily\n"
              "in.tsb,Lake.Inflow,wy,sum,,,WY\n"));
    ProgramResult run = runStudy({ "-a", "agg.csv", "-o", "study.csv", "daily" }, _dir->path());
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QList<QStringList> rows = parseCsv(readFile(path("study.csv")));
    QCOMPARE(rows.size(), 1 + 1 + 366 + 1);
    // July is days 183 to 213 of 2000.
    QCOMPARE(rows.at(1), QStringList({ "2000", "July", "1", "daily", "July max", "213" }));
    int january = 0;
    for (const QStringList &row : rows)
        january +=
            row.value(4) == QLatin1String("Daily") && row.value(1) == QLatin1String("January");
    QCOMPARE(january, 31);
    QCOMPARE(rows.at(2), QStringList({ "2000", "January", "1", "daily", "Daily", "1" }));
    // Water year 2000 is January to September: days 1 to 274.
    QCOMPARE(rows.last(), QStringList({ "2000", "December", "1", "daily", "WY", "37675" }));

    QVERIFY(writeFile(path("agg.csv"), tableHeader + "in.tsb,Lake.Inflow,July,,,,July\n"));
    run = runStudy({ "-a", "agg.csv", "-o", "study.csv", "daily" }, _dir->path());
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith("yearfold-study: error: Scenario daily, file in.tsb has more "
                                "than one timestep in a month: row 2 (July) needs a summary\n"),
        run.err.constData());
}

void StudyEndToEndTest::annualFileGivesOnlyItsPeriods()
{
    QVERIFY(writeFile(path("agg.csv"),
        tableHeader
            + "annual.tsb,Lake.Storage,cy,max,,,ok\nannual.tsb,Lake.Storage,July,,,,v\n"
              "annual.tsb,Lake.Storage,wy,sum,,,w\n"));
    const ProgramResult run =
        runStudy({ "-a", "agg.csv", "-d", studyData, "-o", "study.csv", "dry" }, _dir->path());
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.err.left(run.err.lastIndexOf("yearfold-study: 1 scenarios")),
        QByteArray("yearfold-study: error: Scenario dry, file annual.tsb has a yearly timestep, "
                   "which gives asis, cy and eocy only: row 3 asks for July\n"
                   "yearfold-study: error: Scenario dry, file annual.tsb has a yearly timestep, "
                   "which gives asis, cy and eocy only: row 4 asks for wy\n"));
}

void StudyEndToEndTest::slotThatIsNoSeriesInALaterRun()
{
    // In trace 5 the outflow is one value (a scalar slot), no series.
    QByteArray text = readFile(studyData + "/dry/monthly.tsb");
    const qsizetype secondRun = text.indexOf("trace:5");
    const qsizetype outflow = text.indexOf("slot_name: Outflow", secondRun);
    const qsizetype values = text.indexOf("scale: 1000\n", outflow) + 12;
    const qsizetype end = text.indexOf("END_COLUMN", values);
    text = text.left(values) + "7\n" + text.mid(end);
    QVERIFY(QDir().mkpath(path("s")));
    QVERIFY(writeFile(path("s/monthly.tsb"), text));
    QVERIFY(writeFile(path("agg.csv"), tableHeader + "monthly.tsb,Lake.Outflow,July,,,,July\n"));
    const ProgramResult run = runStudy({ "-a", "agg.csv", "-o", "study.csv", "s" }, _dir->path());
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith("yearfold-study: error: Scenario s, file monthly.tsb: "
                                "Lake.Outflow has no series in run 2\n"),
        run.err.constData());
}

void StudyEndToEndTest::failingFilesAmongMany()
{
    // Six scenarios: one with a source that breaks off, one without its annual file, one
    // whose monthly file lacks a slot. Every failure is listed, in scenario order, and the
    // tables written before stay byte for byte.
    for (int s = 1; s <= 6; ++s)
        QVERIFY(copyFolder(studyData + "/dry", path(QStringLiteral("s%1").arg(s))));
    const QByteArray monthly = readFile(studyData + "/dry/monthly.tsb");
    QVERIFY(writeFile(path("s2/monthly.tsb"), monthly.left(monthly.indexOf("trace:5") + 40)));
    QVERIFY(QFile::remove(path("s4/annual.tsb")));
    QByteArray renamed = monthly;
    renamed.replace("slot_name: Outflow", "slot_name: Release");
    QVERIFY(writeFile(path("s5/monthly.tsb"), renamed));
    const QByteArray old = "the previous table\n";
    QVERIFY(writeFile(path("study.csv"), old));
    QVERIFY(writeFile(path("stats.csv"), old));
    const QStringList before = QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden);
    const ProgramResult run =
        runStudy({ "-a", studyData + "/aggregation.csv", "-o", "study.csv", "-s", "stats.csv",
                     "--nan", "zero", "s1", "s2", "s3", "s4", "s5", "s6" },
            _dir->path());
    QCOMPARE(run.exitCode, 2);
    const QByteArray failures = run.err.left(run.err.indexOf("yearfold-study: 6 scenarios"));
    QCOMPARE(failures,
        QByteArray("yearfold-study: error: Scenario s2, file monthly.tsb: Cannot read run "
                   "preamble\n"
                   "yearfold-study: error: Scenario s4, file annual.tsb (for Lake.Storage, all) "
                   "cannot be opened: No such file or directory\n"
                   "yearfold-study: error: Scenario s5, file monthly.tsb has no slot "
                   "Lake.Outflow\n"));
    QVERIFY2(QRegularExpression(QStringLiteral("\nyearfold-study: 6 scenarios, 12 files, 3 "
                                               "failures, no table replaced, \\d+\\.\\d\\d s\n$"))
                 .match(QString::fromUtf8(run.err))
                 .hasMatch(),
        run.err.constData());
    QCOMPARE(readFile(path("study.csv")), old);
    QCOMPARE(readFile(path("stats.csv")), old);
    QCOMPARE(QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden), before);
}

void StudyEndToEndTest::refusedBeforeAnyFileIsRead_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("table"); // the aggregation table, written to agg.csv
    QTest::addColumn<QByteArray>("message"); // the first line on standard error
    const QByteArray good = tableHeader + "monthly.tsb,Lake.Pool Elevation,July,,,,v\n";
    const QStringList run { "-a", "agg.csv", "-o", "study.csv", "s" };
    QTest::newRow("no aggregation table") << QStringList { "-o", "study.csv",
        "s" } << good << QByteArray("yearfold-study: error: no aggregation table: -a names it");
    QTest::newRow("no values table") << QStringList { "-a", "agg.csv",
        "s" } << good << QByteArray("yearfold-study: error: no values table: -o names it");
    QTest::newRow("no scenario") << QStringList { "-a", "agg.csv", "-o",
        "study.csv" } << good << QByteArray("yearfold-study: error: no scenario folder is named");
    QTest::newRow("an unknown option")
        << (QStringList { "--threads", "4" } + run) << good
        << QByteArray("yearfold-study: error: Unknown option 'threads'.");
    QTest::newRow("an unknown --nan")
        << (QStringList { "--nan", "ignore" } + run) << good
        << QByteArray("yearfold-study: error: --nan takes error, zero or keep, not \"ignore\"");
    QTest::newRow("a percentile above 100")
        << (QStringList { "-p", "10,50,120" } + run) << good
        << QByteArray("yearfold-study: error: -p takes percentiles from 0 to 100 separated by "
                      "commas, not \"10,50,120\"");
    QTest::newRow("a percentile twice")
        << (QStringList { "-p", "10,10.0" } + run) << good
        << QByteArray("yearfold-study: error: -p names the percentile 10 twice");
    QTest::newRow("12 water-year months")
        << (QStringList { "--wy-months", "12" } + run) << good
        << QByteArray("yearfold-study: error: --wy-months takes a number of months from 0 to 11, "
                      "not \"12\"");
    QTest::newRow("a bad aggregation table")
        << run << tableHeader + "monthly.tsb,Lake.Pool Elevation,eocy,,between,1-2,v\n"
        << QByteArray("yearfold-study: error: Aggregation table agg.csv, row 2, column eval: "
                      "\"between\" is no evaluation: <, <=, >, >=, ==, !=, [], [), (] or ()");
    QTest::newRow("a missing aggregation table")
        << QStringList { "-a", "absent.csv", "-o", "study.csv", "s" } << good
        << QByteArray("yearfold-study: error: Aggregation table absent.csv cannot be opened: No "
                      "such file or directory");
    QTest::newRow("a missing scenario folder")
        << QStringList { "-a", "agg.csv", "-o", "study.csv", "s", "t" } << good
        << QByteArray("yearfold-study: error: The scenario folder ./t is no folder");
    QTest::newRow("two scenarios of one name") << QStringList { "-a", "agg.csv", "-o", "study.csv",
        "s", "s=s" } << good << QByteArray("yearfold-study: error: two scenarios are named s");
    QTest::newRow("a table in a missing folder")
        << QStringList { "-a", "agg.csv", "-o", "absent/study.csv", "s" } << good
        << QByteArray("yearfold-study: error: Output file absent/study.csv cannot be written: No "
                      "such file or directory");
    QTest::newRow("the two tables one file")
        << QStringList { "-a", "agg.csv", "-o", "study.csv", "-s", "./study.csv", "s" } << good
        << QByteArray("yearfold-study: error: The values table study.csv and the statistics "
                      "table ./study.csv are the same file");
    QTest::newRow("a table over the aggregation table")
        << QStringList { "-a", "agg.csv", "-o", "study.csv", "-s", "agg.csv", "s" } << good
        << QByteArray("yearfold-study: error: The table agg.csv is the aggregation table");
    QTest::newRow("a table over an input")
        << QStringList { "-a", "agg.csv", "-o", "s/monthly.tsb", "s" } << good
        << QByteArray(
               "yearfold-study: error: The table s/monthly.tsb is the input file ./s/monthly.tsb");
}

void StudyEndToEndTest::refusedBeforeAnyFileIsRead()
{
    // The scenario's file is a FIFO nobody writes: a study that opened it would wait for
    // ever. Exit 1, and no table is touched.
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, table);
    QFETCH(QByteArray, message);
    QVERIFY(QDir().mkpath(path("s")));
    QCOMPARE(mkfifo(QFile::encodeName(path("s/monthly.tsb")).constData(), 0600), 0);
    QVERIFY(writeFile(path("agg.csv"), table));
    const QByteArray old = "the previous table\n";
    QVERIFY(writeFile(path("study.csv"), old));
    const ProgramResult run = runStudy(arguments, _dir->path());
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err.left(run.err.indexOf('\n')), message);
    QCOMPARE(readFile(path("study.csv")), old);
    QCOMPARE(QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
}

void StudyEndToEndTest::argumentsThatAreNoText()
{
    // Bytes that are no text in the system's encoding would come back as other bytes: a
    // table of them would replace another file. QProcess passes text only, so the odd bytes
    // go through the shell.
    QVERIFY(writeFile(path(QString::fromUtf8("s\xef\xbf\xbd.csv")), "someone else's file\n"));
    const ProgramResult run = runExecutable(QStringLiteral("/bin/sh"),
        { "-c",
            QStringLiteral(
                "exec '%1' -a '%2/aggregation.csv' -d '%2' -o \"$(printf 's\\376.csv')\" dry")
                .arg(QStringLiteral(YEARFOLD_STUDY_PROGRAM), studyData) },
        _dir->path());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err.left(run.err.indexOf('\n')),
        QByteArray("yearfold-study: error: An argument is not text in the system's encoding: "
                   "s\xef\xbf\xbd.csv"));
    QCOMPARE(readFile(path(QString::fromUtf8("s\xef\xbf\xbd.csv"))),
        QByteArray("someone else's file\n"));
}

void StudyEndToEndTest::helpAndVersion()
{
    ProgramResult run = runStudy({ "--version" }, _dir->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray("yearfold-study 1.0\n"));
    run = runStudy({ "--help" }, _dir->path());
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.startsWith("Usage: "));
    for (const char *option : { "-a, --aggregation <file>", "-o, --output <file>",
             "-s, --statistics <file>", "-d, --folder <folder>", "-p, --percentiles <list>",
             "--wy-months <months>", "--nan <error|zero|keep>", "SCENARIO" })
        QVERIFY2(run.out.contains(option), option);
}

void StudyEndToEndTest::tablesToADevice()
{
    // A table on standard output gets the same bytes as a file, and only after success.
    QVERIFY(linkToStandardOutput(path("stdout")));
    ProgramResult run = study({ "-o", "study.csv", "-s", "stdout", "--nan", "keep" });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, readFile(_handWorked.filePath("stats.csv")));
    run = study({ "-o", "stdout" });
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QByteArray());
}

QTEST_GUILESS_MAIN(StudyEndToEndTest)
#include "StudyEndToEndTest.moc"
