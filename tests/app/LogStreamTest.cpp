#include "app/LogStream.h"
#include <QtTest>

namespace {

// Takes every write whole and counts the writes that reach it.
class CountingDevice : public QIODevice
{
public:
    CountingDevice() { open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered); }
    QByteArray written;
    int writes = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        ++writes;
        written.append(data, size);
        return size;
    }
};

} // namespace

class LogStreamTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void eachLineIsOneWriteInUtf8();
};

void LogStreamTest::eachLineIsOneWriteInUtf8()
{
    // The log file is opened in text mode: each line reaches it in one write with the
    // platform's line end, and a name in any script as UTF-8, never the ANSI code page.
    CountingDevice device;
    LogStream log;
    log.setDevice(&device);
    const QString name = QStringLiteral(
        "\u0394\u03b5\u03b4\u03bf\u03bc\u03ad\u03bd\u03b1\\\u6570\u636e-\U0001F600");
    log << "Input tsb file: " << Qt::endl << name << Qt::endl << Qt::endl;
    log.setDevice(nullptr);
#ifdef Q_OS_WIN
    const QByteArray lineEnd = "\r\n";
#else
    const QByteArray lineEnd = "\n";
#endif
    QCOMPARE(device.written, "Input tsb file: " + lineEnd + name.toUtf8() + lineEnd + lineEnd);
    QCOMPARE(device.writes, 3);
    QVERIFY(device.isTextModeEnabled());
}

QTEST_APPLESS_MAIN(LogStreamTest)
#include "LogStreamTest.moc"
