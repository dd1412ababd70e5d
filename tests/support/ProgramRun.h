#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What a program run to its end left behind. ExitCode is -1 when it did not
// end within the time limit and -2 when it crashed.
struct ProgramRun {
    int ExitCode = -1;
    QByteArray Out, Err;
};

// The environment for running repair-history on its own: no display, no
// session bus (so no keyring), no password from the caller's environment, and
// Home (a folder that holds "runtime", mode 0700) as home, configuration, state
// and runtime folder, so that no settings file, state file or exchange lock of
// the caller's is met.
QProcessEnvironment IsolatedEnvironment(const QString& Home);

// Makes Home's "runtime" folder (mode 0700) for IsolatedEnvironment; false
// when it cannot be made.
bool MakeIsolatedHome(const QString& Home);

// Runs Program with Args in Env and waits, bounded, for it to end.
ProgramRun RunProgram(const QString& Program, const QStringList& Args,
                      const QProcessEnvironment& Env, int TimeoutMs = 60000);

// Err without the program's warning lines ("repair-history: warning: ..."),
// such as the one query mode gives when no keyring answers.
QByteArray WithoutWarnings(const QByteArray& Err);

// Sends Signal to a child that still runs; false when it has ended. (QProcess
// then gives 0 as its process id, and kill(0, ...) would reach the whole
// process group: the test, ctest and make.)
bool SignalProgram(QProcess& Copy, int Signal);

// Ends a program started as a child: SIGTERM, then SIGKILL when it has not
// ended within 5 s; nothing when it is not running.
void StopProgram(QProcess& Copy);
