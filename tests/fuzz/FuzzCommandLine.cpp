// The command-line grammar and the toolkit's options on fuzzed argument lists: the bytes
// split at zero bytes into arguments.
#include "app/CommandLine.h"
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QList<QByteArray> arguments =
        QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).split('\0');
    CommandLineOptions options;
    (void)parseCommandLine(arguments, options);
    arguments.prepend("yearfold");
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    (void)argumentsAfterToolkit(int(argv.size()), argv.data());
    return 0;
}
