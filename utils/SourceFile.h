#pragma once
#include <QString>
class QFile;

namespace UtilsNS {

// Opens a source data file for reading in text mode. Besides what the file layer refuses
// (a missing file, a directory, no permission), a device such as /dev/zero is refused: its
// input never ends, so its first line would never end either. Pipes are read as usual.
// Returns the reason on failure, an empty text on success.
QString openSourceFile(QFile &file);

} // namespace UtilsNS
