/*
 * Converts one source many times while memory is refused, and sorts each ending into one of two
 * permitted outcomes: complete outputs, or a reported failure with the old files intact. Each test
 * first makes an undisturbed reference run for the expected bytes, then prepares one folder per
 * attempt, hands the whole batch to runAll and judges what is left with checkOutcome. An empty
 * string from that check means no fault; at most five faults are shown.
 */
#include "tests/faults/FaultRuns.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <memory>
#include <sys/resource.h>
#include <vector>

// Memory that runs out anywhere in a conversion (with both tables) ends in the program's
// clear failure with every old file kept, or in the whole result: never in a signal, an
// abort, a hang or a sanitizer's report. The program is run again and again with its k-th
// allocation refused, for every k, and under address-space limits with many threads.
namespace {

using Run = FaultRun;

// The expected contents are kept in lists of the same order and are compared by index.
const QStringList outputs { "out.tsb", "out.csv", "out.stats.csv" };
// Has to differ from any real output, or a replaced file would pass for a kept one.
const QByteArray oldText = "the previous file\n";

// The names are relative, so the same arguments serve every prepared folder. No log is named, and
// it appears as out.log.
QStringList conversion()
{
    return { "-i", "in.tsb", "-c", "methods.txt", "-o", "out.tsb", "-t", "out.csv", "-s",
        "out.stats.csv", "-e" };
}

// A folder with the source, the control file and old files in the outputs' places.
QString prepareFolder(
    QTemporaryDir &root, int index, const QByteArray &source, const QByteArray &methods)
{
    // Every folder has the same name, which the tables' rows give as the scenario.
    const QString folder = root.filePath(QString::number(index) + "/scenario");
    (void)QDir().mkpath(folder);
    (void)writeFile(folder + "/in.tsb", source);
    (void)writeFile(folder + "/methods.txt", methods);
    for (const QString &output : outputs)
        (void)writeFile(folder + '/' + output, oldText);
    return folder;
}

// What a run left is one of the two outcomes it may have; the reason if not.
QString checkOutcome(const Run &run, const QList<QByteArray> &expected)
{
    QByteArray said;
    bool unmapped = false;
    const QString ended = endedBadly(*run.process, said, unmapped);
    // With unmapped set, the files are not examined and the answer of endedBadly stands, even if
    // it is empty.
    if (!ended.isEmpty() || unmapped)
        return ended;
    const int code = run.process->exitCode();
    const QByteArray log = readFile(run.folder + "/out.log");
    QStringList expectedFiles { "in.tsb", "methods.txt", "out.csv", "out.stats.csv", "out.tsb" };
    // A run that stops early may leave no log, so the log is accepted but not required.
    if (QFile::exists(run.folder + "/out.log"))
        expectedFiles.append("out.log");
    // The folder is listed by name, so out.log has to move from the end to its place after
    // out.csv.
    expectedFiles.sort();
    const QStringList files = QDir(run.folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    // Comes before the exit code is looked at, as a stray or missing file is a fault in success
    // and failure alike.
    if (files != expectedFiles)
        return QStringLiteral("leaves ") + files.join(", ");
    if (code == 0) {
        for (int i = 0; i < outputs.size(); ++i) {
            if (readFile(run.folder + '/' + outputs.at(i)) != expected.at(i))
                return QStringLiteral("succeeds with an incomplete ") + outputs.at(i);
        }
        if (!log.endsWith("Yearfold: Annual TSb file successfully created\n\n"))
            return QStringLiteral("succeeds with the log ")
                + QString::fromLocal8Bit(log.right(200));
        return QString();
    }
    // From here on the code is not 0, so all three old files must still be there byte for byte.
    for (const QString &output : outputs) {
        if (readFile(run.folder + '/' + output) != oldText)
            return QStringLiteral("fails (exit %1) and changes %2").arg(code).arg(output);
    }
    // Exit 2 promises a finished message in the log, which ends with an empty line.
    if (code == 2 && !log.endsWith("\n\n"))
        return QStringLiteral("fails without saying so: ") + QString::fromLocal8Bit(log.right(200));
    // Exit 1 has to give its reason in what endedBadly collected from the program.
    if (code == 1 && !said.contains("out of memory"))
        return QStringLiteral("exits 1 with ") + QString::fromLocal8Bit(said.right(300));
    if (code != 1 && code != 2)
        return QStringLiteral("exits %1").arg(code);
    return QString();
}

} // namespace

class AllocationFailuresTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyRefusedAllocationFailsCleanly_data();
    void everyRefusedAllocationFailsCleanly();
    void addressSpaceLimitsNeverCrash_data();
    void addressSpaceLimitsNeverCrash();
};

void AllocationFailuresTest::everyRefusedAllocationFailsCleanly_data()
{
    QTest::addColumn<QString>("threads");
    QTest::addColumn<bool>("allAfter");
    QTest::newRow("one thread, one allocation refused") << "1" << false;
    QTest::newRow("four threads, one allocation refused") << "4" << false;
    QTest::newRow("one thread, every allocation from then on refused") << "1" << true;
    QTest::newRow("four threads, every allocation from then on refused") << "4" << true;
}

// Counts the allocations of one complete run, then makes one run for each number k, telling it
// through its environment which allocation to refuse.
void AllocationFailuresTest::everyRefusedAllocationFailsCleanly()
{
    QFETCH(QString, threads);
    QFETCH(bool, allAfter);
    // Three runs with their traces, a table slot, NaN values, both tables.
    const QByteArray source = fixture("ensemble-traces.tsb");
    const QByteArray methods = fixture("ensemble-traces-methods.txt");
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("YEARFOLD_THREADS"), threads);
    // The sanitizer reports misuse; memory it refuses is the program's to handle.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
        QStringLiteral("detect_leaks=0:allocator_may_return_null=1:handle_abort=1"));

    std::vector<Run> counting(1);
    counting[0].folder = prepareFolder(root, 0, source, methods);
    counting[0].arguments = conversion();
    counting[0].environment = environment;
    // The variable names the file that receives the number. This folder does not go through
    // checkOutcome, so the extra file does no harm.
    counting[0].environment.insert(QStringLiteral("YEARFOLD_ALLOCATION_COUNT"), "count");
    runAll(QStringLiteral(YEARFOLD_FAILALLOC_PROGRAM), counting);
    QCOMPARE(counting[0].process->exitCode(), 0);
    const int allocations = readFile(counting[0].folder + "/count").trimmed().toInt();
    // An unreadable count becomes 0, which would leave only ten runs and a test that proves next
    // to nothing.
    QVERIFY(allocations > 100);
    QList<QByteArray> expected;
    for (const QString &output : outputs)
        expected.append(readFile(counting[0].folder + '/' + output));

    std::vector<Run> runs;
    // Goes ten past the count: with 500 allocations, k = 501 to 510 refuse nothing unless the run
    // makes more than were counted, and such runs should succeed.
    for (int k = 1; k <= allocations + 10; ++k) {
        Run run;
        // Folder 0 belongs to the counting run, so k can serve as the index.
        run.folder = prepareFolder(root, k, source, methods);
        run.arguments = conversion();
        run.environment = refusing(environment, k, allAfter);
        run.label = QStringLiteral("allocation %1 of %2").arg(k).arg(allocations);
        runs.push_back(std::move(run));
    }
    runAll(QStringLiteral(YEARFOLD_FAILALLOC_PROGRAM), runs);
    // The runs are judged only after the whole batch has ended, against the outputs of the
    // counting run.
    const QStringList faults
        = faultsOf(runs, [&expected](const Run &run) { return checkOutcome(run, expected); });
    QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 5).join("\n")));
}

void AllocationFailuresTest::addressSpaceLimitsNeverCrash_data()
{
    QTest::addColumn<QString>("threads");
    QTest::newRow("30 threads") << "30";
    QTest::newRow("60 threads") << "60";
}

void AllocationFailuresTest::addressSpaceLimitsNeverCrash()
{
    if (sanitized)
        QSKIP("address-space limits do not apply to a sanitized build");
    QFETCH(QString, threads);
    // About 4 MB: 48 runs of 90 slots over ten years.
    const QByteArray source = monthlySource(48, 90);
    const QByteArray methods = "*.*: Sum\n";
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("YEARFOLD_THREADS"), threads);

    // The reference gets no address-space limit but the same thread count as the runs it is
    // compared with.
    std::vector<Run> reference(1);
    reference[0].folder = prepareFolder(root, 0, source, methods);
    reference[0].arguments = conversion();
    reference[0].environment = environment;
    runAll(QStringLiteral(YEARFOLD_FAILALLOC_PROGRAM), reference);
    QCOMPARE(reference[0].process->exitCode(), 0);
    QList<QByteArray> expected;
    for (const QString &output : outputs)
        expected.append(readFile(reference[0].folder + '/' + output));

    // From too little to start to enough, each limit three times.
    std::vector<Run> runs;
    // Counts on through all rounds, since each run needs a folder of its own; 0 is the reference.
    int index = 1;
    for (int round = 0; round < 3; ++round) {
        // 40 to 220 in steps of 4 gives 46 limits, so three rounds make 138 runs. Repeating a
        // limit matters because threads may ask for memory in another order each time.
        for (rlim_t megabytes = 40; megabytes <= 220; megabytes += 4) {
            Run run;
            run.folder = prepareFolder(root, index++, source, methods);
            run.arguments = conversion();
            run.environment = environment;
            // Shifting by 20 turns megabytes into bytes: 40 becomes 41943040.
            run.addressSpace = megabytes << 20;
            run.label = QStringLiteral("%1 MB").arg(qulonglong(megabytes));
            runs.push_back(std::move(run));
        }
    }
    runAll(QStringLiteral(YEARFOLD_FAILALLOC_PROGRAM), runs);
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
    // If even the largest limit were too small, every run could fail cleanly and the success path
    // would go untested.
    QVERIFY(succeeded > 0);
}

QTEST_GUILESS_MAIN(AllocationFailuresTest)
#include "AllocationFailuresTest.moc"
