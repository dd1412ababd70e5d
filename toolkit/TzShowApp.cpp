#include "toolkit/TzShowApp.h"

#include "toolkit/Dialogs.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QWidget>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcShowApp, "rh.showapp", QtWarningMsg)

namespace {

const QByteArray ActivateMessage = "activate\n";
constexpr int ConnectWaitMs = 1000;
constexpr int WriteWaitMs = 1000;

// Hands the running copy the request to come to the front. True when a copy
// answered on Path.
bool SignalRunningCopy(const QString& Path) {
    QLocalSocket socket;
    socket.connectToServer(Path);
    if (!socket.waitForConnected(ConnectWaitMs))
        return false;
    socket.write(ActivateMessage);
    socket.waitForBytesWritten(WriteWaitMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(WriteWaitMs);
    return true;
}

} // namespace

TzShowApp::TzShowApp(QObject* Owner) : TComponent(Owner) {}

TzShowApp::~TzShowApp() = default;

QString TzShowApp::InstanceSocketPath(const QString& ProgramPath) {
    // The runtime directory belongs to the user alone (mode 0700), so no other
    // user can take the name first.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        return {};
    const QString canonical = QFileInfo(ProgramPath).canonicalFilePath();
    const QByteArray hash =
        QCryptographicHash::hash((canonical.isEmpty() ? ProgramPath : canonical).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(24);
    return dir + QStringLiteral("/zShowApp-%1-%2").arg(getuid()).arg(QString::fromLatin1(hash));
}

bool TzShowApp::Loaded() {
    if (!FOnlyOneInstance || FServer)
        return true;
    const QString path = InstanceSocketPath(QCoreApplication::applicationFilePath());
    if (path.isEmpty()) {
        qCWarning(lcShowApp, "no private runtime directory: more than one copy may run");
        return true;
    }
    if (SignalRunningCopy(path))
        return false;

    auto server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        // Either a copy started just now, or one died and left its socket.
        if (server->serverError() == QAbstractSocket::AddressInUseError &&
            SignalRunningCopy(path)) {
            delete server;
            return false;
        }
        QLocalServer::removeServer(path);
        if (!server->listen(path)) {
            qCWarning(lcShowApp, "cannot listen on %s: %s", qPrintable(path),
                      qPrintable(server->errorString()));
            delete server;
            return true;
        }
    }
    FServer = server;
    connect(FServer, &QLocalServer::newConnection, this, &TzShowApp::AcceptConnections);
    return true;
}

void TzShowApp::AcceptConnections() {
    while (QLocalSocket* socket = FServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // One short request per connection; anything else is dropped.
            if (socket->bytesAvailable() > ActivateMessage.size()) {
                socket->abort();
                return;
            }
            if (!socket->canReadLine())
                return;
            const bool asked = socket->readLine() == ActivateMessage;
            socket->disconnectFromServer();
            if (asked)
                BringToFront();
        });
    }
}

void TzShowApp::BringToFront() {
    ++FActivationRequests;
    QWidget* window = ApplicationWindow();
    if (!window) {
        if (auto owner = qobject_cast<QWidget*>(Owner()))
            window = owner->window();
    }
    qCInfo(lcShowApp, "another start asked this copy to come to the front");
    if (!window)
        return;
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}
