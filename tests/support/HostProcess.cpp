/*
 * Runs the host binary as a child process, directly or through a wrapper command, and judges from
 * its standard error whether it came up. Pump moves new error output into Log, which the wait in
 * Start polls and Stop completes.
 */
#include "tests/support/HostProcess.h"

#include <QtTest>

QString HostProcess::Binary() {
    return QStringLiteral(RH_BIN_DIR "/repair-history-host");
}

bool HostProcess::Start(const QString& Address, const QStringList& Extra,
                        const QProcessEnvironment& Environment) {
    Process.setProcessEnvironment(Environment);
    const QStringList arguments = QStringList{"--listen", Address, "--port", "10224"} + Extra;
    if (Wrapper.isEmpty())
        Process.start(Binary(), arguments);
    else
        Process.start(Wrapper.first(), Wrapper.mid(1) + QStringList{Binary()} + arguments);
    if (!Process.waitForStarted(10000))
        return false;
    return QTest::qWaitFor(
               [this] {
                   Pump();
                   // A host that exits early also ends the wait, so the text is checked once more
                   // afterwards to tell the two outcomes apart.
                   return Log.contains("listening on") || Process.state() == QProcess::NotRunning;
               },
               20000) &&
           Log.contains("listening on");
}

void HostProcess::Stop() {
    if (Process.state() == QProcess::NotRunning)
        return;
    Process.terminate();
    if (!Process.waitForFinished(10000)) {
        Process.kill();
        Process.waitForFinished(10000);
    }
    // Picks up what the host wrote while shutting down.
    Pump();
}

QByteArray HostProcess::Pump() {
    Log += Process.readAllStandardError();
    return Log;
}
