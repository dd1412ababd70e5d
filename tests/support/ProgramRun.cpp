#include "tests/support/ProgramRun.h"

#include <QProcess>

ProgramRun RunProgram(const QString& Program, const QStringList& Args,
                      const QProcessEnvironment& Env, int TimeoutMs) {
    QProcess p;
    p.setProcessEnvironment(Env);
    p.start(Program, Args);
    ProgramRun r;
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
