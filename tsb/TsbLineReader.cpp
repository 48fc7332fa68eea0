#include "tsb/TsbLineReader.h"
#include <QIODevice>
#include <cstring>
#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#define YEARFOLD_SSE2_LINE_FEEDS 1
#endif

namespace {

// The number of bits set in a 16-bit mask, without a library call where the processor's own
// instruction is not enabled.
int bitCount16(unsigned mask)
{
    mask = mask - ((mask >> 1) & 0x5555u);
    mask = (mask & 0x3333u) + ((mask >> 2) & 0x3333u);
    mask = (mask + (mask >> 4)) & 0x0F0Fu;
    return int((mask + (mask >> 8)) & 0x1Fu);
}

} // namespace

qsizetype findLineFeeds(const char *begin, const char *end, qsizetype maxLines, const char *&after)
{
    qsizetype found = 0;
    after = begin;
    const char *p = begin;
#ifdef YEARFOLD_SSE2_LINE_FEEDS
    // Sixteen bytes at a time: a mask of the line feeds, counted until the last one wanted.
    const __m128i feed = _mm_set1_epi8('\n');
    while (end - p >= 16 && found < maxLines) {
        unsigned mask = unsigned(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), feed)));
        const int count = bitCount16(mask);
        if (found + count >= maxLines) {
            while (found < maxLines) {
                after = p + __builtin_ctz(mask) + 1;
                mask &= mask - 1;
                ++found;
            }
            return found;
        }
        if (mask != 0) {
            found += count;
            after = p + (31 - __builtin_clz(mask)) + 1;
        }
        p += 16;
    }
#endif
    for (; p < end && found < maxLines; ++p) {
        if (*p == '\n') {
            ++found;
            after = p + 1;
        }
    }
    return found;
}

TsbLineReader::TsbLineReader(QIODevice *device, qsizetype blockSize)
    : _device(device)
    , _blockSize(blockSize > 0 ? blockSize : defaultBlockSize)
{
    // Qt's text mode drops every carriage return byte by byte; the reader does the same on
    // whole blocks, which is the same bytes at a fraction of the cost.
    if (_device->isTextModeEnabled()) {
        _device->setTextModeEnabled(false);
        _dropCarriageReturns = true;
    }
}

TsbLineReader::~TsbLineReader()
{
    if (_dropCarriageReturns)
        _device->setTextModeEnabled(true);
}

void TsbLineReader::dropCarriageReturns(qsizetype from)
{
    char *data = _buffer.data();
    char *write = static_cast<char *>(std::memchr(data + from, '\r', size_t(_end - from)));
    if (!write)
        return;
    const char *read = write;
    const char *end = data + _end;
    while (read < end) {
        const char *next =
            static_cast<const char *>(std::memchr(read + 1, '\r', size_t(end - read - 1)));
        const char *stop = next ? next : end;
        const size_t length = size_t(stop - read - 1);
        std::memmove(write, read + 1, length);
        write += length;
        read = stop;
    }
    _end = write - data;
}

bool TsbLineReader::fill(qsizetype size)
{
    while (_end - _begin < size && !_deviceAtEnd) {
        if (_beforeRefill)
            _beforeRefill();
        if (_begin > 0) {
            // Move the unread tail to the front so the buffer never grows beyond one line
            // plus one block.
            const qsizetype pending = _end - _begin;
            std::memmove(_buffer.data(), _buffer.constData() + _begin, size_t(pending));
            _begin = 0;
            _end = pending;
        }
        // Grow by at least the data held, so a very long line costs linear time.
        const qsizetype wanted = qMax(size - _end, qMax(_blockSize, _end));
        if (_buffer.size() < _end + wanted + 1)
            _buffer.resize(_end + wanted + 1);
        const qint64 got = _device->read(_buffer.data() + _end, wanted);
        if (got <= 0) {
            _deviceAtEnd = true;
        } else {
            const qsizetype from = _end;
            _end += got;
            if (_dropCarriageReturns)
                dropCarriageReturns(from);
        }
        _buffer[_end] = '\n';
    }
    return _end - _begin >= size;
}

bool TsbLineReader::readLine(std::string_view &line)
{
    qsizetype searched = 0;
    for (;;) {
        const char *start = _buffer.constData() + _begin;
        const qsizetype available = _end - _begin;
        if (const void *feed = std::memchr(start + searched, '\n', size_t(available - searched))) {
            const qsizetype length = static_cast<const char *>(feed) - start + 1;
            line = std::string_view(start, size_t(length));
            _begin += length;
            return true;
        }
        searched = available;
        if (!fill(available + 1)) {
            if (_end == _begin)
                return false;
            line = std::string_view(_buffer.constData() + _begin, size_t(_end - _begin));
            _begin = _end;
            return true;
        }
    }
}

qsizetype TsbLineReader::readLines(qsizetype maxLines, std::string_view &lines)
{
    if (maxLines <= 0)
        return 0;
    const char *start = _buffer.constData() + _begin;
    const char *after = start;
    const qsizetype found = findLineFeeds(start, _buffer.constData() + _end, maxLines, after);
    if (found > 0) {
        lines = std::string_view(start, size_t(after - start));
        _begin += after - start;
        return found;
    }
    // No whole line is held: take the next one the ordinary way, refilling as needed.
    return readLine(lines) ? 1 : 0;
}

std::string_view TsbLineReader::peek(qsizetype size)
{
    fill(size);
    return std::string_view(_buffer.constData() + _begin, size_t(qMin(size, _end - _begin)));
}

int TsbLineReader::peekChar()
{
    if (!fill(1))
        return -1;
    return static_cast<unsigned char>(_buffer.at(_begin));
}
