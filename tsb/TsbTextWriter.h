#pragma once
#include "utils/Status.h"
#include <QByteArray>
#include <QString>
#include <string_view>
class QIODevice;

// The writer's one output stream: text goes out as Latin-1, the encoding the reader
// decodes with, so every byte of a name round-trips; values are fixed with 12 decimals.
// Output is collected in a reused buffer and handed to the device in large blocks; the
// first failed write is kept and reported by finish().
class TsbTextWriter
{
public:
    // failure begins the message of a failed write, the device's reason follows.
    explicit TsbTextWriter(
        QIODevice *device, const QString &failure = QStringLiteral("Cannot write TSB file: "));
    // A writer that only collects its text, for takeText.
    TsbTextWriter() : TsbTextWriter(nullptr) { }

    void writeLine(const QString &text);
    void writeLine(const char *keyword, const QString &value);
    void writeLine(const char *keyword, int value);
    void writeValueLine(double value);
    // Text another writer collected, as it stands; a large text goes to the device as it is.
    void writeText(const QByteArray &text);
    void writeText(std::string_view text);
    // Flushes what is pending; the first write error, after the failure text.
    Status finish();
    // What a collecting writer holds.
    QByteArray takeText() { return std::move(_pending); }

private:
    static constexpr qsizetype flushSize = 1 << 20;
    void flushIfFull()
    {
        if (_device && _pending.size() >= flushSize)
            flush();
    }
    void flush();
    void writeToDevice(const char *data, qint64 size);

    QIODevice *_device; // not owned; null when collecting
    QString _failure;
    qint64 _sinceWriteBack = 0; // bytes written since the disk was last asked to catch up
    QByteArray _pending;
    Status _status;
};

// What a QTextStream in fixed notation with precision 12 writes for a finite value.
qsizetype formatTsbValue(double value, char *out, qsizetype capacity);
