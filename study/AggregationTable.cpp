/*
 * Turns CSV text into checked AggregationRow values and applies a row's evaluation to a number.
 * Reading goes from bytes to text, then through splitRecords to records with their spreadsheet row
 * numbers, then to columns found by header name, and last to one row at a time through the small
 * readers for periods, summaries, evaluations and numbers. Those readers return false and leave
 * the message to read, which knows the row and column. The checks made here are what evaluate
 * builds on, such as finite thresholds and a range whose low end is not above its high end.
 */
#include "study/AggregationTable.h"
#include "utils/SourceFile.h"
#include <QFile>
#include <QIODevice>
#include <QStringList>
#include <cmath>
#include <limits>

namespace {

// Far beyond any real table: an endless input (a device, a pipe) ends here.
constexpr qint64 maxTableBytes = qint64(64) << 20;

// Both words are compared with their case, unlike the period and summary words: "All" or "na" is
// taken as ordinary text.
const QString allSlotsText = QStringLiteral("all");
const QString missingText = QStringLiteral("NA");

// The place in the array plus one is the month number. Full names are needed; "Jan" does not
// match.
const QString monthNames[] = { QStringLiteral("January"), QStringLiteral("February"),
    QStringLiteral("March"), QStringLiteral("April"), QStringLiteral("May"), QStringLiteral("June"),
    QStringLiteral("July"), QStringLiteral("August"), QStringLiteral("September"),
    QStringLiteral("October"), QStringLiteral("November"), QStringLiteral("December") };

// The records of RFC 4180 text: fields split at commas, records at line ends outside quotes
// (LF, CRLF or a lone CR). A quote opens a quoted field only at the field's start; inside
// one, two quotes are one. rowOfRecord gives each record's row as a spreadsheet shows it:
// blank lines are rows, a line end inside quotes is not. False, with the row, when the text
// ends inside a quoted field.
bool splitRecords(const QString &text, std::vector<QStringList> &records,
    std::vector<int> &rowOfRecord, int &openRow)
{
    // Two flags tell a blank line from an empty field. After "a," recordStarted is set and
    // fieldStarted is not, so a line end there still yields two fields, the second empty. On a
    // blank line neither is set and no record is made.
    QStringList record;
    QString field;
    bool quoted = false;
    // Stays set after a closing quote, so a later quote in the same field is plain text, as it is
    // in 5" too.
    bool fieldStarted = false; // anything of the field read, a quote included
    bool recordStarted = false;
    int row = 1;
    const auto endField = [&] {
        record.append(field);
        field.clear();
        fieldStarted = false;
    };
    // The row number is taken before it goes up, and rises for blank lines as well. With a header,
    // a blank line and a record, the record is given row 3.
    const auto endRecord = [&] {
        if (recordStarted || fieldStarted) {
            endField();
            records.push_back(record);
            rowOfRecord.push_back(row);
        }
        record.clear();
        recordStarted = false;
        ++row;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Looks one character ahead: "a""b" gives a"b, while a quote followed by something
                // else closes the quoted part.
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"') && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
            recordStarted = true;
        } else if (c == QLatin1Char(',')) {
            endField();
            recordStarted = true;
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            // CR and LF together are one line end; taken as two they would add a blank row after
            // each record and put the row numbers in messages out of step.
            if (c == QLatin1Char('\r') && i + 1 < text.size()
                && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            endRecord();
        } else {
            field += c;
            fieldStarted = true;
            recordStarted = true;
        }
    }
    // Line ends inside quotes do not advance row, so this is the row where the unclosed record
    // began, not the last line of the text.
    if (quoted) {
        openRow = row;
        return false;
    }
    // Stores a last record that has no line end after it. When the text does end with one, nothing
    // has started and no record is added.
    endRecord();
    return true;
}

// A field's text, or an empty text when it is missing (empty or NA).
QString present(const QString &field)
{
    // The quotes are gone by now, so a quoted "NA" counts as missing just like a bare one.
    const QString text = field.trimmed();
    return text == missingText ? QString() : text;
}

bool readNumber(const QString &text, double &number)
{
    bool ok = false;
    number = text.toDouble(&ok);
    return ok && std::isfinite(number);
}

// low-high: the first hyphen that is neither a sign nor an exponent's that splits the text
// into two numbers, the first not above the second.
bool readRange(const QString &text, double &low, double &high)
{
    // Starts at 1 because a hyphen in first place can only be a sign. In "-5--2" the hyphen at
    // index 2 splits the text into -5 and -2. In "1e-3-2" the one after the e is passed over and
    // the next gives 0.001 and 2.
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('-'))
            continue;
        const QChar before = text.at(i - 1);
        if (before == QLatin1Char('e') || before == QLatin1Char('E') || before == QLatin1Char('-'))
            continue;
        // The first split that gives two numbers decides: "5-2" fails here and no later hyphen is
        // tried.
        if (readNumber(text.left(i).trimmed(), low) && readNumber(text.mid(i + 1).trimmed(), high))
            return low <= high;
    }
    return false;
}

using Row = AggregationRow;

// Words and month names match in any case. month is filled for the periods that pick one month, 12
// for eocy and 9 for eowy, and is 0 for asis, cy and wy.
bool readPeriod(const QString &text, Row &row)
{
    row.periodText = text;
    const struct
    {
        const char *name;
        Row::Period period;
        int month;
    } periods[] = {
        { "asis", Row::Period::AsIs, 0 },
        { "eocy", Row::Period::EndOfCalendarYear, 12 },
        { "eowy", Row::Period::EndOfWaterYear, 9 },
        { "cy", Row::Period::CalendarYear, 0 },
        { "wy", Row::Period::WaterYear, 0 },
    };
    for (const auto &entry : periods) {
        if (text.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0) {
            row.period = entry.period;
            row.month = entry.month;
            return true;
        }
    }
    for (int m = 0; m < 12; ++m) {
        if (text.compare(monthNames[m], Qt::CaseInsensitive) == 0) {
            row.period = Row::Period::Month;
            row.month = m + 1;
            return true;
        }
    }
    return false;
}

// summary is left alone when nothing matches, so the caller's None survives a failure.
bool readSummary(const QString &text, Row::Summary &summary)
{
    const struct
    {
        const char *name;
        Row::Summary summary;
    } summaries[] = {
        { "sum", Row::Summary::Sum },
        { "mean", Row::Summary::Mean },
        { "min", Row::Summary::Min },
        { "max", Row::Summary::Max },
        { "median", Row::Summary::Median },
    };
    for (const auto &entry : summaries) {
        if (text.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0) {
            summary = entry.summary;
            return true;
        }
    }
    return false;
}

// Blanks anywhere in the text are ignored: "[ ]" is "[]".
bool readEvaluation(const QString &text, Row &row)
{
    // The whole compacted text has to match, so "<" cannot be mistaken for the start of "<=" and
    // the order of the list does not matter.
    QString compact = text;
    compact.remove(QLatin1Char(' ')).remove(QLatin1Char('\t'));
    const struct
    {
        const char *name;
        Row::Evaluation evaluation;
        bool lowIncluded;
        bool highIncluded;
    } evaluations[] = {
        { "<", Row::Evaluation::Less, false, false },
        { "<=", Row::Evaluation::LessOrEqual, false, false },
        { ">", Row::Evaluation::Greater, false, false },
        { ">=", Row::Evaluation::GreaterOrEqual, false, false },
        { "==", Row::Evaluation::Equal, false, false },
        { "!=", Row::Evaluation::NotEqual, false, false },
        { "[]", Row::Evaluation::Range, true, true },
        { "[)", Row::Evaluation::Range, true, false },
        { "(]", Row::Evaluation::Range, false, true },
        { "()", Row::Evaluation::Range, false, false },
    };
    for (const auto &entry : evaluations) {
        if (compact == QLatin1String(entry.name)) {
            row.evaluation = entry.evaluation;
            row.lowIncluded = entry.lowIncluded;
            row.highIncluded = entry.highIncluded;
            return true;
        }
    }
    return false;
}

} // namespace

double AggregationRow::evaluate(double value) const
{
    // Has to come before the comparisons: a NaN is unequal to any threshold, so != would give 1
    // for a missing value, and the other comparisons would give 0.
    if (!std::isfinite(value))
        return std::numeric_limits<double>::quiet_NaN();
    bool holds = false;
    switch (evaluation) {
    case Evaluation::None:
        return hasFactor ? value * factor : value;
    case Evaluation::Less:
        holds = value < threshold;
        break;
    case Evaluation::LessOrEqual:
        holds = value <= threshold;
        break;
    case Evaluation::Greater:
        holds = value > threshold;
        break;
    case Evaluation::GreaterOrEqual:
        holds = value >= threshold;
        break;
    case Evaluation::Equal:
        // An exact comparison without tolerance: a computed 0.1 + 0.2 does not equal a threshold
        // of 0.3.
        holds = value == threshold;
        break;
    case Evaluation::NotEqual:
        holds = value != threshold;
        break;
    case Evaluation::Range:
        // For "[)" with 10-20, the value 10 gives 1 and the value 20 gives 0.
        holds = (lowIncluded ? value >= threshold : value > threshold)
            && (highIncluded ? value <= high : value < high);
        break;
    }
    return holds ? 1.0 : 0.0;
}

// An eowy row gives 12 here although its month field is 9: the month a period is named by is
// separate from the month its values come from.
int AggregationRow::tableMonth() const
{
    switch (period) {
    case Period::AsIs:
        return 0;
    case Period::Month:
        return month;
    default:
        return 12;
    }
}

// Opens the file and leaves the rest to the device overload; the file closes when it goes out of
// scope. Both texts go into one arg call, so a path that happens to contain %2 is not filled in
// again.
Status AggregationTable::read(const QString &path)
{
    QFile file(path);
    const QString openError = UtilsNS::openSourceFile(file);
    if (!openError.isEmpty())
        return Status(
            QStringLiteral("Aggregation table %1 cannot be opened: %2").arg(path, openError));
    return read(file, path);
}

Status AggregationTable::read(QIODevice &device, const QString &name)
{
    // Rows of an earlier read go first. After a failure the rows accepted before the fault are
    // still here, so rows() is a whole table only after an ok status.
    _rows.clear();
    QByteArray bytes;
    for (;;) {
        char block[1 << 16];
        const qint64 got = device.read(block, sizeof block);
        if (got < 0)
            return Status(QStringLiteral("Aggregation table %1 cannot be read: %2")
                              .arg(name, device.errorString()));
        if (got == 0)
            break;
        // The size is checked after each block of 64 KiB, so an endless input is stopped at most
        // one block past the limit. Exactly 64 MiB still passes.
        bytes.append(block, got);
        if (bytes.size() > maxTableBytes)
            return Status(QStringLiteral("Aggregation table %1 is larger than 64 MiB").arg(name));
    }
    QString text = QString::fromUtf8(bytes);
    // Left in, the mark would become part of the first header name, and a file column in first
    // place would not be found.
    if (text.startsWith(QChar(0xfeff))) // the byte order mark spreadsheets write
        text.remove(0, 1);
    std::vector<QStringList> records;
    std::vector<int> rowOf;
    int openRow = 0;
    if (!splitRecords(text, records, rowOf, openRow))
        return Status(QStringLiteral("Aggregation table %1, row %2: a quoted field is never closed")
                          .arg(name, QString::number(openRow)));
    // Also the outcome for a text of blank lines alone, as those make no records.
    if (records.empty())
        return Status(QStringLiteral("Aggregation table %1 has no header row").arg(name));

    // Columns by name; a column named twice is read from its first place.
    const QStringList &header = records.front();
    // Header names are trimmed but compared with their case, so "File" is not found. -1 stands for
    // an absent column.
    const auto column = [&header](const char *columnName) {
        for (qsizetype i = 0; i < header.size(); ++i) {
            if (header.at(i).trimmed() == QLatin1String(columnName))
                return int(i);
        }
        return -1;
    };
    const int fileColumn = column("file");
    const int slotColumn = column("slot");
    const int periodColumn = column("period");
    const int summaryColumn = column("summary");
    const int evalColumn = column("eval");
    const int thresholdColumn = column("t_s");
    const int variableColumn = column("variable");
    // These four have to be in the header even when every row says all and needs no variable. The
    // other three may be -1, which field below reads as missing.
    for (const auto &[index, columnName] :
        { std::pair { fileColumn, "file" }, std::pair { slotColumn, "slot" },
            std::pair { periodColumn, "period" }, std::pair { variableColumn, "variable" } }) {
        if (index < 0)
            return Status(
                QStringLiteral("Aggregation table %1 has no column %2").arg(name, columnName));
    }

    for (size_t r = 1; r < records.size(); ++r) {
        const QStringList &record = records[r];
        // value gives an empty text past the end of a short record, so trailing fields left out
        // count as missing instead of failing on the index.
        const auto field = [&record](int index) {
            return index < 0 ? QString() : present(record.value(index));
        };
        Row row;
        row.row = rowOf[r];
        // Passed on as an argument and not as a format, so a table name or field containing a
        // percent sign and a digit comes out as it is.
        const QString at =
            QStringLiteral("Aggregation table %1, row %2").arg(name, QString::number(row.row));
        row.file = field(fileColumn);
        if (row.file.isEmpty())
            return Status(QStringLiteral("%1, column file: no file is named").arg(at));
        row.slot = field(slotColumn);
        if (row.slot.isEmpty())
            return Status(QStringLiteral("%1, column slot: no slot is named").arg(at));
        // Settles which checks follow: an all row needs no dot in its slot and no variable.
        row.allSlots = row.slot == allSlotsText;
        if (!row.allSlots && !row.slot.contains(QLatin1Char('.')))
            return Status(QStringLiteral("%1, column slot: \"%2\" is not Object.Slot or all")
                              .arg(at, row.slot));

        const QString period = field(periodColumn);
        if (period.isEmpty())
            return Status(QStringLiteral("%1, column period: no period is named").arg(at));
        if (!readPeriod(period, row))
            return Status(QStringLiteral("%1, column period: \"%2\" is no period: asis, a month "
                                         "(January to December), eocy, eowy, cy or wy")
                              .arg(at, period));

        const QString summary = field(summaryColumn);
        if (!summary.isEmpty() && !readSummary(summary, row.summary))
            return Status(QStringLiteral("%1, column summary: \"%2\" is no summary: sum, mean, "
                                         "min, max or median")
                              .arg(at, summary));
        // asis has no group of values to summarise, while cy and wy cannot do without a summary. A
        // month, eocy or eowy row passes with or without one.
        if (row.period == Row::Period::AsIs && row.summary != Row::Summary::None)
            return Status(QStringLiteral("%1, column summary: asis takes no summary").arg(at));
        if ((row.period == Row::Period::CalendarYear || row.period == Row::Period::WaterYear)
            && row.summary == Row::Summary::None)
            return Status(QStringLiteral("%1, column summary: %2 needs a summary: sum, mean, min, "
                                         "max or median")
                              .arg(at, period));

        // The two columns are read as a pair. With both, t_s is the threshold; with t_s alone it
        // is a factor, so 0.5 turns 2500 into 1250; with neither the value stays as it is; an
        // evaluation alone is an error.
        const QString evaluation = field(evalColumn);
        const QString threshold = field(thresholdColumn);
        if (!evaluation.isEmpty() && !readEvaluation(evaluation, row))
            return Status(QStringLiteral("%1, column eval: \"%2\" is no evaluation: <, <=, >, >=, "
                                         "==, !=, [], [), (] or ()")
                              .arg(at, evaluation));
        if (row.evaluation != Row::Evaluation::None && threshold.isEmpty())
            return Status(QStringLiteral("%1, column t_s: the evaluation %2 needs a threshold")
                              .arg(at, evaluation));
        // "10-20" fills threshold with 10 and high with 20. A single number fails, as it has no
        // hyphen to split at.
        if (row.evaluation == Row::Evaluation::Range) {
            if (!readRange(threshold, row.threshold, row.high))
                return Status(QStringLiteral("%1, column t_s: \"%2\" is no range low-high (two "
                                             "numbers, the first not above the second)")
                                  .arg(at, threshold));
        } else if (!threshold.isEmpty()) {
            double number = 0.0;
            if (!readNumber(threshold, number))
                return Status(
                    QStringLiteral("%1, column t_s: \"%2\" is no number").arg(at, threshold));
            if (row.evaluation == Row::Evaluation::None) {
                row.hasFactor = true;
                row.factor = number;
            } else {
                row.threshold = number;
            }
        }

        // A variable written on an all row is ignored and stays empty. It cannot clash with a
        // later one, since the names compared here are not empty.
        if (!row.allSlots) {
            row.variable = field(variableColumn);
            if (row.variable.isEmpty())
                return Status(QStringLiteral("%1, column variable: no variable is named").arg(at));
            // Names differing just in case count as different. Each new row is held against those
            // already accepted, so the message can point to the earlier row.
            for (const Row &earlier : _rows) {
                if (earlier.variable == row.variable)
                    return Status(QStringLiteral("%1, column variable: \"%2\" is row %3's "
                                                 "variable already")
                                      .arg(at, row.variable, QString::number(earlier.row)));
            }
        }
        _rows.push_back(row);
    }
    // A header with no records below it is an error, so an ok status means at least one row.
    if (_rows.empty())
        return Status(QStringLiteral("Aggregation table %1 has no rows").arg(name));
    return Status();
}
