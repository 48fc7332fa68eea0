#include "utils/MessageWatcher.h"

namespace UtilsNS {

MessageWatcher messageWatcher;

void watcherMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // The toolkit calls handlers where nothing may be thrown: a row the window has no memory
    // for is lost, and the process goes on.
    try {
        Q_EMIT messageWatcher.message(type, text);
        if (type == QtCriticalMsg || type == QtFatalMsg)
            Q_EMIT messageWatcher.criticalMessage(text);
    } catch (...) {
    }
}

} // namespace UtilsNS
