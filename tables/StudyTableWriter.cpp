#include "tables/StudyTableWriter.h"
#include "tables/TsbTableWriter.h"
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

void appendStudyValueRow(std::string &text, int year, int month, qlonglong trace,
    const std::string &scenario, const std::string &variable, double value)
{
    text += std::to_string(year);
    text += monthField(month);
    text += std::to_string(trace);
    text += ',';
    text += scenario;
    text += ',';
    text += variable;
    text += ',';
    appendTableNumber(text, value);
    text += '\n';
}

std::string studyStatisticsHeader(const QStringList &percentileNames)
{
    std::string header = "Scenario,Variable,Year,Month,Traces,Missing,Min";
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
