#include "tests/app/ProgramRun.h"
#include "tests/app/ReportStudies.h"
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

// yearfold-study --report with the real program on real files: the report of the fixture
// study of tests/data/study (see StudyEndToEndTest) and of generated studies, written as one
// more output of the study's set (whole, or not at all), checked for what makes it open
// anywhere. Its layout in a real browser: StudyReportBrowserTest.
using namespace reportstudies;

class StudyReportEndToEndTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fixtureReport();
    void percentilesOfTheStatisticsDoNotMatter();
    void namesHoldingPercentSigns();
    void failedStudyReplacesNoReport_data();
    void failedStudyReplacesNoReport();
    void unusableReportPath_data();
    void unusableReportPath();
};

namespace {

const QString studyData = QStringLiteral(YEARFOLD_TEST_DATA "/study");

// The page's header lines that change from run to run.
QByteArray withoutTimes(QByteArray page)
{
    static const QRegularExpression times(QStringLiteral("<dt>(Started|Took)</dt><dd>[^<]*</dd>"));
    return QString::fromUtf8(page).remove(times).toUtf8();
}

int countOf(const QByteArray &page, const QByteArray &part)
{
    return int(page.count(part));
}

} // namespace

void StudyReportEndToEndTest::fixtureReport()
{
    QTemporaryDir folder;
    const QStringList common { QStringLiteral("-a"), studyData + QStringLiteral("/aggregation.csv"),
        QStringLiteral("-d"), studyData, QStringLiteral("--nan"), QStringLiteral("keep") };
    const QStringList scenarios { QStringLiteral("dry"), QStringLiteral("Wet=wet") };
    const ProgramResult with = runStudy(common
            + QStringList { QStringLiteral("-o"), QStringLiteral("with.csv"), QStringLiteral("-s"),
                QStringLiteral("with-stats.csv"), QStringLiteral("--report"),
                QStringLiteral("study.html") }
            + scenarios,
        folder.path());
    QCOMPARE(with.exitCode, 0);
    const ProgramResult without = runStudy(common
            + QStringList { QStringLiteral("-o"), QStringLiteral("without.csv"),
                QStringLiteral("-s"), QStringLiteral("without-stats.csv") }
            + scenarios,
        folder.path());
    QCOMPARE(without.exitCode, 0);
    // The tables are the same with a report as without.
    QCOMPARE(readFile(folder.filePath(QStringLiteral("with.csv"))),
        readFile(folder.filePath(QStringLiteral("without.csv"))));
    QCOMPARE(readFile(folder.filePath(QStringLiteral("with-stats.csv"))),
        readFile(folder.filePath(QStringLiteral("without-stats.csv"))));

    const QByteArray page = readFile(folder.filePath(QStringLiteral("study.html")));
    QVERIFY(page.startsWith("<!DOCTYPE html>\n"));
    QXmlStreamReader xml(page);
    while (!xml.atEnd())
        xml.readNext();
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // 22 rows, the last of them slot all of a file of two slots; 10 of them evaluated.
    QCOMPARE(countOf(page, "<section class=\"variable\""), 23);
    QCOMPARE(countOf(page, "<svg class=\"fan-grid\""), 13);
    QCOMPARE(countOf(page, "<svg class=\"medians\""), 13);
    QCOMPARE(countOf(page, "<svg class=\"shares\""), 10);
    QCOMPARE(countOf(page, "<details class=\"numbers\">"), 23);
    QVERIFY(page.contains("<h2>1. Dec Elevation</h2><p class=\"label\">Lake.Pool Elevation "
                          "(ft), in December</p>"));
    QVERIFY(page.contains("Share of the traces that meet Lake.Pool Elevation max of the calendar "
                          "year in [1075, 1085]"));
    // The factor of a water-year sum in thousands changes what its values are in.
    QVERIFY(page.contains("<p class=\"label\">Lake.Outflow (cfs) times 0.001, sum of the water "
                          "year (October to September)</p>"));
    QVERIFY(page.contains(">Values in cfs times 0.001</text>"));
    QVERIFY(page.contains("<p class=\"overview\">2 scenarios, 4 files (6.5 kB), 23 variables"));
    QVERIFY(page.contains("<dt>Program</dt><dd>yearfold-study 1.0</dd>"));
    QVERIFY(page.contains("<dt>Scenarios</dt><dd>dry, Wet</dd>"));
    // Hand-worked: December 2000 in dry is 1081 and 1082, in wet 10 more.
    QVERIFY(page.contains("Wet, 2000: median 1,091.5; P25 to P75 1,091.25 to 1,091.75; P10 to "
                          "P90 1,091.1 to 1,091.9; 2 traces"));
    // Nothing to fetch and nothing to run: no script, no external reference.
    for (const char *part : { "<script", "src=", "url(", "@import", "http:", "https:" }) {
        if (part == std::string("http:") || part == std::string("https:")) {
            // The SVG namespace is a name, never fetched.
            QCOMPARE(countOf(page, part),
                countOf(page, QByteArray("xmlns=\"") + part + "//www.w3.org/2000/svg\""));
        } else {
            QVERIFY2(!page.contains(part), part);
        }
    }
    QCOMPARE(with.err.right(1), QByteArray("\n"));
}

// The statistics table's percentiles (-p) are not the report's: it draws P10 to P90 all
// the same, from the values when the statistics lack them.
void StudyReportEndToEndTest::percentilesOfTheStatisticsDoNotMatter()
{
    QTemporaryDir folder;
    const QStringList scenarios = makeStudy(folder.path(), 3, 9, 4);
    QCOMPARE(scenarios.size(), 3);
    QByteArray pages[2];
    const QStringList percentiles[2] = { { QStringLiteral("-p"), QStringLiteral("10,25,50,75,90") },
        { QStringLiteral("-p"), QStringLiteral("5,50") } };
    for (int i = 0; i < 2; ++i) {
        const ProgramResult result =
            runStudy(QStringList { QStringLiteral("-a"), QStringLiteral("aggregation.csv"),
                         QStringLiteral("-o"), QStringLiteral("v.csv"), QStringLiteral("-s"),
                         QStringLiteral("s.csv"), QStringLiteral("--nan"), QStringLiteral("keep"),
                         QStringLiteral("--report"), QStringLiteral("r%1.html").arg(i) }
                    + percentiles[i] + scenarios,
                folder.path());
        QCOMPARE(result.exitCode, 0);
        pages[i] = withoutTimes(readFile(folder.filePath(QStringLiteral("r%1.html").arg(i))));
    }
    QCOMPARE(countOf(pages[0], "<section class=\"variable\""), aggregationCharts);
    QVERIFY(pages[0] == pages[1]);
}

// Names from the command line (the scenarios, the aggregation table's path) are put into the
// report's texts once: a "%1" in them is a name's own text, never a place for what follows.
void StudyReportEndToEndTest::namesHoldingPercentSigns()
{
    QTemporaryDir folder;
    const QByteArray table = readFile(studyData + QStringLiteral("/aggregation.csv"));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("aggx1.csv")), table));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("agg%1.csv")), table));
    const auto run = [&](const QString &tablePath, const QString &name,
                         const QStringList &scenarios) {
        const ProgramResult result =
            runStudy(QStringList { QStringLiteral("-a"), tablePath, QStringLiteral("-d"), studyData,
                         QStringLiteral("--nan"), QStringLiteral("keep"), QStringLiteral("-o"),
                         name + QStringLiteral(".csv"), QStringLiteral("--report"),
                         name + QStringLiteral(".html") }
                    + scenarios,
                folder.path());
        return result.exitCode == 0
            ? withoutTimes(readFile(folder.filePath(name + QStringLiteral(".html"))))
            : QByteArray();
    };
    // The same study under names of the same lengths (the charts' legends make room by them).
    const QByteArray plain = run(QStringLiteral("aggx1.csv"), QStringLiteral("plain"),
        { QStringLiteral("x2dryx1=dry"), QStringLiteral("Wetx3=wet") });
    QByteArray marked = run(QStringLiteral("agg%1.csv"), QStringLiteral("marked"),
        { QStringLiteral("%2dry%1=dry"), QStringLiteral("Wet%3=wet") });
    QVERIFY(!plain.isEmpty() && !marked.isEmpty());
    QVERIFY(marked.contains("<dt>Aggregation table</dt><dd>agg%1.csv (22 rows)</dd>"));
    QVERIFY(marked.contains("<dt>Scenarios</dt><dd>%2dry%1, Wet%3</dd>"));
    marked.replace("agg%1.csv", "aggx1.csv")
        .replace("%2dry%1", "x2dryx1")
        .replace("Wet%3", "Wetx3");
    QCOMPARE(marked, plain);
    QByteArray values = readFile(folder.filePath(QStringLiteral("marked.csv")));
    QCOMPARE(values.replace("%2dry%1", "x2dryx1").replace("Wet%3", "Wetx3"),
        readFile(folder.filePath(QStringLiteral("plain.csv"))));
}

void StudyReportEndToEndTest::failedStudyReplacesNoReport_data()
{
    QTest::addColumn<bool>("oldReport");
    QTest::newRow("an old report stays") << true;
    QTest::newRow("no report is made") << false;
}

// A scenario whose file is missing fails the study: the report, like the tables, is not
// replaced, and no file is left behind.
void StudyReportEndToEndTest::failedStudyReplacesNoReport()
{
    QFETCH(bool, oldReport);
    QTemporaryDir folder;
    const QStringList scenarios = makeStudy(folder.path(), 3, 2, 2);
    QVERIFY(QFile::remove(folder.filePath(QStringLiteral("s02/monthly.tsb"))));
    const QByteArray old = "<!DOCTYPE html>\n<p>the report before</p>\n";
    if (oldReport)
        QVERIFY(writeFile(folder.filePath(QStringLiteral("study.html")), old));
    const QStringList before = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    const ProgramResult result = runStudy(
        QStringList { QStringLiteral("-a"), QStringLiteral("aggregation.csv"), QStringLiteral("-o"),
            QStringLiteral("study.csv"), QStringLiteral("--report"), QStringLiteral("study.html") }
            + scenarios,
        folder.path());
    QCOMPARE(result.exitCode, 2);
    QVERIFY(result.err.contains("yearfold-study: error: Scenario s02, file monthly.tsb (for "
                                "Lake.Pool Elevation, Lake.Inflow, Lake.Gauge) cannot be opened"));
    QVERIFY(result.err.contains("no table replaced"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), before);
    if (oldReport)
        QCOMPARE(readFile(folder.filePath(QStringLiteral("study.html"))), old);
}

void StudyReportEndToEndTest::unusableReportPath_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("message");
    QTest::newRow("the values table") << "study.csv"
                                      << "yearfold-study: error: The report study.csv is the file "
                                         "of another table\n";
    QTest::newRow("the statistics table, spelt otherwise")
        << "./stats.csv"
        << "yearfold-study: error: The report ./stats.csv is the file of another table\n";
    QTest::newRow("the aggregation table")
        << "aggregation.csv"
        << "yearfold-study: error: The report aggregation.csv is the aggregation table\n";
    QTest::newRow("an input file") << "s01/monthly.tsb"
                                   << "yearfold-study: error: The report s01/monthly.tsb is the "
                                      "input file ./s01/monthly.tsb\n";
    QTest::newRow("a missing folder")
        << "missing/study.html"
        << "yearfold-study: error: Output file missing/study.html cannot be written: ";
}

// A report path that cannot be used fails before any file is read, and nothing is written.
void StudyReportEndToEndTest::unusableReportPath()
{
    QFETCH(QString, report);
    QFETCH(QString, message);
    QTemporaryDir folder;
    const QStringList scenarios = makeStudy(folder.path(), 1, 2, 2);
    const QByteArray input = readFile(folder.filePath(QStringLiteral("s01/monthly.tsb")));
    const QStringList before = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    const ProgramResult result =
        runStudy(QStringList { QStringLiteral("-a"), QStringLiteral("aggregation.csv"),
                     QStringLiteral("-o"), QStringLiteral("study.csv"), QStringLiteral("-s"),
                     QStringLiteral("stats.csv"), QStringLiteral("--report"), report }
                + scenarios,
            folder.path());
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.startsWith(message.toUtf8()), result.err.constData());
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), before);
    QCOMPARE(readFile(folder.filePath(QStringLiteral("s01/monthly.tsb"))), input);
}

QTEST_GUILESS_MAIN(StudyReportEndToEndTest)
#include "StudyReportEndToEndTest.moc"
