#include "annualize/AnnualizeTsb.h"
#include "app/CommandLine.h"
#include "gui/AnnualizeTsbDlg.h"
#include "utils/Status.h"
#include "utils/consolebuf.h"
#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

// While the dialog's application object starts, a failure to reach a window system is a
// fatal toolkit message; it ends the program with one clear line instead of an abort.
void startupMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type != QtFatalMsg)
        return; // the toolkit's own explanations would bury the one line that matters
    std::fputs("Yearfold Error: The dialog cannot start because no display is available. "
               "Use the command-line options instead (yearfold -h lists them).\n",
        stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

int runDialog(int &argc, char **argv)
{
    const QtMessageHandler previous = qInstallMessageHandler(startupMessageHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    Status runStatus;
    AnnualizeTsb engine;
    AnnualizeTsbDlg dialog(&engine, nullptr);
    (void)dialog.exec(); // the program ends the same way whichever button closed it
    return 0;
}

// Routes the three standard streams through one console buffer and gives them back their
// own buffers before the console buffer goes away.
class ConsoleStreams
{
public:
    explicit ConsoleStreams(UtilsNS::consolebuf &buffer)
        : _out(std::cout.rdbuf(&buffer))
        , _err(std::cerr.rdbuf(&buffer))
        , _log(std::clog.rdbuf(&buffer))
    {
    }
    ~ConsoleStreams()
    {
        std::cout.flush();
        std::cout.rdbuf(_out);
        std::cerr.rdbuf(_err);
        std::clog.rdbuf(_log);
    }
    ConsoleStreams(const ConsoleStreams &) = delete;
    ConsoleStreams &operator=(const ConsoleStreams &) = delete;

private:
    std::streambuf *_out;
    std::streambuf *_err;
    std::streambuf *_log;
};

} // namespace

int main(int argc, char **argv)
{
    // The mode is decided before any application object exists: the command line must run
    // on machines without a display, and only the dialog needs one.
    const QList<QByteArray> arguments = argumentsAfterToolkit(argc, argv);
    if (arguments.isEmpty())
        return runDialog(argc, argv);

    QCoreApplication app(argc, argv);
    Status runStatus;
    AnnualizeTsb engine;
    UtilsNS::consolebuf console;
    int exitCode;
    {
        ConsoleStreams streams(console);
        exitCode = runCommandLine(arguments, engine, runStatus, std::cout);
    }
    return exitCode;
}
