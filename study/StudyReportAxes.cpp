/*
 * Turns raw numbers into what a reader sees on an axis or in a table: round tick positions, whole
 * years and grouped text. Value ticks take the range divided by the tick limit as a rough step,
 * round it up and then round both ends outwards to multiples of it. Year ticks stay inside their
 * range instead. The functions share no state.
 */
#include "study/StudyReportAxes.h"
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// The step of 1, 2 or 5 times a power of ten at or above rough, with that power.
double roundStep(double rough, int &power)
{
    // rough must be finite and above zero for the logarithm. For 30 the power is 1 and the unit
    // 10, so 10 and 20 are passed over and 50 is returned.
    power = int(std::floor(std::log10(rough)));
    double unit = std::pow(10.0, power);
    for (const double multiple : { 1.0, 2.0, 5.0, 10.0 }) {
        if (multiple * unit >= rough * (1.0 - 1e-9)) {
            if (multiple == 10.0)
                ++power;
            return multiple * unit;
        }
    }
    return 10.0 * unit;
}

} // namespace

StudyReportTicks studyReportValueTicks(double low, double high, int maxTicks)
{
    StudyReportTicks ticks;
    maxTicks = std::max(1, maxTicks);
    // Ends left at infinity, as by a search that met no value, give the axis 0 to 1.
    if (!std::isfinite(low) || !std::isfinite(high) || low > high) {
        low = 0.0;
        high = 1.0;
    }
    if (high - low <= std::max(std::fabs(low), std::fabs(high)) * 1e-12) {
        // One value: a band of a tenth of its size on either side, or 1 around 0.
        const double half = low == 0.0 ? 1.0 : std::fabs(low) * 0.1;
        low -= half;
        high += half;
    }
    int power = 0;
    double step = roundStep((high - low) / maxTicks, power);
    // A value a rounding error past a multiple of the step counts as that multiple.
    const auto firstOf = [&](double step) { return std::floor(low / step + 1e-9); };
    const auto lastOf = [&](double step) { return std::ceil(high / step - 1e-9); };
    double first = firstOf(step);
    double last = lastOf(step);
    // For 0.9 to 10.1 with at most 5, the step 2 runs from 0 to 12, six steps; 2 * 1.5 then rounds
    // up to 5, with ticks 0, 5, 10 and 15.
    while (last - first > maxTicks) { // rounding the ends out can add a step
        step = roundStep(step * 1.5, power);
        first = firstOf(step);
        last = lastOf(step);
    }
    ticks.step = step;
    ticks.decimals = std::max(0, -power);
    ticks.low = first * step;
    ticks.high = last * step;
    for (double k = first; k <= last; k += 1.0)
        ticks.values.push_back(k * step == 0.0 ? 0.0 : k * step); // never -0
    return ticks;
}

std::vector<int> studyReportYearTicks(double low, double high, int maxTicks)
{
    std::vector<int> years;
    const int first = int(std::ceil(low - 1e-9));
    const int last = int(std::floor(high + 1e-9));
    if (last < first)
        return years;
    maxTicks = std::max(1, maxTicks);
    for (long long unit = 1;; unit *= 10) {
        for (const long long multiple : { 1, 2, 5 }) {
            const long long step = multiple * unit;
            // Rounds up to a multiple of step, 2024 to 2025 for 5. Division truncates towards
            // zero, which is already upwards for a negative year.
            const long long from = (first + (first >= 0 ? step - 1 : 0)) / step * step;
            const long long count = from > last ? 0 : (last - from) / step + 1;
            if (count <= maxTicks || step > 100000) {
                for (long long year = from; year <= last; year += step)
                    years.push_back(int(year));
                // 2021 to 2024 with one tick allowed reaches step 5, which has no multiple there,
                // so the first year stands in.
                if (years.empty())
                    years.push_back(first);
                return years;
            }
        }
    }
}

std::string studyReportNumber(double value, int decimals)
{
    if (!std::isfinite(value))
        return std::isnan(value) ? "NaN" : (value > 0 ? "Inf" : "-Inf");
    // The longest double has 309 whole digits; a sign, a point and 20 decimals still fit.
    char text[400];
    const std::to_chars_result written = std::to_chars(
        text, text + sizeof text, value, std::chars_format::fixed, std::clamp(decimals, 0, 20));
    std::string plain(text, written.ptr);
    if (plain.find_first_not_of("-0.") == std::string::npos && plain.front() == '-')
        plain.erase(0, 1); // -0.00 is 0.00
    const size_t start = plain.front() == '-' ? 1 : 0;
    size_t end = plain.find('.');
    if (end == std::string::npos)
        end = plain.size();
    std::string grouped = plain.substr(0, start);
    for (size_t i = start; i < end; ++i) {
        grouped += plain[i];
        // Digits left before the point: 1234567 gets its commas after the 1 and the 4.
        const size_t left = end - i - 1;
        if (left > 0 && left % 3 == 0)
            grouped += ',';
    }
    grouped += plain.substr(end);
    return grouped;
}

std::string studyReportValue(double value)
{
    if (!std::isfinite(value))
        return studyReportNumber(value, 0);
    const double magnitude = std::fabs(value);
    if (value != 0.0 && (magnitude >= 1e15 || magnitude < 1e-4)) {
        char text[64];
        std::snprintf(text, sizeof text, "%.5g", value);
        return text;
    }
    if (value == 0.0)
        return "0";
    // 1081.5 has 4 whole digits, so 2 decimals: "1,081.50", trimmed below to "1,081.5".
    const int whole = int(std::floor(std::log10(magnitude))) + 1; // digits before the point
    std::string text = studyReportNumber(value, std::max(0, 6 - whole));
    // Without a point the zeros belong to the whole part: 1,200,000 must keep them.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    return text == "-0" ? "0" : text;
}
