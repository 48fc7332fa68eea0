/*
 * Generates a daily source of about half a million values and converts it with the real program
 * once for each of four thread counts, to show that the count changes neither the result file nor
 * the log. Each data row pairs a source, whole or damaged at one spot, with the text the log must
 * end in. The run with one thread comes first: it is checked against the row, and its bytes then
 * become the reference for the runs with 2, 3 and 16 threads.
 */
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A daily source of a few MB: runs of four years, the fifth run a year later, forty slots of
// every value shape the reader knows.
QByteArray generatedSource(int runs = 8, int slots = 40)
{
    QByteArray text =
        "name:threads\nnumber_of_runs:" + QByteArray::number(runs) + "\nEND_PACKAGE_PREAMBLE\n";
    // The seed is fixed, so each call gives the same bytes and a failing row can be repeated.
    quint32 seed = 12345;
    // Unsigned 32-bit arithmetic wraps, which serves as the generator's modulus.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int r = 0; r < runs; ++r) {
        // Both spans hold one leap year, so each run has 1461 steps. Only the fifth run starts in
        // 2001, and the annual row finds it by that.
        const int firstYear = r == 4 ? 2001 : 2000;
        QByteArray labels;
        int steps = 0;
        // The labels are built before the preamble is added, because time_steps has to state their
        // number ahead of them.
        for (QDate d(firstYear, 1, 1); d <= QDate(firstYear + 3, 12, 31); d = d.addDays(1), ++steps)
            labels += QByteArray::number(d.year()) + '-' + QByteArray::number(d.month()) + '-'
                + QByteArray::number(d.day()) + " 24:00\n";
        text += "start:" + QByteArray::number(firstYear)
            + "-1-1 24:00\ntime_step_unit:day\n"
              "time_steps:"
            + QByteArray::number(steps) + "\nEND_RUN_PREAMBLE\n" + labels;
        for (int s = 0; s < slots; ++s) {
            text += "object_type: Reservoir\nobject_name: R" + QByteArray::number(s % 7)
                + "\nslot_name: S" + QByteArray::number(s)
                + "\nEND_SLOT_PREAMBLE\nunits: m\n"
                  "scale: 1\n";
            for (int i = 0; i < steps; ++i) {
                // The low bits of such a generator repeat after a short period, so the lowest
                // eight are dropped.
                const quint32 x = next() >> 8;
                // About one value in 97 takes each special form. The rest are plain decimals: x =
                // 1234567 leaves 48 here and is written as 34567.67.
                switch (x % 97) {
                case 0:
                    text += "NaN\n";
                    break;
                case 1:
                    text += " 12.5 \n";
                    break;
                case 2:
                    text += "1e3\n";
                    break;
                case 3:
                    text += "-inf\n";
                    break;
                default:
                    text +=
                        QByteArray::number(x % 100000) + '.' + QByteArray::number(x % 100) + '\n';
                }
            }
            text += "END_COLUMN\nEND_SLOT\n";
        }
        text += "END_RUN\n";
    }
    return text;
}

QByteArray controlFile()
{
    QByteArray text;
    const char *methods[] = { "Sum", "SumNaN", "Average", "AverageNaN", "Max", "MaxNaN", "Min",
        "MinNaN", "End", "EndNaN", "Begin", "BeginNaN" };
    // Twelve methods over forty slots: S0, S12, S24 and S36 get Sum, and S39 gets AverageNaN. The
    // 40 has to match the default slot count of generatedSource.
    for (int s = 0; s < 40; ++s)
        text += "*.S" + QByteArray::number(s) + ": " + methods[s % 12] + '\n';
    return text;
}

} // namespace

class ThreadsEndToEndTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sameBytesWithAnyThreadCount_data();
    void sameBytesWithAnyThreadCount();
};

void ThreadsEndToEndTest::sameBytesWithAnyThreadCount_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("lastLogLine");
    const QByteArray good = generatedSource();
    QTest::newRow("conversion") << good << "Yearfold: Annual TSb file successfully created";
    // A blank line inside the last slot preamble of the last run.
    QByteArray badSlot = good;
    // The text is searched from its end, so only the 320th and last slot is damaged and everything
    // before it still reads well.
    badSlot.insert(badSlot.lastIndexOf("slot_name: "), "\n");
    QTest::newRow("bad slot preamble in the last run") << badSlot << "Cannot read slot preamble";
    QByteArray noEnd = good;
    // The text ends with END_RUN, so this takes off the last run's end only; the reader then meets
    // the end of the file where another slot could begin.
    noEnd.chop(int(qstrlen("END_RUN\n")));
    QTest::newRow("missing END_RUN") << noEnd << "Cannot read slot preamble";
    // Two thirds of eight runs is 5.33, so the cut falls inside the sixth run.
    QTest::newRow("cut among the values")
        << good.left(good.size() * 2 / 3) << "Cannot read slot preamble";
    QByteArray bad = good;
    // A third of the text lies in the third run, past its preamble, so the next match belongs to
    // the fourth run.
    const qsizetype third = bad.indexOf("END_RUN_PREAMBLE", bad.size() / 3);
    // The start line also holds 24:00 but stands before END_RUN_PREAMBLE, so the first match is a
    // timestep label. Five bytes are replaced and the line break stays.
    bad.replace(bad.indexOf("24:00\n", third), 5, "24-00");
    QTest::newRow("malformed timestep in a middle run") << bad << "Cannot read run preamble";
    // Read in full, then refused where the fifth run's range starts, after the diagnostics
    // of the runs before it.
    QByteArray annual = good;
    const qsizetype fifth = annual.indexOf("start:2001");
    annual.replace(annual.indexOf("time_step_unit:day", fifth), 18, "time_step_unit:year");
    QTest::newRow("annual fifth run") << annual << "Source TSB File already in annual timestep";
}

void ThreadsEndToEndTest::sameBytesWithAnyThreadCount()
{
    QFETCH(QByteArray, source);
    QFETCH(QString, lastLogLine);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile sourceFile(dir.filePath(QStringLiteral("source.tsb")));
    QVERIFY(sourceFile.open(QIODevice::WriteOnly));
    sourceFile.write(source);
    sourceFile.close();
    QFile control(dir.filePath(QStringLiteral("methods.txt")));
    QVERIFY(control.open(QIODevice::WriteOnly));
    control.write(controlFile());
    control.close();

    // These outlive the loop, and "1" has to stay first in the list, since the other counts are
    // compared with what it stores.
    QByteArray firstResult, firstLog;
    for (const char *threads : { "1", "2", "3", "16" }) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.insert(QStringLiteral("YEARFOLD_THREADS"), QString::fromLatin1(threads));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(dir.path());
        const QString result = QStringLiteral("annual.tsb");
        process.start(QStringLiteral(YEARFOLD_PROGRAM),
            { "-i", "source.tsb", "-c", "methods.txt", "-o", result, "-l", "run.log" });
        QVERIFY(process.waitForFinished(120000));
        // Without -e the program exits with 0 even in the rows that end in an error, so the log
        // has to tell success from failure.
        QCOMPARE(process.exitCode(), 0);
        QFile resultFile(dir.filePath(result));
        // The marker keeps a result that is missing apart from one that is empty.
        const QByteArray bytes =
            resultFile.open(QIODevice::ReadOnly) ? resultFile.readAll() : QByteArray("(none)");
        QFile logFile(dir.filePath(QStringLiteral("run.log")));
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        QList<QByteArray> log = logFile.readAll().split('\n');
        log.removeAt(1); // the date
        const QByteArray logText = log.join('\n');
        if (qstrcmp(threads, "1") == 0) {
            firstResult = bytes;
            firstLog = logText;
            QVERIFY2(
                logText.trimmed().endsWith(lastLogLine.toLatin1()), logText.right(200).constData());
            // A result must exist exactly when the expected line starts with "Yearfold:", so a
            // failed conversion may not leave one.
            QCOMPARE(bytes == "(none)", !lastLogLine.startsWith(QLatin1String("Yearfold:")));
        } else {
            QVERIFY2(bytes == firstResult, threads);
            QCOMPARE(logText, firstLog);
        }
    }
}

QTEST_GUILESS_MAIN(ThreadsEndToEndTest)
#include "ThreadsEndToEndTest.moc"
