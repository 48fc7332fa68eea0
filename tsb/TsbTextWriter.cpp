#include "tsb/TsbTextWriter.h"
#include <QIODevice>
#include <charconv>
#include <cmath>

namespace {
// Fixed notation of the largest double takes 309 digits, a sign, a point and 12 decimals.
constexpr qsizetype maxValueChars = 330;
} // namespace

qsizetype formatTsbValue(double value, char *out, qsizetype capacity)
{
    // The stream writes negative zero without its sign.
    if (value == 0.0)
        value = 0.0;
    const auto result = std::to_chars(out, out + capacity, value, std::chars_format::fixed, 12);
    return result.ptr - out;
}

TsbTextWriter::TsbTextWriter(QIODevice *device)
    : _device(device)
{
    _pending.reserve(flushSize + maxValueChars + 1);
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

void TsbTextWriter::flush()
{
    if (_status.isOk() && !_pending.isEmpty()) {
        const qint64 written = _device->write(_pending);
        if (written != _pending.size())
            _status = Status(QStringLiteral("Cannot write TSB file: ") + _device->errorString());
    }
    _pending.resize(0); // keeps the reserved capacity for the next block
}

Status TsbTextWriter::finish()
{
    flush();
    return _status;
}
