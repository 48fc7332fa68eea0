// Environment-variable references in fuzzed paths.
#include "utils/EnvSubstitution.h"
#include <cstddef>
#include <cstdint>

// Expands each input as one path against variables set once per process; the status and result are
// dropped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool environment = [] {
        qputenv("A", "value of A");
        // A value that itself holds a reference, to A.
        qputenv("B_1", "$(A)");
        qputenv("LONG", QByteArray(1023, 'x'));
        return true;
    }();
    (void)environment;
    QString result;
    // Latin-1 turns each byte into one character, zero bytes included.
    const QString path = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)UtilsNS::substituteEnvVars(path, result);
    return 0;
}
