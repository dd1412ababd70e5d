#include "toolkit/TzShowApp.h"

#include "toolkit/DesktopWindow.h"
#include "toolkit/Dialogs.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QWidget>
#include <algorithm>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcShowApp, "rh.showapp", QtWarningMsg)

namespace {

// "activate[ options][ token=TOKEN]\n", one line of at most MaxRequest bytes.
const QByteArray ActivateWord = "activate";
constexpr qint64 MaxRequest = 512;
constexpr int MaxToken = 400;
constexpr int ConnectWaitMs = 1000;

// A token goes through as one word of printable ASCII.
bool UsableToken(const QByteArray& Token) {
    return !Token.isEmpty() && Token.size() <= MaxToken &&
           std::all_of(Token.begin(), Token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

enum class THandOff { NoCopy, Taken, NotTaken };

// The process listening at the other end of a connected local socket.
qint64 PeerProcess(const QLocalSocket& Socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(Socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &size) != 0)
        return 0;
    return credentials.pid;
}

// Hands the running copy on Path the request to come to the front. The copy
// has taken it once it has closed the connection (it does so after reading
// the request); Peer is then, or when it does not within the wait, its
// process.
THandOff SignalRunningCopy(const QString& Path, const QByteArray& Request, qint64& Peer) {
    QLocalSocket socket;
    socket.connectToServer(Path);
    if (!socket.waitForConnected(ConnectWaitMs))
        return THandOff::NoCopy;
    Peer = PeerProcess(socket);
    QElapsedTimer waited;
    waited.start();
    socket.write(Request);
    socket.waitForBytesWritten(TzShowApp::HandOffWaitMs);
    // Our side stays open: only the copy's close tells that it read.
    while (socket.state() != QLocalSocket::UnconnectedState &&
           waited.elapsed() < TzShowApp::HandOffWaitMs) {
        socket.waitForReadyRead(int(TzShowApp::HandOffWaitMs - waited.elapsed()));
        socket.readAll();
    }
    return socket.state() == QLocalSocket::UnconnectedState ? THandOff::Taken : THandOff::NotTaken;
}

} // namespace

TzShowApp::TzShowApp(QObject* Owner) : TComponent(Owner) {}

TzShowApp::~TzShowApp() = default;

void TzShowApp::SetHandOff(bool OptionsGiven, const QByteArray& ActivationToken) {
    FOptionsGiven = OptionsGiven;
    FToken = UsableToken(ActivationToken) ? ActivationToken : QByteArray();
}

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
    QByteArray request = ActivateWord;
    if (FOptionsGiven)
        request += " options";
    if (!FToken.isEmpty())
        request += " token=" + FToken;
    request += '\n';
    const auto handedOff = [this, &path, &request] {
        qint64 peer = 0;
        const THandOff result = SignalRunningCopy(path, request, peer);
        if (result == THandOff::NotTaken)
            FSilentCopy = peer > 0 ? peer : -1;
        return result != THandOff::NoCopy;
    };
    if (handedOff())
        return false;

    auto server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        // Either a copy started just now, or one died and left its socket.
        if (server->serverError() == QAbstractSocket::AddressInUseError && handedOff()) {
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
    FSocketFile = QFile::encodeName(server->fullServerName());
    connect(FServer, &QLocalServer::newConnection, this, &TzShowApp::AcceptConnections);
    return true;
}

void TzShowApp::Close() {
    if (FServer)
        FServer->close();
}

void TzShowApp::RemoveSocketFile() const {
    if (!FSocketFile.isEmpty())
        ::unlink(FSocketFile.constData());
}

void TzShowApp::AcceptConnections() {
    while (QLocalSocket* socket = FServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // One short request per connection; anything else is dropped.
            if (socket->bytesAvailable() > MaxRequest) {
                socket->abort();
                return;
            }
            if (!socket->canReadLine())
                return;
            const QList<QByteArray> words = socket->readLine().trimmed().split(' ');
            socket->disconnectFromServer();
            if (words.value(0) != ActivateWord)
                return;
            bool options = false;
            QByteArray token;
            for (const QByteArray& word : words.mid(1)) {
                if (word == "options")
                    options = true;
                else if (word.startsWith("token=") && UsableToken(word.mid(6)))
                    token = word.mid(6);
            }
            BringToFront(token);
            if (options && OnOptionsNotApplied)
                OnOptionsNotApplied();
        });
    }
}

void TzShowApp::BringToFront(const QByteArray& Token) {
    ++FActivationRequests;
    QWidget* window = ApplicationWindow();
    if (!window) {
        if (auto owner = qobject_cast<QWidget*>(Owner()))
            window = owner->window();
    }
    qCInfo(lcShowApp, "another start asked this copy to come to the front");
    if (!window)
        return;
    ActivateFromOutside(*window, Token);
}
