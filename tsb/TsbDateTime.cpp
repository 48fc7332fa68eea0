#include "tsb/TsbDateTime.h"

namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Reads between minDigits and maxDigits ASCII digits at position; false when there are
// fewer, or more digits follow directly.
bool readNumber(const QString &text, qsizetype &position, int minDigits, int maxDigits, int &value)
{
    value = 0;
    int digits = 0;
    while (position < text.size() && isDigit(text.at(position))) {
        if (++digits > maxDigits)
            return false;
        value = value * 10 + (text.at(position).unicode() - '0');
        ++position;
    }
    return digits >= minDigits;
}

bool readSeparator(const QString &text, qsizetype &position, char separator)
{
    if (position >= text.size() || text.at(position) != QLatin1Char(separator))
        return false;
    ++position;
    return true;
}

// The calendar reading of "yyyy-M-d h:mm": four-digit year (a minus sign allowed, as the
// toolkit allows it), one or two digits for month, day and hour (leading zeros allowed),
// exactly two for the minutes, nothing else. A text ending in "24:00" is midnight at the
// end of its day. Gives the day and the minutes into it.
bool readTsbDateTime(const QString &text, QDate &date, int &minutes)
{
    qsizetype position = 0;
    int year, month, day, hour, minute;
    const bool negativeYear = readSeparator(text, position, '-');
    if (!readNumber(text, position, 4, 4, year) || !readSeparator(text, position, '-')
        || !readNumber(text, position, 1, 2, month) || !readSeparator(text, position, '-')
        || !readNumber(text, position, 1, 2, day) || !readSeparator(text, position, ' ')
        || !readNumber(text, position, 1, 2, hour) || !readSeparator(text, position, ':')
        || !readNumber(text, position, 2, 2, minute) || position != text.size())
        return false;
    date = QDate(negativeYear ? -year : year, month, day);
    if (!date.isValid())
        return false;
    // The hour field of a text ending in "24:00" is exactly "24": a longer one fails above.
    if (hour == 24 && minute == 0 && text.endsWith(endOfDayText)) {
        date = date.addDays(1);
        minutes = 0;
        return date.isValid();
    }
    if (hour > 23 || minute > 59)
        return false;
    minutes = hour * 60 + minute;
    return true;
}

QString formatCalendarDateTime(const QDate &date, const QString &clock)
{
    return QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0')) + QLatin1Char('-')
        + QString::number(date.month()) + QLatin1Char('-') + QString::number(date.day())
        + QLatin1Char(' ') + clock;
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Advances over between minDigits and maxDigits digits; false when the count is outside.
bool skipDigits(std::string_view text, size_t &position, size_t minDigits, size_t maxDigits)
{
    size_t digits = 0;
    while (position < text.size() && isAsciiDigit(text[position])) {
        ++digits;
        ++position;
    }
    return digits >= minDigits && digits <= maxDigits;
}

bool skipSeparator(std::string_view text, size_t &position, char separator)
{
    if (position >= text.size() || text[position] != separator)
        return false;
    ++position;
    return true;
}

} // namespace

QDateTime parseTsbDateTime(const QString &text)
{
    QDate date;
    int minutes = 0;
    if (!readTsbDateTime(text, date, minutes))
        return QDateTime();
    return QDateTime(date, QTime(minutes / 60, minutes % 60), Qt::UTC);
}

bool tsbDateTimeMinutes(const QString &text, qint64 &minutes)
{
    QDate date;
    int minuteOfDay = 0;
    if (!readTsbDateTime(text, date, minuteOfDay))
        return false;
    const qint64 epochDay = 2440588; // the Julian day of 1970-01-01
    minutes = (date.toJulianDay() - epochDay) * 1440 + minuteOfDay;
    return true;
}

QString formatTsbDateTime(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return QString();
    const QTime time = dateTime.time();
    if (time.hour() == 0 && time.minute() == 0)
        return formatCalendarDateTime(dateTime.date().addDays(-1), endOfDayText);
    return formatCalendarDateTime(dateTime.date(),
        QString::number(time.hour()) + QLatin1Char(':')
            + QStringLiteral("%1").arg(time.minute(), 2, 10, QLatin1Char('0')));
}

bool isTsbTimestepText(std::string_view text)
{
    // Greedy digit runs are exact here: every field is followed by a non-digit separator.
    size_t position = 0;
    return skipDigits(text, position, 4, 4) && skipSeparator(text, position, '-')
        && skipDigits(text, position, 1, 2) && skipSeparator(text, position, '-')
        && skipDigits(text, position, 1, 2) && skipSeparator(text, position, ' ')
        && skipDigits(text, position, 1, 2) && skipSeparator(text, position, ':')
        && skipDigits(text, position, 2, 2) && position == text.size();
}
