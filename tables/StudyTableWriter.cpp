/*
 * Builds the CSV text of the values table and the statistics table, appending rows to a string the
 * caller owns. Values rows are put together from fields made beforehand for the period and the
 * trace, so the inner loop only copies them and formats one number. Statistics rows are built
 * field by field. Both take their month text from the same names.
 */
#include "tables/StudyTableWriter.h"
#include "tables/TsbTableWriter.h"
#include "utils/PerThread.h"
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

const char valuesHeader[] = "Year,Month,TraceNumber,Scenario,Variable,Value\n";

const QString monthNames[] = { QStringLiteral("January"), QStringLiteral("February"),
    QStringLiteral("March"), QStringLiteral("April"), QStringLiteral("May"), QStringLiteral("June"),
    QStringLiteral("July"), QStringLiteral("August"), QStringLiteral("September"),
    QStringLiteral("October"), QStringLiteral("November"), QStringLiteral("December") };

// ",January," and so on: the month field with the commas around it.
const std::string &monthField(int month)
{
    // Built once, on the first call, and only read afterwards, so threads can share it.
    static const std::vector<std::string> fields = [] {
        std::vector<std::string> all(13, std::string(","));
        for (int m = 1; m <= 12; ++m)
            all[size_t(m)] = ',' + monthNames[m - 1].toStdString() + ',';
        return all;
    }();
    return fields[size_t(month >= 1 && month <= 12 ? month : 0)];
}

} // namespace

std::string_view studyValuesHeader()
{
    return valuesHeader;
}

std::string studyPeriodFields(int year, int month)
{
    return std::to_string(year) + monthField(month);
}

std::string studyTraceFields(
    qlonglong trace, const std::string &scenario, const std::string &variable)
{
    // Ends with a comma so that the value can follow directly.
    return std::to_string(trace) + ',' + scenario + ',' + variable + ',';
}

void appendStudyValueRows(std::string &text, const std::string *periodFields,
    const std::string &traceFields, const double *values, size_t count)
{
    // The rows are made in a buffer of the thread's, large enough for the longest values,
    // and text takes only what they hold.
    constexpr size_t longestValue = 32; // the shortest round trip of a double is 24 at most
    // An upper bound, since the loop below writes without checking. With "2031,December," (14) and
    // "4,dry,North below 1075," (23), a row reserves 14 + 23 + 32 + 1 = 70 bytes.
    size_t bound = count * (traceFields.size() + longestValue + 1);
    for (size_t i = 0; i < count; ++i)
        bound += periodFields[i].size();
    std::string &rows = UtilsNS::perThread<std::string, struct StudyRows>();
    // The buffer only grows and keeps old text past the new rows, so its size says nothing of what
    // this call wrote; out marks the end.
    if (rows.size() < bound)
        rows.resize(bound);
    char *out = rows.data();
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(out, periodFields[i].data(), periodFields[i].size());
        out += periodFields[i].size();
        std::memcpy(out, traceFields.data(), traceFields.size());
        out += traceFields.size();
        if (std::isfinite(values[i])) {
            // The result's error code needs no check, as 32 characters hold any double; ptr is the
            // end of the number, with no terminator written.
            out = std::to_chars(out, out + longestValue, values[i]).ptr;
        } else {
            // Infinite values are written as NaN too.
            std::memcpy(out, "NaN", 3);
            out += 3;
        }
        *out++ = '\n';
    }
    text.append(rows.data(), size_t(out - rows.data()));
}

std::string studyStatisticsHeader(const QStringList &percentileNames)
{
    std::string header = "Scenario,Variable,Year,Month,Traces,Missing,Min";
    // The names are quoted here, unlike the scenario and variable fields of the rows, which arrive
    // quoted.
    for (const QString &name : percentileNames)
        header += ',' + tsbCsvField(name).toStdString();
    header += ",Max,Mean\n";
    return header;
}

void appendStudyStatisticsRow(std::string &text, const std::string &scenario,
    const std::string &variable, int year, int month, int traces, int missing,
    const double *statistics, size_t count)
{
    text += scenario;
    text += ',';
    text += variable;
    text += ',';
    text += std::to_string(year);
    text += monthField(month);
    text += std::to_string(traces);
    text += ',';
    text += std::to_string(missing);
    for (size_t i = 0; i < count; ++i) {
        text += ',';
        appendTableNumber(text, statistics[i]);
    }
    text += '\n';
}

const QString &tableMonthName(int month)
{
    static const QString none;
    return month >= 1 && month <= 12 ? monthNames[month - 1] : none;
}
