#pragma once
#include "utils/Status.h"
#include <QDateTime>
#include <QString>
#include <QStringList>
class TsbLineReader;
class TsbTextWriter;

// One run's preamble and its timestep texts, each the label of the end of its timestep.
class TsbRun
{
public:
    // previous, when given, is the run before this one, whose timestep strings are shared.
    Status readPreamble(TsbLineReader &reader, const TsbRun *previous = nullptr);
    Status writePreamble(TsbTextWriter &writer) const;

    bool _complete = false;
    // The ensemble trace an ensemble run's "trace:" line names, verbatim; written back as
    // the preamble's first line. Empty when the file has none.
    QString _trace;
    bool _hasTrace = false;
    QDateTime _startDateTime;
    QDateTime _endDateTime;
    QString _timeStepUnit;
    int _unitQuantity = 0;
    int _timeStepCount = 0;
    int _consecutive = -1;
    QString _slotSet;
    QString _ruleSet;
    int _idxSequential = -1;
    QStringList _timesteps;
};
