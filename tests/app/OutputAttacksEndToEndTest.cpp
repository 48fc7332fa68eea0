#include "tests/app/ProgramRun.h"
#include "tests/app/TestFiles.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// What was tried against a run's promise (a success leaves every output whole, a failure
// every old file as it was and no stray file), with the real program on real files: outputs
// through the program's own descriptors, folders reached by two paths, folders that keep
// their names or belong to others, limits met while a file is written in place, an ending
// asked for while files are put in place, names longer or stranger than usual.
class OutputAttacksEndToEndTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void descriptorOutputsAreWrittenThrough_data();
    void descriptorOutputsAreWrittenThrough();
    void logNeverLandsInATemporaryFile();
    void oneFolderByTwoPaths();
    void inPlaceUnderAFileSizeLimitKeepsTheOldBytes();
    void inPlaceFileThatCannotBeReadIsRefused();
    void endingAskedForWhileFilesArePutInPlace_data();
    void endingAskedForWhileFilesArePutInPlace();
    void endingAskedForWhileWaitingForTheLock();
    void relativePathsWithoutACurrentFolder_data();
    void relativePathsWithoutACurrentFolder();
    void namesThatChangeDuringTheRun_data();
    void namesThatChangeDuringTheRun();
    void readOnlyDescriptorIsRefusedAtTheStart();
    void replacedResultKeepsItsOwner();
    void interruptLeavesNoNamedTemporary_data();
    void interruptLeavesNoNamedTemporary();
    void foldersThatKeepTheirNames_data();
    void foldersThatKeepTheirNames();
    void aDeviceThatGoesAwayGivesItsReason();
    void pathsNearTheLongestAllowed();
    void argumentsThatAreNoText();

private:
    QString path(const QString &name) const { return _dir->filePath(name); }
    ProgramResult run(const QStringList &arguments, const std::function<void()> &setup = {})
    {
        return runProgram(arguments, _dir->path(), {}, setup);
    }
    QStringList filesIn(const QString &folder) const
    {
        return QDir(path(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    // The expected result, values and statistics of in.tsb, made in expected/.
    void makeExpected();
    bool shell(const QString &command); // true when it succeeded
    // Waits until the run's log r.log holds text (any text, for an empty one), for up to
    // milliseconds.
    void waitForLog(const QByteArray &text, int milliseconds = 20000) const
    {
        QElapsedTimer waiting;
        waiting.start();
        for (;;) {
            const QByteArray log = readFile(path("r.log"));
            if ((text.isEmpty() ? !log.isEmpty() : log.contains(text))
                || waiting.elapsed() >= milliseconds)
                return;
            QThread::msleep(2);
        }
    }
    std::unique_ptr<QTemporaryDir> _dir;
    QStringList _undo; // commands that undo what a test did to the system (mounts, flags)
};

void OutputAttacksEndToEndTest::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    QCOMPARE(::chmod(QFile::encodeName(_dir->path()).constData(), 0755), 0);
    QVERIFY(writeFile(path("in.tsb"), monthlySource(20, 20)));
    QVERIFY(writeFile(path("methods.txt"), "*.*: Sum\n"));
    for (const char *name : { "in.tsb", "methods.txt" })
        QCOMPARE(::chmod(QFile::encodeName(path(QLatin1String(name))).constData(), 0644), 0);
}

void OutputAttacksEndToEndTest::cleanup()
{
    for (const QString &command : _undo)
        (void)shell(command);
    _undo.clear();
}

bool OutputAttacksEndToEndTest::shell(const QString &command)
{
    QProcess process;
    process.setWorkingDirectory(_dir->path());
    process.start(QStringLiteral("/bin/sh"), { "-c", command });
    return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

void OutputAttacksEndToEndTest::makeExpected()
{
    QVERIFY(QDir(_dir->path()).mkpath("expected"));
    QCOMPARE(run({ "-i", "in.tsb", "-c", "methods.txt", "-o", "expected/r.tsb", "-t",
                     "expected/r.csv", "-s", "expected/r.stats.csv", "-l", "expected/r.log" })
                 .exitCode,
        0);
}

void OutputAttacksEndToEndTest::descriptorOutputsAreWrittenThrough_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output"); // of expected/, the text the descriptor gets
    QTest::newRow("values table to standard output, through a link")
        << QStringList { "-o", "r.tsb", "-t", "stdout" } << "r.csv";
    QTest::newRow("result to /proc/self/fd/1")
        << QStringList { "-o", "/proc/self/fd/1", "-l", "r.log" } << "r.tsb";
}

void OutputAttacksEndToEndTest::descriptorOutputsAreWrittenThrough()
{
    // A script appends the runs' tables to one file: the descriptor is written through,
    // where it stands and in its append mode, never replaced by a file of the same name.
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    makeExpected();
    QVERIFY(linkToStandardOutput(path("stdout")));
    QVERIFY(writeFile(path("all.txt"), "earlier rows\n"));
    QProcess program;
    program.setWorkingDirectory(_dir->path());
    program.setStandardOutputFile(path("all.txt"), QIODevice::Append);
    program.start(QStringLiteral(YEARFOLD_PROGRAM),
        QStringList { "-i", "in.tsb", "-c", "methods.txt", "-e" } + arguments);
    QVERIFY(program.waitForFinished());
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(readFile(path("all.txt")), "earlier rows\n" + readFile(path("expected/" + output)));
}

void OutputAttacksEndToEndTest::logNeverLandsInATemporaryFile()
{
    // A log named by one of the program's descriptors: whichever the tables' temporary files
    // get, the log is refused or written where the descriptor pointed before; the tables
    // never take its lines.
    makeExpected();
    QVERIFY(QDir(_dir->path()).mkdir("c"));
    for (int n = 3; n <= 20; ++n) {
        const ProgramResult result =
            run({ "-i", "in.tsb", "-c", "methods.txt", "-o", "c/r.tsb", "-t", "c/r.csv", "-s",
                "c/r.stats.csv", "-l", "/proc/self/fd/" + QString::number(n), "-e" });
        QVERIFY2(result.exitStatus == QProcess::NormalExit, qPrintable(QString::number(n)));
        for (const char *table : { "r.csv", "r.stats.csv" }) {
            const QByteArray text = readFile(path("c/") + QLatin1String(table));
            QVERIFY2(!text.contains("Yearfold"), qPrintable(QString::number(n)));
            if (QFile::exists(path("c/") + QLatin1String(table)))
                QCOMPARE(text, readFile(path("expected/") + QLatin1String(table)));
        }
    }
}

void OutputAttacksEndToEndTest::oneFolderByTwoPaths()
{
    // One folder mounted at a second path: a new table named through the other path is the
    // result itself and refused; outputs in both paths are put in place without the second
    // lock waiting for the first forever.
    if (!isRoot())
        QSKIP("folders are mounted as root only");
    QVERIFY(QDir(_dir->path()).mkpath("a"));
    QVERIFY(QDir(_dir->path()).mkpath("b"));
    if (!shell(QStringLiteral("mount --bind a b")))
        QSKIP("this system allows no bind mount here");
    _undo.append(QStringLiteral("umount -l b"));
    const ProgramResult refused = run(
        { "-i", "in.tsb", "-c", "methods.txt", "-o", "a/r.tsb", "-t", "b/r.tsb", "-l", "r.log" });
    QCOMPARE(refused.exitCode, 1);
    QVERIFY(refused.out.startsWith("Yearfold Error: A table file cannot be the same file"));
    QVERIFY(!QFile::exists(path("a/r.tsb")));
    const ProgramResult both = run({ "-i", "in.tsb", "-c", "methods.txt", "-o", "a/r.tsb", "-t",
        "b/r.csv", "-l", "r.log", "-e" });
    QCOMPARE(both.exitStatus, QProcess::NormalExit); // not hanging (the run would time out)
    QCOMPARE(both.exitCode, 0);
    QCOMPARE(filesIn("a"), QStringList({ "r.csv", "r.tsb" }));
}

void OutputAttacksEndToEndTest::inPlaceUnderAFileSizeLimitKeepsTheOldBytes()
{
    // A table written in place (its folder keeps its names) meets a file-size limit below
    // its old size: the old bytes go back over what was written, the rest was never touched.
    if (!isRoot())
        QSKIP("folders are made immutable as root only");
    QVERIFY(writeFile(path("in.tsb"), monthlySource(400, 1)));
    QVERIFY(QDir(_dir->path()).mkdir("locked"));
    QByteArray oldTable;
    for (int i = 0; oldTable.size() < 500000; ++i)
        oldTable += "an old row of the table, number " + QByteArray::number(i) + "\n";
    QVERIFY(writeFile(path("locked/r.csv"), oldTable));
    QVERIFY(writeFile(path("locked/r.tsb"), "the previous result\n"));
    if (!shell(QStringLiteral("chattr +i locked")))
        QSKIP("this file system cannot make a folder immutable");
    _undo.append(QStringLiteral("chattr -i locked"));
    const ProgramResult result = run({ "-i", "in.tsb", "-c", "methods.txt", "-o", "locked/r.tsb",
                                         "-t", "locked/r.csv", "-l", "r.log", "-e" },
        fileSizeLimit(280000));
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(readFile(path("r.log"))
                 .endsWith("Cannot write table file locked/r.csv: File too large\n\n"),
        readFile(path("r.log")).right(300).constData());
    QCOMPARE(readFile(path("locked/r.csv")), oldTable);
    QCOMPARE(readFile(path("locked/r.tsb")), QByteArray("the previous result\n"));
}

void OutputAttacksEndToEndTest::inPlaceFileThatCannotBeReadIsRefused()
{
    // A result that can only be written in place must be read to be kept: one that cannot
    // be read is refused at once, and keeps its bytes.
    QVERIFY(QDir(_dir->path()).mkdir("locked"));
    QVERIFY(writeFile(path("locked/r.tsb"), "the previous result\n"));
    QCOMPARE(::chmod(QFile::encodeName(path("locked/r.tsb")).constData(), 0222), 0);
    QCOMPARE(::chmod(QFile::encodeName(path("locked")).constData(), 0555), 0);
    const ProgramResult result =
        run({ "-i", "in.tsb", "-c", "methods.txt", "-o", "locked/r.tsb", "-l", "r.log" },
            [] { runAsNobody(); });
    (void)::chmod(QFile::encodeName(path("locked")).constData(), 0755);
    (void)::chmod(QFile::encodeName(path("locked/r.tsb")).constData(), 0644);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out,
        QByteArray("Yearfold Error: Output tsb file could not be opened for writing:\nPermission "
                   "denied\n\n"));
    QCOMPARE(readFile(path("locked/r.tsb")), QByteArray("the previous result\n"));
}

void OutputAttacksEndToEndTest::endingAskedForWhileFilesArePutInPlace_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("named"); // temporary files with names of their own
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGUSR1, another program's") << int(SIGUSR1) << false;
    QTest::newRow("SIGALRM") << int(SIGALRM) << false;
    QTest::newRow("SIGINT, named temporary files") << int(SIGINT) << true;
}

void OutputAttacksEndToEndTest::endingAskedForWhileFilesArePutInPlace()
{
    // The commit waits for a FIFO table's reader, which does not read: a signal that ends
    // the process then ends the waiting, every replaced file goes back, and the process
    // ends as asked.
    QFETCH(int, signal);
    QFETCH(bool, named);
#ifndef YEARFOLD_CAN_REFUSE_UNNAMED_FILES
    if (named)
        QSKIP("the test refuses unnamed files with a seccomp filter of x86-64 Linux");
#endif
    QVERIFY(writeFile(path("r.tsb"), "the previous result\n"));
    const QByteArray fifo = QFile::encodeName(path("table.fifo"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    QProcess program;
    program.setWorkingDirectory(_dir->path());
#ifdef YEARFOLD_CAN_REFUSE_UNNAMED_FILES
    if (named)
        program.setChildProcessModifier([] { refuseUnnamedFiles(); });
#endif
    program.start(QStringLiteral(YEARFOLD_PROGRAM),
        { "-i", "in.tsb", "-c", "methods.txt", "-o", "r.tsb", "-t", "table.fifo", "-l", "r.log",
            "-e" });
    QVERIFY(program.waitForStarted());
    // The table (hundreds of kilobytes) fills the FIFO's buffer and the commit waits.
    waitForLog("Successfully wrote");
    QThread::msleep(300);
    QVERIFY(program.state() == QProcess::Running);
    QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
    QVERIFY(program.waitForFinished(10000));
    ::close(reader);
    QCOMPARE(program.exitStatus(), QProcess::CrashExit); // ended by the signal, as asked
    QCOMPARE(readFile(path("r.tsb")), QByteArray("the previous result\n"));
    QCOMPARE(filesIn(QString()),
        QStringList({ "in.tsb", "methods.txt", "r.log", "r.tsb", "table.fifo" }));
}

void OutputAttacksEndToEndTest::endingAskedForWhileWaitingForTheLock()
{
    // Another run (here the test) holds the commit lock of the result's folder: a run
    // waiting for it changes nothing yet, so a termination ends it at once, with no file of
    // its own put in place afterwards.
    QVERIFY(writeFile(path("r.tsb"), "the previous result\n"));
    const int folder = ::open(QFile::encodeName(_dir->path()).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(folder >= 0);
    QCOMPARE(::flock(folder, LOCK_EX), 0);
    QProcess program;
    program.setWorkingDirectory(_dir->path());
    program.start(QStringLiteral(YEARFOLD_PROGRAM),
        { "-i", "in.tsb", "-c", "methods.txt", "-o", "r.tsb", "-l", "r.log", "-e" });
    QVERIFY(program.waitForStarted());
    waitForLog("Successfully wrote");
    QThread::msleep(300);
    QVERIFY(program.state() == QProcess::Running);
    QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    const bool ended = program.waitForFinished(5000);
    ::close(folder); // lets a run that did not end go on, so the test sees what it does
    if (!ended)
        (void)program.waitForFinished(10000);
    QVERIFY(ended);
    QCOMPARE(program.exitStatus(), QProcess::CrashExit);
    QCOMPARE(readFile(path("r.tsb")), QByteArray("the previous result\n"));
    QCOMPARE(filesIn(QString()), QStringList({ "in.tsb", "methods.txt", "r.log", "r.tsb" }));
}

void OutputAttacksEndToEndTest::relativePathsWithoutACurrentFolder_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("arguments"); // D: the test's folder
    QTest::newRow("yearfold") << YEARFOLD_PROGRAM << "r.tsb"
                              << "-i D/in.tsb -c D/methods.txt -l D/r.log -e -o ";
    QTest::newRow("yearfold-study") << YEARFOLD_STUDY_PROGRAM << "values.csv"
                                    << "-d D/study -a D/study/aggregation.csv --nan zero dry wet -o ";
}

void OutputAttacksEndToEndTest::relativePathsWithoutACurrentFolder()
{
    // The current folder was removed before the run (another terminal cleaned up): a
    // relative output names nothing, and is never taken from the root instead. The relative
    // name here is the test folder's own path without its first '/', so a run that took it
    // from the root would replace the file in the test folder.
    QFETCH(QString, program);
    QFETCH(QString, output);
    QFETCH(QString, arguments);
    QVERIFY(shell(QStringLiteral("cp -R '" YEARFOLD_TEST_DATA "/study' study")));
    QVERIFY(writeFile(path(output), "someone else's file\n"));
    const QString folder = _dir->path();
    const QString command = QStringLiteral("mkdir gone && cd gone && rmdir ../gone && exec '%1' %2'%3/%4'")
                                .arg(program, QString(arguments).replace("D/", folder + "/"),
                                    folder.mid(1), output);
    QVERIFY(!shell(command));
    QCOMPARE(readFile(path(output)), QByteArray("someone else's file\n"));
}

void OutputAttacksEndToEndTest::namesThatChangeDuringTheRun_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a folder takes a new result's name") << "folder for a new file";
    QTest::newRow("a folder takes an old result's place") << "folder for an old file";
    QTest::newRow("another file takes an in-place result's name") << "in place";
}

void OutputAttacksEndToEndTest::namesThatChangeDuringTheRun()
{
    // While the run reads its source (from a FIFO the test writes), the result's name comes
    // to hold something else: the run fails, and leaves it and every other file as they are.
    QFETCH(QString, kind);
    const bool inPlace = kind == "in place";
    if (inPlace && !isRoot())
        QSKIP("a sticky folder with another user's file is made as root only");
    QVERIFY(QDir(_dir->path()).mkdir("c"));
    if (kind != "folder for a new file")
        QVERIFY(writeFile(path("c/r.tsb"), "the previous result\n"));
    std::function<void()> setup;
    if (inPlace) { // a name no rename may replace: written in place
        QCOMPARE(::chmod(QFile::encodeName(path("c")).constData(), 01777), 0);
        QCOMPARE(::chmod(QFile::encodeName(path("c/r.tsb")).constData(), 0666), 0);
        QCOMPARE(::chmod(QFile::encodeName(_dir->path()).constData(), 0777), 0); // for the log
        setup = [] { runAsNobody(); };
    }
    const QByteArray source = QFile::encodeName(path("source.fifo"));
    QCOMPARE(::mkfifo(source.constData(), 0644), 0);
    QProcess program;
    program.setWorkingDirectory(_dir->path());
    if (setup)
        program.setChildProcessModifier(setup);
    program.start(QStringLiteral(YEARFOLD_PROGRAM),
        { "-i", "source.fifo", "-c", "methods.txt", "-o", "c/r.tsb", "-l", "r.log", "-e" });
    QVERIFY(program.waitForStarted());
    const int writer = ::open(source.constData(), O_WRONLY | O_CLOEXEC); // once the run reads
    QVERIFY(writer >= 0);
    (void)std::signal(SIGPIPE, SIG_IGN); // a run that ended early shows below, not here
    const QByteArray text = readFile(path("in.tsb"));
    const auto send = [&](qsizetype from, qsizetype to) {
        while (from < to) { // a pipe takes a large text in parts
            const ssize_t part = ::write(writer, text.constData() + from, size_t(to - from));
            if (part < 0 && errno == EINTR)
                continue;
            if (part <= 0)
                return false;
            from += part;
        }
        return true;
    };
    // More than a pipe holds: the run has opened its outputs and reads when this returns.
    QVERIFY(text.size() > 3 * 65536);
    const bool reading = send(0, 2 * 65536);
    if (reading)
        waitForLog(QByteArray(), 10000);
    if (inPlace) {
        QVERIFY(QFile::rename(path("c/r.tsb"), path("c/r.tsb.moved")));
        QVERIFY(writeFile(path("c/r.tsb"), "the owner's new file\n"));
    } else {
        QVERIFY(!QFile::exists(path("c/r.tsb")) || QFile::remove(path("c/r.tsb")));
        QVERIFY(QDir(path("c")).mkpath("r.tsb"));
        QVERIFY(writeFile(path("c/r.tsb/data.txt"), "precious\n"));
    }
    if (!reading || !send(2 * 65536, text.size())) {
        (void)program.waitForFinished(20000);
        QFAIL(qPrintable(QString::fromLocal8Bit(program.readAll() + readFile(path("r.log")).right(300))));
    }
    ::close(writer);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() != 0, readFile(path("r.log")).right(300).constData());
    if (inPlace) {
        QCOMPARE(readFile(path("c/r.tsb")), QByteArray("the owner's new file\n"));
        QCOMPARE(readFile(path("c/r.tsb.moved")), QByteArray("the previous result\n"));
        QCOMPARE(filesIn("c"), QStringList({ "r.tsb", "r.tsb.moved" }));
    } else {
        QCOMPARE(readFile(path("c/r.tsb/data.txt")), QByteArray("precious\n"));
        QCOMPARE(QDir(path("c")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({ "r.tsb" }));
    }
}

void OutputAttacksEndToEndTest::readOnlyDescriptorIsRefusedAtTheStart()
{
    // A table to a descriptor open only for reading cannot be written at the end: the run is
    // refused at the start, before the result reaches standard output (appended to a file).
    QVERIFY(writeFile(path("all.tsb"), "earlier results\n"));
    QVERIFY(writeFile(path("table.csv"), "a table\n"));
    QVERIFY(linkToStandardOutput(path("stdout")));
    QVERIFY(!shell(QStringLiteral("exec '" YEARFOLD_PROGRAM "' -i in.tsb -c methods.txt -l r.log "
                                  "-e -o stdout -t /dev/fd/5 5<table.csv >>all.tsb")));
    QCOMPARE(readFile(path("all.tsb")), QByteArray("earlier results\n"));
    QCOMPARE(readFile(path("table.csv")), QByteArray("a table\n"));
}

void OutputAttacksEndToEndTest::replacedResultKeepsItsOwner()
{
    // A privileged run that replaces a user's result gives the new file the old one's owner
    // and group, as well as its mode: the user can still read their own result.
    if (!isRoot())
        QSKIP("only a privileged run can give a file away");
    makeExpected();
    QVERIFY(writeFile(path("r.tsb"), "the previous result\n"));
    const QByteArray result = QFile::encodeName(path("r.tsb"));
    QCOMPARE(::chown(result.constData(), 65534, 65534), 0);
    QCOMPARE(::chmod(result.constData(), 0600), 0);
    QCOMPARE(run({ "-i", "in.tsb", "-c", "methods.txt", "-o", "r.tsb", "-l", "r.log" }).exitCode, 0);
    QCOMPARE(readFile(path("r.tsb")), readFile(path("expected/r.tsb")));
    struct stat info;
    QCOMPARE(::stat(result.constData(), &info), 0);
    QCOMPARE(int(info.st_uid), 65534);
    QCOMPARE(int(info.st_gid), 65534);
    QCOMPARE(int(info.st_mode & 07777), 0600);
}

void OutputAttacksEndToEndTest::foldersThatKeepTheirNames_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("append-only") << "append-only";
    QTest::newRow("sticky, another user's result") << "sticky";
}

void OutputAttacksEndToEndTest::foldersThatKeepTheirNames()
{
    // No rename can replace the result there: it is written in place, a new table takes its
    // name at once, and nothing else is left in the folder.
    QFETCH(QString, kind);
    if (!isRoot())
        QSKIP("such folders are made as root only");
    makeExpected();
    QVERIFY(QDir(_dir->path()).mkdir("c"));
    QVERIFY(writeFile(path("c/r.tsb"), "the previous result\n"));
    std::function<void()> setup;
    if (kind == "append-only") {
        if (!shell(QStringLiteral("chattr +a c")))
            QSKIP("this file system keeps no append-only folders");
        _undo.append(QStringLiteral("chattr -a c"));
    } else {
        QCOMPARE(::chmod(QFile::encodeName(path("c")).constData(), 01777), 0);
        QCOMPARE(::chmod(QFile::encodeName(path("c/r.tsb")).constData(), 0666), 0);
        QCOMPARE(::chmod(QFile::encodeName(_dir->path()).constData(), 0777), 0); // for the log
        setup = [] { runAsNobody(); };
    }
    const ProgramResult result = run({ "-i", "in.tsb", "-c", "methods.txt", "-o", "c/r.tsb", "-t",
                                         "c/r.csv", "-l", "r.log", "-e" },
        setup);
    QVERIFY2(result.exitCode == 0, (result.out + readFile(path("r.log")).right(300)).constData());
    QCOMPARE(readFile(path("c/r.tsb")), readFile(path("expected/r.tsb")));
    QCOMPARE(readFile(path("c/r.csv")), readFile(path("expected/r.csv")));
    QCOMPARE(filesIn("c"), QStringList({ "r.csv", "r.tsb" }));
}

void OutputAttacksEndToEndTest::aDeviceThatGoesAwayGivesItsReason()
{
    // The reader of a FIFO table quits before the table is written: the system's reason,
    // and the result goes back. (A source of some megabytes: the conversion outlasts the
    // reader.)
    QVERIFY(writeFile(path("in.tsb"), monthlySource(60, 60)));
    QVERIFY(writeFile(path("r.tsb"), "the previous result\n"));
    const QByteArray fifo = QFile::encodeName(path("table.fifo"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    QProcess program;
    program.setWorkingDirectory(_dir->path());
    program.start(QStringLiteral(YEARFOLD_PROGRAM),
        { "-i", "in.tsb", "-c", "methods.txt", "-o", "r.tsb", "-t", "table.fifo", "-l", "r.log",
            "-e" });
    QVERIFY(program.waitForStarted());
    waitForLog("table.fifo");
    ::close(reader); // the program holds the FIFO open by now
    QVERIFY(program.waitForFinished());
    QCOMPARE(program.exitCode(), 2);
    QVERIFY2(
        readFile(path("r.log")).endsWith("Cannot write table file table.fifo: Broken pipe\n\n"),
        readFile(path("r.log")).right(200).constData());
    QCOMPARE(readFile(path("r.tsb")), QByteArray("the previous result\n"));
}

void OutputAttacksEndToEndTest::pathsNearTheLongestAllowed()
{
    // A folder whose path is near the longest a path may be: the outputs' own names there
    // are longer than theirs, and are given relative to the folder.
    makeExpected();
    QString folder = _dir->path();
    while (folder.size() < 4084) {
        const qsizetype room = 4084 - folder.size() - 1;
        folder += QLatin1Char('/') + QString(std::clamp<qsizetype>(room, 1, 200), QLatin1Char('d'));
    }
    QVERIFY(QDir().mkpath(folder));
    const QString result = folder + QStringLiteral("/r.tsb"); // 4090 bytes: a hidden name
    QCOMPARE(QFile::encodeName(result).size(), 4090); // beside it would pass the longest
    const QString log = _dir->filePath(QStringLiteral("r.log"));
    const ProgramResult run =
        runProgram({ "-i", path("in.tsb"), "-c", path("methods.txt"), "-o", result, "-t",
                       folder + QStringLiteral("/r.csv"), "-l", log, "-e" },
            _dir->path());
    QVERIFY2(run.exitCode == 0, readFile(path("r.log")).right(300).constData());
    QCOMPARE(readFile(result), readFile(path("expected/r.tsb")));
}

void OutputAttacksEndToEndTest::argumentsThatAreNoText()
{
    // Bytes that are no text in the system's encoding would come back as other bytes: a
    // path of them would name, and replace, another file.
    QVERIFY(writeFile(path(QString::fromUtf8("r\xef\xbf\xbd.tsb")), "someone else's file\n"));
    // QProcess passes text only, so the odd bytes go through the shell.
    const bool ran = shell(
        QStringLiteral("'%1' -i in.tsb -c methods.txt -o \"$(printf 'r\\376.tsb')\" > out.txt")
            .arg(QStringLiteral(YEARFOLD_PROGRAM)));
    QVERIFY(!ran); // exit 1
    QCOMPARE(readFile(path("out.txt")),
        QByteArray("Yearfold Error: An argument is not text in the system's "
                   "encoding:\nr\xef\xbf\xbd.tsb\n\n"));
    QCOMPARE(readFile(path(QString::fromUtf8("r\xef\xbf\xbd.tsb"))),
        QByteArray("someone else's file\n"));
}

void OutputAttacksEndToEndTest::interruptLeavesNoNamedTemporary_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl+C") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void OutputAttacksEndToEndTest::interruptLeavesNoNamedTemporary()
{
    // Where the file system has no unnamed temporary files the outputs are written under
    // hidden names of their own: a run ended by a signal while it reads its source (from a
    // FIFO that the test never finishes) removes them on its way out.
#ifndef YEARFOLD_CAN_REFUSE_UNNAMED_FILES
    QSKIP("the test refuses unnamed files with a seccomp filter of x86-64 Linux");
#else
    QFETCH(int, signal);
    QVERIFY(writeFile(path("r.tsb"), "the previous result\n"));
    const QByteArray source = QFile::encodeName(path("source.fifo"));
    QCOMPARE(::mkfifo(source.constData(), 0644), 0);
    QProcess program;
    program.setWorkingDirectory(_dir->path());
    program.setChildProcessModifier([] { refuseUnnamedFiles(); });
    program.start(QStringLiteral(YEARFOLD_PROGRAM),
        { "-i", "source.fifo", "-c", "methods.txt", "-o", "r.tsb", "-t", "r.csv", "-l", "r.log",
            "-e" });
    QVERIFY(program.waitForStarted());
    const int writer = ::open(source.constData(), O_WRONLY | O_CLOEXEC);
    QVERIFY(writer >= 0);
    const QByteArray text = readFile(path("in.tsb"));
    QCOMPARE(::write(writer, text.constData(), 4096), ssize_t(4096)); // the first lines only
    waitForLog(QByteArray(), 10000);
    QThread::msleep(100);
    const QStringList during = filesIn(QString());
    QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
    QVERIFY(program.waitForFinished(10000));
    ::close(writer);
    QCOMPARE(program.exitStatus(), QProcess::CrashExit);
    QVERIFY2(during.size() > 5, qPrintable(during.join(' '))); // the hidden names were there
    QCOMPARE(readFile(path("r.tsb")), QByteArray("the previous result\n"));
    QCOMPARE(filesIn(QString()),
        QStringList({ "in.tsb", "methods.txt", "r.log", "r.tsb", "source.fifo" }));
#endif
}

QTEST_GUILESS_MAIN(OutputAttacksEndToEndTest)
#include "OutputAttacksEndToEndTest.moc"
