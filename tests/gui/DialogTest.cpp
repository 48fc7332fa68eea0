#include <QtTest>
class DialogTest : public QObject { Q_OBJECT };
QTEST_MAIN(DialogTest)
#include "DialogTest.moc"
