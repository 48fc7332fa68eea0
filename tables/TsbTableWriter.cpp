#include "tables/TsbTableWriter.h"
#include "tables/TableStatistics.h"
#include "tables/TsbAnnualValues.h"
#include "tsb/TsbDateTime.h"
#include "tsb/TsbPackage.h"
#include "tsb/TsbTextWriter.h"
#include "utils/WorkerThreads.h"
#include "utils/PerThread.h"
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <string>

namespace {

const char valuesHeader[]
    = "Run Number,Trace Number,Object.Slot,Timestep,Slot Value,Unit,Scale,Year,Method,Scenario\n";
const char statisticsHeader[] = "Object.Slot,Unit,Scale,Method,Year,Timestep,Scenario,Runs,"
                                "Missing,Min,P10,P25,Median,P75,P90,Max,Mean\n";

std::string bytes(const QByteArray &text)
{
    return std::string(text.constData(), size_t(text.size()));
}

std::vector<TsbSlotFields> slotFields(const TsbPackage &result)
{
    std::vector<TsbSlotFields> fields;
    for (int s = 0; s < result.slotCount(); ++s) {
        const TsbSlot &slot = result.slot(s);
        fields.push_back(tsbSlotFields(
            slot.label(), slot._units.value(0), slot._scales.value(0), slot._methods.value(0)));
    }
    return fields;
}

// A timestep label's time, for ordering and matching the labels of different runs.
qint64 minutesOf(const QString &label)
{
    return parseTsbDateTime(label).toMSecsSinceEpoch() / 60000;
}

// Formats count items in parallel, a batch at a time so the text held stays small, and
// writes them in order. A batch is at least two items a thread and holds about
// itemsPerBatch items: the threads' start costs more than formatting a few small items.
Status writeInOrder(int count, int itemsPerBatch, TsbTextWriter &writer,
    const std::function<void(int item, std::string &text)> &format)
{
    const int threads = UtilsNS::workerThreadCount();
    const int batch = threads > 1 ? std::max(2 * threads, itemsPerBatch) : 1;
    const auto formatBatch = [&](int first, std::vector<std::string> &texts) {
        texts.resize(size_t(std::min(batch, count - first)));
        UtilsNS::parallelFor(threads, texts.size(), [&](size_t i) {
            texts[i].clear(); // keeps its capacity for a later batch
            format(first + int(i), texts[i]);
        });
    };
    // One batch is written while the threads format the next.
    std::vector<std::string> writing, formatting;
    if (count > 0)
        formatBatch(0, writing);
    static UtilsNS::BackgroundJob &formatter = *new UtilsNS::BackgroundJob; // as the pool
    for (int first = 0; first < count; first += batch) {
        const int next = first + batch;
        if (next < count)
            formatter.start([&, next] { formatBatch(next, formatting); });
        for (const std::string &text : writing)
            writer.writeText(text);
        if (next < count) {
            formatter.wait();
            writing.swap(formatting);
        }
    }
    return writer.finish();
}

} // namespace

QString tsbTableTimestep(const QString &label, int &year)
{
    const QDateTime end = parseTsbDateTime(label);
    if (!end.isValid()) {
        year = 0;
        return QString();
    }
    // A label marks the end of its timestep: the year's last day is the day it ends in.
    const QDate day = end.addSecs(-60).date();
    year = day.year();
    return QStringLiteral("%1-%2-%3 23:59:00")
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'))
        .arg(day.year(), 4, 10, QLatin1Char('0'));
}

QByteArray tsbCsvField(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n')
        && !bytes.contains('\r'))
        return bytes;
    QByteArray quoted = bytes;
    quoted.replace("\"", "\"\"");
    return '"' + quoted + '"';
}

std::string_view tsbValuesTableHeader()
{
    return valuesHeader;
}

TsbSlotFields tsbSlotFields(
    const QString &label, const QString &unit, double scale, const QString &method)
{
    std::string scaleField;
    appendTableNumber(scaleField, scale);
    return { bytes(tsbCsvField(label)), bytes(tsbCsvField(unit)), scaleField,
        bytes(tsbCsvField(method)) };
}

std::vector<TsbYearFields> tsbYearFields(const QStringList &labels)
{
    std::vector<TsbYearFields> years;
    for (const QString &label : labels) {
        int year = 0;
        const QString timestep = tsbTableTimestep(label, year);
        years.push_back({ bytes(tsbCsvField(timestep)) + ',', std::to_string(year) });
    }
    return years;
}

qlonglong tsbTraceNumber(const TsbRun &run, int runIndex)
{
    bool ok = false;
    const qlonglong trace = run._trace.trimmed().toLongLong(&ok);
    return run._hasTrace && ok ? trace : qlonglong(runIndex) + 1;
}

std::string tsbRunFields(const TsbRun &run, int runIndex)
{
    return std::to_string(runIndex + 1) + ',' + std::to_string(tsbTraceNumber(run, runIndex));
}

void appendTableNumber(std::string &text, double value)
{
    if (!std::isfinite(value)) {
        text += "NaN";
        return;
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, size_t(result.ptr - buffer));
}

void appendTsbValueRows(std::string &text, const std::string &runFields, const TsbSlotFields &slot,
    const std::string &scenario, const std::vector<TsbYearFields> &years, const double *values,
    size_t count)
{
    // A row is the run and slot's head, the year's timestep, the value, the slot's unit, the
    // year and the slot's tail, copied in as they stand. The rows are made in a buffer of
    // the thread's, large enough for the longest values, and text takes only what they
    // hold.
    count = std::min(count, years.size());
    const std::string head = runFields + ',' + slot.label + ',';
    const std::string unit = ',' + slot.unit + ',' + slot.scale + ',';
    const std::string tail = ',' + slot.method + ',' + scenario + '\n';
    constexpr size_t longestValue = 32; // the shortest round trip of a double is 24 at most
    size_t bound = count * (head.size() + unit.size() + tail.size() + longestValue);
    for (size_t y = 0; y < count; ++y)
        bound += years[y].timestep.size() + years[y].year.size();
    struct RowsTag;
    std::string &rows = UtilsNS::perThread<std::string, RowsTag>();
    if (rows.size() < bound)
        rows.resize(bound);
    char *out = rows.data();
    const auto put = [&out](const std::string &part) {
        std::memcpy(out, part.data(), part.size());
        out += part.size();
    };
    for (size_t y = 0; y < count; ++y) {
        put(head);
        put(years[y].timestep);
        const double value = values[y];
        if (std::isfinite(value)) {
            out = std::to_chars(out, out + longestValue, value).ptr;
        } else {
            std::memcpy(out, "NaN", 3);
            out += 3;
        }
        put(unit);
        put(years[y].year);
        put(tail);
    }
    const size_t length = size_t(out - rows.data());
    if (text.empty() && text.capacity() < length)
        text = std::string(rows.data(), length); // no room to spare: texts are held a while
    else
        text.append(rows.data(), length);
}

QString tsbTableFailure(const QString &name)
{
    return QStringLiteral("Cannot write table file %1: ").arg(name);
}

Status writeTsbValuesTable(
    const TsbPackage &result, const QString &scenario, QIODevice *device, const QString &name)
{
    TsbTextWriter writer(device, tsbTableFailure(name));
    writer.writeText(tsbValuesTableHeader());
    const std::vector<TsbSlotFields> slots = slotFields(result);
    const std::string scenarioField = bytes(tsbCsvField(scenario));
    // An item is a few slots of one run, some five hundred rows: the text in flight (two
    // batches of items) stays a few megabytes, below the annual values themselves.
    const int runs = result.preamble()._numberOfRuns;
    int mostYears = 1;
    for (int k = 0; k < runs; ++k)
        mostYears = std::max(mostYears, int(result.run(k)._timesteps.size()));
    const int slotsPerItem = std::max(1, 500 / mostYears);
    const int itemsPerRun = std::max(1, (int(slots.size()) + slotsPerItem - 1) / slotsPerItem);
    return writeInOrder(runs * itemsPerRun, 0, writer, [&](int item, std::string &text) {
        const int k = item / itemsPerRun;
        const int firstSlot = item % itemsPerRun * slotsPerItem;
        const int endSlot = std::min(int(slots.size()), firstSlot + slotsPerItem);
        const TsbRun &run = result.run(k);
        const std::string runFields = tsbRunFields(run, k);
        const std::vector<TsbYearFields> years = tsbYearFields(run._timesteps);
        for (int s = firstSlot; s < endSlot; ++s) {
            const TsbSeries &values = result.valuesRef(k, s);
            appendTsbValueRows(text, runFields, slots[size_t(s)], scenarioField, years,
                values.data(), values.size());
        }
    });
}

namespace {

// The statistics table of the slots result describes over runs runs, with the labels and
// values labelsOf and valuesOf give for a run (and a slot).
Status writeStatistics(const TsbPackage &result, int runs,
    const std::function<const QStringList &(int run)> &labelsOf,
    const std::function<const double *(int run, int slot, size_t &count)> &valuesOf,
    const QString &scenario, QIODevice *device, const QString &name)
{
    TsbTextWriter writer(device, tsbTableFailure(name));
    writer.writeText(std::string_view(statisticsHeader));
    const std::vector<TsbSlotFields> slots = slotFields(result);
    const std::string scenarioField = bytes(tsbCsvField(scenario));
    // The distinct annual timesteps of all runs, in time order: runs of different ranges
    // share some years and not others. The runs of a range share their labels, so each
    // list of labels is read once.
    struct Timestep
    {
        int index = 0;
        std::string fields; // "year,timestep"
    };
    std::map<qint64, Timestep> timesteps; // by minutes since the epoch
    std::vector<const QStringList *> lists; // the distinct lists of labels
    std::vector<int> listOfRun(size_t(std::max(runs, 0)));
    for (int k = 0; k < runs; ++k) {
        const QStringList &labels = labelsOf(k);
        if (lists.empty() || *lists.back() != labels) {
            lists.push_back(&labels);
            for (const QString &label : labels) {
                Timestep &timestep = timesteps[minutesOf(label)];
                if (!timestep.fields.empty())
                    continue;
                int year = 0;
                const QString text = tsbTableTimestep(label, year);
                timestep.fields = std::to_string(year) + ',' + bytes(tsbCsvField(text));
            }
        }
        listOfRun[size_t(k)] = int(lists.size()) - 1;
    }
    int distinct = 0;
    for (auto &entry : timesteps)
        entry.second.index = distinct++;
    // Where each timestep stands in each list of labels (-1: not there).
    std::vector<std::vector<int>> yearOfStep;
    for (const QStringList *labels : lists) {
        std::vector<int> &years = yearOfStep.emplace_back(size_t(timesteps.size()), -1);
        for (int y = 0; y < labels->size(); ++y)
            years[size_t(timesteps.at(minutesOf(labels->at(y))).index)] = y;
    }
    std::vector<const std::string *> stepFields(timesteps.size());
    for (const auto &entry : timesteps)
        stepFields[size_t(entry.second.index)] = &entry.second.fields;

    // A slot's rows are one a timestep: a batch holds some 5,000 rows, under a megabyte.
    const int slotsPerBatch = 5000 / std::max(distinct, 1);
    const Status status =
        writeInOrder(int(slots.size()), slotsPerBatch, writer, [&](int s, std::string &text) {
            // The slot's series of every run, then its values timestep by timestep: a
            // thread holds one timestep's values across the runs.
            std::vector<const double *> &series
                = UtilsNS::perThread<std::vector<const double *>>();
            std::vector<size_t> &counts = UtilsNS::perThread<std::vector<size_t>>();
            std::vector<double> &sorted = UtilsNS::perThread<std::vector<double>>();
            series.resize(size_t(std::max(runs, 0)));
            counts.resize(series.size());
            for (int k = 0; k < runs; ++k)
                series[size_t(k)] = valuesOf(k, s, counts[size_t(k)]);
            for (size_t t = 0; t < size_t(distinct); ++t) {
                sorted.clear();
                int counted = 0;
                int missing = 0;
                for (int k = 0; k < runs; ++k) {
                    const int y = yearOfStep[size_t(listOfRun[size_t(k)])][t];
                    if (y < 0)
                        continue;
                    ++counted;
                    const double value = size_t(y) < counts[size_t(k)]
                        ? series[size_t(k)][y]
                        : std::numeric_limits<double>::quiet_NaN();
                    if (std::isfinite(value))
                        sorted.push_back(value);
                    else
                        ++missing;
                }
                if (counted == 0)
                    continue;
                tsbSortValues(sorted.data(), sorted.data() + sorted.size());
                const double mean = tsbMean(sorted);
                text += slots[size_t(s)].label;
                text += ',';
                text += slots[size_t(s)].unit;
                text += ',';
                text += slots[size_t(s)].scale;
                text += ',';
                text += slots[size_t(s)].method;
                text += ',';
                text += *stepFields[t];
                text += ',';
                text += scenarioField;
                text += ',' + std::to_string(counted) + ',' + std::to_string(missing);
                for (const double p : { 0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0 }) {
                    text += ',';
                    appendTableNumber(text, tsbQuantile(sorted, p));
                }
                text += ',';
                appendTableNumber(text, mean);
                text += '\n';
            }
        });
    return status;
}

} // namespace

Status writeTsbStatisticsTable(
    const TsbPackage &result, const QString &scenario, QIODevice *device, const QString &name)
{
    return writeStatistics(
        result, result.preamble()._numberOfRuns,
        [&result](int run) -> const QStringList & { return result.run(run)._timesteps; },
        [&result](int run, int slot, size_t &count) {
            const TsbSeries &values = result.valuesRef(run, slot);
            count = values.size();
            return values.data();
        },
        scenario, device, name);
}

Status writeTsbStatisticsTable(const TsbPackage &described, const TsbAnnualValues &values,
    const QString &scenario, QIODevice *device, const QString &name)
{
    return writeStatistics(
        described, values.runCount(),
        [&values](int run) -> const QStringList & { return values.labels(run); },
        [&values](int run, int slot, size_t &count) { return values.values(run, slot, count); },
        scenario, device, name);
}
