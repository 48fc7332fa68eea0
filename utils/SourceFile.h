#pragma once
#include <QString>
class QFile;

namespace UtilsNS {

// Opens a source data file for reading in text mode: what the file layer refuses (a missing
// file, a directory, no permission) is the reason. Devices and pipes are read as they come;
// an input that never ends a line ends at the line reader's bound. Returns the reason on
// failure, an empty text on success.
QString openSourceFile(QFile &file);

} // namespace UtilsNS
