#pragma once
#include "annualize/AggValues.h"
#include "tables/TsbTableWriter.h"
#include "tsb/TsbPackage.h"
#include "utils/Diagnostics.h"
#include "utils/Status.h"
#include <QByteArray>
#include <QString>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>
class AnnualizeTsb;
class MethodRules;
class TsbAnnualValues;
class TsbTextPool;
class TsbTextWriter;

// The annual timesteps of a range of runs, computed when its first run arrives, with the
// diagnostics the computing wrote and the text of its annual run preamble.
struct AnnualRange
{
    TsbRun source; // the run whose range it is
    UtilsNS::DiagRecord diagnostics;
    Status status;
    ValueMap valueMap;
    TsbRun annual;
    QByteArray preambleText; // the annual preamble without a trace line
    std::vector<TsbYearFields> yearFields; // for the values table
};

// Folds each series as soon as its values are read, lets the reader free them, and writes
// the annual result as the conversion goes: a run's preamble when it starts, each slot's
// text when its fold and those before it are done. A file is converted in the memory of its
// slot descriptions and a few series.
//
// It only computes and writes: which diagnostics the conversion reports and which failure
// comes first is decided afterwards, from what it kept (the ranges, the first failed fold),
// as if the whole file had been read first and runs and slots walked through then. After a
// failure it folds and writes nothing more; whoever gave the writer discards what it holds.
class SeriesFolder : public TsbReadSink
{
public:
    // rules is null when the control file failed: then nothing is folded. valuesTable, when
    // given, gets the rows of the values table after its header, as the result gets its
    // text; annual and annualValues, when given, receive the result's slots and its runs'
    // labels and values (for the statistics). The texts of the pieces come from resultTexts and
    // tableTexts, to which the writers give them back.
    SeriesFolder(const AnnualizeTsb &engine, const TsbPackage &source, const MethodRules *rules,
        TsbTextWriter &result, TsbTextWriter *valuesTable, const QString &scenario,
        TsbPackage *annual, TsbAnnualValues *annualValues, TsbTextPool &resultTexts,
        TsbTextPool &tableTexts);
    ~SeriesFolder() override;

    void runStarted(int runIndex, const TsbRun &run) override;
    SeriesTask seriesStarted(int runIndex, int slotIndex) override;

    // After a successful read: the first run's timesteps for a file without runs, the end of
    // the result; the result writer's status. The ranges live as long as the folder.
    Status finishReading();

    // True when every piece of the result, and an end line for every run, went to the writer.
    bool isComplete() const;

    const AnnualRange &firstRange() const { return *_firstRange; }
    // The first run's slots the result holds, in slot order: how many (up to a failure),
    // each one's index in the source and its method, as the rules gave it.
    int writtenCount() const { return int(_written.size()); }
    int writtenSlot(int k) const { return _written[size_t(k)].slot; }
    const QString &writtenMethod(int k) const { return *_written[size_t(k)].method; }
    // The runs after the first whose range differs from the run's before, in run order.
    const std::vector<std::pair<int, std::shared_ptr<const AnnualRange>>> &newRanges() const
    {
        return _newRanges;
    }
    // The first fold that failed, in run and slot order (run -1: none), and why.
    int failedRun() const { return _failedRun; }
    int failedSlot() const { return _failedSlot; }
    const Status &foldFailure() const { return _foldFailure; }

private:
    // A result slot's fields of the values table, the same in every run: made by the first
    // fold of the slot that gets there, read by the others.
    struct TableFields
    {
        std::atomic<bool> made { false };
        std::mutex mutex;
        TsbSlotFields fields;
    };
    struct Written
    {
        int slot; // in the source
        const QString *method;
        TableFields *tableFields; // null without the values table
        bool knownMethod; // one of the twelve, which is then aggMethod
        AggValues::Method aggMethod;
        const std::string *header; // its text before the values, or null: made each time
    };
    // A piece of the result's text in its place: ready at once, or once its fold is done.
    struct Piece
    {
        std::atomic<bool> ready { false };
        std::string text;
        std::string tableText; // its rows of the values table
        int run = -1;
        int slot = -1; // in the source; -1 for the text of no slot
        Status failure;
        // What a slot's fold needs, none of it owned: it stays while the folder lives.
        const AnnualRange *range = nullptr;
        const TsbSlot *source = nullptr;
        Written written {};
        const std::string *runFields = nullptr;
        double *annualValues = nullptr; // for the statistics, or null
    };

    void addText(const QByteArray &text);
    Piece &addSlot(int runIndex, const Written &written);
    // Writes the pieces that are ready, in order, up to the first that is not.
    void writeReady();
    // The written slots of the run before that never came in it, and its end line.
    void endRun(int runIndex);
    // The piece of a written slot that has no series in this run: its fold fails.
    void foldMissing(int runIndex, const Written &written);
    // The values table's run fields of a run being read (an empty text without the table).
    const std::string *runFieldsOf(int runIndex) const;
    // The text of slot before its values, as the result writes it with method.
    static void writeHeader(TsbTextWriter &text, const TsbSlot &slot, const QString &method);
    // Folds values into piece's texts and, when given, annualValues.
    void fold(Piece &piece, const TsbSeries &values, const AnnualRange &range, const TsbSlot &slot,
        const Written &written, const std::string &runFields, double *annualValues) const;
    void halt(int runIndex, int slotIndex, const Status &failure);
    std::shared_ptr<const AnnualRange> computeRange(const TsbRun &run) const;

    const AnnualizeTsb &_engine;
    const TsbPackage &_source; // only its slots, which the first run settles, are read
    const MethodRules *_rules;
    TsbTextWriter &_result;
    TsbTextWriter *_valuesTable;
    std::string _scenarioField;
    TsbPackage *_annual;
    TsbAnnualValues *_annualValues;
    TsbTextPool &_resultTexts;
    TsbTextPool &_tableTexts;
    std::shared_ptr<const AnnualRange> _range; // of the run read last
    std::shared_ptr<const AnnualRange> _firstRange;
    std::vector<std::pair<int, std::shared_ptr<const AnnualRange>>> _newRanges;
    std::vector<Written> _written; // the first run's slots the result holds, in order
    std::deque<TableFields> _tableFields; // of the written slots, with the values table
    // The written slots' texts before their values, the same in every run: made once for a
    // file of several runs, within a bound of bytes.
    std::deque<std::string> _headers;
    size_t _headerBytes = 0;
    static constexpr size_t maxHeaderBytes = size_t(16) << 20;
    size_t _nextWritten = 0; // in the run being read: the next one due
    int _runIndex = -1; // being read
    int _runsEnded = 0; // whose end line is queued
    // The run and trace fields of the values table's rows, from the run of the first piece
    // not yet written on.
    std::deque<std::string> _runFields;
    int _firstRunFields = 0;
    std::deque<Piece> _pieces; // not yet written, in order; an entry never moves
    bool _halted = false; // a failure comes first: nothing after it is needed
    int _failedRun = -1;
    int _failedSlot = -1;
    Status _foldFailure;
};
