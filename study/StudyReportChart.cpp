/*
 * Draws one variable's charts across scenarios as strings of inline SVG: a grid of percentile fans
 * with a panel per scenario, and a wide plot with a line per scenario, for medians or for
 * percentages. Both go the same way: find the ranges over all series, build a Frame from them,
 * append the axes, then draw each unbroken run of present values. The constructor settles whether
 * points are yearly or finer, and positions and hover texts follow that. A scenario's index in the
 * series picks its place, colour and dashes, so the order of the series ties lines to legend.
 */
#include "study/StudyReportChart.h"
#include "study/StudyReportAxes.h"
#include <QDate>
#include <QLocale>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

namespace {

constexpr double chartWidth = 960.0;
// The font sizes are not written into the SVG, which carries class names only. They serve the
// width estimates, which hold only while the page's styles use the same sizes.
constexpr double tickFont = 12.0;
constexpr double titleFont = 13.0;
// A character's width as a share of the font size: DejaVu Sans' digits and capitals, the
// widest of the common glyphs, so that an estimate is never short of the text.
constexpr double charShare = 0.66;
constexpr double rightMargin = 24.0;
constexpr double columnGap = 40.0; // room for the year labels at the panels' edges
constexpr double pointRadius = 2.5;

double textWidth(const QString &text, double font)
{
    // An estimate without font metrics: 10 characters at size 12 count as 79.2 units. size()
    // counts UTF-16 units, so a character outside the basic plane counts twice.
    return double(text.size()) * font * charShare;
}

// A coordinate, to a tenth of a unit.
std::string number(double value)
{
    // to_chars ignores the locale, so the decimal separator is a point, as SVG requires.
    char text[64];
    const std::to_chars_result end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    return std::string(text, end.ptr);
}

std::string escaped(const QString &text)
{
    // A < or & in a scenario's name or a unit would otherwise be read as markup.
    return text.toHtmlEscaped().toStdString();
}

// The text cut to room with an ellipsis, and whether it was cut.
QString fitted(const QString &text, double room, double font, bool *cut = nullptr)
{
    if (cut)
        *cut = false;
    if (textWidth(text, font) <= room)
        return text;
    if (cut)
        *cut = true;
    // One place goes to the ellipsis: a room of 200 at size 12 holds 25 characters, so 24 are
    // kept. At least one character stays, however narrow the room.
    const int keep = std::max(1, int(room / (font * charShare)) - 1);
    return text.left(keep) + QChar(0x2026);
}

// A text element with the full text as its hover text when it had to be cut.
void appendText(std::string &out, const char *cls, double x, double y, const QString &text,
    double room, double font)
{
    bool cut = false;
    const QString shown = fitted(text, room, font, &cut);
    out += "<text class=\"";
    out += cls;
    out += "\" x=\"" + number(x) + "\" y=\"" + number(y) + "\">";
    if (cut)
        out += "<title>" + escaped(text) + "</title>";
    out += escaped(shown) + "</text>";
}

const char *const palette[] = { "#0072B2", "#E69F00", "#009E73", "#CC79A7", "#56B4E9", "#D55E00",
    "#000000" };
// Lengths of stroke and gap in turn; the empty entry is a solid line, for which the callers leave
// the attribute out.
const char *const dashes[] = { "", "8 4", "2 3", "9 3 2 3", "14 4", "4 4", "12 3 2 3 2 3", "2 6",
    "16 4 4 4" };
constexpr int paletteSize = int(sizeof palette / sizeof palette[0]);
constexpr int dashCount = int(sizeof dashes / sizeof dashes[0]);

// A plot area and the mapping of values into it.
struct Frame
{
    // xHigh must differ from xLow and y.high from y.low, as the mappings divide by the
    // differences. xRange and studyReportValueTicks see to that by widening a range that has no
    // width.
    double left = 0.0;
    double top = 0.0;
    double width = 1.0;
    double height = 1.0;
    double xLow = 0.0;
    double xHigh = 1.0;
    StudyReportTicks y;
    double x(double value) const { return left + (value - xLow) / (xHigh - xLow) * width; }
    double yOf(double value) const
    {
        // SVG's y grows downwards, so the value is taken off the bottom edge. With top 12, height
        // 280 and an axis from 0 to 100, the value 25 lands at 222.
        return top + height - (value - y.low) / (y.high - y.low) * height;
    }
    double bottom() const { return top + height; }
};

QString tickLabel(double value, int decimals, const char *suffix)
{
    return QString::fromStdString(studyReportNumber(value, decimals)) + QLatin1String(suffix);
}

// The widest y label, and the room left of a plot that it needs.
double yLabelRoom(const StudyReportTicks &ticks, const char *suffix)
{
    // Needs the suffix that appendAxes will write, or the labels are measured too short. The added
    // 12 covers the 6 between label and plot and a margin: "1,200" needs 39.6 + 12 = 51.6.
    double widest = 0.0;
    for (const double value : ticks.values)
        widest = std::max(widest, textWidth(tickLabel(value, ticks.decimals, suffix), tickFont));
    return std::max(32.0, widest + 12.0);
}

int yearTickCount(double plotWidth)
{
    // A label is taken as four digits, 31.68 units wide, plus 18 of space, so a plot 800 wide gets
    // at most 16 years.
    return std::max(1, int(plotWidth / (4 * tickFont * charShare + 18.0)));
}

// The plot's frame, grid lines, tick marks and labels (the y labels when yLabels).
void appendAxes(std::string &out, const Frame &frame, const std::vector<int> &years, bool yLabels,
    const char *suffix)
{
    // SVG paints in document order, so the axes must be appended before a plot's data for the
    // bands and lines to lie over the grid.
    out += "<rect class=\"plot\" x=\"" + number(frame.left) + "\" y=\"" + number(frame.top)
        + "\" width=\"" + number(frame.width) + "\" height=\"" + number(frame.height) + "\"/>";
    for (const double value : frame.y.values) {
        const std::string y = number(frame.yOf(value));
        out += "<line class=\"grid\" x1=\"" + number(frame.left) + "\" y1=\"" + y + "\" x2=\""
            + number(frame.left + frame.width) + "\" y2=\"" + y + "\"/>";
        if (yLabels) {
            out += "<text class=\"tick-y\" x=\"" + number(frame.left - 6.0) + "\" y=\"" + y + "\">"
                + escaped(tickLabel(value, frame.y.decimals, suffix)) + "</text>";
        }
    }
    for (const int year : years) {
        const std::string x = number(frame.x(year));
        out += "<line class=\"tick\" x1=\"" + x + "\" y1=\"" + number(frame.bottom()) + "\" x2=\""
            + x + "\" y2=\"" + number(frame.bottom() + 4.0) + "\"/>";
        out += "<text class=\"tick-x\" x=\"" + x + "\" y=\"" + number(frame.bottom() + 18.0) + "\">"
            + std::to_string(year) + "</text>";
    }
}

void appendNote(std::string &out, const Frame &frame, const QString &note)
{
    appendText(out, "note", frame.left + frame.width / 2.0, frame.top + frame.height / 2.0, note,
        frame.width - 8.0, tickFont);
}

// The runs of points whose value is there, as index ranges [first, last).
template <typename Value>
std::vector<std::pair<size_t, size_t>> presentRuns(
    const std::vector<StudyReportPoint> &points, Value value)
{
    // A missing value splits the points, so that lines and bands break there instead of bridging
    // the gap. With only point 2 of points 0 to 3 missing, the runs are [0, 2) and [3, 4). A run
    // holds at least one point.
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < points.size();) {
        if (!std::isfinite(value(points[i]))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < points.size() && std::isfinite(value(points[end])))
            ++end;
        runs.emplace_back(i, end);
        i = end;
    }
    return runs;
}

QString pointTime(const StudyReportPoint &point, bool perTimestep)
{
    if (!perTimestep)
        return QString::number(point.year);
    // The C locale gives English month names whatever the machine's language. The clamp keeps the
    // month within 1 to 12, outside which QLocale has no name.
    return QLocale::c().standaloneMonthName(std::clamp(point.month, 1, 12)) + QLatin1Char(' ')
        + QString::number(point.year);
}

QString value(double number)
{
    return QString::fromStdString(studyReportValue(number));
}

QString tracesText(const StudyReportPoint &point)
{
    // traces includes the missing ones: "30 traces, 2 missing" means that 28 have a value.
    QString text = point.traces == 1 ? QStringLiteral("1 trace")
                                     : QStringLiteral("%1 traces").arg(point.traces);
    if (point.missing > 0)
        text += QStringLiteral(", %1 missing").arg(point.missing);
    return text;
}

} // namespace

StudyReportChart::StudyReportChart(const std::vector<StudyReportSeries> &series, QString unit)
    : _series(series)
    , _unit(std::move(unit))
{
    // A year that comes twice within one series means points finer than yearly, and one such
    // series switches the whole chart. The set starts afresh for each series, as different
    // scenarios naturally share their years.
    for (const StudyReportSeries &one : _series) {
        std::set<int> years;
        for (const StudyReportPoint &point : one.points) {
            if (!years.insert(point.year).second)
                _perTimestep = true;
        }
    }
}

const char *StudyReportChart::lineColour(int scenario)
{
    // scenario must not be negative, as % would then give a negative index.
    return palette[scenario % paletteSize];
}

const char *StudyReportChart::lineDashes(int scenario)
{
    // Scenario 7q + c gets colour c and dashes c - q: no pair comes twice before 7 x 9.
    const int colour = scenario % paletteSize;
    // Scenario 7 has colour 0 and round 1, so -1, which the double remainder turns into dash 8;
    // scenario 8 has colour 1 and gets dash 0. Scenarios 0 to 6 get the dash of their own number.
    const int round = scenario / paletteSize;
    return dashes[((colour - round) % dashCount + dashCount) % dashCount];
}

double StudyReportChart::xOf(const StudyReportPoint &point) const
{
    // January sits on the year itself and July 2030 at 2030.5, so that on a monthly chart a year's
    // tick marks its January.
    return _perTimestep ? point.year + (point.month - 1) / 12.0 : double(point.year);
}

void StudyReportChart::xRange(double &low, double &high) const
{
    low = INFINITY;
    high = -INFINITY;
    // Points without a value count too, so a gap at either end shows as empty space instead of
    // shortening the axis.
    for (const StudyReportSeries &one : _series) {
        for (const StudyReportPoint &point : one.points) {
            low = std::min(low, xOf(point));
            high = std::max(high, xOf(point));
        }
    }
    // Without a point the ends are still infinite and crossed, and a plain 0 to 1 keeps the
    // mapping finite.
    if (!(low <= high)) {
        low = 0.0;
        high = 1.0;
    } else if (high - low < 1.0) {
        // A single year (or month) sits in the middle of a year's width.
        const double middle = (low + high) / 2.0;
        // The year 2030 alone gives 2029.5 to 2030.5. Twelve months from January to December span
        // only 11/12, so they are centred in a year's width as well.
        low = middle - 0.5;
        high = middle + 0.5;
    }
}

std::string StudyReportChart::fanGrid() const
{
    // Without any series one panel is still reckoned with, as the row count and the width divide
    // by the columns. Six scenarios make 4 columns and 2 rows, with plots 150 high.
    const int count = std::max(1, int(_series.size()));
    const int columns = std::min(count, 4);
    const int rows = (count + columns - 1) / columns;
    const double plotHeight = count == 1 ? 240.0 : count <= 4 ? 200.0 : 150.0;
    constexpr double keyHeight = 30.0;
    constexpr double titleHeight = 22.0;
    constexpr double xLabelHeight = 30.0;
    const double rowHeight = titleHeight + plotHeight + xLabelHeight;

    // One value range for every panel makes the fans comparable and lets the first column's labels
    // serve the whole row. P25 and P75 lie between P10 and P90 and cannot widen it.
    double low = INFINITY;
    double high = -INFINITY;
    for (const StudyReportSeries &one : _series) {
        for (const StudyReportPoint &point : one.points) {
            for (const double v : { point.p10, point.p90, point.median }) {
                if (std::isfinite(v)) {
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
            }
        }
    }
    Frame frame;
    // About one tick for each 32 units of height: a limit of 4 for a plot 150 high, 6 for 200 and
    // 7 for 240.
    frame.y = studyReportValueTicks(low, high, std::max(2, int(plotHeight / 32.0)));
    xRange(frame.xLow, frame.xHigh);
    const double left = yLabelRoom(frame.y, "");
    // The label room is taken once and the gaps between columns only. Four columns with 60 for
    // labels leave 960 - 60 - 24 - 120 = 756, so 189 each.
    frame.width = (chartWidth - left - rightMargin - columnGap * (columns - 1)) / columns;
    frame.height = plotHeight;
    const std::vector<int> years =
        studyReportYearTicks(frame.xLow, frame.xHigh, yearTickCount(frame.width));
    // Two rows of 150 high plots make 30 + 2 * 202 + 4 = 438.
    const double height = keyHeight + rows * rowHeight + 4.0;

    std::string out;
    out += "<svg class=\"fan-grid\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 "
        + number(chartWidth) + ' ' + number(height) + "\" width=\"" + number(chartWidth)
        + "\" height=\"" + number(height) + "\">";
    // The key: the unit, then what the bands and the line are.
    double x = left;
    if (!_unit.isEmpty()) {
        const QString unit = QStringLiteral("Values in %1").arg(_unit);
        appendText(out, "key", x, 14.0, unit, 360.0, tickFont);
        // Advances by the width actually shown, with the same limit of 360 at which the text is
        // cut.
        x += std::min(360.0, textWidth(unit, tickFont)) + 24.0;
    }
    // The p10-p90, p25-p75 and median classes are also those of the panels' shapes, so key and
    // drawing can share their styling.
    const struct
    {
        const char *cls;
        const char *text;
    } keys[] = { { "swatch p10-p90", "P10 to P90" }, { "swatch p25-p75", "P25 to P75" },
        { "median", "median" } };
    for (const auto &key : keys) {
        if (std::string(key.cls) == "median")
            out += "<line class=\"median\" x1=\"" + number(x) + "\" y1=\"14\" x2=\""
                + number(x + 22.0) + "\" y2=\"14\"/>";
        else
            out += std::string("<rect class=\"") + key.cls + "\" x=\"" + number(x)
                + "\" y=\"8\" width=\"22\" height=\"12\"/>";
        x += 28.0;
        const QString text = QString::fromUtf8(key.text);
        appendText(out, "key", x, 14.0, text, 200.0, tickFont);
        x += textWidth(text, tickFont) + 24.0;
    }

    for (int s = 0; s < int(_series.size()); ++s) {
        const StudyReportSeries &one = _series[size_t(s)];
        const int column = s % columns;
        const int row = s / columns;
        // Only left and top change from panel to panel; size, scales and years were settled above
        // for all of them.
        frame.left = left + column * (frame.width + columnGap);
        frame.top = keyHeight + row * rowHeight + titleHeight;
        out += "<g class=\"panel\">";
        // The title may run on into the gap to the next column, less 8, so that a long name is cut
        // before it meets its neighbour's.
        appendText(out, "panel-title", frame.left, frame.top - 7.0, one.scenario,
            frame.width + columnGap - 8.0, titleFont);
        appendAxes(out, frame, years, column == 0, "");
        // P10 decides for the whole point: the other percentiles are drawn without a check of
        // their own, so they must be there wherever P10 is.
        const auto bands = [](const StudyReportPoint &point) { return point.p10; };
        const auto runs = presentRuns(one.points, bands);
        // A scenario without the variable, or without a value for it, keeps its panel and axes, so
        // the others stay in their places.
        if (!one.present) {
            appendNote(out, frame, QStringLiteral("Not in this scenario"));
        } else if (runs.empty()) {
            appendNote(out, frame, QStringLiteral("No values"));
        }
        for (const auto &[first, end] : runs) {
            // The wider band comes first, so that the narrower one is painted over it.
            const struct
            {
                const char *cls;
                double StudyReportPoint::*lower;
                double StudyReportPoint::*upper;
            } layers[] = { { "band p10-p90", &StudyReportPoint::p10, &StudyReportPoint::p90 },
                { "band p25-p75", &StudyReportPoint::p25, &StudyReportPoint::p75 } };
            for (const auto &layer : layers) {
                if (end - first == 1) {
                    // One point alone: a short bar, as a line of one point has no width.
                    const StudyReportPoint &point = one.points[first];
                    // The upper percentile has the smaller y, so it gives the bar's top, and the
                    // height comes out as lower minus upper.
                    const double top = frame.yOf(point.*layer.upper);
                    out += std::string("<rect class=\"") + layer.cls + "\" x=\""
                        + number(frame.x(xOf(point)) - 5.0) + "\" y=\"" + number(top)
                        + "\" width=\"10\" height=\"" + number(frame.yOf(point.*layer.lower) - top)
                        + "\"/>";
                    continue;
                }
                out += std::string("<path class=\"") + layer.cls + "\" d=\"";
                // The outline runs along the upper edge from left to right, then back along the
                // lower edge, and Z closes it.
                for (size_t i = first; i < end; ++i) {
                    out += i == first ? 'M' : 'L';
                    out += number(frame.x(xOf(one.points[i]))) + ','
                        + number(frame.yOf(one.points[i].*layer.upper));
                }
                // The test compares before it decrements, so first itself is included and the
                // unsigned index does not wrap when first is 0.
                for (size_t i = end; i-- > first;) {
                    out += 'L' + number(frame.x(xOf(one.points[i]))) + ','
                        + number(frame.yOf(one.points[i].*layer.lower));
                }
                out += "Z\"/>";
            }
            if (end - first > 1) {
                out += "<polyline class=\"median\" points=\"";
                for (size_t i = first; i < end; ++i) {
                    if (i > first)
                        out += ' ';
                    out += number(frame.x(xOf(one.points[i]))) + ','
                        + number(frame.yOf(one.points[i].median));
                }
                out += "\"/>";
            }
            // The circles come last, on top of bands and line, so that the pointer reaches their
            // hover texts. A run of one point has its median shown by the circle alone.
            for (size_t i = first; i < end; ++i) {
                const StudyReportPoint &point = one.points[i];
                // One arg call fills all the places in a single pass. Chained calls would also
                // replace a "%2" that happens to stand in a scenario's name.
                const QString title =
                    QStringLiteral("%1, %2: median %3; P25 to P75 %4 to %5; "
                                   "P10 to P90 %6 to %7; %8")
                        .arg(one.scenario, pointTime(point, _perTimestep), value(point.median),
                            value(point.p25), value(point.p75), value(point.p10), value(point.p90),
                            tracesText(point));
                out += "<circle class=\"point\" cx=\"" + number(frame.x(xOf(point))) + "\" cy=\""
                    + number(frame.yOf(point.median)) + "\" r=\"" + number(pointRadius)
                    + "\"><title>" + escaped(title) + "</title></circle>";
            }
        }
        out += "</g>";
    }
    out += "</svg>";
    return out;
}

std::string StudyReportChart::medians() const
{
    return lines(false);
}

std::string StudyReportChart::shares() const
{
    return lines(true);
}

std::string StudyReportChart::lines(bool shares) const
{
    // For shares the mean is taken as a fraction of the traces, so 0.25 is drawn at 25 on the
    // percentage axis.
    const auto valueOf = [shares](const StudyReportPoint &point) {
        return shares ? point.mean * 100.0 : point.median;
    };
    Frame frame;
    if (shares) {
        // A fixed axis, so that the percentages of different variables can be compared by eye.
        // decimals keeps its default of 0, which gives labels such as "20%".
        frame.y.low = 0.0;
        frame.y.high = 100.0;
        frame.y.step = 20.0;
        frame.y.values = { 0.0, 20.0, 40.0, 60.0, 80.0, 100.0 };
    } else {
        double low = INFINITY;
        double high = -INFINITY;
        for (const StudyReportSeries &one : _series) {
            for (const StudyReportPoint &point : one.points) {
                if (std::isfinite(point.median)) {
                    low = std::min(low, point.median);
                    high = std::max(high, point.median);
                }
            }
        }
        // Only the medians set this scale, so it can be narrower than that of the fans, and
        // differences between scenarios show more clearly.
        frame.y = studyReportValueTicks(low, high, 8);
    }
    const char *suffix = shares ? "%" : "";
    xRange(frame.xLow, frame.xHigh);
    // The order matters: the ticks decide the label room, that decides the plot's width, and the
    // width decides how many years fit.
    frame.left = yLabelRoom(frame.y, suffix);
    frame.top = 12.0;
    frame.width = chartWidth - frame.left - rightMargin;
    frame.height = 280.0;
    const std::vector<int> years =
        studyReportYearTicks(frame.xLow, frame.xHigh, yearTickCount(frame.width));

    // The legend: as many columns as the longest name allows, names over 40 characters cut.
    const double sample = 30.0;
    double entryWidth = 0.0;
    for (const StudyReportSeries &one : _series)
        entryWidth = std::max(entryWidth, textWidth(one.scenario, tickFont));
    const double textRoom = std::min(entryWidth, 40 * tickFont * charShare);
    // Sample, gap, text and space to the next entry. A longest name of 20 characters gives 30 + 8
    // + 158.4 + 20 = 216.4, so 900 units hold 4 columns and 9 scenarios take 3 rows.
    entryWidth = sample + 8.0 + textRoom + 20.0;
    const double legendWidth = chartWidth - frame.left;
    const int legendColumns = std::max(1, int(legendWidth / entryWidth));
    const int legendRows = (int(_series.size()) + legendColumns - 1) / legendColumns;
    constexpr double legendRowHeight = 20.0;
    // Leaves room for the year labels, which stand 18 below the plot.
    const double legendTop = frame.bottom() + 34.0;
    const double height = legendTop + legendRows * legendRowHeight + 6.0;

    std::string out;
    out += std::string("<svg class=\"") + (shares ? "shares" : "medians")
        + "\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + number(chartWidth) + ' '
        + number(height) + "\" width=\"" + number(chartWidth) + "\" height=\"" + number(height)
        + "\">";
    appendAxes(out, frame, years, true, suffix);
    bool anyValue = false;
    for (int s = 0; s < int(_series.size()); ++s) {
        const StudyReportSeries &one = _series[size_t(s)];
        const std::string stroke = lineColour(s);
        const std::string dash = lineDashes(s);
        // The polylines and circles inherit stroke, fill and dashes from the group, so the shapes
        // below carry none themselves.
        out += "<g class=\"line\" stroke=\"" + stroke + "\" fill=\"" + stroke + "\""
            + (dash.empty() ? std::string() : " stroke-dasharray=\"" + dash + "\"") + ">";
        for (const auto &[first, end] : presentRuns(one.points, valueOf)) {
            anyValue = true;
            if (end - first > 1) {
                out += "<polyline points=\"";
                for (size_t i = first; i < end; ++i) {
                    if (i > first)
                        out += ' ';
                    out += number(frame.x(xOf(one.points[i]))) + ','
                        + number(frame.yOf(valueOf(one.points[i])));
                }
                out += "\"/>";
            }
            for (size_t i = first; i < end; ++i) {
                const StudyReportPoint &point = one.points[i];
                QString title;
                if (shares) {
                    const int present = point.traces - point.missing;
                    // Recovers the count from the mean: with 30 traces, 2 missing and a mean of
                    // 0.25, 7 of 28 meet it. Rounding absorbs the error of the division. Only
                    // finite means get here, as presentRuns leaves out the others.
                    const long long meeting = std::llround(point.mean * present);
                    // The % after %6 has no number behind it, so arg leaves it as the percent
                    // sign.
                    title = QStringLiteral("%1, %2: %3 of %4 traces%5 meet it (%6%)%7")
                                .arg(one.scenario, pointTime(point, _perTimestep),
                                    QString::number(meeting), QString::number(present),
                                    point.missing > 0 ? QStringLiteral(" with a value") : QString(),
                                    value(point.mean * 100.0),
                                    point.missing > 0
                                        ? QStringLiteral(", %1 missing").arg(point.missing)
                                        : QString());
                } else {
                    title = QStringLiteral("%1, %2: median %3; %4")
                                .arg(one.scenario, pointTime(point, _perTimestep),
                                    value(point.median), tracesText(point));
                }
                out += "<circle class=\"point\" cx=\"" + number(frame.x(xOf(point))) + "\" cy=\""
                    + number(frame.yOf(valueOf(point))) + "\" r=\"" + number(pointRadius)
                    + "\"><title>" + escaped(title) + "</title></circle>";
            }
        }
        out += "</g>";
    }
    // One note for the whole plot, and only when no scenario had a run; a single scenario without
    // values just has no line.
    if (!anyValue)
        appendNote(out, frame, QStringLiteral("No values"));
    // Every scenario gets an entry, even one without a line, filled row by row: with 4 columns,
    // scenario 5 stands second in the second row. The sample's 30 units show even the longest dash
    // pattern, 16 4 4 4 with 28, once in full.
    for (int s = 0; s < int(_series.size()); ++s) {
        const double x = frame.left + (s % legendColumns) * entryWidth;
        const double y = legendTop + (s / legendColumns) * legendRowHeight;
        const std::string dash = lineDashes(s);
        out += "<g class=\"legend-entry\"><line x1=\"" + number(x) + "\" y1=\"" + number(y)
            + "\" x2=\"" + number(x + sample) + "\" y2=\"" + number(y) + "\" stroke=\""
            + lineColour(s) + "\""
            + (dash.empty() ? std::string() : " stroke-dasharray=\"" + dash + "\"") + "/>";
        appendText(
            out, "legend", x + sample + 8.0, y, _series[size_t(s)].scenario, textRoom, tickFont);
        out += "</g>";
    }
    out += "</svg>";
    return out;
}
