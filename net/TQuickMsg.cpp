#include "net/TQuickMsg.h"

#include "toolkit/IcmpEcho.h"
#include "toolkit/RunTime.h"
#include "toolkit/SocketPoll.h"
#include "toolkit/TNamedMutex.h"
#include "toolkit/TTlsSession.h"
#include "toolkit/TWinSocketStream.h"

#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string_view>

namespace {

constexpr std::string_view ReplyEndTag = "</quorv:reply>";
constexpr int EchoTimeoutMs = 1000;
constexpr int FirstPollInterval = 100;
constexpr int NextPollInterval = 10;

// The clock wraps after about 49.7 days, so compare by difference.
bool ClockBefore(std::uint32_t Now, std::uint32_t Deadline) {
    return static_cast<std::int32_t>(Deadline - Now) > 0;
}

// "64 MiB", "1500 KiB", "1000 bytes".
std::string SizeText(std::size_t Bytes) {
    if (Bytes != 0 && Bytes % (std::size_t(1) << 20) == 0)
        return std::to_string(Bytes >> 20) + " MiB";
    if (Bytes != 0 && Bytes % 1024 == 0)
        return std::to_string(Bytes >> 10) + " KiB";
    return std::to_string(Bytes) + " bytes";
}

// How much the reply's room grows when it is full. Each move to a larger room
// copies the reply into fresh memory whose pages are then faulted in one by
// one, which for a reply of megabytes costs more than receiving it; room not
// yet written to costs address space only, no resident memory.
constexpr std::size_t ReplyGrowthFactor = 8;

// Rooms from this size on are backed by huge pages where the system offers
// them for the asking: one fault per 2 MiB instead of one per 4 KiB page.
constexpr std::size_t HugeRoom = std::size_t(4) << 20;
constexpr std::uintptr_t HugePage = std::uintptr_t(2) << 20;

void AdviseHugePages(std::string& Data) {
    auto begin = reinterpret_cast<std::uintptr_t>(Data.data());
    const std::uintptr_t end = (begin + Data.capacity()) & ~(HugePage - 1);
    begin = (begin + HugePage - 1) & ~(HugePage - 1);
    // Only a hint: where it is refused the pages are small as before.
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Appends Length bytes to Data, whose growth stops at Bound: the string's own
// growth would otherwise reserve beyond the bound.
void AppendBounded(std::string& Data, const char* Bytes, std::size_t Length, std::size_t Bound) {
    const std::size_t need = Data.size() + Length;
    if (need > Data.capacity()) {
        Data.reserve(
            std::min(std::max(need, Data.capacity() * ReplyGrowthFactor), std::max(need, Bound)));
        if (Data.capacity() >= HugeRoom)
            AdviseHugePages(Data);
    }
    Data.append(Bytes, Length);
}

} // namespace

// What one exchange has taken, given back on every way out: the connection
// is closed, then the lock released, then the stream destroyed.
class TQuickMsg::TExchangeScope {
public:
    explicit TExchangeScope(TQuickMsg& Owner) : FOwner(Owner) {}
    ~TExchangeScope() {
        if (Connected && FOwner.FCloseWithReset)
            FOwner.CloseWithReset();
        else if (Connected)
            FOwner.Close();
        FOwner.FCloseWithReset = false;
        if (Locked)
            FOwner.ExchangeMutex->Release();
        FOwner.SocketStream.reset();
        FOwner.FPhase.store(epIdle, std::memory_order_release);
    }
    TExchangeScope(const TExchangeScope&) = delete;
    TExchangeScope& operator=(const TExchangeScope&) = delete;

    bool Connected = false;
    bool Locked = false;

private:
    TQuickMsg& FOwner;
};

TQuickMsg::TQuickMsg(QObject* Owner) : TClientSocket(Owner) {
    FErrorMsg = ErrorMessage(0);
    ExchangeMutexName = std::to_string(RunTimeRandom() % 1000000);
    ExchangeMutex = std::make_unique<TNamedMutex>(ExchangeMutexName);
    // Without a lock folder the exchanges run unlocked; a refused lock file
    // ends each exchange instead.
    if (!ExchangeMutex->Valid() && ExchangeMutex->Refusal().empty())
        ExchangeMutex.reset();
}

TQuickMsg::~TQuickMsg() {
    if (FActive)
        SetActive(false);
}

void TQuickMsg::SetActive(bool Value) {
    FActive = Value;
}

void TQuickMsg::SetFAddress(const std::string& Address) {
    FRemoteAddress = Address;
    bool hasLetter = false;
    for (const char c : Address)
        hasLetter = hasLetter || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (hasLetter)
        SetHost(Address);
    else
        SetAddress(Address);
}

void TQuickMsg::SetFSocketPort(int Port) {
    FSocketPort = Port;
    SetPort(Port);
}

std::string TQuickMsg::ErrorMessage(int Code) {
    switch (Code) {
    case 0:
        return "Successful.";
    case 1:
        return "eeSend - An error occurred when trying to write to the socket connection.";
    case 2:
        return "eeReceive - An error occurred when trying to read from the socket connection.";
    case 3:
        return "eeConnect - A connection request that was already accepted could not be "
               "completed.";
    case 4:
        return "eeDisconnect - A connection request that was already accepted could not be "
               "completed.";
    case 5:
        return "eeAccept - A connection request that was already accepted could not be "
               "completed.";
    case 100:
        return "A PORT has not been assigned.";
    case 101:
        return "A REMOTEADDRESS has not been assigned.";
    case 102:
        return "Timeout - Socket not available to send data.";
    case 103:
        return "TWinSocketStream Alloc failed.";
    case 104:
        return "Timeout - Server not responding to Stream->Write command.";
    case 105:
        return "Timeout - Server not sending data to Stream->Read command.";
    case 106:
        return "Could Not Malloc 64K Data Buffer For Receive.";
    case ErrAborted:
        return "Cancelled - The exchange was cancelled before it ended.";
    case ErrReplyTooLarge:
        return "Reply too large - The host sent more than the maximum reply size.";
    case ErrTls:
        return "TLS - The secure connection to the host could not be set up.";
    case ErrLock:
        return "Lock - The exchange lock of this user could not be taken.";
    default:
        return "Unknown Error";
    }
}

int TQuickMsg::Ping(const std::string& Address) {
    return IcmpEcho(Address, EchoTimeoutMs);
}

void TQuickMsg::WriteDebugInfo(const std::string& FileName, const std::string& Info) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(FileName.c_str(), "ab"),
                                                            &std::fclose);
    if (!file)
        return;
    // Text mode of the files this writes: every line feed becomes CR LF.
    std::string text;
    text.reserve(Info.size() + Info.size() / 16);
    for (const char c : Info) {
        if (c == '\n')
            text += '\r';
        text += c;
    }
    std::fwrite(text.data(), 1, text.size(), file.get());
}

void TQuickMsg::Abort() noexcept {
    AbortSignal().Raise();
}

void TQuickMsg::ClearAbort() noexcept {
    AbortSignal().Clear();
}

void TQuickMsg::SetError(int Code, std::string Detail) {
    FError = Code;
    FErrorMsg = ErrorMessage(Code);
    FErrorDetail = std::move(Detail);
}

// The abort is used up here; the scope then closes and releases. Closing
// with a reset drops what the host has not yet taken of the message.
int TQuickMsg::EndAborted(std::string* Data) {
    AbortSignal().Clear();
    FCloseWithReset = true;
    if (Data)
        std::string().swap(*Data);
    SetError(ErrAborted);
    return FError;
}

// Closing with a reset stops the host's sending at once.
int TQuickMsg::EndTooLarge(std::string& Data) {
    FCloseWithReset = true;
    std::string().swap(Data);
    SetError(ErrReplyTooLarge, "The reply exceeded the limit of " + SizeText(FMaxReplySize) + ".");
    return FError;
}

// Rests until the clock reaches Until (at once when it has); false when an
// abort ended the rest.
bool TQuickMsg::RestUntil(std::uint32_t Until) {
    const auto left = static_cast<std::int32_t>(Until - RunTimeClock());
    try {
        PollSocket(-1, 0, left > 0 ? int(left) : 0, &AbortSignal());
    } catch (const ESocketAborted&) {
        return false;
    }
    return true;
}

// The steps all exchanges share: checks, lock, echo, connection, stream and
// the write of the message. False when the exchange ends here, with its
// outcome recorded; Data (the text exchanges) is then emptied as each way out
// requires.
bool TQuickMsg::BeginExchange(TExchangeScope& Scope, const void* Message, std::size_t Length,
                              std::string* Data) {
    SetError(0);
    FTlsProtocol.clear();
    const auto fail = [&](int Code, bool KeepData, std::string Detail = {}) {
        if (Data && !KeepData)
            Data->clear();
        if (Code)
            SetError(Code, std::move(Detail));
        return false;
    };
    const auto aborted = [&] {
        EndAborted(Data);
        return false;
    };
    // An abort raised before this exchange began ends it here.
    if (AbortSignal().Raised())
        return aborted();
    if (!FActive)
        return fail(0, false);
    if (FSocketPort == 0)
        return fail(100, false);
    if (FRemoteAddress.empty())
        return fail(101, false,
                    "No host is set: there is no name or address to send the request to");
    // A CA file that cannot serve (a FIFO would hang its read) is refused
    // before the lock is waited for.
    if (Tls() && !CAFile().empty())
        if (std::string why = TTlsContext::CAFileRefusal(CAFile()); !why.empty())
            return fail(ErrTls, false, std::move(why));

    SetClientType(ctBlocking);

    if (ExchangeMutex && !ExchangeMutex->Valid())
        return fail(ErrLock, false, ExchangeMutex->Refusal());
    if (ExchangeMutex) {
        FPhase.store(epWaitingForLock, std::memory_order_release);
        // Only the echo asks whether the last holder died with the lock.
        const auto waited = ExchangeMutex->Wait(&AbortSignal(), !FBypassPing);
        if (waited == TNamedMutex::TWaitResult::Aborted)
            return aborted();
        Scope.Locked = waited != TNamedMutex::TWaitResult::Failed;
        FPhase.store(epConnecting, std::memory_order_release);
        // After a holder died with the lock the host is not checked again.
        if (waited == TNamedMutex::TWaitResult::Acquired && !FBypassPing &&
            IcmpEcho(FRemoteAddress, EchoTimeoutMs, &AbortSignal()) == 0) {
            if (AbortSignal().Raised())
                return aborted();
            return fail(3, false, "No answer to the echo request");
        }
    }
    FPhase.store(epConnecting, std::memory_order_release);

    try {
        Open();
        Scope.Connected = true;
        if (const TTlsSession* tls = Socket()->Tls())
            FTlsProtocol = tls->Protocol();
    } catch (const ESocketAborted&) {
        return aborted();
    } catch (const ETlsError& E) {
        return fail(ErrTls, false, E.what());
    } catch (const std::exception& E) {
        return fail(3, false, E.what());
    }

    FPhase.store(epExchanging, std::memory_order_release);
    try {
        SocketStream = std::make_unique<TWinSocketStream>(Socket(), FTimeoutTime);
    } catch (const std::exception& E) {
        return fail(103, true, E.what());
    }

    ByteCount = -1;
    std::string cause;
    try {
        if (Length <= std::size_t(INT_MAX))
            ByteCount = SocketStream->Write(Message, int(Length));
    } catch (const ESocketAborted&) {
        return aborted();
    } catch (const std::exception& E) {
        ByteCount = -1;
        cause = E.what();
    }
    if (ByteCount < 0 || std::size_t(ByteCount) != Length)
        return fail(104, false, std::move(cause));
    return true;
}

int TQuickMsg::ExchangeWithHost(void* Buffer, int Length) {
    TExchangeScope scope(*this);
    // A negative length is no message: its write fails.
    if (!BeginExchange(scope, Buffer, Length < 0 ? SIZE_MAX : std::size_t(Length), nullptr))
        return FError;

    try {
        DataReady = SocketStream->WaitForData(FTimeoutTime);
    } catch (const ESocketAborted&) {
        return EndAborted(nullptr);
    } catch (const std::exception&) {
    }
    if (!DataReady) {
        SetError(104);
        return FError;
    }
    try {
        ByteCount = SocketStream->Read(Buffer, Length);
    } catch (const ESocketAborted&) {
        return EndAborted(nullptr);
    } catch (const std::exception& E) {
        SetError(105, E.what());
        return FError;
    }
    if (ByteCount != Length)
        SetError(105);
    return FError;
}

int TQuickMsg::ExchangeWithHost(std::string& Data) {
    TExchangeScope scope(*this);
    if (!BeginExchange(scope, Data.data(), Data.size(), &Data))
        return FError;

    try {
        DataReady = SocketStream->WaitForData(FTimeoutTime);
    } catch (const ESocketAborted&) {
        return EndAborted(&Data);
    } catch (const std::exception&) {
    }
    if (!DataReady) {
        Data.clear();
        SetError(104);
        return FError;
    }

    Data.clear();
    DataReceived = false;
    do {
        try {
            ByteCount = SocketStream->Read(ReceiveBuffer.data(), ReceiveBufferSize);
        } catch (const ESocketAborted&) {
            return EndAborted(&Data);
        } catch (const std::exception& E) {
            SetError(105, E.what());
            return FError;
        }
        if (!DataReceived && ByteCount == 0) {
            SetError(105);
            return FError;
        }
        if (ByteCount > 0) {
            if (std::size_t(ByteCount) > FMaxReplySize - Data.size())
                return EndTooLarge(Data);
            AppendBounded(Data, ReceiveBuffer.data(), std::size_t(ByteCount), FMaxReplySize);
            DataReceived = true;
        }
    } while (ByteCount == ReceiveBufferSize);
    return FError;
}

int TQuickMsg::ZORExchangeWithHost(std::string& Data) {
    TExchangeScope scope(*this);
    if (!BeginExchange(scope, Data.data(), Data.size(), &Data))
        return FError;

    Data.clear();
    if (Data.capacity() < std::size_t(ReceiveBufferSize))
        Data.reserve(std::min(std::size_t(ReceiveBufferSize), FMaxReplySize));
    ReplyComplete = false;
    PollInterval = FirstPollInterval;
    ReplyDeadline = RunTimeClock() + static_cast<std::uint32_t>(FTimeoutTime);
    bool appended = false;
    do {
        const std::uint32_t roundStart = RunTimeClock();
        ByteCount = -1;
        // Once a piece has come the host has mostly sent more already: that
        // is taken without a wait, which comes only when nothing is there.
        if (appended) {
            try {
                ByteCount = SocketStream->ReadAvailable(ReceiveBuffer.data(), ReceiveBufferSize);
            } catch (const ESocketAborted&) {
                return EndAborted(&Data);
            } catch (const std::exception&) {
                // A reset: nothing more can come.
                return EndClosedEarly(Data);
            }
        }
        appended = false;
        if (ByteCount < 0) {
            try {
                DataReady = SocketStream->WaitForData(PollInterval);
            } catch (const ESocketAborted&) {
                return EndAborted(&Data);
            } catch (const std::exception&) {
            }
            if (DataReady) {
                ByteCount = 0;
                try {
                    ByteCount = SocketStream->Read(ReceiveBuffer.data(), ReceiveBufferSize);
                } catch (const ESocketAborted&) {
                    return EndAborted(&Data);
                } catch (const std::exception&) {
                    return EndClosedEarly(Data);
                }
            }
        }
        // Ready with nothing to read is the end of the stream.
        if (ByteCount == 0)
            return EndClosedEarly(Data);
        if (ByteCount > 0) {
            if (std::size_t(ByteCount) > FMaxReplySize - Data.size())
                return EndTooLarge(Data);
            // The tag may straddle the pieces: look again only at the new
            // bytes and the tail of the old ones.
            const std::size_t oldSize = Data.size();
            const std::size_t from =
                oldSize > ReplyEndTag.size() - 1 ? oldSize - (ReplyEndTag.size() - 1) : 0;
            AppendBounded(Data, ReceiveBuffer.data(), std::size_t(ByteCount), FMaxReplySize);
            PollInterval = NextPollInterval;
            if (std::string_view(Data).find(ReplyEndTag, from) != std::string_view::npos)
                ReplyComplete = true;
            appended = true;
        }
        if (!appended) {
            const std::uint32_t roundEnd = roundStart + static_cast<std::uint32_t>(PollInterval);
            if (!RestUntil(ClockBefore(roundEnd, ReplyDeadline) ? roundEnd : ReplyDeadline))
                return EndAborted(&Data);
        }
    } while (ClockBefore(RunTimeClock(), ReplyDeadline) && !ReplyComplete);

    if (!ReplyComplete)
        SetError(105, "No complete reply within " + DurationText(FTimeoutTime) + " (" +
                          std::to_string(Data.size()) + " bytes received).");
    return FError;
}

// The host closed (or reset) before the end tag: nothing more can arrive, so
// the exchange ends now rather than at TimeoutTime. What came is kept.
int TQuickMsg::EndClosedEarly(std::string& Data) {
    SetError(105, "The host closed the connection after " + std::to_string(Data.size()) +
                      " bytes, before the end of the reply.");
    return FError;
}
