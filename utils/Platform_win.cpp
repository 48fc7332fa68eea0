/*
 * Gives the program its Windows console, file system, thread and start-up services through the
 * Win32 API. systemConsole and systemFiles each hand out one object for the whole process. File
 * work starts with openFolder, whose handle is then passed to the calls that take a name, and each
 * name is joined to the path stored with that handle. Open files travel as runtime descriptors
 * that own a Win32 handle, and the methods fetch that handle back for each call. Failures come
 * back as the system's text, with an empty text for success. A lock on a folder has to be released
 * before closeFolder, which closes the folder's own handle and frees the record.
 */
#include "utils/Platform.h"
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <memory>
#include <new>
#include <stdlib.h>
#include <string>
#include <vector>
#include <windows.h>
#include <shellapi.h> // after windows.h, which it needs

namespace UtilsNS {

namespace {

    // A windowed Windows program starts without a console; the first console text creates one,
    // and a window the program created itself waits for a key before it goes away.
    class WindowsConsole : public ConsoleApi
    {
    public:
        bool hasStandardOutput() override
        {
            // A windowed program started from a console without redirection has no handle
            // at all; a redirected one has a file, a pipe or a character device.
            const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
            // GetFileType also answers FILE_TYPE_UNKNOWN when the call itself fails, so a handle
            // that is no longer valid counts as no output.
            return output != INVALID_HANDLE_VALUE && output != nullptr
                && GetFileType(output) != FILE_TYPE_UNKNOWN;
        }
        bool attachParentConsole() override
        {
            // This fails when the parent has no console or when this process already has one.
            if (!AttachConsole(ATTACH_PARENT_PROCESS))
                return false;
            // Attaching gives the console, not the standard handles of a windowed program.
            const HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            if (output == INVALID_HANDLE_VALUE) {
                // A process can have one console at a time, so the attachment is undone; otherwise
                // a later allocConsole would fail.
                FreeConsole();
                return false;
            }
            // Output and error share one handle, so neither may be closed on its own. It was
            // opened with read access too, because GetConsoleMode in writeStandardOutput needs
            // that right to recognise a console.
            SetStdHandle(STD_OUTPUT_HANDLE, output);
            SetStdHandle(STD_ERROR_HANDLE, output);
            return true;
        }
        // AllocConsole sets the standard handles for the new console itself, so the steps of
        // attachParentConsole are not repeated here.
        bool allocConsole() override { return AllocConsole() != 0; }
        std::int64_t writeStandardOutput(const char *data, std::int64_t size) override
        {
            // The handle is asked for on each call, so text written after attachParentConsole or
            // allocConsole goes to the new console.
            const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
            DWORD mode = 0;
            // GetConsoleMode succeeds for a console and fails for a file or a pipe, which makes it
            // the test between the two ways of writing. A console write reports the full size even
            // when some last bytes are still waiting in _cut.
            if (GetConsoleMode(output, &mode))
                return writeConsole(output, data, size) ? size : -1;
            DWORD written = 0;
            if (!WriteFile(output, data, static_cast<DWORD>(size), &written, nullptr))
                return -1;
            // A pipe may take less than was offered, so the caller has to compare this count with
            // size.
            return static_cast<std::int64_t>(written);
        }
        bool setSingleKeyInput() override
        {
            // The mode replaces all input flags. Without line input a read returns at the first
            // key instead of at Enter, without echo the key is not shown, and without processed
            // input Ctrl+C arrives as a key. Call it before waitForKey.
            return SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), ENABLE_WINDOW_INPUT) != 0;
        }
        void waitForKey() override
        {
            // The keys are read and dropped; the read itself is the wait.
            wchar_t keys[20];
            DWORD read = 0;
            ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), keys, 20, &read, nullptr);
        }

    private:
        // A console shows characters, not bytes: the UTF-8 text goes as UTF-16, so names
        // read right in any code page (437, 850, 1252). A character cut at the end of a
        // piece waits for the rest.
        bool writeConsole(HANDLE output, const char *data, std::int64_t size)
        {
            // New bytes join those left from the call before. If a piece ends with C3, the first
            // byte of é (C3 A9), that byte stays here and the next piece, starting with A9,
            // completes it.
            _cut.append(data, static_cast<std::size_t>(size));
            const std::size_t whole = wholeUtf8Length(_cut.data(), _cut.size());
            // Nothing complete yet is not an error. The return is also needed because
            // MultiByteToWideChar fails for a length of zero.
            if (whole == 0)
                return true;
            // The first call, without a buffer, returns the number of UTF-16 units needed; the
            // second fills a text of exactly that size.
            const int units = MultiByteToWideChar(
                CP_UTF8, 0, _cut.data(), static_cast<int>(whole), nullptr, 0);
            std::wstring text(static_cast<std::size_t>(units), L'\0');
            MultiByteToWideChar(
                CP_UTF8, 0, _cut.data(), static_cast<int>(whole), text.data(), units);
            // The bytes leave before the write, so a failed write does not show the same text
            // again on the next call.
            _cut.erase(0, whole);
            const wchar_t *next = text.data();
            DWORD left = static_cast<DWORD>(text.size());
            while (left > 0) {
                DWORD written = 0;
                // The console may take part of the text, so the loop goes on from there. A success
                // that wrote nothing would repeat forever and is treated as a failure.
                if (!WriteConsoleW(output, next, left, &written, nullptr) || written == 0)
                    return false;
                next += written;
                left -= written;
            }
            return true;
        }

        std::string _cut; // the first bytes of a character whose rest is still to come
    };

} // namespace

ConsoleApi &systemConsole()
{
    // One object for the whole process, so a character cut between two calls finds its first bytes
    // again in _cut.
    static WindowsConsole console;
    return console;
}

std::vector<NativeString> programArguments(int, char **)
{
    std::vector<NativeString> arguments;
    int count = 0;
    // The arguments passed to main are in the ANSI code page and can have lost characters, so the
    // UTF-16 command line is split again. A failure gives an empty list.
    wchar_t **split = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!split)
        return arguments;
    // The first entry is the program itself and is left out.
    for (int i = 1; i < count; ++i)
        arguments.emplace_back(split[i]);
    // The pointers and their strings are one block, so a single call frees everything. The
    // arguments were copied out before this.
    LocalFree(split);
    return arguments;
}

NativeString readEnvironmentVariable(const NativeString &name, std::size_t maxLength)
{
    // One more unit for the terminating zero. With maxLength 10 the buffer has 11 units; a value
    // of 10 fits, required becomes 11, and the result is cut to 10.
    std::wstring buffer(maxLength + 1, L'\0');
    // It stays 0 for a variable that is not set. The caller gets an empty text for an unset, an
    // empty and a too long value alike.
    std::size_t required = 0;
    // A value longer than the buffer is refused by the runtime, leaving the buffer empty.
    if (_wgetenv_s(&required, buffer.data(), buffer.size(), name.c_str()) != 0 || required == 0)
        return NativeString();
    buffer.resize(required - 1); // required counts the terminating zero
    return buffer;
}

namespace {

    QString windowsReason(DWORD error)
    {
        wchar_t text[512] = {};
        // Some system messages contain placeholders such as %1; ignoring inserts keeps the call
        // from looking for arguments that are not given.
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
            0, text, DWORD(sizeof text / sizeof text[0]), nullptr);
        // System messages end with a full stop and a line break. Trimming takes the break and the
        // loop the stop, so "Access is denied." can stand inside a longer sentence.
        QString reason = QString::fromWCharArray(text).trimmed();
        while (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        return reason;
    }

    QString lastReason()
    {
        // The error code belongs to the thread and later system calls may overwrite it, so ask for
        // the reason directly after the call that failed.
        return windowsReason(GetLastError());
    }

    HANDLE openExisting(const std::filesystem::path &path)
    {
        // No access is asked for, which is enough to query a file and works even where reading is
        // denied. Backup semantics are needed to open a folder at all. Links are followed, unlike
        // in identityOfName.
        return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }

    bool identityOfHandle(HANDLE file, FileIdentity &identity)
    {
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(file, &info))
            return false;
        // The volume number and the 64-bit file index together name a file whatever path led to
        // it. The index comes in two halves: high 1 and low 2 give 0x100000002.
        identity = { info.dwVolumeSerialNumber,
            (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow };
        return true;
    }

    // The final path of an open file, without the \\?\ prefix of the call.
    std::wstring finalPath(HANDLE file)
    {
        std::wstring path(32768, L'\0');
        const DWORD length = GetFinalPathNameByHandleW(
            file, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        // On success the length leaves out the terminating zero; if the buffer is too small it is
        // the size needed, so a length not below the buffer size means failure.
        if (length == 0 || length >= path.size())
            return std::wstring();
        path.resize(length);
        // The network form is tested first, as it also starts with the shorter prefix.
        // \\?\UNC\server\share\a becomes \\server\share\a, and \\?\C:\a becomes C:\a.
        if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0)
            return L"\\\\" + path.substr(8);
        if (path.compare(0, 4, L"\\\\?\\") == 0)
            return path.substr(4);
        return path;
    }

    std::wstring randomName(size_t length)
    {
        static const wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
        static LONG counter = 0;
        // The process number separates processes, and the counter separates calls of one process
        // made at the same instant. A name can still be taken, so the callers create with
        // CREATE_NEW and try again.
        std::uint64_t seed = std::uint64_t(GetCurrentProcessId()) * 0x9E3779B97F4A7C15ull
            ^ std::uint64_t(GetTickCount64()) ^ (std::uint64_t(InterlockedIncrement(&counter)) << 32);
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        seed ^= std::uint64_t(now.QuadPart);
        std::wstring name;
        for (size_t i = 0; i < length; ++i) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            // The array has 37 units with its terminating zero, so the remainder is taken by 36.
            // The upper bits are used because the low bits of such a generator repeat after few
            // steps.
            name += letters[(seed >> 33) % (sizeof letters / sizeof letters[0] - 1)];
        }
        return name;
    }

    int descriptorOf(HANDLE file, int flags)
    {
        // On success the descriptor owns the handle and _close closes both. On failure the handle
        // is closed here, so callers must not close it in either case.
        const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
        if (descriptor < 0)
            CloseHandle(file);
        return descriptor;
    }

    // A folder held open: its handle, without delete sharing, keeps it where it is (it
    // can be neither moved nor removed meanwhile), so names are taken below its path.
    struct WindowsFolder
    {
        HANDLE handle = INVALID_HANDLE_VALUE;
        std::filesystem::path path;
        HANDLE lock = nullptr; // the commit lock's mutex, while held
    };

    WindowsFolder &folderOf(FolderHandle folder)
    {
        // A FolderHandle is the address of a WindowsFolder made by openFolder. Nothing is checked
        // here, so neither -1 nor a closed handle may be passed.
        return *reinterpret_cast<WindowsFolder *>(folder);
    }

    HANDLE handleOf(int descriptor)
    {
        // The handle is borrowed: the descriptor still owns it, and it must not be closed by
        // itself.
        return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    }

    // The system runs the control handler on a thread of its own, so both values are shared
    // between threads and changed with Interlocked calls.
    LONG volatile terminationHolds = 0;
    LONG volatile terminationAsked = 0;

    BOOL WINAPI deferTermination(DWORD)
    {
        if (terminationHolds > 0) {
            // For Ctrl+C, TRUE stops the default handler from ending the process; the request is
            // remembered for releaseTermination.
            InterlockedExchange(&terminationAsked, 1);
            return TRUE; // ended once the files are in place
        }
        return FALSE; // the default: the process ends now
    }

    class WindowsFiles : public FileApi
    {
    public:
        ResolvedPath resolve(const std::filesystem::path &path) override
        {
            ResolvedPath resolved;
            std::wstring full(32768, L'\0');
            // This makes the path absolute from the current folder and folds "." and ".." by text
            // alone; the path need not exist.
            const DWORD length
                = GetFullPathNameW(path.c_str(), DWORD(full.size()), full.data(), nullptr);
            if (length == 0 || length >= full.size()) {
                resolved.path = path;
                resolved.error = lastReason();
                return resolved;
            }
            full.resize(length);
            // The longest existing start of the path, resolved by the system (links and
            // junctions followed); the names below it are taken as they stand.
            std::filesystem::path existing(full);
            std::filesystem::path rest;
            // Each round that cannot open the path moves its last name into rest. For
            // C:\in\new\a.txt with only C:\in present, rest grows to a.txt, then new\a.txt, and
            // C:\in opens; the result is C:\in with new\a.txt below it. A separator at the end
            // costs one round with an empty name.
            for (;;) {
                const HANDLE file = openExisting(existing);
                if (file != INVALID_HANDLE_VALUE) {
                    const std::wstring final = finalPath(file);
                    // An empty rest means that the whole path exists. Otherwise kind and identity
                    // keep their initial values, because the opened object is just a folder above
                    // the wanted file.
                    if (rest.empty()) {
                        const DWORD type = GetFileType(file);
                        BY_HANDLE_FILE_INFORMATION info;
                        const bool directory = GetFileInformationByHandle(file, &info)
                            && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                        resolved.kind = type != FILE_TYPE_DISK ? PathKind::Other
                            : directory                       ? PathKind::Directory
                                                              : PathKind::Regular;
                        resolved.hasIdentity = identityOfHandle(file, resolved.identity);
                    }
                    CloseHandle(file);
                    // Appending an empty rest would add a separator, and the file would
                    // become its own folder.
                    resolved.path = final.empty() ? existing : std::filesystem::path(final);
                    if (!rest.empty()) {
                        resolved.path = (resolved.path / rest).lexically_normal();
                        // A missing name in an existing folder: the folder is known by what
                        // it is, whatever path reached it.
                        if (!rest.has_parent_path()) {
                            const HANDLE folder = openExisting(existing);
                            if (folder != INVALID_HANDLE_VALUE) {
                                resolved.hasFolderIdentity
                                    = identityOfHandle(folder, resolved.folderIdentity);
                                CloseHandle(folder);
                            }
                        }
                    }
                    return resolved;
                }
                // This applies to the full path alone. A folder above it that exists but cannot be
                // opened is passed over, and the walk goes on to its parent.
                if (GetFileAttributesW(existing.c_str()) != INVALID_FILE_ATTRIBUTES
                    && rest.empty()) {
                    resolved.kind = PathKind::Regular; // there, but not to be opened
                    resolved.path = existing;
                    return resolved;
                }
                const std::filesystem::path parent = existing.parent_path();
                // A root is its own parent, so this ends the walk when not even the drive can be
                // opened. The absolute path is returned without an identity.
                if (parent.empty() || parent == existing) {
                    resolved.path = std::filesystem::path(full);
                    return resolved;
                }
                rest = rest.empty() ? existing.filename() : existing.filename() / rest;
                existing = parent;
            }
        }

        FolderHandle openFolder(const std::filesystem::path &folder, QString &error) override
        {
            // Reading access is asked for on purpose: Windows applies share modes to handles with
            // read, write or delete access, so with no access the missing delete sharing would not
            // hold the folder in place.
            const HANDLE handle = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (handle == INVALID_HANDLE_VALUE) {
                error = lastReason();
                return -1;
            }
            // Without memory the call reports an error like the others instead of throwing, and
            // the handle is closed first because nothing would own it.
            auto *held = new (std::nothrow) WindowsFolder { handle, folder, nullptr };
            if (!held) {
                CloseHandle(handle);
                error = windowsReason(ERROR_NOT_ENOUGH_MEMORY);
                return -1;
            }
            return reinterpret_cast<FolderHandle>(held);
        }

        void closeFolder(FolderHandle folder) override
        {
            // The failure value of openFolder is accepted, so a caller may close without checking.
            if (folder == -1)
                return;
            WindowsFolder *held = &folderOf(folder);
            CloseHandle(held->handle);
            delete held;
        }

        bool folderIdentity(FolderHandle folder, FileIdentity &identity) override
        {
            return identityOfHandle(folderOf(folder).handle, identity);
        }

        QString checkName(FolderHandle folder, const NativeString &name) override
        {
            // A name of its own of the same length, created and gone with its handle: the
            // folder's rules for names are the system's to tell.
            const std::size_t length = name.size();
            for (int attempt = 0; attempt < 100; ++attempt) {
                // A name of 20 characters is tried as a dot and 19 random ones. Names of 12 or
                // fewer are tried with 12, so that the random part stays long enough to be free.
                const std::filesystem::path probe
                    = folderOf(folder).path / (L"." + randomName(length > 12 ? length - 1 : 11));
                // The system removes the file when its handle closes, even if the process ends
                // early, so there is no clean-up step.
                const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
                if (file != INVALID_HANDLE_VALUE) {
                    CloseHandle(file);
                    return QString();
                }
                // Just a name already taken is worth another attempt; any other error, such as a
                // name too long or a folder that cannot be written, is the answer.
                if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
                    return lastReason();
            }
            return windowsReason(ERROR_FILE_EXISTS);
        }

        bool canReplace(FolderHandle, const NativeString &) override
        {
            return true; // the rename tells
        }

        int createTemporary(FolderHandle folder, const NativeString &hint, NativeString &named,
            QString &error) override
        {
            // Cleared first, so after a failure the caller holds no name of a file to remove.
            named.clear();
            for (int attempt = 0; attempt < 100; ++attempt) {
                // Two dots and six random characters add 8 to the hint, and a file name may have
                // 255. A hint of 247 just fits; a longer one gives way to a name of 16 characters.
                const std::wstring name = hint.size() + 8 <= 255
                    ? L"." + hint + L"." + randomName(6)
                    : L".yf-" + randomName(12);
                const std::filesystem::path candidate = folderOf(folder).path / name;
                // CREATE_NEW fails on an existing name, so no other file is overwritten. Delete
                // sharing lets the file be renamed while its descriptor is still open.
                const HANDLE file = CreateFileW(candidate.c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr); // it becomes the output: not hidden
                if (file != INVALID_HANDLE_VALUE) {
                    const int descriptor = descriptorOf(file, _O_WRONLY | _O_BINARY);
                    if (descriptor < 0) {
                        // descriptorOf has closed the handle already, so just the empty file is
                        // left to remove.
                        DeleteFileW(candidate.c_str());
                        error = QStringLiteral("Too many open files");
                        return -1;
                    }
                    named = name;
                    return descriptor;
                }
                if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
                    error = lastReason();
                    return -1;
                }
            }
            error = windowsReason(ERROR_FILE_EXISTS);
            return -1;
        }

        QString nameTemporary(int, FolderHandle, const NativeString &) override
        {
            return windowsReason(ERROR_NOT_SUPPORTED); // temporary files always have a name here
        }

        int openInFolder(FolderHandle folder, const NativeString &name, QString &error) override
        {
            const std::filesystem::path path = folderOf(folder).path / name;
            // Without delete sharing the file cannot be removed or replaced by a rename while this
            // descriptor is open.
            const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                error = lastReason();
                return -1;
            }
            const int descriptor = descriptorOf(file, _O_RDWR | _O_BINARY);
            if (descriptor < 0)
                error = QStringLiteral("Too many open files");
            return descriptor;
        }

        int openForWriting(const std::filesystem::path &path, QString &error) override
        {
            // The file must exist and keeps its content and length; shortening it is left to
            // truncate. The descriptor cannot be used with readAll, as it has no read access.
            const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                error = lastReason();
                return -1;
            }
            const int descriptor = descriptorOf(file, _O_WRONLY | _O_BINARY);
            if (descriptor < 0)
                error = QStringLiteral("Too many open files");
            return descriptor;
        }

        int duplicate(int descriptor, QString &error) override
        {
            // Both descriptors share one file position, so a seek through either moves the other.
            // _dup reports through errno, not GetLastError, hence the fixed reason.
            const int copy = _dup(descriptor);
            if (copy < 0)
                error = windowsReason(ERROR_INVALID_HANDLE);
            return copy;
        }

        void close(int descriptor) override
        {
            // A negative value from a failed open is ignored. Closing the descriptor also closes
            // its Win32 handle.
            if (descriptor >= 0)
                _close(descriptor);
        }

        bool identityOf(int descriptor, FileIdentity &identity) override
        {
            const HANDLE file = handleOf(descriptor);
            return file != INVALID_HANDLE_VALUE && identityOfHandle(file, identity);
        }

        void copyPermissions(FolderHandle, const NativeString &, int) override
        {
            // A new file takes the folder's inherited permissions, as the old one did.
        }

        QString readAll(int descriptor, QByteArray &bytes) override
        {
            bytes.clear();
            const HANDLE file = handleOf(descriptor);
            LARGE_INTEGER start {};
            // Reading starts at the beginning wherever the position was, and leaves it at the end.
            // After an error, bytes holds what was read up to then.
            if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
                return lastReason();
            char block[1 << 16];
            for (;;) {
                DWORD got = 0;
                if (!ReadFile(file, block, DWORD(sizeof block), &got, nullptr))
                    return lastReason();
                if (got == 0)
                    return QString();
                bytes.append(block, qsizetype(got));
            }
        }

        QString writeAll(int descriptor, const char *data, std::size_t size, std::int64_t offset,
            std::size_t &written) override
        {
            written = 0;
            const HANDLE file = handleOf(descriptor);
            // A negative offset writes at the current position, which also suits pipes, where
            // seeking is not possible.
            if (offset >= 0) {
                LARGE_INTEGER at;
                at.QuadPart = offset;
                if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN))
                    return lastReason();
            }
            while (written < size) {
                // Pieces of at most 1 MiB keep the count within a DWORD: 2.5 MiB go as 1, 1 and
                // 0.5. After an error, written tells how much had gone out.
                const DWORD piece = DWORD(std::min<std::size_t>(size - written, 1u << 20));
                DWORD put = 0;
                if (!WriteFile(file, data + written, piece, &put, nullptr))
                    return lastReason();
                // A success without progress would keep the loop running forever.
                if (put == 0)
                    return windowsReason(ERROR_WRITE_FAULT);
                written += put;
            }
            return QString();
        }

        QString truncate(int descriptor, std::uint64_t size) override
        {
            // The end is set directly, without moving the file position as SetEndOfFile would
            // require. A size beyond the present end makes the file longer.
            FILE_END_OF_FILE_INFO end;
            end.EndOfFile.QuadPart = LONGLONG(size);
            return SetFileInformationByHandle(handleOf(descriptor), FileEndOfFileInfo, &end, sizeof end)
                ? QString()
                : lastReason();
        }

        QString syncData(int descriptor) override
        {
            return QString::fromStdString(syncFileData(descriptor));
        }

        QString link(FolderHandle folder, const NativeString &existing, const NativeString &name) override
        {
            const std::filesystem::path &in = folderOf(folder).path;
            // The new name comes first in this call. It fails if that name exists, so a link does
            // not replace a file, unlike rename.
            return CreateHardLinkW((in / name).c_str(), (in / existing).c_str(), nullptr)
                ? QString()
                : lastReason();
        }

        QString rename(FolderHandle folder, const NativeString &from, const NativeString &to) override
        {
            const std::filesystem::path &in = folderOf(folder).path;
            // Write-through makes the call return after the move has reached the disk; syncFolder
            // relies on this flag.
            return MoveFileExW((in / from).c_str(), (in / to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                ? QString()
                : lastReason();
        }

        QString remove(FolderHandle folder, const NativeString &name) override
        {
            return DeleteFileW((folderOf(folder).path / name).c_str()) ? QString() : lastReason();
        }

        bool exists(FolderHandle folder, const NativeString &name) override
        {
            return GetFileAttributesW((folderOf(folder).path / name).c_str())
                != INVALID_FILE_ATTRIBUTES;
        }

        bool identityOfName(FolderHandle folder, const NativeString &name, FileIdentity &identity,
            bool &isFolder) override
        {
            const std::filesystem::path path = folderOf(folder).path / name;
            const DWORD attributes = GetFileAttributesW(path.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES)
                return false;
            // Set before the file is opened, so it holds even when the open then fails and the
            // method returns false. For a missing name it is left as it was.
            isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            // No access asked for, and a link's own entry: opening it changes nothing.
            const HANDLE file = CreateFileW(path.c_str(), 0,
                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                return false;
            const bool known = identityOfHandle(file, identity);
            CloseHandle(file);
            return known;
        }

        QString syncFolder(FolderHandle) override
        {
            return QString(); // renames with MOVEFILE_WRITE_THROUGH are on the disk already
        }

        bool lockFolder(FolderHandle folder) override
        {
            // A named mutex per folder (its path without regard to case): the conversions of
            // this session that write there take turns.
            WindowsFolder &held = folderOf(folder);
            std::wstring key = held.path.wstring();
            // The mutex is found by the path's text, so C:\Out and c:\out meet on the same one.
            CharLowerBuffW(key.data(), DWORD(key.size()));
            // A mutex name may not contain the path's backslashes and has a limited length, so a
            // 64-bit hash stands in for the path. Two folders with equal hashes would merely wait
            // for each other.
            std::uint64_t hash = 1469598103934665603ull;
            for (const wchar_t c : key)
                hash = (hash ^ std::uint64_t(c)) * 1099511628211ull;
            wchar_t name[64];
            swprintf(name, 64, L"Local\\yearfold-commit-%016llx",
                static_cast<unsigned long long>(hash));
            const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
            if (!mutex)
                return false;
            const DWORD waited = WaitForSingleObject(mutex, INFINITE);
            // An abandoned mutex means that its last owner ended without releasing it; this thread
            // owns it now, so that counts as success.
            if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
                CloseHandle(mutex);
                return false;
            }
            // Windows ties a mutex to the thread that took it, so unlockFolder must run on this
            // same thread.
            held.lock = mutex;
            return true;
        }

        void unlockFolder(FolderHandle folder) override
        {
            WindowsFolder &held = folderOf(folder);
            if (!held.lock)
                return;
            // Release comes before closing, as closing the handle alone does not give up
            // ownership.
            ReleaseMutex(held.lock);
            CloseHandle(held.lock);
            held.lock = nullptr;
        }

        void holdTermination() override
        {
            // Holds may nest: the first one installs the handler, and the last release takes it
            // out.
            if (InterlockedIncrement(&terminationHolds) == 1)
                SetConsoleCtrlHandler(deferTermination, TRUE);
        }

        void releaseTermination() override
        {
            if (InterlockedDecrement(&terminationHolds) == 0) {
                SetConsoleCtrlHandler(deferTermination, FALSE);
                // The request is read and cleared in one step after the handler is gone, so the
                // next hold starts without an old one. The exit code is the one of a process ended
                // by Ctrl+C.
                if (InterlockedExchange(&terminationAsked, 0) != 0)
                    ExitProcess(STATUS_CONTROL_C_EXIT);
            }
        }
    };

} // namespace

FileApi &systemFiles()
{
    static WindowsFiles files;
    return files;
}

std::filesystem::path filePath(const QString &path)
{
    // Both sides hold UTF-16, so names pass through in either direction without a code page.
    return std::filesystem::path(path.toStdWString());
}

QString fromFilePath(const std::filesystem::path &path)
{
    return QString::fromStdWString(path.wstring());
}

bool ResolvedPath::isSameFile(const ResolvedPath &other) const
{
    // With an identity on one side alone, one file was identified and the other was not, so they
    // count as different.
    if (hasIdentity || other.hasIdentity)
        return hasIdentity && other.hasIdentity && identity == other.identity;
    const auto sameText = [](const std::filesystem::path &a, const std::filesystem::path &b) {
        return QString::fromStdWString(a.wstring())
                   .compare(QString::fromStdWString(b.wstring()), Qt::CaseInsensitive)
            == 0;
    };
    // Neither file has an identity here. If D:\link leads to C:\Data, then C:\Data\new.txt and
    // D:\link\NEW.txt match by folder and by name without regard to case.
    if (hasFolderIdentity && other.hasFolderIdentity)
        return folderIdentity == other.folderIdentity
            && sameText(path.filename(), other.path.filename());
    return sameText(path, other.path);
}

bool fileChangeStamp(int descriptor, FileChangeStamp &stamp)
{
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK)
        return false;
    FILE_BASIC_INFO times;
    LARGE_INTEGER size;
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times)
        || !GetFileSizeEx(file, &size))
        return false;
    // The stamp is filled after both queries have succeeded, so a failure leaves it unchanged.
    // ChangeTime also moves when attributes change, which the last write time does not show.
    stamp.size = std::uint64_t(size.QuadPart);
    stamp.modified = std::int64_t(times.LastWriteTime.QuadPart);
    stamp.changed = std::int64_t(times.ChangeTime.QuadPart);
    return true;
}

std::string syncFileData(int descriptor)
{
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    // Pipes and consoles have nothing to bring to a disk, and flushing a pipe would wait until its
    // reader has taken everything; they count as done.
    if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK)
        return std::string();
    if (FlushFileBuffers(file))
        return std::string();
    // The system's reason in its own words, which an ANSI code page may not hold.
    return lastReason().toUtf8().toStdString();
}

void startWriteBack(int)
{
    // Windows writes back on its own; FlushFileBuffers at the end waits for it.
}

void reportWriteLimitsAsErrors()
{
    // Windows has neither signal: a failed write is an error already.
}

void limitAllocatorArenas()
{
    // The Windows heap reserves nothing per thread.
}

namespace {

    DWORD WINAPI runThreadBody(LPVOID body)
    {
        // The thread owns the function object from here and frees it when the body returns.
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()> *>(body));
        (*owned)();
        return 0;
    }

} // namespace

bool startThread(std::function<void()> body)
{
    auto *owned = new (std::nothrow) std::function<void()>(std::move(body));
    if (!owned)
        return false;
    // The flag makes 1 MiB the reserved stack size rather than memory committed at once; large
    // local buffers in a body have to fit in it.
    const HANDLE thread = CreateThread(
        nullptr, 1u << 20, runThreadBody, owned, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) {
        // The new thread would have freed the object; as none started, it is freed here.
        delete owned;
        return false;
    }
    // Closing the handle does not stop the thread. Nobody can wait for it through this function,
    // so the body has to signal its own end.
    CloseHandle(thread);
    return true;
}

std::filesystem::path programFile(const char *argv0)
{
    wchar_t buffer[32768];
    const DWORD capacity = DWORD(sizeof buffer / sizeof buffer[0]);
    const DWORD length = GetModuleFileNameW(nullptr, buffer, capacity);
    // A length equal to the capacity means that the path was cut, so it is not used and argv0, if
    // there is one, takes its place.
    if (length > 0 && length < capacity)
        return std::filesystem::path(std::wstring(buffer, length));
    return argv0 ? std::filesystem::path(argv0) : std::filesystem::path();
}

} // namespace UtilsNS
