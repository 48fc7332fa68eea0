#include "utils/consolebuf.h"
#include "utils/Platform.h"
#include <QtTest>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Records what the buffer asks of the console and answers as told.
class FakeConsole : public UtilsNS::ConsoleApi
{
public:
    bool allocates = true;
    bool hasOutput = true;
    bool singleKeyWorks = true;
    std::int64_t shortBy = 0; // the next writes report this many bytes fewer
    int allocCalls = 0;
    int keyWaits = 0;
    std::vector<std::string> writes;

    bool allocConsole() override
    {
        ++allocCalls;
        return allocates;
    }
    bool hasStandardOutput() override { return hasOutput; }
    std::int64_t writeStandardOutput(const char *data, std::int64_t size) override
    {
        if (shortBy > 0)
            return size - shortBy;
        writes.emplace_back(data, size_t(size));
        return size;
    }
    bool setSingleKeyInput() override { return singleKeyWorks; }
    void waitForKey() override { ++keyWaits; }
    std::string all() const
    {
        std::string text;
        for (const std::string &piece : writes)
            text += piece;
        return text;
    }
};

} // namespace

class ConsoleBufTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { UtilsNS::consolebuf::resetProcessStateForTesting(); }
    void silentRunOpensNoConsole();
    void ownConsoleShowsThePromptAndWaits();
    void inheritedOutputGetsNoPrompt();
    void unavailableOutputFailsTheStream();
    void longLineArrivesInPiecesOf1024();
    void shortWriteKeepsTheBytesPending();
    void fullBufferAfterFailedFlushRefusesMore();
    void failedInputModeSkipsTheWait();
    void decisionIsMadeOncePerProcess();
};

void ConsoleBufTest::silentRunOpensNoConsole()
{
    FakeConsole console;
    {
        UtilsNS::consolebuf buffer(console);
    }
    QCOMPARE(console.allocCalls, 0);
    QVERIFY(console.writes.empty());
    QCOMPARE(console.keyWaits, 0);
}

void ConsoleBufTest::ownConsoleShowsThePromptAndWaits()
{
    FakeConsole console;
    {
        UtilsNS::consolebuf buffer(console);
        std::ostream out(&buffer);
        out << "Yearfold: Invalid Usage. Use '-h' for help." << std::endl << std::endl;
        QCOMPARE(console.allocCalls, 1);
        QCOMPARE(console.all(), std::string("Yearfold: Invalid Usage. Use '-h' for help.\n\n"));
    }
    QCOMPARE(console.all(),
        std::string("Yearfold: Invalid Usage. Use '-h' for help.\n\n"
                    "Press any key to exit...\n"));
    QCOMPARE(console.keyWaits, 1);
}

void ConsoleBufTest::inheritedOutputGetsNoPrompt()
{
    FakeConsole console;
    console.allocates = false;
    {
        UtilsNS::consolebuf buffer(console);
        std::ostream out(&buffer);
        out << "Yearfold version 1.0" << std::endl;
    }
    QCOMPARE(console.all(), std::string("Yearfold version 1.0\n"));
    QCOMPARE(console.keyWaits, 0);
}

void ConsoleBufTest::unavailableOutputFailsTheStream()
{
    FakeConsole console;
    console.allocates = false;
    console.hasOutput = false;
    {
        UtilsNS::consolebuf buffer(console);
        std::ostream out(&buffer);
        out << "lost" << std::endl;
        QVERIFY(out.bad());
    }
    QVERIFY(console.writes.empty());
    QCOMPARE(console.keyWaits, 0);
}

void ConsoleBufTest::longLineArrivesInPiecesOf1024()
{
    FakeConsole console;
    console.allocates = false;
    std::string text;
    for (int i = 0; i < 2500; ++i)
        text += char('a' + i % 26);
    UtilsNS::consolebuf buffer(console);
    std::ostream out(&buffer);
    out << text;
    QCOMPARE(console.writes.size(), size_t(2));
    out.flush();
    QCOMPARE(console.writes.size(), size_t(3));
    QCOMPARE(console.writes[0].size(), size_t(1024));
    QCOMPARE(console.writes[1].size(), size_t(1024));
    QCOMPARE(console.writes[2].size(), size_t(452));
    QCOMPARE(console.all(), text);
}

void ConsoleBufTest::shortWriteKeepsTheBytesPending()
{
    FakeConsole console;
    console.allocates = false;
    UtilsNS::consolebuf buffer(console);
    std::ostream out(&buffer);
    console.shortBy = 1;
    out << "abc" << std::flush;
    QVERIFY(out.bad());
    console.shortBy = 0;
    QCOMPARE(buffer.pubsync(), 0);
    QCOMPARE(console.all(), std::string("abc"));
}

void ConsoleBufTest::fullBufferAfterFailedFlushRefusesMore()
{
    FakeConsole console;
    console.allocates = false;
    UtilsNS::consolebuf buffer(console);
    console.shortBy = 1;
    const std::string full(1023, 'x');
    QCOMPARE(buffer.sputn(full.data(), std::streamsize(full.size())), std::streamsize(1023));
    // The spare byte takes this one, then the flush fails.
    QCOMPARE(buffer.sputc('y'), std::char_traits<char>::eof());
    // No byte is left for this one: it is refused, not written past the buffer.
    QCOMPARE(buffer.sputc('z'), std::char_traits<char>::eof());
    console.shortBy = 0;
    QCOMPARE(buffer.pubsync(), 0);
    QCOMPARE(console.all(), full + "y");
}

void ConsoleBufTest::failedInputModeSkipsTheWait()
{
    FakeConsole console;
    console.singleKeyWorks = false;
    {
        UtilsNS::consolebuf buffer(console);
        std::ostream out(&buffer);
        out << "message" << std::endl;
    }
    QCOMPARE(console.all(), std::string("message\nPress any key to exit...\n"));
    QCOMPARE(console.keyWaits, 0);
}

void ConsoleBufTest::decisionIsMadeOncePerProcess()
{
    FakeConsole console;
    console.allocates = false;
    {
        UtilsNS::consolebuf first(console);
        std::ostream(&first) << "one" << std::endl;
    }
    console.allocates = true; // a second attempt would now create a window
    {
        UtilsNS::consolebuf second(console);
        std::ostream(&second) << "two" << std::endl;
    }
    QCOMPARE(console.allocCalls, 1);
    QCOMPARE(console.all(), std::string("one\ntwo\n"));
    QCOMPARE(console.keyWaits, 0);
}

QTEST_APPLESS_MAIN(ConsoleBufTest)
#include "ConsoleBufTest.moc"
