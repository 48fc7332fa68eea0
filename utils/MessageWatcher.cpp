#include "utils/MessageWatcher.h"

namespace UtilsNS {

MessageWatcher messageWatcher;

void watcherMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    Q_EMIT messageWatcher.message(type, text);
    if (type == QtCriticalMsg || type == QtFatalMsg)
        Q_EMIT messageWatcher.criticalMessage(text);
}

} // namespace UtilsNS
