#include "utils/Platform.h"
#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <new>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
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
        bool hasStandardOutput() override { return fcntl(STDOUT_FILENO, F_GETFL) != -1; }
        bool attachParentConsole() override { return false; }
        bool allocConsole() override { return false; }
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

PathKind pathKind(const char *path)
{
    struct stat info;
    if (::stat(path, &info) != 0)
        return PathKind::Missing;
    if (S_ISREG(info.st_mode))
        return PathKind::Regular;
    if (S_ISDIR(info.st_mode))
        return PathKind::Directory;
    return PathKind::Other;
}

bool isSameFile(const char *first, const char *second)
{
    struct stat a, b;
    return ::stat(first, &a) == 0 && ::stat(second, &b) == 0 && a.st_dev == b.st_dev
        && a.st_ino == b.st_ino;
}

bool isOpenFile(int descriptor, const char *path)
{
    struct stat open, named;
    return ::fstat(descriptor, &open) == 0 && ::stat(path, &named) == 0
        && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::string syncFileData(int descriptor)
{
    int result;
    do {
        result = ::fdatasync(descriptor);
    } while (result != 0 && errno == EINTR);
    // EINVAL, EROFS, ENOTSUP: a file that cannot be synced (a device, a pipe, a file system
    // without the call), which holds no data on a disk of ours.
    if (result == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP)
        return std::string();
    return std::strerror(errno);
}

void startWriteBack(int descriptor)
{
#ifdef __linux__
    (void)::sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)descriptor;
#endif
}

void reportWriteLimitsAsErrors()
{
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

void limitAllocatorArenas()
{
#ifdef __GLIBC__
    // glibc reserves 64 MiB of address space for the heap of every thread that allocates,
    // up to eight per core. That costs nothing without a limit, and the threads' heaps keep
    // them from waiting on each other; under an address-space limit (ulimit -v) the heaps
    // may take a quarter of it, and the rest is left for the conversion's data.
    static const bool once = [] {
        struct rlimit limit;
        if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return false;
        const rlim_t heapReservation = rlim_t(64) << 20;
        const rlim_t heaps = std::max<rlim_t>(1, limit.rlim_cur / (4 * heapReservation));
        (void)mallopt(M_ARENA_MAX, int(std::min<rlim_t>(heaps, 64)));
        return true;
    }();
    (void)once;
#endif
}

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define YEARFOLD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define YEARFOLD_SANITIZED 1
#endif
#endif

    // The threads parse, fold and format: a few kilobytes deep. The default of 8 MiB each
    // would be most of a conversion's address space; the sanitizers' frames are larger.
#ifdef YEARFOLD_SANITIZED
    constexpr std::size_t threadStackBytes = 8u << 20;
#else
    constexpr std::size_t threadStackBytes = 1u << 20;
#endif

    void *runThreadBody(void *body)
    {
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()> *>(body));
        (*owned)();
        return nullptr;
    }

} // namespace

bool startThread(std::function<void()> body)
{
    auto *owned = new (std::nothrow) std::function<void()>(std::move(body));
    if (!owned)
        return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        delete owned;
        return false;
    }
    (void)pthread_attr_setstacksize(&attributes, threadStackBytes); // the default otherwise
    (void)pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int result = pthread_create(&thread, &attributes, runThreadBody, owned);
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        delete owned;
        return false;
    }
    return true;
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
