/*
 * Runs the real program in a temporary folder and then checks exit code, log, file bytes and
 * folder listings together, so that a partly written output, a changed old file or a forgotten
 * temporary file all show. Each test and each data row starts from a new folder holding a source
 * and a control file. Expected bytes come from an undisturbed run of the same program on the same
 * source. The harder cases run without write permission in a folder, under a file size limit,
 * through FIFOs, with folders moved in mid-run, or two at a time.
 */
#include "tests/app/ProgramRun.h"
#include "tests/app/TestFiles.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A conversion's outputs, with the real program on real files: a success leaves every output
// whole, a failure every old file as it was, whatever happens on the way.
class WholeOrNothingEndToEndTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void inPlaceOutputsKeepTheirBytesUntilSuccess_data();
    void inPlaceOutputsKeepTheirBytesUntilSuccess();
    void descriptorsNeverNameAnotherRunFile();
    void foldersChangedWhileTheRunGoes_data();
    void foldersChangedWhileTheRunGoes();
    void failedRunWritesNothingToDevices_data();
    void failedRunWritesNothingToDevices();
    void concurrentRunsLeaveOneRunsFiles();

private:
    QString path(const QString &name) const { return _dir->filePath(name); }
    // The setup is handed on to runProgram unchanged; tests use it to run the program as another
    // user or under a file size limit.
    ProgramResult run(const QStringList &arguments, const std::function<void()> &setup = {})
    {
        return runProgram(arguments, _dir->path(), {}, setup);
    }
    // Hidden and system entries are included, so a leftover temporary file with a leading dot or a
    // FIFO is listed too, while folders are not. Names come sorted, and the expected lists must be
    // in that order.
    QStringList filesIn(const QString &folder = QString()) const
    {
        return QDir(folder.isEmpty() ? _dir->path() : path(folder))
            .entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    std::unique_ptr<QTemporaryDir> _dir;
};

// QtTest calls this before each test function and again before each data row, so no row sees the
// files of another. If a check fails here, the test function is not run.
void WholeOrNothingEndToEndTest::init()
{
    // Assigning the new folder destroys the old one, which deletes it with its contents.
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    QVERIFY(writeFile(path("in.tsb"), example("basin-monthly.tsb")));
    QVERIFY(writeFile(path("methods.txt"), example("basin-methods.txt")));
}

void WholeOrNothingEndToEndTest::inPlaceOutputsKeepTheirBytesUntilSuccess_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("succeeds");
    const QStringList outputs { "-o", "locked/out.tsb", "-t", "locked/out.csv" };
    // With -e a failed conversion exits with 2. The next two rows exit with 1, whether the log's
    // folder does not exist or the month is refused.
    QTest::newRow("a bad control file")
        << (QStringList { "-i", "in.tsb", "-c", "bad.txt", "-l", "run.log", "-e" } + outputs) << 2
        << false;
    QTest::newRow("a log that cannot be opened")
        << (QStringList { "-i", "in.tsb", "-c", "methods.txt", "-l", "none/run.log" } + outputs)
        << 1 << false;
    QTest::newRow("an end month refused")
        << (QStringList { "-i", "in.tsb", "-c", "methods.txt", "-l", "run.log", "-y", "13" }
               + outputs)
        << 1 << false;
    // The source must be read to its end before its own file is truncated, otherwise the result
    // would be made from an empty or partial source.
    QTest::newRow("a source that is its own result") << QStringList { "-i", "locked/out.tsb", "-c",
        "methods.txt", "-o", "locked/out.tsb", "-l", "run.log", "-e" }
                                                     << 0 << true;
}

void WholeOrNothingEndToEndTest::inPlaceOutputsKeepTheirBytesUntilSuccess()
{
    // Existing files in a folder where no new file can be made are written in place: opened
    // and truncated only when the whole conversion succeeded and the source is closed.
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(bool, succeeds);
    // The line lacks the colon between slot and method, which makes the control file a bad one.
    QVERIFY(writeFile(path("bad.txt"), "Lake.Outflow Sum\n"));
    QVERIFY(QDir(_dir->path()).mkdir("locked"));
    // In this row the old content of out.tsb has to be a readable source; in the others any
    // recognisable text will do.
    const bool ownSource = arguments.first() == "-i" && arguments.at(1) == "locked/out.tsb";
    const QByteArray oldResult = ownSource ? example("basin-monthly.tsb") : "the previous result\n";
    QVERIFY(writeFile(path("locked/out.tsb"), oldResult));
    QVERIFY(writeFile(path("locked/out.csv"), "the previous table\n"));
    // The files themselves are writable by everyone, so writing in place stays possible once their
    // folder is closed to new names.
    for (const char *name : { "locked/out.tsb", "locked/out.csv" })
        QCOMPARE(::chmod(QFile::encodeName(path(name)).constData(), 0666), 0);
    // This has to follow the writing of the two files. Without write permission on the folder,
    // nobody but root can create, rename or remove a name in it.
    QCOMPARE(::chmod(QFile::encodeName(path("locked")).constData(), 0555), 0);
    // QTemporaryDir makes its folder for the owner alone; another user must be able to enter it
    // and create run.log there.
    QCOMPARE(::chmod(QFile::encodeName(_dir->path()).constData(), 0777), 0);
    for (const char *name : { "in.tsb", "methods.txt", "bad.txt" })
        QCOMPARE(::chmod(QFile::encodeName(path(name)).constData(), 0644), 0);
    // Root is not held back by permission bits, so the run needs another user for mode 0555 to
    // count. The folder is opened again right after the run, before a failing check can return, so
    // that it can be deleted.
    const ProgramResult result = run(arguments, runAsNobody);
    (void)::chmod(QFile::encodeName(path("locked")).constData(), 0755);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QVERIFY2(result.exitCode == exitCode, (result.out + readFile(path("run.log"))).constData());
    if (succeeds) {
        // in.tsb holds the same bytes the source had before it was overwritten, so its conversion
        // gives the expected result.
        QVERIFY(run({ "-i", "in.tsb", "-c", "methods.txt", "-o", "expected.tsb" }).exitCode == 0);
        QCOMPARE(readFile(path("locked/out.tsb")), readFile(path("expected.tsb")));
    } else {
        QCOMPARE(readFile(path("locked/out.tsb")), oldResult);
        QCOMPARE(readFile(path("locked/out.csv")), QByteArray("the previous table\n"));
    }
    // A temporary file left beside the outputs would make this list longer.
    QCOMPARE(filesIn("locked"), QStringList({ "out.csv", "out.tsb" }));
}

void WholeOrNothingEndToEndTest::descriptorsNeverNameAnotherRunFile()
{
    // A table named by one of the program's own descriptors (/proc/self/fd/N, /dev/fd/N):
    // whatever N is when the table is written (the log, the source, the result's temporary
    // file), the run refuses it, fails with a reason or writes the table where N pointed
    // before the run began; it never overwrites one of its other files.
    QVERIFY(run({ "-i", "in.tsb", "-c", "methods.txt", "-o", "expected.tsb" }).exitCode == 0);
    // The reference is converted once, without a table, since the result must not depend on where
    // the table goes.
    const QByteArray expected = readFile(path("expected.tsb"));
    for (const char *form : { "/proc/self/fd/", "/dev/fd/" }) {
        // Numbers 0 to 2 are the standard streams, so the search starts at the first number the
        // program's own files can get. Two forms and ten numbers make twenty runs.
        for (int n = 3; n <= 12; ++n) {
            const QString table = QLatin1String(form) + QString::number(n);
            // Both files are reset for each number: an earlier success would have replaced the old
            // result, and an earlier log would hide that a refused run writes none.
            QVERIFY(writeFile(path("out.tsb"), "the previous result\n"));
            QFile::remove(path("out.log"));
            const ProgramResult result =
                run({ "-i", "in.tsb", "-c", "methods.txt", "-o", "out.tsb", "-t", table, "-e" });
            const QByteArray label = table.toLocal8Bit() + ": " + result.out;
            QCOMPARE(result.exitStatus, QProcess::NormalExit);
            // Which of the three endings comes depends on what the number refers to, so each is
            // accepted here and then held to its own rules below.
            QVERIFY2(result.exitCode >= 0 && result.exitCode <= 2, label.constData());
            // The inputs are open during the run too, and a table written through their
            // descriptors would change them.
            QCOMPARE(readFile(path("in.tsb")), example("basin-monthly.tsb"));
            QCOMPARE(readFile(path("methods.txt")), example("basin-methods.txt"));
            const QByteArray log = readFile(path("out.log"));
            // A refusal comes before the log is opened, so its message is looked for in the
            // program's output.
            if (result.exitCode == 1) {
                QVERIFY2(result.out.startsWith("Yearfold Error: A table file cannot be the same"),
                    label.constData());
                QCOMPARE(readFile(path("out.tsb")), QByteArray("the previous result\n"));
            } else if (result.exitCode == 2) {
                // A failure during the conversion is reported in the log, with the table's name as
                // it was given.
                QVERIFY2(log.contains(
                             "\nYearfold Error: \nCannot write table file " + table.toLocal8Bit()),
                    (label + log.right(300)).constData());
                QCOMPARE(readFile(path("out.tsb")), QByteArray("the previous result\n"));
            } else {
                QVERIFY2(log.endsWith("Yearfold: Annual TSb file successfully created\n\n"),
                    (label + log.right(300)).constData());
                QCOMPARE(readFile(path("out.tsb")), expected);
            }
            // expected.log belongs to the reference run, which took its log's name from its
            // result, as out.log does here.
            QStringList files { "expected.log", "expected.tsb", "in.tsb", "methods.txt", "out.log",
                "out.tsb" };
            if (result.exitCode == 1)
                files.removeOne("out.log");
            QCOMPARE(filesIn(), files);
        }
    }
}

void WholeOrNothingEndToEndTest::foldersChangedWhileTheRunGoes_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<QString>("reason"); // empty: the run succeeds
    // The folders named at the start are held: a folder moved, or swapped for a link to
    // another (the source's), gets the files where it is now; nothing goes elsewhere.
    QTest::newRow("the table's folder moved")
        << "move tables" << QStringList { "-o", "out.tsb", "-t", "tables/out.csv" } << "";
    // The table is called in.tsb on purpose: a run that looked up tables/ again at the end would
    // follow the link and overwrite keep/in.tsb.
    QTest::newRow("the table's folder swapped for a link to the source's")
        << "swap tables" << QStringList { "-o", "out.tsb", "-t", "tables/in.tsb" } << "";
    // The tables' folder takes no names after the result is in place: the result goes back.
    QTest::newRow("the table's folder made immutable")
        << "immutable tables" << QStringList { "-o", "out.tsb", "-t", "tables/out.csv" }
        << "Cannot write table file tables/out.csv: Operation not permitted";
    // A FIFO table is written only once every file is in place: here never.
    QTest::newRow("the result's folder made immutable, a FIFO table")
        << "immutable results" << QStringList { "-o", "results/out.tsb", "-t", "table.fifo" }
        << "Cannot write TSB file: Operation not permitted";
}

// Works in a fixed order: start the program on an empty FIFO, wait until its log shows that the
// outputs are open, change a folder, and only then send the source. The program cannot reach the
// end of its input earlier, so the change always falls inside the run.
void WholeOrNothingEndToEndTest::foldersChangedWhileTheRunGoes()
{
    QFETCH(QString, change);
    QFETCH(QStringList, outputs);
    QFETCH(QString, reason);
    // Every row gets the same folders and old files, used or not, so the checks at the end need
    // few cases.
    for (const char *folder : { "tables", "results", "keep" })
        QVERIFY(QDir(_dir->path()).mkdir(QLatin1String(folder)));
    QVERIFY(writeFile(path("out.tsb"), "the previous result\n"));
    QVERIFY(writeFile(path("tables/out.csv"), "the previous table\n"));
    QVERIFY(writeFile(path("results/out.tsb"), "the previous result\n"));
    QVERIFY(writeFile(path("keep/in.tsb"), "a source to keep\n"));
    // The source comes through a FIFO, so the folders change while the run reads it.
    const QByteArray source = QFile::encodeName(path("in.fifo"));
    QCOMPARE(::mkfifo(source.constData(), 0600), 0);
    int tableReader = -1;
    if (outputs.contains("table.fifo")) {
        const QByteArray fifo = QFile::encodeName(path("table.fifo"));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        // Opening without blocking succeeds though nobody writes yet, and it gives the program a
        // reader to find. The close-on-exec flag keeps this end out of the started program.
        tableReader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(tableReader >= 0);
    }
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(_dir->path());
    // Started directly and not through run(), which returns only after the program has ended.
    program.start(QStringLiteral(YEARFOLD_PROGRAM),
        QStringList { "-i", "in.fifo", "-c", "methods.txt", "-l", "run.log", "-e" } + outputs);
    QVERIFY(program.waitForStarted());
    // Opening a FIFO for writing waits until the other side opens it for reading, so from here on
    // the program has its source open.
    const int writer = ::open(source.constData(), O_WRONLY);
    QVERIFY(writer >= 0);
    // Once the log has its header, every output is open (in its folder as it was then).
    QElapsedTimer waiting;
    waiting.start();
    // Index 3 is the value of -t. The log is polled every 5 ms for at most 20 seconds.
    while (!readFile(path("run.log")).contains("file: \n" + outputs.at(3).toLocal8Bit() + "\n")
        && waiting.elapsed() < 20000)
        QThread::msleep(5);
    // True only if chattr could be started and exited with 0; on many systems the flag needs root
    // or is not supported.
    const auto chattr = [this](const char *flag, const char *folder) {
        QProcess process;
        process.start(QStringLiteral("chattr"), { QLatin1String(flag), path(QLatin1String(folder)) });
        return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    };
    bool changed = true;
    if (change == "move tables") {
        QVERIFY(QDir(_dir->path()).rename("tables", "moved"));
    } else if (change == "swap tables") {
        QVERIFY(QDir(_dir->path()).rename("tables", "moved"));
        // The link's target is relative and is resolved from the link's own folder, so tables now
        // leads to keep.
        QVERIFY(QFile::link(QStringLiteral("keep"), path("tables")));
    } else {
        changed = chattr("+i", change == "immutable tables" ? "tables" : "results");
    }
    const QByteArray text = example("basin-monthly.tsb");
    // A blocking write returns once the program has taken all but what the pipe can hold. Closing
    // this end then gives the program its end of file.
    QCOMPARE(::write(writer, text.constData(), size_t(text.size())), ssize_t(text.size()));
    ::close(writer);
    QVERIFY(program.waitForFinished(30000));
    // The flag comes off before any check can return, since an immutable folder could not be
    // deleted. A skip also has to wait until the program has ended.
    if (change.startsWith("immutable")) {
        (void)chattr("-i", change == "immutable tables" ? "tables" : "results");
        if (!changed)
            QSKIP("this file system (or user) cannot make a folder immutable");
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    const QByteArray log = readFile(path("run.log"));
    // Holds for every row, but matters most after the swap, where tables/in.tsb is another name
    // for this file.
    QCOMPARE(readFile(path("keep/in.tsb")), QByteArray("a source to keep\n"));
    // The reference comes from in.tsb, whose bytes are those sent through the FIFO, and is made
    // after the run under test so that it cannot disturb it.
    QVERIFY(run({ "-i", "in.tsb", "-c", "methods.txt", "-o", "expected.tsb", "-t",
                    "expected.csv", "-l", "expected.log" })
                .exitCode
        == 0);
    if (reason.isEmpty()) {
        QVERIFY2(program.exitCode() == 0, log.right(300).constData());
        QCOMPARE(readFile(path("out.tsb")), readFile(path("expected.tsb")));
        QCOMPARE(readFile(path(change == "swap tables" ? "moved/in.tsb" : "moved/out.csv")),
            readFile(path("expected.csv")));
        // After the swap the new in.tsb stands beside the old out.csv, which that run did not name
        // as an output.
        QCOMPARE(filesIn("moved"),
            change == "swap tables" ? QStringList({ "in.tsb", "out.csv" })
                                    : QStringList({ "out.csv" }));
        QCOMPARE(filesIn("keep"), QStringList { "in.tsb" });
        // No row that succeeds uses the FIFO table, so there is no reader to close here.
        return;
    }
    QVERIFY2(program.exitCode() == 2, log.right(300).constData());
    QVERIFY2(log.endsWith("Yearfold Error: \n" + reason.toLocal8Bit() + "\n\n"),
        log.right(300).constData());
    // Each row names only some of these files as outputs; the rest must be untouched as well.
    QCOMPARE(readFile(path("out.tsb")), QByteArray("the previous result\n"));
    QCOMPARE(readFile(path("results/out.tsb")), QByteArray("the previous result\n"));
    QCOMPARE(readFile(path("tables/out.csv")), QByteArray("the previous table\n"));
    // A folder that refused the final name may not keep the temporary file either.
    QCOMPARE(filesIn("tables"), QStringList { "out.csv" });
    QCOMPARE(filesIn("results"), QStringList { "out.tsb" });
    if (tableReader >= 0) {
        char buffer[256];
        // Zero means end of file: no byte is waiting and no writer is left. Any output would give
        // a positive count, and a writer still open would give -1.
        QCOMPARE(::read(tableReader, buffer, sizeof buffer), ssize_t(0));
        ::close(tableReader);
    }
}

void WholeOrNothingEndToEndTest::failedRunWritesNothingToDevices_data()
{
    // The flag says whether the run gets the file size limit.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("limited");
    QTest::newRow("result to standard output, a bad control file") << QStringList { "-i", "in.tsb",
        "-c", "bad.txt", "-o", "stdout", "-l", "run.log" } << false;
    QTest::newRow("statistics to standard output, the result cannot be written") << QStringList {
        "-i", "in.tsb", "-c", "methods.txt", "-o", "out.tsb", "-s", "stdout", "-l", "run.log"
    } << true;
    QTest::newRow("result to a FIFO, a bad control file") << QStringList { "-i", "in.tsb", "-c",
        "bad.txt", "-o", "out.fifo", "-l", "run.log" } << false;
}

void WholeOrNothingEndToEndTest::failedRunWritesNothingToDevices()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, limited);
    QVERIFY(writeFile(path("bad.txt"), "Lake.Outflow Sum\n"));
    // The "stdout" in the arguments is a name in the test's folder, so it has to be prepared
    // before the run.
    QVERIFY(linkToStandardOutput(path("stdout")));
    const QByteArray fifo = QFile::encodeName(path("out.fifo"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    // The reading end is opened first; otherwise a program that opens the FIFO to write would wait
    // for a reader, and the test would hang instead of failing.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    // A limit the log fits in but the result not.
    const ProgramResult result =
        run(arguments, limited ? fileSizeLimit(3000) : std::function<void()>());
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    // These rows do not pass -e, so a failed conversion still exits with 0 and the error has to be
    // found in the log.
    QCOMPARE(result.exitCode, 0);
    QVERIFY(readFile(path("run.log")).contains("\nYearfold Error: \n"));
    QCOMPARE(result.out, QByteArray());
    char buffer[256];
    // The FIFO exists in every row, so this also holds where the run does not name it.
    QCOMPARE(::read(reader, buffer, sizeof buffer), ssize_t(0));
    ::close(reader);
    QVERIFY(!QFile::exists(path("out.tsb")));
}

void WholeOrNothingEndToEndTest::concurrentRunsLeaveOneRunsFiles()
{
    // Two conversions of different sources into the same three files, started together again
    // and again: each succeeds, and the files are always all of one of them.
    QByteArray other = example("basin-monthly.tsb");
    // Each line that begins with 1 now begins with 2, which keeps the length: sizes alone could
    // not tell the two sources apart.
    other.replace("\n1", "\n2");
    QVERIFY(writeFile(path("other.tsb"), other));
    QVERIFY(QDir(_dir->path()).mkdir("a"));
    QVERIFY(QDir(_dir->path()).mkdir("b"));
    // The folder is a prefix with its slash, and an empty one means the test's own folder.
    const auto arguments = [](const QString &source, const QString &folder, const QString &log) {
        return QStringList { "-i", source, "-c", "methods.txt", "-o", folder + "out.tsb", "-t",
            folder + "out.csv", "-s", folder + "out.stats.csv", "-l", log, "-e" };
    };
    QCOMPARE(run(arguments("in.tsb", "a/", "a.log")).exitCode, 0);
    QCOMPARE(run(arguments("other.tsb", "b/", "b.log")).exitCode, 0);
    // A zero byte between the files keeps their borders, so bytes that moved from one file to the
    // next would not go unnoticed.
    const auto files = [this](const QString &folder) {
        return readFile(path(folder + "out.tsb")) + '\0' + readFile(path(folder + "out.csv")) + '\0'
            + readFile(path(folder + "out.stats.csv"));
    };
    const QByteArray first = files("a/"), second = files("b/");
    // If both sources gave the same outputs, the comparison in the loop would prove nothing.
    QVERIFY(first != second);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    for (int round = 0; round < 60; ++round) {
        QProcess one, two;
        for (QProcess *program : { &one, &two }) {
            program->setProcessEnvironment(environment);
            program->setWorkingDirectory(_dir->path());
        }
        // The outputs are shared but the logs are not, so each program's failure can be read on
        // its own.
        one.start(QStringLiteral(YEARFOLD_PROGRAM), arguments("in.tsb", "", "one.log"));
        two.start(QStringLiteral(YEARFOLD_PROGRAM), arguments("other.tsb", "", "two.log"));
        QVERIFY(one.waitForFinished() && two.waitForFinished());
        QVERIFY2(one.exitCode() == 0 && two.exitCode() == 0,
            (readFile(path("one.log")).right(200) + readFile(path("two.log")).right(200))
                .constData());
        const QByteArray now = files(QString());
        // A mixture, such as out.tsb from one run with out.csv from the other, equals neither
        // reference.
        QVERIFY2(now == first || now == second, qPrintable(QString::number(round)));
    }
    // After 120 runs no temporary file may remain; the folders a and b are not listed.
    QCOMPARE(filesIn(),
        QStringList({ "a.log", "b.log", "in.tsb", "methods.txt", "one.log", "other.tsb", "out.csv",
            "out.stats.csv", "out.tsb", "two.log" }));
}

QTEST_GUILESS_MAIN(WholeOrNothingEndToEndTest)
#include "WholeOrNothingEndToEndTest.moc"
