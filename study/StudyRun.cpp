#include "study/StudyRun.h"
#include "study/StudyFileConversion.h"
#include "study/StudyOutputs.h"
#include "study/StudyStatistics.h"
#include "tables/StudyTableWriter.h"
#include "tables/TsbTableWriter.h"
#include "utils/SourceFile.h"
#include "utils/WorkerThreads.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>

namespace {

const QString outOfMemoryMessage =
    QStringLiteral("The study ran out of memory: the system refused the memory it needs");

// Fewer files than this are read one after another, each with all threads; more are read
// side by side, each on one thread, which keeps every core busy with less waiting.
constexpr int filesSideBySide = 4;

std::string field(const QString &text)
{
    return tsbCsvField(text).toStdString();
}

void dropValues(std::vector<StudyVariable> &variables)
{
    for (StudyVariable &variable : variables)
        variable.runs.clear();
}

} // namespace

StudyRun::StudyRun(StudySettings settings)
    : _settings(std::move(settings))
{
    for (int s = 0; s < int(_settings.scenarios.size()); ++s) {
        const QDir folder(_settings.scenarios[size_t(s)].folder);
        std::map<QString, size_t> fileOf; // by cleaned name: each file once
        for (int r = 0; r < int(_settings.rows.size()); ++r) {
            const QString &name = _settings.rows[size_t(r)].file;
            const QString key = QDir::cleanPath(name);
            auto found = fileOf.find(key);
            if (found == fileOf.end()) {
                File file;
                file.scenario = s;
                file.name = name;
                file.path = folder.filePath(name);
                file.size = QFileInfo(file.path).size();
                found = fileOf.emplace(key, _files.size()).first;
                _files.push_back(file);
            }
            _files[found->second].rows.push_back(r);
        }
    }
}

QStringList StudyRun::run(StudyOutputs &outputs, int values, int statistics,
    const std::function<void(const StudyProgress &)> &progress)
{
    // Memory and threads are the only things that fail by exception, on whichever thread
    // ran out; they end the study like any other failure, before anything is committed.
    try {
        return runFiles(outputs, values, statistics, progress);
    } catch (const std::bad_alloc &) {
        return { outOfMemoryMessage };
    } catch (const std::length_error &) {
        return { outOfMemoryMessage };
    } catch (const std::system_error &error) {
        return { QStringLiteral("The study ran out of threads or other system resources: %1")
                     .arg(QString::fromLocal8Bit(error.what())) };
    }
}

QStringList StudyRun::runFiles(StudyOutputs &outputs, int values, int statistics,
    const std::function<void(const StudyProgress &)> &progress)
{
    _rowsWritten = 0;
    const int scenarios = int(_settings.scenarios.size());
    const int fileCount = int(_files.size());
    const int threads = std::max(1, _settings.threads);
    const bool sideBySide = threads > 1 && fileCount >= std::min(threads, filesSideBySide);
    const int readingThreads = sideBySide ? 1 : threads;

    struct FileResult
    {
        QStringList failures;
        std::vector<StudyVariable> variables;
    };
    std::vector<FileResult> results(static_cast<size_t>(fileCount));
    std::vector<int> filesLeft(static_cast<size_t>(scenarios), 0);
    for (const File &file : _files)
        ++filesLeft[size_t(file.scenario)];
    StudyProgress done;
    done.files = fileCount;
    for (const File &file : _files)
        done.bytes += file.size;
    std::mutex stateMutex; // results, filesLeft, done, failed
    std::atomic<bool> failed { false }; // set under stateMutex
    std::vector<QStringList> scenarioFailures(static_cast<size_t>(scenarios));

    // The variables of scenarios done, and their statistics, whose tables are written in
    // scenario order by one thread at a time: whichever finds the next one ready while no
    // other writes. The rows are made as they are written, a block at a time, so that the
    // text held stays small however many scenarios wait.
    struct ScenarioDone
    {
        std::vector<StudyVariable> variables;
        std::vector<std::vector<StudyStatistic>> statistics; // by variable
    };
    std::map<int, ScenarioDone> ready;
    int nextToWrite = 0;
    bool writing = false;
    std::mutex writeMutex; // ready, nextToWrite, writing
    outputs.write(values, std::string(studyValuesHeader()));
    if (statistics >= 0)
        outputs.write(statistics, studyStatisticsHeader(_settings.percentileNames));

    // The variables of a scenario whose files are all read, in the table's order; false
    // when two of them have one name (two rows of slot all that give the same slot).
    const auto orderVariables = [&](int s, std::vector<StudyVariable> &variables) {
        std::stable_sort(variables.begin(), variables.end(),
            [](const StudyVariable &a, const StudyVariable &b) { return a.row < b.row; });
        std::map<QString, int> rowOfName;
        for (const StudyVariable &variable : variables) {
            const auto [place, added] = rowOfName.emplace(variable.name, variable.row);
            if (!added) {
                scenarioFailures[size_t(s)].append(
                    QStringLiteral("Scenario %1: the variable %2 comes from row %3 and row %4")
                        .arg(_settings.scenarios[size_t(s)].name, variable.name,
                            QString::number(_settings.rows[size_t(place->second)].row),
                            QString::number(_settings.rows[size_t(variable.row)].row)));
                return false;
            }
        }
        return true;
    };
    // The tables' rows of a scenario's variables.
    const auto writeScenario = [&](int s, const ScenarioDone &scenario) {
        constexpr size_t blockBytes = size_t(1) << 20;
        std::string text = outputs.takeText();
        const auto flush = [&](int output, bool full) {
            if (text.size() < (full ? blockBytes : 1))
                return;
            outputs.write(output, std::move(text));
            text = outputs.takeText();
        };
        const std::string scenarioField = field(_settings.scenarios[size_t(s)].name);
        // The period fields of the runs that share their periods, made once.
        std::map<const StudyPeriods *, std::vector<std::string>> periodFields;
        for (const StudyVariable &variable : scenario.variables) {
            const std::string variableField = field(variable.name);
            for (const StudyRunValues &run : variable.runs) {
                std::vector<std::string> &fields = periodFields[run.periods.get()];
                if (fields.empty()) {
                    for (const StudyPeriod &period : *run.periods)
                        fields.push_back(studyPeriodFields(period.year, period.month));
                }
                appendStudyValueRows(text, fields.data(),
                    studyTraceFields(run.trace, scenarioField, variableField), run.values.data(),
                    std::min(run.values.size(), fields.size()));
                _rowsWritten += qint64(run.values.size());
                flush(values, true);
            }
        }
        flush(values, false);
        if (statistics < 0)
            return;
        for (size_t v = 0; v < scenario.variables.size(); ++v) {
            const std::string variableField = field(scenario.variables[v].name);
            for (const StudyStatistic &statistic : scenario.statistics[v]) {
                appendStudyStatisticsRow(text, scenarioField, variableField, statistic.year,
                    statistic.month, statistic.traces, statistic.missing, statistic.values.data(),
                    statistic.values.size());
            }
            flush(statistics, true);
        }
        flush(statistics, false);
    };

    // The files' objects are made here, on the calling thread, and the threads that read
    // only open, read and close them: the first object a thread makes gives it the
    // toolkit's data of a thread, which the toolkit cannot do without memory (it crashes
    // then).
    std::vector<std::unique_ptr<QFile>> devices;
    devices.reserve(_files.size());
    for (const File &file : _files)
        devices.push_back(std::make_unique<QFile>(file.path));

    const auto readFile = [&](size_t i) {
        const File &file = _files[i];
        const StudyScenario &scenario = _settings.scenarios[size_t(file.scenario)];
        const QString where = QStringLiteral("Scenario %1, file %2").arg(scenario.name, file.name);
        FileResult result;
        QFile &device = *devices[i];
        const QString openError = UtilsNS::openSourceFile(device);
        if (!openError.isEmpty()) {
            QStringList named;
            for (const int r : file.rows) {
                if (!named.contains(_settings.rows[size_t(r)].slot))
                    named.append(_settings.rows[size_t(r)].slot);
            }
            result.failures.append(QStringLiteral("%1 (for %2) cannot be opened: %3")
                                       .arg(where, named.join(QStringLiteral(", ")), openError));
        } else {
            StudyFileConversion conversion(
                _settings.rows, file.rows, _settings.missing, _settings.waterYearMonths, where);
            result.failures = conversion.convert(&device, readingThreads);
            device.close();
            if (result.failures.isEmpty())
                result.variables = conversion.takeVariables();
        }

        std::vector<StudyVariable> scenarioVariables;
        bool scenarioDone = false;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            if (!result.failures.isEmpty() && !failed) {
                // Nothing will be written: the values kept for scenarios not done yet go,
                // their names stay for the check of the scenario.
                failed = true;
                for (FileResult &kept : results)
                    dropValues(kept.variables);
            }
            if (failed)
                dropValues(result.variables);
            results[i] = std::move(result);
            ++done.filesDone;
            done.bytesDone += file.size;
            if (progress)
                progress(done);
            scenarioDone = --filesLeft[size_t(file.scenario)] == 0;
            if (scenarioDone) {
                for (size_t f = 0; f < _files.size(); ++f) {
                    if (_files[f].scenario != file.scenario)
                        continue;
                    for (StudyVariable &variable : results[f].variables)
                        scenarioVariables.push_back(std::move(variable));
                    results[f].variables.clear();
                }
            }
        }
        if (!scenarioDone)
            return;
        const bool named = orderVariables(file.scenario, scenarioVariables);
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            if (!named && !failed) {
                failed = true;
                for (FileResult &kept : results)
                    dropValues(kept.variables);
            }
            if (failed)
                return;
        }
        // The statistics are made here, on the threads that read, and are small.
        ScenarioDone finished;
        if (statistics >= 0 || _observer) {
            for (const StudyVariable &variable : scenarioVariables)
                finished.statistics.push_back(studyStatistics(variable, _settings.fractions));
        }
        finished.variables = std::move(scenarioVariables);
        std::unique_lock<std::mutex> lock(writeMutex);
        ready.emplace(file.scenario, std::move(finished));
        if (writing)
            return; // the thread that writes finds it
        writing = true;
        for (auto next = ready.find(nextToWrite); next != ready.end();
             next = ready.find(nextToWrite)) {
            if (failed) { // nothing will be committed
                ready.clear();
                break;
            }
            const ScenarioDone scenario = std::move(next->second);
            ready.erase(next);
            lock.unlock();
            writeScenario(nextToWrite, scenario);
            if (_observer)
                _observer(nextToWrite, scenario.variables, scenario.statistics);
            lock.lock();
            ++nextToWrite;
        }
        writing = false;
    };
    if (sideBySide)
        UtilsNS::parallelFor(threads, size_t(fileCount), readFile);
    else
        for (size_t i = 0; i < size_t(fileCount); ++i)
            readFile(i);

    // Every failure, in scenario and file order.
    QStringList failures;
    for (int s = 0; s < scenarios; ++s) {
        for (size_t f = 0; f < _files.size(); ++f) {
            if (_files[f].scenario == s)
                failures += results[f].failures;
        }
        failures += scenarioFailures[size_t(s)];
    }
    return failures;
}
