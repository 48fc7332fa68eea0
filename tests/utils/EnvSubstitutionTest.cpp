/*
 * Checks how references to environment variables in a path are replaced: with a table of fixed
 * cases, with values of special length or encoding, and against a slower reference implementation
 * on 20000 generated paths. The variables are set once before the first test and stay set, so the
 * expected texts depend on them. A variable that is unset or empty leaves its reference in the
 * path, and its name goes into the returned status, while the other references are still replaced.
 */
#include "utils/EnvSubstitution.h"
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>
#include <cstdlib>

namespace {

// The rule as first written: the path rewritten in place, the search going on after each
// inserted value. Quadratic in the references, so the program builds the result beside the
// path instead; both must agree on every path.
Status substituteInPlace(const QString &path, QString &result)
{
    // Both brackets are optional and need not pair up, so "$(YF_X/y" matches as "$(YF_X". The name
    // takes as many characters as it can: "$YF_DATA_2/x" asks for YF_DATA_2, not for YF_DATA
    // followed by "_2". A dollar with no name character after it or its bracket is no match and
    // stays as text.
    static const QRegularExpression pattern(QStringLiteral("\\$[({]?[A-Za-z0-9_]+[})]?"));
    result = path;
    QString undefined;
    qsizetype position = 0;
    while (position < result.size()) {
        const QRegularExpressionMatch match = pattern.match(result, position);
        if (!match.hasMatch())
            break;
        QString name = match.captured();
        name.remove(0, 1);
        // Brackets are not name characters, so at most one goes from each end: "$(YF_DATA}"
        // becomes "(YF_DATA}", then "YF_DATA}", then "YF_DATA".
        if (!name.isEmpty() && (name.front() == QLatin1Char('(') || name.front() == QLatin1Char('{')))
            name.remove(0, 1);
        if (!name.isEmpty() && (name.back() == QLatin1Char(')') || name.back() == QLatin1Char('}')))
            name.chop(1);
        const QString value = UtilsNS::getEnvValue(name);
        if (!value.isEmpty()) {
            result.replace(match.capturedStart(), match.capturedLength(), value);
            // The search goes on behind the inserted value, so a reference inside a value is not
            // expanded. In "a/$(YF_REF)/b" the match starts at 2 and the value "$(YF_X)" has 7
            // characters, so the next search starts at 9, on "/b".
            position = match.capturedStart() + value.size();
        } else {
            undefined += (undefined.isEmpty() ? QStringLiteral("Undefined environment variable(s): ")
                                              : QStringLiteral(", "))
                + name;
            // The reference stays in the path, so the search has to step over it; from the old
            // position it would find the same match forever.
            position = match.capturedStart() + match.capturedLength();
        }
    }
    return undefined.isEmpty() ? Status() : Status(undefined);
}

} // namespace

class EnvSubstitutionTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void substitute_data();
    void substitute();
    void valueTooLongForTheBufferIsNotRead();
    void valueIsDecodedLikeTheArguments();
    void valueKeepsAnyName();
    void agreesWithTheRewriteInPlace();
};

void EnvSubstitutionTest::initTestCase()
{
    qputenv("YF_DATA", "D:/runs");
    qputenv("YF_DATA_2", "/second");
    qputenv("YF_X", "ex");
    qputenv("YF_REF", "$(YF_X)");
    // Windows removes a variable that is set to an empty value, while other systems keep it; both
    // must be reported as undefined.
    qputenv("YF_EMPTY", "");
    // The environment the tests are started from could hold these names, so they are removed
    // rather than assumed unset.
    qunsetenv("YF_UNSET");
    qunsetenv("YF_Y");
    qunsetenv("YF_Z");
}

void EnvSubstitutionTest::substitute_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("message");
    const QString ok = QStringLiteral("OK");
    const QString undefined = QStringLiteral("Undefined environment variable(s): ");
    QTest::newRow("parentheses") << "$(YF_DATA)/in.tsb"
                                 << "D:/runs/in.tsb" << ok;
    QTest::newRow("braces") << "${YF_DATA}/in.tsb"
                            << "D:/runs/in.tsb" << ok;
    QTest::newRow("bare") << "$YF_DATA/in.tsb"
                          << "D:/runs/in.tsb" << ok;
    QTest::newRow("mixed brackets") << "$(YF_DATA}/in.tsb"
                                    << "D:/runs/in.tsb" << ok;
    QTest::newRow("longest name") << "$YF_DATA_2/x"
                                  << "/second/x" << ok;
    QTest::newRow("two in a row") << "$(YF_X)$(YF_DATA)"
                                  << "exD:/runs" << ok;
    QTest::newRow("value never expanded again") << "a/$(YF_REF)/b"
                                                << "a/$(YF_X)/b" << ok;
    QTest::newRow("no reference") << "C:/plain/path.tsb"
                                  << "C:/plain/path.tsb" << ok;
    QTest::newRow("empty path") << ""
                                << "" << ok;
    // Neither dollar starts a reference: a blank follows the first, and a slash follows the
    // bracket of the second.
    QTest::newRow("dollar without a name") << "cost$ and $(/x"
                                           << "cost$ and $(/x" << ok;
    QTest::newRow("undefined ones listed in order")
        << "$(YF_Y)/$(YF_X)/$(YF_Z)"
        << "$(YF_Y)/ex/$(YF_Z)" << undefined + "YF_Y, YF_Z";
    QTest::newRow("a repeat is listed twice")
        << "$YF_UNSET/$YF_UNSET"
        << "$YF_UNSET/$YF_UNSET" << undefined + "YF_UNSET, YF_UNSET";
    QTest::newRow("empty value counts as undefined") << "$(YF_EMPTY)/x"
                                                     << "$(YF_EMPTY)/x" << undefined + "YF_EMPTY";
    // One-sided brackets: the name is what stands between them, and the whole match goes.
    QTest::newRow("opening bracket only") << "$(YF_X/y"
                                          << "ex/y" << ok;
    QTest::newRow("closing bracket only") << "$YF_X)/y"
                                          << "ex/y" << ok;
    QTest::newRow("one-sided undefined") << "${YF_UNSET/y"
                                         << "${YF_UNSET/y" << undefined + "YF_UNSET";
}

void EnvSubstitutionTest::substitute()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QFETCH(QString, message);
    // Old text in the result shows that it is overwritten, even when the path is empty.
    QString result = QStringLiteral("stale");
    const Status status = UtilsNS::substituteEnvVars(path, result);
    QCOMPARE(result, expected);
    QCOMPARE(status.message(), message);
}

void EnvSubstitutionTest::valueTooLongForTheBufferIsNotRead()
{
    // 1023 bytes is the longest value that is read. One byte more gives an empty string instead of
    // a shortened value, so a path is never built from part of a value and the substitution
    // reports an error.
    qputenv("YF_LONG", QByteArray(1023, 'a'));
    QCOMPARE(UtilsNS::getEnvValue(QStringLiteral("YF_LONG")).size(), 1023);
    qputenv("YF_LONG", QByteArray(1024, 'a'));
    QCOMPARE(UtilsNS::getEnvValue(QStringLiteral("YF_LONG")), QString());
    QString result;
    QVERIFY(!UtilsNS::substituteEnvVars(QStringLiteral("$YF_LONG"), result).isOk());
}

void EnvSubstitutionTest::valueIsDecodedLikeTheArguments()
{
    // The tests run in a UTF-8 locale: "/data/\u00e9" is these bytes in the environment.
    qputenv("YF_ACCENT", QByteArray("/data/\xc3\xa9"));
    QString result;
    QVERIFY(UtilsNS::substituteEnvVars(QStringLiteral("$(YF_ACCENT)/in.tsb"), result).isOk());
    // This comparison decodes the expected bytes with the locale's own encoding, so it holds for
    // any locale; the one below holds only where that encoding is UTF-8.
    QCOMPARE(result, QString::fromLocal8Bit("/data/\xc3\xa9/in.tsb"));
#ifndef Q_OS_WIN // the ANSI code page there, not UTF-8
    QCOMPARE(result, QStringLiteral("/data/\u00e9/in.tsb"));
#endif
}

void EnvSubstitutionTest::valueKeepsAnyName()
{
    // Greek, CJK and an emoji (two UTF-16 units) in a value: on Windows the value is read
    // as the system holds it, in UTF-16, so no code page can turn it into "?".
    const QString value = QStringLiteral(
        "D:\\\u0394\u03b5\u03b4\u03bf\u03bc\u03ad\u03bd\u03b1\\\u6570\u636e-\U0001F600");
#ifdef Q_OS_WIN
    // qputenv takes bytes, which Windows would read in its ANSI code page; the wide call sets the
    // UTF-16 text unchanged.
    QCOMPARE(_wputenv_s(L"YF_NAMES", value.toStdWString().c_str()), 0);
#else
    qputenv("YF_NAMES", value.toUtf8());
#endif
    QCOMPARE(UtilsNS::getEnvValue(QStringLiteral("YF_NAMES")), value);
    QString result;
    QVERIFY(UtilsNS::substituteEnvVars(QStringLiteral("${YF_NAMES}\\in.tsb"), result).isOk());
    QCOMPARE(result, value + QStringLiteral("\\in.tsb"));
}

void EnvSubstitutionTest::agreesWithTheRewriteInPlace()
{
    // Random paths of the characters that matter: dollars, both kinds of brackets, name
    // characters of set, empty and unset variables (one of whose values is a reference).
    const QString pieces[] = { "$", "(", ")", "{", "}", "YF_X", "YF_DATA", "YF_DATA_2", "YF_REF",
        "YF_EMPTY", "YF_UNSET", "_", "9", "/", "a", "$(YF_X)", "${YF_DATA}", "$YF_REF" };
    // The fixed seed gives the same paths in every run, so a mismatch can be reproduced.
    QRandomGenerator random(2026);
    for (int i = 0; i < 20000; ++i) {
        QString path;
        // The upper bound is exclusive, so a path has 1 to 11 pieces.
        const int length = int(random.bounded(1, 12));
        // Neighbouring pieces can join into a new name: "$", "YF_X" and "9" ask for YF_X9, which
        // no test sets.
        for (int k = 0; k < length; ++k)
            path += pieces[random.bounded(int(std::size(pieces)))];
        QString ours, reference;
        const Status status = UtilsNS::substituteEnvVars(path, ours);
        const Status expected = substituteInPlace(path, reference);
        QCOMPARE(ours, reference);
        // Comparing the messages also checks the order of the undefined names and that repeats are
        // kept.
        QCOMPARE(status.message(), expected.message());
    }
}

QTEST_APPLESS_MAIN(EnvSubstitutionTest)
#include "EnvSubstitutionTest.moc"
