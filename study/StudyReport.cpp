/*
 * Builds the study's report as one HTML page. addScenario is called for a scenario's variables and
 * files their yearly percentiles and means under one chart per variable name, creating charts
 * through chartOf as new names appear. write then produces the page from what has been gathered:
 * the header, the list of charts, and each chart with its table of numbers. It draws charts in
 * parallel batches but hands the text to the sink in page order. All scenarios must be added
 * before write, because chart numbers and links come from the final positions.
 */
#include "study/StudyReport.h"
#include "study/StudyReportAxes.h"
#include "utils/WorkerThreads.h"
#include <QLocale>
#include <algorithm>
#include <cmath>

namespace {

// The percentiles a chart draws, as fractions.
const std::vector<double> drawnFractions { 0.1, 0.25, 0.5, 0.75, 0.9 };

// Text is passed to the sink once this much has gathered, 1048576 bytes, so the sink gets few
// large pieces instead of many small ones.
constexpr size_t blockBytes = size_t(1) << 20;

// Goes into the page's own style element unescaped, so the quotes in it stay as they are. Its
// class names have to match those written below, such as about, failures, label and condition; a
// renamed class silently loses its look.
const char *const style = R"(
body { font-family: "DejaVu Sans", Verdana, Arial, sans-serif; color: #111; margin: 0 auto;
  max-width: 1000px; padding: 12px 20px 40px; line-height: 1.4; }
h1 { font-size: 24px; margin: 8px 0; }
h2 { font-size: 18px; margin: 32px 0 4px; border-top: 1px solid #ccc; padding-top: 12px; }
h3 { font-size: 14px; margin: 16px 0 4px; }
p { margin: 4px 0; }
dl.about { display: grid; grid-template-columns: max-content auto; gap: 2px 16px; margin: 8px 0; }
dl.about dt { font-weight: bold; }
dl.about dd { margin: 0; overflow-wrap: anywhere; }
.failures { border: 2px solid #D55E00; padding: 4px 16px; margin: 12px 0; }
.failures li { overflow-wrap: anywhere; }
nav ol { columns: 3 220px; margin: 4px 0; font-size: 13px; }
nav li { overflow-wrap: anywhere; }
.label, .condition { font-size: 14px; overflow-wrap: anywhere; }
figure { margin: 8px 0; }
svg { display: block; max-width: 100%; height: auto; }
svg text { font-size: 12px; fill: #111; }
svg .panel-title { font-size: 13px; }
svg .tick-y { text-anchor: end; dominant-baseline: central; }
svg .tick-x { text-anchor: middle; }
svg .key, svg .legend { dominant-baseline: central; }
svg .note { text-anchor: middle; dominant-baseline: central; fill: #555; font-style: italic; }
svg .plot { fill: #fff; stroke: #888; }
svg .grid { stroke: #e2e2e2; }
svg .tick { stroke: #888; }
svg .p10-p90 { fill: #0072B2; fill-opacity: 0.22; }
svg .p25-p75 { fill: #0072B2; fill-opacity: 0.5; }
svg .median { fill: none; stroke: #000; stroke-width: 1.5; }
svg .panel .point { fill: #000; }
svg .line polyline { fill: none; stroke-width: 2; }
svg .line .point { stroke: none; }
svg .legend-entry line { stroke-width: 2.5; }
details { margin: 6px 0 0; }
summary { cursor: pointer; color: #0057a0; font-size: 13px; }
table { border-collapse: collapse; font-size: 12px; margin: 6px 0; }
th, td { padding: 1px 8px; text-align: right; border-bottom: 1px solid #eee;
  font-variant-numeric: tabular-nums; }
th:first-child, td:first-child { text-align: left; overflow-wrap: anywhere; }
@media print { body { max-width: none; } svg { break-inside: avoid; } }
)";

// Text from tables, files and settings must pass through here before it enters the page. A
// condition such as "< 3500" would otherwise start a tag; it becomes "&lt; 3500". The result is
// UTF-8, as the page's charset declares.
std::string escaped(const QString &text)
{
    return text.toHtmlEscaped().toStdString();
}

// Infinite values are shown as NaN as well, so studyReportValue is given finite numbers only.
std::string cell(double value)
{
    return std::isfinite(value) ? studyReportValue(value) : std::string("NaN");
}

// Units are powers of 1000, not 1024: 999 stays "999 bytes", 1500 gives "1.5 kB" and 2345678 gives
// "2.3 MB".
QString sizeText(qint64 bytes)
{
    if (bytes < 1000)
        return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < 1000 * 1000)
        return QStringLiteral("%1 kB").arg(double(bytes) / 1e3, 0, 'f', 1);
    if (bytes < qint64(1000) * 1000 * 1000)
        return QStringLiteral("%1 MB").arg(double(bytes) / 1e6, 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(double(bytes) / 1e9, 0, 'f', 2);
}

// Writes the fewest digits that still read back as the same number, so a factor of 0.001 appears
// as "0.001" without trailing digits from its binary form.
QString shortest(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Empty for a row without a summary; periodWords tests for that to choose its wording.
QString summaryName(AggregationRow::Summary summary)
{
    switch (summary) {
    case AggregationRow::Summary::Sum:
        return QStringLiteral("sum");
    case AggregationRow::Summary::Mean:
        return QStringLiteral("mean");
    case AggregationRow::Summary::Min:
        return QStringLiteral("min");
    case AggregationRow::Summary::Max:
        return QStringLiteral("max");
    case AggregationRow::Summary::Median:
        return QStringLiteral("median");
    case AggregationRow::Summary::None:
        break;
    }
    return QString();
}

// The C locale gives English names whatever the system's language, to match the rest of the page.
// Clamping means that a month outside 1 to 12 still yields a name: 0 reads as January.
QString monthName(int month)
{
    return QLocale::c().standaloneMonthName(std::clamp(month, 1, 12));
}

// The period and summary of a row as words: "min of the calendar year", "in July".
QString periodWords(const AggregationRow &row)
{
    using Period = AggregationRow::Period;
    const QString summary = summaryName(row.summary);
    switch (row.period) {
    case Period::AsIs:
        return QStringLiteral("at each timestep");
    case Period::Month:
        return summary.isEmpty() ? QStringLiteral("in %1").arg(monthName(row.month))
                                 : QStringLiteral("%1 of %2").arg(summary, monthName(row.month));
    case Period::EndOfCalendarYear:
        return summary.isEmpty()
            ? QStringLiteral("at the end of the calendar year (December)")
            : QStringLiteral("%1 of December, the end of the calendar year").arg(summary);
    case Period::EndOfWaterYear:
        return summary.isEmpty()
            ? QStringLiteral("at the end of the water year (September)")
            : QStringLiteral("%1 of September, the end of the water year").arg(summary);
    case Period::CalendarYear:
        return QStringLiteral("%1 of the calendar year").arg(summary);
    case Period::WaterYear:
        return QStringLiteral("%1 of the water year (October to September)").arg(summary);
    }
    return QString();
}

} // namespace

// At least one thread is needed: write steps through the charts by twice this number, and a step
// of zero would never end.
StudyReport::StudyReport(const StudySettings &settings)
    : _rows(settings.rows)
    , _scenarios(settings.scenarios)
    , _fractions(settings.fractions)
    , _threads(std::max(1, settings.threads))
{
}

QString StudyReport::variableLabel(
    const AggregationRow &row, const QString &slot, const QString &unit)
{
    QString label = slot;
    if (!unit.isEmpty())
        label += QStringLiteral(" (%1)").arg(unit);
    if (row.evaluation == AggregationRow::Evaluation::None && row.hasFactor)
        label += QStringLiteral(" times %1").arg(shortest(row.factor));
    return label + QStringLiteral(", ") + periodWords(row);
}

// Words the test of a row, and gives an empty text for a row that has none. writeChart puts the
// result after "Share of the traces that meet".
QString StudyReport::condition(const AggregationRow &row, const QString &slot)
{
    using Evaluation = AggregationRow::Evaluation;
    QString test;
    switch (row.evaluation) {
    case Evaluation::None:
        return QString();
    case Evaluation::Less:
        test = QStringLiteral("< %1").arg(shortest(row.threshold));
        break;
    case Evaluation::LessOrEqual:
        test = QStringLiteral("<= %1").arg(shortest(row.threshold));
        break;
    case Evaluation::Greater:
        test = QStringLiteral("> %1").arg(shortest(row.threshold));
        break;
    case Evaluation::GreaterOrEqual:
        test = QStringLiteral(">= %1").arg(shortest(row.threshold));
        break;
    case Evaluation::Equal:
        test = QStringLiteral("== %1").arg(shortest(row.threshold));
        break;
    case Evaluation::NotEqual:
        test = QStringLiteral("!= %1").arg(shortest(row.threshold));
        break;
    case Evaluation::Range:
        // The brackets show which bounds belong to the range: 5 included and 10 excluded gives "in
        // [5, 10)".
        test = QStringLiteral("in %1%2, %3%4")
                   .arg(row.lowIncluded ? QLatin1Char('[') : QLatin1Char('('))
                   .arg(shortest(row.threshold), shortest(row.high))
                   .arg(row.highIncluded ? QLatin1Char(']') : QLatin1Char(')'));
        break;
    }
    // The three texts are filled in by one call, so a slot name that itself contains something
    // like "%2" is not replaced a second time.
    return QStringLiteral("%1 %2 %3").arg(slot, periodWords(row), test);
}

// The first variable with a name fixes its chart's row, slot and unit; later scenarios with that
// name join the same chart. The returned reference is good only until another chart is inserted,
// so addScenario asks again for each variable.
StudyReport::Chart &StudyReport::chartOf(const StudyVariable &variable)
{
    const auto found = _chartOfName.find(variable.name);
    if (found != _chartOfName.end())
        return _charts[size_t(found->second)];
    Chart chart;
    chart.name = variable.name;
    chart.row = variable.row;
    chart.slot = variable.slot;
    chart.unit = variable.unit;
    // Each chart gets a series for every scenario at once, in the settings' order, so that a
    // scenario's number is its index in any chart. A scenario without the variable keeps an empty
    // series.
    for (const StudyScenario &scenario : _scenarios) {
        StudyReportSeries &series = chart.series.emplace_back();
        series.scenario = scenario.name;
    }
    // After every chart of the same row or an earlier one: slot "all" may give a later
    // scenario a slot that the first ones lack.
    size_t place = _charts.size();
    // Stops behind charts of the same row, so these keep their order of arrival. With charts of
    // rows 0, 0, 2 a new one of row 0 goes to place 2, giving 0, 0, 0, 2.
    while (place > 0 && _charts[place - 1].row > variable.row)
        --place;
    _charts.insert(_charts.begin() + qsizetype(place), std::move(chart));
    // An insertion before the end shifts the charts after it, so all stored positions are made
    // anew. At the end only the new name needs an entry.
    if (place + 1 < _charts.size()) {
        _chartOfName.clear();
        for (size_t i = 0; i < _charts.size(); ++i)
            _chartOfName.emplace(_charts[i].name, int(i));
    } else {
        _chartOfName.emplace(variable.name, int(place));
    }
    return _charts[place];
}

// Uses the statistics already made where they contain all five drawn percentiles, and otherwise
// computes them from the variable. Adding the same scenario again replaces its points.
void StudyReport::addScenario(int scenario, const std::vector<StudyVariable> &variables,
    const std::vector<std::vector<StudyStatistic>> &statistics)
{
    // Where the drawn percentiles are among a statistic's values: Min first, then the
    // settings' percentiles.
    std::vector<size_t> given;
    for (const double fraction : drawnFractions) {
        for (size_t i = 0; i < _fractions.size(); ++i) {
            // The tolerance finds a percentile even if its fraction was computed with a different
            // last bit. With settings of 0.05, 0.1, 0.25, 0.5, 0.75 and 0.9, the drawn ones are at
            // 2, 3, 4, 5 and 6, as the minimum takes place 0.
            if (std::fabs(_fractions[i] - fraction) < 1e-12) {
                given.push_back(i + 1);
                break;
            }
        }
    }
    // The second test guards the indexing of statistics by variable below: a list of another
    // length is not used at all.
    const bool haveAll =
        given.size() == drawnFractions.size() && statistics.size() == variables.size();
    for (size_t v = 0; v < variables.size(); ++v) {
        const StudyVariable &variable = variables[v];
        std::vector<StudyStatistic> made;
        std::vector<size_t> at = given;
        const std::vector<StudyStatistic> *source = haveAll ? &statistics[v] : nullptr;
        if (!source) {
            made = studyStatistics(variable, drawnFractions);
            source = &made;
            // Statistics made for just the five drawn fractions have them directly after the
            // minimum.
            at = { 1, 2, 3, 4, 5 };
        }
        Chart &chart = chartOf(variable);
        // A scenario number outside the settings has no series to fill. A negative one is caught
        // too, because it becomes a huge size_t.
        if (size_t(scenario) >= chart.series.size())
            continue;
        StudyReportSeries &series = chart.series[size_t(scenario)];
        series.present = true;
        series.points.clear();
        series.points.reserve(source->size());
        for (const StudyStatistic &statistic : *source) {
            // A period with too few values, or none, gives NaN instead of reading past the end;
            // the table then shows "NaN".
            const auto valueAt = [&statistic](size_t i) {
                return i < statistic.values.size() ? statistic.values[i] : NAN;
            };
            StudyReportPoint &point = series.points.emplace_back();
            point.year = statistic.year;
            point.month = statistic.month;
            point.traces = statistic.traces;
            point.missing = statistic.missing;
            point.p10 = valueAt(at[0]);
            point.p25 = valueAt(at[1]);
            point.median = valueAt(at[2]);
            point.p75 = valueAt(at[3]);
            point.p90 = valueAt(at[4]);
            // The mean is the last of a statistic's values, whatever number of percentiles comes
            // before it. For a row with a test, writeTable shows it as the share that meets the
            // test.
            point.mean = statistic.values.empty() ? NAN : statistic.values.back();
        }
    }
}

void StudyReport::write(
    const StudyReportHeader &header, const std::function<void(std::string &&)> &sink) const
{
    std::string out;
    // Gives the text away once a block is full, or whatever is left when always is set; the sink
    // never gets an empty text. A moved-from string has no defined content, so a new one is
    // assigned before more is added.
    const auto flush = [&](bool always) {
        if (out.size() >= blockBytes || (always && !out.empty())) {
            sink(std::move(out));
            out = std::string();
        }
    };
    qint64 bytes = 0;
    for (const StudyRun::File &file : header.files)
        bytes += file.size;
    const QString overview = QStringLiteral("%1 scenarios, %2 files (%3), %4 variables")
                                 .arg(_scenarios.size())
                                 .arg(header.files.size())
                                 .arg(sizeText(bytes))
                                 .arg(_charts.size());
    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"/>"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/><title>"
        + escaped(QStringLiteral("Study report: %1").arg(overview)) + "</title><style>" + style
        + "</style></head>\n<body>\n<header><h1>Study report</h1><p class=\"overview\">"
        + escaped(overview) + "</p>";
    // Failures stand before the description of the study, so a reader meets them first.
    if (!header.failures.isEmpty()) {
        out += "<section class=\"failures\"><h2>"
            + escaped(header.failures.size() == 1
                    ? QStringLiteral("The study failed: 1 failure")
                    : QStringLiteral("The study failed: %1 failures").arg(header.failures.size()))
            + "</h2><ul>";
        for (const QString &failure : header.failures)
            out += "<li>" + escaped(failure) + "</li>";
        out += "</ul></section>";
    }
    QStringList names;
    for (const StudyScenario &scenario : _scenarios)
        names.append(scenario.name);
    // The abbreviation may be empty; the space before it is then left out as well.
    const QString timeZone = header.started.timeZoneAbbreviation();
    out += "<dl class=\"about\"><dt>Aggregation table</dt><dd>"
        + escaped(QStringLiteral("%1 (%2 rows)")
                      .arg(header.aggregationTable, QString::number(_rows.size())))
        + "</dd><dt>Scenarios</dt><dd>" + escaped(names.join(QStringLiteral(", ")))
        + "</dd><dt>Files</dt><dd>"
        + escaped(QStringLiteral("%1 files, %2").arg(header.files.size()).arg(sizeText(bytes)))
        + "</dd><dt>Statistics</dt><dd>across the traces of each scenario: P10, P25, median, "
          "P75 and P90 (R&#8217;s quantile type 7)</dd><dt>Program</dt><dd>"
        + escaped(header.program) + "</dd><dt>Started</dt><dd>"
        + escaped(header.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            + (timeZone.isEmpty() ? QString() : QLatin1Char(' ') + timeZone))
        + "</dd><dt>Took</dt><dd>" + escaped(QStringLiteral("%1 s").arg(header.seconds, 0, 'f', 2))
        + "</dd></dl>";
    // Every scenario's folder and files, collapsed.
    out += "<details class=\"files\"><summary>The scenarios&#8217; folders and files</summary>"
           "<table><thead><tr><th>Scenario</th><th>Folder</th><th>File</th><th>Size</th></tr>"
           "</thead><tbody>";
    for (const StudyRun::File &file : header.files) {
        const StudyScenario &scenario = _scenarios.at(size_t(file.scenario));
        out += "<tr><td>" + escaped(scenario.name) + "</td><td>" + escaped(scenario.folder)
            + "</td><td>" + escaped(file.name) + "</td><td>" + escaped(sizeText(file.size))
            + "</td></tr>";
    }
    out += "</tbody></table></details></header>\n";
    if (!_charts.empty()) {
        out += "<nav><h2>Charts</h2><ol>";
        // These links count from 1 and must agree with the id that writeChart gives its section,
        // which is also index + 1.
        for (size_t i = 0; i < _charts.size(); ++i)
            out += "<li><a href=\"#chart-" + std::to_string(i + 1) + "\">"
                + escaped(_charts[i].name) + "</a></li>";
        out += "</ol></nav>\n";
    }
    out += "<main>\n";
    // The charts are independent: drawn side by side, a few per thread at a time so that
    // the text held stays small, and written in order.
    const size_t batch = size_t(_threads) * 2;
    // With 4 threads a batch is 8 charts, so 20 charts are drawn as 8, 8 and 4. The strings are
    // reused from batch to batch, and no more are made than there are charts.
    std::vector<std::string> charts(std::min(batch, _charts.size()));
    for (size_t first = 0; first < _charts.size(); first += batch) {
        const size_t count = std::min(batch, _charts.size() - first);
        // Each call writes only its own string and reads the report without changing it, so no
        // lock is needed. The string is cleared first because it may hold a chart of the batch
        // before.
        UtilsNS::parallelFor(_threads, count, [&](size_t i) {
            charts[i].clear();
            writeChart(charts[i], int(first + i));
        });
        // Back on the calling thread, the batch is joined in chart order, whichever chart was
        // finished first. Testing the size after each chart keeps the gathered text from growing
        // with the number of charts.
        for (size_t i = 0; i < count; ++i) {
            out += charts[i];
            flush(false);
        }
    }
    out += "</main>\n</body></html>\n";
    flush(true);
}

// Runs on several threads at once for different charts, so it may append to out but must not
// change the report. index counts from 0, the number shown from 1.
void StudyReport::writeChart(std::string &out, int index) const
{
    const Chart &chart = _charts[size_t(index)];
    const AggregationRow &row = _rows.at(size_t(chart.row));
    const bool evaluated = row.evaluation != AggregationRow::Evaluation::None;
    // A factor changes what the values are in: "acre-ft times 0.001".
    const QString unit = !evaluated && row.hasFactor && !chart.unit.isEmpty()
        ? QStringLiteral("%1 times %2").arg(chart.unit, shortest(row.factor))
        : chart.unit;
    const StudyReportChart drawing(chart.series, unit);
    out += "<section class=\"variable\" id=\"chart-" + std::to_string(index + 1) + "\"><h2>"
        + escaped(QStringLiteral("%1. %2").arg(index + 1).arg(chart.name)) + "</h2>";
    // A row with a test gets a single drawing of shares, while other rows get the percentile fans
    // and, below them, the medians of all scenarios.
    if (evaluated) {
        out += "<p class=\"condition\">"
            + escaped(
                QStringLiteral("Share of the traces that meet %1").arg(condition(row, chart.slot)))
            + "</p><figure class=\"chart\">" + drawing.shares() + "</figure>";
    } else {
        // Passes the plain chart.unit, not the local unit: variableLabel adds the factor itself,
        // and the text would otherwise say "times 0.001" twice.
        out += "<p class=\"label\">" + escaped(variableLabel(row, chart.slot, chart.unit))
            + "</p><figure class=\"chart\">" + drawing.fanGrid()
            + "<h3>The medians of every scenario</h3>" + drawing.medians() + "</figure>";
    }
    writeTable(out, chart);
    out += "</section>\n";
}

// Writes one table row per scenario and period. A scenario that lacks the variable has no points
// and so adds no rows.
void StudyReport::writeTable(std::string &out, const Chart &chart) const
{
    const AggregationRow &row = _rows.at(size_t(chart.row));
    const bool evaluated = row.evaluation != AggregationRow::Evaluation::None;
    // Only rows taken at each timestep can have several points in one year, which the month then
    // tells apart.
    bool months = row.period == AggregationRow::Period::AsIs;
    out += "<details class=\"numbers\"><summary>The numbers of this chart</summary><table><thead>"
           "<tr><th>Scenario</th><th>Year</th>";
    if (months)
        out += "<th>Month</th>";
    out += "<th>Traces</th><th>Missing</th>";
    // The number of headings here must match the cells written per point below: one for a row with
    // a test, six for the others.
    out += evaluated ? "<th>Meet it (%)</th>"
                     : "<th>P10</th><th>P25</th><th>Median</th><th>P75</th><th>P90</th>"
                       "<th>Mean</th>";
    out += "</tr></thead><tbody>";
    for (const StudyReportSeries &series : chart.series) {
        const std::string scenario = escaped(series.scenario);
        for (const StudyReportPoint &point : series.points) {
            out += "<tr><td>" + scenario + "</td><td>" + std::to_string(point.year) + "</td>";
            if (months)
                out += "<td>" + monthName(point.month).toStdString() + "</td>";
            out += "<td>" + std::to_string(point.traces) + "</td><td>"
                + std::to_string(point.missing) + "</td>";
            if (evaluated) {
                // A mean of 0.25 is shown as 25 percent. NaN stays NaN through the multiplication,
                // and cell writes it as such.
                out += "<td>" + cell(point.mean * 100.0) + "</td>";
            } else {
                for (const double value :
                    { point.p10, point.p25, point.median, point.p75, point.p90, point.mean })
                    out += "<td>" + cell(value) + "</td>";
            }
            out += "</tr>";
        }
    }
    out += "</tbody></table></details>";
}
