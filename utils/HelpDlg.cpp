/*
 * Shows one page in an application-modal dialog laid out by a generated form.
 */
#include "utils/HelpDlg.h"
#include "ui_HelpDlg.h"
#include <QUrl>

namespace UtilsNS {

HelpDlg::HelpDlg(QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::_helpDialog)
{
    _ui->setupUi(this);
    setWindowModality(Qt::ApplicationModal);
}

HelpDlg::~HelpDlg()
{
    // Frees only the form's pointers; the dialog owns the widgets.
    delete _ui;
}

void HelpDlg::setSource(const QUrl &url)
{
    _ui->_textBrowser->setSource(url);
}

} // namespace UtilsNS
