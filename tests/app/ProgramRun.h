#pragma once
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <functional>

// What a run of the built program left: its exit, and everything it printed.
struct ProgramResult
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
};

// Runs a built program in folder with arguments, never with a window system, with extra
// added to the environment (YF_DIR is the folder). childSetup runs in the child just before
// the program starts (resource limits, another user).
inline ProgramResult runExecutable(const QString &program, const QStringList &arguments,
    const QString &folder, const QProcessEnvironment &extra = {},
    const std::function<void()> &childSetup = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("YF_DIR"), folder);
    for (const QString &key : extra.keys())
        environment.insert(key, extra.value(key));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    if (childSetup)
        process.setChildProcessModifier(childSetup);
    process.start(program, arguments);
    ProgramResult result;
    if (!process.waitForFinished(120000))
        return result;
    result.exitCode = process.exitCode();
    result.exitStatus = process.exitStatus();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// The same with yearfold.
inline ProgramResult runProgram(const QStringList &arguments, const QString &folder,
    const QProcessEnvironment &extra = {}, const std::function<void()> &childSetup = {})
{
    return runExecutable(QStringLiteral(YEARFOLD_PROGRAM), arguments, folder, extra, childSetup);
}

// The same with yearfold-study.
inline ProgramResult runStudy(const QStringList &arguments, const QString &folder,
    const QProcessEnvironment &extra = {}, const std::function<void()> &childSetup = {})
{
    return runExecutable(
        QStringLiteral(YEARFOLD_STUDY_PROGRAM), arguments, folder, extra, childSetup);
}
