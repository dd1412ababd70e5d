#pragma once

// A D-Bus session bus of the test's own: a real dbus-daemon whose
// configuration starts no service by itself, so nothing of the machine's
// desktop answers on it. On it, when asked, the real gnome-keyring-daemon
// serves the freedesktop Secret Service with a fresh login keyring in a
// temporary home, unlocked by a test password. secret-tool reads and writes
// through the bus as a user's other programs would.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // Starts the bus; false, with Error, when it did not come up. With
    // PromptDisplay (an X display), the desktop's unlock prompter (gcr's) is
    // started on demand on that display, as on a desktop.
    bool Start(const QString& PromptDisplay = QString());
    QString Address() const { return FAddress; }
    // Makes this process's own D-Bus users (Qt, GLib) use the bus. Must come
    // before anything in the process has used a session bus; the bus then
    // stays up until the process ends (GLib ends a process whose session bus
    // goes away).
    void UseInThisProcess();
    // Env with the bus as its session bus.
    QProcessEnvironment Environment(QProcessEnvironment Env) const;

    // Starts gnome-keyring-daemon on the bus (its keyring in a home of its
    // own, unlocked) and waits until the Secret Service answers.
    bool StartKeyring();
    void StopKeyring();
    // Locks every collection, as the desktop does after a while; writes and
    // reads of its items then need an unlock the test cannot give.
    bool LockKeyring();

    // secret-tool on the bus: the secret of the item with these attributes
    // (name, value, name, value, ...), or nullopt when there is none.
    std::optional<QByteArray> Lookup(const QStringList& Attributes) const;
    bool Store(const QStringList& Attributes, const QByteArray& Secret) const;
    // Removes every item with these attributes.
    bool Clear(const QStringList& Attributes) const;

    QString Error;

private:
    bool CallSecretService(const QString& Method, const QList<QVariant>& Arguments);

    QTemporaryDir FDir;
    QProcess* FBus = nullptr;
    bool FInProcess = false;
    std::unique_ptr<QProcess> FKeyring;
    QString FAddress;
};
