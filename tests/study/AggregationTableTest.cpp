/*
 * Feeds small CSV texts to AggregationTable::read and checks either the rows it yields or the
 * exact message it fails with. Each text passes through readTable, which wraps it in a memory
 * buffer and hands back the Status, while the rows land in the caller's table. A test therefore
 * looks at the Status first and reads rows() only after it. Where the header itself is not the
 * subject, the texts share one header line, and their fields must follow its order. Evaluations
 * are computed on rows that were read from text, so parsing and arithmetic are tested together.
 */
#include "study/AggregationTable.h"
#include <QBuffer>
#include <QtTest>
#include <cmath>

namespace {

// The default name is spelled out in the messages faults_data expects, so the two must change
// together.
Status readTable(const QByteArray &text, AggregationTable &table,
    const QString &name = QStringLiteral("agg.csv"))
{
    QBuffer buffer;
    // The data must be set before the buffer is opened, as QBuffer ignores setData while it is
    // open. Opening without QIODevice::Text keeps CRLF as written, so the table's own handling of
    // line ends is what gets tested.
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    return table.read(buffer, name);
}

// Seven columns, so a row below needs six commas outside quotes: "f.tsb,A.B,July,,,,ok" leaves
// summary, eval and t_s empty. The line end belongs to the constant, so rows can be appended
// directly.
const QByteArray header = "file,slot,period,summary,eval,t_s,variable\n";

} // namespace

// Qt Test runs the private slots by name: X_data fills a table once, then X runs once for each of
// its rows. A renamed test needs its _data function renamed with it.
class AggregationTableTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readsRowsByColumnName();
    void readsPeriodsSummariesAndEvaluations_data();
    void readsPeriodsSummariesAndEvaluations();
    void evaluates_data();
    void evaluates();
    void faults_data();
    void faults();
    void faultsOfATableNamedWithPercentSigns();
};

void AggregationTableTest::readsRowsByColumnName()
{
    // Any column order, columns of its own ignored, quoted fields (a comma, a quote, a line
    // end), NA and empty fields missing, a byte order mark, CRLF line ends, a blank line
    // (still a row of the spreadsheet), and "all".
    AggregationTable table;
    // The columns stand in another order than in the shared header, so a reader that went by
    // position would fail here. The hex escapes of the byte order mark end at the "n" of note only
    // because n is no hex digit; a first column starting with a to f would be swallowed by the
    // escape.
    const Status status =
        readTable("\xef\xbb\xbfnote,variable,t_s,eval,summary,period,slot,file\r\n"
                  "x,\"Min \"\"Dec\"\", Lake\",NA,,NA,December,Lake.Pool "
                  "Elevation,res.tsb\r\n"
                  "\r\n"
                  "\"two\r\nlines\",,,,max,cy,all,sub/annual.tsb\r\n",
            table);
    QVERIFY2(status.isOk(), qPrintable(status.message()));
    QCOMPARE(table.rows().size(), size_t(2));
    const AggregationRow &first = table.rows()[0];
    // Rows count as in a spreadsheet: the header is row 1, so the first data row is 2.
    QCOMPARE(first.row, 2);
    QCOMPARE(first.file, QStringLiteral("res.tsb"));
    QCOMPARE(first.slot, QStringLiteral("Lake.Pool Elevation"));
    // Inside quotes a doubled quote stands for one quote and the comma does not end the field.
    QCOMPARE(first.variable, QStringLiteral("Min \"Dec\", Lake"));
    QVERIFY(first.period == AggregationRow::Period::Month);
    QCOMPARE(first.month, 12);
    QVERIFY(first.summary == AggregationRow::Summary::None);
    QVERIFY(first.evaluation == AggregationRow::Evaluation::None);
    // The t_s field holds NA, which must read as absent and not as a factor.
    QVERIFY(!first.hasFactor);
    const AggregationRow &second = table.rows()[1];
    // The blank line took number 3, though it yields no entry in rows().
    QCOMPARE(second.row, 4);
    // This row leaves its variable empty and still passes, which is allowed with "all"; for a
    // single slot the same gap is a fault, see "no variable" in faults_data.
    QVERIFY(second.allSlots);
    QCOMPARE(second.file, QStringLiteral("sub/annual.tsb"));
    QVERIFY(second.period == AggregationRow::Period::CalendarYear);
    QVERIFY(second.summary == AggregationRow::Summary::Max);
}

void AggregationTableTest::readsPeriodsSummariesAndEvaluations_data()
{
    QTest::addColumn<QString>("period");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("evaluation");
    QTest::addColumn<QString>("threshold");
    // The period travels as an int, so the enum needs no registration with Qt's meta types.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("tableMonth");
    using P = AggregationRow::Period;
    QTest::newRow("asis") << "asis"
                          << ""
                          << ""
                          << "" << int(P::AsIs) << 0 << 0;
    QTest::newRow("a month") << "July"
                             << ""
                             << ""
                             << "" << int(P::Month) << 7 << 7;
    // The month is recognised in any case, but periodText must keep the spelling of the file,
    // "jULY".
    QTest::newRow("a month in any case") << "jULY"
                                         << ""
                                         << ""
                                         << "" << int(P::Month) << 7 << 7;
    QTest::newRow("eocy") << "eocy"
                          << ""
                          << "<"
                          << "1075" << int(P::EndOfCalendarYear) << 12 << 12;
    // The two month numbers part here: the water year ends in September, so month is 9, while
    // tableMonth() files the value under 12.
    QTest::newRow("eowy") << "eowy"
                          << ""
                          << ""
                          << "" << int(P::EndOfWaterYear) << 9 << 12;
    QTest::newRow("a month with a summary") << "March"
                                            << "max"
                                            << ""
                                            << "" << int(P::Month) << 3 << 3;
    // A whole year has no single month, so month is 0 and tableMonth() is 12. The threshold
    // without an evaluation is a factor and must be accepted.
    QTest::newRow("cy") << "cy"
                        << "sum"
                        << ""
                        << ".001" << int(P::CalendarYear) << 0 << 12;
    QTest::newRow("wy") << "wy"
                        << "median"
                        << "[]"
                        << "1-2" << int(P::WaterYear) << 0 << 12;
}

void AggregationTableTest::readsPeriodsSummariesAndEvaluations()
{
    QFETCH(QString, period);
    QFETCH(QString, summary);
    QFETCH(QString, evaluation);
    QFETCH(QString, threshold);
    QFETCH(int, kind);
    QFETCH(int, month);
    QFETCH(int, tableMonth);
    AggregationTable table;
    // The four-argument arg() replaces all markers in one pass, so a value put in is not searched
    // for markers again. The fields are unquoted here, so the data must not contain commas.
    const Status status = readTable(header
            + QStringLiteral("f.tsb,A.B,%1,%2,%3,%4,v\n")
                  .arg(period, summary, evaluation, threshold)
                  .toUtf8(),
        table);
    QVERIFY2(status.isOk(), qPrintable(status.message()));
    // front() needs at least one row; the check above has left the function if reading failed, and
    // a table without rows is itself a failure.
    const AggregationRow &row = table.rows().front();
    QCOMPARE(int(row.period), kind);
    QCOMPARE(row.month, month);
    QCOMPARE(row.tableMonth(), tableMonth);
    QCOMPARE(row.periodText, period);
}

void AggregationTableTest::evaluates_data()
{
    QTest::addColumn<QString>("evaluation");
    QTest::addColumn<QString>("threshold");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("expected");
    // With an evaluation the result is 1 when the value meets it and 0 when it does not. The rows
    // sit on the thresholds because that is where < and <= differ: 1075 gives 0 for < 1075 and 1
    // for <= 1075.
    QTest::newRow("< below") << "<"
                             << "1075" << 1074.9 << 1.0;
    QTest::newRow("< at") << "<"
                          << "1075" << 1075.0 << 0.0;
    QTest::newRow("<= at") << "<="
                           << "1075" << 1075.0 << 1.0;
    QTest::newRow("> at") << ">"
                          << "1075" << 1075.0 << 0.0;
    QTest::newRow(">= at") << ">="
                           << "1075" << 1075.0 << 1.0;
    QTest::newRow("== at") << "=="
                           << "20" << 20.0 << 1.0;
    QTest::newRow("== off") << "=="
                            << "20" << 20.5 << 0.0;
    QTest::newRow("!= at") << "!="
                           << "20" << 20.0 << 0.0;
    QTest::newRow("[] at the low end") << "[]"
                                       << "1050-1075" << 1050.0 << 1.0;
    QTest::newRow("[] at the high end") << "[]"
                                        << "1050-1075" << 1075.0 << 1.0;
    // A square bracket includes its end of the range and a round one leaves it out, so 1075 is
    // outside [1050, 1075) but inside (1050, 1075].
    QTest::newRow("[) at the high end") << "[)"
                                        << "1050-1075" << 1075.0 << 0.0;
    QTest::newRow("(] at the low end") << "(]"
                                       << "1050-1075" << 1050.0 << 0.0;
    QTest::newRow("(] at the high end") << "(]"
                                        << "1050-1075" << 1075.0 << 1.0;
    QTest::newRow("() inside") << "()"
                               << "1050-1075" << 1060.0 << 1.0;
    QTest::newRow("() outside") << "()"
                                << "1050-1075" << 1049.0 << 0.0;
    // Blanks inside the brackets and around the dash do not count.
    QTest::newRow("( ] with blanks") << "( ]"
                                     << "1050 - 1075" << 1075.0 << 1.0;
    // Only the dash after a complete number separates the ends; the others are signs. "-10--5"
    // reads as -10 to -5, and -7 lies within it.
    QTest::newRow("a range of negative numbers") << "[]"
                                                 << "-10--5" << -7.0 << 1.0;
    // The dash of an exponent does not split the range either: "1e-3-2e1" is 0.001 to 20.
    QTest::newRow("a range with exponents") << "[]"
                                            << "1e-3-2e1" << 0.5 << 1.0;
    // Without an evaluation the number multiplies the value: 46500 times .001 is 46.5.
    QTest::newRow("a factor") << ""
                              << ".001" << 46500.0 << 46.5;
    QTest::newRow("no evaluation") << ""
                                   << "" << 3.25 << 3.25;
}

void AggregationTableTest::evaluates()
{
    QFETCH(QString, evaluation);
    QFETCH(QString, threshold);
    QFETCH(double, value);
    QFETCH(double, expected);
    AggregationTable table;
    const Status status = readTable(header
            + QStringLiteral("f.tsb,A.B,cy,max,\"%1\",\"%2\",v\n")
                  .arg(evaluation, threshold)
                  .toUtf8(),
        table);
    QVERIFY2(status.isOk(), qPrintable(status.message()));
    const AggregationRow &row = table.rows().front();
    // QCOMPARE on doubles allows a tiny relative difference, which the product with a factor may
    // need.
    QCOMPARE(row.evaluate(value), expected);
    // A missing value stays missing, whatever the evaluation.
    QVERIFY(std::isnan(row.evaluate(std::nan(""))));
}

void AggregationTableTest::faults_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    // The faulty line follows the header and one good row, which makes it row 3.
    const QString at = QStringLiteral("Aggregation table agg.csv, row 3");
    const QByteArray good = "f.tsb,A.B,July,,,,ok\n";
    QTest::newRow("empty") << QByteArray() << "Aggregation table agg.csv has no header row";
    QTest::newRow("no rows") << header << "Aggregation table agg.csv has no rows";
    // The explicit QByteArray is needed: Qt Test stores a bare literal as a QString, which does
    // not match the type of the text column.
    QTest::newRow("no period column") << QByteArray("file,slot,summary,variable\nf,A.B,,v\n")
                                      << "Aggregation table agg.csv has no column period";
    // The opened quote swallows the remaining commas and the line end, so the fields cannot be
    // told apart and the message names a row but no column.
    QTest::newRow("an open quote") << header + good + "f.tsb,\"A.B,July,,,,v\n"
                                   << at + ": a quoted field is never closed";
    QTest::newRow("no file") << header + good + "NA,A.B,July,,,,v\n"
                             << at + ", column file: no file is named";
    QTest::newRow("no slot") << header + good + "f.tsb,,July,,,,v\n"
                             << at + ", column slot: no slot is named";
    QTest::newRow("a slot without an object")
        << header + good + "f.tsb,Outflow,July,,,,v\n"
        << at + ", column slot: \"Outflow\" is not Object.Slot or all";
    QTest::newRow("no period") << header + good + "f.tsb,A.B,,,,,v\n"
                               << at + ", column period: no period is named";
    QTest::newRow("an unknown period") << header + good + "f.tsb,A.B,Julyy,,,,v\n"
                                       << at
            + ", column period: \"Julyy\" is no period: asis, a month (January to December), "
              "eocy, eowy, cy or wy";
    QTest::newRow("an unknown summary")
        << header + good + "f.tsb,A.B,cy,total,,,v\n"
        << at + ", column summary: \"total\" is no summary: sum, mean, min, max or median";
    QTest::newRow("a summary on asis") << header + good + "f.tsb,A.B,asis,sum,,,v\n"
                                       << at + ", column summary: asis takes no summary";
    QTest::newRow("cy without a summary")
        << header + good + "f.tsb,A.B,cy,,,,v\n"
        << at + ", column summary: cy needs a summary: sum, mean, min, max or median";
    QTest::newRow("wy without a summary")
        << header + good + "f.tsb,A.B,wy,NA,,,v\n"
        << at + ", column summary: wy needs a summary: sum, mean, min, max or median";
    QTest::newRow("an unknown evaluation")
        << header + good + "f.tsb,A.B,cy,max,=<,5,v\n"
        << at + ", column eval: \"=<\" is no evaluation: <, <=, >, >=, ==, !=, [], [), (] or ()";
    QTest::newRow("an evaluation without a threshold")
        << header + good + "f.tsb,A.B,cy,max,>=,,v\n"
        << at + ", column t_s: the evaluation >= needs a threshold";
    QTest::newRow("a threshold that is no number") << header + good + "f.tsb,A.B,cy,max,<,low,v\n"
                                                   << at + ", column t_s: \"low\" is no number";
    // 1e999 is beyond the largest double, about 1.8e308, and has to be refused instead of becoming
    // infinity.
    QTest::newRow("a factor that is no number") << header + good + "f.tsb,A.B,cy,max,,1e999,v\n"
                                                << at + ", column t_s: \"1e999\" is no number";
    // The marker stays open for the offending text; arg() fills it correctly because the prefix
    // has no percent sign.
    const QString noRange = at
        + ", column t_s: \"%1\" is no range low-high (two numbers, the "
          "first not above the second)";
    QTest::newRow("a range of one number") << header + good + "f.tsb,A.B,cy,max,[],1075,v\n"
                                           << noRange.arg("1075");
    QTest::newRow("a range without its high end") << header + good + "f.tsb,A.B,cy,max,[],1050-,v\n"
                                                  << noRange.arg("1050-");
    QTest::newRow("a range high to low") << header + good + "f.tsb,A.B,cy,max,(),1075-1050,v\n"
                                         << noRange.arg("1075-1050");
    QTest::newRow("no variable") << header + good + "f.tsb,A.B,July,,,,\n"
                                 << at + ", column variable: no variable is named";
    // Variable names must be unique in the whole table, even for another file and slot. The
    // message points back to the row that used the name first.
    QTest::newRow("a variable twice")
        << header + good + "g.tsb,C.D,cy,sum,,,ok\n"
        << at + ", column variable: \"ok\" is row 2's variable already";
    // Here the blank line takes the place of the good row as row 2, so the fault is still in row
    // 3.
    QTest::newRow("a fault after a blank line") << header + "\n" + "f.tsb,A.B,asis,max,,,v\n"
                                                << at + ", column summary: asis takes no summary";
}

void AggregationTableTest::faults()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    AggregationTable table;
    QCOMPARE(readTable(text, table).message(), message);
}

// The table's name goes into a message once: its "%2" never takes the row's number.
void AggregationTableTest::faultsOfATableNamedWithPercentSigns()
{
    // Both markers are traps for chained arg() calls. "table %1, row %2" with this name put in and
    // then 3 would become "table a%2g3.csv, row %2", because the second call fills the lowest
    // marker it finds, the one inside the name.
    const QString name = QStringLiteral("a%2g%1.csv");
    const QByteArray good = "f.tsb,A.B,July,,,,ok\n";
    // One message without a column, one that also quotes an earlier row's number and a variable,
    // and one with a column only, as each kind has different parts to fill in.
    const std::pair<QByteArray, QString> faults[] = {
        { header + good + "f.tsb,\"A.B,July,,,,v\n",
            "Aggregation table a%2g%1.csv, row 3: a quoted field is never closed" },
        { header + good + "f.tsb,A.B,July,,,,ok\n",
            "Aggregation table a%2g%1.csv, row 3, column variable: \"ok\" is row 2's variable "
            "already" },
        { header + good + "f.tsb,A.B,,,,,v\n",
            "Aggregation table a%2g%1.csv, row 3, column period: no period is named" },
    };
    for (const auto &[text, message] : faults) {
        AggregationTable table;
        QCOMPARE(readTable(text, table, name).message(), message);
    }
}

// Runs the tests without creating an application object. Since the class is declared in this
// source file, its moc file has to be included after it.
QTEST_APPLESS_MAIN(AggregationTableTest)
#include "AggregationTableTest.moc"
