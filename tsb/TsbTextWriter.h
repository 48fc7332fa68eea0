#pragma once
#include "utils/Status.h"
#include <QByteArray>
#include <QString>
#include <memory>
#include <string>
#include <string_view>
class QIODevice;
class TsbTextPool;
namespace UtilsNS {
class BackgroundJob;
}

// The writer's one output stream: text goes out as Latin-1, the encoding the reader
// decodes with, so every byte of a name round-trips; values are fixed with 12 decimals.
// Output is collected in a reused buffer and handed to the device in large blocks; the
// first failed write is kept and reported by finish(). A device in text mode on Windows
// gets CR LF line ends made by the writer, in the same blocks.
class TsbTextWriter
{
public:
    // failure begins the message of a failed write, the device's reason follows.
    explicit TsbTextWriter(
        QIODevice *device, const QString &failure = QStringLiteral("Cannot write TSB file: "));
    // A writer that only collects its text, for takeText.
    TsbTextWriter() : TsbTextWriter(nullptr) { }
    ~TsbTextWriter(); // waits for the background writing, if any, giving up what is unwritten
    TsbTextWriter(const TsbTextWriter &) = delete;
    TsbTextWriter &operator=(const TsbTextWriter &) = delete;

    // From now on each full block is written by job's thread while the caller goes on (a
    // few blocks ahead at the most); finish waits for the writing. Nothing changes when the
    // job has no thread of its own.
    void writeInBackground(UtilsNS::BackgroundJob &job);
    // From now on a std::string given up to the writer goes back to pool once written; pool
    // outlives the writer.
    void setTextPool(TsbTextPool *pool) { _pool = pool; }

    void writeLine(const QString &text);
    void writeLine(const char *keyword, const QString &value);
    void writeLine(const char *keyword, const QString &value, const QString &suffix);
    void writeLine(const char *keyword, int value);
    void writeValueLine(double value);
    // Text another writer collected, as it stands; a large text goes to the device as it is.
    void writeText(const QByteArray &text);
    void writeText(std::string_view text);
    // The same with a text given up to the writer: in the background it goes without a copy.
    void writeText(QByteArray &&text);
    void writeText(std::string &&text);
    // Flushes what is pending; the first write error, after the failure text.
    Status finish();
    // What a collecting writer holds.
    QByteArray takeText() { return std::move(_pending); }
    const QByteArray &text() const { return _pending; }
    // Empties a collecting writer, keeping its memory for the next text.
    void clearText() { _pending.resize(0); }

private:
    static constexpr qsizetype flushSize = 1 << 20;
    void flushIfFull()
    {
        if (_device && _pending.size() >= flushSize)
            flush();
    }
    void flush();
    void writeToDevice(const char *data, qint64 size);
    struct Background;
    // Waits for the background writing to end. With rethrow, what is staged is written first
    // and what the writing threw is thrown; without, what is staged is dropped.
    void stopBackground(bool rethrow);
    // Queues what is pending, then bytes or text, for the background thread; hands the queue
    // over once it holds enough.
    void stage(QByteArray &&bytes, std::string &&text);
    void handOver();

    QIODevice *_device; // not owned; null when collecting
    TsbTextPool *_pool = nullptr;
    QString _failure;
    qint64 _sinceWriteBack = 0; // bytes written since the disk was last asked to catch up
    std::string _lineEnds; // a block with CR LF line ends, for a device in text mode on Windows
    QByteArray _pending;
    Status _status; // set by the background thread while it writes
    std::unique_ptr<Background> _background;
};

// The size bytes of data with every LF made CR LF, into out (emptied first): what a device
// in text mode writes on Windows.
void withCarriageReturns(const char *data, qint64 size, std::string &out);

// What a QTextStream in fixed notation with precision 12 writes for a finite value.
qsizetype formatTsbValue(double value, char *out, qsizetype capacity);
