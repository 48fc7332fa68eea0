#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <QByteArray>
#include <QString>
#include <functional>
#include <string>
#include <vector>

namespace UtilsNS {

// Text in the system's own form, as its calls take it: UTF-16 on Windows, bytes elsewhere.
using NativeString = std::filesystem::path::string_type;

// The console calls that the command line's stream buffer makes. A windowed Windows program
// starts without a console: it writes to a file or pipe it was given, else to the console of
// the shell that started it, else to a console window of its own. A POSIX process only has
// the standard output it inherited. Tests drive every path of the buffer through a fake.
class ConsoleApi
{
public:
    virtual ~ConsoleApi() = default;
    // True when the process was given a standard output that can be written (a file, a
    // pipe, a terminal).
    virtual bool hasStandardOutput() = 0;
    // True when the process now writes to the console of the process that started it.
    virtual bool attachParentConsole() = 0;
    // True when a new console window was created for this process.
    virtual bool allocConsole() = 0;
    // Writes the UTF-8 text once, without retrying; returns the number of bytes written or
    // -1. A console gets the characters themselves, whatever its code page; a file or pipe
    // the bytes.
    virtual std::int64_t writeStandardOutput(const char *data, std::int64_t size) = 0;
    // Switches the console input to single key presses; false when that is impossible.
    virtual bool setSingleKeyInput() = 0;
    // Waits for and consumes one key press.
    virtual void waitForKey() = 0;
};

// The implementation of the platform the program was built for.
ConsoleApi &systemConsole();

// How many of the size bytes of UTF-8 text end on a whole character: all of them unless the
// text ends inside a character of several bytes, whose first bytes then stay for the next
// piece. Bytes that are no UTF-8 at all count as whole (they are shown as such).
inline std::size_t wholeUtf8Length(const char *data, std::size_t size)
{
    // A character is at most 4 bytes: its first byte is among the last 4 if it is cut.
    for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
        const unsigned char byte = static_cast<unsigned char>(data[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

// The program's arguments after its name, as the system holds them. On Windows that is the
// wide command line, split by the system's rules: the argv of the C runtime and the
// toolkit's entry point are in the ANSI code page, which turns other characters into "?".
// Elsewhere it is argv.
std::vector<NativeString> programArguments(int argc, char **argv);

// The value of the environment variable name; empty when it is not set or its value is
// longer than maxLength characters (UTF-16 units on Windows, bytes elsewhere).
NativeString readEnvironmentVariable(const NativeString &name, std::size_t maxLength);

// What a path names, following symbolic links: nothing, a regular file, a folder, or anything
// else (a device, a FIFO, a socket, a terminal), which is written in place, never replaced.
enum class PathKind { Missing, Regular, Directory, Other };

// A file as the system knows it, whatever its names.
struct FileIdentity
{
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity &other) const
    {
        return volume == other.volume && file == other.file;
    }
};

// A path as the system will take it when the file is opened: made absolute, every symbolic
// link followed (a dangling one to where it points), ".." taken after the links before it,
// and a descriptor of this process (/proc/self/fd/N, /dev/fd/N) taken as that descriptor.
struct ResolvedPath
{
    std::filesystem::path path;
    PathKind kind = PathKind::Missing;
    // Set for an existing file; a missing one is known by its folder and name.
    bool hasIdentity = false;
    FileIdentity identity;
    // For a missing file whose folder exists: the folder's identity (one folder may have
    // several paths, through links or mounts); the name is the path's last part.
    bool hasFolderIdentity = false;
    FileIdentity folderIdentity;
    // The path names one of this process's open descriptors, which is written through as it
    // stands (its position and its append mode kept), never replaced.
    int descriptor = -1;
    // The path names another process's descriptor whose object has no name of its own (a
    // pipe, a socket, a deleted file): it can only be written where it is.
    bool isDescriptor = false;
    // Why the path cannot be followed (too many links); empty when it can.
    QString error;
    // True when both name one file: the same identity, or for files not there yet the same
    // name in the same folder (without regard to case where the system ignores it).
    bool isSameFile(const ResolvedPath &other) const;
};

// A folder held open while outputs are put in it: what is done in it stays in it whatever
// becomes of its path meanwhile (moved, swapped for a link). -1 is none.
using FolderHandle = std::intptr_t;

// The file calls that put a conversion's outputs in place. Names are single names in a folder
// held open. The failures are the system's reasons, empty on success. Tests fail the calls or
// watch their order through a fake.
class FileApi
{
public:
    virtual ~FileApi() = default;
    virtual ResolvedPath resolve(const std::filesystem::path &path) = 0;

    virtual FolderHandle openFolder(const std::filesystem::path &folder, QString &error) = 0;
    virtual void closeFolder(FolderHandle folder) = 0;
    virtual bool folderIdentity(FolderHandle folder, FileIdentity &identity) = 0;
    // Whether folder can hold a file called name at all (its length, its characters), asked
    // without leaving any file behind.
    virtual QString checkName(FolderHandle folder, const NativeString &name) = 0;
    // Whether a new file may take the place of the existing name in folder by a rename, as
    // far as the system tells without trying: not in a folder that keeps its names
    // (append-only, immutable), nor over another user's file in a sticky folder.
    virtual bool canReplace(FolderHandle folder, const NativeString &name) = 0;
    // Creates a file to write in folder that no other program finds by a name of its own: an
    // unnamed file where the system has them (named stays empty), otherwise a new name
    // beginning with a dot and hint (named is set). Returns its descriptor, or -1 with the
    // reason.
    virtual int createTemporary(
        FolderHandle folder, const NativeString &hint, NativeString &named, QString &error)
        = 0;
    // Gives the unnamed file open at descriptor the new name in folder.
    virtual QString nameTemporary(int descriptor, FolderHandle folder, const NativeString &name) = 0;
    // Opens the existing name in folder for reading and writing, changing nothing.
    virtual int openInFolder(FolderHandle folder, const NativeString &name, QString &error) = 0;
    // Opens an existing file (a device, a FIFO) for writing, changing nothing.
    virtual int openForWriting(const std::filesystem::path &path, QString &error) = 0;
    // A second descriptor of the same open file as descriptor, for writing through it.
    virtual int duplicate(int descriptor, QString &error) = 0;
    virtual void close(int descriptor) = 0;
    // The identity of the file open at descriptor; false when the system cannot tell.
    virtual bool identityOf(int descriptor, FileIdentity &identity) = 0;
    // The mode bits of the existing name in folder given to the file open at descriptor, and
    // its owner and group where the process may give them.
    virtual void copyPermissions(FolderHandle folder, const NativeString &name, int descriptor) = 0;
    // The whole file open at descriptor, from its start.
    virtual QString readAll(int descriptor, QByteArray &bytes) = 0;
    // Writes size bytes at offset, or where the descriptor stands (offset -1); written counts
    // what got through. A write that would wait (a pipe nobody reads) gives up when the
    // process is asked to end meanwhile (see holdTermination).
    virtual QString writeAll(
        int descriptor, const char *data, std::size_t size, std::int64_t offset, std::size_t &written)
        = 0;
    virtual QString truncate(int descriptor, std::uint64_t size) = 0;
    // Puts the data written through the descriptor on the disk; a file that cannot be synced
    // (a device, a pipe, a file system without the call) is no failure.
    virtual QString syncData(int descriptor) = 0;
    // A second name for the existing name in folder (a hard link); fails where the file
    // system has none.
    virtual QString link(FolderHandle folder, const NativeString &existing, const NativeString &name) = 0;
    // Renames from to to in folder, replacing to in one step.
    virtual QString rename(FolderHandle folder, const NativeString &from, const NativeString &to) = 0;
    virtual QString remove(FolderHandle folder, const NativeString &name) = 0;
    virtual bool exists(FolderHandle folder, const NativeString &name) = 0;
    // The identity of the existing name in folder, its link not followed, and whether it is a
    // folder; false when there is no such name or the system cannot tell.
    virtual bool identityOfName(
        FolderHandle folder, const NativeString &name, FileIdentity &identity, bool &isFolder)
        = 0;
    // Makes the names changed in folder durable.
    virtual QString syncFolder(FolderHandle folder) = 0;
    // Waits until no other process holds the commit lock of folder, and holds it until
    // unlockFolder; false where no lock can be had (the commit goes on without).
    virtual bool lockFolder(FolderHandle folder) = 0;
    virtual void unlockFolder(FolderHandle folder) = 0;
    // While held, a request to end the process (an interrupt, a termination) waits, and is
    // carried out when released: files being put in place are never left half done.
    virtual void holdTermination() = 0;
    virtual void releaseTermination() = 0;
};

// The implementation of the platform the program was built for.
FileApi &systemFiles();

// The path as the file system takes it: UTF-16 on Windows, the file name encoding elsewhere.
std::filesystem::path filePath(const QString &path);
QString fromFilePath(const std::filesystem::path &path);

// Puts the data written through the open descriptor on the disk. Returns the system's
// reason (UTF-8) when that failed, an empty text when it worked or the file cannot be synced (a
// device, a pipe, a file system without the call).
std::string syncFileData(int descriptor);

// What changes when a regular file's bytes change: its size and the times of its last
// modification and last change, read from the open descriptor.
struct FileChangeStamp
{
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool operator==(const FileChangeStamp &other) const
    {
        return size == other.size && modified == other.modified && changed == other.changed;
    }
};

// The stamp of the regular file open at descriptor; false for anything else (a pipe, a
// device) or when the system cannot tell.
bool fileChangeStamp(int descriptor, FileChangeStamp &stamp);

// Asks the system to start writing the file's data to the disk now, without waiting, so a
// later syncFileData has little left to do. Does nothing where the system has no such call.
void startWriteBack(int descriptor);

// Lets a write past a file-size limit, or into a pipe nobody reads, fail with its error
// instead of ending the process, so the run can report it.
void reportWriteLimitsAsErrors();

// Keeps the address space the allocator reserves for threads within a share of the process's
// address-space limit, when it has one. Called before the threads start.
void limitAllocatorArenas();

// Starts body on a new thread with a modest stack, which ends with the process or when body
// returns. False when the system cannot start one (the caller does the work itself).
bool startThread(std::function<void()> body);

// The running program's file, as the system names it (never found through the working
// folder or the search path); argv0 is the fallback where the system cannot tell. Empty if
// neither can.
std::filesystem::path programFile(const char *argv0);

} // namespace UtilsNS
