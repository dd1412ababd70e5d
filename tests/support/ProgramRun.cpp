/*
 * Runs a program apart from the caller's desktop and settings, collects what it wrote, and signals
 * or stops one that runs as a child. IsolatedEnvironment only names the folders under Home;
 * MakeIsolatedHome has to be called with the same Home to make the runtime folder.
 */
#include "tests/support/ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>

QProcessEnvironment IsolatedEnvironment(const QString& Home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "REPAIR_HISTORY_PASSWORD"})
        env.remove(name);
    env.insert("HOME", Home);
    env.insert("XDG_CONFIG_HOME", Home + "/config");
    env.insert("XDG_RUNTIME_DIR", Home + "/runtime");
    // No session bus, so no desktop keyring of the caller's.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + Home + "/no-session-bus");
    env.insert("XDG_STATE_HOME", Home + "/state");
    return env;
}

bool MakeIsolatedHome(const QString& Home) {
    const QString runtime = Home + "/runtime";
    return QDir().mkpath(runtime) &&
           QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

ProgramRun RunProgram(const QString& Program, const QStringList& Args,
                      const QProcessEnvironment& Env, int TimeoutMs) {
    QProcess p;
    p.setProcessEnvironment(Env);
    p.start(Program, Args);
    ProgramRun r;
    // Also false when the program could not be started, so that case gives ExitCode -1 with empty
    // Out and Err too.
    if (!p.waitForFinished(TimeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.Out = p.readAllStandardOutput();
    r.Err = p.readAllStandardError();
    return r;
}

QByteArray WithoutWarnings(const QByteArray& Err) {
    QByteArray kept;
    // "a\nrepair-history: warning: x\nb\n" splits into four pieces, the last one empty. Three are
    // kept as "a\nb\n\n", and the chop leaves "a\nb\n".
    for (const QByteArray& line : Err.split('\n')) {
        if (!line.startsWith("repair-history: warning: "))
            kept += line + '\n';
    }
    kept.chop(1); // the split gave one line more than the text ends with
    return kept;
}

bool SignalProgram(QProcess& Copy, int Signal) {
    const qint64 pid = Copy.processId();
    if (Copy.state() != QProcess::Running || pid <= 0)
        return false;
    return ::kill(pid_t(pid), Signal) == 0;
}

void StopProgram(QProcess& Copy) {
    if (Copy.state() == QProcess::NotRunning)
        return;
    Copy.terminate();
    if (!Copy.waitForFinished(5000)) {
        // SIGKILL cannot be caught or ignored, so this second wait is normally short.
        Copy.kill();
        Copy.waitForFinished(5000);
    }
}
