#pragma once
#include "tests/app/TestFiles.h"
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <vector>

// The runs of a program whose allocations fail on demand, each in a folder of its own, and
// what every check of how one ended begins with.

struct FaultRun
{
    QString folder;
    QStringList arguments;
    QProcessEnvironment environment;
    rlim_t addressSpace = 0; // no limit
    bool report = false; // a study's run with --report report.html too
    QString label;
    std::unique_ptr<QProcess> process;
};

// Runs every run of program, as many at once as there are cores.
inline void runAll(const QString &program, std::vector<FaultRun> &runs)
{
    const size_t atOnce = size_t(std::max(2, QThread::idealThreadCount()));
    for (size_t first = 0; first < runs.size(); first += atOnce) {
        const size_t end = std::min(runs.size(), first + atOnce);
        for (size_t i = first; i < end; ++i) {
            FaultRun &run = runs[i];
            run.process = std::make_unique<QProcess>();
            run.process->setWorkingDirectory(run.folder);
            run.process->setProcessEnvironment(run.environment);
            if (run.addressSpace > 0)
                run.process->setChildProcessModifier(addressSpaceLimit(run.addressSpace));
            run.process->start(program, run.arguments);
        }
        for (size_t i = first; i < end; ++i)
            runs[i].process->waitForFinished(120000);
    }
}

// The environment of a run whose k-th allocation is refused, and with allAfter every one
// after it too.
inline QProcessEnvironment refusing(QProcessEnvironment environment, int k, bool allAfter)
{
    environment.insert(QStringLiteral("YEARFOLD_FAIL_ALLOCATION"), QString::number(k));
    if (allAfter)
        environment.insert(QStringLiteral("YEARFOLD_FAIL_ALLOCATIONS_AFTER"), "1");
    return environment;
}

// What a run said (said), and the reason when it hangs, ends by a signal or with a
// sanitizer's report. unmapped is set when the system's loader could not map the libraries
// (the run then says nothing of the program).
inline QString endedBadly(QProcess &process, QByteArray &said, bool &unmapped)
{
    said = process.readAllStandardOutput() + process.readAllStandardError();
    unmapped = false;
    if (process.state() != QProcess::NotRunning)
        return QStringLiteral("hangs");
    if (process.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("ends by signal: ") + QString::fromLocal8Bit(said.right(1500));
    if (said.contains("AddressSanitizer") || said.contains("runtime error"))
        return QStringLiteral("sanitizer: ") + QString::fromLocal8Bit(said.right(3000));
    unmapped = process.exitCode() == 127 && said.contains("error while loading shared libraries");
    return QString();
}

// The faults check finds in the runs, each after its run's label.
inline QStringList faultsOf(
    const std::vector<FaultRun> &runs, const std::function<QString(const FaultRun &)> &check)
{
    QStringList faults;
    for (const FaultRun &run : runs) {
        const QString fault = check(run);
        if (!fault.isEmpty())
            faults.append(run.label + ": " + fault);
    }
    return faults;
}
