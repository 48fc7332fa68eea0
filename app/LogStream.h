#pragma once
#include <QByteArray>
#include <QString>
#include <QStringEncoder>
#include <QTextStream>
class QIODevice;

// The log of a command-line run, written as the toolkit's text stream writes it (each end of
// line written and flushed to the device at once, a device in text mode on Windows given the
// line with its CR LF in one write) without connecting to the device's signals as that
// stream does: a connection that memory refused would leave the log file unusable, and
// closing it would end the process. The text is UTF-8 on every system, as the console's: a
// local 8-bit encoding cannot hold most names.
class LogStream
{
public:
    QIODevice *device() const { return _device; }
    // Writes what is pending to the device before; null detaches.
    void setDevice(QIODevice *device);
    LogStream &operator<<(const QString &text);
    LogStream &operator<<(const char *text); // UTF-8
    // Qt::endl: an end of line, and the line written to the device.
    LogStream &operator<<(QTextStream &(*manipulator)(QTextStream &));
    // Writes what is pending. Memory that runs out on the way loses the text, and the
    // stream says so from then on; nothing is thrown.
    void flush() noexcept;
    // True when text was lost for want of memory.
    bool hasLostText() const { return _lostText; }
    void forgetLostText() { _lostText = false; }

private:
    QIODevice *_device = nullptr; // not owned
    bool _lostText = false;
    QStringEncoder _encoder { QStringConverter::Utf8 };
    QByteArray _pending;
};
