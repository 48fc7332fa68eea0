#pragma once
#include "utils/Status.h"
#include <QString>
#include <vector>
class QIODevice;

// One row of the aggregation table: which slot of which file each scenario gives, how its
// timesteps are grouped into periods, how a period's values are summarised, and how the
// summary is evaluated. Every value is the slot's stored value times its scale.
struct AggregationRow
{
    enum class Period {
        AsIs, // every timestep
        Month, // one month of each year
        EndOfCalendarYear, // December, which an annual file gives as its values are
        EndOfWaterYear, // September
        CalendarYear,
        WaterYear, // October to September, named by the year it ends in
    };
    enum class Summary { None, Sum, Mean, Min, Max, Median };
    enum class Evaluation {
        None,
        Less,
        LessOrEqual,
        Greater,
        GreaterOrEqual,
        Equal,
        NotEqual,
        Range,
    };

    // The value a period gives after its evaluation: 1 when the evaluation holds and 0 when
    // not, the value times the factor without one; a missing value stays missing.
    double evaluate(double value) const;
    // The month the tables name this row's periods by: the period's own for a month, 0 for
    // asis (each timestep's own), December for the others.
    int tableMonth() const;

    int row = 0; // as a spreadsheet numbers it: the header is row 1
    QString file; // inside each scenario folder
    QString slot; // Object.Slot
    bool allSlots = false; // slot "all": every series slot, each a variable of its own
    Period period = Period::AsIs;
    int month = 0; // of a Month, EndOfCalendarYear or EndOfWaterYear period
    QString periodText; // as the table writes it
    Summary summary = Summary::None;
    Evaluation evaluation = Evaluation::None;
    double threshold = 0.0; // or the range's low end
    double high = 0.0; // the range's high end
    bool lowIncluded = false; // the range's ends: [ and ]
    bool highIncluded = false;
    bool hasFactor = false; // a t_s without an evaluation multiplies the value
    double factor = 1.0;
    QString variable; // empty for allSlots
};

// The aggregation table: CSV (RFC 4180) with a header row, its columns found by name in any
// order (file, slot, period and variable; summary, eval and t_s when a row needs them;
// others are ignored). An empty field or NA is missing. Every row is checked as it is read:
// the first fault fails the whole table, naming its row and column.
class AggregationTable
{
public:
    // name is the table as messages name it.
    Status read(const QString &path);
    Status read(QIODevice &device, const QString &name);
    const std::vector<AggregationRow> &rows() const { return _rows; }

private:
    std::vector<AggregationRow> _rows;
};
