#pragma once
#include "utils/Platform.h"
#include "utils/Status.h"
#include <QString>
#include <memory>
#include <vector>
class QIODevice;

namespace UtilsNS {

// The files one conversion writes (its result and its tables), put in place so that a
// success leaves every one of them whole and a failure leaves every old file as it was, with
// no file of the run's own left behind.
//
// Each output is written the way its target allows. A regular file, or a name not there yet,
// is written to a temporary file in its folder (unnamed where the system has them, else under
// a hidden name), which the conversion fills as it goes. Anything else gets nothing before
// the end and what is written to it is held in memory: a device, a FIFO or a terminal
// (opened at once, written last), one of the process's own descriptors (/dev/stdout, written
// through as it stands), and an existing file in a folder that takes no new files or keeps
// its names (written in place, over its old bytes, which are kept until the end).
//
// The folders are held open from the start: what is done in them stays in them whatever
// becomes of their paths. commit() syncs every temporary file; then, under a lock of each
// folder that other conversions writing there wait for, it renames each over its target,
// keeping the old file under a hidden name beside it; then it writes the files held for in
// place, then the devices. A failure on the way puts back every file already replaced and
// reports the system's reason. From the commit to finish() or rollBack() a request to end
// the process waits. After a commit, finish() drops the old files; rollBack(), or the
// destructor, puts every old file back instead (devices keep what they got).
class OutputSet
{
public:
    explicit OutputSet(FileApi &files = systemFiles());
    ~OutputSet();
    OutputSet(const OutputSet &) = delete;
    OutputSet &operator=(const OutputSet &) = delete;

    // Adds an output at path (environment references substituted already); its failures
    // begin with failure ("Cannot write TSB file: "). Returns its index.
    int add(const QString &path, const QString &failure);
    // Resolves the path and makes the output ready to be written: the reason it cannot be,
    // empty when it can. Nothing at the target changes.
    QString open(int output);
    // Where the conversion writes the output: its temporary file or the memory that holds
    // it. Null unless open succeeded.
    QIODevice *device(int output) const;
    // The file the output will replace or create, as open resolved it.
    const ResolvedPath &target(int output) const;
    // True when the output is written where it is at the end (not replaced by a new file).
    bool isHeld(int output) const;
    // True when path is the target or the temporary file of an output other than except.
    bool isOwnFile(const ResolvedPath &path, int except = -1) const;

    // Puts every opened output in its place, as above.
    Status commit();
    void finish();
    void rollBack() noexcept;

private:
    struct Output;
    struct Folder
    {
        FolderHandle handle = -1;
        bool hasIdentity = false;
        FileIdentity identity;
        bool locked = false;
    };
    enum class State { Open, Committed, Done };

    int folderFor(const std::filesystem::path &path, QString &error);
    QString openTemporary(Output &output);
    QString openInPlace(Output &output);
    Status commitOrThrow();
    // At the commit: a new output's name has another output of the run in it already (a
    // file system that ignores case); a name put in place holds another output's file.
    bool takenByAnother(const Output &output) const;
    bool holdsAnother(const Output &output) const;
    Status replace(Output &output);
    Status deliverInPlace(Output &output);
    Status deliverDevice(Output &output);
    void putBack(Output &output) noexcept;
    void unlock() noexcept;
    Status failure(const Output &output, const QString &reason) const;

    FileApi &_files;
    std::vector<std::unique_ptr<Output>> _outputs;
    std::vector<Folder> _folders; // one per folder, however many paths reach it
    State _state = State::Open;
    bool _holdingTermination = false;
};

} // namespace UtilsNS
