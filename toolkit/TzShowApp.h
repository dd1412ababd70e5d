#pragma once

#include "toolkit/TComponent.h"

#include <QString>

class QLocalServer;

// Application-info component. With OnlyOneInstance set, it keeps the program
// to one running copy per program file and user: the first copy listens on a
// local socket named after the program's full path; a later start finds it,
// asks it to bring its main window to the front, and ends.
class TzShowApp : public TComponent {
    Q_OBJECT
public:
    explicit TzShowApp(QObject* Owner);
    ~TzShowApp() override;

    bool OnlyOneInstance() const { return FOnlyOneInstance; }
    void SetOnlyOneInstance(bool Value) { FOnlyOneInstance = Value; }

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

    // How often a later start has asked this copy to come to the front.
    int ActivationRequests() const { return FActivationRequests; }

private:
    void AcceptConnections();
    void BringToFront();

    bool FOnlyOneInstance = false;
    int FActivationRequests = 0;
    qint64 FSilentCopy = 0;
    QLocalServer* FServer = nullptr;
};
