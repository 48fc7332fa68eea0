// Holds a file open the way another program (a spreadsheet, an editor) may hold a result:
// no other program may write, rename or delete it meanwhile. Prints "held" once it holds
// the file and lets go when the second file named exists.
#include <windows.h>
#include <cstdio>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3)
        return 2;
    const HANDLE file = CreateFileW(
        argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    std::puts("held");
    std::fflush(stdout);
    while (GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES)
        Sleep(50);
    CloseHandle(file);
    return 0;
}
