#pragma once
#include "utils/Platform.h"
#include <QString>

namespace UtilsNS {

// Between the toolkit's text and the system's own form. On Windows both are UTF-16, so
// every name the system can hold passes unchanged; elsewhere the system's bytes are
// decoded as the toolkit decodes file names.
inline QString fromNativeString(const NativeString &text)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(text);
#else
    return QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
#endif
}

inline NativeString toNativeString(const QString &text)
{
#ifdef Q_OS_WIN
    return text.toStdWString();
#else
    return text.toLocal8Bit().toStdString();
#endif
}

} // namespace UtilsNS
