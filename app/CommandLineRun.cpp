#include "app/CommandLineRun.h"
#include "annualize/AnnualizeTsb.h"
#include "app/CommandLine.h"
#include "utils/Diagnostics.h"
#include "utils/EnvSubstitution.h"
#include "utils/SourceFile.h"
#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <ostream>

QTextStream logStream;

void logMessageHandler(QtMsgType, const QMessageLogContext &, const QString &text)
{
    if (logStream.device())
        logStream << text << Qt::endl;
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
    console << message << std::endl << detail.toLocal8Bit().constData() << std::endl << std::endl;
}

// Points the log stream and the message handler at the open log file for the rest of the
// run, and detaches both before the file goes away.
class LogAttachment
{
public:
    explicit LogAttachment(QFile &logFile)
    {
        logStream.setEncoding(QStringConverter::System);
        logStream.setDevice(&logFile);
        _previousHandler = qInstallMessageHandler(logMessageHandler);
    }
    ~LogAttachment()
    {
        qInstallMessageHandler(_previousHandler);
        logStream.flush();
        logStream.setDevice(nullptr);
    }
    LogAttachment(const LogAttachment &) = delete;
    LogAttachment &operator=(const LogAttachment &) = delete;

private:
    QtMessageHandler _previousHandler;
};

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
    QSaveFile outputFile(outputPath);
    if (!outputFile.open(QIODevice::WriteOnly | QIODevice::Text)) {
        writeError(console, "Yearfold Error: Output tsb file could not be opened for writing:",
            outputFile.errorString());
        return 1;
    }
    (void)engine.setResultDevice(&outputFile);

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
    QFile logFile(logPath);
    if (!logFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        console << "Yearfold Error: Problem opening log file named "
                << logPath.toLocal8Bit().constData() << ": " << std::endl
                << logFile.errorString().toLocal8Bit().constData() << std::endl
                << std::endl;
        return 1;
    }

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

    const int endMonth = options.endMonth == -1 ? 12 : options.endMonth;
    runStatus = engine.setEndMonth(endMonth);
    if (!runStatus.isOk()) {
        logStream << QStringLiteral(
            "Yearfold Error: Invalid end month for year specified with -y option: %1")
                         .arg(endMonth)
                  << Qt::endl;
        return 1;
    }

    runStatus = engine.annualize();
    if (runStatus.isOk() && !outputFile.commit())
        runStatus = Status(QStringLiteral("Cannot write TSB file: ") + outputFile.errorString());
    if (!runStatus.isOk())
        logStream << "Yearfold Error: \n" << runStatus.message() << Qt::endl << Qt::endl;
    else
        logStream << "Yearfold: Annual TSb file successfully created" << Qt::endl << Qt::endl;
    return 0;
}
