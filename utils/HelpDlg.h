#pragma once
#include <QDialog>
class QUrl;

namespace Ui {
class _helpDialog;
}

namespace UtilsNS {

// A modal window with one text browser showing one HTML page; built for one press of Help.
class HelpDlg : public QDialog
{
    Q_OBJECT
public:
    explicit HelpDlg(QWidget *parent = nullptr);
    ~HelpDlg() override;
    void setSource(const QUrl &url);

private:
    Ui::_helpDialog *_ui; // owned
};

} // namespace UtilsNS
