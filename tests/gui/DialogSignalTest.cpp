#include "annualize/AnnualizeTsb.h"
#include "gui/AnnualizeTsbDlg.h"
#include "tests/app/TestFiles.h"
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A request to end the dialog's process while it puts its outputs in place waits till they
// are done or put back, whichever thread of the process takes it: the toolkit runs threads
// of its own in the dialog ("Thread (pooled)") that block no signal.
//
// The parent case runs this program again as the dialog's process (the child case), with a
// FIFO as the result that it opens and never reads, so that the commit waits on it after
// the tables beside the result are in place; then it sends SIGTERM to the child, and the
// tables must be the old ones, with nothing left beside them.

namespace {

const char childDirectory[] = "YEARFOLD_ATTACK_DIR";

// A monthly TSB big enough that its annual result fills a pipe.
QByteArray bigSource()
{
    const int runs = 20, years = 50, slots = 20, steps = years * 12;
    static const int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    QByteArray text = "name:big\nnumber_of_runs:" + QByteArray::number(runs)
        + "\nEND_PACKAGE_PREAMBLE\n";
    for (int r = 0; r < runs; ++r) {
        text += "trace:" + QByteArray::number(r + 1) + "\nstart:1999-12-31 24:00\nend:"
            + QByteArray::number(2000 + years - 1) + "-12-31 24:00\ntime_step_unit:month\n"
            + "unit_quantity:1\ntime_steps:" + QByteArray::number(steps)
            + "\nconsecutive:1\nidx_sequential:0\nEND_RUN_PREAMBLE\n";
        for (int i = 0; i < steps; ++i) {
            const int y = 2000 + i / 12, m = i % 12;
            const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
            text += QByteArray::number(y) + '-' + QByteArray::number(m + 1) + '-'
                + QByteArray::number(m == 1 && leap ? 29 : days[m]) + " 24:00\n";
        }
        for (int s = 0; s < slots; ++s) {
            text += "object_type: Reservoir\nobject_name: Lake" + QByteArray::number(s)
                + "\nslot_name: Outflow\nEND_SLOT_PREAMBLE\nunits: cfs\nscale: 1\n";
            for (int i = 0; i < steps; ++i)
                text += QByteArray::number((r * 7 + s * 3 + i) % 1000) + ".5\n";
            text += "END_COLUMN\nEND_SLOT\n";
        }
        text += "END_RUN\n";
    }
    return text;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

} // namespace

class DialogSignalTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void terminationMidCommitPutsTheTablesBack_data();
    void terminationMidCommitPutsTheTablesBack();
    void childCreates();
};

void DialogSignalTest::terminationMidCommitPutsTheTablesBack_data()
{
    QTest::addColumn<bool>("named"); // temporary files with names of their own
    QTest::newRow("unnamed temporary files") << false;
    QTest::newRow("named temporary files") << true;
}

void DialogSignalTest::terminationMidCommitPutsTheTablesBack()
{
    if (qEnvironmentVariableIsSet(childDirectory))
        QSKIP("the child's own run");
    QFETCH(bool, named);
#ifndef YEARFOLD_CAN_REFUSE_UNNAMED_FILES
    if (named)
        QSKIP("the test refuses unnamed files with a seccomp filter of x86-64 Linux");
#endif
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        QFile source(dir.filePath(QStringLiteral("big.tsb")));
        QVERIFY(source.open(QIODevice::WriteOnly));
        source.write(bigSource());
        QFile control(dir.filePath(QStringLiteral("m.txt")));
        QVERIFY(control.open(QIODevice::WriteOnly));
        control.write("*.Outflow: Sum\n");
        for (const char *name : { "r.csv", "r.stats.csv" }) {
            QFile old(dir.filePath(QLatin1String(name)));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old table\n");
        }
    }
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("r.fifo")));
    QCOMPARE(::mkfifo(fifo.constData(), 0644), 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK); // never reads
    QVERIFY(reader >= 0);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(childDirectory), dir.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
#ifdef YEARFOLD_CAN_REFUSE_UNNAMED_FILES
    if (named)
        child.setChildProcessModifier([] { refuseUnnamedFiles(); });
#endif
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("-nocrashhandler"), QStringLiteral("childCreates") });
    QVERIFY(child.waitForStarted());

    // The tables are in place once they are no longer the old ones: the commit waits on the
    // FIFO then.
    QElapsedTimer clock;
    clock.start();
    while (contents(dir.filePath(QStringLiteral("r.csv"))) == "old table\n"
        && clock.elapsed() < 20000 && child.state() == QProcess::Running)
        QTest::qWait(20);
    QTest::qWait(300);
    QCOMPARE(child.state(), QProcess::Running);
    ::kill(pid_t(child.processId()), SIGTERM);
    QVERIFY(child.waitForFinished(20000));
    ::close(reader);

    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    QCOMPARE(left.join(QLatin1Char(' ')), QStringLiteral("big.tsb m.txt r.csv r.fifo r.stats.csv"));
    QCOMPARE(contents(dir.filePath(QStringLiteral("r.csv"))), QByteArray("old table\n"));
    QCOMPARE(contents(dir.filePath(QStringLiteral("r.stats.csv"))), QByteArray("old table\n"));
}

void DialogSignalTest::childCreates()
{
    const QString dir = qEnvironmentVariable(childDirectory);
    if (dir.isEmpty())
        QSKIP("run by terminationMidCommitPutsTheTablesBack");
    AnnualizeTsb engine;
    AnnualizeTsbDlg dialog(&engine, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.findChild<QLineEdit *>(QStringLiteral("_sourceTsbLineEdit"))
        ->setText(QDir(dir).filePath(QStringLiteral("big.tsb")));
    dialog.findChild<QLineEdit *>(QStringLiteral("_annualResultTsbLineEdit"))
        ->setText(QDir(dir).filePath(QStringLiteral("r.fifo")));
    dialog.findChild<QLineEdit *>(QStringLiteral("_methodControlLineEdit"))
        ->setText(QDir(dir).filePath(QStringLiteral("m.txt")));
    dialog.findChild<QCheckBox *>(QStringLiteral("_tablesCheckBox"))->setChecked(true);
    QTimer::singleShot(0, &dialog, [&dialog] {
        dialog.findChild<QPushButton *>(QStringLiteral("_okButton"))->click();
    });
    QTest::qWait(30000); // ended by the parent's SIGTERM, or by the end of the run
}

QTEST_MAIN(DialogSignalTest)
#include "DialogSignalTest.moc"
