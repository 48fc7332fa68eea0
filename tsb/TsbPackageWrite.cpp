/*
 * Turns a package held in memory into lines of keyword and value text: the package preamble, then
 * each run with its own preamble, its slots and a closing END_RUN. TsbPackage::write drives this
 * through writeRun, which visits the slots in index order and picks the matrix or series form for
 * each. All output passes through a TsbTextWriter, either the one bound to the device or a
 * deviceless one whose text is collected and appended later. Status values from the preamble
 * writers are discarded, so the caller's result comes from the final finish() alone.
 */
#include "tsb/TsbDateTime.h"
#include "tsb/TsbPackage.h"
#include "tsb/TsbTextWriter.h"
#include "utils/PerThread.h"
#include "utils/WorkerThreads.h"
#include <cstring>
#include <vector>

Status TsbPackagePreamble::write(TsbTextWriter &writer) const
{
    writer.writeLine("name:", _name);
    writer.writeLine("owner:", _owner);
    writer.writeLine("description:", _description);
    writer.writeLine("create_date:", formatTsbDateTime(_createDate));
    // This is the stored count, not _runs.size(), so code that changes the run list has to keep
    // the two in step.
    writer.writeLine("number_of_runs:", _numberOfRuns);
    writer.writeLine(QStringLiteral("END_PACKAGE_PREAMBLE"));
    return Status();
}

Status TsbRun::writePreamble(TsbTextWriter &writer) const
{
    if (_hasTrace)
        writer.writeLine("trace:", _trace);
    writer.writeLine("start:", formatTsbDateTime(_startDateTime));
    writer.writeLine("end:", formatTsbDateTime(_endDateTime));
    writer.writeLine("time_step_unit:", _timeStepUnit);
    writer.writeLine("unit_quantity:", _unitQuantity);
    writer.writeLine("time_steps:", _timeStepCount);
    writer.writeLine("consecutive:", _consecutive);
    // An empty set leaves out its whole line rather than writing a keyword with no value.
    if (!_slotSet.isEmpty())
        writer.writeLine("slot_set:", _slotSet);
    if (!_ruleSet.isEmpty())
        writer.writeLine("rule_set:", _ruleSet);
    writer.writeLine("idx_sequential:", _idxSequential);
    writer.writeLine(QStringLiteral("END_RUN_PREAMBLE"));
    for (const QString &timestep : _timesteps)
        writer.writeLine(timestep);
    return Status();
}

Status TsbSlot::writePreamble(TsbTextWriter &writer) const
{
    writer.writeLine("object_type: ", _objectType);
    writer.writeLine("object_name: ", _objectName);
    writer.writeLine("slot_name: ", _slotName);
    // Tested again after the end marker, because the dimensions belong inside the preamble and the
    // row lines after it.
    if (!_isSeries) {
        writer.writeLine("rows: ", _rows);
        writer.writeLine("cols: ", _cols);
    }
    writer.writeLine(QStringLiteral("END_SLOT_PREAMBLE"));
    if (!_isSeries) {
        for (const QString &rowLine : _rowLines)
            writer.writeLine(rowLine);
    }
    return Status();
}

void TsbSlot::writeSeries(TsbTextWriter &writer, const QString &units,
    const QString &unitsSuffix, double scale, const QString &method, const double *values,
    qsizetype count) const
{
    // The header leaves the slot open and writeSeriesValues closes it, so the two calls must stay
    // paired and in this order.
    writeSeriesHeader(writer, units, unitsSuffix, scale, method);
    writeSeriesValues(writer, values, count);
}

void TsbSlot::writeSeriesHeader(TsbTextWriter &writer, const QString &units,
    const QString &unitsSuffix, double scale, const QString &method) const
{
    (void)writePreamble(writer);
    writer.writeLine("units: ", units, unitsSuffix);
    // Slots mostly share their scale: its text is made once for a run of equal ones (and
    // kept only once made, should making it fail).
    struct ScaleText
    {
        // Without this flag a first scale of 0.0 would match the initial value below and be
        // written as empty text.
        bool known = false;
        double scale = 0.0;
        QString text;
    };
    ScaleText &last = UtilsNS::perThread<ScaleText>();
    // Comparing bytes lets a NaN match itself and keeps 0.0 apart from -0.0; == would do neither.
    if (!last.known || std::memcmp(&scale, &last.scale, sizeof scale) != 0) {
        QString text = QStringLiteral("%1").arg(scale);
        last.text = std::move(text);
        last.scale = scale;
        last.known = true;
    }
    writer.writeLine("scale: ", last.text);
    if (!method.isEmpty())
        writer.writeLine("method: ", method);
}

// A count of zero still writes both end markers, so an empty series remains a complete slot.
void TsbSlot::writeSeriesValues(TsbTextWriter &writer, const double *values, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i)
        writer.writeValueLine(values[i]);
    writer.writeLine(QStringLiteral("END_COLUMN"));
    writer.writeLine(QStringLiteral("END_SLOT"));
}

void TsbPackage::writeRun(TsbTextWriter &writer, int runIndex) const
{
    const TsbRun &run = _runs.at(runIndex);
    (void)run.writePreamble(writer); // the record writers cannot fail; the device can
    for (int s = 0; s < slotCount(); ++s) {
        const TsbSlot &slot = _slots[size_t(s)];
        // writePreamble has already written the row lines of such a slot, leaving only the end
        // marker.
        if (!slot._isSeries) {
            (void)slot.writePreamble(writer);
            writer.writeLine(QStringLiteral("END_SLOT"));
            continue;
        }
        // A missing description entry is written empty, and a series shorter than the run
        // is written as far as it goes: nothing is read past what is stored.
        const TsbSeries &series = valuesRef(runIndex, s, 0);
        // With 10 time steps, a series of 7 values gives 7 lines and one of 12 gives 10.
        slot.writeSeries(writer, slot._units.value(0), QString(), slot._scales.value(0),
            slot._methods.value(0), series.data(),
            qMin(qsizetype(run._timeStepCount), qsizetype(series.size())));
    }
    writer.writeLine(QStringLiteral("END_RUN"));
}

Status TsbPackage::write(QIODevice *device) const
{
    TsbTextWriter writer(device);
    (void)_preamble.write(writer);
    // Runs are formatted in parallel, a batch at a time so the text held stays a few runs,
    // and written in order.
    const int threads = UtilsNS::workerThreadCount();
    // With 4 threads a batch is 8, so 20 runs go as 8, 8 and 4; with one thread each run is its
    // own batch.
    const int batch = threads > 1 ? 2 * threads : 1;
    for (int first = 0; first < _runs.size(); first += batch) {
        const int count = qMin(batch, int(_runs.size()) - first);
        // A lone run, including one left over at the end, goes straight to the device's writer
        // without an intermediate buffer.
        if (count == 1) {
            writeRun(writer, first);
            continue;
        }
        std::vector<QByteArray> texts(static_cast<size_t>(count));
        // Each task fills only its own element of a vector sized beforehand, so no lock is needed
        // here. The loop below relies on all tasks having finished when this call returns.
        UtilsNS::parallelFor(threads, texts.size(), [&](size_t i) {
            TsbTextWriter runWriter;
            writeRun(runWriter, first + int(i));
            texts[i] = runWriter.takeText();
        });
        for (QByteArray &text : texts) {
            writer.writeText(text);
            text = QByteArray(); // the batch's text goes as it is written
        }
    }
    return writer.finish();
}
