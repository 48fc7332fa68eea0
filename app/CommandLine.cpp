#include "app/CommandLine.h"
#include "app/CommandLineRun.h"
#include "app/Usage.h"
#include <climits>
#include <cstdlib>
#include <ostream>

namespace {

// The toolkit's own options: those QCoreApplication, QGuiApplication and QApplication take
// out of the argument list before the program sees it, as they take them (a test compares
// with a real QApplication), and those the X11 platform takes.
enum class Value {
    None, // a switch
    Next, // the next argument; alone at the end it is taken all the same
    NextOrKept, // the next argument; alone at the end it is left to the program
};
const struct
{
    const char *name;
    Value value;
    bool attached; // "-name=value" is taken too
} toolkitOptions[] = {
    // QCoreApplication
    { "qmljsdebugger", Value::NextOrKept, true },
    // QGuiApplication
    { "platform", Value::Next, false },
    { "platformpluginpath", Value::Next, false },
    { "platformtheme", Value::Next, false },
    { "plugin", Value::Next, false },
    { "qwindowgeometry", Value::Next, false },
    { "qwindowtitle", Value::Next, false },
    { "qwindowicon", Value::Next, false },
    { "reverse", Value::None, false },
    { "session", Value::NextOrKept, false },
    // QApplication
    { "style", Value::NextOrKept, true },
    { "stylesheet", Value::NextOrKept, true },
    { "widgetcount", Value::None, false },
    { "testability", Value::None, false },
    { "qdebug", Value::None, false },
    // the X11 platform
    { "geometry", Value::Next, true },
    { "title", Value::Next, true },
    { "icon", Value::Next, true },
    { "display", Value::Next, true },
    { "name", Value::Next, true },
    { "visual", Value::Next, true },
    { "ncols", Value::Next, true },
    { "cmap", Value::Next, true },
    { "nograb", Value::None, false },
    { "dograb", Value::None, false },
    { "sync", Value::None, false },
};

// How many arguments the toolkit option at index takes (0 when it is none of them).
int toolkitArgumentCount(const QStringList &arguments, qsizetype index)
{
    QString option = arguments.at(index);
    if (!option.startsWith(QLatin1Char('-')))
        return 0;
    option = option.mid(option.startsWith(QLatin1String("--")) ? 2 : 1);
    const bool last = index + 1 >= arguments.size();
    for (const auto &known : toolkitOptions) {
        if (option == QLatin1String(known.name)) {
            if (known.value == Value::None)
                return 1;
            if (!last)
                return 2;
            return known.value == Value::Next ? 1 : 0;
        }
        if (known.attached && option.startsWith(QLatin1String(known.name) + QLatin1Char('=')))
            return 1;
    }
    return 0;
}

} // namespace

QStringList argumentsAfterToolkit(const QStringList &all)
{
    QStringList left;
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

CommandLineAction parseCommandLine(const QStringList &arguments, CommandLineOptions &options)
{
    char16_t pending = 0;
    for (const QString &argument : arguments) {
        if (argument.startsWith(QLatin1Char('-'))) {
            // Only the second character counts: -input is -i, -verbose is -v.
            const char16_t letter = argument.size() > 1 ? argument.at(1).unicode() : u'\0';
            switch (letter) {
            case u'c':
            case u'i':
            case u'l':
            case u'o':
            case u's':
            case u't':
            case u'y':
                pending = letter;
                break;
            case u'e':
                options.strictExit = true;
                pending = 0;
                break;
            case u'h':
                return CommandLineAction::PrintUsage;
            case u'v':
                return CommandLineAction::PrintVersion;
            default:
                return CommandLineAction::InvalidUsage;
            }
            continue;
        }
        const QString &value = argument;
        switch (pending) {
        case u'c':
            options.controlPath = value;
            break;
        case u'i':
            options.inputPath = value;
            break;
        case u'l':
            options.logPath = value;
            break;
        case u'o':
            options.outputPath = value;
            break;
        case u's':
            options.statisticsTablePath = value;
            break;
        case u't':
            options.valuesTablePath = value;
            break;
        case u'y':
            options.endMonth = monthValue(argument.toUtf8());
            break;
        default:
            return CommandLineAction::InvalidUsage;
        }
        pending = 0;
    }
    // An option still pending at the end is ignored.
    return CommandLineAction::Run;
}

int runCommandLine(const QStringList &arguments, AnnualizeTsb &engine, Status &runStatus,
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
