#include "utils/Platform.h"
#include <cerrno>
#include <climits>
#include <system_error>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace UtilsNS {

namespace {

    // A POSIX process cannot be given a console window of its own: it writes to the standard
    // output it inherited, and since it never creates a window it never asks for a key.
    class PosixConsole : public ConsoleApi
    {
    public:
        bool allocConsole() override { return false; }
        bool hasStandardOutput() override { return fcntl(STDOUT_FILENO, F_GETFL) != -1; }
        std::int64_t writeStandardOutput(const char *data, std::int64_t size) override
        {
            ssize_t written;
            do {
                written = ::write(STDOUT_FILENO, data, static_cast<size_t>(size));
            } while (written < 0 && errno == EINTR);
            return written;
        }
        bool setSingleKeyInput() override { return false; }
        void waitForKey() override { }
    };

} // namespace

ConsoleApi &systemConsole()
{
    static PosixConsole console;
    return console;
}

void readEnvironmentVariable(const char *name, char *buffer, std::size_t size)
{
    if (size == 0)
        return;
    buffer[0] = '\0';
    const char *value = std::getenv(name);
    if (!value)
        return;
    const std::size_t length = std::strlen(value);
    if (length + 1 > size)
        return; // like the Windows lookup, a value that does not fit is not read at all
    std::memcpy(buffer, value, length + 1);
}

bool isDevicePath(const char *path)
{
    struct stat info;
    return ::stat(path, &info) == 0 && (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode));
}

std::filesystem::path programFile(const char *argv0)
{
#if defined(__APPLE__)
    char buffer[PATH_MAX];
    uint32_t size = sizeof buffer;
    if (_NSGetExecutablePath(buffer, &size) == 0)
        return std::filesystem::path(buffer);
#else
    // Linux and its kin name the program's file here.
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && !path.empty())
        return path;
#endif
    if (argv0 && std::strchr(argv0, '/'))
        return std::filesystem::path(argv0);
    return std::filesystem::path();
}

} // namespace UtilsNS
