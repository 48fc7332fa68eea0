/*
 * Works out which complete years a run covers, each ending with the month in _endMonth, and builds
 * the map from source timesteps to those years. One pass over the labels compares each, in
 * minutes, with a moving year boundary and raises the year number when a label passes it. The last
 * label then decides whether the final year counts. The annual run is filled in only after at
 * least one complete year is found, so a failure leaves it as it was.
 */
#include "annualize/AnnualizeTsb.h"
#include "tsb/TsbDateTime.h"
#include "utils/Diagnostics.h"
#include <limits>

namespace {

const QString yearUnit = QStringLiteral("year");
const QString monthUnit = QStringLiteral("month");
const QString weekUnit = QStringLiteral("week");
const char *const monthNames[] = { "January", "February", "March", "April", "May", "June", "July",
    "August", "September", "October", "November", "December" };

// Calendar date-times as minutes from the epoch; a label that does not read as a date-time
// sorts before every valid one.
qint64 instant(const QDateTime &dateTime)
{
    return dateTime.isValid() ? dateTime.toMSecsSinceEpoch() / 60000
                              : std::numeric_limits<qint64>::min();
}

// The same for a label, without making a QDateTime: a run has one label per timestep.
qint64 labelInstant(const QString &label)
{
    // An unreadable label never passes a boundary, so it takes the year number of the label before
    // it; as the last label it leaves the final year incomplete.
    qint64 minutes = 0;
    return tsbDateTimeMinutes(label, minutes) ? minutes : std::numeric_limits<qint64>::min();
}

QDateTime afterOneTimestep(const QDateTime &dateTime, const QString &unit)
{
    if (unit == monthUnit)
        return dateTime.addMonths(1);
    if (unit == weekUnit)
        return dateTime.addDays(7);
    // Any unit other than month and week moves on by a day.
    return dateTime.addDays(1);
}

} // namespace

Status AnnualizeTsb::calcAnnualTimesteps(
    const TsbRun &source, ValueMap &valueMap, TsbRun &annual) const
{
    if (source._timeStepUnit == yearUnit)
        return Status("Source TSB File already in annual timestep");
    UtilsNS::diagLine("Starting calculation of new annual timesteps");
    UtilsNS::diagLine(QStringLiteral("Using ") + QLatin1String(monthNames[_endMonth - 1])
        + QStringLiteral(" as the year end for calculations."));

    const QStringList &labels = source._timesteps;
    const int count = qMin(source._timeStepCount, int(labels.size()));
    // A run without a valid start takes its year from its first label instead.
    QDateTime start = source._startDateTime;
    if (!start.isValid() && count > 0)
        start = parseTsbDateTime(labels.first());
    if (!start.isValid()) {
        valueMap.clear();
        return Status("Cannot create a complete year from the input TSB file");
    }

    // The boundary is the midnight that opens the month after the end month, in the start's own
    // calendar year: end month 9 gives October 1, end month 12 gives January 1.
    const int boundaryMonth = _endMonth == 12 ? 1 : _endMonth + 1;
    QDateTime boundary(QDate(start.date().year(), boundaryMonth, 1), QTime(0, 0), Qt::UTC);
    // The latest first label that can still close a year's opening step: February 1 for monthly
    // steps and a January 1 boundary.
    const qint64 stepEnd = instant(afterOneTimestep(boundary, source._timeStepUnit));

    valueMap.clear();
    valueMap.reserve(count);
    QStringList annualLabels;
    qint32 k = 0;
    qint64 t = 0;
    qint64 boundaryInstant = instant(boundary);
    for (int i = 0; i < count; ++i) {
        t = labelInstant(labels.at(i));
        if (i == 0 && (t <= boundaryInstant || t > stepEnd)) {
            UtilsNS::diagLine("Ignoring partial year at beginning of timesteps");
            if (t > stepEnd) {
                boundary = boundary.addYears(1);
                boundaryInstant = instant(boundary);
            }
        }
        // Labels mark the end of their timestep: a label on the boundary closes that year.
        if (t > boundaryInstant) {
            // The label before the crossing closed year k; at the first crossing k is still 0 and
            // there is no year to close.
            if (k > 0)
                annualLabels.append(labels.at(i - 1));
            boundary = boundary.addYears(1);
            boundaryInstant = instant(boundary);
            ++k;
        }
        valueMap.append(k);
    }

    bool complete = false;
    if (count > 0) {
        const qint64 b = instant(boundary);
        // Weekly labels need not fall on the boundary, so the last one closes the year when it
        // lies strictly within the seven days before it.
        if (source._timeStepUnit == weekUnit)
            complete = instant(boundary.addDays(-7)) < t && t < b;
        else
            complete = t == b;
    }
    int years;
    if (complete) {
        annualLabels.append(labels.at(count - 1));
        years = k;
    } else {
        // Year k was opened but not closed, so it gets no label and its map entries stay one above
        // the annual count: k at 3 leaves two years.
        years = k - 1;
        UtilsNS::diagLine("Ignoring partial year at end of timesteps");
    }
    if (years < 1)
        return Status("Cannot create a complete year from the input TSB file");

    annual._startDateTime = parseTsbDateTime(annualLabels.first());
    annual._endDateTime = parseTsbDateTime(annualLabels.last());
    annual._timeStepUnit = yearUnit;
    annual._unitQuantity = 1;
    annual._timeStepCount = years;
    annual._consecutive = source._consecutive;
    annual._slotSet = source._slotSet;
    annual._ruleSet = source._ruleSet;
    annual._idxSequential = source._idxSequential;
    annual._timesteps = annualLabels;

    UtilsNS::diagLine(QStringLiteral("New annual start timestep is ") + annualLabels.first());
    UtilsNS::diagLine(QStringLiteral("New annual end timestep is ") + annualLabels.last());
    UtilsNS::diagLine("Finished calculation of new annual timesteps");
    return Status();
}
