#include "tests/faults/FaultRuns.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <memory>
#include <sys/resource.h>
#include <vector>

// Memory that runs out anywhere in a study (both tables, files read side by side or one
// after another) ends in the clear failure with the old tables kept, or in the whole tables:
// never in a signal, an abort, a hang or a sanitizer's report. yearfold-study is run again
// and again with its k-th allocation refused, for every k, and under address-space limits
// with many threads.
namespace {

using Run = FaultRun;

const QStringList tables { "study.csv", "stats.csv" };
const QByteArray oldText = "the previous table\n";

// The files a run writes: the tables, and the report when it asks for one.
QStringList outputsOf(bool report)
{
    return report ? tables + QStringList { "report.html" } : tables;
}

// An output as two runs that succeed both write it: the report without its times.
QByteArray comparable(const QString &path)
{
    static const QRegularExpression times("<dt>(Started|Took)</dt><dd>[^<]*</dd>");
    const QByteArray bytes = readFile(path);
    return path.endsWith(".html") ? QString::fromUtf8(bytes).remove(times).toUtf8() : bytes;
}

// A folder with old files in the tables' places; the scenarios are given with -d.
QString prepareFolder(QTemporaryDir &root, int index, bool report = false)
{
    const QString folder = root.filePath(QString::number(index));
    (void)QDir().mkpath(folder);
    for (const QString &table : outputsOf(report))
        (void)writeFile(folder + '/' + table, oldText);
    return folder;
}

// What a run left is one of the two outcomes it may have; the reason if not.
QString checkOutcome(const Run &run, const QList<QByteArray> &expected)
{
    QByteArray said;
    bool unmapped = false;
    const QString ended = endedBadly(*run.process, said, unmapped);
    if (!ended.isEmpty() || unmapped)
        return ended;
    const int code = run.process->exitCode();
    const QStringList outputs = outputsOf(run.report);
    QStringList sorted = outputs;
    sorted.sort();
    const QStringList files = QDir(run.folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    if (files != sorted)
        return QStringLiteral("leaves ") + files.join(", ");
    if (code == 0) {
        for (int i = 0; i < outputs.size(); ++i) {
            if (comparable(run.folder + '/' + outputs.at(i)) != expected.at(i))
                return QStringLiteral("succeeds with an incomplete ") + outputs.at(i);
        }
        return QString();
    }
    for (const QString &table : outputs) {
        if (readFile(run.folder + '/' + table) != oldText)
            return QStringLiteral("fails (exit %1) and changes %2").arg(code).arg(table);
    }
    // Memory refused is said as such, whichever call met it ("ran out of memory", or the
    // system's "Cannot allocate memory" of a file that could not be opened).
    if ((code != 1 && code != 2) || !said.contains("memory"))
        return QStringLiteral("exits %1 with ").arg(code) + QString::fromLocal8Bit(said.right(300));
    return QString();
}

QStringList studyArguments(const QString &data, bool report)
{
    return QStringList { "-a", data + "/aggregation.csv", "-d", data, "-o", "study.csv", "-s",
        "stats.csv", "--nan", "keep" }
    + (report ? QStringList { "--report", "report.html" } : QStringList())
        + QStringList { "dry", "Wet=wet" };
}

} // namespace

class StudyAllocationFailuresTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyRefusedAllocationFailsCleanly_data();
    void everyRefusedAllocationFailsCleanly();
    void addressSpaceLimitsNeverCrash_data();
    void addressSpaceLimitsNeverCrash();
};

void StudyAllocationFailuresTest::everyRefusedAllocationFailsCleanly_data()
{
    QTest::addColumn<QString>("threads");
    QTest::addColumn<bool>("allAfter");
    QTest::addColumn<bool>("report");
    // Four threads read the fixture's four files side by side, each on one thread.
    QTest::newRow("one thread, one allocation refused") << "1" << false << false;
    QTest::newRow("four threads, one allocation refused") << "4" << false << false;
    QTest::newRow("one thread, every allocation from then on refused") << "1" << true << false;
    QTest::newRow("four threads, every allocation from then on refused") << "4" << true << false;
    // The report is made after the files are read and written with the tables.
    QTest::newRow("four threads, one allocation refused, with the report") << "4" << false << true;
}

void StudyAllocationFailuresTest::everyRefusedAllocationFailsCleanly()
{
    QFETCH(QString, threads);
    QFETCH(bool, allAfter);
    QFETCH(bool, report);
    const QString data = QStringLiteral(YEARFOLD_TEST_DATA "/study");
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("YEARFOLD_THREADS"), threads);
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
        QStringLiteral("detect_leaks=0:allocator_may_return_null=1:handle_abort=1"));

    // The toolkit's option parser, which the program uses, keeps its options in a hash
    // table that ends the process when it cannot grow: the allocations up to the end of the
    // options (all that a run with --version makes: the application object and the
    // options) are not refused here. Nothing is read or written before they are done.
    std::vector<Run> counting(2);
    for (Run &run : counting) {
        run.folder = prepareFolder(root, int(&run - counting.data()), report);
        run.arguments = studyArguments(data, report);
        run.report = report;
        run.environment = environment;
        run.environment.insert(QStringLiteral("YEARFOLD_ALLOCATION_COUNT"), "count");
    }
    counting[1].arguments.prepend(QStringLiteral("--version"));
    runAll(QStringLiteral(YEARFOLD_STUDY_FAILALLOC_PROGRAM), counting);
    QCOMPARE(counting[0].process->exitCode(), 0);
    QCOMPARE(counting[1].process->exitCode(), 0);
    const int allocations = readFile(counting[0].folder + "/count").trimmed().toInt();
    const int options = readFile(counting[1].folder + "/count").trimmed().toInt();
    QVERIFY(allocations > 100);
    QVERIFY(options < 100);
    QVERIFY(QFile::remove(counting[0].folder + "/count"));
    QList<QByteArray> expected;
    for (const QString &table : outputsOf(report))
        expected.append(comparable(counting[0].folder + '/' + table));

    std::vector<Run> runs;
    for (int k = options + 1; k <= allocations + 10; ++k) {
        Run run;
        run.folder = prepareFolder(root, k + 2, report);
        run.arguments = studyArguments(data, report);
        run.report = report;
        run.environment = refusing(environment, k, allAfter);
        run.label = QStringLiteral("allocation %1 of %2").arg(k).arg(allocations);
        runs.push_back(std::move(run));
    }
    runAll(QStringLiteral(YEARFOLD_STUDY_FAILALLOC_PROGRAM), runs);
    const QStringList faults
        = faultsOf(runs, [&expected](const Run &run) { return checkOutcome(run, expected); });
    QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 5).join("\n")));
}

void StudyAllocationFailuresTest::addressSpaceLimitsNeverCrash_data()
{
    QTest::addColumn<QString>("threads");
    QTest::newRow("30 threads") << "30";
    QTest::newRow("60 threads") << "60";
}

void StudyAllocationFailuresTest::addressSpaceLimitsNeverCrash()
{
    if (sanitized)
        QSKIP("address-space limits do not apply to a sanitized build");
    QFETCH(QString, threads);
    // Eight scenarios of a 2.5 MB file read side by side, every value of every slot kept
    // for the tables.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString data = root.filePath("study");
    const QByteArray source = monthlySource(100, 25);
    QStringList arguments { "-a", data + "/agg.csv", "-d", data, "-o", "study.csv", "-s",
        "stats.csv" };
    for (int g = 1; g <= 8; ++g) {
        QVERIFY(QDir().mkpath(data + QStringLiteral("/g%1").arg(g)));
        QVERIFY(writeFile(data + QStringLiteral("/g%1/m.tsb").arg(g), source));
        arguments.append(QStringLiteral("g%1").arg(g));
    }
    QVERIFY(writeFile(data + "/agg.csv",
        "file,slot,period,summary,eval,t_s,variable\n"
        "m.tsb,all,asis,,,,\n"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("YEARFOLD_THREADS"), threads);

    std::vector<Run> reference(1);
    reference[0].folder = prepareFolder(root, 0);
    reference[0].arguments = arguments;
    reference[0].environment = environment;
    runAll(QStringLiteral(YEARFOLD_STUDY_FAILALLOC_PROGRAM), reference);
    QCOMPARE(reference[0].process->exitCode(), 0);
    QList<QByteArray> expected;
    for (const QString &table : tables)
        expected.append(readFile(reference[0].folder + '/' + table));

    // From too little to start to enough, each limit twice.
    std::vector<Run> runs;
    int index = 1;
    for (int round = 0; round < 2; ++round) {
        for (rlim_t megabytes = 40; megabytes <= 400; megabytes += 12) {
            Run run;
            run.folder = prepareFolder(root, index++);
            run.arguments = arguments;
            run.environment = environment;
            run.addressSpace = megabytes << 20;
            run.label = QStringLiteral("%1 MB").arg(qulonglong(megabytes));
            runs.push_back(std::move(run));
        }
    }
    runAll(QStringLiteral(YEARFOLD_STUDY_FAILALLOC_PROGRAM), runs);
    QStringList faults;
    int succeeded = 0;
    for (const Run &run : runs) {
        const QString fault = checkOutcome(run, expected);
        if (!fault.isEmpty())
            faults.append(run.label + ": " + fault);
        else if (run.process->exitCode() == 0)
            ++succeeded;
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 5).join("\n")));
    QVERIFY(succeeded > 0);
}

QTEST_GUILESS_MAIN(StudyAllocationFailuresTest)
#include "StudyAllocationFailuresTest.moc"
