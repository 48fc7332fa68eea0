/*
 * Drives the built program through QProcess and judges it from outside: exit status and code,
 * standard output, the log's last lines, and the bytes, modes and number of files left behind.
 * Tests start from a fresh temporary folder that init() makes, fill it with sources and control
 * files, mark old outputs with a known text, then run the program, often under a limit set in the
 * child just before it starts. Where the right result matters, a plain run or a stored fixture
 * supplies the expected bytes. Conversion errors are looked for at the end of the log, while
 * refusals before the conversion and a lost log are looked for on standard output with exit code
 * 1.
 */
#include "tests/app/ProgramRun.h"
#include "tests/app/TestFiles.h"
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <unistd.h>

// Faults around the conversion, with the real program on real files: a result that cannot be
// written whole, outputs that are no regular files, a log that would destroy the run's own
// files or cannot be written, names that can never be created.
class ReliabilityEndToEndTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before every test function and again before every data row, so no row
    // sees the files of another.
    void init();
    // Qt Test pairs a slot ending in _data with the slot of the same name without it, and runs
    // that one once per row. The two names must be changed together.
    void lateWriteFailureKeepsTheOldResult_data();
    void lateWriteFailureKeepsTheOldResult();
    void lateReadFailureKeepsTheOldFiles_data();
    void lateReadFailureKeepsTheOldFiles();
    void outputsThatAreNoRegularFiles_data();
    void outputsThatAreNoRegularFiles();
    void replacedResultKeepsItsPermissions();
    void resultInAFolderThatRefusesNewFiles();
    void logThatWouldDestroyARunFile_data();
    void logThatWouldDestroyARunFile();
    void tableThatWouldDestroyARunFile_data();
    void tableThatWouldDestroyARunFile();
    void logThatCannotBeWritten_data();
    void logThatCannotBeWritten();
    void outputNameThatCanNeverExist();
    void memoryLimitsNeverCrash();
    void threadsThatCannotStartMeanFewerThreads();
    void scalarSlotsAreNoSeries_data();
    void scalarSlotsAreNoSeries();

private:
    // Turns a name relative to the temporary folder into a full path for the test's own file
    // access. The program itself is mostly given the bare names, as it runs with that folder as
    // its working directory.
    QString path(const QString &name) const { return _dir->filePath(name); }
    // Passes no extra environment. Tests that set YEARFOLD_THREADS call runProgram directly
    // instead.
    ProgramResult run(const QStringList &arguments, const std::function<void()> &setup = {})
    {
        return runProgram(arguments, _dir->path(), {}, setup);
    }
    // The example source and control file, and an old result to keep.
    void prepareExample();
    // Owns the current folder; replacing or destroying the object deletes the folder with
    // everything in it.
    std::unique_ptr<QTemporaryDir> _dir;
};

void ReliabilityEndToEndTest::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
}

// Leaves exactly three files: in.tsb, methods.txt and out.tsb. The file counts in several tests
// start from these three, so a file added here changes those numbers.
void ReliabilityEndToEndTest::prepareExample()
{
    QVERIFY(writeFile(path("in.tsb"), example("basin-monthly.tsb")));
    QVERIFY(writeFile(path("methods.txt"), example("basin-methods.txt")));
    QVERIFY(writeFile(path("out.tsb"), "the previous result\n"));
}

void ReliabilityEndToEndTest::lateWriteFailureKeepsTheOldResult_data()
{
    // Zero runs means that the example source from prepareExample() is kept; otherwise a monthly
    // source with this many runs and slots replaces it.
    QTest::addColumn<int>("runs");
    QTest::addColumn<int>("slots");
    QTest::addColumn<int>("limit");
    // The first result is smaller than the file layer's 16 KiB buffer, the second larger.
    QTest::newRow("result within one buffer") << 0 << 0 << 2048;
    QTest::newRow("result of many buffers") << 30 << 30 << 40000;
}

// Runs the same conversion twice, first unlimited and then under the file-size limit. The first
// run proves that the limit strikes the result and not the log, so that the log can still carry
// the error.
void ReliabilityEndToEndTest::lateWriteFailureKeepsTheOldResult()
{
    QFETCH(int, runs);
    QFETCH(int, slots);
    QFETCH(int, limit);
    prepareExample();
    if (runs > 0) {
        QVERIFY(writeFile(path("in.tsb"), monthlySource(runs, slots)));
        QVERIFY(writeFile(path("methods.txt"), "*.*: Sum\n"));
    }
    // Without the limit the result is larger than it, and the log smaller.
    const QStringList arguments { "-i", "in.tsb", "-o", "free.tsb", "-c", "methods.txt" };
    QCOMPARE(run(arguments).exitCode, 0);
    // If the result fitted within the limit, the second run would simply succeed and the test
    // would show nothing about late failures.
    QVERIFY(QFileInfo(path("free.tsb")).size() > limit);
    QVERIFY(QFileInfo(path("free.log")).size() < limit);

    const ProgramResult result
        = run({ "-i", "in.tsb", "-o", "out.tsb", "-c", "methods.txt" }, fileSizeLimit(limit));
    // A process that goes over its file-size limit gets SIGXFSZ, which ends it by default. A
    // normal exit shows that the failure came back as a write error instead.
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    // A failed conversion still exits with 0 here, as the run has no -e; the log alone tells of
    // the failure.
    QCOMPARE(result.exitCode, 0);
    const QByteArray log = readFile(path("out.log"));
    QVERIFY2(log.endsWith("Yearfold Error: \nCannot write TSB file: File too large\n\n"),
        log.right(200).constData());
    QCOMPARE(readFile(path("out.tsb")), QByteArray("the previous result\n"));
    // The six are in.tsb, methods.txt, free.tsb, free.log, out.tsb and out.log. Hidden files are
    // counted too, so that a temporary file left under a dotted name would be noticed.
    QCOMPARE(QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 6);
}

void ReliabilityEndToEndTest::lateReadFailureKeepsTheOldFiles_data()
{
    QTest::addColumn<QString>("threads");
    QTest::newRow("one thread") << "1";
    QTest::newRow("four threads") << "4";
}

// Works with one thread and with four, since the failure must reach the writer and discard both
// unfinished outputs however the work is shared out.
void ReliabilityEndToEndTest::lateReadFailureKeepsTheOldFiles()
{
    // The result and the values table are written as the conversion goes; a source that
    // breaks in its last run, megabytes into the result, must still leave the old files.
    QFETCH(QString, threads);
    prepareExample();
    QByteArray source = monthlySource(60, 30);
    // Searching from the end places the fault at the very last slot, so all the slots before it
    // are intact and can be converted first.
    source.insert(source.lastIndexOf("slot_name: "), "\n"); // a blank line in the last run
    QVERIFY(writeFile(path("in.tsb"), source));
    QVERIFY(writeFile(path("methods.txt"), "*.*: Sum\n"));
    QVERIFY(writeFile(path("out.csv"), "the previous table\n"));
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("YEARFOLD_THREADS"), threads);
    const ProgramResult result = runProgram(
        { "-i", "in.tsb", "-o", "out.tsb", "-c", "methods.txt", "-t", "out.csv", "-e" },
        _dir->path(), environment);
    // This run has -e and must exit with 2, unlike the failed conversions in the other tests,
    // which run without it and exit with 0.
    QCOMPARE(result.exitCode, 2);
    QVERIFY(readFile(path("out.log")).endsWith("Cannot read slot preamble\n\n"));
    QCOMPARE(readFile(path("out.tsb")), QByteArray("the previous result\n"));
    QCOMPARE(readFile(path("out.csv")), QByteArray("the previous table\n"));
    // in.tsb, methods.txt, out.tsb, out.log and out.csv; no temporary file.
    QCOMPARE(QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 5);
}

// The log's end differs by row but the exit code does not: the full device also exits with 0 and
// reports its error in the log.
void ReliabilityEndToEndTest::outputsThatAreNoRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("logEnd");
    const QByteArray success = "Yearfold: Annual TSb file successfully created\n\n";
    QTest::newRow("FIFO with a reader") << "fifo" << success;
    QTest::newRow("link to a FIFO") << "link" << success;
    QTest::newRow("null device") << "null" << success;
    QTest::newRow("full device") << "full"
                                 << QByteArray("Yearfold Error: \nCannot write TSB file: No space "
                                               "left on device\n\n");
}

// Such an output has to be written through. Putting a finished temporary file in its place would
// turn the FIFO or device into a regular file, which the type checks at the end would catch.
void ReliabilityEndToEndTest::outputsThatAreNoRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, logEnd);
    prepareExample();
    const QByteArray target = QFile::encodeName(path("target"));
    int reader = -1; // the reader waiting at the FIFO; the result fits in its buffer
    if (kind == "fifo" || kind == "link") {
        QCOMPARE(mkfifo(target.constData(), 0600), 0);
        // With O_NONBLOCK the open returns at once though nobody writes yet. Having this reader
        // open beforehand also lets the program open the FIFO for writing without waiting for one.
        reader = ::open(target.constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
    } else {
        if (!isRoot())
            QSKIP("device nodes are made as root only");
        // Nodes of the null and the full device, in the test's own folder.
        const dev_t device = kind == "null" ? makedev(1, 3) : makedev(1, 7);
        QCOMPARE(mknod(target.constData(), S_IFCHR | 0600, device), 0);
        // Creating a node can succeed where opening it is refused, as on a file system mounted
        // with nodev. Only a trial open tells, and then the row is skipped rather than failed.
        QFile probe(QString::fromLocal8Bit(target));
        if (!probe.open(QIODevice::WriteOnly))
            QSKIP("the temporary folder's file system refuses device nodes");
    }
    QString output = QStringLiteral("target");
    if (kind == "link") {
        // The link holds the bare name "target", which resolves from the folder the link stands
        // in.
        QVERIFY(QFile::link(QStringLiteral("target"), path("link")));
        output = QStringLiteral("link");
    }
    // The log is named outright, so its place does not depend on which output name the row uses.
    const ProgramResult result
        = run({ "-i", "in.tsb", "-o", output, "-c", "methods.txt", "-l", "run.log" });
    QByteArray received;
    if (reader >= 0) {
        char buffer[65536];
        ssize_t got;
        // The program has ended by now, so no writer is left: read gives the buffered bytes and
        // then 0. Nothing drains the FIFO during the run, so a result larger than its buffer would
        // block the program until runExecutable's wait of 120 seconds is over.
        while ((got = ::read(reader, buffer, sizeof buffer)) > 0)
            received.append(buffer, qsizetype(got));
        ::close(reader);
    }
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(readFile(path("run.log")).endsWith(logEnd), readFile(path("run.log")).right(200).constData());
    struct stat info;
    QCOMPARE(::stat(target.constData(), &info), 0);
    if (kind == "fifo" || kind == "link") {
        QVERIFY(S_ISFIFO(info.st_mode));
        // Converts again into a regular file. What came through the FIFO must equal it byte for
        // byte, with nothing cut off or written twice.
        run({ "-i", "in.tsb", "-o", "expected.tsb", "-c", "methods.txt" });
        QCOMPARE(received, readFile(path("expected.tsb")));
    } else {
        QVERIFY(S_ISCHR(info.st_mode));
    }
}

void ReliabilityEndToEndTest::replacedResultKeepsItsPermissions()
{
    prepareExample();
    // Read and write for the owner and read for the group make 0640, the value checked at the end.
    QVERIFY(QFile::setPermissions(
        path("out.tsb"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const ProgramResult result = run({ "-i", "in.tsb", "-o", "out.tsb", "-c", "methods.txt" });
    QCOMPARE(result.exitCode, 0);
    // Shows that the old text really was replaced; an untouched out.tsb would keep its mode too
    // and pass the check below.
    QVERIFY(readFile(path("out.tsb")).endsWith("END_RUN\n"));
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(path("out.tsb")).constData(), &info), 0);
    // The mask 07777 drops the file type from st_mode but keeps the set-id and sticky bits, so a
    // stray one of those would fail as well.
    QCOMPARE(info.st_mode & 07777, mode_t(0640));
}

void ReliabilityEndToEndTest::resultInAFolderThatRefusesNewFiles()
{
    prepareExample();
    // The program runs as a user who may write the result but create nothing beside it;
    // root may create files anywhere, so as root the program runs as nobody.
    QVERIFY(QDir(_dir->path()).mkdir("locked"));
    QVERIFY(writeFile(path("locked/out.tsb"), "the previous result\n"));
    // Write permission for all, as the program may run as another user than the one who made the
    // file.
    QVERIFY(::chmod(QFile::encodeName(path("locked/out.tsb")).constData(), 0666) == 0);
    // With 0555 the folder can be entered and listed, but no file can be created or renamed in it.
    // The mode goes back to 0755 straight after the run, before a failed check can leave the
    // function, so that the temporary folder can be deleted.
    QVERIFY(::chmod(QFile::encodeName(path("locked")).constData(), 0555) == 0);
    // QTemporaryDir makes its folder for the owner alone. The other user must be able to enter it
    // and to create run.log there.
    QVERIFY(::chmod(QFile::encodeName(_dir->path()).constData(), 0777) == 0);
    for (const char *name : { "in.tsb", "methods.txt" })
        QVERIFY(::chmod(QFile::encodeName(path(name)).constData(), 0644) == 0);
    // The group changes first: once the user is no longer root, setgid would be refused. When the
    // tests are not run as root, nothing changes, as the folder's mode already binds that user.
    const std::function<void()> asNobody = [] {
        if (geteuid() == 0) {
            (void)setgid(65534);
            (void)setuid(65534);
        }
    };
    const ProgramResult result = run(
        { "-i", "in.tsb", "-o", "locked/out.tsb", "-c", "methods.txt", "-l", "run.log" }, asNobody);
    (void)::chmod(QFile::encodeName(path("locked")).constData(), 0755);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(readFile(path("run.log")).endsWith("Yearfold: Annual TSb file successfully created\n\n"),
        readFile(path("run.log")).right(200).constData());
    // The reference run goes without asNobody and writes to a folder that takes new files. Equal
    // bytes show that the other way of writing the result gives the same content.
    run({ "-i", "in.tsb", "-o", "expected.tsb", "-c", "methods.txt" });
    QCOMPARE(readFile(path("locked/out.tsb")), readFile(path("expected.tsb")));
}

// The rows reach the same file by equal text, by "./", by ".." and through a link. The second
// column is the log path as the message must show it: as given, not resolved.
void ReliabilityEndToEndTest::logThatWouldDestroyARunFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("logPath");
    const QStringList files { "-i", "in.tsb", "-c", "methods.txt" };
    // Without -l the log takes the result's name with the ending .log, as out.tsb gives out.log.
    // For x.log that is the result itself.
    QTest::newRow("default log of a .log result") << (files + QStringList { "-o", "x.log" })
                                                  << "x.log";
    QTest::newRow("log named as the result")
        << (files + QStringList { "-o", "out.tsb", "-l", "./out.tsb" }) << "./out.tsb";
    QTest::newRow("log named as the source")
        << (files + QStringList { "-o", "r.tsb", "-l", "in.tsb" }) << "in.tsb";
    QTest::newRow("log named as the control file")
        << (files + QStringList { "-o", "r.tsb", "-l", "sub/../methods.txt" })
        << "sub/../methods.txt";
    QTest::newRow("log linked to the source")
        << (files + QStringList { "-o", "r.tsb", "-l", "alias.log" }) << "alias.log";
}

// All rows share one set of files, so x.log, sub and alias.log exist even where a row does not use
// them.
void ReliabilityEndToEndTest::logThatWouldDestroyARunFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, logPath);
    prepareExample();
    QVERIFY(writeFile(path("x.log"), "the previous result\n"));
    QVERIFY(QDir(_dir->path()).mkdir("sub"));
    QVERIFY(QFile::link(path("in.tsb"), path("alias.log")));
    const ProgramResult result = run(arguments);
    QCOMPARE(result.exitCode, 1);
    // The refusal goes to standard output, as the log is the very file that must not be opened.
    QCOMPARE(result.out,
        "Yearfold Error: The log file cannot be the same file as the input, control or output "
        "file.\n"
            + logPath.toLocal8Bit() + "\n\n");
    QCOMPARE(readFile(path("in.tsb")), example("basin-monthly.tsb"));
    QCOMPARE(readFile(path("methods.txt")), example("basin-methods.txt"));
    QCOMPARE(readFile(path("out.tsb")), QByteArray("the previous result\n"));
    QCOMPARE(readFile(path("x.log")), QByteArray("the previous result\n"));
    // The refusal comes before the result is opened, so not even an empty r.tsb is left.
    QVERIFY(!QFile::exists(path("r.tsb")));
}

// The second column names the table to be blamed, spelled as in the arguments. Where both tables
// are one file, or the second is a link to the first, that is the path given with -s.
void ReliabilityEndToEndTest::tableThatWouldDestroyARunFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("tablePath");
    const QStringList files { "-i", "in.tsb", "-c", "methods.txt", "-o", "out.tsb" };
    QTest::newRow("values table named as the source")
        << (files + QStringList { "-t", "in.tsb" }) << "in.tsb";
    QTest::newRow("statistics table named as the control file")
        << (files + QStringList { "-s", "sub/../methods.txt" }) << "sub/../methods.txt";
    QTest::newRow("values table named as the result")
        << (files + QStringList { "-t", "./out.tsb" }) << "./out.tsb";
    QTest::newRow("values table named as the log")
        << (files + QStringList { "-t", "x.log", "-l", "x.log" }) << "x.log";
    // With -o out.tsb the default log is out.log. It does not exist yet, so the clash has to be
    // found from the names.
    QTest::newRow("statistics table named as the default log")
        << (files + QStringList { "-s", "out.log" }) << "out.log";
    // The log gets a name of its own here, so that the two tables are the only pair that clashes.
    QTest::newRow("both tables one file")
        << (files + QStringList { "-t", "x.log", "-s", "x.log", "-l", "run.log" }) << "x.log";
    // Names that do not exist yet, or that resolve otherwise than their text.
    const QStringList inputs { "-i", "in.tsb", "-c", "methods.txt" };
    QTest::newRow("values table a dangling link to the new result")
        << (inputs + QStringList { "-o", "new.tsb", "-t", "to-new.tsb" }) << "to-new.tsb";
    QTest::newRow("statistics table a link to the new values table")
        << (files + QStringList { "-t", "new.csv", "-s", "to-new.csv" }) << "to-new.csv";
    // far/link leads to sub/inner, so the ".." after it means sub and the path ends at
    // sub/out.tsb, the result. Shortening the text alone would give far/out.tsb and miss the
    // clash.
    QTest::newRow("values table by '..' after a link")
        << (inputs + QStringList { "-o", "sub/out.tsb", "-t", "far/link/../out.tsb" })
        << "far/link/../out.tsb";
    QTest::newRow("values table a dangling link to the new log")
        << (files + QStringList { "-l", "new.log", "-t", "to-new.log" }) << "to-new.log";
    // Descriptor 0 is opened on in.tsb by the child setup in the test, so this path leads to the
    // source without naming it.
    QTest::newRow("statistics table the source's descriptor")
        << (files + QStringList { "-s", "/dev/fd/0" }) << "/dev/fd/0";
}

void ReliabilityEndToEndTest::tableThatWouldDestroyARunFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, tablePath);
    prepareExample();
    QVERIFY(writeFile(path("x.log"), "the previous result\n"));
    QVERIFY(QDir(_dir->path()).mkdir("sub"));
    QVERIFY(QDir(_dir->path()).mkpath("sub/inner"));
    QVERIFY(QDir(_dir->path()).mkdir("far"));
    // Makes to-new.tsb, to-new.csv and to-new.log, links to files that do not exist. They must
    // stay dangling until the run, or the rows about new files would test existing ones.
    for (const char *name : { "new.tsb", "new.csv", "new.log" })
        QVERIFY(QFile::link(QLatin1String(name), path(QStringLiteral("to-") + QLatin1String(name))));
    // The target is resolved from far, where the link stands, hence the leading "..".
    QVERIFY(QFile::link(QStringLiteral("../sub/inner"), path("far/link")));
    // The source is also the program's standard input.
    const ProgramResult result = run(arguments, [source = QFile::encodeName(path("in.tsb"))] {
        // This runs between fork and exec, so it keeps to plain system calls; the path was encoded
        // in the parent when the lambda was made. dup2 puts the file at descriptor 0, which stays
        // open across the exec.
        const int input = ::open(source.constData(), O_RDONLY);
        if (input >= 0)
            (void)::dup2(input, 0);
    });
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out,
        "Yearfold Error: A table file cannot be the same file as the input, control, output or "
        "log file.\n"
            + tablePath.toLocal8Bit() + "\n\n");
    // Opening a table through its dangling link would have created the target, so a missing target
    // shows that the paths were compared before anything was opened.
    for (const char *name : { "new.tsb", "new.csv", "new.log", "sub/out.tsb" })
        QVERIFY(!QFile::exists(path(QLatin1String(name))));
    QCOMPARE(readFile(path("in.tsb")), example("basin-monthly.tsb"));
    QCOMPARE(readFile(path("methods.txt")), example("basin-methods.txt"));
    QCOMPARE(readFile(path("out.tsb")), QByteArray("the previous result\n"));
    QCOMPARE(readFile(path("x.log")), QByteArray("the previous result\n"));
    QVERIFY(!QFile::exists(path("out.log")));
}

// The reasons are the system's own texts for the two errors, and the test expects them word for
// word in the message.
void ReliabilityEndToEndTest::logThatCannotBeWritten_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("file-size limit") << "limit" << QByteArray("File too large");
    QTest::newRow("full device") << "full" << QByteArray("No space left on device");
}

// Breaks the log in two ways, by a size limit and by a full device, while the result and the
// values table could be written or discarded as usual. The error must then appear on standard
// output.
void ReliabilityEndToEndTest::logThatCannotBeWritten()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, reason);
    prepareExample();
    std::function<void()> setup;
    QString log = QStringLiteral("run.log");
    if (kind == "limit") {
        setup = fileSizeLimit(1000); // the log's header and first lines fit, the rest not
    } else {
        if (!isRoot())
            QSKIP("device nodes are made as root only");
        QCOMPARE(mknod(QFile::encodeName(path("full")).constData(), S_IFCHR | 0600, makedev(1, 7)),
            0);
        QFile probe(path("full"));
        if (!probe.open(QIODevice::WriteOnly))
            QSKIP("the temporary folder's file system refuses device nodes");
        log = QStringLiteral("full");
    }
    // An old table beside the old result shows that both outputs are held back, not the result
    // alone.
    QVERIFY(writeFile(path("out.csv"), "the previous table\n"));
    const ProgramResult result = run(
        { "-i", "in.tsb", "-o", "out.tsb", "-c", "methods.txt", "-l", log, "-t", "out.csv" }, setup);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, "Yearfold Error: Cannot write log file: " + reason + "\n\n");
    // A run whose log was lost replaces nothing.
    QCOMPARE(readFile(path("out.tsb")), QByteArray("the previous result\n"));
    // The count below asks for QDir::System as well, because device nodes are not listed as plain
    // files and the full device's row would otherwise come to four.
    QCOMPARE(readFile(path("out.csv")), QByteArray("the previous table\n"));
    // in.tsb, methods.txt, out.tsb, out.csv and the log (or the full device's node)
    QCOMPARE(QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 5);
}

void ReliabilityEndToEndTest::outputNameThatCanNeverExist()
{
    prepareExample();
    // The name has 304 characters, above the 255 bytes that common Linux file systems allow for
    // one name, so creating it fails whatever the permissions are.
    const QString longName = QString(300, QLatin1Char('a')) + QStringLiteral(".tsb");
    const ProgramResult result = run({ "-i", "in.tsb", "-o", longName, "-c", "methods.txt" });
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out,
        QByteArray("Yearfold Error: Output tsb file could not be opened for writing:\nFile name "
                   "too long\n\n"));
    // Only the three prepared files remain: neither a log nor a temporary file under a shorter
    // name.
    QCOMPARE(QDir(_dir->path()).entryList(QDir::Files).size(), 3);
}

// Tries the same conversion under rising address-space limits. A round may end in the loader's
// failure, in a logged lack of memory with the old result kept, or in the complete result;
// anything else fails.
void ReliabilityEndToEndTest::memoryLimitsNeverCrash()
{
    // Sanitizers reserve far more address space than the program uses, so limits of this size
    // would stop it before it began.
    if (sanitized)
        QSKIP("address-space limits do not apply to a sanitized build");
    QVERIFY(writeFile(path("in.tsb"), dailySource(8, 40)));
    QVERIFY(writeFile(path("methods.txt"), "*.*: Sum\n"));
    const QStringList arguments { "-i", "in.tsb", "-o", "out.tsb", "-c", "methods.txt" };
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("YEARFOLD_THREADS"), QStringLiteral("16"));
    // The run without a limit gives the bytes that a successful round must match.
    QCOMPARE(runProgram(arguments, _dir->path(), environment).exitCode, 0);
    const QByteArray expected = readFile(path("out.tsb"));
    const QByteArray ranOut = "Yearfold Error: \nThe conversion ran out of memory: the system "
                              "refused the memory it needs\n\n";
    const QByteArray succeeded = "Yearfold: Annual TSb file successfully created\n\n";

    // From too little to start the program at all to plenty: a clear failure or the result,
    // never an abort; with sixteen threads the conversion fits in 160 MB.
    int failures = 0;
    // Goes 40, 48, 56 and so on up to 160, sixteen rounds. A changed step must still land on 160
    // exactly, as the check for certain success compares with that number.
    for (rlim_t megabytes = 40; megabytes <= 160; megabytes += 8) {
        // Both files are reset in each round, so that neither a result nor a log from the round
        // before can be taken for this one's.
        QVERIFY(writeFile(path("out.tsb"), "the previous result\n"));
        QFile::remove(path("out.log"));
        // Shifting by 20 turns megabytes into bytes: 40 becomes 41943040.
        const ProgramResult result = runProgram(
            arguments, _dir->path(), environment, addressSpaceLimit(megabytes << 20));
        const QByteArray label = QByteArray::number(qulonglong(megabytes)) + " MB";
        QVERIFY2(result.exitStatus == QProcess::NormalExit, label.constData());
        if (result.exitCode == 127 && result.err.contains("error while loading shared libraries"))
            continue; // the system's loader could not map the libraries
        // Running out of memory in the conversion also exits with 0, so the log decides below
        // which of the two outcomes this was.
        QVERIFY2(result.exitCode == 0, (label + ": " + result.out + result.err).constData());
        const QByteArray log = readFile(path("out.log"));
        if (log.endsWith(ranOut)) {
            ++failures;
            QCOMPARE(readFile(path("out.tsb")), QByteArray("the previous result\n"));
        } else {
            QVERIFY2(log.endsWith(succeeded), (label + ": " + log.right(200)).constData());
            QCOMPARE(readFile(path("out.tsb")), expected);
        }
        if (megabytes == 160)
            QVERIFY2(log.endsWith(succeeded), log.right(200).constData());
    }
    // At least one round must have run out of memory inside the conversion. Otherwise the limits
    // missed the case and the loop proved nothing about it.
    QVERIFY(failures > 0);
}

void ReliabilityEndToEndTest::threadsThatCannotStartMeanFewerThreads()
{
    QVERIFY(writeFile(path("in.tsb"), dailySource(4, 10)));
    QVERIFY(writeFile(path("methods.txt"), "*.*: Sum\n"));
    // The last run may be made as nobody, who must be able to create the result and the log here.
    QVERIFY(::chmod(QFile::encodeName(_dir->path()).constData(), 0777) == 0);
    const QStringList arguments { "-i", "in.tsb", "-o", "out.tsb", "-c", "methods.txt" };
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("YEARFOLD_THREADS"), QStringLiteral("1"));
    // One thread gives the reference that the run without any extra thread must reproduce.
    QCOMPARE(runProgram(arguments, _dir->path(), environment).exitCode, 0);
    const QByteArray expected = readFile(path("out.tsb"));
    // Removes the reference run's files, so that the checks at the end cannot pass on what it
    // left.
    QFile::remove(path("out.tsb"));
    QFile::remove(path("out.log"));

    // Far more threads asked for than any machine has: the count is bounded.
    QVERIFY(writeFile(path("small.tsb"), fixture("monthly-small.tsb")));
    QVERIFY(writeFile(path("small.txt"), fixture("monthly-small-methods.txt")));
    environment.insert(QStringLiteral("YEARFOLD_THREADS"), QStringLiteral("1073741824"));
    QCOMPARE(runProgram({ "-i", "small.tsb", "-o", "small-annual.tsb", "-c", "small.txt" },
                 _dir->path(), environment)
                 .exitCode,
        0);
    QCOMPARE(readFile(path("small-annual.tsb")), fixture("monthly-small-annual.tsb"));

    // One process and no thread for the user: root is never held to the limit, so the
    // program runs as nobody. (The sanitizers need threads of their own to end a process.)
    if (sanitized)
        QSKIP("a sanitized program cannot end without threads of its own");
    const std::function<void()> noThreads = [] {
        if (geteuid() == 0) {
            (void)setgid(65534);
            (void)setuid(65534);
        }
        // The limit counts all processes and threads of the user, and the program itself already
        // uses up the one. Each attempt to start a thread then fails, and the work has to be done
        // on the main thread.
        const struct rlimit one = { 1, 1 };
        (void)setrlimit(RLIMIT_NPROC, &one);
    };
    // Sixteen threads are asked for and none can start, yet the result must be the same as with
    // one.
    environment.insert(QStringLiteral("YEARFOLD_THREADS"), QStringLiteral("16"));
    const ProgramResult result = runProgram(arguments, _dir->path(), environment, noThreads);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QVERIFY2(result.exitCode == 0, (result.out + result.err).constData());
    QVERIFY(readFile(path("out.log")).endsWith("Yearfold: Annual TSb file successfully created\n\n"));
    QCOMPARE(readFile(path("out.tsb")), expected);
}

void ReliabilityEndToEndTest::scalarSlotsAreNoSeries_data()
{
    QTest::addColumn<QString>("threads");
    QTest::newRow("one thread") << "1";
    QTest::newRow("four threads") << "4";
}

// First checks that scalar slots are reported and left out while the series are converted, then
// takes the series away and checks that a source of scalars alone is an error that keeps the old
// result.
void ReliabilityEndToEndTest::scalarSlotsAreNoSeries()
{
    // Two runs of two years; scalar slots (one value, whatever the run's length) stand
    // before the series and between them.
    QFETCH(QString, threads);
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("YEARFOLD_THREADS"), threads);
    QVERIFY(writeFile(path("in.tsb"), fixture("scalar-slots.tsb")));
    QVERIFY(writeFile(path("methods.txt"), fixture("scalar-slots-methods.txt")));
    const QStringList arguments { "-i", "in.tsb", "-o", "out.tsb", "-c", "methods.txt" };
    QCOMPARE(runProgram(arguments, _dir->path(), environment).exitCode, 0);
    QCOMPARE(readFile(path("out.tsb")), fixture("scalar-slots-annual.tsb"));
    const QByteArray log = readFile(path("out.log"));
    // The scalar slot is reported twice, in keeping with the two runs of the source.
    QCOMPARE(log.count("Yearfold \"Run Info.Trace is not a series slot and won't be annualized\" \n"),
        2);
    QVERIFY(log.endsWith("Yearfold \"Successfully wrote 2 out of 5 slots\" \n"
                         "Yearfold: Annual TSb file successfully created\n\n"));

    // Without its series the file has nothing to convert.
    QByteArray scalarsOnly = fixture("scalar-slots.tsb");
    for (const QByteArray slot : { "Outflow", "Storage" }) {
        // A slot stands in more than one run, so the search starts again after each removal until
        // the name is gone.
        for (;;) {
            // The line break is part of the search, so a longer name that merely begins with this
            // one does not match.
            const qsizetype name = scalarsOnly.indexOf("slot_name: " + slot + "\n");
            if (name < 0)
                break;
            // The slot's block begins before its name, so its start is searched backwards from
            // there. The end lies behind the closing line: "END_SLOT" and its line break are 9
            // characters.
            const qsizetype begin = scalarsOnly.lastIndexOf("object_type:", name);
            const qsizetype end = scalarsOnly.indexOf("END_SLOT\n", name) + 9;
            scalarsOnly.remove(begin, end - begin);
        }
    }
    QVERIFY(writeFile(path("in.tsb"), scalarsOnly));
    // The first conversion has put a real result in out.tsb; the known text goes back so that the
    // last check can tell whether it was touched.
    QVERIFY(writeFile(path("out.tsb"), "the previous result\n"));
    QCOMPARE(runProgram(arguments, _dir->path(), environment).exitCode, 0);
    QVERIFY(readFile(path("out.log"))
                .endsWith("Yearfold Error: \nNo series slots with valid methods found in input "
                          "TSB file\n\n"));
    QCOMPARE(readFile(path("out.tsb")), QByteArray("the previous result\n"));
}

// Starts the tests with a QCoreApplication, so no window system is needed. The .moc file is
// included because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(ReliabilityEndToEndTest)
#include "ReliabilityEndToEndTest.moc"
