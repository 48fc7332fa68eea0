#pragma once
#include <QString>
#include <QStringList>
#include <string>
#include <string_view>

// The two tables of yearfold-study, in the form of the conversion's tables (UTF-8, a header
// row, RFC 4180 quoting, numbers in the shortest text that reads back as the same double,
// "NaN" for a missing value). The scenario and variable fields given are quoted already
// (tsbCsvField).

// One row per scenario, variable, trace and period:
// Year,Month,TraceNumber,Scenario,Variable,Value
std::string_view studyValuesHeader();
// The fields a period's rows begin with: "2031,December,".
std::string studyPeriodFields(int year, int month);
// The fields that follow them in all rows of a trace of a variable: "4,dry,North below 1075,".
std::string studyTraceFields(
    qlonglong trace, const std::string &scenario, const std::string &variable);
// Appends the rows of count periods: each period's fields, the trace's, and the value.
void appendStudyValueRows(std::string &text, const std::string *periodFields,
    const std::string &traceFields, const double *values, size_t count);

// One row per scenario, variable, year and month, over the traces:
// Scenario,Variable,Year,Month,Traces,Missing,Min,P10,...,Max,Mean with the percentiles named
// as given.
std::string studyStatisticsHeader(const QStringList &percentileNames);
// statistics holds Min, the percentiles, Max and Mean, count values in all.
void appendStudyStatisticsRow(std::string &text, const std::string &scenario,
    const std::string &variable, int year, int month, int traces, int missing,
    const double *statistics, size_t count);

// The English name of month 1 to 12 ("January"); an empty text for any other number.
const QString &tableMonthName(int month);
