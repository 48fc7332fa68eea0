#include "tsb/TsbTableWriter.h"
#include "tsb/TsbDateTime.h"
#include "tsb/TsbPackage.h"
#include "tsb/TsbTextWriter.h"
#include "utils/WorkerThreads.h"
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace {

const char valuesHeader[]
    = "Run Number,Trace Number,Object.Slot,Timestep,Slot Value,Unit,Year,Method,Scenario\n";
const char statisticsHeader[] = "Object.Slot,Unit,Method,Year,Timestep,Scenario,Runs,Missing,"
                                "Min,P10,P25,Median,P75,P90,Max,Mean\n";

void appendNumber(QByteArray &text, double value)
{
    if (!std::isfinite(value)) {
        text += "NaN";
        return;
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, qsizetype(result.ptr - buffer));
}

QString slotLabel(const TsbPackage &result, int slot)
{
    const TsbSlot &described = result.slot(slot);
    return described._objectName + QLatin1Char('.') + described._slotName;
}

// The run's trace as a number when its trace line holds one, else its position.
QByteArray traceNumber(const TsbRun &run, int runIndex)
{
    bool ok = false;
    const qlonglong trace = run._trace.trimmed().toLongLong(&ok);
    return QByteArray::number(run._hasTrace && ok ? trace : qlonglong(runIndex) + 1);
}

// The fields of a slot that every row of it repeats, quoted once.
struct SlotFields
{
    QByteArray label;
    QByteArray unit;
    QByteArray method;
};

std::vector<SlotFields> slotFields(const TsbPackage &result)
{
    std::vector<SlotFields> fields;
    for (int s = 0; s < result.slotCount(); ++s) {
        const TsbSlot &slot = result.slot(s);
        fields.push_back({ tsbCsvField(slotLabel(result, s)), tsbCsvField(slot._units.value(0)),
            tsbCsvField(slot._methods.value(0)) });
    }
    return fields;
}

QString tableFailure(const QString &name)
{
    return QStringLiteral("Cannot write table file %1: ").arg(name);
}

// Formats count items in parallel, a batch at a time so the text held stays small, and
// writes them in order.
Status writeInOrder(int count, TsbTextWriter &writer,
    const std::function<void(int item, QByteArray &text)> &format)
{
    const int threads = UtilsNS::workerThreadCount();
    const int batch = threads > 1 ? 2 * threads : 1;
    std::vector<QByteArray> texts(static_cast<size_t>(batch));
    for (int first = 0; first < count; first += batch) {
        const int size = std::min(batch, count - first);
        UtilsNS::parallelFor(threads, size_t(size), [&](size_t i) {
            texts[i].resize(0);
            format(first + int(i), texts[i]);
        });
        for (int i = 0; i < size; ++i)
            writer.writeText(texts[size_t(i)]);
    }
    return writer.finish();
}

} // namespace

double tsbQuantile(const std::vector<double> &sorted, double p)
{
    if (sorted.empty())
        return std::nan("");
    const double h = double(sorted.size() - 1) * p;
    const size_t j = size_t(std::floor(h));
    const double g = h - double(j);
    if (j + 1 >= sorted.size())
        return sorted.back();
    return sorted[j] + g * (sorted[j + 1] - sorted[j]);
}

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

Status writeTsbValuesTable(
    const TsbPackage &result, const QString &scenario, QIODevice *device, const QString &name)
{
    TsbTextWriter writer(device, tableFailure(name));
    writer.writeText(valuesHeader);
    const std::vector<SlotFields> slots = slotFields(result);
    const QByteArray scenarioField = tsbCsvField(scenario);
    const Status status
        = writeInOrder(result.preamble()._numberOfRuns, writer, [&](int k, QByteArray &text) {
              const TsbRun &run = result.run(k);
              const QByteArray runNumber = QByteArray::number(k + 1) + ',' + traceNumber(run, k);
              // The fields of the run's years, the same for each slot.
              struct YearFields
              {
                  QByteArray timestep;
                  QByteArray year;
              };
              std::vector<YearFields> years;
              for (const QString &label : run._timesteps) {
                  int year = 0;
                  const QString timestep = tsbTableTimestep(label, year);
                  years.push_back({ tsbCsvField(timestep), QByteArray::number(year) });
              }
              for (int s = 0; s < int(slots.size()); ++s) {
                  const SlotFields &slot = slots[size_t(s)];
                  const TsbSeries &values = result.valuesRef(k, s);
                  const size_t count = std::min(values.size(), years.size());
                  for (size_t y = 0; y < count; ++y) {
                      text += runNumber;
                      text += ',';
                      text += slot.label;
                      text += ',';
                      text += years[y].timestep;
                      text += ',';
                      appendNumber(text, values[y]);
                      text += ',';
                      text += slot.unit;
                      text += ',';
                      text += years[y].year;
                      text += ',';
                      text += slot.method;
                      text += ',';
                      text += scenarioField;
                      text += '\n';
                  }
              }
          });
    return status;
}

Status writeTsbStatisticsTable(
    const TsbPackage &result, const QString &scenario, QIODevice *device, const QString &name)
{
    TsbTextWriter writer(device, tableFailure(name));
    writer.writeText(statisticsHeader);
    const std::vector<SlotFields> slots = slotFields(result);
    const QByteArray scenarioField = tsbCsvField(scenario);
    const int runs = result.preamble()._numberOfRuns;
    // The distinct annual timesteps of all runs, in time order: runs of different ranges
    // share some years and not others.
    struct Timestep
    {
        QString label;
        QByteArray fields; // "year,timestep"
    };
    std::map<QDateTime, Timestep> timesteps;
    for (int k = 0; k < runs; ++k) {
        for (const QString &label : result.run(k)._timesteps) {
            const QDateTime when = parseTsbDateTime(label);
            if (timesteps.count(when))
                continue;
            int year = 0;
            const QString timestep = tsbTableTimestep(label, year);
            timesteps[when] = { label, QByteArray::number(year) + ',' + tsbCsvField(timestep) };
        }
    }
    // Where each run has each timestep.
    std::vector<std::map<QDateTime, int>> positions(size_t(std::max(runs, 0)));
    for (int k = 0; k < runs; ++k) {
        const QStringList &labels = result.run(k)._timesteps;
        for (int y = 0; y < labels.size(); ++y)
            positions[size_t(k)][parseTsbDateTime(labels.at(y))] = y;
    }
    const Status status = writeInOrder(int(slots.size()), writer, [&](int s, QByteArray &text) {
        std::vector<double> present;
        for (const auto &[when, timestep] : timesteps) {
            present.clear();
            int counted = 0;
            int missing = 0;
            for (int k = 0; k < runs; ++k) {
                const auto at = positions[size_t(k)].find(when);
                if (at == positions[size_t(k)].end())
                    continue;
                ++counted;
                const TsbSeries &values = result.valuesRef(k, s);
                const double value = at->second < int(values.size()) ? values[size_t(at->second)]
                                                                     : std::nan("");
                if (std::isfinite(value))
                    present.push_back(value);
                else
                    ++missing;
            }
            if (counted == 0)
                continue;
            std::sort(present.begin(), present.end());
            double sum = 0.0;
            for (const double value : present)
                sum += value;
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
            text += ',' + QByteArray::number(counted) + ',' + QByteArray::number(missing);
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
