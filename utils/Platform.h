#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace UtilsNS {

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
    // Writes once, without retrying; returns the number of bytes written or -1.
    virtual std::int64_t writeStandardOutput(const char *data, std::int64_t size) = 0;
    // Switches the console input to single key presses; false when that is impossible.
    virtual bool setSingleKeyInput() = 0;
    // Waits for and consumes one key press.
    virtual void waitForKey() = 0;
};

// The implementation of the platform the program was built for.
ConsoleApi &systemConsole();

// Copies the value of the environment variable name (8-bit) into buffer, zero-terminated.
// buffer[0] stays 0 when the variable is not set or its value does not fit.
void readEnvironmentVariable(const char *name, char *buffer, std::size_t size);

// What a path names, following symbolic links: nothing, a regular file, a folder, or anything
// else (a device, a FIFO, a socket, a terminal), which is written in place, never replaced.
enum class PathKind { Missing, Regular, Directory, Other };
PathKind pathKind(const char *path);

// True when both paths name one existing file (the same file identity, whatever the names).
bool isSameFile(const char *first, const char *second);

// True when the open descriptor is the file path names (the same file identity).
bool isOpenFile(int descriptor, const char *path);

// Puts the data written through the open descriptor on the disk. Returns the system's
// reason when that failed, an empty text when it worked or the file cannot be synced (a
// device, a pipe, a file system without the call).
std::string syncFileData(int descriptor);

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
