// The dialog front end, built as a module of its own that the program loads only in dialog
// mode: the command line then never loads the widget and window-system libraries, which
// would cost more to start than converting a small file.
#include "annualize/AnnualizeTsb.h"
#include "app/DialogModule.h"
#include "gui/AnnualizeTsbDlg.h"
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>

namespace {

// While the dialog's application object starts, a failure to reach a window system is a
// fatal toolkit message; it ends the program with one clear line instead of an abort.
void startupMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type != QtFatalMsg)
        return; // the toolkit's own explanations would bury the one line that matters
    std::fputs("Yearfold Error: The dialog cannot start because no display is available. "
               "Use the command-line options instead (yearfold -h lists them).\n",
        stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

extern "C" Q_DECL_EXPORT int yearfoldRunDialog(int *argc, char **argv)
{
    const QtMessageHandler previous = qInstallMessageHandler(startupMessageHandler);
    QApplication app(*argc, argv);
    qInstallMessageHandler(previous);
    // Every window of the dialog shows the program's icon in its title bar.
    QIcon icon;
    for (const int size : { 16, 32, 48, 256 })
        icon.addFile(QStringLiteral(":/icons/yearfold-%1.png").arg(size), QSize(size, size));
    app.setWindowIcon(icon);
    AnnualizeTsb engine;
    AnnualizeTsbDlg dialog(&engine, nullptr);
    (void)dialog.exec(); // the program ends the same way whichever button closed it
    return 0;
}
