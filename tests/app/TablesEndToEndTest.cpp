/*
 * Each test starts the real program in a temporary folder that init has just filled with a source
 * file and a method file, then judges the run by its exit code, its log and the files it leaves.
 * Expected values are worked out by small helpers here, not by the program's own code, so a
 * mistake in the program can't confirm itself. Two of the tests get their cases from a matching
 * _data method, one row per run of the test. The folder's name matters as well as its content,
 * since the tables repeat it as the scenario.
 */
#include "tests/CsvReader.h"
#include "tests/app/ProgramRun.h"
#include "tsb/TsbPackage.h"
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <sys/resource.h>

// The CSV tables of -t and -s and the strict exit status of -e, with the real program: the
// tables are read back with a CSV reader of the test's own and compared field by field with
// the annual TSB file of the same run.
namespace {

// Gives an empty array when the file can't be opened. As readFile gives other bytes in that case,
// a comparison of the two still fails when both files are absent.
QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(YEARFOLD_TEST_DATA "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The marker for a file that can't be opened keeps a missing output apart from one that exists but
// is empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Replaces earlier content. A short write counts as failure, so a test stops before it runs the
// program on half an input.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// "12-31-2001 23:59:00" for the label "2001-12-31 24:00", worked out apart from the writer.
QString expectedTimestep(const QString &label)
{
    // The label must have the form year-month-day, then a space and the time; at(1) and at(2) rely
    // on that. One-digit parts are padded, so "2001-1-5 24:00" gives "01-05-2001 23:59:00". The
    // hour 24:00 is replaced by 23:59:00, which keeps the timestep on the same date.
    const QStringList date = label.section(QLatin1Char(' '), 0, 0).split(QLatin1Char('-'));
    return QStringLiteral("%1-%2-%3 23:59:00")
        .arg(date.at(1).rightJustified(2, QLatin1Char('0')),
            date.at(2).rightJustified(2, QLatin1Char('0')), date.at(0));
}

// The table holds the exact double; the TSB file the same value with 12 decimals.
bool sameNumber(const QString &text, double value)
{
    // A missing value has no number to compare, so only the exact text NaN is accepted for it.
    if (!std::isfinite(value))
        return text == QLatin1String("NaN");
    bool ok = false;
    return std::fabs(text.toDouble(&ok) - value) <= 1e-12 * std::max(1.0, std::fabs(value)) && ok;
}

// Interpolates linearly between the two sorted values around position (n - 1) * p. For 10, 20, 40
// and p = 0.25 the position is 0.5, so the result is 10 + 0.5 * 10 = 15. The vector is taken by
// value, so sorting leaves the caller's order alone.
double quantile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // This has to come before the position is computed: size() is unsigned, and 0 - 1 would wrap
    // to a huge number.
    if (values.empty())
        return std::nan("");
    const double h = double(values.size() - 1) * p;
    const size_t j = size_t(h);
    // At p = 1, or with a single value, j is already the last index and there is no right-hand
    // neighbour to interpolate with.
    return j + 1 < values.size() ? values[j] + (h - double(j)) * (values[j + 1] - values[j])
                                 : values[j];
}

} // namespace

// Qt Test calls the private slots as tests, except init, which it calls before each test and each
// data row, and the _data methods, which fill the rows for the test of the same name.
class TablesEndToEndTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void tablesMatchTheResult();
    void statisticsOfASingleRun();
    void withoutTheOptionsNothingChanges();
    void strictExitStatus_data();
    void strictExitStatus();
    void failedTableKeepsEveryEarlierFile_data();
    void failedTableKeepsEveryEarlierFile();

private:
    QString path(const QString &name) const { return _dir->filePath(name); }
    // Owns the folder on disk: replacing or destroying the object removes the folder with
    // everything in it.
    std::unique_ptr<QTemporaryDir> _dir;
    QString _scenario; // a folder named like a study's scenario, comma and all
};

void TablesEndToEndTest::init()
{
    // A new folder for each test or data row, so no output of an earlier one can satisfy a file
    // comparison or upset a file count.
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    // The comma forces the Scenario field to be quoted in the CSV; without quotes the row would
    // split into one field too many.
    _scenario = QStringLiteral("dry, 2050");
    QVERIFY(QDir(_dir->path()).mkdir(_scenario));
    for (const char *name : { "ensemble-traces.tsb", "ensemble-traces-methods.txt" })
        QVERIFY(writeFile(path(_scenario + QLatin1Char('/') + QLatin1String(name)),
            fixture(QLatin1String(name))));
}

void TablesEndToEndTest::tablesMatchTheResult()
{
    // Three runs with the traces 2, 3 and 5, the last a year later; a missing value; a
    // name with a comma and a quote; a Latin-1 name; a flow stored with scale 1000.
    const QString folder = path(_scenario);
    // The values path goes in with a variable and the statistics path as a plain relative name.
    // The log check below expects the first one expanded to the full folder path and the second
    // one unchanged.
    const ProgramResult run = runProgram({ "-i", "ensemble-traces.tsb", "-c",
                                             "ensemble-traces-methods.txt", "-o", "annual.tsb",
                                             "-t", "$(YF_DIR)/values.csv", "-s", "stats.csv" },
        folder);
    QCOMPARE(run.exitCode, 0);
    // The same fixture is expected in withoutTheOptionsNothingChanges, so the two tests together
    // show that asking for tables leaves the annual result as it is.
    QCOMPARE(readFile(folder + "/annual.tsb"), fixture("ensemble-traces-annual.tsb"));
    const QByteArray log = readFile(folder + "/annual.log");
    QVERIFY(log.contains("Method control file: \nensemble-traces-methods.txt\nValues table file: \n"
        + QFile::encodeName(folder + "/values.csv") + "\nStatistics table file: \nstats.csv\n"));

    QBuffer annualText;
    annualText.setData(readFile(folder + "/annual.tsb"));
    annualText.open(QIODevice::ReadOnly);
    TsbPackage annual;
    QVERIFY(annual.read(&annualText).isOk());
    const int runs = annual.preamble()._numberOfRuns;
    // Must hold before the loop, because traces below has exactly three entries and is indexed by
    // run.
    QCOMPARE(runs, 3);

    const QList<QStringList> values = parseCsv(readFile(folder + "/values.csv"));
    QCOMPARE(values.first(),
        QStringList({ "Run Number", "Trace Number", "Object.Slot", "Timestep", "Slot Value", "Unit",
            "Scale", "Year", "Method", "Scenario" }));
    // Row 0 is the header. The index runs on through all three loops, which fixes the row order:
    // by run, then slot, then timestep.
    int row = 1;
    const int traces[] = { 2, 3, 5 };
    for (int k = 0; k < runs; ++k) {
        const TsbRun &annualRun = annual.run(k);
        for (int s = 0; s < annual.slotCount(); ++s) {
            const TsbSlot &slot = annual.slot(s);
            const TsbSeries series = annual.values(k, s);
            for (int y = 0; y < int(series.size()); ++y, ++row) {
                // Ends the test with a failure when the table is too short, since at() must not be
                // called past the end.
                QVERIFY(row < values.size());
                const QStringList &fields = values.at(row);
                QCOMPARE(fields.size(), 10);
                const QString label = annualRun._timesteps.at(y);
                QCOMPARE(fields.at(0), QString::number(k + 1));
                QCOMPARE(fields.at(1), QString::number(traces[k]));
                QCOMPARE(fields.at(2), slot._objectName + QLatin1Char('.') + slot._slotName);
                QCOMPARE(fields.at(3), expectedTimestep(label));
                QVERIFY2(sameNumber(fields.at(4), series[size_t(y)]), qPrintable(fields.at(4)));
                QCOMPARE(fields.at(5), slot._units.value(0));
                QCOMPARE(fields.at(6), QString::number(slot._scales.value(0)));
                QCOMPARE(fields.at(7), label.left(4));
                QCOMPARE(fields.at(8), slot._methods.value(0));
                QCOMPARE(fields.at(9), _scenario);
            }
        }
    }
    // Catches surplus rows, which the loops above would never visit.
    QCOMPARE(row, values.size());
    // The loops would pass just as well on plain data. This check and the next one make sure the
    // fixture really holds the Latin-1 name and the scale of 1000.
    QVERIFY(std::any_of(values.begin(), values.end(), [](const QStringList &fields) {
        return fields.at(2) == QString::fromLatin1("R\xe9servoir.Storage");
    }));
    QVERIFY(std::any_of(values.begin(), values.end(),
        [](const QStringList &fields) { return fields.at(6) == QLatin1String("1000"); }));

    // Statistics: per slot and distinct annual timestep (2000 and 2001 in the first two runs,
    // 2001 and 2002 in the third), over the runs that have it.
    const QList<QStringList> statistics = parseCsv(readFile(folder + "/stats.csv"));
    QCOMPARE(statistics.first(),
        QStringList({ "Object.Slot", "Unit", "Scale", "Method", "Year", "Timestep", "Scenario",
            "Runs", "Missing", "Min", "P10", "P25", "Median", "P75", "P90", "Max", "Mean" }));
    // A header and three years per slot, even though no run covers all three years.
    QCOMPARE(statistics.size(), 1 + annual.slotCount() * 3);
    row = 1;
    for (int s = 0; s < annual.slotCount(); ++s) {
        for (const QString year : { "2000", "2001", "2002" }) {
            const QStringList &fields = statistics.at(row++);
            QCOMPARE(fields.at(2), QString::number(annual.slot(s)._scales.value(0)));
            QCOMPARE(fields.at(4), year);
            QCOMPARE(fields.at(5), QStringLiteral("12-31-%1 23:59:00").arg(year));
            QCOMPARE(fields.at(6), _scenario);
            std::vector<double> present;
            int counted = 0;
            int missing = 0;
            for (int k = 0; k < runs; ++k) {
                // Gives -1 for a year the run doesn't have. Such a run counts neither as a run nor
                // as missing, so Runs should be 2 for 2000, 3 for 2001 and 1 for 2002.
                const int y = int(annual.run(k)._timesteps.indexOf(year + "-12-31 24:00"));
                if (y < 0)
                    continue;
                ++counted;
                const double value = annual.values(k, s)[size_t(y)];
                if (std::isfinite(value))
                    present.push_back(value);
                else
                    ++missing;
            }
            QCOMPARE(fields.at(7), QString::number(counted));
            QCOMPARE(fields.at(8), QString::number(missing));
            // In the order of columns 9 to 15: Min is the quantile at 0, Median the one at 0.5 and
            // Max the one at 1.
            const double ps[] = { 0, 0.1, 0.25, 0.5, 0.75, 0.9, 1 };
            for (int i = 0; i < 7; ++i) {
                const double expected = quantile(present, ps[i]);
                const double got = fields.at(9 + i).toDouble();
                QVERIFY2(std::isfinite(expected) ? std::fabs(got - expected) < 1e-9
                                                 : fields.at(9 + i) == QLatin1String("NaN"),
                    qPrintable(fields.join(QLatin1Char('|'))));
            }
        }
    }
}

void TablesEndToEndTest::statisticsOfASingleRun()
{
    // One run: every statistic of a year is that run's value, and the unit of a summed slot
    // is the result's ("cms summed over the year"). The columns are found by their names.
    QVERIFY(writeFile(path("small.tsb"), fixture("monthly-small.tsb")));
    QVERIFY(writeFile(path("small.txt"), fixture("monthly-small-methods.txt")));
    QCOMPARE(runProgram({ "-i", "small.tsb", "-c", "small.txt", "-o", "small-annual.tsb", "-s",
                            "small.stats.csv" },
                 _dir->path())
                 .exitCode,
        0);
    QBuffer annualText;
    annualText.setData(readFile(path("small-annual.tsb")));
    annualText.open(QIODevice::ReadOnly);
    TsbPackage annual;
    QVERIFY(annual.read(&annualText).isOk());
    QCOMPARE(annual.preamble()._numberOfRuns, 1);
    const QList<QStringList> statistics = parseCsv(readFile(path("small.stats.csv")));
    const QStringList header = statistics.first();
    // For an unknown column indexOf gives -1 and value() then an empty string, so a renamed column
    // fails the comparison instead of reading out of range.
    const auto field = [&header](const QStringList &row, const char *name) {
        return row.value(int(header.indexOf(QLatin1String(name))));
    };
    QCOMPARE(statistics.size(), 1 + annual.slotCount() * annual.run(0)._timeStepCount);
    int row = 1;
    for (int s = 0; s < annual.slotCount(); ++s) {
        const TsbSeries values = annual.values(0, s);
        for (size_t y = 0; y < values.size(); ++y) {
            const QStringList &fields = statistics.at(row++);
            QCOMPARE(field(fields, "Unit"), annual.slot(s)._units.value(0));
            QCOMPARE(field(fields, "Runs"), QStringLiteral("1"));
            QCOMPARE(field(fields, "Missing"), QStringLiteral("0"));
            for (const char *name : { "Min", "P10", "P25", "Median", "P75", "P90", "Max", "Mean" })
                QVERIFY2(sameNumber(field(fields, name), values[y]), qPrintable(fields.join('|')));
        }
    }
    QCOMPARE(annual.slot(0)._units.value(0), QStringLiteral("cms summed over the year"));
}

void TablesEndToEndTest::withoutTheOptionsNothingChanges()
{
    // The same run without -t and -s: the log has no table lines and nothing else is written.
    const QString folder = path(_scenario);
    QCOMPARE(runProgram({ "-i", "ensemble-traces.tsb", "-c", "ensemble-traces-methods.txt", "-o",
                            "annual.tsb" },
                 folder)
                 .exitCode,
        0);
    QCOMPARE(readFile(folder + "/annual.tsb"), fixture("ensemble-traces-annual.tsb"));
    QVERIFY(!readFile(folder + "/annual.log").contains("table file"));
    // The two input files, annual.tsb and annual.log.
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 4);
}

void TablesEndToEndTest::strictExitStatus_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("plain");
    QTest::addColumn<int>("strict");
    // The paths are relative to the scenario folder. A failure while processing is expected to
    // exit with 0, or with 2 under -e; a refused command line exits with 1 either way.
    const QStringList base { "-i", "ensemble-traces.tsb", "-o", "annual.tsb" };
    QTest::newRow("success") << (base + QStringList { "-c", "ensemble-traces-methods.txt" }) << 0
                             << 0;
    QTest::newRow("malformed control file") << (base + QStringList { "-c", "bad.txt" }) << 0 << 2;
    // Neither absent.txt nor the folder absent used further down is ever created by the test.
    QTest::newRow("missing control file") << (base + QStringList { "-c", "absent.txt" }) << 0 << 2;
    QTest::newRow("no method matches") << (base + QStringList { "-c", "none.txt" }) << 0 << 2;
    QTest::newRow("malformed source")
        << QStringList { "-i", "bad.tsb", "-o", "annual.tsb", "-c", "ensemble-traces-methods.txt" }
        << 0 << 2;
    QTest::newRow("unwritable table")
        << (base + QStringList { "-c", "ensemble-traces-methods.txt", "-t", "absent/v.csv" }) << 0
        << 2;
    QTest::newRow("end month refused")
        << (base + QStringList { "-c", "ensemble-traces-methods.txt", "-y", "13" }) << 1 << 1;
    QTest::newRow("missing option") << QStringList { "-o", "annual.tsb" } << 1 << 1;
}

void TablesEndToEndTest::strictExitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, plain);
    QFETCH(int, strict);
    const QString folder = path(_scenario);
    // Written here because init supplies only valid inputs. The first file lacks the colon after
    // the slot name, the second is well formed but names a slot that isn't in the source, and the
    // third announces a run and ends before it.
    QVERIFY(writeFile(folder + "/bad.txt", "Lake.Outflow Sum\n"));
    QVERIFY(writeFile(folder + "/none.txt", "Nothing.Here: Sum\n"));
    QVERIFY(writeFile(folder + "/bad.tsb", "number_of_runs:1\nEND_PACKAGE_PREAMBLE\n"));
    QCOMPARE(runProgram(arguments, folder).exitCode, plain);
    // -e stands anywhere an option may.
    QCOMPARE(runProgram(QStringList { "-e" } + arguments, folder).exitCode, strict);
    QCOMPARE(runProgram(arguments + QStringList { "-e" }, folder).exitCode, strict);
}

void TablesEndToEndTest::failedTableKeepsEveryEarlierFile_data()
{
    QTest::addColumn<QString>("valuesTable");
    QTest::addColumn<QString>("statisticsTable");
    // In bytes, with 0 for no limit.
    QTest::addColumn<int>("sizeLimit");
    // The table path as the log must name it, which is the path given on the command line.
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("values table in a missing folder")
        << "absent/values.csv" << "stats.csv" << 0 << "absent/values.csv"
        << QByteArray("No such file or directory");
    QTest::newRow("statistics table in a missing folder")
        << "values.csv" << "absent/stats.csv" << 0 << "absent/stats.csv"
        << QByteArray("No such file or directory");
    QTest::newRow("tables past a file-size limit the result fits in")
        << "values.csv" << "stats.csv" << 3000 << "values.csv" << QByteArray("File too large");
}

void TablesEndToEndTest::failedTableKeepsEveryEarlierFile()
{
    QFETCH(QString, valuesTable);
    QFETCH(QString, statisticsTable);
    QFETCH(int, sizeLimit);
    QFETCH(QString, failing);
    QFETCH(QByteArray, reason);
    QString folder = path(_scenario);
    // The name is 112 characters long and stands in each row, so 27 rows of it alone pass 3000
    // bytes.
    if (sizeLimit > 0) {
        // Each row names the scenario: with a long name the tables outgrow the result.
        folder = path(QStringLiteral("Hydrology=Stress Test 2050 (dry), Demand=High growth, "
                                     "Policy=Drought Contingency Plan revision 3, Run=400 traces"));
        QVERIFY(QDir().mkpath(folder));
        // init copied the inputs only to the shorter-named folder, so this one needs its own.
        for (const char *name : { "ensemble-traces.tsb", "ensemble-traces-methods.txt" })
            QVERIFY(writeFile(folder + QLatin1Char('/') + QLatin1String(name),
                fixture(QLatin1String(name))));
    }
    // All three outputs exist beforehand with known content, so a run that replaced even one of
    // them before failing shows up.
    const QByteArray old = "the previous file\n";
    for (const char *name : { "annual.tsb", "values.csv", "stats.csv" })
        QVERIFY(writeFile(folder + QLatin1Char('/') + QLatin1String(name), old));
    // Stays empty when there is no limit.
    std::function<void()> setup;
    if (sizeLimit > 0) {
        setup = [sizeLimit] {
            // Soft and hard limit are equal, so an unprivileged process can't raise its limit
            // again. By default a write past it ends the process with SIGXFSZ; the expected exit
            // code and the "File too large" message therefore also require the program to survive
            // that signal.
            const struct rlimit bound = { rlim_t(sizeLimit), rlim_t(sizeLimit) };
            (void)setrlimit(RLIMIT_FSIZE, &bound);
        };
        // The result alone would fit.
        QVERIFY(fixture("ensemble-traces-annual.tsb").size() < sizeLimit);
    }
    // -t appears twice with the same path. The exit code must still be 2, so the repetition may
    // not be refused as a command line error, which would give 1.
    const ProgramResult run = runProgram({ "-i", "ensemble-traces.tsb", "-c",
                                             "ensemble-traces-methods.txt", "-o", "annual.tsb",
                                             "-t", valuesTable, "-s", statisticsTable, "-t",
                                             valuesTable, "-e" },
        folder, {}, setup);
    QCOMPARE(run.exitCode, 2);
    const QByteArray log = readFile(folder + "/annual.log");
    // endsWith also requires that nothing is logged after the error.
    QVERIFY2(log.endsWith("Yearfold Error: \nCannot write table file " + failing.toUtf8() + ": "
                 + reason + "\n\n"),
        log.right(300).constData());
    for (const char *name : { "annual.tsb", "values.csv", "stats.csv" })
        QCOMPARE(readFile(folder + QLatin1Char('/') + QLatin1String(name)), old);
    // Two inputs, the three old outputs and the log. Hidden files are counted too, so a temporary
    // file left behind under a dotted name would make it seven.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 6);
}

// Creates an application object without a GUI, so the tests need no display. The class is declared
// in a .cpp file, which is why its moc output is included at the end.
QTEST_GUILESS_MAIN(TablesEndToEndTest)
#include "TablesEndToEndTest.moc"
