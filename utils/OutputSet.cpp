#include "utils/OutputSet.h"
#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <algorithm>
#include <new>

namespace UtilsNS {

namespace {

    // The conversion's writers collect large blocks, so the file adds no buffer of its own:
    // every write reaches the file at once, and a failed one fails there with its reason.
    constexpr QIODevice::OpenMode temporaryMode =
        QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered;

    constexpr int longestName = 255; // bytes, on the common file systems

    // A hidden name of this run's own beside a file called name.
    QString hiddenName(const QString &name, const char *role)
    {
        QString random;
        for (int i = 0; i < 6; ++i)
            random += QLatin1Char(
                "abcdefghijklmnopqrstuvwxyz0123456789"[QRandomGenerator::global()->bounded(36)]);
        const QString full = QLatin1Char('.') + name + QLatin1Char('.') + QLatin1String(role)
            + QLatin1Char('-') + random;
        if (full.toUtf8().size() <= longestName)
            return full;
        return QStringLiteral(".yf-%1-%2").arg(QLatin1String(role), random);
    }

} // namespace

struct OutputSet::Output
{
    enum class Kind { Temporary, InPlace, Device };

    QString path;
    QString failure;
    bool resolved = false;
    ResolvedPath target;
    bool opened = false;
    Kind kind = Kind::Temporary;
    std::unique_ptr<QFile> file; // the temporary file, or the device
    std::filesystem::path temporaryName; // empty for an unnamed temporary file
    FileIdentity temporaryIdentity;
    bool hasTemporaryIdentity = false;
    std::unique_ptr<QBuffer> held; // the text of an output written at the end
    // While committing:
    std::filesystem::path newName; // the hidden name the temporary file has before its rename
    std::filesystem::path backup; // the old file, kept until finish
    bool replaced = false; // the target is the new file now
    bool delivered = false; // a held output got its text
    bool hadOldText = false;
    QByteArray oldText; // of a file written in place, to put back

    std::filesystem::path folder() const { return target.path.parent_path(); }
    QString name() const { return fromFilePath(target.path.filename()); }
};

OutputSet::OutputSet(FileApi &files)
    : _files(files)
{
}

OutputSet::~OutputSet()
{
    if (_state == State::Committed)
        rollBack();
    for (const auto &output : _outputs) {
        try {
            if (output->file && output->kind == Output::Kind::Temporary)
                output->file->close();
            // Ours, and given up: the temporary file's name, or the one it had for its rename.
            for (const std::filesystem::path *name : { &output->temporaryName, &output->newName }) {
                if (!name->empty() && !output->replaced)
                    (void)_files.remove(*name);
            }
        } catch (...) {
        }
    }
}

int OutputSet::add(const QString &path, const QString &failure)
{
    auto output = std::make_unique<Output>();
    output->path = path;
    output->failure = failure;
    _outputs.push_back(std::move(output));
    return int(_outputs.size()) - 1;
}

const ResolvedPath &OutputSet::target(int index) const
{
    Output &output = *_outputs.at(size_t(index));
    if (!output.resolved) {
        output.target = _files.resolve(filePath(output.path));
        output.resolved = true;
    }
    return output.target;
}

bool OutputSet::isOwnFile(const ResolvedPath &path, int except) const
{
    for (size_t i = 0; i < _outputs.size(); ++i) {
        if (int(i) == except)
            continue;
        const Output &output = *_outputs[i];
        if (output.resolved && output.target.isSameFile(path))
            return true;
        if (output.hasTemporaryIdentity && path.hasIdentity
            && path.identity == output.temporaryIdentity)
            return true;
    }
    return false;
}

QString OutputSet::open(int index)
{
    Output &output = *_outputs.at(size_t(index));
    const ResolvedPath &resolved = target(index);
    if (!resolved.error.isEmpty())
        return resolved.error;
    QString reason;
    switch (resolved.kind) {
    case PathKind::Directory: {
        // The file layer's own words for it.
        QSaveFile directory(output.path);
        (void)directory.open(QIODevice::WriteOnly);
        return directory.errorString();
    }
    case PathKind::Other: {
        const int descriptor = _files.openForWriting(resolved.path, reason);
        if (descriptor < 0)
            return reason;
        output.file = std::make_unique<QFile>();
        if (!output.file->open(descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered,
                QFileDevice::AutoCloseHandle))
            return output.file->errorString();
        output.kind = Output::Kind::Device;
        break;
    }
    case PathKind::Missing:
    case PathKind::Regular:
        reason = openTemporary(output);
        if (!reason.isEmpty())
            return reason;
        break;
    }
    if (output.kind != Output::Kind::Temporary) {
        output.held = std::make_unique<QBuffer>();
        output.held->open(QIODevice::WriteOnly | QIODevice::Text);
    }
    output.opened = true;
    return QString();
}

QString OutputSet::openTemporary(Output &output)
{
    if (output.target.kind == PathKind::Missing) {
        // The name must be one the folder can take, or the finished output would find out
        // only when it is put in place; the probe takes a name of its own.
        const QString reason =
            _files.probeFolder(output.folder(), size_t(filePath(output.name()).native().size()));
        if (!reason.isEmpty())
            return reason;
    }
    QString reason;
    const int descriptor = _files.createTemporary(
        output.folder(), output.target.path.filename().native(), output.temporaryName, reason);
    if (descriptor < 0) {
        // An existing file in a folder that refuses new ones is written in place, at the end.
        if (output.target.kind == PathKind::Regular)
            return openInPlace(output);
        return reason;
    }
    if (output.target.kind == PathKind::Regular)
        _files.copyPermissions(output.target.path, descriptor);
    output.hasTemporaryIdentity = _files.identityOf(descriptor, output.temporaryIdentity);
    output.file = std::make_unique<QFile>();
    if (!output.file->open(descriptor, temporaryMode, QFileDevice::AutoCloseHandle))
        return output.file->errorString();
    output.kind = Output::Kind::Temporary;
    return QString();
}

QString OutputSet::openInPlace(Output &output)
{
    // Whether it can be written at all is known now; it is opened again, and truncated, only
    // once the whole conversion succeeded.
    QString reason;
    const int descriptor = _files.openForWriting(output.target.path, reason);
    if (descriptor < 0)
        return reason;
    QFile check;
    if (check.open(descriptor, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        check.close();
    output.kind = Output::Kind::InPlace;
    return QString();
}

QIODevice *OutputSet::device(int index) const
{
    const Output &output = *_outputs.at(size_t(index));
    if (!output.opened)
        return nullptr;
    if (output.held)
        return output.held.get();
    return output.file.get();
}

bool OutputSet::isHeld(int index) const
{
    return _outputs.at(size_t(index))->kind != Output::Kind::Temporary;
}

Status OutputSet::failure(const Output &output, const QString &reason) const
{
    return Status(output.failure + reason);
}

Status OutputSet::commit()
{
    // Memory that runs out on the way is one more failure: every old file goes back.
    try {
        return commitOrThrow();
    } catch (const std::bad_alloc &) {
        rollBack();
        return Status(QStringLiteral(
            "The conversion ran out of memory: the system refused the memory it needs"));
    }
}

Status OutputSet::commitOrThrow()
{
    if (_state != State::Open)
        return Status(QStringLiteral("The outputs were put in place already"));
    // Every temporary file whole and on the disk before any takes its place.
    for (const auto &output : _outputs) {
        if (!output->opened || output->kind != Output::Kind::Temporary)
            continue;
        QFile &file = *output->file;
        if (!file.flush() || file.error() != QFileDevice::NoError)
            return failure(*output, file.errorString());
        const QString reason = _files.syncData(int(file.handle()));
        if (!reason.isEmpty())
            return failure(*output, reason);
    }
    // Conversions writing into the same folders take turns, so that the set of files there
    // is always one conversion's.
    std::vector<std::filesystem::path> folders;
    for (const auto &output : _outputs) {
        if (output->opened && output->kind != Output::Kind::Device)
            folders.push_back(output->folder());
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::filesystem::path &folder : folders)
        _locks.push_back(_files.lockFolder(folder));
    _state = State::Committed;

    Status status;
    for (const auto &output : _outputs) {
        if (status.isOk() && output->opened && output->kind == Output::Kind::Temporary)
            status = replace(*output);
    }
    if (status.isOk()) {
        for (const std::filesystem::path &folder : folders)
            (void)_files.syncFolder(folder); // the renames are done; this only makes them last
    }
    // What cannot be taken back comes last: files written in place, then devices.
    for (const Output::Kind kind : { Output::Kind::InPlace, Output::Kind::Device }) {
        for (const auto &output : _outputs) {
            if (status.isOk() && output->opened && output->kind == kind)
                status = kind == Output::Kind::InPlace ? deliverInPlace(*output)
                                                       : deliverDevice(*output);
        }
    }
    if (!status.isOk())
        rollBack();
    return status;
}

Status OutputSet::replace(Output &output)
{
    QFile &file = *output.file;
    const std::filesystem::path folder = output.folder();
    if (output.temporaryName.empty()) {
        output.newName = folder / filePath(hiddenName(output.name(), "new"));
        const QString reason = _files.nameTemporary(int(file.handle()), output.newName);
        if (!reason.isEmpty()) {
            output.newName.clear();
            return failure(output, reason);
        }
    } else {
        output.newName = output.temporaryName;
    }
    file.close();
    // The old file stays, under a hidden name, until every output is in place.
    output.backup = folder / filePath(hiddenName(output.name(), "old"));
    if (!_files.link(output.target.path, output.backup).isEmpty()) {
        if (_files.resolve(output.target.path).kind == PathKind::Missing) {
            output.backup.clear(); // a new file: nothing to keep
        } else {
            // A file system without hard links: the old file moves aside instead.
            const QString reason = _files.rename(output.target.path, output.backup);
            if (!reason.isEmpty()) {
                output.backup.clear();
                return failure(output, reason);
            }
        }
    }
    const QString reason = _files.rename(output.newName, output.target.path);
    if (!reason.isEmpty()) {
        if (!output.backup.empty() && _files.resolve(output.target.path).kind == PathKind::Missing)
            (void)_files.rename(output.backup, output.target.path);
        else if (!output.backup.empty())
            (void)_files.remove(output.backup);
        output.backup.clear();
        (void)_files.remove(output.newName);
        output.temporaryName.clear();
        return failure(output, reason);
    }
    output.replaced = true;
    output.temporaryName.clear();
    return Status();
}

Status OutputSet::deliverInPlace(Output &output)
{
    const QString path = fromFilePath(output.target.path);
    {
        QFile old(path);
        if (old.open(QIODevice::ReadOnly)) {
            output.oldText = old.readAll();
            output.hadOldText = old.error() == QFileDevice::NoError;
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return failure(output, file.errorString());
    output.delivered = true;
    const QByteArray &text = output.held->data();
    QString reason;
    if (file.write(text) != text.size() || !file.flush())
        reason = file.errorString();
    else
        reason = _files.syncData(int(file.handle()));
    file.close();
    if (reason.isEmpty() && file.error() != QFileDevice::NoError)
        reason = file.errorString();
    return reason.isEmpty() ? Status() : failure(output, reason);
}

Status OutputSet::deliverDevice(Output &output)
{
    QFile &device = *output.file;
    const QByteArray &text = output.held->data();
    output.delivered = true;
    if (device.write(text) != text.size() || !device.flush())
        return failure(output, device.errorString());
    return Status();
}

void OutputSet::putBack(Output &output) noexcept
{
    // The calls are made whatever happens after them: a reason that finds no memory to be
    // told in changes nothing that can be mended.
    try {
        if (output.replaced) {
            output.replaced = false;
            if (!output.backup.empty())
                (void)_files.rename(output.backup, output.target.path);
            else
                (void)_files.remove(output.target.path); // it was not there before
        } else if (output.kind == Output::Kind::InPlace && output.delivered && output.hadOldText) {
            QFile file(fromFilePath(output.target.path));
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
                (void)file.write(output.oldText);
                (void)_files.syncData(int(file.handle()));
            }
        }
    } catch (...) {
    }
    output.backup.clear();
    output.delivered = false;
}

void OutputSet::rollBack() noexcept
{
    if (_state != State::Committed)
        return;
    for (auto output = _outputs.rbegin(); output != _outputs.rend(); ++output)
        putBack(**output);
    unlock();
    _state = State::Done;
}

void OutputSet::finish()
{
    if (_state != State::Committed)
        return;
    for (const auto &output : _outputs) {
        if (!output->backup.empty())
            (void)_files.remove(output->backup);
        output->backup.clear();
        output->oldText.clear();
    }
    unlock();
    _state = State::Done;
}

void OutputSet::unlock() noexcept
{
    for (const std::intptr_t lock : _locks)
        _files.unlockFolder(lock);
    _locks.clear();
}

} // namespace UtilsNS
