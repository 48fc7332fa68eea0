#include "utils/Platform.h"
#include <QFile>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <iterator>
#include <vector>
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
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif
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

std::vector<NativeString> programArguments(int argc, char **argv)
{
    std::vector<NativeString> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

NativeString readEnvironmentVariable(const NativeString &name, std::size_t maxLength)
{
    const char *value = std::getenv(name.c_str());
    if (!value)
        return NativeString();
    const std::size_t length = std::strlen(value);
    if (length > maxLength)
        return NativeString(); // like the Windows lookup, a value that does not fit is not read
    return NativeString(value, length);
}

namespace {

    QString systemReason(int error)
    {
        return QString::fromLocal8Bit(std::strerror(error));
    }

    // The folders whose entries are the open descriptors of a process (or of one of its
    // threads): /proc/PID/fd and /proc/PID/task/TID/fd, as /proc/self and /dev/fd resolve.
    bool isDescriptorFolder(const std::string &folder)
    {
        const auto digits = [](const std::string &text, size_t from, size_t to) {
            if (to <= from)
                return false;
            for (size_t i = from; i < to; ++i) {
                if (text[i] < '0' || text[i] > '9')
                    return false;
            }
            return true;
        };
        const std::string proc = "/proc/";
        if (folder.compare(0, proc.size(), proc) != 0 || folder.size() < proc.size() + 4
            || folder.compare(folder.size() - 3, 3, "/fd") != 0)
            return false;
        const size_t pidEnd = folder.find('/', proc.size());
        if (!digits(folder, proc.size(), pidEnd))
            return false;
        if (pidEnd == folder.size() - 3)
            return true;
        const std::string task = "/task/";
        return folder.compare(pidEnd, task.size(), task) == 0
            && digits(folder, pidEnd + task.size(), folder.size() - 3);
    }

    std::string joined(const std::string &folder, const std::string &name)
    {
        return folder == "/" ? "/" + name : folder + "/" + name;
    }

    std::string parentOf(const std::string &path)
    {
        const size_t slash = path.rfind('/');
        return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
    }

    // Puts the components of path in front of pending, in their order.
    void prependComponents(std::deque<std::string> &pending, const std::string &path)
    {
        std::vector<std::string> parts;
        size_t from = 0;
        while (from <= path.size()) {
            const size_t slash = path.find('/', from);
            const size_t to = slash == std::string::npos ? path.size() : slash;
            if (to > from)
                parts.push_back(path.substr(from, to - from));
            from = to + 1;
        }
        pending.insert(pending.begin(), parts.begin(), parts.end());
    }

    std::string randomName(size_t length)
    {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        static std::atomic<unsigned> counter { 0 };
        std::uint64_t seed = std::uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull
            ^ std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())
            ^ (std::uint64_t(counter.fetch_add(1)) << 32);
        std::string name;
        for (size_t i = 0; i < length; ++i) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            name += letters[(seed >> 33) % (sizeof letters - 1)];
        }
        return name;
    }

    constexpr size_t nameBytes = 255; // the longest file name of the common file systems

    // The signals that end a process unless it takes them, which wait while outputs are put
    // in place: those that ask it to end, and those another program may send it.
    constexpr int endingSignals[] = { SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
        SIGVTALRM, SIGPROF, SIGXCPU };

    sigset_t terminationSignals()
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : endingSignals)
            sigaddset(&set, signal);
        return set;
    }

    // The first ending signal taken while they are held, by a thread that does not block them
    // (the toolkit's own threads in the dialog); 0 when none.
    volatile std::sig_atomic_t heldSignal = 0;

    extern "C" void holdSignal(int signal)
    {
        if (heldSignal == 0)
            heldSignal = signal;
    }

    extern "C" void removeNamedTemporaries(int signal);

    // Takes the ending signals that nothing else takes in removeNamedTemporaries, once.
    void removeNamedTemporariesOnEnding()
    {
        static std::atomic<bool> installed { false };
        if (installed.exchange(true))
            return;
        struct sigaction removing = {};
        removing.sa_handler = removeNamedTemporaries;
        removing.sa_flags = SA_RESTART;
        sigfillset(&removing.sa_mask);
        for (const int signal : endingSignals) {
            struct sigaction before;
            if (::sigaction(signal, nullptr, &before) == 0 && !(before.sa_flags & SA_SIGINFO)
                && before.sa_handler == SIG_DFL)
                (void)::sigaction(signal, &removing, nullptr);
        }
    }

    // Temporary files with a name (where the file system has no unnamed ones), removed when a
    // signal ends the process before they are put in place, so that a Ctrl+C leaves nothing
    // behind. A signal handler reads the table: fixed entries, each published by its folder.
    struct NamedTemporary
    {
        std::atomic<int> folder { -1 }; // -1: free, -2: being filled
        char name[256];
    };
    NamedTemporary namedTemporaries[64];
    static_assert(std::atomic<int>::is_always_lock_free);

    extern "C" void removeNamedTemporaries(int signal)
    {
        for (NamedTemporary &entry : namedTemporaries) {
            const int folder = entry.folder.load(std::memory_order_acquire);
            if (folder >= 0)
                (void)::unlinkat(folder, entry.name, 0);
        }
        struct sigaction ending = {};
        ending.sa_handler = SIG_DFL;
        (void)::sigaction(signal, &ending, nullptr);
        (void)::raise(signal); // carried out as the handler returns
    }

    void addNamedTemporary(int folder, const std::string &name)
    {
        if (name.size() >= sizeof NamedTemporary::name)
            return;
        removeNamedTemporariesOnEnding();
        for (NamedTemporary &entry : namedTemporaries) {
            int free = -1;
            if (!entry.folder.compare_exchange_strong(free, -2, std::memory_order_acquire))
                continue;
            std::memcpy(entry.name, name.c_str(), name.size() + 1);
            entry.folder.store(folder, std::memory_order_release);
            return;
        }
        // A full table: this file is left by a signal, as it would be by a SIGKILL.
    }

    // The entries of name in folder (all of folder's for an empty name) are no longer files
    // to remove: put in place, removed, or their folder closed.
    void dropNamedTemporaries(int folder, const char *name)
    {
        for (NamedTemporary &entry : namedTemporaries) {
            int expected = folder;
            if (entry.folder.load(std::memory_order_acquire) != folder
                || (name[0] != '\0' && std::strcmp(entry.name, name) != 0))
                continue;
            (void)entry.folder.compare_exchange_strong(expected, -1, std::memory_order_release);
        }
    }

    bool terminationPending()
    {
        if (heldSignal != 0)
            return true;
        sigset_t pending;
        if (sigpending(&pending) != 0)
            return false;
        for (const int signal : endingSignals) {
            if (sigismember(&pending, signal) == 1)
                return true;
        }
        return false;
    }

    // A process's own descriptor folder: /proc/PID/fd or /proc/PID/task/TID/fd of this PID.
    bool isOwnDescriptorFolder(const std::string &folder)
    {
        const std::string own = "/proc/" + std::to_string(::getpid()) + "/";
        return isDescriptorFolder(folder) && folder.compare(0, own.size(), own) == 0;
    }

    int descriptorNumber(const std::string &name)
    {
        if (name.empty() || name.size() > 9)
            return -1;
        int number = 0;
        for (const char c : name) {
            if (c < '0' || c > '9')
                return -1;
            number = number * 10 + (c - '0');
        }
        return number;
    }

    class PosixFiles : public FileApi
    {
    public:
        ResolvedPath resolve(const std::filesystem::path &path) override
        {
            ResolvedPath resolved;
            std::string start = path.native();
            if (start.empty() || start[0] != '/') {
                // Without a current folder (removed meanwhile) a relative name names nothing:
                // it is never taken from the root instead.
                std::error_code error;
                const std::filesystem::path here = std::filesystem::current_path(error);
                if (error || here.empty() || here.native()[0] != '/') {
                    resolved.error = systemReason(error ? error.value() : ENOENT);
                    return resolved;
                }
                start = here.native() + "/" + start;
            }
            std::deque<std::string> pending;
            prependComponents(pending, start);
            std::string current = "/";
            bool below = false; // below a name that does not exist: the rest is text
            int links = 0;
            while (!pending.empty()) {
                const std::string name = std::move(pending.front());
                pending.pop_front();
                if (name == ".")
                    continue;
                if (name == "..") {
                    current = parentOf(current); // every link before it is followed already
                    continue;
                }
                const std::string candidate = joined(current, name);
                struct stat info;
                if (below || ::lstat(candidate.c_str(), &info) != 0) {
                    below = true;
                    current = candidate;
                    continue;
                }
                if (!S_ISLNK(info.st_mode)) {
                    current = candidate;
                    continue;
                }
                // One of this process's descriptors is written through, whatever it is open
                // on: a file reached by its name would lose the descriptor's position and
                // append mode (-t /dev/stdout >> all.csv).
                if (isOwnDescriptorFolder(current) && pending.empty()) {
                    resolved.descriptor = descriptorNumber(name);
                    current = candidate;
                    break;
                }
                if (++links > 40) {
                    resolved.error = systemReason(ELOOP);
                    current = candidate;
                    break;
                }
                std::string target(size_t(info.st_size > 0 ? info.st_size : 0) + 256, '\0');
                const ssize_t length = ::readlink(candidate.c_str(), target.data(), target.size());
                if (length < 0) {
                    below = true;
                    current = candidate;
                    continue;
                }
                target.resize(size_t(length));
                if (isDescriptorFolder(current) && namesNoFile(candidate, target)) {
                    resolved.isDescriptor = true;
                    current = candidate;
                    below = !pending.empty(); // nothing lies below a pipe or a socket
                    continue;
                }
                if (!target.empty() && target[0] == '/')
                    current = "/";
                prependComponents(pending, target);
            }
            resolved.path = std::filesystem::path(current);
            struct stat info;
            if (!below && resolved.error.isEmpty() && ::stat(current.c_str(), &info) == 0) {
                resolved.kind = S_ISREG(info.st_mode) ? PathKind::Regular
                    : S_ISDIR(info.st_mode)           ? PathKind::Directory
                                                      : PathKind::Other;
                resolved.hasIdentity = true;
                resolved.identity = { std::uint64_t(info.st_dev), std::uint64_t(info.st_ino) };
            } else if (resolved.error.isEmpty() && resolved.descriptor < 0
                && ::stat(parentOf(current).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                resolved.hasFolderIdentity = true;
                resolved.folderIdentity
                    = { std::uint64_t(info.st_dev), std::uint64_t(info.st_ino) };
            }
            if ((resolved.isDescriptor || resolved.descriptor >= 0)
                && resolved.kind != PathKind::Missing)
                resolved.kind = PathKind::Other;
            return resolved;
        }

        FolderHandle openFolder(const std::filesystem::path &folder, QString &error) override
        {
            const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (descriptor < 0)
                error = systemReason(errno);
            return descriptor;
        }

        void closeFolder(FolderHandle folder) override
        {
            if (folder >= 0) {
                dropNamedTemporaries(int(folder), "");
                ::close(int(folder));
            }
        }

        bool folderIdentity(FolderHandle folder, FileIdentity &identity) override
        {
            return identityOf(int(folder), identity);
        }

        QString checkName(FolderHandle folder, const NativeString &name) override
        {
            const long longest = ::fpathconf(int(folder), _PC_NAME_MAX);
            const size_t limit = longest > 0 ? size_t(longest) : nameBytes;
            return name.size() > limit ? systemReason(ENAMETOOLONG) : QString();
        }

        bool canReplace(FolderHandle folder, const NativeString &name) override
        {
#ifdef FS_IOC_GETFLAGS
            int flags = 0;
            if (::ioctl(int(folder), FS_IOC_GETFLAGS, &flags) == 0
                && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0)
                return false;
#endif
            struct stat there, file;
            if (::fstat(int(folder), &there) != 0
                || ::fstatat(int(folder), name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0)
                return true; // the rename tells
            const uid_t user = ::geteuid();
            return !(there.st_mode & S_ISVTX) || user == 0 || file.st_uid == user
                || there.st_uid == user;
        }

        int createTemporary(FolderHandle folder, const NativeString &hint, NativeString &named,
            QString &error) override
        {
            named.clear();
#ifdef O_TMPFILE
            // An unnamed file: a run that is killed leaves nothing behind.
            const int descriptor = ::openat(int(folder), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            if (descriptor >= 0)
                return descriptor;
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
                error = systemReason(errno);
                return -1;
            }
#endif
            for (int attempt = 0; attempt < 100; ++attempt) {
                const std::string name = hint.size() + 8 <= nameBytes
                    ? "." + hint + "." + randomName(6)
                    : ".yf-" + randomName(12);
                const int file = ::openat(
                    int(folder), name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
                if (file >= 0) {
                    named = name;
                    addNamedTemporary(int(folder), name);
                    return file;
                }
                if (errno != EEXIST) {
                    error = systemReason(errno);
                    return -1;
                }
            }
            error = systemReason(EEXIST);
            return -1;
        }

        QString nameTemporary(int descriptor, FolderHandle folder, const NativeString &name) override
        {
            const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
            if (::linkat(AT_FDCWD, self.c_str(), int(folder), name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return QString();
            const int error = errno;
#ifdef AT_EMPTY_PATH
            if (error == ENOENT
                && ::linkat(descriptor, "", int(folder), name.c_str(), AT_EMPTY_PATH) == 0)
                return QString();
#endif
            return systemReason(error);
        }

        int openInFolder(FolderHandle folder, const NativeString &name, QString &error) override
        {
            int descriptor;
            do {
                descriptor = ::openat(int(folder), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            } while (descriptor < 0 && errno == EINTR);
            if (descriptor < 0)
                error = systemReason(errno);
            return descriptor;
        }

        int openForWriting(const std::filesystem::path &path, QString &error) override
        {
            int descriptor;
            do {
                descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            } while (descriptor < 0 && errno == EINTR);
            if (descriptor < 0)
                error = systemReason(errno);
            return descriptor;
        }

        int duplicate(int descriptor, QString &error) override
        {
            // Written through at the end: one open only for reading fails now, not then.
            const int flags = ::fcntl(descriptor, F_GETFL);
            if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
                error = systemReason(EBADF);
                return -1;
            }
            const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
            if (copy < 0)
                error = systemReason(errno);
            return copy;
        }

        void close(int descriptor) override
        {
            if (descriptor >= 0)
                ::close(descriptor);
        }

        bool identityOf(int descriptor, FileIdentity &identity) override
        {
            struct stat info;
            if (::fstat(descriptor, &info) != 0)
                return false;
            identity = { std::uint64_t(info.st_dev), std::uint64_t(info.st_ino) };
            return true;
        }

        void copyPermissions(FolderHandle folder, const NativeString &name, int descriptor) override
        {
            struct stat info;
            if (::fstatat(int(folder), name.c_str(), &info, 0) != 0)
                return;
            // The owner first: a change of owner clears the set-user and set-group bits.
            // Only a privileged process may give a file away; for the others it is theirs.
            (void)::fchown(descriptor, info.st_uid, info.st_gid);
            (void)::fchmod(descriptor, info.st_mode & 07777);
        }

        QString readAll(int descriptor, QByteArray &bytes) override
        {
            bytes.clear();
            char block[1 << 16];
            std::int64_t offset = 0;
            for (;;) {
                const ssize_t got = ::pread(descriptor, block, sizeof block, offset);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    return systemReason(errno);
                if (got == 0)
                    return QString();
                bytes.append(block, qsizetype(got));
                offset += got;
            }
        }

        QString writeAll(int descriptor, const char *data, std::size_t size, std::int64_t offset,
            std::size_t &written) override
        {
            written = 0;
            struct stat info;
            const bool regular = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
            while (written < size) {
                size_t piece = size - written;
                if (!regular) {
                    // A pipe or a device may make the writer wait: it waits in short steps,
                    // and gives up when the process is asked to end meanwhile. A piece of
                    // the pipe's atomic size never blocks once the pipe has room for it.
                    if (terminationPending())
                        return systemReason(EINTR);
                    struct pollfd ready = { descriptor, POLLOUT, 0 };
                    const int polled = ::poll(&ready, 1, 100);
                    if (polled == 0 || (polled < 0 && errno == EINTR))
                        continue;
                    piece = std::min<size_t>(piece, PIPE_BUF);
                }
                const ssize_t put = offset >= 0
                    ? ::pwrite(descriptor, data + written, piece, offset + std::int64_t(written))
                    : ::write(descriptor, data + written, piece);
                if (put < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (put <= 0)
                    return systemReason(put < 0 ? errno : EIO);
                written += size_t(put);
            }
            return QString();
        }

        QString truncate(int descriptor, std::uint64_t size) override
        {
            return ::ftruncate(descriptor, off_t(size)) == 0 ? QString() : systemReason(errno);
        }

        QString syncData(int descriptor) override
        {
            const std::string reason = syncFileData(descriptor);
            return reason.empty() ? QString() : QString::fromLocal8Bit(reason.c_str());
        }

        QString link(FolderHandle folder, const NativeString &existing, const NativeString &name) override
        {
            return ::linkat(int(folder), existing.c_str(), int(folder), name.c_str(), 0) == 0
                ? QString()
                : systemReason(errno);
        }

        QString rename(FolderHandle folder, const NativeString &from, const NativeString &to) override
        {
            if (::renameat(int(folder), from.c_str(), int(folder), to.c_str()) != 0)
                return systemReason(errno);
            dropNamedTemporaries(int(folder), from.c_str());
            return QString();
        }

        QString remove(FolderHandle folder, const NativeString &name) override
        {
            if (::unlinkat(int(folder), name.c_str(), 0) != 0)
                return systemReason(errno);
            dropNamedTemporaries(int(folder), name.c_str());
            return QString();
        }

        bool exists(FolderHandle folder, const NativeString &name) override
        {
            struct stat info;
            return ::fstatat(int(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        }

        bool identityOfName(FolderHandle folder, const NativeString &name, FileIdentity &identity,
            bool &isFolder) override
        {
            struct stat info;
            if (::fstatat(int(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                return false;
            identity = { std::uint64_t(info.st_dev), std::uint64_t(info.st_ino) };
            isFolder = S_ISDIR(info.st_mode);
            return true;
        }

        QString syncFolder(FolderHandle folder) override
        {
            if (::fsync(int(folder)) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
                return systemReason(errno);
            return QString();
        }

        bool lockFolder(FolderHandle folder) override
        {
            int result;
            do {
                result = ::flock(int(folder), LOCK_EX);
            } while (result != 0 && errno == EINTR);
            return result == 0;
        }

        void unlockFolder(FolderHandle folder) override { (void)::flock(int(folder), LOCK_UN); }

        void holdTermination() override
        {
            // The other threads never take these signals (see startThread): held here, they
            // wait for the whole process.
            // A thread that does block them (one the toolkit started) takes them in a
            // handler that keeps the first for the release.
            if (_holds++ == 0) {
                const sigset_t signals = terminationSignals();
                (void)pthread_sigmask(SIG_BLOCK, &signals, &_before);
                struct sigaction holding = {};
                holding.sa_handler = holdSignal;
                holding.sa_flags = SA_RESTART;
                sigfillset(&holding.sa_mask);
                for (size_t i = 0; i < std::size(endingSignals); ++i) {
                    struct sigaction &before = _actionsBefore[i];
                    _replaced[i] = ::sigaction(endingSignals[i], nullptr, &before) == 0
                        && !(before.sa_flags & SA_SIGINFO)
                        && (before.sa_handler == SIG_DFL
                            || before.sa_handler == removeNamedTemporaries)
                        && ::sigaction(endingSignals[i], &holding, nullptr) == 0;
                }
            }
        }

        void releaseTermination() override
        {
            if (_holds > 0 && --_holds == 0) {
                for (size_t i = 0; i < std::size(endingSignals); ++i) {
                    if (_replaced[i])
                        (void)::sigaction(endingSignals[i], &_actionsBefore[i], nullptr);
                }
                (void)pthread_sigmask(SIG_SETMASK, &_before, nullptr); // a waiting one ends it now
                const int taken = heldSignal;
                if (taken != 0) {
                    heldSignal = 0;
                    (void)::raise(taken);
                }
            }
        }

    private:
        // True when the target of a descriptor's entry is no file's name: a pipe or a socket
        // ("pipe:[...]"), or a file deleted since ("... (deleted)" naming no such file).
        static bool namesNoFile(const std::string &entry, const std::string &target)
        {
            if (target.empty() || target[0] != '/')
                return true;
            const std::string deleted = " (deleted)";
            if (target.size() < deleted.size()
                || target.compare(target.size() - deleted.size(), deleted.size(), deleted) != 0)
                return false;
            struct stat open, named;
            return ::stat(entry.c_str(), &open) != 0 || ::stat(target.c_str(), &named) != 0
                || open.st_dev != named.st_dev || open.st_ino != named.st_ino;
        }

        int _holds = 0;
        sigset_t _before;
        struct sigaction _actionsBefore[std::size(endingSignals)];
        bool _replaced[std::size(endingSignals)] = {};
    };

} // namespace

FileApi &systemFiles()
{
    static PosixFiles files;
    return files;
}

std::filesystem::path filePath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString fromFilePath(const std::filesystem::path &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

bool ResolvedPath::isSameFile(const ResolvedPath &other) const
{
    if (hasIdentity || other.hasIdentity)
        return hasIdentity && other.hasIdentity && identity == other.identity;
    if (hasFolderIdentity && other.hasFolderIdentity)
        return folderIdentity == other.folderIdentity && path.filename() == other.path.filename();
    return path == other.path;
}

bool fileChangeStamp(int descriptor, FileChangeStamp &stamp)
{
    struct stat info;
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const auto nanoseconds = [](const struct timespec &time) {
        return std::int64_t(time.tv_sec) * 1000000000 + std::int64_t(time.tv_nsec);
    };
    stamp.size = std::uint64_t(info.st_size);
#ifdef __APPLE__
    stamp.modified = nanoseconds(info.st_mtimespec);
    stamp.changed = nanoseconds(info.st_ctimespec);
#else
    stamp.modified = nanoseconds(info.st_mtim);
    stamp.changed = nanoseconds(info.st_ctim);
#endif
    return true;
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
    // The thread never takes the signals that ask the process to end: they go to the main
    // thread, which holds them while outputs are put in place.
    const sigset_t signals = terminationSignals();
    sigset_t before;
    (void)pthread_sigmask(SIG_BLOCK, &signals, &before);
    pthread_t thread;
    const int result = pthread_create(&thread, &attributes, runThreadBody, owned);
    (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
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
