/*
 * Checks the switch for diagnostic lines and the text those lines carry into Qt's message system.
 * Each test installs a handler that collects debug messages in a shared list, calls the functions
 * under test, and puts the previous handler back before it compares the list. The tests depend on
 * their order: the first needs a process in which the switch was never set, and the second turns
 * it on and leaves it on.
 */
#include "utils/Diagnostics.h"
#include <QtTest>

namespace {
QStringList captured;
void capture(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtDebugMsg)
        captured.append(text);
}
} // namespace

class DiagnosticsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void switchStartsOffAndReportsThePreviousState();
    void linesCarryThePrefix();
};

void DiagnosticsTest::switchStartsOffAndReportsThePreviousState()
{
    // The property does not exist until the switch is first set, and a missing one must count as
    // off.
    QVERIFY(!QCoreApplication::instance()->property("UtilsNS::diagEnabled").isValid());
    QVERIFY(!UtilsNS::diagEnabled());
    captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    UtilsNS::diagLine("never written");
    // Each call returns the state before it, so turning the switch on twice gives false, then
    // true.
    QVERIFY(!UtilsNS::setDiagEnabled(true));
    QVERIFY(UtilsNS::setDiagEnabled(true));
    QCOMPARE(QCoreApplication::instance()->property("UtilsNS::diagEnabled"), QVariant(true));
    QVERIFY(UtilsNS::setDiagEnabled(false));
    QVERIFY(!UtilsNS::diagEnabled());
    qInstallMessageHandler(previous);
    QVERIFY(captured.isEmpty());
}

void DiagnosticsTest::linesCarryThePrefix()
{
    (void)UtilsNS::setDiagEnabled(true);
    captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    UtilsNS::diagLine("Starting calculation of new annual timesteps");
    UtilsNS::diagLine(QStringLiteral("Using ") + QStringLiteral("May") + QStringLiteral(" as"));
    UtilsNS::diagLine(QStringLiteral("Lake \"Big\".C:\\flow\t1"));
    UtilsNS::diagLine("Annual TSb file successfully created\n");
    qInstallMessageHandler(previous);
    // Each line as written: the trailing blank kept, a composed text's quotes, backslashes
    // and control characters as they are.
    QCOMPARE(captured,
        QStringList({ "Yearfold Starting calculation of new annual timesteps ",
            "Yearfold \"Using May as\" ", "Yearfold \"Lake \"Big\".C:\\flow\t1\" ",
            "Yearfold Annual TSb file successfully created\n " }));
}

QTEST_GUILESS_MAIN(DiagnosticsTest)
#include "DiagnosticsTest.moc"
