#include "utils/consolebuf.h"
#include "utils/Platform.h"
#include <iostream>

namespace {
bool consoleChecked = false;
bool consoleUnavailable = false;
bool pauseAtExit = true;
} // namespace

namespace UtilsNS {

consolebuf::consolebuf()
    : consolebuf(systemConsole())
{
}

consolebuf::consolebuf(ConsoleApi &console)
    : _console(console)
    , _buffer(new char[bufferSize])
{
    // The last byte stays out of the put area so overflow can always store its character.
    setp(_buffer, _buffer + bufferSize - 1);
}

consolebuf::~consolebuf()
{
    if (consoleChecked && !consoleUnavailable && pauseAtExit) {
        std::ostream out(this);
        out << "Press any key to exit..." << std::endl;
        if (_console.setSingleKeyInput())
            _console.waitForKey();
    }
    delete[] _buffer;
}

void consolebuf::resetProcessStateForTesting()
{
    consoleChecked = false;
    consoleUnavailable = false;
    pauseAtExit = true;
}

int consolebuf::overflow(int c)
{
    if (c != traits_type::eof()) {
        // After a failed flush the spare byte may already be taken; refusing the character
        // is the only way not to write past the buffer.
        if (pptr() >= _buffer + bufferSize)
            return traits_type::eof();
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    if (writeToConsole() < 0)
        return traits_type::eof();
    return c == traits_type::eof() ? traits_type::not_eof(c) : c;
}

int consolebuf::sync()
{
    return writeToConsole() < 0 ? -1 : 0;
}

int consolebuf::writeToConsole()
{
    if (!consoleChecked) {
        // Only a window the program made itself waits for a key at the end: a redirection
        // or the console of a script must never hold the script up.
        if (_console.hasStandardOutput() || _console.attachParentConsole())
            pauseAtExit = false;
        else if (!_console.allocConsole())
            consoleUnavailable = true;
        consoleChecked = true;
    }
    if (consoleUnavailable)
        return -1;
    const int pending = static_cast<int>(pptr() - _buffer);
    if (pending == 0)
        return 0;
    if (_console.writeStandardOutput(_buffer, pending) != pending)
        return -1;
    setp(_buffer, _buffer + bufferSize - 1);
    return pending;
}

} // namespace UtilsNS
