#include "utils/OutputSet.h"
#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace UtilsNS {

namespace {

    // The conversion's writers collect large blocks, so the file adds no buffer of its own:
    // every write reaches the file at once, and a failed one fails there with its reason.
    constexpr QIODevice::OpenMode temporaryMode =
        QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered;

    constexpr size_t longestName = 255; // units of a name, on the common file systems

    const QString sharedName = QStringLiteral("Another output of the run has its name");

    // A hidden name of this run's own beside a file called name, no longer than names may be.
    NativeString hiddenName(const NativeString &name, const char *role)
    {
        QString random;
        for (int i = 0; i < 6; ++i)
            random += QLatin1Char(
                "abcdefghijklmnopqrstuvwxyz0123456789"[QRandomGenerator::global()->bounded(36)]);
        const NativeString tail =
            filePath(QLatin1Char('.') + QLatin1String(role) + QLatin1Char('-') + random).native();
        NativeString hidden = filePath(QStringLiteral(".")).native() + name + tail;
        if (hidden.size() > longestName)
            hidden = filePath(QStringLiteral(".yf")).native() + tail;
        return hidden;
    }

    // True when the names differ at most in letter case (A to Z).
    bool equalIgnoringCase(const NativeString &a, const NativeString &b)
    {
        const auto lower = [](auto c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
        return a.size() == b.size()
            && std::equal(a.begin(), a.end(), b.begin(),
                [&](auto x, auto y) { return lower(x) == lower(y); });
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
    int folder = -1; // in _folders, for a temporary or in-place output
    NativeString name; // the target's name in its folder
    int descriptor = -1; // of the device or the file written in place, owned
    std::unique_ptr<QFile> file; // the temporary file, over its descriptor
    NativeString temporaryName; // empty for an unnamed temporary file
    FileIdentity temporaryIdentity;
    bool hasTemporaryIdentity = false;
    std::unique_ptr<QBuffer> held; // the text of an output written at the end
    // While committing:
    NativeString newName; // the hidden name the temporary file has before its rename
    NativeString backup; // the old file, kept until finish
    bool replaced = false; // the target is the new file now
    bool delivered = false; // a held output got (some of) its text
    QByteArray oldText; // of a file written in place, to put back
    std::size_t overwritten = 0; // of its old bytes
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
            if (output->file)
                output->file->close();
            _files.close(output->descriptor);
            // Ours, and given up: the temporary file's name, or the one it had for its rename.
            if (output->folder >= 0 && !output->replaced) {
                const FolderHandle folder = _folders[size_t(output->folder)].handle;
                for (const NativeString *name : { &output->temporaryName, &output->newName }) {
                    if (!name->empty())
                        (void)_files.remove(folder, *name);
                }
            }
        } catch (...) {
        }
    }
    for (const Folder &folder : _folders)
        _files.closeFolder(folder.handle);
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

int OutputSet::folderFor(const std::filesystem::path &path, QString &error)
{
    const FolderHandle handle = _files.openFolder(path, error);
    if (handle == -1)
        return -1;
    Folder folder;
    folder.handle = handle;
    folder.hasIdentity = _files.folderIdentity(handle, folder.identity);
    // One folder reached by several paths is one folder: it is locked once.
    for (size_t i = 0; i < _folders.size(); ++i) {
        if (folder.hasIdentity && _folders[i].hasIdentity
            && _folders[i].identity == folder.identity) {
            _files.closeFolder(handle);
            return int(i);
        }
    }
    _folders.push_back(folder);
    return int(_folders.size()) - 1;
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
    case PathKind::Other:
        output.descriptor = resolved.descriptor >= 0 ? _files.duplicate(resolved.descriptor, reason)
                                                     : _files.openForWriting(resolved.path, reason);
        if (output.descriptor < 0)
            return reason;
        output.kind = Output::Kind::Device;
        break;
    case PathKind::Missing:
    case PathKind::Regular:
        if (resolved.descriptor >= 0) // a descriptor of this process that is no longer open
            return QString::fromStdString(std::strerror(EBADF));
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
    QString reason;
    output.folder = folderFor(output.target.path.parent_path(), reason);
    if (output.folder < 0)
        return reason;
    const FolderHandle folder = _folders[size_t(output.folder)].handle;
    output.name = output.target.path.filename().native();
    if (output.target.kind == PathKind::Missing) {
        // The name must be one the folder can take, or the finished output would find out
        // only when it is put in place.
        reason = _files.checkName(folder, output.name);
        if (!reason.isEmpty())
            return reason;
    } else if (!_files.canReplace(folder, output.name)) {
        return openInPlace(output); // the folder keeps its names: no rename would work
    }
    const int descriptor =
        _files.createTemporary(folder, output.name, output.temporaryName, reason);
    if (descriptor < 0) {
        // An existing file in a folder that refuses new ones is written in place, at the end.
        if (output.target.kind == PathKind::Regular)
            return openInPlace(output);
        return reason;
    }
    if (output.target.kind == PathKind::Regular)
        _files.copyPermissions(folder, output.name, descriptor);
    output.hasTemporaryIdentity = _files.identityOf(descriptor, output.temporaryIdentity);
    output.file = std::make_unique<QFile>();
    if (!output.file->open(descriptor, temporaryMode, QFileDevice::AutoCloseHandle)) {
        _files.close(descriptor);
        return output.file->errorString();
    }
    output.kind = Output::Kind::Temporary;
    return QString();
}

QString OutputSet::openInPlace(Output &output)
{
    // Written over its old bytes at the end, which are read then and kept until every output
    // is in place: it must open for reading and writing now. Nothing in it changes till then.
    QString reason;
    output.descriptor =
        _files.openInFolder(_folders[size_t(output.folder)].handle, output.name, reason);
    if (output.descriptor < 0)
        return reason;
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
    _state = State::Committed;
    // Conversions writing into the same folders take turns, so that the set of files there
    // is always one conversion's; they lock in one order, so two never wait on each other.
    // A run waiting for its turn can still be stopped: nothing has changed yet.
    std::vector<size_t> order(_folders.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        const Folder &x = _folders[a], &y = _folders[b];
        return std::make_pair(x.identity.volume, x.identity.file)
            < std::make_pair(y.identity.volume, y.identity.file);
    });
    for (const size_t i : order)
        _folders[i].locked = _files.lockFolder(_folders[i].handle);
    // From here the files change: a request to end the process waits till they are done.
    _files.holdTermination();
    _holdingTermination = true;

    Status status;
    for (const auto &output : _outputs) {
        if (status.isOk() && output->opened && output->kind == Output::Kind::Temporary)
            status = takenByAnother(*output) ? failure(*output, sharedName) : replace(*output);
    }
    for (const auto &output : _outputs) {
        if (status.isOk() && output->replaced && holdsAnother(*output))
            status = failure(*output, sharedName);
    }
    if (status.isOk()) {
        for (const Folder &folder : _folders)
            (void)_files.syncFolder(folder.handle); // the renames are done; this makes them last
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

bool OutputSet::takenByAnother(const Output &output) const
{
    // A new output whose path differs from one put in place before it by case alone, and
    // which is there now, is that one where the file system ignores case.
    if (output.target.kind != PathKind::Missing)
        return false;
    for (const auto &before : _outputs) {
        if (before->replaced
            && ((before->folder == output.folder && equalIgnoringCase(before->name, output.name))
                || equalIgnoringCase(before->target.path.native(), output.target.path.native()))
            && _files.exists(_folders[size_t(output.folder)].handle, output.name))
            return true;
    }
    return false;
}

bool OutputSet::holdsAnother(const Output &output) const
{
    // Two names a file system takes for one (letter case on FAT or SMB, a short name) pass
    // every check by name: the later rename replaced the earlier output, which would be lost
    // with success reported. Once all are renamed, no name may hold another's new file.
    FileIdentity atName;
    bool isFolder = false;
    if (!_files.identityOfName(
            _folders[size_t(output.folder)].handle, output.name, atName, isFolder))
        return false;
    for (const auto &other : _outputs) {
        if (other.get() != &output && other->replaced && other->hasTemporaryIdentity
            && atName == other->temporaryIdentity)
            return true;
    }
    return false;
}

Status OutputSet::replace(Output &output)
{
    QFile &file = *output.file;
    const FolderHandle folder = _folders[size_t(output.folder)].handle;
    if (output.temporaryName.empty() && !_files.exists(folder, output.name)) {
        // A new file takes its name at once, with no name of its own on the way (a folder
        // that only takes new names allows that); if the name came meanwhile, as below.
        if (_files.nameTemporary(int(file.handle()), folder, output.name).isEmpty()) {
            file.close();
            output.replaced = true;
            return Status();
        }
    }
    if (output.temporaryName.empty()) {
        output.newName = hiddenName(output.name, "new");
        const QString reason = _files.nameTemporary(int(file.handle()), folder, output.newName);
        if (!reason.isEmpty()) {
            output.newName.clear();
            return failure(output, reason);
        }
    } else {
        output.newName = output.temporaryName;
    }
    file.close();
    // A folder that came at the name meanwhile stays where it is: the rename would hide it.
    FileIdentity atName;
    bool isFolder = false;
    if (_files.identityOfName(folder, output.name, atName, isFolder) && isFolder) {
        (void)_files.remove(folder, output.newName);
        output.newName.clear();
        output.temporaryName.clear();
        return failure(output, QString::fromStdString(std::strerror(EISDIR)));
    }
    // The old file stays, under a hidden name, until every output is in place.
    output.backup = hiddenName(output.name, "old");
    if (!_files.link(folder, output.name, output.backup).isEmpty()) {
        if (!_files.exists(folder, output.name)) {
            output.backup.clear(); // a new file: nothing to keep
        } else {
            // A file system without hard links: the old file moves aside instead.
            const QString reason = _files.rename(folder, output.name, output.backup);
            if (!reason.isEmpty()) {
                output.backup.clear();
                return failure(output, reason);
            }
        }
    }
    const QString reason = _files.rename(folder, output.newName, output.name);
    if (!reason.isEmpty()) {
        if (!output.backup.empty() && !_files.exists(folder, output.name))
            (void)_files.rename(folder, output.backup, output.name);
        else if (!output.backup.empty())
            (void)_files.remove(folder, output.backup);
        output.backup.clear();
        (void)_files.remove(folder, output.newName);
        output.newName.clear();
        output.temporaryName.clear();
        return failure(output, reason);
    }
    output.replaced = true;
    output.temporaryName.clear();
    output.newName.clear();
    return Status();
}

Status OutputSet::deliverInPlace(Output &output)
{
    // The new text goes over the old, which is kept to be written back over what was
    // overwritten (never beyond it, so a limit the write met cannot stop the way back). A
    // shorter new text leaves the old tail till finish cuts it.
    // The file opened at the start must still be the one of that name: written after another
    // took its place, the result would be in no file anyone finds.
    FileIdentity opened, atName;
    bool isFolder = false;
    if (_files.identityOf(output.descriptor, opened)
        && (!_files.identityOfName(_folders[size_t(output.folder)].handle, output.name, atName,
                isFolder)
            || !(atName == opened)))
        return failure(output, QStringLiteral("Another file took its name during the conversion"));
    QString reason = _files.readAll(output.descriptor, output.oldText);
    if (!reason.isEmpty())
        return failure(output, reason);
    output.delivered = true;
    const QByteArray &text = output.held->data();
    reason = _files.writeAll(
        output.descriptor, text.constData(), size_t(text.size()), 0, output.overwritten);
    if (reason.isEmpty())
        reason = _files.syncData(output.descriptor);
    return reason.isEmpty() ? Status() : failure(output, reason);
}

Status OutputSet::deliverDevice(Output &output)
{
    const QByteArray &text = output.held->data();
    output.delivered = true;
    std::size_t written = 0;
    const QString reason =
        _files.writeAll(output.descriptor, text.constData(), size_t(text.size()), -1, written);
    return reason.isEmpty() ? Status() : failure(output, reason);
}

void OutputSet::putBack(Output &output) noexcept
{
    // The calls are made whatever happens after them: a reason that finds no memory to be
    // told in changes nothing that can be mended.
    try {
        if (output.replaced) {
            output.replaced = false;
            const FolderHandle folder = _folders[size_t(output.folder)].handle;
            if (!output.backup.empty())
                (void)_files.rename(folder, output.backup, output.name);
            else
                (void)_files.remove(folder, output.name); // it was not there before
        } else if (output.kind == Output::Kind::InPlace && output.delivered) {
            const size_t back = std::min(output.overwritten, size_t(output.oldText.size()));
            std::size_t written = 0;
            (void)_files.writeAll(output.descriptor, output.oldText.constData(), back, 0, written);
            (void)_files.truncate(output.descriptor, std::uint64_t(output.oldText.size()));
            (void)_files.syncData(output.descriptor);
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
            (void)_files.remove(_folders[size_t(output->folder)].handle, output->backup);
        output->backup.clear();
        if (output->kind == Output::Kind::InPlace && output->delivered)
            (void)_files.truncate(output->descriptor, std::uint64_t(output->held->data().size()));
        output->oldText.clear();
    }
    unlock();
    _state = State::Done;
}

void OutputSet::unlock() noexcept
{
    for (Folder &folder : _folders) {
        if (folder.locked)
            _files.unlockFolder(folder.handle);
        folder.locked = false;
    }
    if (_holdingTermination) {
        _holdingTermination = false;
        _files.releaseTermination(); // a request that waited ends the process now
    }
}

} // namespace UtilsNS
