#pragma once
#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QString>

namespace UtilsNS {

// The process-wide diagnostics switch lives in the application property
// "UtilsNS::diagEnabled", so any code can read it without knowing the front end.
bool diagEnabled();
// Sets the switch and returns its previous state.
bool setDiagEnabled(bool on);
// Starts a diagnostic line: "Yearfold" and one blank, then the caller's items.
QDebug diagOut(QDebug dbg);

} // namespace UtilsNS

namespace UtilsNS {

// Diagnostic lines kept to be written later: work done ahead of its turn (on any thread)
// reports in its turn, or not at all if the work before it fails.
class DiagRecord
{
public:
    // Writes the kept lines, in order, as diagLine would have written them then.
    void replay() const;

private:
    friend void diagLine(const char *text);
    friend void diagLine(const QString &text);
    struct Line
    {
        QByteArray fixed; // a fixed text, or
        QString composed; // a composed one
        bool isFixed;
    };
    QList<Line> _lines;
};

// While one lives, the diagnostic lines of its thread go to its record instead of out,
// whether the switch is on or not; replaying decides.
class DiagCapture
{
public:
    explicit DiagCapture(DiagRecord &record);
    ~DiagCapture();
    DiagCapture(const DiagCapture &) = delete;
    DiagCapture &operator=(const DiagCapture &) = delete;

private:
    DiagRecord *_previous;
};

// The record of this thread's live capture, or null.
DiagRecord *&diagCaptureRecord();

// Whether a diagnostic line would go anywhere: a line that takes work to compose need not be
// composed otherwise.
inline bool diagWanted()
{
    return diagCaptureRecord() || diagEnabled();
}

// Hands one finished diagnostic line to the message handler as it stands: the toolkit's
// stream would drop its trailing blank and escape quotes and backslashes in it.
void writeDiagLine(const QString &line);

// One diagnostic line holding one item, written only while the switch is on: "Yearfold", a
// blank, the item and the blank every item is followed by; a fixed text plain, a composed
// text between double quotes, its characters as they are.
inline void diagLine(const char *text)
{
    if (DiagRecord *record = diagCaptureRecord()) {
        record->_lines.append({ QByteArray(text), QString(), true });
        return;
    }
    if (diagEnabled())
        writeDiagLine(QStringLiteral("Yearfold ") + QLatin1String(text) + QLatin1Char(' '));
}

inline void diagLine(const QString &text)
{
    if (DiagRecord *record = diagCaptureRecord()) {
        record->_lines.append({ QByteArray(), text, false });
        return;
    }
    if (diagEnabled())
        writeDiagLine(QStringLiteral("Yearfold \"") + text + QStringLiteral("\" "));
}

} // namespace UtilsNS
