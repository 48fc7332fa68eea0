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
#include <QLoggingCategory>
#include <cstdio>
#include <iostream>
#include <new>

namespace {

// Loads the dialog module from the program's own folder and runs it.
int runDialog(int &argc, char **argv)
{
    const QFileInfo program(UtilsNS::programFile(argv[0]));
    QLibrary module(program.absolutePath() + QLatin1Char('/') + QLatin1String(dialogModuleName));
    const auto run = reinterpret_cast<YearfoldRunDialog>(module.resolve(dialogEntryPoint));
    if (!run) {
        std::fprintf(stderr, "Yearfold Error: The dialog cannot start: %s\n",
            module.errorString().toUtf8().constData());
        return 1;
    }
    return run(&argc, argv);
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

// The toolkit makes its default message category on the first message, in a call that may
// not fail: made as the program starts, before anything else needs memory, a message later
// never ends the process.
const QLoggingCategory &messageCategory = *QLoggingCategory::defaultCategory();

// The program after the settings that must come first; throws what memory refused.
int runProgram(int argc, char **argv)
{
    // The mode is decided before any application object exists: the command line must run
    // on machines without a display, and only the dialog needs one.
    QStringList given;
    QString notText; // the first argument that is no text in the system's encoding
    for (const UtilsNS::NativeString &argument : UtilsNS::programArguments(argc, argv)) {
        given.append(UtilsNS::fromFilePath(argument)); // converted as the paths they mostly are
        // Bytes that are no text would come back as other bytes: a path of them would name
        // another file.
        if (notText.isEmpty() && UtilsNS::filePath(given.last()).native() != argument)
            notText = given.last();
    }
    const QStringList arguments = argumentsAfterToolkit(given);
    if (arguments.isEmpty())
        return runDialog(argc, argv);

    // The command line runs no event loop. GLib's, which the toolkit would set up otherwise,
    // ends the process when one of its allocations fails.
    (void)qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    Status runStatus;
    AnnualizeTsb engine;
    UtilsNS::consolebuf console;
    int exitCode;
    {
        ConsoleStreams streams(console);
        try {
            if (!notText.isEmpty()) {
                std::cout << "Yearfold Error: An argument is not text in the system's encoding:"
                          << std::endl
                          << notText.toUtf8().constData() << std::endl
                          << std::endl;
                return 1;
            }
            exitCode = runCommandLine(arguments, engine, runStatus, std::cout);
        } catch (const std::bad_alloc &) {
            // The conversion itself reports this in its log; here it struck around it.
            writeConsoleMessage(std::cout, "Yearfold Error: The program ran out of memory");
            exitCode = 1;
        }
    }
    return exitCode;
}

} // namespace

int main(int argc, char **argv)
{
    UtilsNS::reportWriteLimitsAsErrors();
    UtilsNS::limitAllocatorArenas();
    try {
        return runProgram(argc, argv);
    } catch (const std::bad_alloc &) {
        // Memory ran out before the console was set up, or while it went away: a text that
        // needs no memory, straight to the standard output.
        static const char message[] = "Yearfold Error: The program ran out of memory\n\n";
        (void)std::fwrite(message, 1, sizeof message - 1, stdout);
        (void)std::fflush(stdout);
        return 1;
    }
}
