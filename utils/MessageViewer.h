#pragma once
#include <QDialog>
class QCheckBox;
class QListWidget;

namespace UtilsNS {

// The diagnostics window: one row per Qt message, coloured by type, collected from
// construction on whether the window is shown or not. Closing it only hides it.
class MessageViewer : public QDialog
{
    Q_OBJECT
public:
    explicit MessageViewer(QWidget *parent = nullptr);

private Q_SLOTS:
    void messageHandler(QtMsgType type, const QString &text);
    void checkBoxHandler(int state);

private:
    bool _autoScroll;
    QListWidget *_messageList;
    QCheckBox *_autoScrollCheckBox;
};

} // namespace UtilsNS
