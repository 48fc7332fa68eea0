// The command-line grammar and the toolkit's options on fuzzed argument lists: the bytes
// split at zero bytes into arguments.
#include "app/CommandLine.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QStringList arguments;
    for (const QByteArray &argument :
        QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).split('\0'))
        arguments.append(QString::fromLocal8Bit(argument));
    CommandLineOptions options;
    (void)parseCommandLine(arguments, options);
    (void)argumentsAfterToolkit(arguments);
    return 0;
}
