/*
 * Prints the program's help and holds its version string. The help is a constant table whose rows
 * pair a line of text with a count of empty lines, and one loop turns the rows into output in
 * table order. The text goes to whichever stream the caller passes, and nothing is kept between
 * calls.
 */
#include "app/Usage.h"
#include <ostream>

// A const pointer at namespace scope is private to its source file by default. The extern
// declaration in app/Usage.h, included above, gives it external linkage so that other files can
// link to it.
const char *const programVersion = "1.0";

void printUsage(std::ostream &out)
{
    // Each line with the number of empty lines that follow it.
    static const struct
    {
        // Holds no newline of its own, because the loop below ends the line.
        const char *text;
        int emptyLinesAfter;
    } lines[] = {
        { "The Yearfold will take an TSB file of timestep less than a year", 0 },
        { "and aggregate it to create an TSB file with a yearly timestep. Methods", 0 },
        { "to aggregate the slot data are specifed via a control file.", 1 },
        { "Usage: ", 0 },
        { "Yearfold <-i file> <-o file> <-c file> <-l file> <-y number> <-h> <-v>", 0 },
        { "-i: This specifies the input tsb file (required).", 0 },
        { "-o: This specifies the output annual tsb file (required).", 0 },
        { "-c: This specifies the method control file (required).", 0 },
        { "-l: This specifies the log file for messages.", 0 },
        { "    (will default to the output tsb file name plus a .log file extension)", 0 },
        { "-y: This integer number specifies the month that ", 0 },
        { "    you want the year to end with (1 to 12).", 0 },
        { "    (will default to 12 for December)", 0 },
        { "-h: This will print help information.", 0 },
        { "-v: This will print the version number.", 0 },
        { "-t: This specifies a CSV table file for the annual values", 0 },
        { "    of every run, slot and year.", 0 },
        { "-s: This specifies a CSV table file for the statistics of", 0 },
        { "    the annual values across the runs, by slot and year.", 0 },
        { "-e: This makes a conversion that failed end with exit code 2.", 1 },
        { "The control file indicates which slots to", 0 },
        { "process and the method for annualizing the data.", 0 },
        { "The control file syntax is for each line to contain:", 0 },
        { "   Object.Slot: method", 0 },
        { "where method can be Sum, Average, Max, Min, End, Begin ", 0 },
        { "SumNan, AverageNan, MaxNan, MinNan, EndNan, or BeginNan.", 0 },
        { "  Sum adds all of the values for the year.", 0 },
        { "  Average is the average of the values for the year.", 0 },
        { "  Max is the maximum of the values for the year.", 0 },
        { "  Min is the minimum of the values for the year.", 0 },
        { "  End is the last value in the year.", 0 },
        { "  Begin is the first value in the year.", 0 },
        { "The default behavior of non-Nan methods is to report NaN", 0 },
        { "if any of the input values are NaN.", 0 },
        { "The Nan suffix on the method means that it will ignore any", 0 },
        { "NaN values when calculating and reporting the result.", 1 },
        { "Wildcards can be used for the Object or Slot name:", 0 },
        { "   *.Slot: method", 0 },
        { "   Object.*: method", 1 },
        { "The object type name can also be used as Object to get", 0 },
        { "all slots for the same object type:", 0 },
        { "   LevelPowerReservoir.Slot: method", 1 },
        { "If the same slot is identified more than once through", 0 },
        { "specific declarations or wildcards, the method is set at", 0 },
        { "the first identification and not changed thereafter.", 2 },
    };
    // The array takes its size from its rows, so a line of help can be added or moved in the table
    // with no change here.
    for (const auto &line : lines) {
        out << line.text << std::endl;
        // A count of 0 skips this loop and the next row follows directly. The row ending in
        // "control file." has 1, which puts one empty line before "Usage: ", and the 2 in the last
        // row ends the help with two.
        for (int i = 0; i < line.emptyLinesAfter; ++i)
            out << std::endl;
    }
}
