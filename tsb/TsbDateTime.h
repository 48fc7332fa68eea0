#pragma once
#include <QDateTime>
#include <QString>
#include <string_view>

// Date-times of a TSB file are calendar date-times with minute resolution and no time zone:
// they are held as Qt::UTC QDateTimes, so no daylight-saving gap of the machine's zone can
// move or invalidate one. Midnight is written as "24:00" of the day it ends.

const QString endOfDayText = QStringLiteral("24:00");
const QString startOfDayTwoDigitText = QStringLiteral("00:00");
const QString startOfDayText = QStringLiteral("0:00");
const QString tsbDateTimeFormat = QStringLiteral("yyyy-M-d h:mm");
// Every timestep line of a run must match this; isTsbTimestepText is its fast twin.
const QString tsbTimestepPattern = QStringLiteral("^\\d{4}-\\d{1,2}-\\d{1,2} \\d{1,2}:\\d{2}$");

// Invalid when the text does not have the form "yyyy-M-d h:mm" (or ends in "24:00").
QDateTime parseTsbDateTime(const QString &text);
// The same date-time as minutes from 1970-01-01 0:00, without making a QDateTime; false
// where parseTsbDateTime gives an invalid one.
bool tsbDateTimeMinutes(const QString &text, qint64 &minutes);
// Empty for an invalid date-time; midnight becomes "24:00" of the day before.
QString formatTsbDateTime(const QDateTime &dateTime);
// True when the bytes match the timestep pattern (ASCII digits, as the pattern's \d does
// on text decoded from Latin-1).
bool isTsbTimestepText(std::string_view text);
