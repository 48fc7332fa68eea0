/*
 * Checks the command line without starting the program: arguments are written as one string, cut
 * at spaces and handed to the parser, the toolkit-option filter or the whole run, and the outcome
 * is compared with a table row. Whole runs go through an in-memory stream, so the exact console
 * text and the exit code can be compared. The month and log path rules are tested by direct calls
 * on single values.
 */
#include "app/CommandLine.h"
#include "annualize/AnnualizeTsb.h"
#include "app/CommandLineRun.h"
#include <QFile>
#include <QtTest>
#include <climits>
#include <sstream>

// Registers the enum with Qt's meta-type system, through which test data columns are stored and
// fetched.
Q_DECLARE_METATYPE(CommandLineAction)

namespace {
QStringList split(const QByteArray &arguments)
{
    // Splitting an empty string would give a list of one empty argument, not an empty list.
    if (arguments.isEmpty())
        return QStringList();
    return QString::fromUtf8(arguments).split(QLatin1Char(' '));
}

// Each call gets its own engine, so no row depends on an earlier one. The run status is dropped:
// callers see only the text and the exit code.
QByteArray console(const QByteArray &arguments, int &exitCode)
{
    AnnualizeTsb engine;
    Status runStatus;
    std::ostringstream out;
    exitCode = runCommandLine(split(arguments), engine, runStatus, out);
    return QByteArray::fromStdString(out.str());
}
} // namespace

class CommandLineTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls a _data function first, then the slot of the same name once for each row.
    void grammar_data();
    void grammar();
    void helpAndVersionTexts_data();
    void helpAndVersionTexts();
    void monthValues_data();
    void monthValues();
    void defaultLogPath_data();
    void defaultLogPath();
    void toolkitOptions_data();
    void toolkitOptions();
};

void CommandLineTest::grammar_data()
{
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<CommandLineAction>("action");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("month");
    const auto run = CommandLineAction::Run;
    const auto invalid = CommandLineAction::InvalidUsage;
    QTest::newRow("the later value wins") << QByteArray("-i a.tsb -i b.tsb") << run << "b.tsb"
                                          << "" << -1;
    QTest::newRow("only the second character counts")
        << QByteArray("-input a.tsb -oops b") << run << "a.tsb"
        << "b" << -1;
    // The path is the next argument, x.tsb; the in.tsb attached to the letter is dropped.
    QTest::newRow("attached text is ignored") << QByteArray("-iin.tsb x.tsb") << run << "x.tsb"
                                              << "" << -1;
    // An argument starting with a dash is not taken as a value: -i stays empty and -o is still
    // read as an option.
    QTest::newRow("option without value, then another") << QByteArray("-i -o out.tsb") << run << ""
                                                        << "out.tsb" << -1;
    QTest::newRow("trailing option is ignored") << QByteArray("-o out.tsb -c ctl -i") << run << ""
                                                << "out.tsb" << -1;
    // Options read before the faulty argument keep their values, so input is "a" even though the
    // action is InvalidUsage.
    QTest::newRow("value without option") << QByteArray("-i a b") << invalid << "a"
                                          << "" << -1;
    QTest::newRow("capital letter") << QByteArray("-I a") << invalid << ""
                                    << "" << -1;
    QTest::newRow("unknown letter") << QByteArray("-x") << invalid << ""
                                    << "" << -1;
    QTest::newRow("lone dash") << QByteArray("-") << invalid << ""
                               << "" << -1;
    // The expected -1 is the untouched default, not the number typed: -y gets no value, and "-1"
    // is then an unknown option.
    QTest::newRow("negative month reads as an option") << QByteArray("-y -1") << invalid << ""
                                                       << "" << -1;
    // Text without a number gives 0, which stays distinct from the -1 of a month never given.
    QTest::newRow("month abc") << QByteArray("-y abc") << run << ""
                               << "" << 0;
    QTest::newRow("month 12abc") << QByteArray("-y 12abc") << run << ""
                                 << "" << 12;
    QTest::newRow("options before -h are examined") << QByteArray("-z -h") << invalid << ""
                                                    << "" << -1;
    QTest::newRow("-h acts where it stands")
        << QByteArray("-h -z") << CommandLineAction::PrintUsage << ""
        << "" << -1;
    QTest::newRow("-verbose is -v")
        << QByteArray("-i a -verbose -z") << CommandLineAction::PrintVersion << "a"
        << "" << -1;
}

void CommandLineTest::grammar()
{
    QFETCH(QByteArray, arguments);
    QFETCH(CommandLineAction, action);
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(int, month);
    CommandLineOptions options;
    QCOMPARE(parseCommandLine(split(arguments), options), action);
    QCOMPARE(options.inputPath, input);
    QCOMPARE(options.outputPath, output);
    QCOMPARE(options.endMonth, month);
}

void CommandLineTest::helpAndVersionTexts_data()
{
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QByteArray>("expected");
    // The expected help text is read from a data file, so a change to the help must be made there
    // too.
    QFile usage(QStringLiteral(YEARFOLD_TEST_DATA "/usage.txt"));
    QVERIFY(usage.open(QIODevice::ReadOnly));
    const QByteArray usageText = usage.readAll();
    QTest::newRow("-h") << QByteArray("-h") << usageText;
    QTest::newRow("-h after options") << QByteArray("-i a -h -z") << usageText;
    QTest::newRow("-v") << QByteArray("-v -x") << QByteArray("Yearfold version 1.0\n\n");
    QTest::newRow("invalid") << QByteArray("-i a b")
                             << QByteArray("Yearfold: Invalid Usage. Use '-h' for help.\n\n");
    // The parser accepts this line as Run; the empty input path is reported only when the run
    // starts.
    QTest::newRow("missing input")
        << QByteArray("-i -o out.tsb")
        << QByteArray("Yearfold Error: Input tsb file must be specified with -i option\n\n");
}

void CommandLineTest::helpAndVersionTexts()
{
    QFETCH(QByteArray, arguments);
    QFETCH(QByteArray, expected);
    int exitCode = -1;
    QCOMPARE(console(arguments, exitCode), expected);
    // Invalid usage also exits with 0: its message starts with "Yearfold:", not "Yearfold Error".
    QCOMPARE(exitCode, expected.startsWith("Yearfold Error") ? 1 : 0);
}

void CommandLineTest::monthValues_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("month");
    QTest::newRow("plain") << QByteArray("9") << 9;
    // Called directly because split() would turn these blanks into empty arguments.
    QTest::newRow("leading blanks") << QByteArray("  7") << 7;
    QTest::newRow("trailing garbage") << QByteArray("12abc") << 12;
    QTest::newRow("no number") << QByteArray("abc") << 0;
    QTest::newRow("beyond int saturates") << QByteArray("99999999999") << INT_MAX;
}

void CommandLineTest::monthValues()
{
    QFETCH(QByteArray, text);
    QFETCH(int, month);
    QCOMPARE(monthValue(text), month);
}

void CommandLineTest::defaultLogPath_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("log");
    // The cut is at the last dot of the whole path, here the one in data.v2, so "/result" goes as
    // well.
    QTest::newRow("dot in a directory") << "runs/data.v2/result"
                                        << "runs/data.log";
    QTest::newRow("no dot") << "result"
                            << "result.log";
    QTest::newRow("extension") << "out/annual.tsb"
                               << "out/annual.log";
}

void CommandLineTest::defaultLogPath()
{
    QFETCH(QString, output);
    QFETCH(QString, log);
    // The leading :: is needed because the test slot of the same name hides the free function.
    QCOMPARE(::defaultLogPath(output), log);
}

void CommandLineTest::toolkitOptions_data()
{
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QByteArray>("left");
    QTest::newRow("style alone") << QByteArray("-style fusion") << QByteArray();
    // With the value attached by an equals sign, the next argument is not consumed and -h
    // survives.
    QTest::newRow("style with equals, then ours")
        << QByteArray("-style=fusion -h") << QByteArray("-h");
    QTest::newRow("double dash platform")
        << QByteArray("--platform offscreen -i a.tsb") << QByteArray("-i a.tsb");
    // This option takes no value, so -v after it must remain.
    QTest::newRow("switch without value") << QByteArray("-reverse -v") << QByteArray("-v");
    QTest::newRow("debugger option with an attached value")
        << QByteArray("-qmljsdebugger=port:1234 -v") << QByteArray("-v");
    QTest::newRow("ours untouched") << QByteArray("-i in.tsb -o out.tsb -c c -y 9")
                                    << QByteArray("-i in.tsb -o out.tsb -c c -y 9");
}

void CommandLineTest::toolkitOptions()
{
    QFETCH(QByteArray, arguments);
    QFETCH(QByteArray, left);
    QCOMPARE(argumentsAfterToolkit(split(arguments)), split(left));
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "CommandLineTest.moc"
