#pragma once
#include <QString>
#include <string>
#include <vector>

// One year (and month) of a variable in one scenario, as its chart shows it: the traces and
// missing values there, the percentiles across the traces and the mean (for an evaluated
// variable the share of the traces that meet it). NaN where no value is there.
struct StudyReportPoint
{
    int year = 0;
    int month = 0;
    int traces = 0;
    int missing = 0;
    double p10 = 0.0;
    double p25 = 0.0;
    double median = 0.0;
    double p75 = 0.0;
    double p90 = 0.0;
    double mean = 0.0;
};

// A variable's points in one scenario, in time order; present is false in a scenario that
// does not have the variable (slot "all" of a file whose slots differ).
struct StudyReportSeries
{
    QString scenario;
    bool present = false;
    std::vector<StudyReportPoint> points;
};

// The SVG drawings of one variable across the scenarios, each a self-contained <svg>
// element that scales to the width of its page. Sizes are estimated from the number of
// characters of a text (the report carries no fonts), so labels keep a margin around them.
class StudyReportChart
{
public:
    // series: one per scenario, in the order given. A variable with more than one point in a
    // year (asis on monthly data) is placed by month within the year, the others by year.
    StudyReportChart(const std::vector<StudyReportSeries> &series, QString unit);

    // The scenarios side by side in a grid with shared axes, each with its P10-P90 and
    // P25-P75 bands and its median.
    std::string fanGrid() const;
    // Every scenario's median in one panel, in the palette's colours and dashes, with a
    // legend.
    std::string medians() const;
    // The percentage of each scenario's traces that meet the evaluation, 0 to 100 %, one
    // line per scenario, with a legend.
    std::string shares() const;

    // The palette: the Okabe-Ito colours for colour vision deficiencies (without their
    // yellow, too faint on white), each line with a dash pattern of its own too, so that
    // the lines stay apart in greyscale; distinct pairs for the first 63 scenarios.
    static const char *lineColour(int scenario);
    static const char *lineDashes(int scenario);

private:
    double xOf(const StudyReportPoint &point) const;
    void xRange(double &low, double &high) const;
    std::string lines(bool shares) const;

    const std::vector<StudyReportSeries> &_series; // not owned
    QString _unit;
    bool _perTimestep = false;
};
