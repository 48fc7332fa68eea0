/*
 * Starts the built program as a separate process and judges it from outside, by exit status,
 * console text, log and result file. Each test and each data row gets a fresh temporary folder,
 * which is also the program's working folder, so relative names such as annual.tsb land there.
 * Inputs are copied from the test data or generated; expected texts come from fixtures, literals
 * or the platform's own error messages. Errors found before the log is open appear on the console
 * with exit code 1. Later ones go to the log, and the exit code is then 0, except for a refused
 * end month.
 */
#include "tests/app/ProgramRun.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using Result = ProgramResult;

// Returns an empty array if the fixture cannot be opened, so a missing fixture shows up as a
// failed comparison in the test that uses it.
QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(YEARFOLD_TEST_DATA "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// All bytes of a literal, zero bytes inside it included.
template <std::size_t N> QByteArray bytesOf(const char (&literal)[N])
{
    // N counts the terminating zero, hence the minus one. Passing the literal without a length
    // would stop at the first zero byte inside it.
    return QByteArray(literal, qsizetype(N - 1));
}

// The log without its date line, which is the second line.
QByteArray logWithoutDate(const QByteArray &log)
{
    QList<QByteArray> lines = log.split('\n');
    // The log starts with an empty line, so index 1 is the date. A text without any line feed is
    // left as it is.
    if (lines.size() > 1)
        lines.removeAt(1);
    // split() leaves an empty last piece after a final line feed, so joining restores that line
    // feed as well.
    return lines.join('\n');
}

} // namespace

class CommandLineEndToEndTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row.
    void init();
    void fixedTexts_data();
    void fixedTexts();
    void dialogWithoutDisplayEndsCleanly_data();
    void dialogWithoutDisplayEndsCleanly();
    void dialogOpensDespiteAToolkitWarning();
    void dialogModuleComesFromTheProgramFolder();
    void commandLineLoadsNoWidgetLibrary();
    void consoleErrors_data();
    void consoleErrors();
    void conversion();
    void defaultLogPaths_data();
    void defaultLogPaths();
    void endMonthRefused_data();
    void endMonthRefused();
    void failedRunKeepsTheOldResult();
    void missingControlFileCreatesNoResult_data();
    void missingControlFileCreatesNoResult();
    void sourceAsItsOwnResult();
    void hostileSources_data();
    void hostileSources();
    void hostileControlFiles_data();
    void hostileControlFiles();
    void killedRunKeepsTheOldResult();

private:
    // The extra variables are added for this one run, for example to choose the display platform.
    Result run(const QStringList &arguments, const QProcessEnvironment &extra = {});
    QString path(const QString &name) const { return _dir->filePath(name); }
    void copyFixture(const QString &name, const QString &as = QString());
    // A pointer, so that init() can replace the folder; the old one is deleted with its contents
    // at that moment.
    std::unique_ptr<QTemporaryDir> _dir;
};

void CommandLineEndToEndTest::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    // Checked here because a folder that could not be made would turn every later path into a
    // misleading failure.
    QVERIFY(_dir->isValid());
}

Result CommandLineEndToEndTest::run(const QStringList &arguments, const QProcessEnvironment &extra)
{
    return runProgram(arguments, _dir->path(), extra);
}

// Copies a file of the test data into the test's folder, under its own name or under the one given
// in the second argument.
void CommandLineEndToEndTest::copyFixture(const QString &name, const QString &as)
{
    // QFile::copy() refuses to overwrite, so an earlier copy has to go first.
    QFile::remove(path(as.isEmpty() ? name : as));
    QVERIFY(
        QFile::copy(QStringLiteral(YEARFOLD_TEST_DATA "/") + name, path(as.isEmpty() ? name : as)));
    // QFile::copy() hands on the permissions of the original. With read-only test data the copy
    // would be read-only too, and a test that writes its result over the source could not do so.
    QFile::setPermissions(path(as.isEmpty() ? name : as), QFile::ReadOwner | QFile::WriteOwner);
}

void CommandLineEndToEndTest::fixedTexts_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("-h") << QStringList { "-h" } << fixture("usage.txt");
    // The folder holds no file named a, yet the run succeeds: -v prints the version without
    // touching the input.
    QTest::newRow("-v after options")
        << QStringList { "-i", "a", "-v", "-q" } << QByteArray("Yearfold version 1.0\n\n");
    // The bad option comes first and decides: the help that -h asks for is not printed.
    QTest::newRow("invalid usage") << QStringList { "-z", "-h" }
                                   << QByteArray("Yearfold: Invalid Usage. Use '-h' for help.\n\n");
    // The toolkit's option and its value must be taken out before the program reads its own;
    // otherwise -style would be invalid usage.
    QTest::newRow("toolkit option before ours")
        << QStringList { "-style", "fusion", "-v" } << QByteArray("Yearfold version 1.0\n\n");
}

void CommandLineEndToEndTest::fixedTexts()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);
    const Result result = run(arguments);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.out, expected);
    // This holds for every row, so invalid usage ends with 0 as well.
    QCOMPARE(result.exitCode, 0);
}

void CommandLineEndToEndTest::dialogWithoutDisplayEndsCleanly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no arguments") << QStringList();
    // Options meant for the toolkit do not count as a command line, so this also asks for the
    // dialog.
    QTest::newRow("only toolkit options") << QStringList { "-style", "fusion" };
}

void CommandLineEndToEndTest::dialogWithoutDisplayEndsCleanly()
{
    QFETCH(QStringList, arguments);
    QProcessEnvironment xcb;
    // The xcb platform needs an X server. Naming it keeps the program from getting by with a
    // platform that needs no display.
    xcb.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const Result result = run(arguments, xcb);
    // Qt itself aborts when its platform cannot start. A normal exit shows that the program
    // noticed the missing display first and ended by its own choice.
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.err,
        QByteArray("Yearfold Error: The dialog cannot start because no display is "
                   "available. Use the command-line options instead (yearfold "
                   "-h lists them).\n"));
}

void CommandLineEndToEndTest::dialogOpensDespiteAToolkitWarning()
{
    // An unknown style is a warning of the toolkit while the dialog starts, not a reason to
    // end: the dialog opens (and is still open two seconds later).
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the dialog open without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(_dir->path());
    // Started directly and not through run(), because the wanted outcome is a process that does
    // not end.
    process.start(QStringLiteral(YEARFOLD_PROGRAM), { "-style", "no-such-style" });
    QVERIFY(process.waitForStarted());
    // waitForFinished() returns false when the time runs out, so still running after two seconds
    // is the pass.
    QVERIFY(!process.waitForFinished(2000));
    process.kill();
    // Waits for the killed process, so that it is gone before its QProcess object and the folder
    // are.
    process.waitForFinished();
}

void CommandLineEndToEndTest::dialogModuleComesFromTheProgramFolder()
{
    // A copy of the program without its module beside it finds none, even with one in the
    // working folder.
    const QString program = path(QStringLiteral("alone/yearfold"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("alone"))));
    // Only the program file is copied; the folder alone holds nothing else.
    QVERIFY(QFile::copy(QStringLiteral(YEARFOLD_PROGRAM), program));
    // The pattern leaves the module's file ending open, as that differs between platforms.
    // value(0) gives an empty string when nothing matches, which the next check catches.
    const QString module = QFileInfo(QStringLiteral(YEARFOLD_PROGRAM)).dir().entryList(
        { QStringLiteral("yearfold_dialog*") }, QDir::Files).value(0);
    QVERIFY(!module.isEmpty());
    // The bait: a working module in the folder the program is started from. A search that includes
    // the working folder would find it, and the dialog would open.
    QVERIFY(QFile::copy(QFileInfo(QStringLiteral(YEARFOLD_PROGRAM)).dir().filePath(module),
        path(module)));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(_dir->path());
    process.start(program, QStringList());
    // The program has to end by itself. An open dialog would still be running after 30 seconds and
    // fail here.
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 1);
    const QByteArray err = process.readAllStandardError();
    // Only the start is compared, because the rest is the reason reported for the failed load.
    QVERIFY2(err.startsWith("Yearfold Error: The dialog cannot start: "), err.constData());
}

void CommandLineEndToEndTest::commandLineLoadsNoWidgetLibrary()
{
#if defined(Q_OS_LINUX) && defined(__GLIBC__)
    // The loader names every library it loads; the window-system ones cost more to start
    // than converting a small file.
    QProcessEnvironment debug;
    // Makes the glibc loader report its library searches on standard error, which is why that
    // stream is read here.
    debug.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("libs"));
    const Result result = run({ QStringLiteral("-v") }, debug);
    QCOMPARE(result.exitCode, 0);
    // Shows that the loader's report is really there. Without this check the next one would also
    // pass on empty output.
    QVERIFY(result.err.contains("libQt6Core"));
    QVERIFY2(!result.err.contains("libQt6Widgets") && !result.err.contains("libQt6Gui"),
        result.err.constData());
#else
    QSKIP("the loader's own report is read on glibc systems only");
#endif
}

void CommandLineEndToEndTest::consoleErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("openError"); // a path whose open error completes the detail
    // Each row gives just the options needed to reach its check. Read in order, the rows show the
    // sequence: input, output, control file, then log.
    const QString in = QStringLiteral("monthly-small.tsb");
    const QString ctl = QStringLiteral("monthly-small-methods.txt");
    // The -o after -i is not swallowed as the name of the input, so the input counts as missing.
    QTest::newRow("1 input missing")
        << QStringList { "-i", "-o", "out.tsb" }
        << QByteArray("Yearfold Error: Input tsb file must be specified with -i option\n\n") << "";
    // The $(NAME), ${NAME} and $NAME forms are all covered among these rows. A variable that is
    // not set is an error, and the message shows the path as it was typed.
    QTest::newRow("2 input not substituted")
        << QStringList { "-i", "$(YF_NONE)/in.tsb" }
        << QByteArray("Yearfold Error: Input tsb path environment variables could not be "
                      "substituted:\n$(YF_NONE)/in.tsb\n\n")
        << "";
    QTest::newRow("3 input cannot be opened")
        << QStringList { "-i", "absent.tsb", "-o", "out.tsb" }
        << QByteArray("Yearfold Error: Input tsb file could not be opened for reading:\n")
        << "absent.tsb";
    QTest::newRow("5 output missing")
        << QStringList { "-i", in, "-c", ctl }
        << QByteArray("Yearfold Error: Output TSB file must be specified with -o option\n\n") << "";
    QTest::newRow("6 output not substituted")
        << QStringList { "-i", in, "-o", "${YF_NONE}" }
        << QByteArray("Yearfold Error: Output tsb path environment variables could not be "
                      "substituted:\n${YF_NONE}\n\n")
        << "";
    // The name adir is a folder that the test creates, so it exists but cannot be opened as a
    // file.
    QTest::newRow("7 output is a directory")
        << QStringList { "-i", in, "-o", "adir" }
        << QByteArray("Yearfold Error: Output tsb file could not be opened for writing:\n")
        << "adir";
    QTest::newRow("7 output in a missing directory")
        << QStringList { "-i", in, "-o", "nodir/out.tsb" }
        << QByteArray("Yearfold Error: Output tsb file could not be opened for writing:\n")
        << "nodir/out.tsb";
    QTest::newRow("9 control missing")
        << QStringList { "-i", in, "-o", "out.tsb" }
        << QByteArray("Yearfold Error: Method control file must be specified with -c option\n\n")
        << "";
    QTest::newRow("10 control not substituted")
        << QStringList { "-i", in, "-o", "out.tsb", "-c", "$YF_NONE" }
        << QByteArray("Yearfold Error: Method control path environment variables could not be "
                      "substituted:\n$YF_NONE\n\n")
        << "";
    QTest::newRow("12 log not substituted")
        << QStringList { "-i", in, "-o", "out.tsb", "-c", ctl, "-l", "$(YF_NONE).log" }
        << QByteArray("Yearfold Error: Log file path environment variables could not be "
                      "substituted:\n$(YF_NONE).log\n\n")
        << "";
    QTest::newRow("values table not substituted")
        << QStringList { "-i", in, "-o", "out.tsb", "-c", ctl, "-t", "${YF_NONE}.csv" }
        << QByteArray("Yearfold Error: Values table path environment variables could not be "
                      "substituted:\n${YF_NONE}.csv\n\n")
        << "";
    QTest::newRow("statistics table not substituted")
        << QStringList { "-i", in, "-o", "out.tsb", "-c", ctl, "-s", "$YF_NONE.csv" }
        << QByteArray("Yearfold Error: Statistics table path environment variables could not be "
                      "substituted:\n$YF_NONE.csv\n\n")
        << "";
    // The log: prefix is no part of the path; it tells the test to provoke the error the way a log
    // is opened.
    QTest::newRow("13 log cannot be opened")
        << QStringList { "-i", in, "-o", "out.tsb", "-c", ctl, "-l", "adir" }
        << QByteArray("Yearfold Error: Problem opening log file named adir: \n") << "log:adir";
}

void CommandLineEndToEndTest::consoleErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);
    QFETCH(QString, openError);
    copyFixture(QStringLiteral("monthly-small.tsb"));
    copyFixture(QStringLiteral("monthly-small-methods.txt"));
    QVERIFY(QDir(_dir->path()).mkdir(QStringLiteral("adir")));
    if (!openError.isEmpty()) {
        // The detail is the platform's own text for the same failure.
        const QString target = path(openError.startsWith("log:") ? openError.mid(4) : openError);
        QString text;
        // Each branch opens the target with the class and mode that belong to its message, since
        // the error text can depend on both. The word "reading" in the expected message picks the
        // input case.
        if (openError.startsWith(QLatin1String("log:"))) {
            QFile file(target);
            QVERIFY(!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
            text = file.errorString();
        } else if (expected.contains("reading")) {
            QFile file(target);
            QVERIFY(!file.open(QIODevice::ReadOnly | QIODevice::Text));
            text = file.errorString();
        } else {
            // Results are compared with QSaveFile, whose text for a folder or a missing directory
            // need not be the one QFile gives.
            QSaveFile file(target);
            QVERIFY(!file.open(QIODevice::WriteOnly | QIODevice::Text));
            text = file.errorString();
        }
        // The console shows the local encoding, so the platform's text is converted the same way
        // before the comparison.
        expected += text.toLocal8Bit() + "\n\n";
    }
    const Result result = run(arguments);
    QCOMPARE(result.out, expected);
    QCOMPARE(result.exitCode, 1);
    // None of these errors may leave a result or a log behind, not even the last row, where input,
    // output and control file were all fine.
    QVERIFY(!QFile::exists(path(QStringLiteral("out.tsb"))));
    QVERIFY(!QFile::exists(path(QStringLiteral("out.log"))));
}

void CommandLineEndToEndTest::conversion()
{
    copyFixture(QStringLiteral("monthly-small.tsb"));
    copyFixture(QStringLiteral("monthly-small-methods.txt"));
    // YF_DIR holds the test's folder in the program's environment. Two notations are used, and
    // both must be replaced before the files are opened.
    const Result result = run({ "-i", "$(YF_DIR)/monthly-small.tsb", "-o", "annual.tsb", "-c",
        "${YF_DIR}/monthly-small-methods.txt" });
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray()); // a run that reaches its log says nothing on the console
    QFile annual(path(QStringLiteral("annual.tsb")));
    QVERIFY(annual.open(QIODevice::ReadOnly));
    QCOMPARE(annual.readAll(), fixture(QStringLiteral("monthly-small-annual.tsb")));
    // No -l was given, so the log takes the name of the result with .log in place of .tsb.
    QFile log(path(QStringLiteral("annual.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray dir = _dir->path().toLocal8Bit();
    // The log names the input and the control file with the variables replaced, but the result as
    // it was typed, because that path held none.
    QCOMPARE(logWithoutDate(log.readAll()),
        "\nInput tsb file: \n" + dir
            + "/monthly-small.tsb\nOutput Annual tsb file: \n"
              "annual.tsb\nMethod control file: \n"
            + dir + "/monthly-small-methods.txt\n"
            + fixture(QStringLiteral("monthly-small-log.txt")));
}

void CommandLineEndToEndTest::defaultLogPaths_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("log");
    // The ending is cut at the last dot of the whole path, even when that dot is in a folder name:
    // from runs/data.v2/result only runs/data remains, and .log is added.
    QTest::newRow("dot in a directory") << "runs/data.v2/result"
                                        << "runs/data.log";
    QTest::newRow("no dot") << "result"
                            << "result.log";
}

void CommandLineEndToEndTest::defaultLogPaths()
{
    QFETCH(QString, output);
    QFETCH(QString, log);
    copyFixture(QStringLiteral("monthly-small.tsb"));
    copyFixture(QStringLiteral("monthly-small-methods.txt"));
    QVERIFY(QDir(_dir->path()).mkpath(QStringLiteral("runs/data.v2")));
    const Result result =
        run({ "-i", "monthly-small.tsb", "-o", output, "-c", "monthly-small-methods.txt" });
    QCOMPARE(result.exitCode, 0);
    // The result itself keeps the full path as given; only the log's name is derived.
    QVERIFY(QFile::exists(path(output)));
    QVERIFY(QFile::exists(path(log)));
}

void CommandLineEndToEndTest::endMonthRefused_data()
{
    QTest::addColumn<QString>("month");
    QTest::addColumn<QString>("reported");
    QTest::newRow("0") << "0"
                       << "0";
    QTest::newRow("13") << "13"
                        << "13";
    // Text without a number reads as 0, so the log reports 0 and not the word itself.
    QTest::newRow("abc") << "abc"
                         << "0";
}

void CommandLineEndToEndTest::endMonthRefused()
{
    QFETCH(QString, month);
    QFETCH(QString, reported);
    copyFixture(QStringLiteral("monthly-small.tsb"));
    copyFixture(QStringLiteral("monthly-small-methods.txt"));
    const Result result = run({ "-i", "monthly-small.tsb", "-o", "annual.tsb", "-c",
        "monthly-small-methods.txt", "-y", month });
    // Here the exit code is 1 although the message is in the log and the console stays empty.
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QByteArray());
    QFile log(path(QStringLiteral("annual.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(logWithoutDate(log.readAll()),
        "\nInput tsb file: \nmonthly-small.tsb\nOutput Annual tsb file: \nannual.tsb\n"
        "Method control file: \nmonthly-small-methods.txt\nYearfold Error: Invalid end month "
        "for year specified with -y option: "
            + reported.toLatin1() + "\n");
    // The month is refused before a result is created.
    QVERIFY(!QFile::exists(path(QStringLiteral("annual.tsb"))));
}

void CommandLineEndToEndTest::failedRunKeepsTheOldResult()
{
    copyFixture(QStringLiteral("monthly-small.tsb"));
    QFile control(path(QStringLiteral("bad.txt")));
    QVERIFY(control.open(QIODevice::WriteOnly));
    // A rule without a colon, so the run fails only after the input and output paths have been
    // accepted.
    control.write("Lake.Outflow Sum\n");
    control.close();
    QFile old(path(QStringLiteral("annual.tsb")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("the previous result\n");
    old.close();
    // Unlike abc, the month 12abc is not refused, so the run gets as far as the control file. That
    // error ends with exit code 0, and only the log tells of it.
    const Result result =
        run({ "-i", "monthly-small.tsb", "-o", "annual.tsb", "-c", "bad.txt", "-y", "12abc" });
    QCOMPARE(result.exitCode, 0);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("the previous result\n"));
    QFile log(path(QStringLiteral("annual.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().endsWith("Yearfold Error: \nMethod Control File Error: Colon not found "
                                   "in line \n\"Lake.Outflow Sum\"\n\n"));
    // The four are the source, bad.txt, the old result and the log. A fifth would be an unfinished
    // result left beside the old one.
    QCOMPARE(QDir(_dir->path()).entryList(QDir::Files).size(), 4); // no temporary file left
}

void CommandLineEndToEndTest::missingControlFileCreatesNoResult_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QByteArray>("reason");
    // The reasons are the texts of a Linux system in English; the folder row expects Qt's own
    // wording.
    QTest::newRow("missing") << "absent.txt" << QByteArray("No such file or directory");
    QTest::newRow("a folder") << "folder" << QByteArray("file to open is a directory");
}

void CommandLineEndToEndTest::missingControlFileCreatesNoResult()
{
    // A control file that cannot be opened is not started on: the log goes from the first
    // run's timesteps straight to the error.
    QFETCH(QString, control);
    QFETCH(QByteArray, reason);
    copyFixture(QStringLiteral("monthly-small.tsb"));
    QVERIFY(QDir(_dir->path()).mkdir(QStringLiteral("folder")));
    const Result result =
        run({ "-i", "monthly-small.tsb", "-o", "annual.tsb", "-c", control });
    QCOMPARE(result.exitCode, 0);
    // The failure comes after the new timesteps were calculated, yet no result file may appear,
    // not even an empty one.
    QVERIFY(!QFile::exists(path(QStringLiteral("annual.tsb"))));
    QFile log(path(QStringLiteral("annual.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY2(text.endsWith("Yearfold Finished calculation of new annual timesteps \n"
                           "Yearfold Error: \n"
            + reason + "\n\n"),
        text.constData());
}

// Reads and writes the same file. The result must equal the one from a separate output, so the
// source has to be read completely before it is replaced.
void CommandLineEndToEndTest::sourceAsItsOwnResult()
{
    copyFixture(QStringLiteral("monthly-small.tsb"), QStringLiteral("data.tsb"));
    copyFixture(QStringLiteral("monthly-small-methods.txt"));
    const Result result =
        run({ "-i", "data.tsb", "-o", "data.tsb", "-c", "monthly-small-methods.txt" });
    QCOMPARE(result.exitCode, 0);
    QFile data(path(QStringLiteral("data.tsb")));
    QVERIFY(data.open(QIODevice::ReadOnly));
    QCOMPARE(data.readAll(), fixture(QStringLiteral("monthly-small-annual.tsb")));
    QVERIFY(QFile::exists(path(QStringLiteral("data.log"))));
}

void CommandLineEndToEndTest::hostileSources_data()
{
    // Either a keyword that hostileSources() knows, such as fifo, or else the very bytes of the
    // source file.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("console");
    // Stays empty when the run never gets as far as a log; the log is then not looked at.
    QTest::addColumn<QByteArray>("logEnd");
    const QByteArray cannotOpen =
        "Yearfold Error: Input tsb file could not be opened for reading:\n";
    QTest::newRow("a directory") << "directory" << cannotOpen + "file to open is a directory\n\n"
                                 << QByteArray();
    // Inputs that never send a line feed end when a line passes 256 MiB; the null device is
    // the empty file it is.
    const QByteArray noPreamble = "Yearfold Error: \nCannot read package preamble\n\n";
    QTest::newRow("an endless device") << "zero" << QByteArray() << noPreamble;
    QTest::newRow("the null device") << "null" << QByteArray() << noPreamble;
    QTest::newRow("an endless pipe") << "endless" << QByteArray() << noPreamble;
    QTest::newRow("a pipe") << "fifo" << QByteArray()
                            << QByteArray("Yearfold: Annual TSb file successfully created\n\n");
    // The announced count must not be trusted for memory: the run has to end with an ordinary
    // error where the data stops, at the first slot.
    QTest::newRow("two billion runs in a few bytes")
        << "number_of_runs:2000000000\nEND_PACKAGE_PREAMBLE\nEND_RUN_PREAMBLE\n"
        << QByteArray() << QByteArray("Yearfold Error: \nCannot read slot preamble\n\n");
    // The file holds one timestep label where two billion are announced, so the error comes from
    // the run preamble and the rows and columns are never used.
    QTest::newRow("two billion timesteps, rows and columns")
        << "number_of_runs:1\nEND_PACKAGE_PREAMBLE\ntime_steps:2000000000\nEND_RUN_PREAMBLE\n"
           "2000-1-1 24:00\nrows: 2000000000\ncols: 2000000000\n"
        << QByteArray() << QByteArray("Yearfold Error: \nCannot read run preamble\n\n");
    // A negative count means no runs are read. The error is then that no complete year exists, not
    // that the file is unreadable.
    QTest::newRow("negative counts")
        << "number_of_runs:-5\nEND_PACKAGE_PREAMBLE\n"
        << QByteArray()
        << QByteArray(
               "Yearfold Error: \nCannot create a complete year from the input TSB file\n\n");
    // fromLatin1() turns each byte into one character and toLatin1() later turns it back, so zero
    // and invalid bytes survive the trip through a QString column. The broken marker never ends
    // the preamble.
    QTest::newRow("zero bytes and invalid UTF-8")
        << QString::fromLatin1(bytesOf("name:\0\xff\xfe\nEND_PACKAGE\xc3(PREAMBLE\n"))
        << QByteArray() << QByteArray("Yearfold Error: \nCannot read package preamble\n\n");
    QTest::newRow("a long line without a line feed")
        << "long" << QByteArray()
        << QByteArray("Yearfold Error: \nCannot read package preamble\n\n");
}

void CommandLineEndToEndTest::hostileSources()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, console);
    QFETCH(QByteArray, logEnd);
    copyFixture(QStringLiteral("monthly-small-methods.txt"));
    QString source = path(QStringLiteral("source.tsb"));
    // Declared out here because a QProcess kills its program when it is destroyed; the writer has
    // to live until the run is over.
    std::unique_ptr<QProcess> writer;
    if (kind == QLatin1String("directory")) {
        QVERIFY(QDir(_dir->path()).mkdir(QStringLiteral("source.tsb")));
    } else if (kind == QLatin1String("zero") || kind == QLatin1String("null")) {
        // A node of the zero or null device in the test's own folder.
        if (geteuid() != 0)
            QSKIP("device nodes are made as root only");
        // On Linux, major number 1 with minor 5 is the zero device, and with minor 3 the null
        // device.
        const dev_t device = kind == QLatin1String("zero") ? makedev(1, 5) : makedev(1, 3);
        QCOMPARE(mknod(QFile::encodeName(source).constData(), S_IFCHR | 0600, device), 0);
        QFile probe(source);
        // A file system mounted without device support lets the node be created but not opened, so
        // only a trial open tells.
        if (!probe.open(QIODevice::ReadOnly))
            QSKIP("the temporary folder's file system refuses device nodes");
    } else if (kind == QLatin1String("endless")) {
        // A program that cannot be started gives a negative number here, so a system without
        // mkfifo is skipped as well.
        if (QProcess::execute(QStringLiteral("mkfifo"), { source }) != 0)
            QSKIP("no mkfifo here");
        // A producer that never ends a line, until the reader goes away.
        writer = std::make_unique<QProcess>();
        // The path is passed as $0, so the shell never parses it as part of the script. Opening a
        // pipe for writing blocks until someone reads, so the writer is started before the program
        // and not waited for yet.
        writer->start(QStringLiteral("sh"),
            { QStringLiteral("-c"), QStringLiteral("yes | tr -d '\\n' > \"$0\""), source });
    } else if (kind == QLatin1String("fifo")) {
        if (QProcess::execute(QStringLiteral("mkfifo"), { source }) != 0)
            QSKIP("no mkfifo here");
        // The writer opens the pipe in a shell of its own, as a producing program would.
        writer = std::make_unique<QProcess>();
        // Here $0 is the fixture and $1 the pipe. The content is an ordinary source, so this row
        // must succeed although a pipe has no size and cannot be rewound.
        writer->start(QStringLiteral("sh"),
            { QStringLiteral("-c"), QStringLiteral("cat \"$0\" > \"$1\""),
                QStringLiteral(YEARFOLD_TEST_DATA "/monthly-small.tsb"), source });
    } else {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 300 << 20 is 314,572,800 bytes, above the 256 MiB limit for one line.
        if (kind == QLatin1String("long"))
            file.write(QByteArray(300 << 20, 'x'));
        else
            file.write(kind.toLatin1());
    }
    const Result result =
        run({ "-i", source, "-o", "annual.tsb", "-c", "monthly-small-methods.txt" });
    // With the program gone the pipe has no reader, so even the endless producer stops on its next
    // write.
    if (writer)
        writer->waitForFinished();
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.out, console);
    // An empty console means the run got as far as its log, and such a run ends with 0 even when
    // it fails.
    QCOMPARE(result.exitCode, console.isEmpty() ? 0 : 1);
    if (!logEnd.isEmpty()) {
        QFile log(path(QStringLiteral("annual.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().endsWith(logEnd));
    }
}

void CommandLineEndToEndTest::hostileControlFiles_data()
{
    // In the first row the first line is an accepted rule despite the zero byte and 0xff in its
    // slot name. The error is about the second line, which has no colon.
    QTest::addColumn<QByteArray>("control");
    QTest::addColumn<QByteArray>("logEnd");
    // Each byte is one Latin-1 character; the log writes the line in the local encoding.
    QTest::newRow("zero bytes and invalid UTF-8")
        << bytesOf("Lake.\0\xff: Sum\n\xc3\x28\n")
        << "Yearfold Error: \nMethod Control File Error: Colon not found in line \n\""
            + QString::fromLatin1("\xc3(").toLocal8Bit() + "\"\n\n";
    // The name is 50 MiB long, below the limit for a line, so the rule is accepted. It matches no
    // slot, which is why the error is about missing slots and not about the file.
    QTest::newRow("a long line") << "Lake." + QByteArray(50 << 20, 'x') + ": Sum\n"
                                 << QByteArray("\nYearfold Error: \nNo series slots with valid "
                                               "methods found in input TSB file\n\n");
}

void CommandLineEndToEndTest::hostileControlFiles()
{
    QFETCH(QByteArray, control);
    QFETCH(QByteArray, logEnd);
    copyFixture(QStringLiteral("monthly-small.tsb"));
    QFile file(path(QStringLiteral("control.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(control);
    file.close();
    const Result result =
        run({ "-i", "monthly-small.tsb", "-o", "annual.tsb", "-c", "control.txt" });
    QCOMPARE(result.exitCode, 0);
    QFile log(path(QStringLiteral("annual.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // On failure only the last 300 bytes are printed, since the log can be very long.
    QVERIFY2(text.endsWith(logEnd), text.right(300).constData());
}

void CommandLineEndToEndTest::killedRunKeepsTheOldResult()
{
    // A monthly source whose annual result takes several write blocks.
    QByteArray labels;
    // Twenty years of twelve months give 240 labels, from 2000-1-31 to 2019-12-31, matching the
    // time_steps:240 written below. daysInMonth() takes care of leap years, so February 2000 ends
    // on the 29th.
    for (int y = 2000; y < 2020; ++y)
        for (int m = 1; m <= 12; ++m)
            labels += QByteArray::number(y) + '-' + QByteArray::number(m) + '-'
                + QByteArray::number(QDate(y, m, 1).daysInMonth()) + " 24:00\n";
    QByteArray values;
    // One value per label, the same count of 240. They run 0.25, 7.25, 14.25 and start over past
    // 1000: i = 143 gives 1001 % 1000, so 1.25.
    for (int i = 0; i < 240; ++i)
        values += QByteArray::number(i * 7 % 1000) + ".25\n";
    QFile source(path(QStringLiteral("big.tsb")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write("number_of_runs:40\nEND_PACKAGE_PREAMBLE\n");
    // 40 runs with 200 slots of 240 values make 1,920,000 monthly values, enough for a run that
    // can be interrupted at different points.
    for (int r = 0; r < 40; ++r) {
        source.write(
            "start:2000-1-31 24:00\ntime_step_unit:month\ntime_steps:240\nEND_RUN_PREAMBLE\n"
            + labels);
        for (int s = 0; s < 200; ++s)
            source.write("object_name: Lake\nslot_name: S" + QByteArray::number(s)
                + "\nEND_SLOT_PREAMBLE\nunits: m\nscale: 1\n" + values + "END_COLUMN\nEND_SLOT\n");
        source.write("END_RUN\n");
    }
    source.close();
    QFile control(path(QStringLiteral("control.txt")));
    QVERIFY(control.open(QIODevice::WriteOnly));
    // Every slot gets a method, so all of them reach the result and make it large.
    control.write("*.*: Sum\n");
    control.close();
    const QByteArray old = "the previous result\n";
    // Puts the old content in place and tells whether that worked. The file is closed when the
    // lambda returns, so the program finds it complete.
    auto writeOld = [&] {
        QFile result(path(QStringLiteral("annual.tsb")));
        return result.open(QIODevice::WriteOnly) && result.write(old) == old.size();
    };

    QElapsedTimer clock;
    clock.start();
    QVERIFY(writeOld());
    QCOMPARE(run({ "-i", "big.tsb", "-o", "annual.tsb", "-c", "control.txt" }).exitCode, 0);
    // The time of one undisturbed run is the scale for the kill points below.
    const qint64 fullRun = clock.elapsed();
    QFile result(path(QStringLiteral("annual.tsb")));
    QVERIFY(result.open(QIODevice::ReadOnly));
    // Makes sure that the result is larger than 2 MiB. A small one could be written in a single
    // step, and no kill would ever land inside the write.
    QVERIFY(result.size() > (2 << 20));
    result.close();

    // Killed at points spread over a run, the late ones inside the write of the result.
    for (const double share : { 0.3, 0.6, 0.8, 0.9, 0.95, 0.98 }) {
        // Written anew each time, because the run before may have finished and replaced it.
        QVERIFY(writeOld());
        QProcess process;
        process.setWorkingDirectory(_dir->path());
        process.start(QStringLiteral(YEARFOLD_PROGRAM),
            { "-i", "big.tsb", "-o", "annual.tsb", "-c", "control.txt" });
        QVERIFY(process.waitForStarted());
        // With a full run of 1000 ms the kills come after 300, 600, 800, 900, 950 and 980 ms.
        QTest::qWait(int(fullRun * share));
        // On Unix this is SIGKILL, so the program gets no chance to tidy up. The old result must
        // survive by the way the new one is written.
        process.kill();
        process.waitForFinished();
        // Opened by name again in each round, so it sees a file that has been replaced and not the
        // earlier one.
        QVERIFY(result.open(QIODevice::ReadOnly));
        const QByteArray now = result.readAll();
        result.close();
        // Either the run had finished and replaced the file whole, or the old file is intact.
        QVERIFY2(now == old || now.endsWith("END_RUN\n"), qPrintable(QString::number(share)));
    }
}

// The test itself needs no display; only the programs it starts choose a platform.
QTEST_GUILESS_MAIN(CommandLineEndToEndTest)
#include "CommandLineEndToEndTest.moc"
