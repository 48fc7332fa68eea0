#pragma once

// The entry point of the dialog module: runs the dialog until it closes and returns the
// program's exit code. argc and argv are main's, with the toolkit's options still in them.
using YearfoldRunDialog = int (*)(int *argc, char **argv);

// The module's base name, beside the program; the platform's prefix and suffix are added.
inline constexpr const char *dialogModuleName = "yearfold_dialog";
inline constexpr const char *dialogEntryPoint = "yearfoldRunDialog";
