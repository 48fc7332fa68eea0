/*
 * Checks the window that lists Qt's messages as rows, and the help window. The handler under test
 * is installed before each test, so ordinary qDebug and qCritical calls become rows of whichever
 * viewer exists at that moment, shown or not. The tests reach the list, the check box and the
 * scroll bar as child widgets and read the outcome from them.
 */
#include "utils/MessageViewer.h"
#include "utils/HelpDlg.h"
#include "utils/MessageWatcher.h"
#include <QCheckBox>
#include <QListWidget>
#include <QScrollBar>
#include <QTextBrowser>
#include <QtTest>

class MessageViewerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { qInstallMessageHandler(UtilsNS::watcherMessageHandler); }
    // A null handler brings back Qt's default one, so messages between tests do not reach the
    // watcher.
    void cleanup() { qInstallMessageHandler(nullptr); }
    void rowsKeepTextAndTakeTheTypeColour();
    void criticalAndFatalAlsoEmitCriticalMessage();
    void collectsWhileHiddenAndAfterClosing();
    void automaticScrollingFollowsTheCheckBox();
    void helpWindowOpensForAMissingFile();
};

void MessageViewerTest::rowsKeepTextAndTakeTheTypeColour()
{
    UtilsNS::MessageViewer viewer;
    QCOMPARE(viewer.size(), QSize(600, 300));
    QVERIFY(!viewer.isModal());
    auto *list = viewer.findChild<QListWidget *>();
    auto *box = viewer.findChild<QCheckBox *>();
    QCOMPARE(box->text(), QStringLiteral("Automatic Scrolling"));
    QVERIFY(box->isChecked());

    qDebug("Yearfold Starting to annualize slot data ");
    qCritical("Cannot read run preamble");
    QObject dummy;
    // Connections made by SIGNAL and SLOT text are checked at run time, so Qt itself logs a
    // warning here. It supplies the third of the four rows, the blue one.
    QObject::connect(&dummy, SIGNAL(noSuchSignal()), &dummy, SLOT(deleteLater()));
    qDebug("ends in a line break\n");

    QCOMPARE(list->count(), 4);
    QCOMPARE(list->item(0)->text(), QStringLiteral("Yearfold Starting to annualize slot data "));
    // An empty brush means that a debug row sets no colour of its own.
    QCOMPARE(list->item(0)->foreground(), QBrush());
    QCOMPARE(list->item(1)->foreground(), QBrush(Qt::red));
    QVERIFY(list->item(2)->text().contains(QStringLiteral("noSuchSignal")));
    QCOMPARE(list->item(2)->foreground(), QBrush(Qt::blue));
    QCOMPARE(list->item(3)->text(), QStringLiteral("ends in a line break\n"));
}

void MessageViewerTest::criticalAndFatalAlsoEmitCriticalMessage()
{
    UtilsNS::MessageViewer viewer;
    QSignalSpy critical(&UtilsNS::messageWatcher, &UtilsNS::MessageWatcher::criticalMessage);
    const QMessageLogContext context;
    UtilsNS::watcherMessageHandler(QtDebugMsg, context, QStringLiteral("debug"));
    UtilsNS::watcherMessageHandler(QtCriticalMsg, context, QStringLiteral("critical"));
    // The handler is called directly because qFatal would end the process once the handler
    // returned.
    UtilsNS::watcherMessageHandler(QtFatalMsg, context, QStringLiteral("fatal"));
    QCOMPARE(critical.count(), 2);
    QCOMPARE(critical.at(1).at(0).toString(), QStringLiteral("fatal"));
    auto *list = viewer.findChild<QListWidget *>();
    QCOMPARE(list->item(2)->foreground(), QBrush(Qt::red));
}

void MessageViewerTest::collectsWhileHiddenAndAfterClosing()
{
    UtilsNS::MessageViewer viewer;
    auto *list = viewer.findChild<QListWidget *>();
    qDebug("first");
    viewer.show();
    viewer.close();
    // Closing only hides the window; the object lives until the end of the test and goes on
    // collecting.
    QVERIFY(viewer.isHidden());
    qDebug("second");
    viewer.show();
    // Qt may add its own rows when a window is shown; ours keep their order among them.
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    QVERIFY(texts.indexOf(QStringLiteral("first")) >= 0);
    QVERIFY(texts.indexOf(QStringLiteral("second")) > texts.indexOf(QStringLiteral("first")));
}

void MessageViewerTest::automaticScrollingFollowsTheCheckBox()
{
    UtilsNS::MessageViewer viewer;
    viewer.show();
    // The scroll bar has a dependable range only once the window is shown and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    auto *list = viewer.findChild<QListWidget *>();
    auto *box = viewer.findChild<QCheckBox *>();
    QScrollBar *bar = list->verticalScrollBar();
    for (int i = 0; i < 100; ++i)
        qDebug("row %d", i);
    // Layout and scrolling may still wait in the event queue, so it is emptied before the bar is
    // read.
    QCoreApplication::processEvents();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    box->setChecked(false);
    // From the top, any automatic scrolling caused by the next 20 rows would show as a value other
    // than 0.
    bar->setValue(0);
    for (int i = 0; i < 20; ++i)
        qDebug("more %d", i);
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), 0);

    // Ticking the box must scroll to the end by itself, without a new message arriving.
    box->setChecked(true);
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), bar->maximum());
}

void MessageViewerTest::helpWindowOpensForAMissingFile()
{
    UtilsNS::HelpDlg help;
    QCOMPARE(help.objectName(), QStringLiteral("_helpDialog"));
    QCOMPARE(help.windowTitle(), QStringLiteral("Help Information"));
    QCOMPARE(help.size(), QSize(741, 710));
    QCOMPARE(help.windowModality(), Qt::ApplicationModal);
    auto *browser = help.findChild<QTextBrowser *>(QStringLiteral("_textBrowser"));
    QVERIFY(browser);
    QCOMPARE(browser->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    help.setSource(QUrl::fromLocalFile(QStringLiteral("/nonexistent/Help/YearfoldHelp.html")));
    // exec() blocks in its own event loop, so the rejection is queued before it and runs once that
    // loop starts. Queued after it, the test would hang.
    QTimer::singleShot(0, &help, &QDialog::reject);
    QCOMPARE(help.exec(), int(QDialog::Rejected));
}

QTEST_MAIN(MessageViewerTest)
#include "MessageViewerTest.moc"
