/*
 * Turns a package's runs and slots into two CSV tables: one of single values, and one of
 * statistics across runs. Each table function first prepares its text fields as CSV-ready bytes,
 * then gives writeInOrder a callback that formats one numbered item. Items are formatted on
 * several threads but reach the writer in item order, so the output does not depend on thread
 * timing. The callbacks read the package and the prepared fields concurrently, so these must not
 * change until the table is done.
 */
#include "tsb/TsbTableWriter.h"
#include "tsb/TsbDateTime.h"
#include "tsb/TsbPackage.h"
#include "tsb/TsbTextWriter.h"
#include "utils/WorkerThreads.h"
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

namespace {

// The column order here must match the order in which appendTsbValueRows copies its parts.
const char valuesHeader[]
    = "Run Number,Trace Number,Object.Slot,Timestep,Slot Value,Unit,Year,Method,Scenario\n";
// Min to Max are the seven quantiles of the loop in writeTsbStatisticsTable, in the same order.
const char statisticsHeader[] = "Object.Slot,Unit,Method,Year,Timestep,Scenario,Runs,Missing,"
                                "Min,P10,P25,Median,P75,P90,Max,Mean\n";

// Appends the shortest decimal text that reads back as the same double, so 0.1 gives "0.1" and no
// digits are lost.
void appendNumber(std::string &text, double value)
{
    // Infinities are written as NaN too.
    if (!std::isfinite(value)) {
        text += "NaN";
        return;
    }
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, size_t(result.ptr - buffer));
}

std::string bytes(const QByteArray &text)
{
    return std::string(text.constData(), size_t(text.size()));
}

// The result is indexed by slot number. A slot with no units or methods gets an empty field,
// because value(0) returns an empty string for an empty list.
std::vector<TsbSlotFields> slotFields(const TsbPackage &result)
{
    std::vector<TsbSlotFields> fields;
    for (int s = 0; s < result.slotCount(); ++s) {
        const TsbSlot &slot = result.slot(s);
        fields.push_back(
            tsbSlotFields(slot.label(), slot._units.value(0), slot._methods.value(0)));
    }
    return fields;
}

// A timestep label's time, for ordering and matching the labels of different runs.
qint64 minutesOf(const QString &label)
{
    return parseTsbDateTime(label).toMSecsSinceEpoch() / 60000;
}

// Formats count items in parallel, a batch at a time so the text held stays small, and
// writes them in order.
Status writeInOrder(int count, TsbTextWriter &writer,
    const std::function<void(int item, std::string &text)> &format)
{
    const int threads = UtilsNS::workerThreadCount();
    // With 8 threads a batch is 16 items; with one thread each item is written before the next
    // batch is due.
    const int batch = threads > 1 ? 2 * threads : 1;
    const auto formatBatch = [&](int first, std::vector<std::string> &texts) {
        // The last batch may be shorter: 20 items in batches of 16 leave 4, and the resize drops
        // texts of an earlier batch that would otherwise be written again.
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
    // All calls share this one job, which is created on first use and not deleted, so no
    // destructor runs for it at exit.
    static UtilsNS::BackgroundJob &formatter = *new UtilsNS::BackgroundJob; // as the pool
    for (int first = 0; first < count; first += batch) {
        const int next = first + batch;
        // The job touches only formatting while this thread reads only writing, so the two need no
        // lock.
        if (next < count)
            formatter.start([&, next] { formatBatch(next, formatting); });
        for (const std::string &text : writing)
            writer.writeText(text);
        // The wait must come before the swap, since the job fills formatting until then. The
        // condition has to match the one that started the job.
        if (next < count) {
            formatter.wait();
            writing.swap(formatting);
        }
    }
    // A device failure surfaces here: the writer keeps the first error and ignores later text,
    // while the remaining items are still formatted.
    return writer.finish();
}

} // namespace

// Interpolates linearly between neighbouring values. The input must be ascending and p between 0
// and 1. For {10, 20, 30, 40} and p = 0.25, h is 0.75, so j is 0, g is 0.75 and the result is
// 17.5.
double tsbQuantile(const std::vector<double> &sorted, double p)
{
    // Without this check size() - 1 would wrap around for an empty vector.
    if (sorted.empty())
        return std::nan("");
    const double h = double(sorted.size() - 1) * p;
    const size_t j = size_t(std::floor(h));
    const double g = h - double(j);
    // For p = 1, or a single value, there is no next element to interpolate towards.
    if (j + 1 >= sorted.size())
        return sorted.back();
    return sorted[j] + g * (sorted[j + 1] - sorted[j]);
}

// Gives the day in which the timestep ends, month first, with a fixed time of 23:59:00. A label
// for 1 January 2021 at 00:00 becomes "12-31-2020 23:59:00" and year 2020. An unparsable label
// gives an empty text and year 0.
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

// Quotes a field only when it holds a comma, a quote or a line break: a"b,c becomes "a""b,c".
QByteArray tsbCsvField(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n')
        && !bytes.contains('\r'))
        return bytes;
    QByteArray quoted = bytes;
    // Inner quotes are doubled before the outer pair is added, or the outer ones would be doubled
    // as well.
    quoted.replace("\"", "\"\"");
    return '"' + quoted + '"';
}

std::string_view tsbValuesTableHeader()
{
    return valuesHeader;
}

TsbSlotFields tsbSlotFields(const QString &label, const QString &unit, const QString &method)
{
    return { bytes(tsbCsvField(label)), bytes(tsbCsvField(unit)), bytes(tsbCsvField(method)) };
}

// Entry i belongs to label i. The timestep carries its trailing comma because the row code copies
// the value straight after it.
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

std::string tsbRunFields(const TsbRun &run, int runIndex)
{
    // The run's trace as a number when its trace line holds one, else its position.
    bool ok = false;
    const qlonglong trace = run._trace.trimmed().toLongLong(&ok);
    // For runIndex 2, a trace line of "7" gives "3,7", while "abc" or no trace line gives "3,3".
    return std::to_string(runIndex + 1) + ','
        + std::to_string(run._hasTrace && ok ? trace : qlonglong(runIndex) + 1);
}

void appendTsbValueRows(std::string &text, const std::string &runFields, const TsbSlotFields &slot,
    const std::string &scenario, const std::vector<TsbYearFields> &years, const double *values,
    size_t count)
{
    // A row is the run and slot's head, the year's timestep, the value, the slot's unit, the
    // year and the slot's tail, copied in as they stand.
    count = std::min(count, years.size());
    const std::string head = runFields + ',' + slot.label + ',';
    const std::string unit = ',' + slot.unit + ',';
    const std::string tail = ',' + slot.method + ',' + scenario + '\n';
    const size_t used = text.size();
    // Reserves the largest size once so the loop can copy without bounds checks. The 64 bytes must
    // cover a row's timestep with comma (normally 20), its value (at most 24) and its year.
    text.resize(used + count * (head.size() + unit.size() + tail.size() + 64));
    // This pointer goes into text's own buffer, so text must not be resized before the loop is
    // done.
    char *out = text.data() + used;
    const auto put = [&out](const std::string &part) {
        std::memcpy(out, part.data(), part.size());
        out += part.size();
    };
    for (size_t y = 0; y < count; ++y) {
        put(head);
        put(years[y].timestep);
        const double value = values[y];
        if (std::isfinite(value)) {
            out = std::to_chars(out, out + 32, value).ptr;
        } else {
            std::memcpy(out, "NaN", 3);
            out += 3;
        }
        put(unit);
        put(years[y].year);
        put(tail);
    }
    // Cuts off the unused part of the reserve.
    text.resize(size_t(out - text.data()));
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
    // Starting at 1 keeps the division below valid when there are no runs or no timesteps.
    int mostYears = 1;
    for (int k = 0; k < runs; ++k)
        mostYears = std::max(mostYears, int(result.run(k)._timesteps.size()));
    // With 40 timesteps an item covers 12 slots, or 480 rows; above 500 timesteps it is one slot.
    const int slotsPerItem = std::max(1, 500 / mostYears);
    // Rounded up, so 30 slots at 12 an item make 3 items.
    const int itemsPerRun = std::max(1, (int(slots.size()) + slotsPerItem - 1) / slotsPerItem);
    return writeInOrder(runs * itemsPerRun, writer, [&](int item, std::string &text) {
        const int k = item / itemsPerRun;
        // With 3 items a run and 12 slots an item, item 7 is run index 2, slots 12 to 23. Rows are
        // thus grouped by run, then slot.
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

Status writeTsbStatisticsTable(
    const TsbPackage &result, const QString &scenario, QIODevice *device, const QString &name)
{
    TsbTextWriter writer(device, tsbTableFailure(name));
    writer.writeText(std::string_view(statisticsHeader));
    const std::vector<TsbSlotFields> slots = slotFields(result);
    const std::string scenarioField = bytes(tsbCsvField(scenario));
    const int runs = result.preamble()._numberOfRuns;
    // The distinct annual timesteps of all runs, in time order: runs of different ranges
    // share some years and not others.
    struct Timestep
    {
        QString label;
        std::string fields; // "year,timestep"
    };
    // The map's key order becomes the row order within each slot.
    std::map<qint64, Timestep> timesteps; // by minutes since the epoch
    for (int k = 0; k < runs; ++k) {
        for (const QString &label : result.run(k)._timesteps) {
            const qint64 when = minutesOf(label);
            // Labels that mean the same minute share one entry, and the first one met supplies its
            // text.
            if (timesteps.count(when))
                continue;
            int year = 0;
            const QString timestep = tsbTableTimestep(label, year);
            timesteps[when] = { label, std::to_string(year) + ',' + bytes(tsbCsvField(timestep)) };
        }
    }
    // Where each run has each of those timesteps (-1: not at all), in their order.
    const size_t distinct = timesteps.size();
    // One row of the grid per run, one column per distinct timestep. Runs covering 2020-2021 and
    // 2021-2022 give {0, 1, -1} and {-1, 0, 1}.
    std::vector<int> positions(size_t(std::max(runs, 0)) * distinct, -1);
    for (int k = 0; k < runs; ++k) {
        const QStringList &labels = result.run(k)._timesteps;
        for (int y = 0; y < labels.size(); ++y) {
            // The lookup finds an entry for every label, since the loop above inserted them all by
            // the same key.
            const auto at = timesteps.find(minutesOf(labels.at(y)));
            positions[size_t(k) * distinct + size_t(std::distance(timesteps.begin(), at))] = y;
        }
    }
    const Status status = writeInOrder(int(slots.size()), writer, [&](int s, std::string &text) {
        std::vector<double> present;
        size_t t = 0;
        // t advances together with step, as it is the timestep's column in positions.
        for (auto step = timesteps.begin(); step != timesteps.end(); ++step, ++t) {
            const Timestep &timestep = step->second;
            present.clear();
            int counted = 0;
            int missing = 0;
            for (int k = 0; k < runs; ++k) {
                const int y = positions[size_t(k) * distinct + t];
                // A run without this timestep counts neither as a run nor as missing.
                if (y < 0)
                    continue;
                ++counted;
                const TsbSeries &values = result.valuesRef(k, s);
                // A run that has the timestep but too few values counts as missing.
                const double value = y < int(values.size()) ? values[size_t(y)] : std::nan("");
                if (std::isfinite(value))
                    present.push_back(value);
                else
                    ++missing;
            }
            if (counted == 0)
                continue;
            // tsbQuantile needs ascending order.
            std::sort(present.begin(), present.end());
            double sum = 0.0;
            for (const double value : present)
                sum += value;
            // The mean covers finite values only; when there are none, it and all quantiles are
            // written as NaN.
            const double mean = present.empty() ? std::nan("") : sum / double(present.size());
            text += slots[size_t(s)].label;
            text += ',';
            text += slots[size_t(s)].unit;
            text += ',';
            text += slots[size_t(s)].method;
            text += ',';
            text += timestep.fields;
            text += ',';
            text += scenarioField;
            // Runs includes the missing ones: five runs with this timestep, two of them without a
            // finite value, give "5,2".
            text += ',' + std::to_string(counted) + ',' + std::to_string(missing);
            for (const double p : { 0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0 }) {
                text += ',';
                appendNumber(text, tsbQuantile(present, p));
            }
            text += ',';
            appendNumber(text, mean);
            text += '\n';
        }
    });
    return status;
}
