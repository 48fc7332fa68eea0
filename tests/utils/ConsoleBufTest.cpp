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
    bool hasOutput = false; // a file or pipe the process was given
    bool parentConsole = false; // the console of the shell that started it
    bool allocates = true;
    bool singleKeyWorks = true;
    std::int64_t shortBy = 0; // the next writes report this many bytes fewer
    int attachCalls = 0;
    int allocCalls = 0;
    int keyWaits = 0;
    std::vector<std::string> writes;

    bool allocConsole() override
    {
        ++allocCalls;
        return allocates;
    }
    bool hasStandardOutput() override { return hasOutput; }
    bool attachParentConsole() override
    {
        ++attachCalls;
        return parentConsole;
    }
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
    void whereOutputGoes_data();
    void whereOutputGoes();
    void longLineArrivesInPiecesOf1024();
    void shortWriteKeepsTheBytesPending();
    void fullBufferAfterFailedFlushRefusesMore();
    void failedInputModeSkipsTheWait();
    void decisionIsMadeOncePerProcess();
    void wholeCharactersOfAPiece_data();
    void wholeCharactersOfAPiece();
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

void ConsoleBufTest::whereOutputGoes_data()
{
    QTest::addColumn<bool>("hasOutput");
    QTest::addColumn<bool>("parentConsole");
    QTest::addColumn<bool>("allocates");
    QTest::addColumn<int>("attachCalls");
    QTest::addColumn<int>("allocCalls");
    QTest::addColumn<bool>("written");
    QTest::addColumn<int>("keyWaits");
    // A file or pipe the process was given comes first, even inside a console: a script's
    // redirection must get the text, and nobody waits for a key there.
    QTest::newRow("redirected output") << true << true << true << 0 << 0 << true << 0;
    // Started from cmd, PowerShell or a batch file: that console shows it, no key is awaited.
    QTest::newRow("parent console") << false << true << true << 1 << 0 << true << 0;
    // A double-click: a window of its own, kept open for one key.
    QTest::newRow("no console at all") << false << false << true << 1 << 1 << true << 1;
    QTest::newRow("creation failing") << false << false << false << 1 << 1 << false << 0;
}

void ConsoleBufTest::whereOutputGoes()
{
    QFETCH(bool, hasOutput);
    QFETCH(bool, parentConsole);
    QFETCH(bool, allocates);
    QFETCH(int, attachCalls);
    QFETCH(int, allocCalls);
    QFETCH(bool, written);
    QFETCH(int, keyWaits);
    FakeConsole console;
    console.hasOutput = hasOutput;
    console.parentConsole = parentConsole;
    console.allocates = allocates;
    bool failed;
    {
        UtilsNS::consolebuf buffer(console);
        std::ostream out(&buffer);
        out << "Yearfold version 1.0" << std::endl;
        failed = out.bad();
    }
    QCOMPARE(console.attachCalls, attachCalls);
    QCOMPARE(console.allocCalls, allocCalls);
    QCOMPARE(failed, !written);
    const std::string prompt = keyWaits > 0 ? "Press any key to exit...\n" : "";
    QCOMPARE(console.all(), written ? "Yearfold version 1.0\n" + prompt : std::string());
    QCOMPARE(console.keyWaits, keyWaits);
}

void ConsoleBufTest::longLineArrivesInPiecesOf1024()
{
    FakeConsole console;
    console.hasOutput = true;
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
    console.hasOutput = true;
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
    console.hasOutput = true;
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
    console.parentConsole = true;
    {
        UtilsNS::consolebuf first(console);
        std::ostream(&first) << "one" << std::endl;
    }
    console.parentConsole = false; // a second attempt would now create a window
    {
        UtilsNS::consolebuf second(console);
        std::ostream(&second) << "two" << std::endl;
    }
    QCOMPARE(console.attachCalls, 1);
    QCOMPARE(console.allocCalls, 0);
    QCOMPARE(console.all(), std::string("one\ntwo\n"));
    QCOMPARE(console.keyWaits, 0);
}

void ConsoleBufTest::wholeCharactersOfAPiece_data()
{
    // A piece of console text may end inside a character; the console gets what ends on a
    // whole one and the rest waits for the next piece.
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<int>("whole");
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("ASCII") << QByteArray("ab\n") << 3;
    QTest::newRow("two-byte character whole") << QByteArray("a\xc3\xa9") << 3;
    QTest::newRow("two-byte character cut") << QByteArray("a\xc3") << 1;
    QTest::newRow("three-byte character cut after two") << QByteArray("\xe6\x95") << 0;
    QTest::newRow("three-byte character whole") << QByteArray("\xe6\x95\xb0") << 3;
    QTest::newRow("emoji cut after three") << QByteArray("x\xf0\x9f\x98") << 1;
    QTest::newRow("emoji whole") << QByteArray("x\xf0\x9f\x98\x80") << 5;
    QTest::newRow("stray continuation bytes") << QByteArray("\x80\x80\x80\x80\x80") << 5;
    QTest::newRow("lone lead byte after a whole one") << QByteArray("\xc3\xa9\xe6") << 2;
}

void ConsoleBufTest::wholeCharactersOfAPiece()
{
    QFETCH(QByteArray, piece);
    QFETCH(int, whole);
    QCOMPARE(int(UtilsNS::wholeUtf8Length(piece.constData(), size_t(piece.size()))), whole);
}

QTEST_APPLESS_MAIN(ConsoleBufTest)
#include "ConsoleBufTest.moc"
