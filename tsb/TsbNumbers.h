#pragma once
#include <QString>
#include <string_view>

// The number rules of the TSB format, on raw bytes. Lines are trimmed of blank, tab,
// carriage return, line feed, vertical tab and form feed; numbers follow
// QString::toDouble (blanks around, NaN and inf in any letter case, garbage as 0.0).

inline bool isTsbSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline std::string_view trimTsbLine(std::string_view line)
{
    size_t begin = 0;
    size_t end = line.size();
    while (begin < end && isTsbSpace(line[begin]))
        ++begin;
    while (end > begin && isTsbSpace(line[end - 1]))
        --end;
    return line.substr(begin, end - begin);
}

inline QString latin1Text(std::string_view bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A value or scale: the plain decimals models write take a std::from_chars fast path; all
// else goes through QString::toDouble, whose result (0.0 on failure, inf on overflow) counts.
double parseTsbNumber(std::string_view text);
// Parses up to maxCount whole value lines of [begin, end) into values and moves begin past
// them; stops before a line that has no line feed in the range. The byte at end must be
// readable and no digit, point or minus sign (a line feed or a zero byte): the scans stop
// there without a bounds test. Returns the number of values parsed. The hot loop. A line
// that is a structure line of a slot ("END_COLUMN", "END_SLOT") reads as 0.0, as any text
// that is no number does, and sets structureLine when it is given.
qsizetype parseTsbValueLines(const char *&begin, const char *end, double *values,
    qsizetype maxCount, bool *structureLine = nullptr);
// True for a trimmed line that ends a slot's column or the slot: where a value line should
// be, it means the values ended before their count.
inline bool isTsbSlotEndLine(std::string_view trimmed)
{
    return trimmed == "END_COLUMN" || trimmed == "END_SLOT";
}
// The exact rule alone, for the differential test of the fast path.
double parseTsbNumberSlow(std::string_view text);
// An integer keyword value: QString::toInt in base 10, blanks allowed, 0 for garbage.
int parseTsbInteger(std::string_view text);
