/*
 * Start() brings up Xvfb, a session bus if the window manager is xfwm4, and then the window
 * manager, waiting for each because the next needs the display number or bus address it prints.
 * The window queries, input and screenshot methods each run a command-line tool through Run() and
 * judge its output or exit code. They depend on FDisplay, which is empty until Start() has read
 * it. Stop() takes the processes down in reverse order.
 */
#include "tests/support/XSession.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

constexpr int StartWaitMs = 20000;

// Base 0 lets the prefix decide, so wmctrl's "0x00a00003" gives 10485763 and xdotool's decimal
// form is read as it stands. Text that is no number gives 0, which callers take as no window.
qulonglong WindowId(const QByteArray& Text) {
    bool ok = false;
    const qulonglong id = Text.trimmed().toULongLong(&ok, 0);
    return ok ? id : 0;
}

} // namespace

bool XSession::Start(QString& Error, const QString& WindowManager) {
    if (!FHome.isValid()) {
        Error = QStringLiteral("no temporary folder");
        return false;
    }
    // The server prints its display number once it takes connections.
    FServer.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x1024x24",
                                           "-nolisten", "tcp", "-noreset"});
    if (!FServer.waitForStarted(StartWaitMs)) {
        Error = QStringLiteral("Xvfb could not be started (scripts/install-deps display)");
        return false;
    }
    // Output may arrive in pieces, so it is collected until a newline marks the number as
    // complete. A server that exits ends the wait early, and the second newline check turns that
    // into a failure.
    QByteArray number;
    if (!QTest::qWaitFor(
            [&] {
                number += FServer.readAllStandardOutput();
                return number.contains('\n') || FServer.state() == QProcess::NotRunning;
            },
            StartWaitMs) ||
        !number.contains('\n')) {
        Error = QStringLiteral("Xvfb did not start: ") +
                QString::fromLocal8Bit(FServer.readAllStandardError());
        Stop();
        return false;
    }
    // The output "99\n" becomes ":99".
    FDisplay = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

    // A home of its own: the window manager reads no configuration of the
    // caller's and takes its defaults.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", FDisplay);
    env.insert("HOME", FHome.path());
    env.insert("XDG_CONFIG_HOME", FHome.path() + "/config");
    env.insert("XDG_CACHE_HOME", FHome.path() + "/cache");
    // Left in place, it could lead a toolkit to the caller's Wayland session instead of this
    // server.
    env.remove("WAYLAND_DISPLAY");
    if (WindowManager == QLatin1String("xfwm4")) {
        // xfwm4 reads its settings from xfconfd, which it reaches on a session
        // bus: one of the session's own, gone with it. No accessibility bus is
        // started on it for the window manager.
        FBus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        QByteArray address;
        if (!FBus.waitForStarted(StartWaitMs) ||
            !QTest::qWaitFor(
                [&] {
                    address += FBus.readAllStandardOutput();
                    return address.contains('\n') || FBus.state() == QProcess::NotRunning;
                },
                StartWaitMs) ||
            !address.contains('\n')) {
            Error = QStringLiteral("dbus-daemon did not start (scripts/install-deps display)");
            Stop();
            return false;
        }
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(address.trimmed()));
        env.insert("NO_AT_BRIDGE", "1");
    }
    FWindowManager.setProcessEnvironment(env);
    FWindowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // metacity and xfwm4 without their compositors: Xvfb has no GL, and
    // nothing here looks at shadows.
    QStringList arguments{"--sm-disable"};
    // metacity extends the default list, while xfwm4 replaces it because its session option is
    // spelled differently.
    if (WindowManager == QLatin1String("metacity"))
        arguments << "--compositor=none";
    else if (WindowManager == QLatin1String("xfwm4"))
        arguments = QStringList{"--sm-client-disable", "--compositor=off"};
    FWindowManager.start(WindowManager, arguments);
    if (!FWindowManager.waitForStarted(StartWaitMs)) {
        Error =
            WindowManager + QStringLiteral(" could not be started (scripts/install-deps display)");
        Stop();
        return false;
    }
    // Managed once the window manager has announced itself on the root window.
    const bool managed = QTest::qWaitFor(
        [&] {
            // Until the property exists, xprop's answer lacks "window id". The wait also ends when
            // the window manager exits, hence the second state check below.
            return Run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id") ||
                   FWindowManager.state() == QProcess::NotRunning;
        },
        StartWaitMs);
    if (!managed || FWindowManager.state() == QProcess::NotRunning) {
        Error = WindowManager + QStringLiteral(" did not take the screen");
        Stop();
        return false;
    }
    return true;
}

// Clients go before the server they are connected to. Processes that are not running are skipped,
// so the destructor can call this again after a failed Start(). Each process has 5 seconds to end
// by itself before it is killed.
void XSession::Stop() {
    for (QProcess* process : {&FWindowManager, &FBus, &FServer}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

// The window manager and the bus are not ended here; that remains for Stop().
void XSession::KillServer() {
    if (FServer.state() == QProcess::NotRunning)
        return;
    FServer.kill();
    FServer.waitForFinished(5000);
}

// Base is a copy, so the caller's environment is unchanged. Naming xcb overrides any platform it
// had chosen, such as offscreen.
QProcessEnvironment XSession::Environment(QProcessEnvironment Base) const {
    Base.insert("DISPLAY", FDisplay);
    Base.insert("QT_QPA_PLATFORM", "xcb");
    Base.remove("WAYLAND_DISPLAY");
    return Base;
}

// Blocks the calling thread without running its event loop. A program that cannot be started
// counts as not ended: Ok becomes false and the output is empty.
QByteArray XSession::Run(const QString& Program, const QStringList& Args, bool* Ok,
                         int TimeoutMs) const {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", FDisplay);
    tool.setProcessEnvironment(env);
    tool.start(Program, Args);
    const bool ended = tool.waitForFinished(TimeoutMs);
    if (!ended) {
        tool.kill();
        tool.waitForFinished();
    }
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    if (Ok)
        *Ok = ended && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    return tool.readAllStandardOutput().trimmed();
}

QList<qulonglong> XSession::Windows(const QString& Title) const {
    // "0x00a00003  0 host Title": the windows the window manager manages.
    static const QRegularExpression line(QStringLiteral("^(0x[0-9a-fA-F]+)\\s+\\S+\\s+\\S+ (.*)$"));
    QList<qulonglong> found;
    for (const QByteArray& text : Run("wmctrl", {"-l"}).split('\n')) {
        // One space is dropped before the title and the rest is kept: "0x00a00003  0 host My
        // File" gives "My  File" with both inner spaces.
        const auto match = line.match(QString::fromUtf8(text));
        if (match.hasMatch() && match.captured(2) == Title)
            found << WindowId(match.captured(1).toLatin1());
    }
    return found;
}

// Among several windows with this title, the first that wmctrl lists is returned. Each check may
// itself block for Run()'s 10 seconds, so the wait can exceed TimeoutMs.
qulonglong XSession::WaitForWindow(const QString& Title, int TimeoutMs) const {
    qulonglong id = 0;
    (void)QTest::qWaitFor(
        [&] {
            const QList<qulonglong> found = Windows(Title);
            id = found.isEmpty() ? 0 : found.first();
            return id != 0;
        },
        TimeoutMs);
    return id;
}

qulonglong XSession::ActiveWindow() const {
    bool ok = false;
    const QByteArray id = Run("xdotool", {"getactivewindow"}, &ok);
    return ok ? WindowId(id) : 0;
}

QByteArray XSession::Property(qulonglong Window, const QString& Name) const {
    bool ok = false;
    const QByteArray text = Run("xprop", {"-id", QString::number(Window), Name}, &ok);
    // xprop ends successfully even when the window lacks the property, so its text has to be
    // checked too.
    return ok && !text.contains("not found") ? text : QByteArray();
}

// A failed query gives empty text and so false, the same answer as for a window that is not
// iconic.
bool XSession::Iconic(qulonglong Window) const {
    return Property(Window, "WM_STATE").contains("Iconic");
}

bool XSession::Shaded(qulonglong Window) const {
    return Property(Window, "_NET_WM_STATE").contains("_NET_WM_STATE_SHADED");
}

bool XSession::CloseThroughWindowManager(qulonglong Window) const {
    bool ok = false;
    // With -i the target is an id, not a title: 10485763 is passed as 0xa00003. Success means the
    // request was sent; the program may still keep its window open.
    Run("wmctrl", {"-i", "-c", QStringLiteral("0x%1").arg(Window, 0, 16)}, &ok);
    return ok;
}

bool XSession::Keys(const QStringList& Keys) const {
    bool ok = false;
    Run("xdotool", QStringList{"key", "--delay", "30"} + Keys, &ok);
    return ok;
}

// At 30 ms a character, roughly 330 characters use up Run()'s default 10 seconds, after which
// xdotool is killed with the text partly typed.
bool XSession::Type(const QString& Text) const {
    bool ok = false;
    Run("xdotool", {"type", "--delay", "30", Text}, &ok);
    return ok;
}

bool XSession::Screenshot(const QString& File) const {
    bool ok = false;
    // A full-screen capture gets 30 seconds instead of the default 10. The file name's extension
    // selects the image format.
    Run("import", {"-window", "root", File}, &ok, 30000);
    return ok;
}
