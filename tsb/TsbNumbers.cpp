#include "tsb/TsbNumbers.h"
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr double powersOfTen[] = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22 };

// -?[0-9]+(\.[0-9]+)? over the whole text, with at most 19 digits in all. The digits then form
// an integer m below 10^19 and the value is m / 10^f for f fraction digits. When m is below
// 2^53 and f at most 22, m and 10^f are exact doubles and one correctly rounded division
// gives the correctly rounded value, the one std::from_chars and QString::toDouble give.
// False leaves the text to the exact rule.
bool parsePlainDecimal(std::string_view text, double &value)
{
    const char *p = text.data();
    const char *end = p + text.size();
    const bool negative = p < end && *p == '-';
    p += negative;
    const char *digitsStart = p;
    std::uint64_t mantissa = 0;
    while (p < end && unsigned(*p - '0') < 10)
        mantissa = mantissa * 10 + unsigned(*p++ - '0');
    const char *integerEnd = p;
    if (integerEnd == digitsStart)
        return false;
    const char *fractionStart = p;
    if (p < end) {
        if (*p != '.')
            return false;
        fractionStart = ++p;
        while (p < end && unsigned(*p - '0') < 10)
            mantissa = mantissa * 10 + unsigned(*p++ - '0');
        if (p != end || p == fractionStart)
            return false;
    }
    const long digits = long(integerEnd - digitsStart) + long(p - fractionStart);
    const long fractionDigits = long(p - fractionStart);
    if (digits > 19 || mantissa > (std::uint64_t(1) << 53))
        return false;
    const double magnitude = double(mantissa) / powersOfTen[fractionDigits];
    value = negative ? -magnitude : magnitude;
    return true;
}

} // namespace

qsizetype parseTsbValueLines(const char *&begin, const char *end, double *values,
    qsizetype maxCount, bool *structureLine)
{
    const char *p = begin;
    qsizetype i = 0;
    for (; i < maxCount && p < end; ++i) {
        // The common line, -?[0-9]+(\.[0-9]+)? and its line feed, is read in one pass; any
        // other line (blanks, NaN, exponents) goes the long way.
        const char *start = p;
        const bool negative = *p == '-';
        p += negative;
        const char *digitsStart = p;
        std::uint64_t mantissa = 0;
        while (unsigned(*p - '0') < 10)
            mantissa = mantissa * 10 + unsigned(*p++ - '0');
        long digits = long(p - digitsStart);
        long fractionDigits = 0;
        if (*p == '.') {
            const char *fractionStart = ++p;
            while (unsigned(*p - '0') < 10)
                mantissa = mantissa * 10 + unsigned(*p++ - '0');
            fractionDigits = long(p - fractionStart);
            digits = fractionDigits > 0 ? digits + fractionDigits : 0;
        }
        if (p < end && *p == '\n' && digits > 0 && digits <= 19
            && mantissa <= (std::uint64_t(1) << 53)) {
            const double magnitude = double(mantissa) / powersOfTen[fractionDigits];
            values[i] = negative ? -magnitude : magnitude;
            ++p;
            continue;
        }
        const char *feed = static_cast<const char *>(std::memchr(start, '\n', size_t(end - start)));
        if (!feed) {
            p = start; // not a whole line: left for the caller
            break;
        }
        const std::string_view line = trimTsbLine(std::string_view(start, size_t(feed - start)));
        values[i] = parseTsbNumber(line);
        if (structureLine && isTsbSlotEndLine(line))
            *structureLine = true;
        p = feed + 1;
    }
    begin = p;
    return i;
}

double parseTsbNumberSlow(std::string_view text)
{
    return latin1Text(text).toDouble();
}

double parseTsbNumber(std::string_view text)
{
    double value;
    if (parsePlainDecimal(text, value))
        return value;
    if (text == "NaN")
        return std::numeric_limits<double>::quiet_NaN();
    return parseTsbNumberSlow(text);
}

int parseTsbInteger(std::string_view text)
{
    // Up to nine digits and nothing else, as indices and counts mostly are: their value at
    // once; anything else (signs, blanks, overflow) as the toolkit reads it.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), digit))
        return latin1Text(text).toInt();
    int value = 0;
    for (const char c : text)
        value = value * 10 + (c - '0');
    return value;
}
