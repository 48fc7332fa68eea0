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
    Status readPreamble(TsbLineReader &reader);
    Status writePreamble(TsbTextWriter &writer) const;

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
