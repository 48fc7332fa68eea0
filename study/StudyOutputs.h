#pragma once
#include "tsb/TsbTextPool.h"
#include "utils/OutputSet.h"
#include "utils/Status.h"
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>
class TsbTextWriter;

// The study's tables, written whole or not at all, as one set of outputs (see
// UtilsNS::OutputSet): each is streamed into a temporary file beside it as the study goes (a
// device, a FIFO or a file that must be written in place is held until the end instead), and
// commit puts them all in place together; until then no byte of an old file changes, and
// without a commit (a failure, an early return) every old file stays.
class StudyOutputs
{
public:
    StudyOutputs();
    ~StudyOutputs();
    StudyOutputs(const StudyOutputs &) = delete;
    StudyOutputs &operator=(const StudyOutputs &) = delete;

    // Adds a table to be written to path; returns its number for write.
    int add(const QString &path);
    // The file a table will replace or create, and whether path is another table's or its
    // temporary file.
    const UtilsNS::ResolvedPath &target(int output) const { return _set.target(output); }
    bool isOtherTable(int output) const;
    // Gets every table ready, before anything is written: a path that cannot be used fails
    // with "Output file PATH cannot be written: " and the reason.
    Status open();
    // An empty text to fill for write, with the memory of one written before.
    std::string takeText();
    // Appends text to a table; a failure to write is reported by commit.
    void write(int output, std::string &&text);
    // Puts every table in place; the first failure ("Cannot write table file PATH: " and the
    // reason) leaves every old file.
    Status commit();

private:
    TsbTextPool _texts; // outlives the writers, which give the texts back
    UtilsNS::OutputSet _set;
    QStringList _paths;
    std::vector<std::unique_ptr<TsbTextWriter>> _writers;
};
