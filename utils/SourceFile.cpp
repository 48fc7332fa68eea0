/*
 * Opens the caller's QFile, turning failure into text; success leaves it open.
 */
#include "utils/SourceFile.h"
#include <QFile>

namespace UtilsNS {

QString openSourceFile(QFile &file)
{
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return file.errorString();
    return QString();
}

} // namespace UtilsNS
