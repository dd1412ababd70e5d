#pragma once

#include "toolkit/TComponent.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QSocketNotifier;

// Application-info component. With OnlyOneInstance set, it keeps the program
// to one running copy per program file and user: the first copy listens on a
// local socket named after the program's full path; a later start finds it,
// asks it to bring its main window to the front, and ends. The request
// carries the later start's activation token (XDG_ACTIVATION_TOKEN on
// Wayland, DESKTOP_STARTUP_ID on X11), so the desktop lets the running window
// take the focus, and whether that start was given options it cannot apply.
class TzShowApp : public TComponent {
    Q_OBJECT
public:
    explicit TzShowApp(QObject* Owner);
    ~TzShowApp() override;

    bool OnlyOneInstance() const { return FOnlyOneInstance; }
    void SetOnlyOneInstance(bool Value) { FOnlyOneInstance = Value; }

    // What this start's request says when a copy runs already: options
    // were given (which the running copy does not take), and the desktop's
    // activation token of this start (empty for none; text the running copy
    // cannot take is dropped).
    void SetHandOff(bool OptionsGiven, const QByteArray& ActivationToken);

    // In the running copy: a later start that was given options has asked it
    // to the front.
    std::function<void()> OnOptionsNotApplied;

    // How long a later start waits for the running copy to take the request.
    static constexpr int HandOffWaitMs = 2000;

    // Run once the main window exists. Returns false when another copy of
    // this program already runs: it has been told to come to the front, or
    // it did not take the request within HandOffWaitMs (SilentCopy then
    // names it); either way this start should end at once. Returns true
    // otherwise (this copy now answers later starts). A socket left behind by
    // a copy that died is replaced.
    bool Loaded();
    // After Loaded() returned false: the process id of the running copy that
    // did not take the request (-1 when it cannot be told), 0 when it took it.
    qint64 SilentCopy() const { return FSilentCopy; }

    // The socket path used for ProgramPath by the current user; empty when
    // the user has no private runtime directory.
    static QString InstanceSocketPath(const QString& ProgramPath);

    // Stops answering later starts and removes the socket (also done when
    // the component goes).
    void Close();
    // Removes the socket's file alone, from any thread (for a process that
    // ends at once, without the event loop).
    void RemoveSocketFile() const;

    // How often a later start has asked this copy to come to the front.
    int ActivationRequests() const { return FActivationRequests; }

private:
    void AcceptConnections();
    void BringToFront(const QByteArray& Token);

    bool FOnlyOneInstance = false;
    bool FOptionsGiven = false;
    QByteArray FToken;
    int FActivationRequests = 0;
    qint64 FSilentCopy = 0;
    int FListener = -1;
    QSocketNotifier* FNotifier = nullptr;
    QByteArray FSocketFile;
};
