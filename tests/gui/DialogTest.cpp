/*
 * Drives the real dialog through its named child widgets and checks what a user would meet:
 * message boxes, written files, pickers, diagnostics rows and window placement. Qt Test runs init
 * before and cleanup after each data row, so a case starts with its own temporary folder, engine
 * and visible dialog. A case that needs a run fills the three paths with setPaths and calls
 * pressCreate, which hands back a copy of the message box. A modal window blocks in its own event
 * loop, so the reaction to it must be armed with onNextModal before the click or key press that
 * opens it.
 */
#include "annualize/AnnualizeTsb.h"
#include "gui/AnnualizeTsbDlg.h"
#include "utils/HelpDlg.h"
#include "utils/MessageViewer.h"
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>
#include <csignal>
#include <functional>
#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

QByteArray fixture(const QString &name)
{
    // A file that cannot be opened gives an empty array, so the failure shows up in the caller's
    // comparison with the written result.
    QFile file(QStringLiteral(YEARFOLD_TEST_DATA "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs act on the next modal window other than the main dialog once its own event loop runs:
// it has to be seen on three ticks in a row, since the first may come while it is still being
// shown, before its exec has started.
void onNextModal(QWidget *mainDialog, std::function<void(QWidget *)> act)
{
    // The timer belongs to the dialog, so if no window ever appears it goes away with the dialog
    // in cleanup.
    auto *timer = new QTimer(mainDialog);
    timer->setInterval(20);
    // The window last seen and the number of ticks in a row it has been seen on. It lives behind a
    // shared pointer because the lambda's own captures are const and the count must last from tick
    // to tick.
    auto seen = std::make_shared<std::pair<QWidget *, int>>(nullptr, 0);
    QObject::connect(timer, &QTimer::timeout, timer, [mainDialog, act, timer, seen]() {
        QWidget *modal = QApplication::activeModalWidget();
        // The main dialog is application modal itself, so it is the active modal widget whenever
        // nothing lies over it and has to be ruled out by address. Any such tick starts the count
        // afresh.
        if (!modal || modal == mainDialog || !modal->isVisible()) {
            *seen = { nullptr, 0 };
            return;
        }
        // Another window than last time starts at 0 and this tick is then counted as its first:
        // ticks on the same window give 1, 2, 3 and act runs on the third, about 40 ms after the
        // first.
        if (seen->first != modal)
            *seen = { modal, 0 };
        if (++seen->second < 3)
            return;
        // Stopped before act runs, since act may itself turn the event loop and a further tick
        // would call it twice. The timer is in the middle of its own signal here, so it can't be
        // deleted directly and is left to the event loop.
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

// Types a whole path into the file dialog's name field and presses Return, as a user would.
void typeFileName(QFileDialog *picker, const QString &fileName)
{
    // This is the object name inside Qt's own file dialog. A native dialog has no such child, so
    // this helper needs the toolkit's dialog.
    auto *edit = picker->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    Q_ASSERT(edit);
    edit->setText(fileName);
    QTest::keyClick(edit, Qt::Key_Return);
}

// What a message box showed, copied while it was open so that it can be compared after the box has
// closed. If no message box was met the defaults stay, and the empty title fails any comparison
// with an expected one. The parent is kept for comparing addresses.
struct Box
{
    QString title;
    QString text;
    QString informative;
    QWidget *parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
};

} // namespace

class DialogTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void formAtStart();
    void messageBoxes_data();
    void messageBoxes();
    void successWritesTheCommandLineResult();
    void tablesBesideTheResult();
    void namesInAnyScriptTwice_data();
    void namesInAnyScriptTwice();
    void endMonthIsTheIndexPlusOne_data();
    void endMonthIsTheIndexPlusOne();
    void failedRunKeepsTheOldResult();
    void failedWriteKeepsTheOldResult_data();
    void failedWriteKeepsTheOldResult();
    void errorBoxesNameTheFile_data();
    void errorBoxesNameTheFile();
    void enterInAFieldCreatesTheResult();
    void pickersShareTheLastDirectory();
    void diagnosticsWindowIsNeverDuplicated();
    void diagnosticsWindowOpensBesideTheDialog();
    void diagnosticsWindowGoesAboveWhenOnlyThatRoomIsFree();
    void helpWindowIsModal();
    void cancelClosesTheDialog();

private:
    // Finds a widget at any depth below the dialog by its object name and type. It gives null if
    // either does not match, so a renamed widget shows up as a null pointer in the caller.
    template <typename T> T *child(const char *name)
    {
        return _dialog->findChild<T *>(QString::fromLatin1(name));
    }
    Box pressCreate();
    QStringList diagnosticsRows(); // the program's own rows
    void setPaths(const QString &source, const QString &result, const QString &control);
    QString path(const QString &name) const { return _dir->filePath(name); }

    // Members are destroyed in reverse order: the dialog, then the engine it was given as a plain
    // pointer, then the folder with its files. Keep this order when adding members.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<AnnualizeTsb> _engine;
    std::unique_ptr<AnnualizeTsbDlg> _dialog;
};

void DialogTest::init()
{
#ifdef Q_OS_WIN
    // The tests drive the toolkit's own file dialog; Wine's stand-in for the native one is
    // not what Windows users get.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
#endif
    // Assigning a new folder deletes the one of the previous case together with its files. The old
    // engine is replaced in the same way below, which needs the dialog to be gone already; cleanup
    // sees to that.
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    // The inputs are copied so that results, tables and temporary files land beside them in the
    // temporary folder and not in the test data.
    for (const char *name : { "monthly-small.tsb", "monthly-small-methods.txt" })
        QVERIFY(QFile::copy(QStringLiteral(YEARFOLD_TEST_DATA "/") + QLatin1String(name),
            path(QLatin1String(name))));
    _engine = std::make_unique<AnnualizeTsb>();
    _dialog = std::make_unique<AnnualizeTsbDlg>(_engine.get(), nullptr);
    _dialog->show();
    // The focus, key and geometry cases need a window that is really on the screen, not one whose
    // show is still pending.
    QVERIFY(QTest::qWaitForWindowExposed(_dialog.get()));
}

void DialogTest::cleanup()
{
    // The dialog goes first, while its engine is still alive. The null handler then puts Qt's
    // default message handler back, so that later messages don't go to one installed during the
    // case.
    _dialog.reset();
    qInstallMessageHandler(nullptr);
}

// Presses the create button and answers the message box that follows. The click returns after the
// box has been closed, so the callback runs while this function is still on the stack and may fill
// the local box by reference.
Box DialogTest::pressCreate()
{
    Box box;
    onNextModal(_dialog.get(), [&box](QWidget *modal) {
        auto *messageBox = qobject_cast<QMessageBox *>(modal);
        if (!messageBox)
            return;
        box.title = messageBox->windowTitle();
        box.text = messageBox->text();
        box.informative = messageBox->informativeText();
        box.parent = messageBox->parentWidget();
        box.icon = messageBox->icon();
        box.buttons = int(messageBox->buttons().size());
        // Everything must be read before this click, which ends the box's event loop and lets the
        // dialog's code carry on. The box needs an OK button here, or the lookup gives null.
        messageBox->button(QMessageBox::Ok)->click();
    });
    child<QPushButton>("_okButton")->click();
    return box;
}

QStringList DialogTest::diagnosticsRows()
{
    // The program's own rows: its diagnostics and, in red, its failures. The offscreen
    // platform adds warnings of its own, which are not looked at.
    QStringList rows;
    // The viewer exists from the dialog's start, hidden or not, so rows can be read without
    // opening the diagnostics window.
    auto *list = _dialog->findChild<UtilsNS::MessageViewer *>()->findChild<QListWidget *>();
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem *item = list->item(i);
#ifdef Q_OS_WIN
        // Under Wine the Windows platform reports calls Wine lacks ("EnableNonClientDpiScaling()
        // failed ...", "QPixmap::fromWinHICON(), failed ..."): a function's name first, which
        // no text of the program has.
        static const QRegularExpression toolkitCall(QStringLiteral("^[A-Za-z_:]+\\(\\)"));
        if (toolkitCall.match(item->text()).hasMatch())
            continue;
#endif
        // A red row counts whatever its text, and a row of another colour needs the prefix with
        // its space. So the success line is kept by its prefix, and an error such as "Filename
        // refers to a directory" by its colour.
        if (item->foreground() == QBrush(Qt::red)
            || item->text().startsWith(QLatin1String("Yearfold ")))
            rows.append(item->text());
    }
    return rows;
}

// The order is source, result, control, the same as the columns of the data tables. The text goes
// in as it stands, so a reference such as $(YF_DIR) reaches the dialog unexpanded.
void DialogTest::setPaths(const QString &source, const QString &result, const QString &control)
{
    child<QLineEdit>("_sourceTsbLineEdit")->setText(source);
    child<QLineEdit>("_annualResultTsbLineEdit")->setText(result);
    child<QLineEdit>("_methodControlLineEdit")->setText(control);
}

void DialogTest::formAtStart()
{
    QCOMPARE(_dialog->objectName(), QStringLiteral("_tsbToAnnualDlg"));
    QCOMPARE(_dialog->windowTitle(), QStringLiteral("Yearfold (v.1.0)"));
    QCOMPARE(_dialog->windowModality(), Qt::ApplicationModal);
    const struct
    {
        const char *name;
        const char *title;
        QSizePolicy::Policy horizontal;
        QSizePolicy::Policy vertical;
    } groups[] = {
        { "_sourceTsbFrame", "Source TSB File", QSizePolicy::Preferred, QSizePolicy::Fixed },
        { "_methodControlFrame", "Method Control File", QSizePolicy::Preferred,
            QSizePolicy::Fixed },
        { "_annualResultTsbFrame", "Result Annual Tsb File", QSizePolicy::Preferred,
            QSizePolicy::Preferred },
        { "_endMonthGroupBox", "End of Year Month", QSizePolicy::Preferred, QSizePolicy::Fixed },
    };
    // The pointer is checked before use so that a missing group fails with its name instead of
    // crashing the whole test program.
    for (const auto &g : groups) {
        auto *box = child<QGroupBox>(g.name);
        QVERIFY2(box, g.name);
        QCOMPARE(box->title(), QLatin1String(g.title));
        QCOMPARE(box->sizePolicy().horizontalPolicy(), g.horizontal);
        QCOMPARE(box->sizePolicy().verticalPolicy(), g.vertical);
    }
    // The month box is nested in the result group, not placed beside it; a change of layout that
    // lifts it out fails here.
    QCOMPARE(child<QGroupBox>("_endMonthGroupBox")->parentWidget(),
        child<QGroupBox>("_annualResultTsbFrame"));
    const struct
    {
        const char *name;
        const char *text;
    } buttons[] = { { "_sourceTsbButton", "Select..." }, { "_methodControlButton", "Select..." },
        { "_annualResultTsbButton", "Select..." }, { "_okButton", "Create TSB File" },
        { "_diagButton", "Show Diagnostics" }, { "_helpButton", "Help" },
        { "_cancelButton", "Cancel" } };
    for (const auto &b : buttons) {
        auto *button = child<QPushButton>(b.name);
        QVERIFY2(button, b.name);
        QCOMPARE(button->text(), QLatin1String(b.text));
        QCOMPARE(button->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(button->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    }
    // A size of 0 by 0 is Qt's value for a widget without an explicit minimum.
    QCOMPARE(child<QPushButton>("_sourceTsbButton")->minimumSize(), QSize(0, 0));
    for (const char *name :
        { "_sourceTsbLineEdit", "_methodControlLineEdit", "_annualResultTsbLineEdit" })
        QVERIFY(child<QLineEdit>(name)->text().isEmpty());
    // Index 0 must be January and the list must hold twelve entries, because
    // endMonthIsTheIndexPlusOne and failedRunKeepsTheOldResult choose the month by index.
    auto *months = child<QComboBox>("_endMonthComboBox");
    QCOMPARE(months->count(), 12);
    QCOMPARE(months->itemText(0), QStringLiteral("January"));
    QCOMPARE(months->currentText(), QStringLiteral("December"));
    QVERIFY(_dialog->findChild<UtilsNS::MessageViewer *>()->isHidden());
    QCOMPARE(QCoreApplication::instance()->property("UtilsNS::diagEnabled"), QVariant(true));
}

void DialogTest::messageBoxes_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // The references are expanded when the row runs, not here: the temporary folder of a row does
    // not exist yet while the table is being built. messageBoxes sets the variable just before the
    // press.
    const QString in = QStringLiteral("$(YF_DIR)/monthly-small.tsb");
    const QString out = QStringLiteral("$(YF_DIR)/annual.tsb");
    const QString ctl = QStringLiteral("$(YF_DIR)/monthly-small-methods.txt");
    const QString incomplete =
        QStringLiteral("Source, Result, or Control File name is not specified");
    QTest::newRow("all empty") << ""
                               << ""
                               << ""
                               << "Incomplete Information" << incomplete;
    QTest::newRow("one empty") << in << "" << ctl << "Incomplete Information" << incomplete;
    // The next three rows each spoil one field and keep the other two good, so the text must name
    // the right one. They rely on YF_NONE being unset in the environment; the third uses the form
    // without parentheses.
    QTest::newRow("source not substituted")
        << "$(YF_NONE)/x.tsb" << out << ctl << "Information Error"
        << "Source TSB file environment variables could not be substituted";
    QTest::newRow("result not substituted")
        << in << "$(YF_NONE)" << ctl << "Information Error"
        << "Result TSB file environment variables could not be substituted";
    QTest::newRow("control not substituted")
        << in << out << "$YF_NONE"
        << "Information Error"
        << "Method control file environment variables could not be substituted";
    // The file layer's own text for a missing file ("No such file or directory" on POSIX).
    QFile absent(QStringLiteral("absent-%1.tsb").arg(QCoreApplication::applicationPid()));
    (void)absent.open(QIODevice::ReadOnly);
    // Taking the text from a real failed open keeps the rows right on each platform. The process
    // number in the name makes it unlikely that such a file exists.
    const QString noSuchFile = absent.errorString();
    QTest::newRow("source missing")
        << "$(YF_DIR)/absent.tsb" << out << ctl << "Yearfold Configuration Error" << noSuchFile;
    // Two spaces are not treated as empty: they pass the check for missing names and fail later,
    // when the file is opened.
    QTest::newRow("spaces only are a name") << "  " << out << ctl << "Yearfold Configuration Error"
                                            << noSuchFile;
    QTest::newRow("result is a directory")
        << in << "$(YF_DIR)" << ctl << "Yearfold Configuration Error"
        << "Filename refers to a directory";
    // A missing control file has another title than a missing source, though the text is the same.
    // The title is what tells the two kinds of failure apart.
    QTest::newRow("control missing") << in << out << "$(YF_DIR)/absent.txt"
                                     << "Annualize TSB Error" << noSuchFile;
    QTest::newRow("success") << in << out << ctl << "Annualize TSB"
                             << "Annual TSB file successfully created!";
}

void DialogTest::messageBoxes()
{
    QFETCH(QString, source);
    QFETCH(QString, result);
    QFETCH(QString, control);
    QFETCH(QString, title);
    QFETCH(QString, text);
    // Must come before the press, and again for each row, because the variable outlives the case
    // while the folder does not.
    qputenv("YF_DIR", _dir->path().toLocal8Bit());
    setPaths(source, result, control);
    const Box box = pressCreate();
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, text);
    // Success uses the warning icon too, so this line and the one for a single button hold for all
    // rows.
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, 1);
    // A null pointer means that no override cursor is left on the application, after a failure as
    // well as after success.
    QVERIFY(!QApplication::overrideCursor());
    const QStringList rows = diagnosticsRows();
    // The success row is not the text of the box: it has its own wording and ends in a line break
    // and a space, which are compared as well.
    if (title == QLatin1String("Annualize TSB"))
        QCOMPARE(rows.last(), QStringLiteral("Yearfold Annual TSb file successfully created\n "));
    else
        QCOMPARE(rows.last(), text);
    // The fields keep what was typed.
    QCOMPARE(child<QLineEdit>("_sourceTsbLineEdit")->text(), source);
    if (title != QLatin1String("Annualize TSB"))
        QVERIFY(!QFile::exists(path(QStringLiteral("annual.tsb"))));
}

void DialogTest::successWritesTheCommandLineResult()
{
    setPaths(path("monthly-small.tsb"), path("annual.tsb"), path("monthly-small-methods.txt"));
    QCOMPARE(pressCreate().title, QStringLiteral("Annualize TSB"));
    QFile annual(path(QStringLiteral("annual.tsb")));
    QVERIFY(annual.open(QIODevice::ReadOnly));
    QByteArray expected = fixture(QStringLiteral("monthly-small-annual.tsb"));
#ifdef Q_OS_WIN
    // The fixture is read as bytes with plain line feeds, so the expected text is converted before
    // the comparison byte by byte.
    expected.replace("\n", "\r\n"); // text files have the platform's line ends
#endif
    QCOMPARE(annual.readAll(), expected);
    annual.close();
    // A second press runs again and replaces the result.
    QVERIFY(annual.open(QIODevice::WriteOnly));
    // Opening for writing has cut the file to nothing, so it now holds these five bytes. Finding
    // the full expected text afterwards shows that the second run wrote the result anew.
    annual.write("stale");
    annual.close();
    QCOMPARE(pressCreate().title, QStringLiteral("Annualize TSB"));
    QVERIFY(annual.open(QIODevice::ReadOnly));
    QCOMPARE(annual.readAll(), expected);
}

void DialogTest::tablesBesideTheResult()
{
    // The box comes after the month in the tab order and is off at first.
    auto *tables = child<QCheckBox>("_tablesCheckBox");
    QVERIFY(tables);
    QCOMPARE(tables->text(),
        QStringLiteral("Also write CSV tables (values and statistics across runs)"));
    QVERIFY(!tables->isChecked());
    QCOMPARE(child<QComboBox>("_endMonthComboBox")->nextInFocusChain(), tables);
    QCOMPARE(tables->nextInFocusChain(), child<QPushButton>("_okButton"));

    // The name has two dots so that the cut can be checked: just the last suffix goes, and
    // annual.v1.tsb gives annual.v1.csv and annual.v1.stats.csv. The first press, with the box
    // still off, must write no table.
    setPaths(path("monthly-small.tsb"), path("annual.v1.tsb"), path("monthly-small-methods.txt"));
    (void)pressCreate();
    QVERIFY(!QFile::exists(path("annual.v1.csv")));
    tables->setChecked(true);
    QCOMPARE(pressCreate().title, QStringLiteral("Annualize TSB"));
    QFile values(path("annual.v1.csv"));
    QVERIFY(values.open(QIODevice::ReadOnly));
    QVERIFY(values.readLine().startsWith("Run Number,Trace Number,Object.Slot,Timestep,"));
    QFile statistics(path("annual.v1.stats.csv"));
    QVERIFY(statistics.open(QIODevice::ReadOnly));
    QVERIFY(statistics.readLine().startsWith("Object.Slot,Unit,Scale,Method,Year,Timestep,Scenario,"));

    // A dot in a folder's name is no suffix: the tables stay beside the result, and a file
    // beside the folder of the same stem is not touched.
    QVERIFY(QDir(_dir->path()).mkdir(QStringLiteral("runs.v2")));
    // This is the name that a cut at the last dot of the whole path would give: runs.v2/annual
    // would become runs, and the table runs.csv. The user's file there must therefore survive the
    // run.
    QFile stem(path("runs.csv"));
    QVERIFY(stem.open(QIODevice::WriteOnly));
    stem.write("the user's own table");
    stem.close();
    setPaths(path("monthly-small.tsb"), path("runs.v2/annual"), path("monthly-small-methods.txt"));
    QCOMPARE(pressCreate().title, QStringLiteral("Annualize TSB"));
    QVERIFY(QFile::exists(path("runs.v2/annual.csv")));
    QVERIFY(QFile::exists(path("runs.v2/annual.stats.csv")));
    QVERIFY(stem.open(QIODevice::ReadOnly));
    QCOMPARE(stem.readAll(), QByteArray("the user's own table"));
    QVERIFY(!QFile::exists(path("runs.stats.csv")));

    // A table that cannot be written fails the run and replaces nothing.
    QVERIFY(QDir(_dir->path()).mkdir(QStringLiteral("annual.csv")));
    QFile old(path(QStringLiteral("annual.tsb")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("previous");
    old.close();
    setPaths(path("monthly-small.tsb"), path("annual.tsb"), path("monthly-small-methods.txt"));
    const Box box = pressCreate();
    QCOMPARE(box.title, QStringLiteral("Annualize TSB Error"));
    QCOMPARE(box.text,
        QStringLiteral("Cannot write table file %1: Filename refers to a directory")
            .arg(path("annual.csv")));
    QVERIFY(old.open(QIODevice::ReadOnly));
    // The result itself could have been written, yet it must keep its old bytes: the outputs are
    // replaced together or not at all.
    QCOMPARE(old.readAll(), QByteArray("previous"));
}

void DialogTest::namesInAnyScriptTwice_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::newRow("Greek") << QStringLiteral("\u0394\u03b5\u03b4\u03bf\u03bc\u03ad\u03bd\u03b1")
                           << QStringLiteral("\u03b5\u03c4\u03ae\u03c3\u03b9\u03b1");
    QTest::newRow("CJK") << QStringLiteral("\u6570\u636e") << QStringLiteral("\u5e74\u5ea6");
    // These characters lie beyond the 16-bit range: each takes two units in a QString and four
    // bytes in UTF-8. The folder's name also has a space in it.
    QTest::newRow("emoji") << QStringLiteral("\U0001F4CA data") << QStringLiteral("\U0001F327");
}

void DialogTest::namesInAnyScriptTwice()
{
    // Folders and files named in any script, the folder also through an environment
    // reference: two runs in a row into the same result (and tables) both succeed, the
    // second replacing the first. Windows once turned such names into its 8-bit code page.
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QVERIFY(QDir(_dir->path()).mkdir(folder));
    const QString place = path(folder) + QLatin1Char('/');
    QVERIFY(QFile::copy(path("monthly-small.tsb"), place + name + QStringLiteral(".tsb")));
    QVERIFY(QFile::copy(path("monthly-small-methods.txt"), place + name + QStringLiteral(".txt")));
    const QString folderPath = QDir::toNativeSeparators(path(folder));
#ifdef Q_OS_WIN
    // The wide call sets the variable without a trip through the 8-bit code page, which has no
    // room for such names.
    QCOMPARE(_wputenv_s(L"YF_NAMED_DIR", folderPath.toStdWString().c_str()), 0);
#else
    qputenv("YF_NAMED_DIR", folderPath.toUtf8());
#endif
    child<QCheckBox>("_tablesCheckBox")->setChecked(true);
    // Only the source goes through the variable. The result and the control file are given as
    // plain paths, so both ways of naming the folder are used in one run.
    setPaths(QStringLiteral("$(YF_NAMED_DIR)/") + name + QStringLiteral(".tsb"),
        place + name + QStringLiteral("-annual.tsb"), place + name + QStringLiteral(".txt"));
    QByteArray expected = fixture(QStringLiteral("monthly-small-annual.tsb"));
#ifdef Q_OS_WIN
    expected.replace("\n", "\r\n");
#endif
    // The first round creates the outputs and the second has to replace files that already exist
    // under these names.
    for (int run = 1; run <= 2; ++run) {
        const Box box = pressCreate();
        QCOMPARE(box.title, QStringLiteral("Annualize TSB"));
        QFile annual(place + name + QStringLiteral("-annual.tsb"));
        QVERIFY(annual.open(QIODevice::ReadOnly));
        QCOMPARE(annual.readAll(), expected);
        QFile values(place + name + QStringLiteral("-annual.csv"));
        QVERIFY(values.open(QIODevice::ReadOnly));
        // The values table mentions the folder's name, and it must be there as UTF-8 bytes on
        // every platform.
        QVERIFY(values.readAll().contains(folder.toUtf8()));
        QVERIFY(QFile::exists(place + name + QStringLiteral("-annual.stats.csv")));
    }
    // Nothing but the inputs and the outputs: no temporary file is left.
    QCOMPARE(QDir(path(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 5);
}

void DialogTest::endMonthIsTheIndexPlusOne_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("line");
    // The quotation marks and the space at the end belong to the row, since the lookup in the list
    // compares whole strings.
    QTest::newRow("January") << 0 << "Yearfold \"Using January as the year end for calculations.\" ";
    QTest::newRow("December") << 11
                              << "Yearfold \"Using December as the year end for calculations.\" ";
}

void DialogTest::endMonthIsTheIndexPlusOne()
{
    QFETCH(int, index);
    QFETCH(QString, line);
    // With index 0 this source has no complete year and the run ends in an error box, as
    // failedRunKeepsTheOldResult shows. The row naming the month is expected all the same, so the
    // box is not looked at.
    child<QComboBox>("_endMonthComboBox")->setCurrentIndex(index);
    setPaths(path("monthly-small.tsb"), path("annual.tsb"), path("monthly-small-methods.txt"));
    (void)pressCreate();
    QVERIFY(diagnosticsRows().contains(line));
}

void DialogTest::failedRunKeepsTheOldResult()
{
    QFile old(path(QStringLiteral("annual.tsb")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("previous");
    old.close();
    // A year that ends in January is what makes this source fail; with the default of December the
    // same files succeed.
    child<QComboBox>("_endMonthComboBox")->setCurrentIndex(0);
    setPaths(path("monthly-small.tsb"), path("annual.tsb"), path("monthly-small-methods.txt"));
    const Box box = pressCreate();
    QCOMPARE(box.title, QStringLiteral("Annualize TSB Error"));
    QCOMPARE(box.text, QStringLiteral("Cannot create a complete year from the input TSB file"));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("previous"));
}

void DialogTest::failedWriteKeepsTheOldResult_data()
{
    // A count of 0 stands for the small fixture; any other count makes the case build a source of
    // that many runs. The limit is in bytes.
    QTest::addColumn<int>("runs");
    QTest::addColumn<int>("limit");
    // Results smaller and larger than the file layer's 16 KiB buffer.
    QTest::newRow("result within one buffer") << 0 << 300;
    QTest::newRow("result of many buffers") << 40 << 40000;
}

void DialogTest::failedWriteKeepsTheOldResult()
{
#ifndef Q_OS_UNIX
    QSKIP("file-size limits are POSIX ones");
#else
    QFETCH(int, runs);
    QFETCH(int, limit);
    QString source = path("monthly-small.tsb");
    if (runs > 0) {
        // Runs of 30 monthly slots over ten years.
        QByteArray text = "number_of_runs:" + QByteArray::number(runs) + "\nEND_PACKAGE_PREAMBLE\n";
        QByteArray labels;
        // Ten years of twelve months give the 120 labels that time_steps announces. The day comes
        // from the calendar, so February 2000 is written as 2000-2-29 and February 2001 as
        // 2001-2-28.
        for (int y = 2000; y < 2010; ++y)
            for (int m = 1; m <= 12; ++m)
                labels += QByteArray::number(y) + '-' + QByteArray::number(m) + '-'
                    + QByteArray::number(QDate(y, m, 1).daysInMonth()) + " 24:00\n";
        for (int r = 0; r < runs; ++r) {
            text += "start:1999-12-31 24:00\ntime_steps:120\nEND_RUN_PREAMBLE\n" + labels;
            for (int s = 0; s < 30; ++s) {
                text += "object_name: R" + QByteArray::number(s)
                    + "\nslot_name: Storage\nEND_SLOT_PREAMBLE\nunits: m\nscale: 1\n";
                // The values run from 0.5 to 96.5 and start over: step 97 is 0.5 again.
                for (int i = 0; i < 120; ++i)
                    text += QByteArray::number(i % 97) + ".5\n";
                text += "END_COLUMN\nEND_SLOT\n";
            }
            text += "END_RUN\n";
        }
        source = path("big.tsb");
        QFile file(source);
        // The source must be complete before the limit is set: 40 runs of 30 slots with 120 values
        // are 144000 lines, far more than the 40000 bytes allowed later.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    }
    QFile old(path(QStringLiteral("annual.tsb")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("previous");
    old.close();
    setPaths(source, path("annual.tsb"), path("monthly-small-methods.txt"));

    // Files of this process may grow to limit bytes; a write past it fails with an error.
    struct rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with the error whose text the box must show.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit bound = saved;
    // Only the soft limit is lowered. The hard one stays as it was, so the process may raise the
    // soft limit again without special rights.
    bound.rlim_cur = rlim_t(limit);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &bound), 0);
    // The limit covers the whole process, so it is in force for just this press. It is lifted
    // before the first comparison, because a failing one returns at once and would leave later
    // cases with the limit.
    const Box box = pressCreate();
    (void)setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QCOMPARE(box.title, QStringLiteral("Annualize TSB Error"));
    QCOMPARE(box.text, QStringLiteral("Cannot write TSB file: File too large"));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("previous"));
    QStringList left = QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden);
    // The big source is there in one of the two rows only; taking it out lets both expect the same
    // count.
    left.removeAll(QStringLiteral("big.tsb"));
    QCOMPARE(left.size(), 3); // no temporary file beside the source, control file and result
#endif
}

void DialogTest::errorBoxesNameTheFile_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("informative");
    const QString in = QStringLiteral("monthly-small.tsb");
    const QString ctl = QStringLiteral("monthly-small-methods.txt");
    QTest::newRow("missing source") << "absent.tsb" << "annual.tsb" << ctl << "absent.tsb";
    QTest::newRow("missing result folder") << in << "absent/annual.tsb" << ctl
                                           << "absent/annual.tsb";
    QTest::newRow("missing control file") << in << "annual.tsb" << "absent.txt" << "absent.txt";
    // An empty name means that the informative text must be empty, not that it holds the folder's
    // path.
    QTest::newRow("success names nothing") << in << "annual.tsb" << ctl << "";
}

void DialogTest::errorBoxesNameTheFile()
{
    // The file layer's text alone ("No such file or directory") does not say which file.
    QFETCH(QString, source);
    QFETCH(QString, result);
    QFETCH(QString, control);
    QFETCH(QString, informative);
    setPaths(path(source), path(result), path(control));
    const Box box = pressCreate();
    // The box shows the full path with the platform's separators, while path builds it with
    // forward slashes, hence the conversion.
    QCOMPARE(box.informative,
        informative.isEmpty() ? QString() : QDir::toNativeSeparators(path(informative)));
    QCOMPARE(box.parent, static_cast<QWidget *>(_dialog.get())); // over the dialog
}

void DialogTest::enterInAFieldCreatesTheResult()
{
    // Return in a field presses Create TSB File, never a picker's Select... button.
    QVERIFY(child<QPushButton>("_okButton")->isDefault());
    QString seen;
    // The callback accepts any dialog and rejects it, so that a picker opened by mistake is closed
    // as well and shows up as a wrong title instead of blocking the test.
    onNextModal(_dialog.get(), [&seen](QWidget *modal) {
        seen = modal->windowTitle();
        static_cast<QDialog *>(modal)->reject();
    });
    auto *source = child<QLineEdit>("_sourceTsbLineEdit");
    source->setFocus();
    QTest::keyClick(source, Qt::Key_Return);
    // The title may arrive after the key press has returned, so this keeps the event loop turning
    // until it is there or the time is up.
    QTRY_VERIFY(!seen.isEmpty());
    QCOMPARE(seen, QStringLiteral("Incomplete Information")); // not the "Source TSB File" picker

    // Nor does Return on a Select... button that has the focus.
    for (const char *name : { "_sourceTsbButton", "_annualResultTsbButton", "_methodControlButton" }) {
        seen.clear();
        // An armed callback serves one window, so each button needs its own. The fields are still
        // empty, which is why the create button answers with this box.
        onNextModal(_dialog.get(), [&seen](QWidget *modal) {
            seen = modal->windowTitle();
            static_cast<QDialog *>(modal)->reject();
        });
        auto *select = child<QPushButton>(name);
        select->setFocus();
        QTest::keyClick(select, Qt::Key_Return);
        QTRY_VERIFY(!seen.isEmpty());
        QCOMPARE(seen, QStringLiteral("Incomplete Information"));
    }
}

void DialogTest::pickersShareTheLastDirectory()
{
    auto *sourceEdit = child<QLineEdit>("_sourceTsbLineEdit");
    // A text that no picker would produce, so that a cancelled picker that still writes to the
    // field is noticed.
    sourceEdit->setText(QStringLiteral("typed by hand"));
    QString caption;
    onNextModal(_dialog.get(), [&caption](QWidget *modal) {
        auto *picker = qobject_cast<QFileDialog *>(modal);
        caption = picker->windowTitle();
        picker->reject();
    });
    child<QPushButton>("_sourceTsbButton")->click();
    QCOMPARE(caption, QStringLiteral("Source TSB File"));
    QCOMPARE(sourceEdit->text(), QStringLiteral("typed by hand"));

    QVERIFY(QDir(_dir->path()).mkdir(QStringLiteral("runs")));
    // The folder is real but the file is not: a result may be a new file, so its picker has to
    // accept a name that does not exist.
    const QString chosen = path(QStringLiteral("runs/not-there-yet.tsb"));
    QStringList filters;
    onNextModal(_dialog.get(), [&](QWidget *modal) {
        auto *picker = qobject_cast<QFileDialog *>(modal);
        filters = picker->nameFilters();
        typeFileName(picker, chosen); // a file that is not there yet
    });
    child<QPushButton>("_annualResultTsbButton")->click();
    QCOMPARE(filters, QStringList({ "TSB Files (*.tsb)", "All Files (*)" }));
    QCOMPARE(child<QLineEdit>("_annualResultTsbLineEdit")->text(), chosen);

    QString startDirectory;
    onNextModal(_dialog.get(), [&](QWidget *modal) {
        auto *picker = qobject_cast<QFileDialog *>(modal);
        // Read before a name is typed, since this is the folder in which the picker opened. It
        // must be the runs folder accepted in the result picker, although this is the picker of
        // another field.
        startDirectory = picker->directory().absolutePath();
        caption = picker->windowTitle();
        typeFileName(picker, path(QStringLiteral("monthly-small.tsb")));
    });
    child<QPushButton>("_methodControlButton")->click();
    QCOMPARE(caption, QStringLiteral("Method Control File"));
    QCOMPARE(startDirectory, path(QStringLiteral("runs")));
    QCOMPARE(child<QLineEdit>("_methodControlLineEdit")->text(),
        path(QStringLiteral("monthly-small.tsb")));
}

void DialogTest::diagnosticsWindowIsNeverDuplicated()
{
    child<QPushButton>("_diagButton")->click();
    child<QPushButton>("_diagButton")->click();
    // The search covers all depths below the dialog, so a second viewer made by the second click
    // would be found here.
    const auto viewers = _dialog->findChildren<UtilsNS::MessageViewer *>();
    QCOMPARE(viewers.size(), 1);
    QVERIFY(viewers.first()->isVisible());
    viewers.first()->close();
    QVERIFY(_dialog->isVisible());
}

void DialogTest::diagnosticsWindowOpensBesideTheDialog()
{
    // A screen with room beside the dialog: the window leaves the dialog's fields in view.
    _dialog->move(_dialog->screen()->availableGeometry().topLeft());
    auto *viewer = _dialog->findChild<UtilsNS::MessageViewer *>();
    // A small fixed size makes sure that the window can fit beside the dialog; without it the
    // outcome would depend on the viewer's default size.
    viewer->resize(200, 150);
    child<QPushButton>("_diagButton")->click();
    QVERIFY(viewer->isVisible());
    // Frames are compared, not contents, so that title bars and borders may not overlap either.
    QVERIFY(!viewer->frameGeometry().intersects(_dialog->frameGeometry()));
    QVERIFY(_dialog->screen()->availableGeometry().contains(viewer->frameGeometry()));
    viewer->close();
}

void DialogTest::diagnosticsWindowGoesAboveWhenOnlyThatRoomIsFree()
{
    // The dialog as wide as the screen, at its foot: no room beside it or below.
    const QRect room = _dialog->screen()->availableGeometry();
    _dialog->resize(room.width(), _dialog->height());
    // About 20 pixels stay free below the dialog. On a screen from 0 to 599 with a frame 300 high,
    // the top lands at 279 and the frame ends at 578, which leaves 21 rows for a viewer 150 high.
    _dialog->move(room.left(), room.bottom() - _dialog->frameGeometry().height() - 20);
    const QRect dialog = _dialog->frameGeometry();
    // These two checks guard the setup, not the dialog's code. The frame may stick out by up to 4
    // pixels on either side, and at most 40 pixels of width may stay free, too few for a viewer
    // 200 wide.
    QVERIFY(room.contains(dialog.adjusted(4, 0, -4, 0)));
    QVERIFY(dialog.width() >= room.width() - 40);
    auto *viewer = _dialog->findChild<UtilsNS::MessageViewer *>();
    viewer->resize(200, 150);
    child<QPushButton>("_diagButton")->click();
    QVERIFY(viewer->isVisible());
    const QRect placed = viewer->frameGeometry();
    QVERIFY(!placed.intersects(dialog));
    // Above and with left edges in line is the one placement accepted here; not overlapping alone
    // would not be enough.
    QVERIFY(placed.bottom() < dialog.top());
    QCOMPARE(placed.left(), dialog.left());
    QVERIFY(room.contains(placed));
    viewer->close();
}

void DialogTest::helpWindowIsModal()
{
    QString title;
    // Starts with the opposite of what is expected, so the comparison fails if the callback never
    // ran.
    Qt::WindowModality modality = Qt::NonModal;
    onNextModal(_dialog.get(), [&](QWidget *modal) {
        auto *help = qobject_cast<UtilsNS::HelpDlg *>(modal);
        title = help->windowTitle();
        modality = help->windowModality();
        // The click below returns once the window is closed, so title and modality must be taken
        // before this.
        help->close();
    });
    child<QPushButton>("_helpButton")->click();
    QCOMPARE(title, QStringLiteral("Help Information"));
    QCOMPARE(modality, Qt::ApplicationModal);
}

void DialogTest::cancelClosesTheDialog()
{
    child<QPushButton>("_cancelButton")->click();
    // Cancel opens no further window, so nothing is armed beforehand and the state can be read
    // right after the click.
    QVERIFY(!_dialog->isVisible());
    QCOMPARE(_dialog->result(), int(QDialog::Rejected));
}

// Creates the application object that widgets need and runs the slots in the order of their
// declaration. The class is defined in a source file, so its generated meta-object code has to be
// included below.
QTEST_MAIN(DialogTest)
#include "DialogTest.moc"
