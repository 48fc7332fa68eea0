#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <cstdint>
#include <string_view>
#include <vector>
class QIODevice;

// Lines of a device, served from large blocks, with the semantics of QIODevice::readLine,
// peek and getChar/ungetChar: a line runs up to and including its line feed, a peek may
// cross a block boundary, and the end of input is reached only when the device has no
// more. A device in text mode reads without carriage returns, as Qt's text mode gives it.
// The device is read forwards only; a plain file read ahead in slices is read by offset past
// the device, which is then left where reading it as a stream would leave it.
class TsbLineReader
{
public:
    static constexpr qsizetype defaultBlockSize = 1 << 20;
    // A line that grows past this without a line feed ends the input: far above any real
    // line, it is what an endless input (a device, a pipe) gives.
    static constexpr qsizetype maxLineBytes = qsizetype(256) << 20;
    explicit TsbLineReader(QIODevice *device, qsizetype blockSize = defaultBlockSize);
    ~TsbLineReader();
    TsbLineReader(const TsbLineReader &) = delete;
    TsbLineReader &operator=(const TsbLineReader &) = delete;

    // The next raw line, valid until the next call; false at the end of input.
    bool readLine(std::string_view &line);
    // Up to maxLines whole lines in one piece, as that many readLine calls would give them;
    // fewer when the block ends first. Returns their number, 0 at the end of input.
    qsizetype readLines(qsizetype maxLines, std::string_view &lines);
    // The unread bytes held now, without reading more; the byte just past them is readable
    // and a line feed, so a scan for a non-digit always stops there.
    const char *windowBegin() const { return _buffer.constData() + _begin; }
    const char *windowEnd() const { return _buffer.constData() + _end; }
    void consume(qsizetype bytes) { _begin += bytes; }
    // Up to size bytes ahead without consuming them; fewer only at the end of input.
    std::string_view peek(qsizetype size);
    // The next byte without consuming it, or -1 at the end of input.
    int peekChar();
    // The device's reason when a read failed, which the reader took as the end of input;
    // empty while every read succeeded. A file device failing, or any random-access device
    // failing, is a failure; a sequential device that is not a file (a socket, a process)
    // ends its input that way.
    const QString &readError() const { return _readError; }
    // Called before the window moves on. With one buffer, views handed out before the call
    // must be done with when it returns. With two buffers, the window alternates between
    // them: views handed out before this call stay valid until the call after it returns, so
    // they can be worked on while the next window is read. Two buffers also read ahead: a
    // thread of the reader's reads the next block into a third one meanwhile, so the device
    // is read up to a block beyond what the lines taken need.
    // A regular file read ahead is read in slices by up to readStreams threads at once (one
    // stream out of the page cache cannot feed all the cores); any other device as one
    // stream.
    void setBeforeRefill(
        std::function<void()> callback, bool twoBuffers = false, int readStreams = 1)
    {
        _beforeRefill = std::move(callback);
        _twoBuffers = twoBuffers;
        _readStreams = qBound(1, readStreams, maxReadStreams);
    }
    static constexpr int maxReadStreams = 8;

    // Allocates the window buffers now (with two buffers, all three), for windows of the
    // block size and an unread tail of a quarter of it, and hands each one to touch, which is to write every page of it: a
    // caller with idle threads can take the cost of fresh memory off the reading thread.
    void allocateBuffers(const std::function<void(char *data, qsizetype size)> &touch);

private:
    // Makes at least size bytes available unless the input ends first; false if it ended.
    bool fill(qsizetype size);
    // The room before a block read ahead, for the unread tail of the window before.
    qsizetype headroom() const;
    void startReadAhead();
    // The block read ahead becomes the window, behind the unread tail.
    void refillFromReadAhead();
    // Appends the block read ahead to a window that holds only an unfinished long line.
    void growLongLine();
    // The reason of a read that returned got, or an empty text for data or the end.
    QString failureOf(qint64 got) const;
    // Reads the next block ahead into data; sets _aheadSize, _aheadAtEnd and _aheadError.
    void readAhead(char *data);
    // The same from the file's handle at _fileOffset, in slices read at once.
    void readAheadInSlices(char *data);

    // Where the line feeds of a block read in slices are: one bit per byte, and their number
    // per chunk of chunkBytes, found by the threads that read the slices. The thread taking
    // the lines then counts whole chunks and words instead of bytes.
    struct LineFeedIndex
    {
        static constexpr qsizetype chunkBytes = 4096;
        std::vector<std::uint64_t> words;
        std::vector<std::uint32_t> chunks;
        qsizetype size = 0; // the bytes indexed; 0: none
    };
    // Up to maxLines line feeds of the window's block from its byte from on, by its index;
    // sets after to the offset just past the last one found (from when none).
    qsizetype findByIndex(qsizetype from, qsizetype maxLines, qsizetype &after) const;

    QIODevice *_device; // not owned
    qsizetype _blockSize;
    bool _dropCarriageReturns = false;
    QByteArray _buffer;
    QByteArray _spare; // the other window's buffer, with two buffers
    bool _twoBuffers = false;
    QByteArray _ahead; // the block being read ahead, behind room for the unread tail
    bool _readingAhead = false;
    qsizetype _aheadSize = 0; // bytes read ahead (after dropping carriage returns)
    bool _aheadAtEnd = false; // the read ahead found the end of input
    qsizetype _begin = 0; // first unread byte
    qsizetype _end = 0; // one past the last byte read from the device
    bool _deviceAtEnd = false;
    bool _longLine = false; // the window is a buffer of its own for an unfinished long line
    QString _readError;
    QString _aheadError; // of the block read ahead
    int _readStreams = 1;
    // A regular file read ahead by offset, past the device, or -1; decided at the first block
    // read ahead, whose offset is the device's position then.
    int _fileHandle = -1;
    bool _handleChecked = false;
    qint64 _fileOffset = 0; // of the next byte read ahead from the handle
    LineFeedIndex _aheadIndex; // of the block read ahead
    LineFeedIndex _windowIndex; // of the window's block, which begins at _windowBlock
    qsizetype _windowBlock = 0;
    std::function<void()> _beforeRefill;
};

// Finds up to maxLines line feeds in [begin, end); returns how many and sets after to just
// past the last one found (begin when none).
qsizetype findLineFeeds(const char *begin, const char *end, qsizetype maxLines, const char *&after);
