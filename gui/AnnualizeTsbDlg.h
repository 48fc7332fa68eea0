#pragma once
#include <QDialog>
#include <QString>
class AnnualizeTsb;
class QLineEdit;

namespace Ui {
class _tsbToAnnualDlg;
}
namespace UtilsNS {
class MessageViewer;
}

// The main window: the user names the source, the method control file and the result, picks
// the month the year ends with, and creates the result file as often as wanted. Every message
// of the program shows in the diagnostics window from construction on.
class AnnualizeTsbDlg : public QDialog
{
    Q_OBJECT
public:
    AnnualizeTsbDlg(AnnualizeTsb *engine, QWidget *parent = nullptr);
    ~AnnualizeTsbDlg() override;

private Q_SLOTS:
    void sourceSelectHandler(bool checked);
    void resultSelectHandler(bool checked);
    void controlSelectHandler(bool checked);
    void okButtonHandler(bool checked);
    void cancelButtonHandler(bool checked);
    void helpButtonHandler(bool checked);
    void diagButtonHandler(bool checked);

private:
    // Opens the save-file picker (no overwrite question) and puts a chosen path into target.
    void selectFile(const QString &caption, const QString &filters, const QString &initialFilter,
        QLineEdit *target);
    // Sends text as a critical message and shows it in a warning box under title.
    // A failure: a critical message and a warning box over the dialog; path, when given, is
    // the file concerned, shown below the file layer's text (which names no file).
    void report(const QString &title, const QString &text, const QString &path = QString());
    void showBox(const QString &title, const QString &text, const QString &path);
    // Moves window where it leaves the dialog in view, if the screen has such a place.
    void placeBeside(QWidget *window) const;

    Ui::_tsbToAnnualDlg *_ui; // owned
    AnnualizeTsb *_engine; // not owned; outlives the dialog
    QString _lastDir;
    UtilsNS::MessageViewer *_msgViewer; // owned
};
