/*
 * Collects three paths and an end month from the user and drives one conversion for each press of
 * the OK button. The handler checks and expands the paths, hands the engine its source, control
 * file, result device and month in turn, and leaves at the first step that fails. A
 * ConversionOutputs object local to that press holds the result and the optional tables, which are
 * committed after convert has succeeded. The file pickers share one routine and one remembered
 * folder. Failures go both to the message handler installed at construction and to a box over the
 * dialog.
 */
#include "gui/AnnualizeTsbDlg.h"
#include "annualize/AnnualizeTsb.h"
#include "annualize/ConversionOutputs.h"
#include "ui_AnnualizeTsbDlg.h"
#include "utils/Diagnostics.h"
#include "utils/EnvSubstitution.h"
#include "utils/HelpDlg.h"
#include "utils/MessageViewer.h"
#include "utils/MessageWatcher.h"
#include "utils/Platform.h"
#include "utils/SourceFile.h"
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <QUrl>

namespace {
// The picker finds its starting filter by text, so tsbFilter and allFilesFilter have to match an
// entry of the list passed with them letter for letter.
const QString tsbFilters = QStringLiteral("TSB Files (*.tsb);;All Files (*)");
const QString tsbFilter = QStringLiteral("TSB Files (*.tsb)");
const QString allFilesFilter = QStringLiteral("All Files (*)");
const QString configurationErrorTitle = QStringLiteral("Yearfold Configuration Error");
const QString informationErrorTitle = QStringLiteral("Information Error");
} // namespace

AnnualizeTsbDlg::AnnualizeTsbDlg(AnnualizeTsb *engine, QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::_tsbToAnnualDlg)
    , _engine(engine)
    , _msgViewer(nullptr)
{
    // setupUi creates the widgets, so it comes before any other use of _ui's members.
    _ui->setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    // okButtonHandler relies on this order, as it sends the index plus one as the month: March
    // sits at index 2 and goes to the engine as 3.
    for (const char *month : { "January", "February", "March", "April", "May", "June", "July",
             "August", "September", "October", "November", "December" })
        _ui->_endMonthComboBox->addItem(QString::fromLatin1(month));
    // Indexes count from 0, so this preselects December, the end of a calendar year.
    _ui->_endMonthComboBox->setCurrentIndex(11);
    // Enter in a field creates the result; it never opens a picker.
    _ui->_okButton->setDefault(true);
    // Push buttons in a QDialog are auto-default: one that has the focus would take Enter over
    // from the OK button.
    for (QPushButton *select :
        { _ui->_sourceTsbButton, _ui->_methodControlButton, _ui->_annualResultTsbButton })
        select->setAutoDefault(false);

    connect(
        _ui->_sourceTsbButton, &QPushButton::clicked, this, &AnnualizeTsbDlg::sourceSelectHandler);
    connect(_ui->_annualResultTsbButton, &QPushButton::clicked, this,
        &AnnualizeTsbDlg::resultSelectHandler);
    connect(_ui->_methodControlButton, &QPushButton::clicked, this,
        &AnnualizeTsbDlg::controlSelectHandler);
    connect(_ui->_okButton, &QPushButton::clicked, this, &AnnualizeTsbDlg::okButtonHandler);
    connect(_ui->_cancelButton, &QPushButton::clicked, this, &AnnualizeTsbDlg::cancelButtonHandler);
    connect(_ui->_helpButton, &QPushButton::clicked, this, &AnnualizeTsbDlg::helpButtonHandler);
    connect(_ui->_diagButton, &QPushButton::clicked, this, &AnnualizeTsbDlg::diagButtonHandler);

    // The handler serves the whole process, so messages sent through Qt's logging outside this
    // dialog reach it as well.
    qInstallMessageHandler(UtilsNS::watcherMessageHandler);
    _msgViewer = new UtilsNS::MessageViewer(this);
    (void)UtilsNS::setDiagEnabled(true); // the previous state does not matter here
}

AnnualizeTsbDlg::~AnnualizeTsbDlg()
{
    // This frees the struct of pointers; the widgets themselves are children of the dialog and go
    // with the QDialog base. The viewer is deleted by hand, which also takes it off its parent's
    // list of children, so the base does not delete it a second time.
    delete _ui;
    delete _msgViewer;
}

void AnnualizeTsbDlg::selectFile(
    const QString &caption, const QString &filters, const QString &initialFilter, QLineEdit *target)
{
    QString selectedFilter = initialFilter;
    // The save form accepts any name, also one that does not exist yet, and never asks
    // about overwriting: the result is only written when a conversion succeeds.
    const QString path = QFileDialog::getSaveFileName(
        this, caption, _lastDir, filters, &selectedFilter, QFileDialog::DontConfirmOverwrite);
    // An empty path means the user cancelled: the field and the remembered folder both stay as
    // they were.
    if (path.isEmpty())
        return;
    // Shared by the three pickers, so choosing a source in one folder opens the next picker there
    // too.
    _lastDir = QFileInfo(path).path();
    target->setText(path);
}

void AnnualizeTsbDlg::sourceSelectHandler(bool)
{
    selectFile(QStringLiteral("Source TSB File"), tsbFilters, tsbFilter, _ui->_sourceTsbLineEdit);
}

void AnnualizeTsbDlg::resultSelectHandler(bool)
{
    selectFile(QStringLiteral("Result Annual Tsb File"), tsbFilters, tsbFilter,
        _ui->_annualResultTsbLineEdit);
}

void AnnualizeTsbDlg::controlSelectHandler(bool)
{
    selectFile(QStringLiteral("Method Control File"), allFilesFilter, allFilesFilter,
        _ui->_methodControlLineEdit);
}

// For failures found before the conversion starts. The message is logged before the box opens,
// because the box blocks until the user closes it.
void AnnualizeTsbDlg::report(const QString &title, const QString &text, const QString &path)
{
    qCritical().noquote() << text;
    showBox(title, text, path);
}

// Logs nothing itself, which is why the success message can use it without appearing as a critical
// one.
void AnnualizeTsbDlg::showBox(const QString &title, const QString &text, const QString &path)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    if (!path.isEmpty())
        box.setInformativeText(QDir::toNativeSeparators(path));
    (void)box.exec();
}

// Each check returns on failure with the dialog still open and the fields untouched, so the user
// can correct one entry and press again. Source and control file are dealt with before the result
// is opened, so an error in either leaves the outputs alone.
void AnnualizeTsbDlg::okButtonHandler(bool)
{
    const QString sourceText = _ui->_sourceTsbLineEdit->text();
    const QString resultText = _ui->_annualResultTsbLineEdit->text();
    const QString controlText = _ui->_methodControlLineEdit->text();
    if (sourceText.isEmpty() || resultText.isEmpty() || controlText.isEmpty()) {
        report(QStringLiteral("Incomplete Information"),
            QStringLiteral("Source, Result, or Control File name is not specified"));
        return;
    }
    // The expanded paths are kept apart from the fields, which go on showing the variables as
    // typed; each press expands them afresh.
    QString sourcePath, resultPath, controlPath;
    if (!UtilsNS::substituteEnvVars(sourceText, sourcePath).isOk()) {
        report(informationErrorTitle,
            QStringLiteral("Source TSB file environment variables could not be substituted"));
        return;
    }
    if (!UtilsNS::substituteEnvVars(resultText, resultPath).isOk()) {
        report(informationErrorTitle,
            QStringLiteral("Result TSB file environment variables could not be substituted"));
        return;
    }
    if (!UtilsNS::substituteEnvVars(controlText, controlPath).isOk()) {
        report(informationErrorTitle,
            QStringLiteral("Method control file environment variables could not be substituted"));
        return;
    }

    // The engine gets the address of this local object, so it has to stay alive and open until
    // convert has returned.
    QFile sourceFile(sourcePath);
    const QString sourceError = UtilsNS::openSourceFile(sourceFile);
    if (!sourceError.isEmpty()) {
        report(configurationErrorTitle, sourceError, sourcePath);
        return;
    }
    Status status = _engine->setSourceDevice(&sourceFile);
    if (!status.isOk()) {
        report(configurationErrorTitle, status.message());
        return;
    }
    status = _engine->setControlFileName(controlPath);
    if (!status.isOk()) {
        report(configurationErrorTitle, status.message());
        return;
    }
    // The result (and the tables) replace existing files only when the whole conversion
    // succeeded.
    ConversionOutputs outputs;
    // This has to succeed before resultDevice is handed to the engine below.
    const QString resultError = outputs.openResult(resultPath);
    if (!resultError.isEmpty()) {
        report(configurationErrorTitle, resultError, resultPath);
        return;
    }
    status = _engine->setResultDevice(outputs.resultDevice());
    if (!status.isOk()) {
        report(configurationErrorTitle, status.message());
        return;
    }
    status = _engine->setEndMonth(_ui->_endMonthComboBox->currentIndex() + 1);
    if (!status.isOk()) {
        report(configurationErrorTitle, status.message());
        return;
    }
    if (_ui->_tablesCheckBox->isChecked()) {
        // A table beside the result must not be one of the conversion's other files.
        const QString tables[] = { valuesTablePathFor(resultPath),
            statisticsTablePathFor(resultPath) };
        // Sets the targets that the loop below compares; the tables are not opened until both have
        // passed.
        outputs.addTables(tables[0], tables[1]);
        UtilsNS::FileApi &files = UtilsNS::systemFiles();
        const UtilsNS::ResolvedPath source = files.resolve(UtilsNS::filePath(sourcePath)),
                                    control = files.resolve(UtilsNS::filePath(controlPath));
        // false stands for the values table and true for the statistics table, matching places 0
        // and 1 of tables.
        for (const bool statistics : { false, true }) {
            const UtilsNS::ResolvedPath *table
                = statistics ? outputs.statisticsTarget() : outputs.valuesTarget();
            if (table->isSameFile(source) || table->isSameFile(control)
                || outputs.isTableOwnFile(statistics)) {
                report(configurationErrorTitle,
                    QStringLiteral("A table file cannot be the same file as the input, control, "
                                   "output or log file."),
                    tables[statistics ? 1 : 0]);
                return;
            }
        }
        outputs.openTables();
    }

    // Override cursors stack up, so this one needs exactly one restore on either way out. Both
    // restores come before the box, or the user would face it with a wait cursor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The second argument is the name of the folder holding the source: /data/run7/flows.tsb gives
    // run7. Going through absoluteDir makes a bare flows.tsb give the working folder's name.
    status = outputs.convert(*_engine, QFileInfo(sourcePath).absoluteDir().dirName());
    sourceFile.close(); // read to its end: nothing may be written over it before
    if (status.isOk())
        status = outputs.commit();
    if (status.isOk())
        outputs.finish();
    if (!status.isOk()) {
        qCritical().noquote() << status.message();
        QApplication::restoreOverrideCursor();
        // The control file's own open error names no file: say which.
        QFile control(controlPath);
        // The control file is opened again just to compare texts. When it opens, the error is
        // empty and does not match a real message, so the box shows no path for other failures.
        const bool controlFailed = UtilsNS::openSourceFile(control) == status.message();
        showBox(QStringLiteral("Annualize TSB Error"), status.message(),
            controlFailed ? controlPath : QString());
        return;
    }
    QApplication::restoreOverrideCursor();
    UtilsNS::diagLine("Annual TSb file successfully created\n");
    showBox(QStringLiteral("Annualize TSB"), QStringLiteral("Annual TSB file successfully created!"),
        QString());
}

void AnnualizeTsbDlg::cancelButtonHandler(bool)
{
    close();
}

void AnnualizeTsbDlg::helpButtonHandler(bool)
{
    UtilsNS::HelpDlg help(nullptr);
    // fromLocalFile gives file:///C:/... on Windows and file:///home/... elsewhere.
    help.setSource(QUrl::fromLocalFile(
        QCoreApplication::applicationDirPath() + QStringLiteral("/Help/YearfoldHelp.html")));
    help.exec();
}

void AnnualizeTsbDlg::diagButtonHandler(bool)
{
    // A viewer already on screen stays where the user moved it and is just restored and raised.
    if (!_msgViewer->isVisible())
        placeBeside(_msgViewer);
    _msgViewer->showNormal();
    _msgViewer->raise();
}

void AnnualizeTsbDlg::placeBeside(QWidget *window) const
{
    // Beside the dialog (right, left, below, above: the first place on the screen that
    // leaves the dialog's fields in view); where none has room, where it was.
    const QScreen *screen = this->screen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    const QRect dialog = frameGeometry();
    // A window never shown has no frame yet on Windows (its title bar and borders come with
    // its native window): it gets the dialog's, as its kind of window has the same.
    QSize size = window->frameGeometry().size();
    // Equal sizes mean no frame is known yet. A dialog of 600 by 400 with a frame of 616 by 439
    // adds 16 by 39 to the size.
    if (size == window->size())
        size += dialog.size() - this->size();
    const int gap = 8;
    // QRect's right() and bottom() are the last pixel inside, hence the 1: a dialog from x 100
    // that is 600 wide has right() 699, and the window goes to 708.
    const QPoint places[] = {
        { dialog.right() + 1 + gap, dialog.top() },
        { dialog.left() - gap - size.width(), dialog.top() },
        { dialog.left(), dialog.bottom() + 1 + gap },
        { dialog.left(), dialog.top() - gap - size.height() },
    };
    for (const QPoint &place : places) {
        const QRect there(place, size);
        // The whole frame has to fit in the area the desktop leaves free; a partly visible place
        // is passed over.
        if (room.contains(there) && !there.intersects(dialog)) {
            window->move(place);
            return;
        }
    }
}
