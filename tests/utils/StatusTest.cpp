/*
 * Checks that a Status keeps its outcome and text through construction, copying and assignment.
 * The assignment rows cross succeeding and failing targets and sources, and the last test destroys
 * the source before reading its copies.
 */
#include "utils/Status.h"
#include <QtTest>
#include <memory>

class StatusTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void successReadsOk();
    void emptyMessageIsStillAFailure();
    void assignment_data();
    void assignment();
    void selfAssignmentKeepsTheValue();
    void copyOutlivesItsSource();
};

void StatusTest::successReadsOk()
{
    const Status ok;
    QVERIFY(ok.isOk());
    QCOMPARE(ok.message(), QStringLiteral("OK"));
    // The whole object is one pointer wide, so a new data member or a virtual function beside it
    // fails here.
    QCOMPARE(sizeof(Status), sizeof(void *));
}

void StatusTest::emptyMessageIsStillAFailure()
{
    const Status fromLiteral("");
    QVERIFY(!fromLiteral.isOk());
    QCOMPARE(fromLiteral.message(), QString());
    // Braces are needed: with parentheses this line would declare a function.
    const Status fromString { QString() };
    QVERIFY(!fromString.isOk());
    QCOMPARE(fromString.message(), QString());
}

void StatusTest::assignment_data()
{
    QTest::addColumn<bool>("targetFails");
    QTest::addColumn<bool>("sourceFails");
    QTest::newRow("success onto failure") << true << false;
    QTest::newRow("failure onto failure") << true << true;
    QTest::newRow("failure onto success") << false << true;
    QTest::newRow("success onto success") << false << false;
}

void StatusTest::assignment()
{
    QFETCH(bool, targetFails);
    QFETCH(bool, sourceFails);
    Status target = targetFails ? Status("old") : Status();
    // The text is built at run time, so the failing source does not come from a literal as the
    // target's "old" does.
    const Status source = sourceFails ? Status(QStringLiteral("new %1").arg(2)) : Status();
    target = source;
    QCOMPARE(target.isOk(), !sourceFails);
    QCOMPARE(target.message(), sourceFails ? QStringLiteral("new 2") : QStringLiteral("OK"));
}

void StatusTest::selfAssignmentKeepsTheValue()
{
    Status failure("broken");
    // Assigning through a reference avoids the compiler warning that a plain failure = failure can
    // raise.
    Status &alias = failure;
    failure = alias;
    QCOMPARE(failure.message(), QStringLiteral("broken"));
    Status ok;
    Status &okAlias = ok;
    ok = okAlias;
    QVERIFY(ok.isOk());
}

void StatusTest::copyOutlivesItsSource()
{
    auto source = std::make_unique<Status>("Cannot read run preamble");
    const Status copy(*source);
    Status assigned;
    assigned = *source;
    // The source goes before the comparisons, so a copy that merely borrowed its text would read
    // freed memory here.
    source.reset();
    QCOMPARE(copy.message(), QStringLiteral("Cannot read run preamble"));
    QCOMPARE(assigned.message(), QStringLiteral("Cannot read run preamble"));
}

QTEST_APPLESS_MAIN(StatusTest)
#include "StatusTest.moc"
