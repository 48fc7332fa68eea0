#include "tsb/TsbTextWriter.h"
#include "utils/Platform.h"
#include <QFileDevice>
#include <charconv>
#include <cmath>

namespace {
// Fixed notation of the largest double takes 309 digits, a sign, a point and 12 decimals.
constexpr qsizetype maxValueChars = 330;
} // namespace

qsizetype formatTsbValue(double value, char *out, qsizetype capacity)
{
    // Negative zero is written without its sign, as the files this program reads have it.
    if (value == 0.0)
        value = 0.0;
    // The exact binary value, correctly rounded, an exact tie to even: what C's
    // printf("%.12f") and the stream of the format's first writers give.
    const auto result = std::to_chars(out, out + capacity, value, std::chars_format::fixed, 12);
    return result.ptr - out;
}

TsbTextWriter::TsbTextWriter(QIODevice *device, const QString &failure)
    : _device(device)
    , _failure(failure)
{
    _pending.reserve(64 << 10); // grows up to one block for large outputs
}

void TsbTextWriter::writeLine(const QString &text)
{
    _pending += text.toLatin1();
    _pending += '\n';
    flushIfFull();
}

void TsbTextWriter::writeLine(const char *keyword, const QString &value)
{
    _pending += keyword;
    _pending += value.toLatin1();
    _pending += '\n';
    flushIfFull();
}

void TsbTextWriter::writeLine(const char *keyword, int value)
{
    _pending += keyword;
    _pending += QByteArray::number(value);
    _pending += '\n';
    flushIfFull();
}

void TsbTextWriter::writeValueLine(double value)
{
    if (!std::isfinite(value)) {
        _pending += "NaN\n";
    } else {
        const qsizetype used = _pending.size();
        _pending.resize(used + maxValueChars);
        const qsizetype length = formatTsbValue(value, _pending.data() + used, maxValueChars);
        _pending.resize(used + length);
        _pending += '\n';
    }
    flushIfFull();
}

void TsbTextWriter::writeText(const QByteArray &text)
{
    writeText(std::string_view(text.constData(), size_t(text.size())));
}

void TsbTextWriter::writeText(std::string_view text)
{
    // A text of its own size goes to the device as it is, without a copy.
    if (!_device || (qsizetype(text.size()) < (64 << 10)
            && _pending.size() + qsizetype(text.size()) < flushSize)) {
        _pending.append(text.data(), qsizetype(text.size()));
        flushIfFull();
        return;
    }
    flush();
    writeToDevice(text.data(), qint64(text.size()));
}

void TsbTextWriter::writeToDevice(const char *data, qint64 left)
{
    if (!_status.isOk())
        return;
    // A large file goes to the disk while the rest is made, not all at its sync.
    _sinceWriteBack += left;
    if (_sinceWriteBack >= 8 * flushSize) {
        _sinceWriteBack = 0;
        if (auto *file = qobject_cast<QFileDevice *>(_device))
            UtilsNS::startWriteBack(file->handle());
    }
    // A short write is no reason of its own (a file-size limit or a full disk lets the first
    // part through): the rest is written again, and that write tells why.
    while (left > 0) {
        const qint64 written = _device->write(data, left);
        if (written <= 0) {
            _status = Status(_failure + _device->errorString());
            return;
        }
        data += written;
        left -= written;
    }
}

void TsbTextWriter::flush()
{
    if (_device)
        writeToDevice(_pending.constData(), _pending.size());
    _pending.resize(0); // keeps the reserved capacity for the next block
}

Status TsbTextWriter::finish()
{
    flush();
    return _status;
}
