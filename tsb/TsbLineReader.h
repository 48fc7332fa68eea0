#pragma once
#include <QByteArray>
#include <string_view>
class QIODevice;

// Lines of a device, served from large blocks, with the semantics of QIODevice::readLine,
// peek and getChar/ungetChar: a line runs up to and including its line feed, a peek may
// cross a block boundary, and the end of input is reached only when the device has no
// more. The device is read forwards only and never seeked.
class TsbLineReader
{
public:
    static constexpr qsizetype defaultBlockSize = 4 << 20;
    explicit TsbLineReader(QIODevice *device, qsizetype blockSize = defaultBlockSize);

    // The next raw line, valid until the next call; false at the end of input.
    bool readLine(std::string_view &line);
    // Up to size bytes ahead without consuming them; fewer only at the end of input.
    std::string_view peek(qsizetype size);
    // The next byte without consuming it, or -1 at the end of input.
    int peekChar();

private:
    // Makes at least size bytes available unless the input ends first; false if it ended.
    bool fill(qsizetype size);

    QIODevice *_device; // not owned
    qsizetype _blockSize;
    QByteArray _buffer;
    qsizetype _begin = 0; // first unread byte
    qsizetype _end = 0; // one past the last byte read from the device
    bool _deviceAtEnd = false;
};
