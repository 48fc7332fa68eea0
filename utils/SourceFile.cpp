#include "utils/SourceFile.h"
#include "utils/Platform.h"
#include <QFile>

namespace UtilsNS {

QString openSourceFile(QFile &file)
{
    if (isDevicePath(QFile::encodeName(file.fileName()).constData()))
        return QStringLiteral("file to open is a device, whose input never ends");
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return file.errorString();
    return QString();
}

} // namespace UtilsNS
