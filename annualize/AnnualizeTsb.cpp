#include "annualize/AnnualizeTsb.h"
#include "annualize/MethodRules.h"
#include "annualize/SeriesFolder.h"
#include "tables/TsbAnnualValues.h"
#include "tables/TsbTableWriter.h"
#include "tsb/TsbTextPool.h"
#include "tsb/TsbTextWriter.h"
#include "utils/Diagnostics.h"
#include "utils/SourceFile.h"
#include "utils/WorkerThreads.h"
#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace {

const QString outOfMemoryMessage = QStringLiteral(
    "The conversion ran out of memory: the system refused the memory it needs");
const QString incompleteResultMessage
    = QStringLiteral("The conversion did not write every run and slot of the result");

// The threads that write the result and the values table as the conversion goes.
UtilsNS::BackgroundJob &writerJob(int which)
{
    static UtilsNS::BackgroundJob *jobs[2] = { new UtilsNS::BackgroundJob,
        new UtilsNS::BackgroundJob }; // as the pool
    return *jobs[which];
}

} // namespace

Status AnnualizeTsb::setSourceDevice(QIODevice *device)
{
    if (!device)
        return Status("Source TSB device pointer cannot be NULL");
    _sourceDevice = device;
    return Status();
}

Status AnnualizeTsb::setResultDevice(QIODevice *device)
{
    if (!device)
        return Status("Result annual TSB device pointer cannot be NULL");
    _resultDevice = device;
    return Status();
}

Status AnnualizeTsb::setControlFileName(const QString &fileName)
{
    if (fileName.isEmpty())
        return Status("Method specification file name cannot be blank");
    _controlFileName = fileName;
    return Status();
}

Status AnnualizeTsb::setEndMonth(int month)
{
    if (month < 1 || month > 12)
        return Status("Integer for the end of year month is out of the range 1 to 12");
    _endMonth = month;
    return Status();
}

void AnnualizeTsb::setTableDevices(QIODevice *valuesTable, const QString &valuesName,
    QIODevice *statisticsTable, const QString &statisticsName, const QString &scenario)
{
    _valuesTable = valuesTable;
    _valuesTableName = valuesName;
    _statisticsTable = statisticsTable;
    _statisticsTableName = statisticsName;
    _scenario = scenario;
}

Status AnnualizeTsb::annualize()
{
    // Memory and threads are the only things that fail by exception (from the containers
    // and the thread library, on whichever thread ran out); they end the conversion like any
    // other failure, before anything reaches the result device's final place.
    try {
        return annualizeFiles();
    } catch (const std::bad_alloc &) {
        return Status(outOfMemoryMessage);
    } catch (const std::length_error &) {
        return Status(outOfMemoryMessage);
    } catch (const std::system_error &error) {
        return Status(QStringLiteral("The conversion ran out of threads or other system "
                                     "resources: %1")
                          .arg(QString::fromLocal8Bit(error.what())));
    }
}

Status AnnualizeTsb::annualizeFiles()
{
    if (!_sourceDevice || !_resultDevice || _controlFileName.isEmpty() || _endMonth < 1
        || _endMonth > 12)
        return Status("Input TSB file device, output annual file device, control file path, "
                      "or end year month not set");

    // The rules are read first, so every slot's method is known as it arrives; their
    // failure is reported in its turn, after the source's and the first run's.
    MethodRules rules;
    Status rulesStatus;
    bool rulesOpened = false; // a file that cannot be opened is not started on
    {
        QFile file(_controlFileName);
        const QString openError = UtilsNS::openSourceFile(file);
        rulesOpened = openError.isEmpty();
        rulesStatus = rulesOpened ? rules.read(file, _controlFileName) : Status(openError);
    }

    // The result and the values table take their text as the conversion goes, each written
    // by a thread of its own when there are several.
    const bool threaded = UtilsNS::workerThreadCount() > 1;
    // The folder's texts, given back by the writers, which the pools outlive.
    TsbTextPool resultTexts, tableTexts;
    TsbTextWriter resultWriter(_resultDevice);
    resultWriter.setTextPool(&resultTexts);
    if (threaded)
        resultWriter.writeInBackground(writerJob(0));
    TsbTextWriter valuesWriter(_valuesTable, tsbTableFailure(_valuesTableName));
    valuesWriter.setTextPool(&tableTexts);
    if (_valuesTable) {
        if (threaded)
            valuesWriter.writeInBackground(writerJob(1));
        valuesWriter.writeText(tsbValuesTableHeader());
    }
    TsbPackage annual; // the result's slots, for the statistics
    TsbAnnualValues annualValues; // and its runs' values
    TsbPackage source;
    SeriesFolder folder(*this, source, rulesStatus.isOk() ? &rules : nullptr, resultWriter,
        _valuesTable ? &valuesWriter : nullptr, _scenario, _statisticsTable ? &annual : nullptr,
        _statisticsTable ? &annualValues : nullptr, resultTexts, tableTexts);
    Status status = source.read(_sourceDevice, &folder);
    if (!status.isOk())
        return status;
    const Status resultStatus = folder.finishReading();
    const Status valuesWritten = _valuesTable ? valuesWriter.finish() : Status();

    folder.firstRange().diagnostics.replay();
    if (!folder.firstRange().status.isOk())
        return folder.firstRange().status;
    if (!rulesOpened)
        return rulesStatus;
    UtilsNS::diagLine("Starting assignment of methods to slots");
    if (!rulesStatus.isOk())
        return rulesStatus;
    // What each run says of its slots: those that are no series, and those of Salinity.
    QVector<int> notedSlots;
    QStringList notes;
    int written = 0;
    // The slots the folder writes had their methods found as they arrived.
    int nextWritten = 0;
    const bool reporting = UtilsNS::diagWanted();
    QString line;
    for (int s = 0; s < source.slotCount(); ++s) {
        const TsbSlot &slot = source.slot(s);
        const bool found =
            nextWritten < folder.writtenCount() && folder.writtenSlot(nextWritten) == s;
        const QString &method = found ? folder.writtenMethod(nextWritten++) : rules.methodFor(slot);
        if (reporting)
            reportMethod(slot, method, line);
        if (!slot._isSeries) {
            notedSlots.append(s);
            notes.append(
                slot.label() + QStringLiteral(" is not a series slot and won't be annualized"));
        } else if (method == MethodRules::salinity()) {
            notedSlots.append(s);
            notes.append(slot.label()
                + QStringLiteral(" has a method of Salinity, which is not supported in the Yearfold"));
        } else if (MethodRules::folds(method)) {
            ++written;
        }
    }
    UtilsNS::diagLine("Finished assigning methods to slots");
    if (source.slotCount() == 0 || written == 0)
        return Status("No series slots with valid methods found in input TSB file");

    UtilsNS::diagLine("Starting to annualize slot data");
    auto newRange = folder.newRanges().cbegin();
    for (int k = 0; k < source.preamble()._numberOfRuns; ++k) {
        if (newRange != folder.newRanges().cend() && newRange->first == k) {
            const AnnualRange &range = *newRange->second;
            ++newRange;
            range.diagnostics.replay();
            if (!range.status.isOk())
                return range.status;
        }
        const bool fails = folder.failedRun() == k;
        for (int i = 0; i < notedSlots.size(); ++i) {
            if (fails && notedSlots.at(i) > folder.failedSlot())
                break;
            UtilsNS::diagLine(notes.at(i));
        }
        if (fails)
            return folder.foldFailure();
    }

    // The failure reported is the result's first, then the values table's, then the
    // statistics'.
    for (const Status &done : { resultStatus, valuesWritten }) {
        if (!done.isOk())
            return done;
    }
    if (_statisticsTable) {
        status = writeTsbStatisticsTable(
            annual, annualValues, _scenario, _statisticsTable, _statisticsTableName);
        if (!status.isOk())
            return status;
    }
    // Whatever went wrong unreported (a piece never folded, a run never ended) makes a short
    // result, which is never reported as a whole one.
    if (!folder.isComplete())
        return Status(incompleteResultMessage);
    UtilsNS::diagLine(QStringLiteral("Successfully wrote %1 out of %2 slots")
                          .arg(written)
                          .arg(source.slotCount()));
    return Status();
}
