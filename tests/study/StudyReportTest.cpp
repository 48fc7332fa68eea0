/*
 * Builds a study by hand, writes it as a report page and checks both the text and the geometry of
 * its charts. Table rows are read from CSV by rowsOf and put into settings; variableOf makes the
 * values, studyStatistics turns them into statistics, and addScenario hands both to the report
 * before pageOf collects the page. drawings then parses the SVG back, and at converts an expected
 * value into a coordinate using only the labels printed on the axis. Charts can thus change size
 * or margins without breaking a test, as long as marks and labels agree. Tick, number and label
 * functions are also tested directly.
 */
#include "study/StudyReport.h"
#include "study/AggregationTable.h"
#include "study/StudyReportAxes.h"
#include "study/StudyStatistics.h"
#include <QBuffer>
#include <QXmlStreamReader>
#include <QtTest>
#include <cmath>

// The report's pieces without a browser: round ticks and grouped numbers, the words of its
// labels, and the SVG of a hand-worked study read back as XML: the bands and the median
// must sit where the chart's own axis labels put the statistics.
class StudyReportTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void valueTicks_data();
    void valueTicks();
    void yearTicks_data();
    void yearTicks();
    void numbers_data();
    void numbers();
    void labels_data();
    void labels();
    void fanAtTheStatistics_data();
    void fanAtTheStatistics();
    void sharesAtTheStatistics();
    void allValuesMissing();
    void aSlotOnlyALaterScenarioHas();
    void failuresAtTheTop();
};

namespace {

// A table that cannot be read only gives a warning here, so a mistake in a test's CSV shows up as
// that warning followed by failing checks. The rows are returned by value, as the table ends with
// this function.
std::vector<AggregationRow> rowsOf(const QByteArray &csv)
{
    QBuffer buffer;
    buffer.setData("file,slot,period,summary,eval,t_s,variable\n" + csv);
    buffer.open(QIODevice::ReadOnly);
    AggregationTable table;
    const Status status = table.read(buffer, QStringLiteral("table.csv"));
    if (!status.isOk())
        qWarning("%s", qPrintable(status.message()));
    return table.rows();
}

// Scenarios are named from 1, but addScenario takes their index from 0: "scenario 1" is index 0.
StudySettings settingsOf(const std::vector<AggregationRow> &rows, int scenarios,
    const std::vector<double> &fractions = { 0.1, 0.25, 0.5, 0.75, 0.9 })
{
    StudySettings settings;
    settings.rows = rows;
    for (int s = 0; s < scenarios; ++s)
        settings.scenarios.push_back(
            { QStringLiteral("scenario %1").arg(s + 1), QStringLiteral("/study/s%1").arg(s + 1) });
    settings.fractions = fractions;
    return settings;
}

// A variable of one row whose trace t has values[t] in the years from first on.
StudyVariable variableOf(int row, const QString &name,
    const std::vector<std::vector<double>> &valuesByTrace, int firstYear)
{
    StudyVariable variable;
    variable.row = row;
    variable.name = name;
    variable.slot = QStringLiteral("Lake.Pool Elevation");
    variable.unit = QStringLiteral("ft");
    // All runs share one list of periods. Its length comes from the first trace, so there must be
    // at least one trace and the others must have as many values.
    auto periods = std::make_shared<StudyPeriods>();
    for (size_t y = 0; y < valuesByTrace.front().size(); ++y)
        periods->push_back({ firstYear + int(y), 12, int(y), int(y) + 1 });
    for (size_t t = 0; t < valuesByTrace.size(); ++t) {
        // The reference is used only within this pass, because the next emplace_back may move the
        // runs.
        StudyRunValues &run = variable.runs.emplace_back();
        run.trace = qlonglong(t) + 1;
        run.periods = periods;
        run.values = valuesByTrace[t];
    }
    return variable;
}

QByteArray pageOf(const StudyReport &report, const QStringList &failures = {})
{
    StudyReportHeader header;
    header.program = QStringLiteral("yearfold-study 1.0");
    header.aggregationTable = QStringLiteral("table.csv");
    // A fixed start in UTC keeps the page the same on every machine and in every time zone.
    header.started = QDateTime(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC);
    header.seconds = 1.25;
    header.failures = failures;
    std::string page;
    // The report delivers the page in blocks, which have to be joined in the order they come
    // before the page can be searched or parsed.
    report.write(header, [&page](std::string &&block) { page += block; });
    return QByteArray::fromStdString(page);
}

// What one <svg> of the page holds: its axis labels with their positions, and the
// geometry of its marks by class.
struct Drawing
{
    QList<QPair<double, double>> yTicks; // value, y
    QList<QPair<double, double>> xTicks; // year, x
    QMap<QString, QStringList> geometry; // "band p10-p90" -> d of each path, ...
    QStringList notes;
    // Circles, and those among them followed by a title element, which browsers show as the hover
    // text. Equal counts mean that no point lacks its text.
    int points = 0;
    int titledPoints = 0;
};

// Undoes the formatting of a label: "1,085" becomes 1085 and "75%" becomes 75. The text is taken
// by value because remove() changes it in place.
double tickValue(QString text)
{
    return text.remove(QLatin1Char(',')).remove(QLatin1Char('%')).toDouble();
}

// Every <svg> of class cls in the page, in order.
QList<Drawing> drawings(const QByteArray &page, const QString &cls)
{
    QList<Drawing> found;
    QXmlStreamReader xml(page);
    // Tells whether the reader is within an svg of the wanted class; marks of other charts and
    // elements outside the charts are skipped.
    bool inside = false;
    // The last circle still waiting for its title. It is emptied once a title is counted, so a
    // second title cannot count for the same circle.
    QString circle;
    // atEnd() is also true after an error, so broken XML ends the loop and what was read until
    // then is returned, with the warning below.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QString name = xml.name().toString();
            const QString itsClass = xml.attributes().value(QStringLiteral("class")).toString();
            if (name == QLatin1String("svg")) {
                // The class attribute must equal cls as a whole; an svg with an additional class
                // would not be found.
                inside = itsClass == cls;
                if (inside)
                    found.append(Drawing());
                continue;
            }
            if (!inside)
                continue;
            const auto attribute = [&](const char *key) {
                return xml.attributes().value(QLatin1String(key)).toString();
            };
            if (name == QLatin1String("text") && itsClass == QLatin1String("tick-y")) {
                // The position must be fetched before readElementText(), which moves the reader on
                // to the end tag, where there are no attributes left.
                const double y = attribute("y").toDouble();
                found.last().yTicks.append({ tickValue(xml.readElementText()), y });
            } else if (name == QLatin1String("text") && itsClass == QLatin1String("tick-x")) {
                const double x = attribute("x").toDouble();
                found.last().xTicks.append({ xml.readElementText().toDouble(), x });
            } else if (name == QLatin1String("text") && itsClass == QLatin1String("note")) {
                found.last().notes.append(xml.readElementText());
            } else if (name == QLatin1String("path") || name == QLatin1String("rect")) {
                // The full class is the key, so "band p10-p90" and "band p25-p75" stay apart. For
                // a rect only its corner is kept, without width or height.
                if (itsClass.startsWith(QLatin1String("band")))
                    found.last().geometry[itsClass].append(name == QLatin1String("path")
                            ? attribute("d")
                            : attribute("x") + QLatin1Char(',') + attribute("y"));
            } else if (name == QLatin1String("polyline")) {
                // Polylines are collected whatever their class, in page order, so a chart with
                // several scenarios gives one entry for each line drawn.
                found.last().geometry[QStringLiteral("line")].append(attribute("points"));
            } else if (name == QLatin1String("circle")) {
                ++found.last().points;
                circle = attribute("cx") + QLatin1Char(',') + attribute("cy");
                found.last().geometry[QStringLiteral("points")].append(circle);
            } else if (name == QLatin1String("title") && !circle.isEmpty()) {
                ++found.last().titledPoints;
                circle.clear();
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("svg")) {
            inside = false;
        }
    }
    if (xml.hasError())
        qWarning(
            "not well-formed at line %lld: %s", xml.lineNumber(), qPrintable(xml.errorString()));
    return found;
}

// The position on an axis of a value, from the first and last labels of that axis.
double at(const QList<QPair<double, double>> &ticks, double value)
{
    // A straight line through the two outermost labels: with 0 at y 200 and 20 at y 100, the value
    // 5 lies at 200 + 5 / 20 * (100 - 200) = 175. It works for the y axis, where positions fall as
    // values rise. The two labels must have different values, or the division is by zero.
    const QPair<double, double> a = ticks.first();
    const QPair<double, double> b = ticks.last();
    return a.second + (value - a.first) / (b.first - a.first) * (b.second - a.second);
}

// The points of a path's d or a polyline's points, as x,y pairs.
QList<QPointF> pointsOf(QString text)
{
    // "M10,20L30,40Z" turns into two pairs separated by blanks, and Z adds no point, so a closed
    // band has just its corners. Only absolute M and L commands are understood.
    text.replace(QLatin1Char('M'), QLatin1Char(' '))
        .replace(QLatin1Char('L'), QLatin1Char(' '))
        .replace(QLatin1Char('Z'), QLatin1Char(' '));
    QList<QPointF> points;
    for (const QString &pair : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList xy = pair.split(QLatin1Char(','));
        // value() yields an empty string for a missing part, which reads as 0, so a malformed pair
        // leads to a failed comparison and not to an index out of range.
        points.append(QPointF(xy.value(0).toDouble(), xy.value(1).toDouble()));
    }
    return points;
}

// Within the rounding of the coordinates (a tenth of a unit) and of the labels' positions.
bool near(const QPointF &a, const QPointF &b)
{
    // A NaN coordinate makes both comparisons false, so a position that could not be computed is
    // never taken as near.
    return std::fabs(a.x() - b.x()) < 0.15 && std::fabs(a.y() - b.y()) < 0.15;
}

QString text(const QList<QPointF> &points)
{
    QStringList parts;
    for (const QPointF &point : points)
        parts.append(QStringLiteral("%1,%2").arg(point.x()).arg(point.y()));
    return parts.join(QLatin1Char(' '));
}

} // namespace

void StudyReportTest::valueTicks_data()
{
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<int>("maxTicks");
    QTest::addColumn<QString>("expected");
    // The ends are rounded outwards to multiples of the step: 1081 goes down to 1,080 and 1099.5
    // up to 1,100.
    QTest::newRow("elevations, step 5") << 1081.0 << 1099.5 << 5 << "1,080 1,085 1,090 1,095 1,100";
    QTest::newRow("a share, step 0.2") << 0.0 << 1.0 << 5 << "0.0 0.2 0.4 0.6 0.8 1.0";
    // A single value would give an axis of no length, so room is made around it: a tenth of 0.5 is
    // 0.05, hence 0.45 to 0.55. Zero has no tenth to add and gets 1 on either side.
    QTest::newRow("one value, a tenth around it") << 0.5 << 0.5 << 5 << "0.45 0.50 0.55";
    QTest::newRow("zero alone, 1 around it") << 0.0 << 0.0 << 4 << "-1.0 -0.5 0.0 0.5 1.0";
    QTest::newRow("across zero, ends rounded out")
        << -1234.0 << 5678.0 << 6 << "-2,000 0 2,000 4,000 6,000";
    QTest::newRow("millions") << 0.0 << 2500000.0 << 5
                              << "0 500,000 1,000,000 1,500,000 2,000,000 2,500,000";
    // Without values the axis falls back to 0 to 1. NAN is a float, and the cast gives it the type
    // of the column, which Qt Test insists on.
    QTest::newRow("no values") << double(NAN) << double(NAN) << 5 << "0.0 0.2 0.4 0.6 0.8 1.0";
}

void StudyReportTest::valueTicks()
{
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(int, maxTicks);
    QFETCH(QString, expected);
    const StudyReportTicks ticks = studyReportValueTicks(low, high, maxTicks);
    QStringList labels;
    // One number of decimals serves all labels of an axis, so 0 is written "0.0" beside 0.2.
    for (const double value : ticks.values)
        labels.append(QString::fromStdString(studyReportNumber(value, ticks.decimals)));
    QCOMPARE(labels.join(QLatin1Char(' ')), expected);
    // The limit can be exceeded by one: 0 to 1 with maxTicks 5 has five steps and therefore six
    // labels.
    QVERIFY(int(ticks.values.size()) <= maxTicks + 1);
    // The axis must begin and end on a label, so that it covers the data, as 1,080 to 1,100 does
    // for 1081 to 1099.5.
    QCOMPARE(ticks.low, ticks.values.front());
    QCOMPARE(ticks.high, ticks.values.back());
}

void StudyReportTest::yearTicks_data()
{
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<int>("maxTicks");
    QTest::addColumn<QString>("expected");
    QTest::newRow("two years") << 2000.0 << 2001.0 << 4 << "2000 2001";
    QTest::newRow("one year in the middle") << 1999.5 << 2000.5 << 4 << "2000";
    // Unlike value ticks, years are not rounded outwards: the labels stay within the range. Every
    // ten years would need five labels, 1970 to 2010, so the step is 20 and only 1980 and 2000
    // fit.
    QTest::newRow("fifty years, four labels") << 1970.0 << 2019.0 << 4 << "1980 2000";
    QTest::newRow("fifty years, twenty labels")
        << 1970.0 << 2019.0 << 20 << "1970 1975 1980 1985 1990 1995 2000 2005 2010 2015";
    // The range ends 11/12 into 2001. There is room for ten labels, yet no fractions of a year may
    // appear, and 2002 lies outside.
    QTest::newRow("months of two years: whole years only")
        << 2000.0 << 2001.0 + 11.0 / 12.0 << 10 << "2000 2001";
}

void StudyReportTest::yearTicks()
{
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(int, maxTicks);
    QFETCH(QString, expected);
    QStringList years;
    for (const int year : studyReportYearTicks(low, high, maxTicks))
        years.append(QString::number(year));
    QCOMPARE(years.join(QLatin1Char(' ')), expected);
}

void StudyReportTest::numbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals"); // -1: a table's value
    QTest::addColumn<QString>("expected");
    QTest::newRow("grouped with decimals") << 1234567.5 << 1 << "1,234,567.5";
    QTest::newRow("negative thousands") << -1234.0 << 0 << "-1,234";
    QTest::newRow("three digits, no comma") << 999.0 << 0 << "999";
    // Rounded to two decimals this is zero, and the minus sign has to go with the digits.
    QTest::newRow("no negative zero") << -0.001 << 2 << "0.00";
    QTest::newRow("missing") << double(NAN) << 0 << "NaN";
    QTest::newRow("value: trailing zeros go") << 1081.5 << -1 << "1,081.5";
    // The sum is slightly above 0.3 in binary; six significant digits hide that.
    QTest::newRow("value: six significant digits") << 0.1 + 0.2 << -1 << "0.3";
    QTest::newRow("value: small") << 0.000123456 << -1 << "0.000123456";
    // Six significant digits must not cost a whole number its last places, so all nine digits
    // stay.
    QTest::newRow("value: large, grouped") << 123456789.0 << -1 << "123,456,789";
    QTest::newRow("value: huge, exponent") << 1.5e20 << -1 << "1.5e+20";
    QTest::newRow("value: zero") << 0.0 << -1 << "0";
}

void StudyReportTest::numbers()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, expected);
    const std::string text =
        decimals < 0 ? studyReportValue(value) : studyReportNumber(value, decimals);
    QCOMPARE(QString::fromStdString(text), expected);
}

void StudyReportTest::labels_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QString>("expected");
    QTest::newRow("threshold on a yearly minimum")
        << QByteArray("f.tsb,Mead.Pool Elevation,cy,min,<=,1000,v")
        << "Mead.Pool Elevation min of the calendar year <= 1000";
    QTest::newRow("end of the year")
        << QByteArray("f.tsb,Mead.Pool Elevation,eocy,,<,1075,v")
        << "Mead.Pool Elevation at the end of the calendar year (December) < 1075";
    // The brackets of the evaluation are carried over as written, each at its own end, and the
    // dash of the range becomes a comma.
    QTest::newRow("half-open range in a month")
        << QByteArray("f.tsb,Lake.Outflow,July,,[),1070-1081.5,v")
        << "Lake.Outflow in July in [1070, 1081.5)";
    QTest::newRow("not equal at each timestep")
        << QByteArray("f.tsb,Lake.Storage,asis,,!=,20,v") << "Lake.Storage at each timestep != 20";
    // A factor is part of the label, as it changes what the numbers on the axis mean; ".001" is
    // written out as 0.001.
    QTest::newRow("label: water-year sum in thousands")
        << QByteArray("f.tsb,Lake.Outflow,wy,sum,,.001,v")
        << "Lake.Outflow (acre-ft) times 0.001, sum of the water year (October to September)";
    QTest::newRow("label: a month's maximum") << QByteArray("f.tsb,Lake.Outflow,January,max,,,v")
                                              << "Lake.Outflow (acre-ft), max of January";
    QTest::newRow("label: end of the water year")
        << QByteArray("f.tsb,Lake.Outflow,eowy,,,,v")
        << "Lake.Outflow (acre-ft), at the end of the water year (September)";
}

void StudyReportTest::labels()
{
    QFETCH(QByteArray, row);
    QFETCH(QString, expected);
    const std::vector<AggregationRow> rows = rowsOf(row + '\n');
    QCOMPARE(rows.size(), size_t(1));
    const QString slot = rows.front().slot;
    // The row's tag decides which function is tested: a tag that starts with "label" goes to
    // variableLabel, any other to condition. A new row must be named accordingly.
    if (QTest::currentDataTag() && QByteArray(QTest::currentDataTag()).startsWith("label"))
        QCOMPARE(
            StudyReport::variableLabel(rows.front(), slot, QStringLiteral("acre-ft")), expected);
    else
        QCOMPARE(StudyReport::condition(rows.front(), slot), expected);
}

void StudyReportTest::fanAtTheStatistics_data()
{
    QTest::addColumn<std::vector<double>>("fractions");
    QTest::newRow("the statistics have the percentiles")
        << std::vector<double> { 0.1, 0.25, 0.5, 0.75, 0.9 };
    // The report has to find a percentile by its fraction, since its place in the list differs
    // here.
    QTest::newRow("in another order, among others")
        << std::vector<double> { 0.05, 0.9, 0.75, 0.5, 0.25, 0.1, 0.95 };
    // Only the median is among the statistics, so the bands must be computed from the traces'
    // values and come out the same.
    QTest::newRow("made again from the values") << std::vector<double> { 0.5 };
}

// Five traces of 1 to 5 in 2000 and 11 to 15 in 2001: P10 1.4, P25 2, median 3, P75 4 and
// P90 4.6, then 10 more (R's type 7: 1 + 0.4 (2 - 1) for P10).
void StudyReportTest::fanAtTheStatistics()
{
    QFETCH(std::vector<double>, fractions);
    const std::vector<AggregationRow> rows = rowsOf("f.tsb,Lake.Pool Elevation,cy,max,,,Top\n");
    StudyReport report(settingsOf(rows, 1, fractions));
    // The traces are deliberately not in order of size, so percentiles taken without sorting would
    // be wrong.
    const StudyVariable variable = variableOf(
        0, QStringLiteral("Top"), { { 1, 11 }, { 5, 15 }, { 3, 13 }, { 2, 12 }, { 4, 14 } }, 2000);
    // The statistics are passed in the same order as the variables, one for each.
    report.addScenario(0, { variable }, { studyStatistics(variable, fractions) });
    QCOMPARE(report.chartCount(), 1);
    const QByteArray page = pageOf(report);

    const QList<Drawing> fans = drawings(page, QStringLiteral("fan-grid"));
    QCOMPARE(fans.size(), 1);
    const Drawing &fan = fans.front();
    QVERIFY(fan.yTicks.size() >= 3);
    QCOMPARE(fan.xTicks.size(), 2);
    // Turns a year and a value into the place where the chart's own labels put them.
    const auto point = [&](double year, double value) {
        return QPointF(at(fan.xTicks, year), at(fan.yTicks, value));
    };
    // A band's outline runs along its upper edge from left to right and back along the lower edge,
    // hence P90, P90, P10, P10. The median has one point a year.
    const QList<QList<QPointF>> expected {
        { point(2000, 4.6), point(2001, 14.6), point(2001, 11.4), point(2000, 1.4) },
        { point(2000, 4), point(2001, 14), point(2001, 12), point(2000, 2) },
        { point(2000, 3), point(2001, 13) },
    };
    // value(0) gives an empty string when a mark was not drawn; that has no points, so the size
    // check below fails cleanly.
    const QList<QList<QPointF>> drawn {
        pointsOf(fan.geometry.value(QStringLiteral("band p10-p90")).value(0)),
        pointsOf(fan.geometry.value(QStringLiteral("band p25-p75")).value(0)),
        pointsOf(fan.geometry.value(QStringLiteral("line")).value(0)),
    };
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(drawn[i].size(), expected[i].size());
        for (int p = 0; p < expected[i].size(); ++p)
            QVERIFY2(near(drawn[i][p], expected[i][p]),
                qPrintable(QStringLiteral("%1 drawn, %2 expected")
                               .arg(text(drawn[i]), text(expected[i]))));
    }
    QCOMPARE(fan.points, 2);
    QCOMPARE(fan.titledPoints, 2);
    QVERIFY(page.contains("scenario 1, 2000: median 3; P25 to P75 2 to 4; P10 to P90 1.4 to "
                          "4.6; 5 traces"));

    const QList<Drawing> medians = drawings(page, QStringLiteral("medians"));
    QCOMPARE(medians.size(), 1);
    const Drawing &overlay = medians.front();
    const QList<QPointF> line = pointsOf(overlay.geometry.value(QStringLiteral("line")).value(0));
    QCOMPARE(line.size(), 2);
    QVERIFY(near(line[0], QPointF(at(overlay.xTicks, 2000), at(overlay.yTicks, 3))));
    QVERIFY(near(line[1], QPointF(at(overlay.xTicks, 2001), at(overlay.yTicks, 13))));
    QCOMPARE(overlay.titledPoints, 2);
}

// An evaluation met by 1 of 4 traces in 2000 and by 3 of 4 in 2001: 25 % and 75 %.
void StudyReportTest::sharesAtTheStatistics()
{
    const std::vector<AggregationRow> rows = rowsOf("f.tsb,Lake.Pool Elevation,eocy,,<,1075,Low\n");
    StudyReport report(settingsOf(rows, 2));
    // The values are already evaluated: 1 for met, 0 for not. Down the columns, 2000 has a single
    // 1 among four and 2001 has three.
    const StudyVariable low =
        variableOf(0, QStringLiteral("Low"), { { 1, 1 }, { 0, 1 }, { 0, 1 }, { 0, 0 } }, 2000);
    const StudyVariable none = variableOf(0, QStringLiteral("Low"), { { 0, 0 }, { 0, 0 } }, 2000);
    const std::vector<double> fractions { 0.1, 0.25, 0.5, 0.75, 0.9 };
    report.addScenario(0, { low }, { studyStatistics(low, fractions) });
    report.addScenario(1, { none }, { studyStatistics(none, fractions) });
    const QByteArray page = pageOf(report);
    QVERIFY(page.contains("Share of the traces that meet Lake.Pool Elevation at the end of the "
                          "calendar year (December) &lt; 1075"));
    // For a row with an evaluation the share chart takes the place of the fan.
    QCOMPARE(drawings(page, QStringLiteral("fan-grid")).size(), 0);
    const QList<Drawing> shares = drawings(page, QStringLiteral("shares"));
    QCOMPARE(shares.size(), 1);
    const Drawing &chart = shares.front();
    // The axis runs from 0 to 100 % although the highest share is 75 %.
    QCOMPARE(chart.yTicks.first().first, 0.0);
    QCOMPARE(chart.yTicks.last().first, 100.0);
    const QStringList lines = chart.geometry.value(QStringLiteral("line"));
    QCOMPARE(lines.size(), 2);
    // The lines come in the order of the scenarios, so the second belongs to the one whose traces
    // never meet the evaluation and lies on 0.
    const QList<QPointF> first = pointsOf(lines[0]);
    const QList<QPointF> second = pointsOf(lines[1]);
    QVERIFY(near(first[0], QPointF(at(chart.xTicks, 2000), at(chart.yTicks, 25))));
    QVERIFY(near(first[1], QPointF(at(chart.xTicks, 2001), at(chart.yTicks, 75))));
    QVERIFY(near(second[1], QPointF(at(chart.xTicks, 2001), at(chart.yTicks, 0))));
    QVERIFY(page.contains("scenario 1, 2001: 3 of 4 traces meet it (75%)"));
    // Two scenarios with two years each.
    QCOMPARE(chart.titledPoints, 4);
}

void StudyReportTest::allValuesMissing()
{
    const std::vector<AggregationRow> rows = rowsOf("f.tsb,Lake.Pool Elevation,cy,max,,,Gone\n");
    StudyReport report(settingsOf(rows, 1));
    // NaN is a missing value, so both years have traces but no number to draw.
    const StudyVariable variable =
        variableOf(0, QStringLiteral("Gone"), { { NAN, NAN }, { NAN, NAN } }, 2000);
    report.addScenario(
        0, { variable }, { studyStatistics(variable, { 0.1, 0.25, 0.5, 0.75, 0.9 }) });
    const QByteArray page = pageOf(report);
    const QList<Drawing> fans = drawings(page, QStringLiteral("fan-grid"));
    QCOMPARE(fans.size(), 1);
    QCOMPARE(fans.front().notes, QStringList { "No values" });
    // Neither a band nor a line nor a point may be left over, for instance one at a NaN
    // coordinate.
    QVERIFY(fans.front().geometry.isEmpty());
    QCOMPARE(fans.front().xTicks.size(), 2); // the years are there all the same
    QCOMPARE(drawings(page, QStringLiteral("medians")).front().notes, QStringList { "No values" });
    // The table keeps the year and writes NaN instead of dropping the row.
    QVERIFY(page.contains("<tr><td>scenario 1</td><td>2000</td><td>2</td><td>2</td><td>NaN</td>"));
}

// Slot "all" of a file that has a slot in the second scenario only: its chart comes with the
// row's other charts, and the first scenario's panel says it lacks it.
void StudyReportTest::aSlotOnlyALaterScenarioHas()
{
    const std::vector<AggregationRow> rows =
        rowsOf("f.tsb,all,cy,max,,,\nf.tsb,Lake.Pool Elevation,cy,min,,,Last\n");
    StudyReport report(settingsOf(rows, 2));
    const std::vector<double> fractions { 0.1, 0.25, 0.5, 0.75, 0.9 };
    // The first argument is the index into rows: both slots belong to the "all" row 0 and carry
    // the slot as their name, while Last belongs to row 1.
    const StudyVariable a = variableOf(0, QStringLiteral("Lake.A"), { { 1, 2 } }, 2000);
    const StudyVariable b = variableOf(0, QStringLiteral("Lake.B"), { { 3, 4 } }, 2000);
    const StudyVariable last = variableOf(1, QStringLiteral("Last"), { { 5, 6 } }, 2000);
    // Lake.B is left out here, so the report meets it only after Last and still has to place it
    // before Last.
    report.addScenario(
        0, { a, last }, { studyStatistics(a, fractions), studyStatistics(last, fractions) });
    report.addScenario(1, { a, b, last },
        { studyStatistics(a, fractions), studyStatistics(b, fractions),
            studyStatistics(last, fractions) });
    // Variables of the same row and name share a chart across the scenarios, so five variables
    // make three charts.
    QCOMPARE(report.chartCount(), 3);
    const QByteArray page = pageOf(report);
    const qsizetype first = page.indexOf("<h2>1. Lake.A</h2>");
    const qsizetype second = page.indexOf("<h2>2. Lake.B</h2>");
    const qsizetype third = page.indexOf("<h2>3. Last</h2>");
    // indexOf gives -1 for a heading that is missing, which fails this chain as well as a wrong
    // order does.
    QVERIFY(first > 0 && second > first && third > second);
    const QList<Drawing> fans = drawings(page, QStringLiteral("fan-grid"));
    // One svg holds the panels of both scenarios, so the count follows the charts and not the
    // scenarios.
    QCOMPARE(fans.size(), 3);
    QCOMPARE(fans[1].notes, QStringList { "Not in this scenario" });
    QCOMPARE(fans[0].notes, QStringList());
}

void StudyReportTest::failuresAtTheTop()
{
    // No scenario is added, as after a study that failed early; the page must still be written in
    // full.
    StudyReport report(settingsOf(rowsOf("f.tsb,Lake.Pool Elevation,cy,max,,,Top\n"), 1));
    const QByteArray page = pageOf(report,
        { QStringLiteral("Scenario <dry>, file a&b.tsb cannot be opened: No such file"),
            QStringLiteral("Scenario wet, file c.tsb has no slot Lake.Inflow") });
    // The names contain <, > and &, which must be escaped or they would break the markup.
    QVERIFY(page.contains("<h2>The study failed: 2 failures</h2><ul><li>Scenario &lt;dry&gt;, "
                          "file a&amp;b.tsb cannot be opened: No such file</li><li>"));
    QVERIFY(page.contains("<dt>Program</dt><dd>yearfold-study 1.0</dd>"));
    QVERIFY(page.contains("<dt>Started</dt><dd>2024-05-01 09:30:00 UTC</dd>"));
    QVERIFY(page.contains("<dt>Took</dt><dd>1.25 s</dd>"));
    QVERIFY(!page.contains("<script"));
    // Reads the whole page to its end, as an error counts only once the reader has reached it.
    QXmlStreamReader xml(page);
    while (!xml.atEnd())
        xml.readNext();
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
}

// As no application object is created, the report has to be written without one.
QTEST_APPLESS_MAIN(StudyReportTest)
#include "StudyReportTest.moc"
