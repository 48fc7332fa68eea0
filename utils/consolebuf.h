#pragma once
#include <streambuf>

namespace UtilsNS {

class ConsoleApi;

// The stream buffer under standard output, error and log in command-line mode. It decides
// where output goes at the first flush (a console window it creates, else the inherited
// standard output, else nowhere), writes the bytes unchanged, and keeps a window it created
// open at the end with "Press any key to exit..." until a key is pressed.
class consolebuf : public std::streambuf
{
public:
    consolebuf();
    explicit consolebuf(ConsoleApi &console); // not owned; tests pass a fake
    ~consolebuf() override;
    consolebuf(const consolebuf &) = delete;
    consolebuf &operator=(const consolebuf &) = delete;

    // The decision of the first flush is made once per process; tests start afresh with it.
    static void resetProcessStateForTesting();

protected:
    int overflow(int c) override;
    int sync() override;

private:
    static constexpr int bufferSize = 1024;
    // Returns the number of bytes written, 0 when nothing was pending, -1 on failure.
    int writeToConsole();

    ConsoleApi &_console;
    char *_buffer; // owned; the put area is the first bufferSize - 1 bytes
};

} // namespace UtilsNS
