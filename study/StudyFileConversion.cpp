/*
 * Turns one file into study variables while the reader streams it. convert hands this object to
 * the package reader, which calls back runStarted for a run and seriesStarted for a series.
 * seriesStarted returns a task that runs fold, which reduces the series to one value per period
 * and writes it into memory already set aside. The first run decides which variables exist, and
 * later runs only add values to them. Failures are mostly collected rather than ending the
 * reading, so one pass can report several. takeVariables is meant to be called once, after
 * convert.
 */
#include "study/StudyFileConversion.h"
#include "tables/TableStatistics.h"
#include "tables/TsbTableWriter.h"
#include "tsb/TsbDateTime.h"
#include "tsb/TsbLineReader.h"
#include "utils/PerThread.h"
#include <QDate>
#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

namespace {

const QString yearUnit = QStringLiteral("year");
constexpr double missingValue = std::numeric_limits<double>::quiet_NaN();
using Row = AggregationRow;

// The year and month of a label's date as written: "2018-1-31 24:00" ends January 31st and
// is January 2018. False for a label that is no date-time.
bool labelMonth(const QString &label, int &year, int &month)
{
    qint64 minutes = 0;
    if (!tsbDateTimeMinutes(label, minutes))
        return false;
    // Rounds down to whole days before 1970 too, where plain division would round towards zero: -1
    // minute gives -(1440 / 1440) = -1, December 31st 1969, and -1440 gives -(2879 / 1440) = -1 as
    // well.
    qint64 day = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
    if (label.endsWith(endOfDayText))
        --day; // the instant is the next day's start
    const QDate date = QDate(1970, 1, 1).addDays(day);
    year = date.year();
    month = date.month();
    return true;
}

// The periods of a row over timesteps of these years and months, in time order. A timestep
// of a yearly file is a year of its own for every period such a file gives.
StudyPeriods periodsOf(const Row &row, bool yearly, const std::vector<int> &years,
    const std::vector<int> &months, int waterYearMonths)
{
    StudyPeriods periods;
    const int count = int(years.size());
    if (row.period == Row::Period::AsIs) {
        for (int i = 0; i < count; ++i)
            periods.push_back({ years[size_t(i)], months[size_t(i)], i, i + 1 });
        return periods;
    }
    if (yearly) {
        for (int i = 0; i < count; ++i)
            periods.push_back({ years[size_t(i)], 12, i, i + 1 });
        return periods;
    }
    // Which period a timestep belongs to (the year that names it), or none (-1).
    const auto periodOf = [&](int i) {
        const int year = years[size_t(i)];
        const int month = months[size_t(i)];
        // A water year is named by the year it ends in: October 2018 and September 2019 both give
        // 2019. The default branch serves the rows that pick a single month.
        switch (row.period) {
        case Row::Period::CalendarYear:
            return year;
        case Row::Period::WaterYear:
            return month >= 10 ? year + 1 : year;
        default:
            return month == row.month ? year : -1;
        }
    };
    for (int i = 0; i < count;) {
        const int year = periodOf(i);
        int end = i + 1;
        int monthsWithData = 1;
        // Neighbouring timesteps with the same answer form one period [i, end). Timesteps that
        // belong to none share -1, so they are grouped as well and then dropped by the year >= 0
        // test below.
        for (; end < count && periodOf(end) == year; ++end) {
            if (months[size_t(end)] != months[size_t(end - 1)])
                ++monthsWithData;
        }
        // Only water years can be dropped for being short: with waterYearMonths at 6, one with 6
        // months of data goes and one with 7 stays. Months are counted by changes between
        // neighbours, so 31 daily steps of October count once.
        const bool kept =
            year >= 0 && (row.period != Row::Period::WaterYear || monthsWithData > waterYearMonths);
        if (kept)
            periods.push_back({ year, row.tableMonth(), i, end });
        i = end;
    }
    return periods;
}

// values must not be empty, since front() and the dereferenced minimum and maximum need an
// element; fold checks this first. The median sorts values in place, so the caller's time order is
// gone afterwards.
double summaryOf(std::vector<double> &values, Row::Summary summary)
{
    switch (summary) {
    case Row::Summary::None:
        return values.front();
    case Row::Summary::Sum: {
        double sum = 0.0; // in time order
        for (const double value : values)
            sum += value;
        return sum;
    }
    case Row::Summary::Mean:
        return tsbMean(values);
    case Row::Summary::Min:
        return *std::min_element(values.begin(), values.end());
    case Row::Summary::Max:
        return *std::max_element(values.begin(), values.end());
    case Row::Summary::Median:
        tsbSortValues(values.data(), values.data() + values.size());
        return tsbQuantile(values, 0.5);
    }
    return missingValue;
}

} // namespace

// A run of -1 means that nothing has been found yet, and a found value sorts before that. This
// lets fold replace the initial _firstMissing by the same comparison that later picks the earliest
// one.
bool StudyFileConversion::MissingValue::operator<(const MissingValue &other) const
{
    if (other.run < 0)
        return run >= 0;
    return std::tie(run, slot, step) < std::tie(other.run, other.slot, other.step);
}

// rows is kept by reference and must outlive this object; used holds indices into it. The two flag
// lists take their size from the member _used, because the parameter has been moved from by then.
StudyFileConversion::StudyFileConversion(const std::vector<AggregationRow> &rows,
    std::vector<int> used, StudyMissingValues missing, int waterYearMonths, QString where)
    : _rows(rows)
    , _used(std::move(used))
    , _missing(missing)
    , _waterYearMonths(waterYearMonths)
    , _where(std::move(where))
    , _rowFailed(_used.size(), false)
    , _rowFound(_used.size(), false)
{
}

StudyFileConversion::~StudyFileConversion() = default;

QStringList StudyFileConversion::convert(QIODevice *device, int threads)
{
    TsbPackage package;
    // The callbacks look slots up through this pointer to a local object, so it is reset on both
    // ways out of the reading.
    _package = &package;
    const Status status = package.read(device, threads,
        threads > 1 ? 8 * TsbLineReader::defaultBlockSize : TsbLineReader::defaultBlockSize, this);
    if (!status.isOk()) {
        _package = nullptr;
        return { QStringLiteral("%1: %2").arg(_where, status.message()) };
    }
    // runStarted closes only the run before the one it starts, so the last run is closed here.
    // _package must still be set, as endRun takes slot labels from it.
    if (_runIndex >= 0)
        endRun(_runIndex);
    _package = nullptr;
    for (size_t u = 0; u < _used.size(); ++u) {
        const Row &row = _rows[size_t(_used[u])];
        if (row.allSlots || _rowFound[u])
            continue;
        // Tells a slot that the file describes but that gave no series in the first run from a
        // name the file does not have.
        bool described = false;
        for (int s = 0; s < package.slotCount() && !described; ++s)
            described = package.slot(s).label() == row.slot;
        fail(described ? QStringLiteral("%1: %2 is no series slot").arg(_where, row.slot)
                       : QStringLiteral("%1 has no slot %2").arg(_where, row.slot));
    }
    // Set only under the Error setting. However many values are missing, the file gets one
    // failure, for the first in file order. The range kept with it still has the labels of that
    // run, even if later runs had others.
    if (_firstMissing.run >= 0) {
        fail(QStringLiteral("%1: %2 has a missing value in run %3 at %4; choose --nan zero to "
                            "read missing values as 0, or --nan keep to keep them missing")
                 .arg(_where, package.slot(_firstMissing.slot).label(),
                     QString::number(_firstMissing.run + 1),
                     _firstMissing.range->labels.value(_firstMissing.step)));
    }
    return _failures;
}

std::vector<StudyVariable> StudyFileConversion::takeVariables()
{
    std::vector<size_t> order(_variables.size());
    for (size_t v = 0; v < order.size(); ++v)
        order[v] = v;
    // Variables were made slot by slot, so rows are interleaved: with row 0 for all slots and row
    // 1 for slot A, slots A and B give rows 0, 1, 0. Sorting gives 0, 0, 1, and its stability
    // keeps A before B within row 0.
    std::stable_sort(order.begin(), order.end(),
        [this](size_t a, size_t b) { return _usedOfVariable[a] < _usedOfVariable[b]; });
    std::vector<StudyVariable> variables;
    variables.reserve(order.size());
    for (const size_t v : order)
        variables.push_back(std::move(_variables[v]));
    _variables.clear();
    return variables;
}

void StudyFileConversion::runStarted(int runIndex, const TsbRun &run)
{
    if (runIndex > 0)
        endRun(runIndex - 1);
    _runIndex = runIndex;
    _trace = tsbTraceNumber(run, runIndex);
    // Comparing labels and unit lets runs with equal timesteps share one range, so the dates are
    // parsed and the periods built once for them.
    if (!_range || _range->labels != run._timesteps
        || _range->yearly != (run._timeStepUnit == yearUnit))
        _range = makeRange(run);
}

std::shared_ptr<const StudyFileConversion::Range> StudyFileConversion::makeRange(const TsbRun &run)
{
    auto range = std::make_shared<Range>();
    range->labels = run._timesteps;
    range->yearly = run._timeStepUnit == yearUnit;
    std::vector<int> years(size_t(range->labels.size()));
    std::vector<int> months(years.size());
    for (qsizetype i = 0; i < range->labels.size(); ++i) {
        if (!labelMonth(range->labels.at(i), years[size_t(i)], months[size_t(i)])) {
            fail(QStringLiteral("%1: run %2 has a timestep that is no date: %3")
                     .arg(_where, QString::number(_runIndex + 1), range->labels.at(i)));
            // One bad label leaves no dates at all, so the rows get empty periods and the reading
            // can go on to find other failures.
            years.clear();
            months.clear();
            break;
        }
    }
    // Rows with the same period share its periods.
    std::map<std::pair<int, int>, std::shared_ptr<const StudyPeriods>> shared;
    for (size_t u = 0; u < _used.size(); ++u) {
        const Row &row = _rows[size_t(_used[u])];
        const bool served = !range->yearly || row.period == Row::Period::AsIs
            || row.period == Row::Period::CalendarYear
            || row.period == Row::Period::EndOfCalendarYear;
        if (!served && !_rowFailed[u]) {
            _rowFailed[u] = true;
            fail(QStringLiteral("%1 has a yearly timestep, which gives asis, cy and eocy only: "
                                "row %2 asks for %3")
                     .arg(_where, QString::number(row.row), row.periodText));
        }
        // Whether a row is served depends on its period alone within one range, so rows with the
        // same key can share even the empty list of an unserved period.
        const std::pair<int, int> key { int(row.period), row.month };
        auto &periods = shared[key];
        if (!periods) {
            periods = std::make_shared<const StudyPeriods>(served
                    ? periodsOf(row, range->yearly, years, months, _waterYearMonths)
                    : StudyPeriods());
        }
        // Added for failed rows too: periodsOfRow is indexed by used row, and a skipped entry
        // would shift the ones after it.
        range->periodsOfRow.push_back(periods);
        if (row.summary == Row::Summary::None && !_rowFailed[u]
            && std::any_of(periods->begin(), periods->end(),
                [](const StudyPeriod &period) { return period.end - period.begin > 1; })) {
            _rowFailed[u] = true;
            fail(QStringLiteral("%1 has more than one timestep in a month: row %2 (%3) needs a "
                                "summary")
                     .arg(_where, QString::number(row.row), row.periodText));
        }
    }
    return range;
}

TsbReadSink::SeriesTask StudyFileConversion::seriesStarted(int runIndex, int slotIndex)
{
    const TsbSlot &slot = _package->slot(slotIndex);
    // A named row takes the first slot with its label and ignores later ones, while a row for all
    // slots makes a variable from each series slot of the first run. One slot may feed several
    // variables.
    if (runIndex == 0) {
        const QString label = slot.label();
        for (size_t u = 0; u < _used.size(); ++u) {
            const Row &row = _rows[size_t(_used[u])];
            if (!row.allSlots && (_rowFound[u] || row.slot != label))
                continue;
            if (!row.allSlots)
                _rowFound[u] = true;
            StudyVariable &variable = _variables.emplace_back();
            variable.row = _used[u];
            variable.name = row.allSlots ? label : row.variable;
            variable.slot = label;
            variable.unit = slot._units.value(0);
            _usedOfVariable.push_back(int(u));
            _variablesOfSlot[slotIndex].push_back(int(_variables.size()) - 1);
        }
    }
    const auto fed = _variablesOfSlot.find(slotIndex);
    if (fed == _variablesOfSlot.end())
        return SeriesTask();
    _slotDelivered[slotIndex] = true;
    std::vector<Target> targets;
    for (const int v : fed->second) {
        const int u = _usedOfVariable[size_t(v)];
        const std::shared_ptr<const StudyPeriods> &periods = _range->periodsOfRow[size_t(u)];
        StudyRunValues &run = _variables[size_t(v)].runs.emplace_back();
        run.trace = _trace;
        run.periods = periods;
        // Sized before the task exists, because fold writes through the raw pointer taken on the
        // next line; resizing values later would leave that pointer dangling.
        run.values.assign(periods->size(), missingValue);
        targets.push_back({ &_rows[size_t(_used[size_t(u)])], periods.get(), run.values.data() });
    }
    // The slot descriptions are the first run's, for the runs after it too.
    const double scale = slot._scales.value(0);
    // The captured range keeps the periods and labels alive for a task that runs after _range has
    // moved on to another run's timesteps.
    return
        [this, scale, targets = std::move(targets), runIndex, slotIndex, range = _range](
            const TsbSeries &values) { fold(values, scale, targets, runIndex, slotIndex, range); };
}

void StudyFileConversion::fold(const TsbSeries &values, double scale,
    const std::vector<Target> &targets, int runIndex, int slotIndex,
    const std::shared_ptr<const Range> &range)
{
    // A period's values, in memory of the thread's own that stays from series to series.
    std::vector<double> &period = UtilsNS::perThread<std::vector<double>, struct PeriodValues>();
    const int count = int(values.size());
    for (const Target &target : targets) {
        const Row &row = *target.row;
        for (size_t p = 0; p < target.periods->size(); ++p) {
            const StudyPeriod &at = (*target.periods)[p];
            period.clear();
            bool missing = false;
            // The bound by count covers a series shorter than its timesteps: a period wholly past
            // its end stays empty and becomes NaN.
            for (int i = at.begin; i < at.end && i < count; ++i) {
                double value = values[size_t(i)];
                if (!std::isfinite(value)) {
                    if (_missing == StudyMissingValues::Zero) {
                        value = 0.0;
                    } else {
                        missing = true;
                        if (_missing == StudyMissingValues::Error) {
                            // Tasks may finish in any order, so the earliest value is chosen by
                            // comparison, not by arrival. The lock is taken only when a value is
                            // missing.
                            std::lock_guard<std::mutex> lock(_missingMutex);
                            const MissingValue found { runIndex, slotIndex, i, range };
                            if (found < _firstMissing)
                                _firstMissing = found;
                        }
                    }
                }
                period.push_back(value * scale);
            }
            // One missing value makes the whole period NaN. Skipping the summary also keeps NaN
            // away from the sorting and comparing, which need ordered values. The scale is already
            // applied, so the row's evaluation sees scaled values.
            target.values[p] = missing || period.empty()
                ? missingValue
                : row.evaluate(summaryOf(period, row.summary));
        }
    }
}

void StudyFileConversion::endRun(int runIndex)
{
    for (const auto &[slot, variables] : _variablesOfSlot) {
        (void)variables;
        // Looking up a slot that was not delivered inserts false, which is the answer wanted.
        // Clearing the map afterwards makes the next run start with nothing delivered.
        if (!_slotDelivered[slot])
            fail(QStringLiteral("%1: %2 has no series in run %3")
                     .arg(_where, _package ? _package->slot(slot).label() : QString(),
                         QString::number(runIndex + 1)));
    }
    _slotDelivered.clear();
}

// Drops exact repeats, so a failure met again in a later range is listed once.
void StudyFileConversion::fail(const QString &failure)
{
    if (!_failures.contains(failure))
        _failures.append(failure);
}
