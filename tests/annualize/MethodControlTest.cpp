/*
 * Checks how a method control file becomes one method name per slot of a package: accepted syntax,
 * error texts, which rule wins, and failing reads. Most tests write control bytes to a file in a
 * shared temporary folder, build the same five-slot package and compare the Status and the method
 * list the engine gives back. That list runs parallel to the package's slots, and an empty string
 * in it means no rule matched. The generated-rules and read-error tests pass a device to the
 * engine instead of a file name. The control file is truncated and rewritten on each use, so rows
 * do not see each other's rules.
 */
#include "annualize/AnnualizeTsb.h"
#include "tests/tsb/TsbTestDevices.h"
#include "utils/Diagnostics.h"
#include <QBuffer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Fills just the three fields that rules are matched against; the others keep what default
// construction gives them.
TsbSlot slot(const QString &type, const QString &object, const QString &name)
{
    TsbSlot s;
    s._objectType = type;
    s._objectName = object;
    s._slotName = name;
    return s;
}

// Reservoir and Res* are LevelPowerReservoirs; City is a WaterUser.
void fillSlots(TsbPackage &package)
{
    // The order matters, because expected method lists are positional: index 0 is
    // Reservoir.Outflow and index 4 is Cité.Diversion. One slot name has a dot inside, one object
    // name a star inside. fromLatin1 is needed for Cité, since a plain literal is read as UTF-8,
    // where a lone 0xe9 byte is invalid.
    const QList<TsbSlot> slots = {
        slot("LevelPowerReservoir", "Reservoir", "Outflow"),
        slot("LevelPowerReservoir", "Reservoir", "Pool.Elevation"),
        slot("LevelPowerReservoir", "Res*", "Outflow"),
        slot("WaterUser", "City", "Outflow"),
        slot("WaterUser", QString::fromLatin1("Cit\xe9"), "Diversion"),
    };
    package.setSlotCount(int(slots.size()));
    // Slots are stored by index, so the count is set before this loop.
    for (int i = 0; i < slots.size(); ++i)
        package.setSlot(i, slots.at(i));
}

} // namespace

class MethodControlTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lines_data();
    void lines();
    void assignment_data();
    void assignment();
    void missingFileGivesTheOpenError();
    void firstMatchOnGeneratedRules();
    void readErrorIsNoEndOfFile();
    void diagnostics();

private:
    Status assign(const QByteArray &control, QStringList &methods);
    // Lives as long as the test object, so all tests share it, and is deleted with it.
    QTemporaryDir _dir;
};

// Runs the engine once from a real file. The caller's list is passed on as it came, so a test can
// preload it and see whether an error leaves it alone. If the control file cannot be written, the
// Status carries a text that no row expects.
Status MethodControlTest::assign(const QByteArray &control, QStringList &methods)
{
    const QString path = _dir.filePath(QStringLiteral("methods.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return Status("cannot write the control file");
    file.write(control);
    // Closed before the engine opens the file by name; otherwise bytes still in QFile's buffer
    // could be missing from what it reads.
    file.close();
    AnnualizeTsb engine;
    (void)engine.setControlFileName(path);
    TsbPackage package;
    fillSlots(package);
    return engine.assignMethods(package, methods);
}

void MethodControlTest::lines_data()
{
    QTest::addColumn<QByteArray>("line");
    // An empty message marks a row that must succeed; in the other rows outflowMethod is not
    // looked at.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("outflowMethod"); // the method of Reservoir.Outflow on success
    const QString prefix = QStringLiteral("Method Control File Error: ");
    QTest::newRow("blanks everywhere")
        << QByteArray(" \t Reservoir . Outflow :  Sum \t") << QString() << "Sum";
    // Methods are recognised in any case but come back in their fixed spelling, so sumnan gives
    // SumNaN.
    QTest::newRow("any letter case")
        << QByteArray("Reservoir.Outflow: sumnan") << QString() << "SumNaN";
    QTest::newRow("Salinity is accepted")
        << QByteArray("Reservoir.Outflow: Salinity") << QString() << "Salinity";
    QTest::newRow("no colon") << QByteArray("Reservoir.Outflow")
                              << prefix + "Colon not found in line \n\"Reservoir.Outflow\""
                              << "";
    // The error quotes the line without its outer blanks: the two spaces before Reservoir and
    // after the colon are gone.
    QTest::newRow("method blank") << QByteArray("  Reservoir.Outflow:  ")
                                  << prefix + "Method is blank in line \n\"Reservoir.Outflow:\""
                                  << "";
    QTest::newRow("no dot") << QByteArray("Reservoir Outflow: Sum")
                            << prefix
            + "Dot separator not found in line \n\"Reservoir Outflow: Sum\""
                            << "";
    QTest::newRow("slot blank") << QByteArray("Reservoir.: Sum")
                                << prefix + "Slot name is blank in line \n\"Reservoir.: Sum\""
                                << "";
    QTest::newRow("object blank") << QByteArray(".Outflow: Sum")
                                  << prefix + "Object name is blank in line \n\".Outflow: Sum\""
                                  << "";
    QTest::newRow("unknown method")
        << QByteArray("Reservoir.Outflow: Median")
        << prefix + "Unknown method specified in line \n\"Reservoir.Outflow: Median\""
        << "";
    // The text after the colon is taken as the method, here Outflow.Sum, so the dot in it never
    // serves as the separator between object and slot.
    QTest::newRow("dot after the last colon")
        << QByteArray("Reservoir:Outflow.Sum")
        << prefix + "Unknown method specified in line \n\"Reservoir:Outflow.Sum\""
        << "";
    // This line has two faults, no dot and an unknown method. Only the second is reported, which
    // fixes the order of the checks.
    QTest::newRow("the method is checked before the dot")
        << QByteArray("ReservoirOutflow: Median")
        << prefix + "Unknown method specified in line \n\"ReservoirOutflow: Median\""
        << "";
}

void MethodControlTest::lines()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, message);
    QFETCH(QString, outflowMethod);
    // A preloaded entry shows both outcomes: success must replace it, and an error must leave the
    // list exactly as it was.
    QStringList methods = { QStringLiteral("kept") };
    // The rows hold no line feed; it is added here.
    const Status status = assign(line + "\n", methods);
    if (message.isEmpty()) {
        QVERIFY2(status.isOk(), qPrintable(status.message()));
        QCOMPARE(methods.at(0), outflowMethod);
    } else {
        QCOMPARE(status.message(), message);
        QCOMPARE(methods, QStringList { QStringLiteral("kept") });
    }
}

void MethodControlTest::assignment_data()
{
    QTest::addColumn<QByteArray>("control");
    QTest::addColumn<QStringList>("methods");
    // Slots: Reservoir.Outflow, Reservoir.Pool.Elevation, Res*.Outflow, City.Outflow,
    // Cité.Diversion.
    QTest::newRow("wildcard first wins") << QByteArray("*.Outflow: Max\nReservoir.Outflow: Sum\n")
                                         << QStringList { "Max", "", "Max", "Max", "" };
    // The same two rules in the opposite order. Reservoir.Outflow now gets Sum, while Res* and
    // City still fall through to the wildcard's Max.
    QTest::newRow("specific first wins") << QByteArray("Reservoir.Outflow: Sum\n*.Outflow: Max\n")
                                         << QStringList { "Sum", "", "Max", "Max", "" };
    // The name is split at the first dot, so the object part is LevelPowerReservoir and the slot
    // part Pool.Elevation. The object part equals a slot's type, which is enough to match.
    // WaterUser.* reaches both City and Cité in the same way.
    QTest::newRow("object type and dotted slot name")
        << QByteArray("LevelPowerReservoir.Pool.Elevation: End\nWaterUser.*: MinNaN\n")
        << QStringList { "", "End", "", "MinNaN", "MinNaN" };
    QTest::newRow("case matters, a star inside is a character") << QByteArray(
        "reservoir.Outflow: Sum\nRes*.Outflow: Begin\n") << QStringList { "", "", "Begin", "", "" };
    // Empty and blank lines are skipped without an error, and the average rule after them still
    // reaches all five slots.
    QTest::newRow("everything") << QByteArray("\n   \n*.*: average\n")
                                << QStringList { "Average", "Average", "Average", "Average",
                                       "Average" };
    // The byte 0xe9 in the file must compare equal to the é in the slot's name, so the file is
    // read as Latin-1 and not as UTF-8.
    QTest::newRow("Latin-1 names match")
        << QByteArray("Cit\xe9.Diversion: EndNaN") << QStringList { "", "", "", "", "EndNaN" };
    // No rules at all is a success with every slot unmatched, not an error.
    QTest::newRow("empty file") << QByteArray() << QStringList { "", "", "", "", "" };
    // The carriage return must not become part of the method Sum, the line with only a tab counts
    // as blank, and the last rule counts although no line feed ends it.
    QTest::newRow("CRLF and no final line end")
        << QByteArray("City.Outflow: Sum\r\n\t\r\nReservoir.*: BeginNaN")
        << QStringList { "BeginNaN", "BeginNaN", "", "Sum", "" };
}

void MethodControlTest::assignment()
{
    QFETCH(QByteArray, control);
    QFETCH(QStringList, methods);
    QStringList assigned;
    const Status status = assign(control, assigned);
    QVERIFY2(status.isOk(), qPrintable(status.message()));
    // Comparing whole lists also checks the length: one entry per slot, matched or not.
    QCOMPARE(assigned, methods);
}

void MethodControlTest::missingFileGivesTheOpenError()
{
    AnnualizeTsb engine;
    (void)engine.setControlFileName(_dir.filePath(QStringLiteral("absent.txt")));
    TsbPackage package;
    QStringList methods;
    // The expected text comes from a failing open of the same path, so the test does not depend on
    // the platform's wording or language.
    QFile absent(_dir.filePath(QStringLiteral("absent.txt")));
    QVERIFY(!absent.open(QIODevice::ReadOnly | QIODevice::Text));
    QCOMPARE(engine.assignMethods(package, methods).message(), absent.errorString());
}

void MethodControlTest::firstMatchOnGeneratedRules()
{
    // Rule sets with overlapping wildcards, types and duplicates against the straightforward
    // scan: the first rule whose object is the slot's name, its type or "*" and whose slot is
    // the slot's name or "*". Some rounds have no wildcards, some many, some objects "*".
    const QStringList objects { "R1", "R2", "Res", "City", "Lake" };
    const QStringList types { "Reservoir", "WaterUser", "Lake" }; // "Lake" is a name and a type
    const QStringList slotNames { "Outflow", "Storage", "Pool.Elevation", "Inflow" };
    const QStringList methodNames { "Sum", "Max", "EndNaN", "Salinity", "Begin" };
    // A fixed seed gives the same 400 rounds on each run, so a failure can be repeated.
    QRandomGenerator random(77);
    for (int round = 0; round < 400; ++round) {
        TsbPackage package;
        // The upper bound is excluded: 1 to 29 slots, and further down 0 to 24 rules.
        const int slotCount = int(random.bounded(1, 30));
        const int wildcards = int(random.bounded(4)); // in 4: none, one, two, three
        package.setSlotCount(slotCount);
        for (int i = 0; i < slotCount; ++i)
            package.setSlot(i,
                slot(types.at(random.bounded(int(types.size()))),
                    random.bounded(20) == 0 ? QStringLiteral("*")
                                            : objects.at(random.bounded(int(objects.size()))),
                    slotNames.at(random.bounded(int(slotNames.size())))));
        QByteArray control;
        QList<QStringList> rules; // object, slot, method
        const int ruleCount = int(random.bounded(0, 25));
        for (int r = 0; r < ruleCount; ++r) {
            // About one rule in three names a type instead of an object. Lake is in both pools, so
            // such a rule can match one slot by name and another by type.
            const QStringList &objectPool = random.bounded(3) == 0 ? types : objects;
            // With wildcards at 0 the comparison is never true; at 3 it is true for the draws 0, 1
            // and 2, so three quarters of the objects become a star.
            const QString object = int(random.bounded(4)) < wildcards
                ? QStringLiteral("*")
                : objectPool.at(random.bounded(int(objectPool.size())));
            const QString slotName = int(random.bounded(4)) < wildcards
                ? QStringLiteral("*")
                : slotNames.at(random.bounded(int(slotNames.size())));
            const QString method = methodNames.at(random.bounded(int(methodNames.size())));
            // The same rule is kept as a list for the plain scan and as text for the engine, for
            // example "Res.Outflow: Max". Both must stay in the same order, because the first
            // match decides.
            rules.append({ object, slotName, method });
            control += (object + QLatin1Char('.') + slotName + QStringLiteral(": ") + method)
                           .toLatin1()
                + '\n';
        }
        QStringList expected;
        for (int i = 0; i < slotCount; ++i) {
            const TsbSlot &s = package.slot(i);
            QString method;
            for (const QStringList &rule : rules) {
                const bool object = rule[0] == s._objectName || rule[0] == s._objectType
                    || rule[0] == QLatin1String("*");
                if (object && (rule[1] == s._slotName || rule[1] == QLatin1String("*"))) {
                    method = rule[2];
                    // Stopping here makes the first match win; without it the last one would. A
                    // slot that no rule matches keeps the empty method.
                    break;
                }
            }
            expected.append(method);
        }
        QBuffer file;
        // QBuffer takes new data only while it is closed, so this comes before open().
        file.setData(control);
        file.open(QIODevice::ReadOnly);
        AnnualizeTsb engine;
        QStringList assigned;
        QVERIFY(engine.assignMethods(file, package, assigned).isOk());
        QCOMPARE(assigned, expected);
    }
}

void MethodControlTest::readErrorIsNoEndOfFile()
{
    // The device fails after the first rule: the rules after it must not go missing silently.
    AnnualizeTsb engine;
    (void)engine.setControlFileName(QStringLiteral("methods.txt"));
    TsbPackage package;
    fillSlots(package);
    const QByteArray rules = "*.Outflow: Sum\nCity.*: Max\n";
    // The first rule with its line feed is exactly 15 bytes long, so the device fails on a line
    // boundary, where an error is easiest to mistake for the end of the file.
    UnreadableDevice device(rules, 15);
    QStringList methods { QStringLiteral("untouched") };
    QCOMPARE(engine.assignMethods(device, package, methods).message(),
        QStringLiteral("Cannot read method control file: methods.txt: Input/output error"));
    // The first rule was readable and matches three slots, yet nothing of it may reach the
    // caller's list.
    QCOMPARE(methods, QStringList { QStringLiteral("untouched") });
}

void MethodControlTest::diagnostics()
{
    // ignoreMessage() also expects: the test fails if one of these seven messages does not arrive.
    // The inner quotes and the blank before the closing one are part of the printed text.
    QTest::ignoreMessage(QtDebugMsg, "Yearfold Starting assignment of methods to slots ");
    QTest::ignoreMessage(QtDebugMsg, "Yearfold \"Reservoir.Outflow assigned method of Sum\" ");
    QTest::ignoreMessage(QtDebugMsg,
        "Yearfold \"Reservoir.Pool.Elevation HAD NO METHOD MATCH IN METHOD "
        "CONTROL FILE\" ");
    QTest::ignoreMessage(
        QtDebugMsg, "Yearfold \"Res*.Outflow HAD NO METHOD MATCH IN METHOD CONTROL FILE\" ");
    QTest::ignoreMessage(
        QtDebugMsg, "Yearfold \"City.Outflow HAD NO METHOD MATCH IN METHOD CONTROL FILE\" ");
    // A dot stands for the accented letter, so the pattern itself stays plain ASCII.
    QTest::ignoreMessage(
        QtDebugMsg, QRegularExpression(QStringLiteral("^Yearfold \"Cit.\\.Diversion HAD NO")));
    QTest::ignoreMessage(QtDebugMsg, "Yearfold Finished assigning methods to slots ");
    (void)UtilsNS::setDiagEnabled(true);
    QStringList methods;
    QVERIFY(assign("Reservoir.Outflow: Sum\n", methods).isOk());
    (void)UtilsNS::setDiagEnabled(false);
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(MethodControlTest)
#include "MethodControlTest.moc"
