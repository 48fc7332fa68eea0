/*
 * Runs a study of two scenarios in process, on four threads, and checks from inside the scenario
 * observer what a report would receive. The settings take their rows from the aggregation table,
 * so that is read first; the outputs are opened before the run and committed after it. The
 * observer notes the name of the scenario it is called for, and the end of the test compares those
 * names with the order in the settings.
 */
#include "study/StudyRun.h"
#include "study/AggregationTable.h"
#include "study/StudyOutputs.h"
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

// The study in process, on the fixture of tests/data/study (see StudyEndToEndTest): what a
// report reads of it.
class StudyRunTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void observerSeesEachScenarioInOrder();
};

void StudyRunTest::observerSeesEachScenarioInOrder()
{
    const QString data = QStringLiteral(YEARFOLD_TEST_DATA "/study");
    AggregationTable table;
    QVERIFY(table.read(data + QStringLiteral("/aggregation.csv")).isOk());
    StudySettings settings;
    settings.rows = table.rows();
    settings.scenarios = { { QStringLiteral("dry"), data + QStringLiteral("/dry") },
        { QStringLiteral("Wet"), data + QStringLiteral("/wet") } };
    settings.missing = StudyMissingValues::Keep;
    settings.fractions = { 0.1, 0.5 };
    settings.percentileNames = QStringList { QStringLiteral("P10"), QStringLiteral("P50") };
    settings.threads = 4;
    StudyRun study(settings);
    QCOMPARE(study.files().size(), size_t(4)); // each scenario's two files, once each

    QStringList seen;
    // The lambda works on the test's own locals by reference, so they must outlive run(). A failed
    // QCOMPARE in it returns from the lambda alone: the scenario's name is then not appended, and
    // the study goes on.
    study.setScenarioObserver([&](int scenario, const std::vector<StudyVariable> &variables,
                                  const std::vector<std::vector<StudyStatistic>> &statistics) {
        QCOMPARE(variables.size(), size_t(23));
        QCOMPARE(statistics.size(), variables.size());
        QCOMPARE(variables.front().name, QStringLiteral("Dec Elevation"));
        QCOMPARE(variables.front().runs.size(), size_t(2));
        QCOMPARE(variables.front().slot, QStringLiteral("Lake.Pool Elevation"));
        QCOMPARE(variables.front().unit, QStringLiteral("ft"));
        QCOMPARE(variables.back().name, QStringLiteral("Basin.Shortage")); // slot all
        QCOMPARE(variables.back().slot, QStringLiteral("Basin.Shortage"));
        QCOMPARE(variables.back().unit, QStringLiteral("acre-ft"));
        // December 2000: 1081 and 1082 in dry, 10 more in wet; no statistics table is asked
        // for, the statistics are made all the same.
        const StudyStatistic &december = statistics.front().front();
        QCOMPARE(december.year, 2000);
        QCOMPARE(december.month, 12);
        QCOMPARE(december.traces, 2);
        QCOMPARE(december.missing, 0);
        const double low = scenario == 0 ? 1081 : 1091;
        // With two traces one foot apart, fraction p lies at low + p. For dry that is 1081.1 at
        // 0.1 and 1081.5 at 0.5, between the smallest, 1081, and the largest, 1082; the last entry
        // is the mean, again 1081.5.
        const std::vector<double> expected { low, low + 0.1, low + 0.5, low + 1, low + 0.5 };
        QCOMPARE(december.values.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            QVERIFY(std::fabs(december.values[i] - expected[i]) < 1e-9);
        seen.append(settings.scenarios[size_t(scenario)].name);
    });
    // Declared before the outputs, so it is destroyed after them.
    QTemporaryDir folder;
    StudyOutputs outputs;
    const int values = outputs.add(folder.filePath(QStringLiteral("study.csv")));
    QVERIFY(outputs.open().isOk());
    const QStringList failures = study.run(outputs, values, -1);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    QVERIFY(outputs.commit().isOk());
    QCOMPARE(seen, QStringList({ "dry", "Wet" }));
    QCOMPARE(study.rowsWritten(), qint64(272));
}

QTEST_APPLESS_MAIN(StudyRunTest)
#include "StudyRunTest.moc"
