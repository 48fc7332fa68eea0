#pragma once
#include "utils/Status.h"
#include <QList>
#include <QString>
#include <QStringList>
class TsbLineReader;
class TsbTextWriter;

// A slot description. A series slot has one column with one value per timestep; a slot with
// a "rows: " line is a non-series slot whose row lines are kept as text and never folded.
class TsbSlot
{
public:
    QString objectType() const { return _objectType; }
    QString objectName() const { return _objectName; }
    QString slotName() const { return _slotName; }
    // "Object.Slot", as tables and diagnostics name a slot.
    QString label() const { return _objectName + QLatin1Char('.') + _slotName; }
    Status readPreamble(TsbLineReader &reader);
    Status writePreamble(TsbTextWriter &writer) const;
    // The whole text of this slot as a series slot with these column entries (the units
    // line holds units and then unitsSuffix) and values, up to its end line ("method: " only
    // for a method that is not empty).
    void writeSeries(TsbTextWriter &writer, const QString &units, const QString &unitsSuffix,
        double scale, const QString &method, const double *values, qsizetype count) const;
    // The same in two parts: the lines before the values, then the values and the end lines.
    void writeSeriesHeader(TsbTextWriter &writer, const QString &units,
        const QString &unitsSuffix, double scale, const QString &method) const;
    static void writeSeriesValues(TsbTextWriter &writer, const double *values, qsizetype count);

    bool _complete = false;
    bool _isSeries = true;
    QString _objectType;
    QString _objectName;
    QString _slotName;
    int _rows = 0;
    int _cols = 0;
    QStringList _rowLines;
    QStringList _units;
    QList<double> _scales;
    QStringList _methods;
};
