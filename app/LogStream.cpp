#include "app/LogStream.h"
#include <QFileDevice>

void LogStream::setDevice(QIODevice *device)
{
    flush();
    _device = device;
}

LogStream &LogStream::operator<<(const QString &text)
{
    _pending += _encoder.encode(text);
    return *this;
}

LogStream &LogStream::operator<<(const char *text)
{
    return *this << QString::fromUtf8(text);
}

LogStream &LogStream::operator<<(QTextStream &(*manipulator)(QTextStream &))
{
    if (manipulator == &Qt::endl) {
        _pending += '\n';
        flush();
    }
    return *this;
}

void LogStream::flush() noexcept
{
    if (!_device || _pending.isEmpty())
        return;
    // A failed write shows in the device's error state, which the run checks; a file is
    // flushed too, so that the log is complete on the disk after each line.
    try {
#ifdef Q_OS_WIN
        // Text mode would write the line and its CR LF in two calls of their own.
        const bool textMode = _device->isTextModeEnabled();
        if (textMode) {
            _pending.replace("\n", "\r\n");
            _device->setTextModeEnabled(false);
        }
        (void)_device->write(_pending);
        if (textMode)
            _device->setTextModeEnabled(true);
#else
        (void)_device->write(_pending);
#endif
        if (auto *file = qobject_cast<QFileDevice *>(_device))
            (void)file->flush();
    } catch (...) {
        _lostText = true;
    }
    _pending.clear();
}
