#pragma once
#include "tables/TableStatistics.h"
#include "utils/Status.h"
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <string>
#include <string_view>
#include <vector>
class QIODevice;
class TsbAnnualValues;
class TsbPackage;
class TsbRun;

// The annual values of a converted package as CSV tables for analysis (R, pandas, a
// spreadsheet): UTF-8 text, a header row, RFC 4180 quoting, numbers in the shortest text
// that reads back as the same double and "NaN" for a missing value. Every row says which
// scenario (the folder of the source file), run and trace it comes from, so the tables of
// several scenarios stack. Runs are formatted in parallel and written in order; a failed
// write is "Cannot write table file " and the name given, then the device's reason.

// One row per run, slot and year:
// Run Number,Trace Number,Object.Slot,Timestep,Slot Value,Unit,Scale,Year,Method,Scenario
// Slot Value times Scale is the value in Unit, as the TSB file holds them.
Status writeTsbValuesTable(
    const TsbPackage &result, const QString &scenario, QIODevice *device, const QString &name);

// The values table a slot of a run at a time, for a conversion that writes it as it goes.
// The header row:
std::string_view tsbValuesTableHeader();
// The fields all rows of a slot repeat, quoted once.
struct TsbSlotFields
{
    std::string label; // Object.Slot
    std::string unit;
    std::string scale;
    std::string method;
};
TsbSlotFields tsbSlotFields(
    const QString &label, const QString &unit, double scale, const QString &method);
// The fields of a run's annual timesteps, from their labels: the table's timestep and a
// comma, and the year.
struct TsbYearFields
{
    std::string timestep;
    std::string year;
};
std::vector<TsbYearFields> tsbYearFields(const QStringList &labels);
// The run number and trace number fields of a run's rows.
std::string tsbRunFields(const TsbRun &run, int runIndex);
// The run's trace: its trace line as a number when it holds one, else its position from 1.
qlonglong tsbTraceNumber(const TsbRun &run, int runIndex);
// Appends the rows of one slot of one run: count values, one a year. scenario is the
// quoted scenario field.
void appendTsbValueRows(std::string &text, const std::string &runFields, const TsbSlotFields &slot,
    const std::string &scenario, const std::vector<TsbYearFields> &years, const double *values,
    size_t count);
// "Cannot write table file " and name, as a failed write of a table begins.
QString tsbTableFailure(const QString &name);

// One row per slot and annual timestep, over the runs that have it:
// Object.Slot,Unit,Scale,Method,Year,Timestep,Scenario,Runs,Missing,Min,P10,P25,Median,P75,P90,
// Max,Mean
Status writeTsbStatisticsTable(
    const TsbPackage &result, const QString &scenario, QIODevice *device, const QString &name);
// The same for the slots described holds (its runs and values are not read) over the runs
// kept in values.
Status writeTsbStatisticsTable(const TsbPackage &described, const TsbAnnualValues &values,
    const QString &scenario, QIODevice *device, const QString &name);

// The table's timestep of an annual label, as the simulation tools' CSV exports write it:
// the month, day and year of the year's last day and the end of that day
// ("12-31-2019 23:59:00" for "2019-12-31 24:00"), with its calendar year. Empty for a label
// that is no date-time.
QString tsbTableTimestep(const QString &label, int &year);

// A CSV field: quoted, with its quotes doubled, when it holds a comma, a quote or a line end.
QByteArray tsbCsvField(const QString &text);
// Appends a number in the shortest text that reads back as the same double; "NaN" for a
// value that is not finite.
void appendTableNumber(std::string &text, double value);
