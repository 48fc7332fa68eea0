/*
 * Checks how timestep texts such as "2001-1-31 24:00" are read, written and recognised, where
 * 24:00 is the midnight that ends the day. Tables of chosen cases fix the rules one at a time. Two
 * more tests run the matcher against a regular expression, and the two readers against Qt's own
 * date parser, over some 25000 generated texts near the form. Expected times are in UTC, so that
 * no midnight is skipped by a change of clocks.
 */
#include "tsb/TsbDateTime.h"
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

namespace {

QDateTime at(int y, int m, int d, int h = 0, int min = 0, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s), Qt::UTC);
}

// Texts near the timestep form: valid ones with one character changed, inserted or dropped,
// and random strings over the characters the form uses.
QList<QByteArray> nearTimestepCorpus()
{
    // A fixed seed gives both tests that use the corpus the same texts on each run, so a
    // difference can be reproduced.
    QRandomGenerator random(20240315);
    // The last two bytes are superscript two and one half in Latin-1: number-like characters that
    // are not decimal digits, which a digit test that is too wide would accept.
    const QByteArray alphabet("0123456789- :T+x\t\xb2\xbd");
    const QList<QByteArray> seeds = { "2001-1-31 24:00", "2001-01-31 24:00", "1999-12-5 6:15",
        "2000-2-29 0:00", "2001-2-30 24:00", "2020-10-10 10:10" };
    // The seeds go in unchanged too. One of them, 30 February, has the right form but is no date,
    // so the matcher and the parser must differ on it.
    QList<QByteArray> corpus = seeds;
    for (int i = 0; i < 20000; ++i) {
        QByteArray text = seeds.at(random.bounded(int(seeds.size())));
        const int edits = 1 + random.bounded(3);
        for (int e = 0; e < edits; ++e) {
            // The position may be one past the end: an insertion then appends, a removal does
            // nothing, and a replacement is skipped by the check below. Some texts therefore stay
            // as they were.
            const int position = random.bounded(int(text.size()) + 1);
            const char c = alphabet.at(random.bounded(int(alphabet.size())));
            switch (random.bounded(3)) {
            case 0:
                if (position < text.size())
                    text[position] = c;
                break;
            case 1:
                text.insert(position, c);
                break;
            default:
                text.remove(position, 1);
            }
        }
        corpus.append(text);
    }
    for (int i = 0; i < 5000; ++i) {
        QByteArray text;
        // Lengths go from 0 to 19, so the empty text can occur.
        const int length = random.bounded(20);
        for (int j = 0; j < length; ++j)
            text += alphabet.at(random.bounded(int(alphabet.size())));
        corpus.append(text);
    }
    return corpus;
}

} // namespace

class TsbDateTimeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void format_data();
    void format();
    void timestepPattern_data();
    void timestepPattern();
    void matcherAgreesWithThePattern();
    void parserAgreesWithTheToolkitFormat();
};

void TsbDateTimeTest::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");
    // The day is kept and one day added: 31 January 24:00 becomes 1 February 0:00.
    QTest::newRow("24:00 ends the day") << "2001-1-31 24:00" << at(2001, 2, 1);
    QTest::newRow("24:00 ends the year") << "2000-12-31 24:00" << at(2001, 1, 1);
    QTest::newRow("24:00 in a leap February") << "2000-2-28 24:00" << at(2000, 2, 29);
    QTest::newRow("0:00 stays on its day") << "2001-1-31 0:00" << at(2001, 1, 31);
    QTest::newRow("00:00 too") << "2001-1-31 00:00" << at(2001, 1, 31);
    QTest::newRow("leading zeros") << "2001-01-05 06:00" << at(2001, 1, 5, 6);
    QTest::newRow("a quarter past") << "2001-2-3 6:15" << at(2001, 2, 3, 6, 15);
    // The text must fit as a whole; blanks around it are not trimmed.
    QTest::newRow("leading blank") << " 2001-1-31 24:00" << QDateTime();
    QTest::newRow("trailing blank") << "2001-1-31 24:00 " << QDateTime();
    // A day the month does not have is refused, not carried over into March.
    QTest::newRow("30 February") << "2001-2-30 24:00" << QDateTime();
    // Hour 24 is accepted with the minutes 00 alone.
    QTest::newRow("24:30 is no end of day") << "2001-1-31 24:30" << QDateTime();
    QTest::newRow("one minute digit") << "2001-1-31 12:5" << QDateTime();
    QTest::newRow("not a date") << "soon" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
    // Local midnight of this day does not exist in Sao Paulo; calendar times are unaffected.
    QTest::newRow("a skipped local midnight") << "2018-11-3 24:00" << at(2018, 11, 4);
}

void TsbDateTimeTest::parse()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const QDateTime parsed = parseTsbDateTime(text);
    QCOMPARE(parsed.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(parsed, expected);
        // QDateTime compares instants, so a local time for the same instant would pass the line
        // above. This pins the UTC label itself.
        QCOMPARE(parsed.timeSpec(), Qt::UTC);
    }
}

void TsbDateTimeTest::format_data()
{
    QTest::addColumn<QDateTime>("dateTime");
    QTest::addColumn<QString>("expected");
    // Midnight is written as the end of the day before, so reading and writing do not always give
    // the text back: "2001-1-31 0:00" is read as that midnight and written as "2001-1-30 24:00".
    QTest::newRow("midnight ends the day before") << at(2001, 2, 1) << "2001-1-31 24:00";
    QTest::newRow("midnight of New Year") << at(2001, 1, 1) << "2000-12-31 24:00";
    QTest::newRow("midnight after a leap day") << at(2000, 3, 1) << "2000-2-29 24:00";
    QTest::newRow("afternoon") << at(2001, 1, 31, 12, 5) << "2001-1-31 12:05";
    QTest::newRow("no leading zeros") << at(2001, 3, 5, 9) << "2001-3-5 9:00";
    QTest::newRow("half past midnight keeps its day") << at(2001, 3, 5, 0, 30) << "2001-3-5 0:30";
    // Seconds are dropped before the test for midnight: 0:00:30 still counts as midnight, while
    // 0:30 in the row above does not.
    QTest::newRow("seconds do not count") << at(2001, 2, 1, 0, 0, 30) << "2001-1-31 24:00";
    QTest::newRow("invalid") << QDateTime() << "";
}

void TsbDateTimeTest::format()
{
    QFETCH(QDateTime, dateTime);
    QFETCH(QString, expected);
    QCOMPARE(formatTsbDateTime(dateTime), expected);
}

void TsbDateTimeTest::timestepPattern_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("matches");
    QTest::newRow("end of day") << QByteArray("2001-1-31 24:00") << true;
    QTest::newRow("leading zeros") << QByteArray("2001-01-31 24:00") << true;
    QTest::newRow("one minute digit") << QByteArray("2001-1-31 24:0") << false;
    QTest::newRow("ISO separator") << QByteArray("2001-1-31T24:00") << false;
    QTest::newRow("two-digit year") << QByteArray("01-1-31 24:00") << false;
    QTest::newRow("trailing text") << QByteArray("2001-1-31 24:00 x") << false;
    // The matcher looks at the form alone, so a match does not promise that the text can be read
    // as a date.
    QTest::newRow("ranges are not checked") << QByteArray("2001-99-99 99:99") << true;
}

void TsbDateTimeTest::timestepPattern()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, matches);
    QCOMPARE(isTsbTimestepText(std::string_view(text.constData(), size_t(text.size()))), matches);
}

void TsbDateTimeTest::matcherAgreesWithThePattern()
{
    const QRegularExpression pattern(tsbTimestepPattern);
    int matched = 0;
    for (const QByteArray &text : nearTimestepCorpus()) {
        // Latin-1 turns each byte into one character, so the expression and the matcher judge the
        // same sequence, bytes above 127 included.
        const bool expected = pattern.match(QString::fromLatin1(text)).hasMatch();
        matched += expected;
        if (isTsbTimestepText(std::string_view(text.constData(), size_t(text.size()))) != expected)
            QFAIL(qPrintable(QStringLiteral("differs on \"%1\"").arg(QString::fromLatin1(text))));
    }
    QVERIFY(matched > 100); // the corpus reaches both answers
}

void TsbDateTimeTest::parserAgreesWithTheToolkitFormat()
{
    // The toolkit's own reading of "yyyy-M-d h:mm", in a zone without daylight saving.
    QVERIFY(QTimeZone::systemTimeZoneId() == "UTC" || qgetenv("TZ") == "UTC");
    int valid = 0;
    for (const QByteArray &bytes : nearTimestepCorpus()) {
        const QString text = QString::fromLatin1(bytes);
        QString copy = text;
        // Qt's format has no hour 24, so the end of day is read as the start of the same day and a
        // day is added afterwards: "2001-1-31 24:00" is read as 31 January 00:00 and becomes 1
        // February.
        const bool endOfDay = copy.endsWith(endOfDayText);
        if (endOfDay)
            copy.replace(endOfDayText, startOfDayTwoDigitText);
        QDateTime expected = QDateTime::fromString(copy, tsbDateTimeFormat);
        // The date and time fields are relabelled as UTC, not converted. endOfDay counts as 0 or 1
        // day here.
        if (expected.isValid())
            expected = QDateTime(expected.date(), expected.time(), Qt::UTC).addDays(endOfDay);
        const QDateTime parsed = parseTsbDateTime(text);
        valid += expected.isValid();
        // Two invalid results agree; their values are compared only when the parsed one is valid.
        if (parsed.isValid() != expected.isValid() || (parsed.isValid() && parsed != expected))
            QFAIL(qPrintable(QStringLiteral("differs on \"%1\"").arg(text)));
        // The minutes reading gives the same instant, or fails on the same texts.
        qint64 minutes = 0;
        const bool read = tsbDateTimeMinutes(text, minutes);
        // Minutes count from the start of 1970 in UTC, at 60000 ms each: 1 February 2001 0:00 is
        // 16349760 minutes, or 980985600000 ms.
        if (read != expected.isValid()
            || (read && minutes * 60000 != expected.toMSecsSinceEpoch()))
            QFAIL(qPrintable(QStringLiteral("minutes differ on \"%1\"").arg(text)));
    }
    // Without enough valid texts the loop could pass by both sides refusing everything.
    QVERIFY(valid > 100);
}

QTEST_APPLESS_MAIN(TsbDateTimeTest)
#include "TsbDateTimeTest.moc"
