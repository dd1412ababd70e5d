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

    // Run once the main window exists. Returns false when another copy of
    // this program already runs and has been told to come to the front: this
    // start should end at once. Returns true otherwise (this copy now answers
    // later starts). A socket left behind by a copy that died is replaced.
    bool Loaded();

    // The socket path used for ProgramPath by the current user; empty when
    // the user has no private runtime directory.
    static QString InstanceSocketPath(const QString& ProgramPath);

    // How often a later start has asked this copy to come to the front.
    int ActivationRequests() const { return FActivationRequests; }

private:
    void AcceptConnections();
    void BringToFront();

    bool FOnlyOneInstance = false;
    int FActivationRequests = 0;
    QLocalServer* FServer = nullptr;
};
