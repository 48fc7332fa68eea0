#include "tsb/TsbTextWriter.h"
#include "tsb/TsbTextPool.h"
#include "utils/Platform.h"
#include "utils/WorkerThreads.h"
#include <QFileDevice>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {
// Fixed notation of the largest double takes 309 digits, a sign, a point and 12 decimals.
constexpr qsizetype maxValueChars = 330;

#ifdef __SIZEOF_INT128__
constexpr std::uint64_t fractionScale = 1000000000000ull; // 10^12

// "00" to "99", two digits at a time.
struct DigitPairs
{
    char text[200];
    constexpr DigitPairs() : text()
    {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = char('0' + i / 10);
            text[2 * i + 1] = char('0' + i % 10);
        }
    }
};
constexpr DigitPairs digitPairs;

// The six digits of part, which is below 10^6, with leading zeros.
void writeSixDigits(std::uint32_t part, char *out)
{
    const std::uint32_t high = part / 10000;
    const std::uint32_t rest = part % 10000;
    std::memcpy(out, digitPairs.text + 2 * high, 2);
    std::memcpy(out + 2, digitPairs.text + 2 * (rest / 100), 2);
    std::memcpy(out + 4, digitPairs.text + 2 * (rest % 100), 2);
}

// The 12 decimals of fraction, which is below 10^12, with leading zeros.
char *writeTwelveDecimals(std::uint64_t fraction, char *out)
{
    writeSixDigits(std::uint32_t(fraction / 1000000), out);
    writeSixDigits(std::uint32_t(fraction % 1000000), out + 6);
    return out + 12;
}

// The fixed-12 text of a finite value whose magnitude is below 2^64, from its bits alone: the
// value is m * 2^e, so its integer part is m shifted and its fraction f / 2^s for f below
// 2^53; the twelve decimals are f * 10^12 / 2^s (a product below 2^93), rounded on the bits
// shifted out, an exact half to even. out holds at least 34 bytes. False leaves the value
// to the general rule.
bool formatFixedTwelve(double value, char *&out)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = bits >> 63;
    const int biased = int((bits >> 52) & 0x7ff);
    std::uint64_t mantissa = bits & ((std::uint64_t(1) << 52) - 1);
    if (biased == 0x7ff)
        return false;
    int exponent; // value = mantissa * 2^exponent
    if (biased == 0) {
        exponent = -1074;
    } else {
        mantissa |= std::uint64_t(1) << 52;
        exponent = biased - 1075;
    }
    std::uint64_t integer = 0;
    std::uint64_t fraction = 0; // the decimals, rounded
    if (exponent >= 0) {
        if (exponent > 11)
            return false; // 2^64 or more
        integer = mantissa << exponent;
    } else {
        const int shift = -exponent;
        std::uint64_t fractionBits = mantissa;
        if (shift < 64) {
            integer = mantissa >> shift;
            fractionBits = mantissa & ((std::uint64_t(1) << shift) - 1);
        }
        if (shift < 128) {
            const unsigned __int128 scaled = (unsigned __int128)fractionBits * fractionScale;
            fraction = std::uint64_t(scaled >> shift);
            const unsigned __int128 rest = scaled - ((unsigned __int128)fraction << shift);
            const unsigned __int128 half = (unsigned __int128)1 << (shift - 1);
            if (rest > half || (rest == half && (fraction & 1)))
                ++fraction;
            if (fraction == fractionScale) { // 0.9999999999995 and up carry into the integer
                fraction = 0;
                if (++integer == 0)
                    return false;
            }
        } // else below 2^-75: every decimal is 0
    }
    if (negative)
        *out++ = '-';
    out = std::to_chars(out, out + 20, integer).ptr;
    *out++ = '.';
    out = writeTwelveDecimals(fraction, out);
    return true;
}
#endif
} // namespace

qsizetype formatTsbValue(double value, char *out, qsizetype capacity)
{
    // Negative zero is written without its sign, as the files this program reads have it.
    if (value == 0.0)
        value = 0.0;
    // The exact binary value, correctly rounded, an exact tie to even: what C's
    // printf("%.12f") and the stream of the format's first writers give. The values of real
    // files take the integer path; std::to_chars, the same bytes at twice the cost, the rest.
#ifdef __SIZEOF_INT128__
    char *end = out;
    if (capacity >= 34 && formatFixedTwelve(value, end))
        return end - out;
#endif
    const auto result = std::to_chars(out, out + capacity, value, std::chars_format::fixed, 12);
    return result.ptr - out;
}

// The texts handed to the background thread, in order: blocks of the writer's own and texts
// moved in whole, which the thread gathers into blocks of its own to write.
struct TsbTextWriter::Background
{
    struct Text
    {
        QByteArray bytes;
        std::string text;
    };
    static constexpr qsizetype maxQueuedBytes = 8 << 20;
    static constexpr qsizetype batchBytes = 256 << 10;
    UtilsNS::BackgroundJob *job = nullptr;
    std::vector<Text> staged; // the caller's, not yet handed over
    qsizetype stagedBytes = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Text> queued;
    qsizetype queuedBytes = 0;
    // Blocks of the writer's own, once written, for the next ones: a fresh block of a
    // megabyte costs its pages' faults and the copies of its growth.
    static constexpr size_t maxSpareBlocks = 2;
    std::vector<QByteArray> spareBlocks;
    bool closed = false; // no more texts come
    bool ended = false; // the thread stopped taking texts
};

TsbTextWriter::TsbTextWriter(QIODevice *device, const QString &failure)
    : _device(device)
    , _failure(failure)
{
    _pending.reserve(64 << 10); // grows up to one block for large outputs
}

TsbTextWriter::~TsbTextWriter()
{
    stopBackground(false); // a writer not finished is given up
}

void TsbTextWriter::writeInBackground(UtilsNS::BackgroundJob &job)
{
    if (!_device || _background || !job.isThreaded())
        return;
    flush();
    _background = std::make_unique<Background>();
    Background &background = *_background;
    background.job = &job;
    job.start([this, &background] {
        // Ends when the queue is closed and empty; a failure of its own (memory) ends it
        // too, and the writer's caller no longer waits for room.
        struct Ending
        {
            Background &background;
            ~Ending()
            {
                std::lock_guard<std::mutex> lock(background.mutex);
                background.ended = true;
                background.queued.clear();
                background.changed.notify_all();
            }
        } ending { background };
        std::string block;
        block.reserve(size_t(flushSize + (64 << 10)));
        std::vector<Background::Text> taken;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(background.mutex);
                background.changed.wait(
                    lock, [&] { return background.closed || !background.queued.empty(); });
                if (background.queued.empty())
                    break;
                taken.swap(background.queued);
            }
            // What is taken still counts against the queue's bound until it is written, so
            // the text held stays within the bound (and the block being filled).
            qsizetype written = 0;
            const auto release = [&background, &written] {
                std::lock_guard<std::mutex> lock(background.mutex);
                background.queuedBytes -= written;
                written = 0;
                background.changed.notify_all();
            };
            for (Background::Text &text : taken) {
                if (text.bytes.size() >= flushSize) { // a full block of the writer's own
                    written += text.bytes.size();
                    writeToDevice(block.data(), qint64(block.size()));
                    block.clear();
                    writeToDevice(text.bytes.constData(), text.bytes.size());
                    text.bytes.resize(0); // keeps its memory
                    std::lock_guard<std::mutex> lock(background.mutex);
                    if (background.spareBlocks.size() < Background::maxSpareBlocks)
                        background.spareBlocks.push_back(std::move(text.bytes));
                } else if (!text.bytes.isEmpty()) {
                    written += text.bytes.size();
                    block.append(text.bytes.constData(), size_t(text.bytes.size()));
                } else {
                    written += qsizetype(text.text.size());
                    block.append(text.text);
                    if (_pool)
                        _pool->give(std::move(text.text));
                }
                if (qsizetype(block.size()) >= flushSize) {
                    writeToDevice(block.data(), qint64(block.size()));
                    block.clear();
                    release();
                }
            }
            taken.clear();
            release();
        }
        writeToDevice(block.data(), qint64(block.size()));
    });
}

void TsbTextWriter::stopBackground(bool rethrow)
{
    if (!_background)
        return;
    if (rethrow)
        handOver();
    else
        _background->staged.clear(); // given up: the text is not needed
    {
        std::lock_guard<std::mutex> lock(_background->mutex);
        _background->closed = true;
        _background->changed.notify_all();
    }
    UtilsNS::BackgroundJob &job = *_background->job;
    std::unique_ptr<Background> background = std::move(_background);
    if (rethrow)
        job.wait();
    else
        job.waitIgnoringFailure();
}

void TsbTextWriter::stage(QByteArray &&bytes, std::string &&text)
{
    Background &background = *_background;
    if (!_pending.isEmpty()) { // what was written before goes first
        background.stagedBytes += _pending.size();
        if (_pending.size() < (16 << 10)) {
            // A few lines between texts given up (a run's preamble between its slots) go as
            // a copy, and the block keeps its memory: a block each would hold memory of its
            // size for each.
            std::string copy = _pool ? _pool->take() : std::string();
            copy.assign(_pending.constData(), size_t(_pending.size()));
            background.staged.push_back({ QByteArray(), std::move(copy) });
            _pending.resize(0);
        } else {
            background.staged.push_back({ std::move(_pending), std::string() });
            _pending = QByteArray();
            {
                std::lock_guard<std::mutex> lock(background.mutex);
                if (!background.spareBlocks.empty()) {
                    _pending = std::move(background.spareBlocks.back());
                    background.spareBlocks.pop_back();
                }
            }
            if (_pending.capacity() == 0)
                _pending.reserve(64 << 10);
        }
    }
    const qsizetype size = bytes.size() + qsizetype(text.size());
    if (size > 0) {
        background.stagedBytes += size;
        background.staged.push_back({ std::move(bytes), std::move(text) });
    }
    if (background.stagedBytes >= Background::batchBytes)
        handOver();
}

void TsbTextWriter::handOver()
{
    Background &background = *_background;
    if (background.staged.empty())
        return;
    std::unique_lock<std::mutex> lock(background.mutex);
    background.changed.wait(lock, [&] {
        return background.ended || background.queuedBytes < Background::maxQueuedBytes;
    });
    if (!background.ended) {
        for (Background::Text &text : background.staged)
            background.queued.push_back(std::move(text));
        background.queuedBytes += background.stagedBytes;
        background.changed.notify_all();
    }
    lock.unlock();
    background.staged.clear();
    background.stagedBytes = 0;
}

void TsbTextWriter::writeText(QByteArray &&text)
{
    if (_background)
        stage(std::move(text), std::string());
    else
        writeText(std::string_view(text.constData(), size_t(text.size())));
}

void TsbTextWriter::writeText(std::string &&text)
{
    if (_background) {
        stage(QByteArray(), std::move(text));
        return;
    }
    writeText(std::string_view(text));
    if (_pool)
        _pool->give(std::move(text));
}

namespace {

// Appends text as Latin-1 (a code unit beyond it as '?', as QString::toLatin1 makes it) and
// a keyword as it stands, in the buffer's own memory: the folding threads write every slot's
// lines this way, and an allocation a line would have them queue for the process's heap.
void appendLatin1(QByteArray &out, const QString &text)
{
    const qsizetype used = out.size();
    out.resize(used + text.size());
    char *to = out.data() + used;
    for (const QChar c : text)
        *to++ = c.unicode() < 0x100 ? char(c.unicode()) : '?';
}

void appendKeyword(QByteArray &out, const char *keyword)
{
    out.append(keyword, qsizetype(std::strlen(keyword)));
}

} // namespace

void TsbTextWriter::writeLine(const QString &text)
{
    appendLatin1(_pending, text);
    _pending += '\n';
    flushIfFull();
}

void TsbTextWriter::writeLine(const char *keyword, const QString &value)
{
    appendKeyword(_pending, keyword);
    appendLatin1(_pending, value);
    _pending += '\n';
    flushIfFull();
}

void TsbTextWriter::writeLine(const char *keyword, const QString &value, const QString &suffix)
{
    appendKeyword(_pending, keyword);
    appendLatin1(_pending, value);
    appendLatin1(_pending, suffix);
    _pending += '\n';
    flushIfFull();
}

void TsbTextWriter::writeLine(const char *keyword, int value)
{
    appendKeyword(_pending, keyword);
    char digits[16];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    _pending.append(digits, qsizetype(written.ptr - digits));
    _pending += '\n';
    flushIfFull();
}

void TsbTextWriter::writeValueLine(double value)
{
    if (!std::isfinite(value)) {
        _pending += "NaN\n";
    } else {
        char text[maxValueChars + 1];
        const qsizetype length = formatTsbValue(value, text, maxValueChars);
        text[length] = '\n';
        _pending.append(text, length + 1);
    }
    flushIfFull();
}

void TsbTextWriter::writeText(const QByteArray &text)
{
    writeText(std::string_view(text.constData(), size_t(text.size())));
}

void TsbTextWriter::writeText(std::string_view text)
{
    // A text of its own size goes to the device as it is, without a copy.
    if (!_device || _background
        || (qsizetype(text.size()) < (64 << 10)
            && _pending.size() + qsizetype(text.size()) < flushSize)) {
        _pending.append(text.data(), qsizetype(text.size()));
        flushIfFull();
        return;
    }
    flush();
    writeToDevice(text.data(), qint64(text.size()));
}

void TsbTextWriter::writeToDevice(const char *data, qint64 left)
{
    if (!_status.isOk())
        return;
    // A large file goes to the disk while the rest is made, not all at its sync.
    _sinceWriteBack += left;
    if (_sinceWriteBack >= 8 * flushSize) {
        _sinceWriteBack = 0;
        if (auto *file = qobject_cast<QFileDevice *>(_device))
            UtilsNS::startWriteBack(file->handle());
    }
#ifdef Q_OS_WIN
    // A device in text mode would write every line and its CR LF in two calls of their own;
    // the writer makes the line ends itself and hands the device the whole block, as
    // QTextStream does.
    const bool textMode = _device->isTextModeEnabled();
    if (textMode) {
        withCarriageReturns(data, left, _lineEnds);
        data = _lineEnds.data();
        left = qint64(_lineEnds.size());
        _device->setTextModeEnabled(false);
    }
#endif
    // A short write is no reason of its own (a file-size limit or a full disk lets the first
    // part through): the rest is written again, and that write tells why.
    while (left > 0) {
        const qint64 written = _device->write(data, left);
        if (written <= 0) {
            _status = Status(_failure + _device->errorString());
            break;
        }
        data += written;
        left -= written;
    }
#ifdef Q_OS_WIN
    if (textMode)
        _device->setTextModeEnabled(true);
#endif
}

void withCarriageReturns(const char *data, qint64 size, std::string &out)
{
    out.clear();
    const char *end = data + size;
    out.reserve(size_t(size) + size_t(size) / 16);
    while (data < end) {
        const char *feed = static_cast<const char *>(std::memchr(data, '\n', size_t(end - data)));
        if (!feed) {
            out.append(data, size_t(end - data));
            break;
        }
        out.append(data, size_t(feed - data));
        out.append("\r\n", 2);
        data = feed + 1;
    }
}

void TsbTextWriter::flush()
{
    if (_background) {
        if (_pending.size() >= flushSize)
            stage(QByteArray(), std::string());
        return;
    }
    if (_device)
        writeToDevice(_pending.constData(), _pending.size());
    _pending.resize(0); // keeps the reserved capacity for the next block
}

Status TsbTextWriter::finish()
{
    if (_background)
        stage(QByteArray(), std::string());
    else
        flush();
    stopBackground(true);
    return _status;
}
