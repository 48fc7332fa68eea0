#include "app/CommandLine.h"
#include <QApplication>
#include <QtTest>
#include <vector>

// The mode choice removes the toolkit's options itself, before any application object
// exists: what it leaves must be what a real QApplication leaves of the same arguments (on
// the offscreen platform; the X11 platform's own options are left out here, as that
// platform takes them only on X11).
namespace {

QList<QByteArray> split(const QByteArray &text)
{
    QList<QByteArray> parts;
    for (const QByteArray &part : text.split(' '))
        if (!part.isEmpty())
            parts.append(part);
    return parts;
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

} // namespace

class ToolkitOptionsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sameAsQApplication_data();
    void sameAsQApplication();
};

void ToolkitOptionsTest::sameAsQApplication_data()
{
    QTest::addColumn<QByteArray>("arguments");
    const char *const lists[] = {
        "-style fusion -v", "-v -style", "--style fusion -v", "-style=fusion -v", "-v -stylesheet",
        "-stylesheet=x.qss -v", "-session s -v", "-v -session", "-session=s -v", "-qdebug -v",
        "--qdebug -v", "-reverse -v", "--reverse", "-widgetcount -v", "-testability -v",
        "-platform offscreen -v", "-v -platform", "-platform=offscreen -v",
        "-platformtheme x -v", "-v -platformtheme", "-platformtheme=x -v", "-plugin x -v",
        "-v -plugin", "-qwindowgeometry 10x10 -v", "-qwindowtitle t -v", "-v -qwindowtitle",
        "-qwindowtitle=t -v", "-qwindowicon i -v", "-platformpluginpath p -v",
        "-qmljsdebugger=port:1234 -v", "-qmljsdebugger -v", "-graphicssystem x -v",
        "-nocrashhandler -v", "-qwindowicon=i -v", "-qdebug=x -v",
        "-i in.tsb -o out.tsb -c c.txt -y 9", "-i -style fusion",
        "-style -v", "-style -style", "",
    };
    for (const char *list : lists)
        QTest::newRow(*list ? list : "nothing") << QByteArray(list);
}

void ToolkitOptionsTest::sameAsQApplication()
{
    QFETCH(QByteArray, arguments);
    QStringList ours;
    for (const QByteArray &argument : split(arguments))
        ours.append(QString::fromUtf8(argument));
    const QStringList left = argumentsAfterToolkit(ours);

    QList<QByteArray> copy = split("yearfold " + arguments);
    std::vector<char *> argv;
    for (QByteArray &argument : copy)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = int(copy.size());
    QStringList leftByQt;
    {
        const QtMessageHandler previous = qInstallMessageHandler(quiet);
        QApplication app(argc, argv.data());
        qInstallMessageHandler(previous);
        for (int i = 1; i < argc; ++i)
            leftByQt.append(QString::fromUtf8(argv[size_t(i)]));
    }
    QCOMPARE(left, leftByQt);
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ToolkitOptionsTest test;
    // The test builds its own application objects, one a row.
    return QTest::qExec(&test, argc, argv);
}

#include "ToolkitOptionsTest.moc"
