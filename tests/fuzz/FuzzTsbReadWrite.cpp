// Reads fuzzed bytes as a TSB file and writes back what was read.
#include "tsb/TsbPackage.h"
#include <QBuffer>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QBuffer source;
    source.setData(reinterpret_cast<const char *>(data), qsizetype(size));
    source.open(QIODevice::ReadOnly);
    TsbPackage package;
    // Both thread paths, with windows small enough to cross often.
    if (!package.read(&source, size % 2 ? 3 : 1, 64).isOk())
        return 0;
    QBuffer result;
    result.open(QIODevice::WriteOnly);
    (void)package.write(&result); // a buffer never fails to grow
    return 0;
}
