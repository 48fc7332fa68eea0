#include "app/CommandLineRun.h"
#include "annualize/AnnualizeTsb.h"
#include "annualize/ConversionOutputs.h"
#include "app/CommandLine.h"
#include "utils/Diagnostics.h"
#include "utils/EnvSubstitution.h"
#include "utils/Platform.h"
#include "utils/SourceFile.h"
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <ostream>

LogStream logStream;

namespace {
// A line the log could not take for want of memory: the log is then as incomplete as after a
// failed write.
bool logLineLost = false;
} // namespace

void logMessageHandler(QtMsgType, const QMessageLogContext &, const QString &text)
{
    // The toolkit calls handlers where nothing may be thrown.
    try {
        if (logStream.device())
            logStream << text << Qt::endl;
    } catch (...) {
        logLineLost = true;
    }
}

QString defaultLogPath(const QString &outputPath)
{
    const qsizetype dot = outputPath.lastIndexOf(QLatin1Char('.'));
    return (dot < 0 ? outputPath : outputPath.left(dot)) + QStringLiteral(".log");
}

void writeConsoleMessage(std::ostream &console, const char *message)
{
    console << message << std::endl << std::endl;
}

namespace {

void writeError(std::ostream &console, const char *message)
{
    writeConsoleMessage(console, message);
}

void writeError(std::ostream &console, const char *message, const QString &detail)
{
    console << message << std::endl << detail.toUtf8().constData() << std::endl << std::endl;
}

// Points the log stream and the message handler at the open log file for the rest of the
// run, and detaches both before the file goes away.
class LogAttachment
{
public:
    explicit LogAttachment(QFile &logFile)
    {
        logStream.setDevice(&logFile);
        _previousHandler = qInstallMessageHandler(logMessageHandler);
    }
    ~LogAttachment()
    {
        qInstallMessageHandler(_previousHandler);
        logStream.setDevice(nullptr); // writes what is pending; nothing is thrown
    }
    LogAttachment(const LogAttachment &) = delete;
    LogAttachment &operator=(const LogAttachment &) = delete;

private:
    QtMessageHandler _previousHandler;
};

// The CSV tables asked for (empty paths for none) and the scenario their rows name.
struct TablePaths
{
    QString values;
    QString statistics;
    QString scenario;
};

// The end month, the conversion and the commit of its outputs, once the log has its header;
// the exit code. committed tells whether the outputs are in place (to be kept or put back
// once the log is known to be whole).
int loggedRun(AnnualizeTsb &engine, Status &runStatus, ConversionOutputs &outputs,
    QFile &inputFile, QFile &logFile, const QString &scenario, int endMonthOption,
    bool &committed);

// True when every line reached the log file.
bool isWhole(QFile &logFile)
{
    return logFile.flush() && logFile.error() == QFileDevice::NoError && !logLineLost
        && !logStream.hasLostText();
}

UtilsNS::ResolvedPath resolved(const QString &path)
{
    return UtilsNS::systemFiles().resolve(UtilsNS::filePath(path));
}

} // namespace

int commandLineRun(const CommandLineOptions &options, AnnualizeTsb &engine, Status &runStatus,
    std::ostream &console)
{
    if (options.inputPath.isEmpty()) {
        writeError(console, "Yearfold Error: Input tsb file must be specified with -i option");
        return 1;
    }
    QString inputPath;
    if (!UtilsNS::substituteEnvVars(options.inputPath, inputPath).isOk()) {
        writeError(console,
            "Yearfold Error: Input tsb path environment variables could not be substituted:",
            options.inputPath);
        return 1;
    }
    QFile inputFile(inputPath);
    const QString inputError = UtilsNS::openSourceFile(inputFile);
    if (!inputError.isEmpty()) {
        writeError(
            console, "Yearfold Error: Input tsb file could not be opened for reading:", inputError);
        return 1;
    }
    (void)engine.setSourceDevice(&inputFile); // an open file is never refused

    if (options.outputPath.isEmpty()) {
        writeError(console, "Yearfold Error: Output TSB file must be specified with -o option");
        return 1;
    }
    QString outputPath;
    if (!UtilsNS::substituteEnvVars(options.outputPath, outputPath).isOk()) {
        writeError(console,
            "Yearfold Error: Output tsb path environment variables could not be substituted:",
            options.outputPath);
        return 1;
    }
    // The result goes to a temporary file beside the target, which replaces the target only
    // when the whole conversion succeeded: a failed run keeps an existing result intact, and
    // a source named as its own result is read before it is replaced.
    ConversionOutputs outputs;
    const QString outputError = outputs.openResult(outputPath);
    if (!outputError.isEmpty()) {
        writeError(
            console, "Yearfold Error: Output tsb file could not be opened for writing:", outputError);
        return 1;
    }
    (void)engine.setResultDevice(outputs.resultDevice());

    if (options.controlPath.isEmpty()) {
        writeError(console, "Yearfold Error: Method control file must be specified with -c option");
        return 1;
    }
    QString controlPath;
    if (!UtilsNS::substituteEnvVars(options.controlPath, controlPath).isOk()) {
        writeError(console,
            "Yearfold Error: Method control path environment variables could not be substituted:",
            options.controlPath);
        return 1;
    }
    (void)engine.setControlFileName(controlPath);

    QString logPath;
    if (options.logPath.isEmpty()) {
        logPath = defaultLogPath(outputPath);
    } else if (!UtilsNS::substituteEnvVars(options.logPath, logPath).isOk()) {
        writeError(console,
            "Yearfold Error: Log file path environment variables could not be substituted:",
            options.logPath);
        return 1;
    }
    // The tables, like the other paths; written only when the whole conversion succeeded.
    TablePaths tables;
    if (!options.valuesTablePath.isEmpty()
        && !UtilsNS::substituteEnvVars(options.valuesTablePath, tables.values).isOk()) {
        writeError(console,
            "Yearfold Error: Values table path environment variables could not be substituted:",
            options.valuesTablePath);
        return 1;
    }
    if (!options.statisticsTablePath.isEmpty()
        && !UtilsNS::substituteEnvVars(options.statisticsTablePath, tables.statistics).isOk()) {
        writeError(console,
            "Yearfold Error: Statistics table path environment variables could not be substituted:",
            options.statisticsTablePath);
        return 1;
    }
    tables.scenario = QFileInfo(inputPath).absoluteDir().dirName();

    // The run's files compared by what they are (links followed, dangling ones too; ".."
    // after links; this process's open descriptors), as they stand before the log is opened.
    // A table replaces its file after a successful run: naming another of the run's files
    // would destroy that one.
    outputs.addTables(tables.values, tables.statistics);
    const UtilsNS::ResolvedPath input = resolved(inputPath), control = resolved(controlPath),
                                log = resolved(logPath);
    for (const bool statistics : { false, true }) {
        const UtilsNS::ResolvedPath *table
            = statistics ? outputs.statisticsTarget() : outputs.valuesTarget();
        if (table
            && (table->isSameFile(input) || table->isSameFile(control) || table->isSameFile(log)
                || outputs.isTableOwnFile(statistics))) {
            writeError(console,
                "Yearfold Error: A table file cannot be the same file as the input, control, "
                "output or log file.",
                statistics ? tables.statistics : tables.values);
            return 1;
        }
    }
    // The log is opened truncating: naming one of the run's own files would destroy it. The
    // tables are open by then, so that their temporary files are among those (a descriptor
    // path could name one).
    outputs.openTables();
    const UtilsNS::ResolvedPath logNow = resolved(logPath);
    if (logNow.isSameFile(input) || logNow.isSameFile(control) || outputs.isOwnFile(logNow)) {
        writeError(console,
            "Yearfold Error: The log file cannot be the same file as the input, control or output file.",
            logPath);
        return 1;
    }
    // Each line is written whole as it ends, so the file needs no buffer of its own (which
    // would take memory as lines are written).
    const QString outputPaths[] = { outputPath, tables.values, tables.statistics };
    bool wasMissing[3];
    for (int i = 0; i < 3; ++i)
        wasMissing[i] = resolved(outputPaths[i]).kind == UtilsNS::PathKind::Missing;
    QFile logFile(logPath);
    if (!logFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text
            | QIODevice::Unbuffered)) {
        console << "Yearfold Error: Problem opening log file named "
                << logPath.toUtf8().constData() << ": " << std::endl
                << logFile.errorString().toUtf8().constData() << std::endl
                << std::endl;
        return 1;
    }
    // Where the file system ignores letter case, a log and an output named apart by case
    // alone are one file, which the checks by name above take for two: an output not there
    // before the log was made, with the log's name but for case, is there now. The log was
    // made by this run (an existing one would have been found above), so it goes again.
    const QFileInfo logInfo(logPath);
    for (int i = 0; i < 3; ++i) {
        const QFileInfo output(outputPaths[i]);
        if (!outputPaths[i].isEmpty() && wasMissing[i]
            && output.fileName().compare(logInfo.fileName(), Qt::CaseInsensitive) == 0
            && output.absolutePath().compare(logInfo.absolutePath(), Qt::CaseInsensitive) == 0
            && resolved(outputPaths[i]).kind != UtilsNS::PathKind::Missing) {
            logFile.close();
            (void)QFile::remove(logPath);
            writeError(console,
                "Yearfold Error: The log file cannot be the same file as the input, control or "
                "output file.",
                logPath);
            return 1;
        }
    }

    int exitCode;
    bool committed = false;
    {
        LogAttachment log(logFile);
        (void)UtilsNS::setDiagEnabled(true);
        logStream << Qt::endl
                  << QDateTime::currentDateTime().toString(Qt::TextDate) << Qt::endl
                  << "Input tsb file: " << Qt::endl
                  << inputPath << Qt::endl
                  << "Output Annual tsb file: " << Qt::endl
                  << outputPath << Qt::endl
                  << "Method control file: " << Qt::endl
                  << controlPath << Qt::endl;
        if (!tables.values.isEmpty())
            logStream << "Values table file: " << Qt::endl << tables.values << Qt::endl;
        if (!tables.statistics.isEmpty())
            logStream << "Statistics table file: " << Qt::endl << tables.statistics << Qt::endl;
        exitCode = loggedRun(engine, runStatus, outputs, inputFile, logFile, tables.scenario,
            options.endMonth, committed);
        if (exitCode == 0 && !runStatus.isOk() && options.strictExit)
            exitCode = 2;
    }
    // Nothing of the run may be lost unsaid: a log that could not be written is a failure,
    // told where it can still be seen, and the outputs go back to what they were.
    if (!isWhole(logFile)) {
        outputs.rollBack();
        console << "Yearfold Error: Cannot write log file: "
                << (logLineLost || logStream.hasLostText() ? "The program ran out of memory"
                                : logFile.errorString().toUtf8().constData())
                << std::endl
                << std::endl;
        return 1;
    }
    if (committed)
        outputs.finish();
    return exitCode;
}

namespace {

int loggedRun(AnnualizeTsb &engine, Status &runStatus, ConversionOutputs &outputs,
    QFile &inputFile, QFile &logFile, const QString &scenario, int endMonthOption,
    bool &committed)
{
    const int endMonth = endMonthOption == -1 ? 12 : endMonthOption;
    runStatus = engine.setEndMonth(endMonth);
    if (!runStatus.isOk()) {
        logStream << QStringLiteral(
            "Yearfold Error: Invalid end month for year specified with -y option: %1")
                         .arg(endMonth)
                  << Qt::endl;
        return 1;
    }

    runStatus = outputs.convert(engine, scenario);
    // The source is done with before anything is written in its place; a log whose lines
    // were lost replaces nothing.
    inputFile.close();
    if (runStatus.isOk() && !isWhole(logFile))
        return 0;
    if (runStatus.isOk()) {
        runStatus = outputs.commit();
        committed = runStatus.isOk();
    }
    if (!runStatus.isOk())
        logStream << "Yearfold Error: \n" << runStatus.message() << Qt::endl << Qt::endl;
    else
        logStream << "Yearfold: Annual TSb file successfully created" << Qt::endl << Qt::endl;
    return 0;
}

} // namespace
