#pragma once

// A private X server (Xvfb, on a display number it picks itself) with a real
// window manager (openbox, or metacity or xfwm4: ones that honour window
// types), for tests of what only a real display shows: closing through the window manager, focus as
// it gives it, windows destroyed from outside. Programs under test run as children with
// Environment(); the session's tools (xdotool, wmctrl, xprop, import) are run through Run().

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class XSession {
public:
    XSession() = default;
    ~XSession() { Stop(); }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Starts the server and WindowManager ("openbox", "metacity", "xfwm4") and waits
    // (bounded) until the window manager manages the screen. False with Error
    // when either could not be started (a tool missing: scripts/install-deps
    // display).
    bool Start(QString& Error, const QString& WindowManager = QStringLiteral("openbox"));
    // Ends the window manager, then the server.
    void Stop();
    // Ends the server alone, at once, as a display connection is lost.
    void KillServer();

    // ":N".
    QString Display() const { return FDisplay; }
    // Base with this session's display (and the platform that uses it).
    QProcessEnvironment Environment(QProcessEnvironment Base) const;

    // Runs Program with Args against this display; its standard output,
    // trimmed. Ok, when given, tells whether it ended with 0 in time.
    QByteArray Run(const QString& Program, const QStringList& Args, bool* Ok = nullptr,
                   int TimeoutMs = 10000) const;

    // The mapped windows whose title is exactly Title.
    QList<qulonglong> Windows(const QString& Title) const;
    // Waits (bounded, with the event loop running) for a mapped window titled
    // Title; 0 when none came.
    qulonglong WaitForWindow(const QString& Title, int TimeoutMs = 20000) const;
    // The window that has the focus as the window manager gave it (0 for none).
    qulonglong ActiveWindow() const;
    // Window's property Name as xprop prints it ("" when it has none).
    QByteArray Property(qulonglong Window, const QString& Name) const;
    // Whether Window is iconic (WM_STATE) or rolled up (_NET_WM_STATE_SHADED).
    bool Iconic(qulonglong Window) const;
    bool Shaded(qulonglong Window) const;
    // Asks the window manager to close Window, as its title-bar button does
    // (_NET_CLOSE_WINDOW: the program gets WM_DELETE_WINDOW).
    bool CloseThroughWindowManager(qulonglong Window) const;
    // Keys as a user types them, to whichever window has the focus
    // (xdotool key names: "Return", "ctrl+a").
    bool Keys(const QStringList& Keys) const;
    bool Type(const QString& Text) const;
    // The whole screen as a PNG (for looking at a failure).
    bool Screenshot(const QString& File) const;

private:
    QProcess FServer;
    QProcess FWindowManager;
    // xfwm4's session bus.
    QProcess FBus;
    QTemporaryDir FHome;
    QString FDisplay;
};
