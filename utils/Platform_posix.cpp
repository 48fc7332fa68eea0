#include "utils/Platform.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace UtilsNS
