#include "study/StudyOutputs.h"
#include "tables/TsbTableWriter.h"
#include "tsb/TsbTextWriter.h"
#include "utils/WorkerThreads.h"
#include <iterator>

namespace {

// The threads that write the tables, one each; they live as long as the process, as the
// worker threads do.
UtilsNS::BackgroundJob *const writerJobs[]
    = { new UtilsNS::BackgroundJob, new UtilsNS::BackgroundJob };

} // namespace

StudyOutputs::StudyOutputs() = default;

StudyOutputs::~StudyOutputs() = default;

int StudyOutputs::add(const QString &path)
{
    _paths.append(path);
    return _set.add(path, tsbTableFailure(path));
}

bool StudyOutputs::isOtherTable(int output) const
{
    return _set.isOwnFile(_set.target(output), output);
}

Status StudyOutputs::open()
{
    for (int output = 0; output < _paths.size(); ++output) {
        const QString reason = _set.open(output);
        if (!reason.isEmpty())
            return Status(QStringLiteral("Output file %1 cannot be written: %2")
                              .arg(_paths.at(output), reason));
        _writers.push_back(
            std::make_unique<TsbTextWriter>(_set.device(output), tsbTableFailure(_paths.at(output))));
        _writers.back()->setTextPool(&_texts);
        // The file is written by a thread of its own while the study makes the next rows.
        if (UtilsNS::workerThreadCount() > 1 && output < int(std::size(writerJobs)))
            _writers.back()->writeInBackground(*writerJobs[output]);
    }
    return Status();
}

std::string StudyOutputs::takeText()
{
    return _texts.take();
}

void StudyOutputs::write(int output, std::string &&text)
{
    _writers[size_t(output)]->writeText(std::move(text));
}

Status StudyOutputs::commit()
{
    for (const std::unique_ptr<TsbTextWriter> &writer : _writers) {
        const Status status = writer->finish();
        if (!status.isOk())
            return status;
    }
    const Status status = _set.commit();
    if (!status.isOk())
        return status;
    _set.finish();
    return Status();
}
