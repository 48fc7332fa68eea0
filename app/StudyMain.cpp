#include "app/Usage.h"
#include "study/AggregationTable.h"
#include "study/StudyOutputs.h"
#include "study/StudyReport.h"
#include "study/StudyRun.h"
#include "utils/Platform.h"
#include "utils/WorkerThreads.h"
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <cmath>
#include <cstdio>
#include <new>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

// yearfold-study's entry: the options, the checks that come before any file is read (exit
// 1), the study, and its outcome (exit 0, or 2 with every failure listed and no table
// replaced). Everything it says goes to standard error, so the tables may go to standard
// output.
namespace {

const QString programName = QStringLiteral("yearfold-study");

// The toolkit makes its default message category on the first message, in a call that may
// not fail: made as the program starts, a message later never ends the process.
const QLoggingCategory &messageCategory = *QLoggingCategory::defaultCategory();

void say(const QString &text)
{
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

void sayError(const QString &message)
{
    say(QStringLiteral("%1: error: %2").arg(programName, message));
}

int usageFailure(const QString &message)
{
    sayError(message);
    say(QStringLiteral("Try '%1 --help' for more information.").arg(programName));
    return 1;
}

bool isTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

// A path as the system will take it when the file is opened (links followed, ".." after
// them, this process's descriptors as what they are).
UtilsNS::ResolvedPath resolved(const QString &path)
{
    return UtilsNS::systemFiles().resolve(UtilsNS::filePath(path));
}

// The progress line of a terminal, at most ten times a second, rewritten in place.
class ProgressLine
{
public:
    explicit ProgressLine(bool shown)
        : _shown(shown)
    {
        _clock.start();
    }
    void show(const StudyProgress &progress)
    {
        if (!_shown
            || (_written && _clock.elapsed() - _last < 100 && progress.filesDone < progress.files))
            return;
        _last = _clock.elapsed();
        const double seconds = std::max(0.001, double(_clock.elapsed()) / 1000.0);
        const QString line = QStringLiteral("%1: %2 of %3 files, %4 of %5 MB, %6 MB/s")
                                 .arg(programName)
                                 .arg(progress.filesDone)
                                 .arg(progress.files)
                                 .arg(double(progress.bytesDone) / 1e6, 0, 'f', 1)
                                 .arg(double(progress.bytes) / 1e6, 0, 'f', 1)
                                 .arg(double(progress.bytesDone) / 1e6 / seconds, 0, 'f', 0);
        _width = std::max(_width, int(line.size()));
        std::fputs(('\r' + line.leftJustified(_width)).toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        _written = true;
    }
    void clear()
    {
        if (!_written)
            return;
        std::fputs(
            ('\r' + QString(_width, QLatin1Char(' ')) + '\r').toLatin1().constData(), stderr);
        std::fflush(stderr);
        _written = false;
    }

private:
    bool _shown;
    bool _written = false;
    int _width = 0;
    qint64 _last = 0;
    QElapsedTimer _clock;
};

int runStudy(int argc, char **argv)
{
    QElapsedTimer clock;
    clock.start();
    const QDateTime started = QDateTime::currentDateTime();
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Answers an aggregation table over a study: in every scenario folder, each row of the "
        "table reduces a slot of a TSB file to a variable, by period, summary and "
        "evaluation. Writes one table of the variables' values and, with -s, one of their "
        "statistics across the traces; with --report, an HTML report of charts of them. Exit "
        "status: 0 success, 1 a problem with the options, the aggregation table or an output "
        "path (before any file is read), 2 a missing file or slot or a failed conversion (no "
        "table or report is replaced)."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption aggregationOption(
        { QStringLiteral("a"), QStringLiteral("aggregation") },
        QStringLiteral("The aggregation table (CSV with the columns file, slot, period, summary, "
                       "eval, t_s, variable)."),
        QStringLiteral("file"));
    const QCommandLineOption outputOption({ QStringLiteral("o"), QStringLiteral("output") },
        QStringLiteral("The values table to write: Year, Month, TraceNumber, Scenario, "
                       "Variable, Value."),
        QStringLiteral("file"));
    const QCommandLineOption statisticsOption({ QStringLiteral("s"), QStringLiteral("statistics") },
        QStringLiteral("Also write the statistics across the traces, by scenario, variable, "
                       "year and month."),
        QStringLiteral("file"));
    const QCommandLineOption reportOption(QStringLiteral("report"),
        QStringLiteral("Also write a report: one HTML file of charts of every variable across "
                       "the traces (percentile bands, medians, shares meeting a threshold), "
                       "with their numbers."),
        QStringLiteral("file"));
    const QCommandLineOption folderOption({ QStringLiteral("d"), QStringLiteral("folder") },
        QStringLiteral("The folder the scenario folders are in (default: the current folder)."),
        QStringLiteral("folder"), QStringLiteral("."));
    const QCommandLineOption percentilesOption(
        { QStringLiteral("p"), QStringLiteral("percentiles") },
        QStringLiteral("The statistics' percentiles, 0 to 100, separated by commas (default: "
                       "10,25,50,75,90)."),
        QStringLiteral("list"), QStringLiteral("10,25,50,75,90"));
    const QCommandLineOption waterYearOption(QStringLiteral("wy-months"),
        QStringLiteral("A water year is kept when it has more months of data than this, 0 to "
                       "11 (default: 6)."),
        QStringLiteral("months"), QStringLiteral("6"));
    const QCommandLineOption missingOption(QStringLiteral("nan"),
        QStringLiteral("Missing values a variable uses: error fails naming the first (the "
                       "default), zero reads them as 0, keep keeps them (a summary over one is "
                       "missing)."),
        QStringLiteral("error|zero|keep"), QStringLiteral("error"));
    for (const QCommandLineOption *option : { &aggregationOption, &outputOption, &statisticsOption,
             &reportOption, &folderOption, &percentilesOption, &waterYearOption, &missingOption })
        parser.addOption(*option);
    parser.addPositionalArgument(QStringLiteral("SCENARIO"),
        QStringLiteral("A scenario folder, in the -d folder; the tables name it by the folder's "
                       "own name, or NAME=FOLDER names it NAME."),
        QStringLiteral("SCENARIO..."));
    // The arguments as the system holds them (UTF-16 on Windows). Bytes that are no text in
    // the system's encoding would come back as other bytes: a path of them would name, and
    // replace, another file.
    QStringList arguments { programName };
    for (const UtilsNS::NativeString &argument : UtilsNS::programArguments(argc, argv)) {
        arguments.append(UtilsNS::fromFilePath(argument));
        if (UtilsNS::filePath(arguments.last()).native() != argument)
            return usageFailure(
                QStringLiteral("An argument is not text in the system's encoding: %1")
                    .arg(arguments.last()));
    }
    // The texts go to the standard streams here: the parser's own handling would show them
    // in a message box on Windows whenever the program has no console window of its own.
    if (!parser.parse(arguments))
        return usageFailure(parser.errorText());
    if (parser.isSet(helpOption)) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(versionOption)) {
        std::printf("%s %s\n", programName.toLocal8Bit().constData(), programVersion);
        return 0;
    }

    if (!parser.isSet(aggregationOption))
        return usageFailure(QStringLiteral("no aggregation table: -a names it"));
    if (!parser.isSet(outputOption))
        return usageFailure(QStringLiteral("no values table: -o names it"));
    const QStringList scenarioArguments = parser.positionalArguments();
    if (scenarioArguments.isEmpty())
        return usageFailure(QStringLiteral("no scenario folder is named"));

    StudySettings settings;
    settings.threads = UtilsNS::workerThreadCount();
    const QString missing = parser.value(missingOption);
    if (missing == QLatin1String("error"))
        settings.missing = StudyMissingValues::Error;
    else if (missing == QLatin1String("zero"))
        settings.missing = StudyMissingValues::Zero;
    else if (missing == QLatin1String("keep"))
        settings.missing = StudyMissingValues::Keep;
    else
        return usageFailure(
            QStringLiteral("--nan takes error, zero or keep, not \"%1\"").arg(missing));
    bool ok = false;
    settings.waterYearMonths = parser.value(waterYearOption).trimmed().toInt(&ok);
    if (!ok || settings.waterYearMonths < 0 || settings.waterYearMonths > 11)
        return usageFailure(QStringLiteral("--wy-months takes a number of months from 0 to 11, "
                                           "not \"%1\"")
                                .arg(parser.value(waterYearOption)));
    for (const QString &text : parser.value(percentilesOption).split(QLatin1Char(','))) {
        const double percent = text.trimmed().toDouble(&ok);
        if (!ok || !(percent >= 0.0 && percent <= 100.0))
            return usageFailure(QStringLiteral("-p takes percentiles from 0 to 100 separated by "
                                               "commas, not \"%1\"")
                                    .arg(parser.value(percentilesOption)));
        // Named by the shortest text that reads back as the same number, so that two
        // percentiles never share a name and a name never rounds to another percentile.
        const QString number = QString::number(percent, 'g', QLocale::FloatingPointShortest);
        const QString name = QStringLiteral("P%1").arg(number);
        if (settings.percentileNames.contains(name))
            return usageFailure(QStringLiteral("-p names the percentile %1 twice").arg(number));
        settings.percentileNames.append(name);
        settings.fractions.push_back(percent / 100.0);
    }

    const QString tablePath = parser.value(aggregationOption);
    AggregationTable table;
    const Status tableStatus = table.read(tablePath);
    if (!tableStatus.isOk()) {
        sayError(tableStatus.message());
        return 1;
    }
    settings.rows = table.rows();

    const QDir base(parser.value(folderOption));
    if (!QFileInfo(base.path()).isDir()) {
        sayError(QStringLiteral("The study folder %1 is no folder").arg(base.path()));
        return 1;
    }
    for (const QString &argument : scenarioArguments) {
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        StudyScenario scenario;
        const QString folder = equals < 0 ? argument : argument.mid(equals + 1);
        scenario.folder = base.filePath(folder);
        scenario.name = equals < 0
            ? QFileInfo(QDir::cleanPath(base.absoluteFilePath(folder))).fileName()
            : argument.left(equals);
        if (scenario.name.isEmpty())
            return usageFailure(QStringLiteral("the scenario %1 has no name").arg(argument));
        if (!QFileInfo(scenario.folder).isDir()) {
            sayError(QStringLiteral("The scenario folder %1 is no folder").arg(scenario.folder));
            return 1;
        }
        for (const StudyScenario &earlier : settings.scenarios) {
            if (earlier.name == scenario.name)
                return usageFailure(
                    QStringLiteral("two scenarios are named %1").arg(scenario.name));
        }
        settings.scenarios.push_back(scenario);
    }

    // A table replaces its file once the study succeeded: it must not be another of the
    // study's files. They are compared by what they are, before any is opened.
    StudyRun study(settings);
    StudyOutputs outputs;
    const QString valuesPath = parser.value(outputOption);
    const int values = outputs.add(valuesPath);
    int statistics = -1;
    if (parser.isSet(statisticsOption)) {
        statistics = outputs.add(parser.value(statisticsOption));
        (void)outputs.target(values); // both resolved, to be compared
        (void)outputs.target(statistics);
        if (outputs.isOtherTable(statistics)) {
            sayError(QStringLiteral("The values table %1 and the statistics table %2 are the "
                                    "same file")
                         .arg(valuesPath, parser.value(statisticsOption)));
            return 1;
        }
    }
    int report = -1;
    if (parser.isSet(reportOption)) {
        report = outputs.add(parser.value(reportOption));
        for (const int output : { values, statistics, report }) {
            if (output >= 0)
                (void)outputs.target(output); // all resolved, to be compared
        }
        if (outputs.isOtherTable(report)) {
            sayError(QStringLiteral("The report %1 is the file of another table")
                         .arg(parser.value(reportOption)));
            return 1;
        }
    }
    const UtilsNS::ResolvedPath aggregation = resolved(tablePath);
    for (const int output : { values, statistics, report }) {
        if (output < 0)
            continue;
        const QString path = output == values ? valuesPath
            : output == statistics            ? parser.value(statisticsOption)
                                              : parser.value(reportOption);
        const bool isReport = output == report;
        if (outputs.target(output).isSameFile(aggregation)) {
            sayError((isReport ? QStringLiteral("The report %1 is the aggregation table")
                               : QStringLiteral("The table %1 is the aggregation table"))
                         .arg(path));
            return 1;
        }
        for (const StudyRun::File &file : study.files()) {
            if (outputs.target(output).isSameFile(resolved(file.path))) {
                sayError((isReport ? QStringLiteral("The report %1 is the input file %2")
                                   : QStringLiteral("The table %1 is the input file %2"))
                             .arg(path, file.path));
                return 1;
            }
        }
    }
    const Status opened = outputs.open();
    if (!opened.isOk()) {
        sayError(opened.message());
        return 1;
    }

    // The report gathers each scenario's statistics as the tables are written, and is
    // written whole at the end, to be put in place with the tables.
    StudyReport studyReport(settings);
    if (report >= 0) {
        study.setScenarioObserver(
            [&studyReport](int scenario, const std::vector<StudyVariable> &variables,
                const std::vector<std::vector<StudyStatistic>> &statistics) {
                studyReport.addScenario(scenario, variables, statistics);
            });
    }
    ProgressLine progressLine(isTerminal());
    QStringList failures = study.run(outputs, values, statistics,
        [&progressLine](const StudyProgress &progress) { progressLine.show(progress); });
    if (failures.isEmpty() && report >= 0) {
        StudyReportHeader header;
        header.program = QStringLiteral("%1 %2").arg(programName, QLatin1String(programVersion));
        header.aggregationTable = tablePath;
        header.files = study.files();
        header.started = started;
        header.seconds = double(clock.elapsed()) / 1000.0;
        studyReport.write(header,
            [&outputs, report](std::string &&text) { outputs.write(report, std::move(text)); });
    }
    if (failures.isEmpty()) {
        const Status committed = outputs.commit();
        if (!committed.isOk())
            failures.append(committed.message());
    }
    progressLine.clear();
    const QString seconds = QString::number(double(clock.elapsed()) / 1000.0, 'f', 2);
    const int scenarioCount = int(settings.scenarios.size());
    const int fileCount = int(study.files().size());
    if (!failures.isEmpty()) {
        for (const QString &failure : failures)
            sayError(failure);
        say(QStringLiteral("%1: %2 scenarios, %3 files, %4 failures, no table replaced, %5 s")
                .arg(programName)
                .arg(scenarioCount)
                .arg(fileCount)
                .arg(failures.size())
                .arg(seconds));
        return 2;
    }
    say(QStringLiteral("%1: %2 scenarios, %3 files, %4 rows, %5 s")
            .arg(programName)
            .arg(scenarioCount)
            .arg(fileCount)
            .arg(study.rowsWritten())
            .arg(seconds));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    UtilsNS::reportWriteLimitsAsErrors();
    UtilsNS::limitAllocatorArenas();
    try {
        // No event loop runs. GLib's, which the toolkit would set up otherwise, ends the
        // process when one of its allocations fails.
        (void)qputenv("QT_NO_GLIB", "1");
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(programName);
        QCoreApplication::setApplicationVersion(QString::fromLatin1(programVersion));
        return runStudy(argc, argv);
    } catch (const std::bad_alloc &) {
        // The study reports this itself; here it struck around it (the options, the tables'
        // commit, the messages): a text that needs no memory, and the outputs not committed
        // are put back as they go.
        static const char message[] = "yearfold-study: error: The program ran out of memory\n";
        (void)std::fwrite(message, 1, sizeof message - 1, stderr);
        return 2;
    }
}
