#pragma once
#include "utils/Status.h"
#include <QDateTime>
#include <QString>
class TsbLineReader;
class TsbTextWriter;

// The package preamble: what the file says about itself before its first run.
class TsbPackagePreamble
{
public:
    Status read(TsbLineReader &reader);
    Status write(TsbTextWriter &writer) const;

    bool _complete = false;
    QString _name;
    QString _owner;
    QString _description;
    QDateTime _createDate;
    int _numberOfRuns = 0;
};
