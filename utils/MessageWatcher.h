#pragma once
#include <QObject>
#include <QString>

namespace UtilsNS {

// Turns every Qt message into a signal, so the diagnostics window can list it. The text
// travels as a QString value, which outlives the handler's call.
class MessageWatcher : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void message(QtMsgType type, const QString &text);
    void criticalMessage(const QString &text);
};

// The one watcher of the process.
extern MessageWatcher messageWatcher;

// The dialog's message handler: forwards each message to messageWatcher and nothing else.
void watcherMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);

} // namespace UtilsNS
