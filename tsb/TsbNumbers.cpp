#include "tsb/TsbNumbers.h"
#include <charconv>
#include <limits>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// True for -?[0-9]+(\.[0-9]+)? over the whole text: the only shape the fast path takes,
// where std::from_chars and QString::toDouble are both exact and so agree.
bool isPlainDecimal(std::string_view text)
{
    size_t i = 0;
    const size_t n = text.size();
    if (i < n && text[i] == '-')
        ++i;
    const size_t intStart = i;
    while (i < n && isDigit(text[i]))
        ++i;
    if (i == intStart)
        return false;
    if (i == n)
        return true;
    if (text[i] != '.')
        return false;
    const size_t fracStart = ++i;
    while (i < n && isDigit(text[i]))
        ++i;
    return i == n && i > fracStart;
}

} // namespace

double parseTsbNumberSlow(std::string_view text)
{
    return latin1Text(text).toDouble();
}

double parseTsbNumber(std::string_view text)
{
    if (isPlainDecimal(text)) {
        double value = 0.0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        if (result.ec == std::errc() && result.ptr == text.data() + text.size())
            return value;
    } else if (text == "NaN") {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return parseTsbNumberSlow(text);
}

int parseTsbInteger(std::string_view text)
{
    return latin1Text(text).toInt();
}
