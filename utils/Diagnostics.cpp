#include "utils/Diagnostics.h"
#include <QCoreApplication>
#include <QVariant>

namespace {
const char *const diagPropertyName = "UtilsNS::diagEnabled";
}

namespace UtilsNS {

bool diagEnabled()
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    const QVariant value = app->property(diagPropertyName);
    return value.isValid() && value.toBool();
}

bool setDiagEnabled(bool on)
{
    const bool previous = diagEnabled();
    if (QCoreApplication *app = QCoreApplication::instance())
        app->setProperty(diagPropertyName, QVariant(on));
    return previous;
}

QDebug diagOut(QDebug dbg)
{
    dbg.nospace() << "Yearfold";
    dbg.space(); // writes the one blank and turns automatic spacing back on
    return dbg;
}

void writeDiagLine(const QString &line)
{
    // Straight to the message handler, as the toolkit's stream hands it on when it goes: a
    // failure (memory ran out) then reaches the caller like any other, where inside the
    // stream's destructor it would end the process.
    qt_message_output(QtDebugMsg, QMessageLogContext(), line);
}

DiagRecord *&diagCaptureRecord()
{
    thread_local DiagRecord *record = nullptr;
    return record;
}

DiagCapture::DiagCapture(DiagRecord &record)
    : _previous(diagCaptureRecord())
{
    diagCaptureRecord() = &record;
}

DiagCapture::~DiagCapture()
{
    diagCaptureRecord() = _previous;
}

void DiagRecord::replay() const
{
    for (const Line &line : _lines) {
        if (line.isFixed)
            diagLine(line.fixed.constData());
        else
            diagLine(line.composed);
    }
}

} // namespace UtilsNS
