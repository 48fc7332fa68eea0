#pragma once
#include <QIODevice>

// Hands out at most pieceSize bytes per read, as pipes and slow devices do.
class ChunkedDevice : public QIODevice
{
public:
    ChunkedDevice(const QByteArray &data, qint64 pieceSize)
        : _data(data)
        , _pieceSize(pieceSize)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 size = qMin(qMin(maxSize, _pieceSize), qint64(_data.size()) - _position);
        if (size <= 0)
            return _position >= _data.size() ? -1 : 0;
        memcpy(data, _data.constData() + _position, size_t(size));
        _position += size;
        return size;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray _data;
    qint64 _pieceSize;
    qint64 _position = 0;
};

// Accepts acceptBytes bytes, then fails every write the way a full disk does. With short
// writes, the write that crosses the limit is taken up to it and reports the shorter count
// without an error, as a file system does; only the next write fails.
class FailingDevice : public QIODevice
{
public:
    explicit FailingDevice(qint64 acceptBytes, bool shortWrites = false)
        : _left(acceptBytes)
        , _shortWrites(shortWrites)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    QByteArray written;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        if (_shortWrites && size > _left && _left > 0)
            size = _left;
        if (size > _left) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        written.append(data, size);
        _left -= size;
        return size;
    }

private:
    qint64 _left;
    bool _shortWrites;
};

// A random-access device that serves the first readableBytes of data and then fails every
// read the way a disk with a bad sector does.
class UnreadableDevice : public QIODevice
{
public:
    UnreadableDevice(const QByteArray &data, qint64 readableBytes)
        : _data(data.left(readableBytes))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    qint64 size() const override { return _fullSize; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 size = qMin(maxSize, qint64(_data.size()) - pos());
        if (size <= 0) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        memcpy(data, _data.constData() + pos(), size_t(size));
        return size;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray _data;
    qint64 _fullSize = 1 << 30; // looks large, so the reader takes its usual blocks
};
