#include "app/CommandLine.h"
#include "app/CommandLineRun.h"
#include "app/Usage.h"
#include <climits>
#include <cstdlib>
#include <ostream>

namespace {

// The toolkit's own options: those QApplication, QGuiApplication and the X11 platform
// take out of the argument list before the program sees it, and whether each takes a value.
const struct
{
    const char *name;
    bool takesValue;
} toolkitOptions[] = {
    { "platform", true },
    { "platformpluginpath", true },
    { "platformtheme", true },
    { "plugin", true },
    { "qwindowgeometry", true },
    { "qwindowtitle", true },
    { "qwindowicon", true },
    { "geometry", true },
    { "title", true },
    { "icon", true },
    { "display", true },
    { "name", true },
    { "visual", true },
    { "ncols", true },
    { "cmap", true },
    { "session", true },
    { "style", true },
    { "stylesheet", true },
    { "reverse", false },
    { "testability", false },
    { "widgetcount", false },
    { "nograb", false },
    { "dograb", false },
    { "sync", false },
};

// How many arguments the toolkit option at index takes (0 when it is none of them).
int toolkitArgumentCount(const QList<QByteArray> &arguments, qsizetype index)
{
    QByteArray option = arguments.at(index);
    if (!option.startsWith('-'))
        return 0;
    option = option.mid(option.startsWith("--") ? 2 : 1);
    if (option.startsWith("qmljsdebugger="))
        return 1;
    for (const auto &known : toolkitOptions) {
        if (option == known.name)
            return known.takesValue && index + 1 < arguments.size() ? 2 : 1;
        if (known.takesValue && option.startsWith(QByteArray(known.name) + '='))
            return 1;
    }
    return 0;
}

} // namespace

QList<QByteArray> argumentsAfterToolkit(int argc, char **argv)
{
    QList<QByteArray> all;
    for (int i = 1; i < argc; ++i)
        all.append(QByteArray(argv[i]));
    QList<QByteArray> left;
    for (qsizetype i = 0; i < all.size();) {
        const int taken = toolkitArgumentCount(all, i);
        if (taken == 0)
            left.append(all.at(i++));
        else
            i += taken;
    }
    return left;
}

int monthValue(const QByteArray &text)
{
    const long value = std::strtol(text.constData(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return int(value);
}

CommandLineAction parseCommandLine(const QList<QByteArray> &arguments, CommandLineOptions &options)
{
    char pending = 0;
    for (const QByteArray &argument : arguments) {
        if (argument.startsWith('-')) {
            // Only the second character counts: -input is -i, -verbose is -v.
            const char letter = argument.size() > 1 ? argument.at(1) : '\0';
            switch (letter) {
            case 'c':
            case 'i':
            case 'l':
            case 'o':
            case 's':
            case 't':
            case 'y':
                pending = letter;
                break;
            case 'e':
                options.strictExit = true;
                pending = 0;
                break;
            case 'h':
                return CommandLineAction::PrintUsage;
            case 'v':
                return CommandLineAction::PrintVersion;
            default:
                return CommandLineAction::InvalidUsage;
            }
            continue;
        }
        const QString value = QString::fromLocal8Bit(argument);
        switch (pending) {
        case 'c':
            options.controlPath = value;
            break;
        case 'i':
            options.inputPath = value;
            break;
        case 'l':
            options.logPath = value;
            break;
        case 'o':
            options.outputPath = value;
            break;
        case 's':
            options.statisticsTablePath = value;
            break;
        case 't':
            options.valuesTablePath = value;
            break;
        case 'y':
            options.endMonth = monthValue(argument);
            break;
        default:
            return CommandLineAction::InvalidUsage;
        }
        pending = 0;
    }
    // An option still pending at the end is ignored.
    return CommandLineAction::Run;
}

int runCommandLine(const QList<QByteArray> &arguments, AnnualizeTsb &engine, Status &runStatus,
    std::ostream &console)
{
    CommandLineOptions options;
    switch (parseCommandLine(arguments, options)) {
    case CommandLineAction::PrintUsage:
        printUsage(console);
        return 0;
    case CommandLineAction::PrintVersion:
        console << "Yearfold version " << programVersion << std::endl << std::endl;
        return 0;
    case CommandLineAction::InvalidUsage:
        writeConsoleMessage(console, "Yearfold: Invalid Usage. Use '-h' for help.");
        return 0;
    case CommandLineAction::Run:
        break;
    }
    return commandLineRun(options, engine, runStatus, console);
}
