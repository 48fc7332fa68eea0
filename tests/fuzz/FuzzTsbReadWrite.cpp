// Reads fuzzed bytes as a TSB file and writes back what was read; reads them again with a
// sink, which must be handed exactly the series the package keeps, and the same outcome.
#include "tsb/TsbPackage.h"
#include <QBuffer>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Compares every series handed over with the one the first reading kept.
class ComparingSink : public TsbReadSink
{
public:
    explicit ComparingSink(const TsbPackage &kept) : _kept(kept) { }
    void runStarted(int, const TsbRun &) override { }
    SeriesTask seriesStarted(int runIndex, int slotIndex) override
    {
        return [this, runIndex, slotIndex](const TsbSeries &values) {
            const TsbSeries &kept = _kept.valuesRef(runIndex, slotIndex);
            // A slot that is a series here but not in the first run's description reads
            // as empty in the package; its values are the file's all the same.
            if (!_kept.isValidColumn(slotIndex, 0))
                return;
            if (kept.size() != values.size()
                || (!kept.empty()
                    && std::memcmp(kept.data(), values.data(), kept.size() * sizeof(double))))
                std::abort(); // the two readings differ
        };
    }

private:
    const TsbPackage &_kept;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const int threads = size % 2 ? 3 : 1;
    QBuffer source;
    source.setData(reinterpret_cast<const char *>(data), qsizetype(size));
    source.open(QIODevice::ReadOnly);
    TsbPackage package;
    // Both thread paths, with windows small enough to cross often.
    const Status status = package.read(&source, threads, 64);

    QBuffer again;
    again.setData(reinterpret_cast<const char *>(data), qsizetype(size));
    again.open(QIODevice::ReadOnly);
    ComparingSink sink(package);
    TsbPackage streamed;
    if (streamed.read(&again, threads, 64, &sink).message() != status.message())
        std::abort();

    if (!status.isOk())
        return 0;
    QBuffer result;
    result.open(QIODevice::WriteOnly);
    (void)package.write(&result); // a buffer never fails to grow
    return 0;
}
