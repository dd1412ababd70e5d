#include "toolkit/TzShowApp.h"

#include "toolkit/DesktopWindow.h"
#include "toolkit/Dialogs.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

Q_LOGGING_CATEGORY(lcShowApp, "rh.showapp", QtWarningMsg)

namespace {

// "activate[ options][ token=TOKEN]\n", one line of at most MaxRequest bytes.
const QByteArray ActivateWord = "activate";
constexpr qint64 MaxRequest = 512;
constexpr int MaxToken = 400;
constexpr int ConnectWaitMs = 1000;
constexpr int Backlog = 16;

// A token goes through as one word of printable ASCII.
bool UsableToken(const QByteArray& Token) {
    return !Token.isEmpty() && Token.size() <= MaxToken &&
           std::all_of(Token.begin(), Token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

enum class THandOff { NoCopy, Taken, NotTaken };

// A plain local socket (the single-copy hand-off needs nothing of a network
// library, and a start should not load one). The descriptor is closed with
// the object.
class TFd {
public:
    explicit TFd(int Fd = -1) : FFd(Fd) {}
    ~TFd() {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    int Release() { return std::exchange(FFd, -1); }

private:
    int FFd;
};

bool Address(const QByteArray& Path, sockaddr_un& Out) {
    Out = sockaddr_un{};
    if (Path.isEmpty() || std::size_t(Path.size()) >= sizeof Out.sun_path)
        return false;
    Out.sun_family = AF_UNIX;
    std::memcpy(Out.sun_path, Path.constData(), std::size_t(Path.size()));
    return true;
}

// The process listening at the other end of a connected local socket.
qint64 PeerProcess(int Fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return 0;
    return credentials.pid;
}

// Hands the running copy on Path the request to come to the front. The copy
// has taken it once it has closed the connection (it does so after reading
// the request); Peer is then, or when it does not within the wait, its
// process.
THandOff SignalRunningCopy(const QString& Path, const QByteArray& Request, qint64& Peer) {
    sockaddr_un address;
    if (!Address(QFile::encodeName(Path), address))
        return THandOff::NoCopy;
    TFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.Get() < 0)
        return THandOff::NoCopy;
    // A blocking connect waits for room in a full backlog at most this long.
    const timeval limit{ConnectWaitMs / 1000, (ConnectWaitMs % 1000) * 1000};
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return THandOff::NoCopy;
    ::fcntl(socket.Get(), F_SETFL, ::fcntl(socket.Get(), F_GETFL) | O_NONBLOCK);
    Peer = PeerProcess(socket.Get());
    QElapsedTimer waited;
    waited.start();
    qint64 sent = 0;
    // Our side stays open: only the copy's close tells that it read.
    while (waited.elapsed() < TzShowApp::HandOffWaitMs) {
        const bool writing = sent < Request.size();
        pollfd p{socket.Get(), short(writing ? POLLIN | POLLOUT : POLLIN), 0};
        const int ready = ::poll(&p, 1, int(TzShowApp::HandOffWaitMs - waited.elapsed()));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (writing && (p.revents & POLLOUT)) {
            const ssize_t n = ::send(socket.Get(), Request.constData() + sent,
                                     std::size_t(Request.size() - sent), MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return THandOff::Taken;
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char discard[256];
            const ssize_t n = ::recv(socket.Get(), discard, sizeof discard, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return THandOff::Taken;
        }
    }
    return THandOff::NotTaken;
}

// One connection of a later start: a short request read as it comes, then
// closed. It goes with its connection.
class TRequestConnection : public QObject {
public:
    TRequestConnection(int Fd, QObject* Parent, std::function<void(const QByteArray&)> OnLine)
        : QObject(Parent), FFd(Fd), FNotifier(Fd, QSocketNotifier::Read, this),
          FOnLine(std::move(OnLine)) {
        connect(&FNotifier, &QSocketNotifier::activated, this, [this] { Read(); });
    }

private:
    void Read() {
        char buffer[MaxRequest + 1];
        for (;;) {
            const ssize_t n = ::recv(FFd.Get(), buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return;
            // Closed by the other side, failed, or more than one short
            // request: dropped.
            if (n <= 0 || FRequest.size() + n > MaxRequest)
                return Finish();
            FRequest.append(buffer, n);
            const qsizetype end = FRequest.indexOf('\n');
            if (end >= 0) {
                const QByteArray line = FRequest.left(end + 1);
                Finish();
                FOnLine(line);
                return;
            }
        }
    }
    void Finish() {
        FNotifier.setEnabled(false);
        ::shutdown(FFd.Get(), SHUT_RDWR);
        deleteLater();
    }

    TFd FFd;
    QSocketNotifier FNotifier;
    QByteArray FRequest;
    std::function<void(const QByteArray&)> FOnLine;
};

// Listens on Path (mode 0600); the descriptor, or -1 with errno set.
int Listen(const QByteArray& Path) {
    sockaddr_un address;
    if (!Address(Path, address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    TFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.Get() < 0)
        return -1;
    // Only the user may connect; the folder is the user's alone as well.
    const mode_t mask = ::umask(0177);
    const int bound =
        ::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(mask);
    if (bound != 0 || ::listen(socket.Get(), Backlog) != 0)
        return -1;
    return socket.Release();
}

} // namespace

TzShowApp::TzShowApp(QObject* Owner) : TComponent(Owner) {}

TzShowApp::~TzShowApp() {
    Close();
}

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
    if (!FOnlyOneInstance || FListener >= 0)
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

    const QByteArray file = QFile::encodeName(path);
    int listener = Listen(file);
    if (listener < 0) {
        // Either a copy started just now, or one died and left its socket.
        if (errno == EADDRINUSE && handedOff())
            return false;
        ::unlink(file.constData());
        listener = Listen(file);
        if (listener < 0) {
            qCWarning(lcShowApp, "cannot listen on %s: %s", qPrintable(path), std::strerror(errno));
            return true;
        }
    }
    FListener = listener;
    FSocketFile = file;
    FNotifier = new QSocketNotifier(listener, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TzShowApp::AcceptConnections);
    return true;
}

void TzShowApp::Close() {
    if (FListener < 0)
        return;
    delete FNotifier;
    FNotifier = nullptr;
    ::close(FListener);
    FListener = -1;
    RemoveSocketFile();
}

void TzShowApp::RemoveSocketFile() const {
    if (!FSocketFile.isEmpty())
        ::unlink(FSocketFile.constData());
}

void TzShowApp::AcceptConnections() {
    for (;;) {
        const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        new TRequestConnection(fd, this, [this](const QByteArray& Line) {
            const QList<QByteArray> words = Line.trimmed().split(' ');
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
