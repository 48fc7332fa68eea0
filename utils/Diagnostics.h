#pragma once
#include <QDebug>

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

// One diagnostic line holding one item, written only while the switch is on: a fixed text
// plain, a composed text between double quotes.
inline void diagLine(const char *text)
{
    if (diagEnabled())
        diagOut(qDebug()) << text;
}

inline void diagLine(const QString &text)
{
    if (diagEnabled())
        diagOut(qDebug()) << text;
}

} // namespace UtilsNS
