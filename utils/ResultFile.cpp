#include "utils/ResultFile.h"
#include "utils/Platform.h"
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace UtilsNS {

namespace {

    // The result's own writer collects large blocks, so the device adds no buffer: every
    // write reaches the file at once, and a failed one fails there with its reason.
    constexpr QIODevice::OpenMode resultMode
        = QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered;

} // namespace

ResultFile::ResultFile(const QString &path)
    : _path(path)
{
}

ResultFile::~ResultFile()
{
    if (_replacing)
        static_cast<QSaveFile *>(_file.get())->cancelWriting(); // the temporary file goes
}

QString ResultFile::open()
{
    const QByteArray name = QFile::encodeName(_path);
    const PathKind kind = pathKind(name.constData());
    if (kind == PathKind::Other) {
        auto direct = std::make_unique<QFile>(_path);
        if (!direct->open(resultMode | QIODevice::Truncate))
            return direct->errorString();
        _file = std::move(direct);
        return QString();
    }
    if (kind == PathKind::Missing && !QFileInfo(_path).isSymLink()) {
        // A name the file system can never hold (too long, say) would otherwise be found only
        // when the finished result is put in place.
        QFile probe(_path);
        if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return probe.errorString();
        probe.close();
        (void)probe.remove(); // created by this call a moment ago
    }
    auto save = std::make_unique<QSaveFile>(_path);
    save->setDirectWriteFallback(true);
    if (!save->open(resultMode))
        return save->errorString();
    _file = std::move(save);
    _replacing = true;
    // Where the folder refuses new files, the save file writes the existing file itself.
    _temporary = !isOpenFile(int(_file->handle()), name.constData());
    return QString();
}

QIODevice *ResultFile::device() const
{
    return _file.get();
}

Status ResultFile::prepare()
{
    if (!_file)
        return Status(_failure + QStringLiteral("the result file is not open"));
    if (_prepared)
        return Status();
    QString reason;
    if (!_file->flush() || _file->error() != QFileDevice::NoError) {
        reason = _file->errorString();
    } else {
        const std::string syncError = syncFileData(_file->handle());
        if (!syncError.empty())
            reason = QString::fromLocal8Bit(syncError.c_str());
    }
    if (!reason.isEmpty())
        return Status(_failure + reason); // the destructor drops the temporary file
    _prepared = true;
    return Status();
}

Status ResultFile::commit()
{
    Status status = prepare();
    if (!status.isOk())
        return status;
    QString reason;
    if (_replacing) {
        _replacing = false;
        if (!static_cast<QSaveFile *>(_file.get())->commit())
            reason = _file->errorString();
    } else {
        _file->close();
        if (_file->error() != QFileDevice::NoError)
            reason = _file->errorString();
    }
    if (!reason.isEmpty())
        return Status(_failure + reason);
    return Status();
}

} // namespace UtilsNS
