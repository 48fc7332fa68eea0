#include "utils/Platform.h"
#include <io.h>
#include <memory>
#include <new>
#include <stdlib.h>
#include <string>
#include <windows.h>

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
            return output != INVALID_HANDLE_VALUE && output != nullptr
                && GetFileType(output) != FILE_TYPE_UNKNOWN;
        }
        bool attachParentConsole() override
        {
            if (!AttachConsole(ATTACH_PARENT_PROCESS))
                return false;
            // Attaching gives the console, not the standard handles of a windowed program.
            const HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            if (output == INVALID_HANDLE_VALUE) {
                FreeConsole();
                return false;
            }
            SetStdHandle(STD_OUTPUT_HANDLE, output);
            SetStdHandle(STD_ERROR_HANDLE, output);
            return true;
        }
        bool allocConsole() override { return AllocConsole() != 0; }
        std::int64_t writeStandardOutput(const char *data, std::int64_t size) override
        {
            DWORD written = 0;
            if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), data, static_cast<DWORD>(size),
                    &written, nullptr))
                return -1;
            return static_cast<std::int64_t>(written);
        }
        bool setSingleKeyInput() override
        {
            return SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), ENABLE_WINDOW_INPUT) != 0;
        }
        void waitForKey() override
        {
            wchar_t keys[20];
            DWORD read = 0;
            ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), keys, 20, &read, nullptr);
        }
    };

} // namespace

ConsoleApi &systemConsole()
{
    static WindowsConsole console;
    return console;
}

void readEnvironmentVariable(const char *name, char *buffer, std::size_t size)
{
    if (size == 0)
        return;
    buffer[0] = '\0';
    std::size_t required = 0;
    // A value longer than the buffer is refused by getenv_s, leaving buffer[0] at 0.
    (void)getenv_s(&required, buffer, size, name);
}

PathKind pathKind(const char *path)
{
    const HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES ? PathKind::Missing
                                                                  : PathKind::Regular;
    const DWORD type = GetFileType(file);
    BY_HANDLE_FILE_INFORMATION info;
    const bool directory = GetFileInformationByHandle(file, &info)
        && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CloseHandle(file);
    if (type != FILE_TYPE_DISK)
        return PathKind::Other; // NUL, CON, a named pipe
    return directory ? PathKind::Directory : PathKind::Regular;
}

namespace {

    bool fileIdentity(const char *path, BY_HANDLE_FILE_INFORMATION &info)
    {
        const HANDLE file = CreateFileA(path, 0,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        const bool ok = GetFileInformationByHandle(file, &info) != 0;
        CloseHandle(file);
        return ok;
    }

} // namespace

bool isSameFile(const char *first, const char *second)
{
    BY_HANDLE_FILE_INFORMATION a, b;
    return fileIdentity(first, a) && fileIdentity(second, b)
        && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber
        && a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool isOpenFile(int descriptor, const char *path)
{
    BY_HANDLE_FILE_INFORMATION a, b;
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    return file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &a) != 0
        && fileIdentity(path, b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber
        && a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

std::string syncFileData(int descriptor)
{
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK)
        return std::string();
    if (FlushFileBuffers(file))
        return std::string();
    char text[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        GetLastError(), 0, text, sizeof text, nullptr);
    std::string reason(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason;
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
    const HANDLE thread = CreateThread(
        nullptr, 1u << 20, runThreadBody, owned, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) {
        delete owned;
        return false;
    }
    CloseHandle(thread);
    return true;
}

std::filesystem::path programFile(const char *argv0)
{
    wchar_t buffer[32768];
    const DWORD capacity = DWORD(sizeof buffer / sizeof buffer[0]);
    const DWORD length = GetModuleFileNameW(nullptr, buffer, capacity);
    if (length > 0 && length < capacity)
        return std::filesystem::path(std::wstring(buffer, length));
    return argv0 ? std::filesystem::path(argv0) : std::filesystem::path();
}

} // namespace UtilsNS
