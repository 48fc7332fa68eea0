#pragma once
#include <iosfwd>

// The version the program reports for -v.
extern const char *const programVersion;

// Writes the usage text for -h, line by line, each flushed.
void printUsage(std::ostream &out);
