#include "annualize/AnnualizeTsb.h"
#include "app/CommandLine.h"
#include "app/CommandLineRun.h"
#include "app/DialogModule.h"
#include "utils/Platform.h"
#include "utils/Status.h"
#include "utils/consolebuf.h"
#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <cstdio>
#include <iostream>
#include <new>

namespace {

#ifdef YEARFOLD_DIALOG_LINKED
extern "C" int yearfoldRunDialog(int *argc, char **argv);

int runDialog(int &argc, char **argv)
{
    return yearfoldRunDialog(&argc, argv);
}
#else
// Loads the dialog module from the program's own folder and runs it.
int runDialog(int &argc, char **argv)
{
    const QFileInfo program(UtilsNS::programFile(argv[0]));
    QLibrary module(program.absolutePath() + QLatin1Char('/') + QLatin1String(dialogModuleName));
    const auto run = reinterpret_cast<YearfoldRunDialog>(module.resolve(dialogEntryPoint));
    if (!run) {
        std::fprintf(stderr, "Yearfold Error: The dialog cannot start: %s\n",
            module.errorString().toLocal8Bit().constData());
        return 1;
    }
    return run(&argc, argv);
}
#endif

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
    UtilsNS::reportWriteLimitsAsErrors();
    UtilsNS::limitAllocatorArenas();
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
        try {
            exitCode = runCommandLine(arguments, engine, runStatus, std::cout);
        } catch (const std::bad_alloc &) {
            // The conversion itself reports this in its log; here it struck around it.
            writeConsoleMessage(std::cout, "Yearfold Error: The program ran out of memory");
            exitCode = 1;
        }
    }
    return exitCode;
}
