#include "utils/Platform.h"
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
        bool allocConsole() override { return AllocConsole() != 0; }
        bool hasStandardOutput() override
        {
            return GetStdHandle(STD_OUTPUT_HANDLE) != INVALID_HANDLE_VALUE;
        }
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

bool isDevicePath(const char *path)
{
    const HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(file);
    CloseHandle(file);
    return type == FILE_TYPE_CHAR;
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
