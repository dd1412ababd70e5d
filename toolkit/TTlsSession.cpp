#include "toolkit/TTlsSession.h"

#include "toolkit/ProgramModule.h"
#include "toolkit/TAbortSignal.h"
#include "toolkit/TlsJobs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The TLS module's calls, loaded with the first context; raises ETlsError
// when it cannot be loaded, at this call and every later one.
const TTlsJobs& TlsJobs() {
    static std::string error;
    static const TTlsJobs* const jobs =
        ProgramModuleJobs<TTlsJobs>(TlsModuleFile, TlsJobsSymbol, error);
    if (!jobs)
        throw ETlsError("TLS is not available: " + error);
    return *jobs;
}

// Identifies the trusted file's contents as they are on disk now.
std::string StatStamp(const struct stat& Info) {
    return std::to_string(Info.st_dev) + ":" + std::to_string(Info.st_ino) + ":" +
           std::to_string(Info.st_size) + ":" + std::to_string(Info.st_mtim.tv_sec) + "." +
           std::to_string(Info.st_mtim.tv_nsec);
}

std::string FileStamp(const std::string& Path) {
    struct stat info {};
    if (::stat(Path.c_str(), &info) != 0)
        return "missing";
    return StatStamp(info);
}

struct TFileFd {
    int Fd;
    ~TFileFd() {
        if (Fd >= 0)
            ::close(Fd);
    }
};

// Opens a CA file without waiting (a FIFO in its place opens at once) and
// checks it on the descriptor; the reason it is refused, else empty.
std::string OpenCAFile(const std::string& Path, TFileFd& File, struct stat& Info) {
    const std::string named = "the CA file '" + Path + "' ";
    File.Fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (File.Fd < 0 || ::fstat(File.Fd, &Info) != 0)
        return named + "could not be opened: " + std::strerror(errno);
    if (S_ISDIR(Info.st_mode))
        return named + "is a directory";
    if (!S_ISREG(Info.st_mode))
        return named + "is not a regular file";
    if (std::size_t(Info.st_size) > TTlsContext::MaxCAFileBytes)
        return named + "is larger than " + std::to_string(TTlsContext::MaxCAFileBytes >> 20) +
               " MiB";
    return {};
}

// The PEM text of CAFile, read from the descriptor its checks were made on;
// Stamp identifies what was read.
std::string ReadCAFile(const std::string& CAFile, std::string& Stamp) {
    TFileFd file{-1};
    struct stat info {};
    if (const std::string refusal = OpenCAFile(CAFile, file, info); !refusal.empty())
        throw ETlsError(refusal);
    // What is read is what was checked, whatever the path names by now.
    Stamp = StatStamp(info);
    std::string pem;
    pem.reserve(std::size_t(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.Fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw ETlsError("the CA file '" + CAFile +
                            "' could not be read: " + std::strerror(errno));
        if (n == 0)
            break;
        if (pem.size() + std::size_t(n) > TTlsContext::MaxCAFileBytes)
            throw ETlsError("the CA file '" + CAFile + "' is larger than " +
                            std::to_string(TTlsContext::MaxCAFileBytes >> 20) + " MiB");
        pem.append(buffer, std::size_t(n));
    }
    return pem;
}

short WaitOf(int Step) {
    return Step == tlsWantRead ? POLLIN : POLLOUT;
}

} // namespace

void TTlsContext::TFree::operator()(ssl_ctx_st* Context) const noexcept {
    TlsJobs().FreeContext(Context);
}

TTlsContext::TTlsContext(const std::string& CAFile) : FCAFile(CAFile) {
    const TTlsJobs& jobs = TlsJobs();
    FStampedFile = CAFile.empty() ? jobs.DefaultCAFile() : CAFile;
    FFileStamp = FileStamp(FStampedFile);
    std::string pem;
    if (!CAFile.empty())
        pem = ReadCAFile(CAFile, FFileStamp);
    TTlsContextFault fault = tlsContextMade;
    FContext.reset(jobs.NewContext(CAFile.empty() ? nullptr : pem.data(), pem.size(), fault));
    switch (fault) {
    case tlsContextMade:
        return;
    case tlsOutOfMemory:
        throw ETlsError("TLS could not be set up (out of memory)");
    case tlsNoStrongSuites:
        throw ETlsError("TLS could not be set up: the TLS library lacks the strong cipher suites");
    case tlsNoSystemStore:
        throw ETlsError("the system's trusted certificates could not be read");
    case tlsNoCertificate:
        throw ETlsError("the CA file '" + CAFile + "' could not be read");
    }
    throw ETlsError("TLS could not be set up");
}

std::string TTlsContext::CAFileRefusal(const std::string& Path) {
    TFileFd file{-1};
    struct stat info {};
    return OpenCAFile(Path, file, info);
}

TTlsContext::~TTlsContext() = default;

bool TTlsContext::Current() const {
    return FileStamp(FStampedFile) == FFileStamp;
}

void TTlsSession::TFree::operator()(ssl_st* Ssl) const noexcept {
    TlsJobs().FreeConnection(Ssl);
}

TTlsSession::TTlsSession(std::shared_ptr<TTlsContext> Context, int Fd, const std::string& PeerName,
                         std::int64_t DeadlineMs, int LimitMs, const TAbortSignal* Abort)
    : FContext(std::move(Context)) {
    const TTlsJobs& jobs = TlsJobs();
    std::string failure;
    FSsl.reset(jobs.NewConnection(FContext->Handle(), Fd, PeerName.c_str(), failure));
    if (!FSsl)
        throw ETlsError(failure);

    for (;;) {
        int systemError = 0;
        const TTlsStep step = jobs.Handshake(FSsl.get(), PeerName.c_str(), systemError, failure);
        if (step == tlsDone)
            break;
        if (step == tlsSocketFailed) {
            FFailed = true;
            throw ETlsError("the TLS handshake failed: " + SocketErrorText(systemError));
        }
        if (step != tlsWantRead && step != tlsWantWrite) {
            FFailed = true;
            throw ETlsError(failure);
        }
        const std::string stalled =
            "the TLS handshake did not finish within " + DurationText(LimitMs);
        const std::int64_t left = DeadlineMs - SteadyMs();
        if (left <= 0)
            throw ETlsError(stalled);
        const int events = PollSocket(Fd, WaitOf(step), int(left), Abort);
        if (events < 0)
            throw ETlsError("the TLS handshake failed: " + SocketErrorText(errno));
        if (events == 0)
            throw ETlsError(stalled);
    }
}

TTlsSession::~TTlsSession() = default;

void TTlsSession::ReadFailed(int Step, int SystemError, const std::string& Failure) {
    FFailed = true;
    // The end of the connection, announced or not, reads as closed.
    if (Step == tlsClosedNotified || Step == tlsClosed) {
        FPeerClosed = true;
        // After the peer's close_notify ours may still be sent.
        FFailed = Step == tlsClosed;
        return;
    }
    FFailure = Step == tlsSocketFailed ? SocketErrorText(SystemError) : Failure;
}

int TTlsSession::Read(void* Buffer, int Count, short& Wait) {
    if (!FFailure.empty())
        throw ESocketError(FFailure);
    if (FPeerClosed || Count <= 0)
        return 0;
    const TTlsJobs& jobs = TlsJobs();
    auto* bytes = static_cast<char*>(Buffer);
    int total = 0;
    // One read of the module gives at most one record: take what has arrived
    // of the following ones as well, as a plain read takes what the socket
    // holds.
    while (total < Count) {
        std::size_t got = 0;
        int systemError = 0;
        std::string failure;
        const TTlsStep step = jobs.Read(FSsl.get(), bytes + total, std::size_t(Count - total), got,
                                        systemError, failure);
        if (step == tlsDone) {
            total += int(got);
            continue;
        }
        if (step == tlsWantRead || step == tlsWantWrite) {
            if (total > 0)
                return total;
            Wait = WaitOf(step);
            return -1;
        }
        ReadFailed(step, systemError, failure);
        // What came before a failure is handed out first; the next read tells.
        if (total > 0 || FPeerClosed)
            return total;
        throw ESocketError(FFailure);
    }
    return total;
}

bool TTlsSession::Ready(short& Wait) {
    const TTlsJobs& jobs = TlsJobs();
    if (FPeerClosed || !FFailure.empty() || jobs.Pending(FSsl.get()) > 0)
        return true;
    // Records that carry no data (session tickets) or have not arrived whole
    // leave the socket readable with nothing to read: look through them.
    int systemError = 0;
    std::string failure;
    const TTlsStep step = jobs.Peek(FSsl.get(), systemError, failure);
    if (step == tlsDone)
        return true;
    if (step == tlsWantRead || step == tlsWantWrite) {
        Wait = WaitOf(step);
        return false;
    }
    ReadFailed(step, systemError, failure);
    return true;
}

int TTlsSession::Write(const void* Buffer, int Count, short& Wait) {
    if (Count <= 0)
        return 0;
    if (!FFailure.empty())
        throw ESocketError(FFailure);
    if (FFailed)
        throw ESocketError("The TLS connection has failed.");
    std::size_t written = 0;
    int systemError = 0;
    std::string failure;
    const TTlsStep step =
        TlsJobs().Write(FSsl.get(), Buffer, std::size_t(Count), written, systemError, failure);
    if (step == tlsDone)
        return int(written);
    if (step == tlsWantRead || step == tlsWantWrite) {
        Wait = WaitOf(step);
        return -1;
    }
    FFailed = true;
    if (step == tlsSocketFailed)
        throw ESocketError(SocketErrorText(systemError ? systemError : EPIPE));
    throw ESocketError(failure);
}

std::string TTlsSession::Protocol() const {
    return TlsJobs().Protocol(FSsl.get());
}

void TTlsSession::Shutdown() noexcept {
    if (FFailed)
        return;
    TlsJobs().Shutdown(FSsl.get());
}
