#include "tsb/TsbLineReader.h"
#include <QIODevice>
#include <cstring>

TsbLineReader::TsbLineReader(QIODevice *device, qsizetype blockSize)
    : _device(device)
    , _blockSize(blockSize > 0 ? blockSize : defaultBlockSize)
{
}

bool TsbLineReader::fill(qsizetype size)
{
    while (_end - _begin < size && !_deviceAtEnd) {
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
        if (_buffer.size() < _end + wanted)
            _buffer.resize(_end + wanted);
        const qint64 got = _device->read(_buffer.data() + _end, wanted);
        if (got <= 0)
            _deviceAtEnd = true;
        else
            _end += got;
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
