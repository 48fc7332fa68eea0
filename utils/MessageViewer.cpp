/*
 * Appends each message signalled by messageWatcher to a list widget. The constructor builds the
 * window and makes both connections; afterwards messageHandler adds rows and checkBoxHandler
 * updates _autoScroll, which decides whether a new row scrolls the list to its end.
 */
#include "utils/MessageViewer.h"
#include "utils/MessageWatcher.h"
#include <QCheckBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QVBoxLayout>

namespace UtilsNS {

MessageViewer::MessageViewer(QWidget *parent)
    : QDialog(parent)
    , _autoScroll(true)
{
    setModal(false);
    auto *layout = new QVBoxLayout(this);
    _messageList = new QListWidget(this);
    layout->addWidget(_messageList);
    auto *row = new QHBoxLayout;
    row->addStretch();
    _autoScrollCheckBox = new QCheckBox(tr("Automatic Scrolling"), this);
    row->addWidget(_autoScrollCheckBox);
    // Set before connecting, so the initial state does not call the handler.
    _autoScrollCheckBox->setChecked(_autoScroll);
    connect(_autoScrollCheckBox, &QCheckBox::stateChanged, this, &MessageViewer::checkBoxHandler);
    layout->addLayout(row);
    resize(600, 300);
    // Direct: the row is made while the message is being handled.
    connect(&messageWatcher, &MessageWatcher::message, this, &MessageViewer::messageHandler,
        Qt::DirectConnection);
}

void MessageViewer::messageHandler(QtMsgType type, const QString &text)
{
    // Debug and info messages keep the default colour.
    auto *item = new QListWidgetItem(text);
    if (type == QtWarningMsg)
        item->setForeground(QBrush(Qt::blue));
    else if (type == QtCriticalMsg || type == QtFatalMsg)
        item->setForeground(QBrush(Qt::red));
    // The list takes ownership of the item, so nothing here deletes it.
    _messageList->insertItem(_messageList->count(), item);
    if (_autoScroll)
        _messageList->scrollToBottom();
}

void MessageViewer::checkBoxHandler(int state)
{
    _autoScroll = state == Qt::Checked;
    // Rows added while scrolling was off may lie below the view, so switching it on jumps to the
    // last one at once.
    if (_autoScroll)
        _messageList->scrollToBottom();
}

} // namespace UtilsNS
