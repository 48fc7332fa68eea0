#include "tsb/TsbLineReader.h"
#include "utils/WorkerThreads.h"
#include <QFile>
#include <QIODevice>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#ifdef Q_OS_UNIX
#include <unistd.h>
#define YEARFOLD_READ_BY_OFFSET 1
#endif
#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#define YEARFOLD_SSE2_LINE_FEEDS 1
#endif

namespace {

// The number of bits set, without a library call where the processor's own instruction is
// not enabled.
int bitCount64(std::uint64_t mask)
{
    mask = mask - ((mask >> 1) & 0x5555555555555555ull);
    mask = (mask & 0x3333333333333333ull) + ((mask >> 2) & 0x3333333333333333ull);
    mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return int((mask * 0x0101010101010101ull) >> 56);
}

#ifdef YEARFOLD_SSE2_LINE_FEEDS
// One bit per line feed in the 64 bytes at p.
std::uint64_t lineFeedMask(const char *p)
{
    const __m128i feed = _mm_set1_epi8('\n');
    auto mask16 = [&](int offset) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + offset));
        return std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed))));
    };
    return mask16(0) | mask16(16) << 16 | mask16(32) << 32 | mask16(48) << 48;
}
#endif

// Drops every carriage return of the size bytes at data, moving the rest together; returns
// the bytes left.
qsizetype dropCarriageReturns(char *data, qsizetype size)
{
    char *write = static_cast<char *>(std::memchr(data, '\r', size_t(size)));
    if (!write)
        return size;
    const char *read = write;
    const char *end = data + size;
    while (read < end) {
        const char *next =
            static_cast<const char *>(std::memchr(read + 1, '\r', size_t(end - read - 1)));
        const char *stop = next ? next : end;
        const size_t length = size_t(stop - read - 1);
        std::memmove(write, read + 1, length);
        write += length;
        read = stop;
    }
    return write - data;
}

// The thread that reads ahead for the readers with two buffers; never destroyed, as the
// worker threads.
UtilsNS::BackgroundJob &readAheadJob()
{
    static UtilsNS::BackgroundJob &job = *new UtilsNS::BackgroundJob;
    return job;
}

#ifdef YEARFOLD_READ_BY_OFFSET
// The threads that read the slices of a block beside the read-ahead thread; never destroyed,
// as the worker threads.
std::array<UtilsNS::BackgroundJob *, TsbLineReader::maxReadStreams - 1> &sliceJobs()
{
    static std::array<UtilsNS::BackgroundJob *, TsbLineReader::maxReadStreams - 1> jobs {};
    return jobs;
}

// Slices are no smaller than this: a few pages per thread are not worth waking it for.
constexpr qsizetype minSliceBytes = 256 * 1024;

// One slice of a block: its bytes read from the handle, kept after dropping carriage returns,
// and the error that cut it short (0 for none).
struct Slice
{
    qsizetype read = 0;
    qsizetype kept = 0;
    int error = 0;
    bool indexed = false; // its line feeds are in the index
};

// Sets one bit per line feed of the size bytes at data in words (from the first bit of the
// first word on, the bits past size clear) and their number per 64 words in chunks; returns
// whether a carriage return was among the bytes. One pass for both: the bytes are read once,
// fresh in the cache. Assumes data begins a chunk of the index.
bool indexLineFeeds(const char *data, qsizetype size, std::uint64_t *words, std::uint32_t *chunks)
{
    const qsizetype wholeWords = size / 64;
    qsizetype w = 0;
    bool sawReturn = false;
#ifdef YEARFOLD_SSE2_LINE_FEEDS
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i ret = _mm_set1_epi8('\r');
    __m128i returns = _mm_setzero_si128();
    for (; w < wholeWords; ++w) {
        const char *p = data + w * 64;
        std::uint64_t mask = 0;
        for (int offset = 0; offset < 64; offset += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + offset));
            mask |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed))))
                << offset;
            returns = _mm_or_si128(returns, _mm_cmpeq_epi8(bytes, ret));
        }
        words[w] = mask;
    }
    sawReturn = _mm_movemask_epi8(returns) != 0;
#endif
    for (; w * 64 < size; ++w) {
        std::uint64_t mask = 0;
        const qsizetype bytes = qMin(qsizetype(64), size - w * 64);
        for (qsizetype i = 0; i < bytes; ++i) {
            const char c = data[w * 64 + i];
            mask |= std::uint64_t(c == '\n') << i;
            sawReturn = sawReturn || c == '\r';
        }
        words[w] = mask;
    }
    for (qsizetype c = 0; c * 64 < w; ++c) {
        std::uint32_t count = 0;
        for (qsizetype i = c * 64; i < qMin(w, (c + 1) * 64); ++i)
            count += std::uint32_t(bitCount64(words[i]));
        chunks[c] = count;
    }
    return sawReturn;
}

// Reads size bytes at offset of the file into data, short only at the end of the file or on
// an error; then drops carriage returns if asked to, while the bytes are fresh in the cache.
// With words and chunks, the slice's line feeds go there as indexLineFeeds puts them, unless
// carriage returns were dropped.
Slice readSlice(int handle, char *data, qint64 offset, qsizetype size, bool dropReturns,
    std::uint64_t *words, std::uint32_t *chunks)
{
    Slice slice;
    while (slice.read < size) {
        const ssize_t got = ::pread(
            handle, data + slice.read, size_t(size - slice.read), off_t(offset + slice.read));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            slice.error = errno;
            break;
        }
        if (got == 0)
            break;
        slice.read += qsizetype(got);
    }
    if (!words) {
        slice.kept = dropReturns ? dropCarriageReturns(data, slice.read) : slice.read;
        return slice;
    }
    const bool sawReturn = indexLineFeeds(data, slice.read, words, chunks);
    slice.kept = dropReturns && sawReturn ? dropCarriageReturns(data, slice.read) : slice.read;
    slice.indexed = slice.kept == slice.read;
    return slice;
}
#endif

} // namespace

qsizetype findLineFeeds(const char *begin, const char *end, qsizetype maxLines, const char *&after)
{
    qsizetype found = 0;
    const char *p = begin;
#ifdef YEARFOLD_SSE2_LINE_FEEDS
    // 64 bytes at a time, only counting, until the chunk that holds the last feed wanted.
    while (end - p >= 64) {
        std::uint64_t mask = lineFeedMask(p);
        const int count = bitCount64(mask);
        if (found + count >= maxLines) {
            for (; found + 1 < maxLines; ++found)
                mask &= mask - 1;
            after = p + __builtin_ctzll(mask) + 1;
            return maxLines;
        }
        found += count;
        p += 64;
    }
#endif
    for (; p < end && found < maxLines; ++p) {
        if (*p == '\n' && ++found == maxLines) {
            after = p + 1;
            return found;
        }
    }
    // The range ended first: after is just past its last line feed.
    after = begin;
    for (const char *q = end; q > begin; --q) {
        if (q[-1] == '\n') {
            after = q;
            break;
        }
    }
    return found;
}

TsbLineReader::TsbLineReader(QIODevice *device, qsizetype blockSize)
    : _device(device)
    , _blockSize(blockSize > 0 ? blockSize : defaultBlockSize)
{
    // A small file needs no large buffer.
    if (!_device->isSequential())
        _blockSize = qMax(qsizetype(1), qMin(_blockSize, qsizetype(_device->bytesAvailable()) + 1));
    // Qt's text mode drops every carriage return byte by byte; the reader does the same on
    // whole blocks, which is the same bytes at a fraction of the cost.
    if (_device->isTextModeEnabled()) {
        _device->setTextModeEnabled(false);
        _dropCarriageReturns = true;
    }
}

namespace {

// The two window buffers of the last reader that had them, for the next one. Unmapping
// memory that several threads have touched stops every core they ran on, which costs more
// than the buffers are worth; a process that reads one file after another reuses them, and
// the process's end frees them for nothing. Never destroyed, for the same reason.
struct KeptBuffers
{
    std::mutex mutex;
    QByteArray buffers[3];
};

KeptBuffers &keptBuffers()
{
    // Made in place: making it takes no memory, so a reader's destructor may be the first to
    // ask for it.
    alignas(KeptBuffers) static unsigned char storage[sizeof(KeptBuffers)];
    static KeptBuffers *const kept = new (storage) KeptBuffers;
    return *kept;
}

} // namespace

TsbLineReader::~TsbLineReader()
{
    if (_readingAhead)
        readAheadJob().waitIgnoringFailure(); // the device and the buffer are in use till then
    if (_fileHandle >= 0)
        _device->seek(_fileOffset); // where a stream would stand
    if (_dropCarriageReturns)
        _device->setTextModeEnabled(true);
    if (_twoBuffers) {
        KeptBuffers &kept = keptBuffers();
        std::lock_guard<std::mutex> lock(kept.mutex);
        if (kept.buffers[0].size() < _buffer.size() && kept.buffers[1].size() < _spare.size()
            && kept.buffers[2].size() < _ahead.size()) {
            kept.buffers[0].swap(_buffer);
            kept.buffers[1].swap(_spare);
            kept.buffers[2].swap(_ahead);
        }
    }
}

qsizetype TsbLineReader::headroom() const
{
    return _blockSize / 4;
}

void TsbLineReader::allocateBuffers(const std::function<void(char *data, qsizetype size)> &touch)
{
    const qsizetype size = headroom() + _blockSize + 1;
    if (_twoBuffers && _buffer.isEmpty() && _spare.isEmpty() && _ahead.isEmpty()) {
        KeptBuffers &kept = keptBuffers();
        std::lock_guard<std::mutex> lock(kept.mutex);
        if (kept.buffers[0].size() >= size && kept.buffers[1].size() >= size
            && kept.buffers[2].size() >= size) {
            _buffer.swap(kept.buffers[0]);
            _spare.swap(kept.buffers[1]);
            _ahead.swap(kept.buffers[2]);
            return; // touched by the reader before
        }
    }
    for (QByteArray *buffer : { &_buffer, &_spare, &_ahead }) {
        if (buffer->size() < size)
            buffer->resize(size);
        touch(buffer->data(), buffer->size());
        if (!_twoBuffers)
            break;
    }
}

void TsbLineReader::startReadAhead()
{
    const qsizetype size = headroom() + _blockSize + 1;
    if (_ahead.size() < size)
        _ahead.resize(size);
    char *data = _ahead.data() + headroom();
    UtilsNS::BackgroundJob &job = readAheadJob(); // made now, or never: it may fail
    if (!_handleChecked) {
        _handleChecked = true;
#ifdef YEARFOLD_READ_BY_OFFSET
        // Only a plain file is read past its device: any other kind may read its own way.
        auto *file = qobject_cast<QFile *>(_device);
        if (_readStreams > 1 && file && !file->isSequential() && file->handle() >= 0) {
            _fileHandle = file->handle();
            _fileOffset = file->pos();
        }
#endif
    }
    if (_fileHandle >= 0) {
        _aheadIndex.words.resize(size_t(_blockSize / 64 + 1));
        _aheadIndex.chunks.resize(size_t(_blockSize / LineFeedIndex::chunkBytes + 1));
    }
    _readingAhead = true;
    job.start([this, data] { readAhead(data); });
}

void TsbLineReader::readAhead(char *data)
{
    if (_fileHandle >= 0) {
        readAheadInSlices(data);
        return;
    }
    _aheadIndex.size = 0;
    const qint64 got = _device->read(data, _blockSize);
    _aheadAtEnd = got <= 0;
    _aheadError = failureOf(got);
    _aheadSize = got <= 0 ? 0 : _dropCarriageReturns ? dropCarriageReturns(data, got) : got;
}

void TsbLineReader::readAheadInSlices(char *data)
{
#ifdef YEARFOLD_READ_BY_OFFSET
    const int streams = int(qBound(qsizetype(1), _blockSize / minSliceBytes, qsizetype(_readStreams)));
    // Slices of whole index chunks, so a chunk's line feeds are counted by one thread.
    const qsizetype chunk = LineFeedIndex::chunkBytes;
    const qsizetype sliceSize = ((_blockSize + streams - 1) / streams + chunk - 1) / chunk * chunk;
    const int count = int((_blockSize + sliceSize - 1) / sliceSize);
    const bool indexing = !_aheadIndex.words.empty();
    std::array<Slice, maxReadStreams> slices;
    const auto readOne = [&](int i) {
        const qsizetype from = qsizetype(i) * sliceSize;
        slices[size_t(i)] = readSlice(_fileHandle, data + from, _fileOffset + from,
            qMin(sliceSize, _blockSize - from), _dropCarriageReturns,
            indexing ? _aheadIndex.words.data() + from / 64 : nullptr,
            indexing ? _aheadIndex.chunks.data() + from / chunk : nullptr);
    };
    // The other slices on threads of their own, the first one here; the threads are made
    // once, and a thread that cannot be made leaves its slice to this one.
    std::array<bool, maxReadStreams> started {};
    try {
        for (int i = 1; i < count; ++i) {
            UtilsNS::BackgroundJob *&job = sliceJobs()[size_t(i - 1)];
            if (!job)
                job = new UtilsNS::BackgroundJob;
            job->start([&readOne, i] { readOne(i); });
            started[size_t(i)] = true;
        }
    } catch (...) {
        for (int i = 1; i < count; ++i) {
            if (started[size_t(i)])
                sliceJobs()[size_t(i - 1)]->waitIgnoringFailure(); // they write into data
        }
        throw;
    }
    readOne(0);
    for (int i = 1; i < count; ++i)
        sliceJobs()[size_t(i - 1)]->wait(); // reading throws nothing
    // The slices close up behind each other, up to the first one cut short: the bytes after
    // it are read again, or fail again, as the next block.
    qsizetype kept = 0;
    qsizetype read = 0;
    int error = 0;
    bool indexed = indexing;
    for (int i = 0; i < count; ++i) {
        const Slice &slice = slices[size_t(i)];
        indexed = indexed && slice.indexed;
        const qsizetype from = qsizetype(i) * sliceSize;
        if (kept != from)
            std::memmove(data + kept, data + from, size_t(slice.kept));
        kept += slice.kept;
        read += slice.read;
        if (slice.read < qMin(sliceSize, _blockSize - from)) {
            error = slice.error;
            break;
        }
    }
    _fileOffset += read;
    _aheadAtEnd = read == 0;
    _aheadError = read == 0 && error != 0 ? qt_error_string(error) : QString();
    _aheadSize = kept;
    // An index is of the bytes as read: it holds only if no slice dropped any.
    _aheadIndex.size = indexed ? kept : 0;
#else
    Q_UNUSED(data);
#endif
}

void TsbLineReader::refillFromReadAhead()
{
    if (!_readingAhead)
        startReadAhead(); // the first block
    readAheadJob().wait();
    _readingAhead = false;
    const qsizetype pending = _end - _begin;
    if (pending > headroom()) {
        growLongLine();
        return;
    }
    // The unread tail goes in front of the new block, into the room left for it.
    const qsizetype begin = headroom() - pending;
    std::memcpy(_ahead.data() + begin, _buffer.constData() + _begin, size_t(pending));
    // The window before is free now, the current one stays as it is for whoever still
    // works on what it handed out, and the new block becomes the window.
    QByteArray free = std::move(_spare);
    _spare = std::move(_buffer);
    _buffer = std::move(_ahead);
    _ahead = std::move(free);
    std::swap(_windowIndex, _aheadIndex);
    _windowBlock = headroom();
    _longLine = false;
    _begin = begin;
    _end = begin + pending + _aheadSize;
    _buffer[_end] = '\n';
    if (_aheadAtEnd) {
        _deviceAtEnd = true;
        _readError = _aheadError;
    } else
        startReadAhead();
}

QString TsbLineReader::failureOf(qint64 got) const
{
    if (got >= 0 || (_device->isSequential() && !qobject_cast<QFileDevice *>(_device)))
        return QString();
    const QString reason = _device->errorString();
    return reason.isEmpty() ? QStringLiteral("Unknown error") : reason;
}

void TsbLineReader::growLongLine()
{
    // The window holds nothing but the start of a line longer than the room before a block.
    // It grows in a buffer of its own, by at least its size at a time, with each new block
    // appended once: a long line costs linear time and one copy of itself, however many
    // threads read. The window before stays as the spare for whoever works on its lines.
    const qsizetype pending = _end - _begin;
    _windowIndex.size = 0; // of no block of this buffer
    if (!_longLine || _begin != 0) {
        QByteArray grown;
        grown.reserve(2 * (pending + _aheadSize) + 1);
        grown.resize(pending);
        std::memcpy(grown.data(), _buffer.constData() + _begin, size_t(pending));
        _spare = std::move(_buffer);
        _buffer = std::move(grown);
        _begin = 0;
        _end = pending;
        _longLine = true;
    }
    // Nothing of this buffer was handed out (the line has not ended): it may move.
    if (_buffer.capacity() < _end + _aheadSize + 1)
        _buffer.reserve(2 * (_end + _aheadSize) + 1);
    _buffer.resize(_end + _aheadSize + 1);
    std::memcpy(_buffer.data() + _end, _ahead.constData() + headroom(), size_t(_aheadSize));
    _end += _aheadSize;
    _buffer[_end] = '\n';
    if (_aheadAtEnd) {
        _deviceAtEnd = true;
        _readError = _aheadError;
    } else if (_end - _begin >= maxLineBytes) {
        _deviceAtEnd = true; // endless: the line ends the input here
    } else {
        startReadAhead();
    }
}

bool TsbLineReader::fill(qsizetype size)
{
    while (_end - _begin < size && !_deviceAtEnd) {
        if (_end - _begin >= maxLineBytes) {
            // No real line is this long: an input that never sends a line feed (a device,
            // a pipe) ends here, and the reading fails the ordinary way.
            _deviceAtEnd = true;
            break;
        }
        if (_beforeRefill)
            _beforeRefill();
        if (_twoBuffers) {
            refillFromReadAhead();
            continue;
        }
        const qsizetype pending = _end - _begin;
        // Grow by at least the data held, so a very long line costs linear time.
        const qsizetype wanted = qMax(size - pending, qMax(_blockSize, pending));
        if (_begin > 0) {
            // Move the unread tail to the front so the buffer never grows beyond one line
            // plus one block.
            std::memmove(_buffer.data(), _buffer.constData() + _begin, size_t(pending));
        }
        _begin = 0;
        _end = pending;
        if (_buffer.size() < _end + wanted + 1)
            _buffer.resize(_end + wanted + 1);
        const qint64 got = _device->read(_buffer.data() + _end, wanted);
        if (got <= 0) {
            _deviceAtEnd = true;
            _readError = failureOf(got);
        } else {
            _end += _dropCarriageReturns ? dropCarriageReturns(_buffer.data() + _end, got) : got;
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
    qsizetype found = 0;
    if (_windowIndex.size > 0 && _windowBlock + _windowIndex.size == _end) {
        // The unread tail before the block byte by byte (mostly the start of a line), the
        // block by its index.
        const char *block = _buffer.constData() + _windowBlock;
        if (start < block)
            found = findLineFeeds(start, block, maxLines, after);
        if (found < maxLines) {
            const qsizetype from = qMax(qsizetype(0), _begin - _windowBlock);
            qsizetype past = from;
            const qsizetype more = findByIndex(from, maxLines - found, past);
            if (more > 0)
                after = block + past;
            found += more;
        }
    } else {
        found = findLineFeeds(start, _buffer.constData() + _end, maxLines, after);
    }
    if (found > 0) {
        lines = std::string_view(start, size_t(after - start));
        _begin += after - start;
        return found;
    }
    // No whole line is held: take the next one the ordinary way, refilling as needed.
    return readLine(lines) ? 1 : 0;
}

qsizetype TsbLineReader::findByIndex(qsizetype from, qsizetype maxLines, qsizetype &after) const
{
    // Assumes the bits past the index's size are clear; whole chunks are counted at once
    // wherever the search stands at a chunk's start.
    const std::uint64_t *words = _windowIndex.words.data();
    const std::uint32_t *chunks = _windowIndex.chunks.data();
    constexpr qsizetype wordsPerChunk = LineFeedIndex::chunkBytes / 64;
    const qsizetype wordCount = (_windowIndex.size + 63) / 64;
    qsizetype found = 0;
    qsizetype w = from / 64;
    std::uint64_t mask = from < _windowIndex.size ? words[w] & (~std::uint64_t(0) << (from % 64)) : 0;
    while (w < wordCount) {
        const int count = bitCount64(mask);
        if (found + count >= maxLines) {
            for (; found + 1 < maxLines; ++found)
                mask &= mask - 1;
            after = w * 64 + __builtin_ctzll(mask) + 1;
            return maxLines;
        }
        found += count;
        ++w;
        while (w % wordsPerChunk == 0 && w + wordsPerChunk <= wordCount
            && found + qsizetype(chunks[w / wordsPerChunk]) < maxLines) {
            found += chunks[w / wordsPerChunk];
            w += wordsPerChunk;
        }
        mask = w < wordCount ? words[w] : 0;
    }
    // The block ended first: after is just past its last line feed, if one was found.
    after = from;
    if (found > 0) {
        for (qsizetype v = wordCount - 1; v >= from / 64; --v) {
            if (words[v]) {
                after = v * 64 + (63 - __builtin_clzll(words[v])) + 1;
                break;
            }
        }
    }
    return found;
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
