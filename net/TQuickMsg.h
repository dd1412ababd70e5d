#pragma once

#include "toolkit/TClientSocket.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class TNamedMutex;
class TWinSocketStream;

// What a running exchange is doing now.
enum TExchangePhase { epIdle, epWaitingForLock, epConnecting, epExchanging };

// Sends one message per connection to a TCP host and collects the answer.
// Every outcome is reported as a code in Error (its text in ErrorMsg, its
// cause, when the socket layer knows one, in ErrorDetail), never raised.
// Exchanges of components whose lock has the same name, in this process or
// another, never overlap.
//
// Threads: a component is used by one thread at a time. While an exchange
// runs, other threads may call only Abort, ClearAbort and Phase.
class TQuickMsg : public TClientSocket {
    Q_OBJECT
public:
    static constexpr int ReceiveBufferSize = 65535;
    static constexpr std::size_t DefaultMaxReplySize = std::size_t(64) << 20;
    // Codes beyond the table of the socket errors and time-outs.
    static constexpr int ErrAborted = 107;
    static constexpr int ErrReplyTooLarge = 108;
    // The TLS connection could not be set up; ErrorDetail names the cause.
    static constexpr int ErrTls = 109;
    // The exchange lock's file is refused (ErrorDetail says why): the
    // exchange does not run unlocked.
    static constexpr int ErrLock = 110;

    explicit TQuickMsg(QObject* Owner);
    ~TQuickMsg() override;

    // Only allows or suppresses exchanges; never opens or closes anything.
    bool Active() const { return FActive; }
    void SetActive(bool Value);
    bool BypassPing() const { return FBypassPing; }
    void SetBypassPing(bool Value) { FBypassPing = Value; }
    int Error() const { return FError; }
    const std::string& ErrorMsg() const { return FErrorMsg; }
    // The cause of the last failure as the socket layer gave it, e.g.
    // "Connection refused by 127.0.0.1:10224"; empty after a success and for
    // failures without one (time-outs, an abort). Set with Error: read it on
    // the thread that ran the exchange, or after its result was handed over.
    const std::string& ErrorDetail() const { return FErrorDetail; }
    const std::string& RemoteAddress() const { return FRemoteAddress; }
    // A text with a letter (A to Z, a to z) goes to the socket's Host, one
    // without to its Address. So "::1", "[::1]" and dotted addresses are
    // Addresses, while a name, and also an IPv6 literal with a hexadecimal
    // letter or a zone ("fe80::1%eth0", "2001:db8::1"), is a Host: the socket
    // layer takes a literal there as a literal and looks up names only.
    void SetFAddress(const std::string& Address);
    int SocketPort() const { return FSocketPort; }
    void SetFSocketPort(int Port);
    int TimeoutTime() const { return FTimeoutTime; }
    void SetTimeoutTime(int Value) { FTimeoutTime = Value; }
    // The text exchanges stop collecting, close the connection and report
    // ErrReplyTooLarge with an empty reply when the reply would grow beyond
    // this many bytes.
    std::size_t MaxReplySize() const { return FMaxReplySize; }
    void SetMaxReplySize(std::size_t Bytes) { FMaxReplySize = Bytes; }
    // Tls()/SetTls and CAFile()/SetCAFile come from TClientSocket: with TLS on
    // every exchange's connection is a verified TLS connection.
    // The protocol of the connection the last exchange used, e.g. "TLSv1.3";
    // empty when it was plain or no TLS connection was set up.
    const std::string& TlsProtocol() const { return FTlsProtocol; }

    // Ends the running exchange within a few milliseconds, whatever step it
    // is in, with ErrAborted: the connection closed, the lock released, the
    // reply text emptied. The abort is used up by the exchange it ends; raised
    // while none runs, it ends the next one at its start. Any thread, also
    // a signal handler.
    void Abort() noexcept;
    // Drops an abort that no exchange has used up yet. Any thread.
    void ClearAbort() noexcept;
    // What the running exchange is doing; epIdle outside one. Any thread.
    TExchangePhase Phase() const { return FPhase.load(std::memory_order_acquire); }

    static std::string ErrorMessage(int Code);
    int Ping(const std::string& Address);
    void WriteDebugInfo(const std::string& FileName, const std::string& Info);

    // Sends Length bytes of Buffer; the answer, exactly Length bytes in one
    // read, replaces them.
    int ExchangeWithHost(void* Buffer, int Length);
    // Sends Data; the answer replaces it, complete at the first piece shorter
    // than the receive area.
    int ExchangeWithHost(std::string& Data);
    // Sends Data; the answer replaces it, complete once it holds the reply
    // document's end tag. A host that closes or resets before that ends the
    // exchange at once with 105 and what came; one that stays silent gets
    // TimeoutTime.
    int ZORExchangeWithHost(std::string& Data);

private:
    class TExchangeScope;

    void SetError(int Code, std::string Detail = {});
    int EndAborted(std::string* Data);
    int EndTooLarge(std::string& Data);
    int EndClosedEarly(std::string& Data);
    bool BeginExchange(TExchangeScope& Scope, const void* Message, std::size_t Length,
                       std::string* Data);
    bool RestUntil(std::uint32_t Until);

    bool FActive = false;
    bool FBypassPing = false;
    int FError = 0;
    std::string FErrorMsg;
    std::string FErrorDetail;
    std::string FTlsProtocol;
    std::string FRemoteAddress;
    int FSocketPort = 0;
    int FTimeoutTime = 5000;
    std::size_t FMaxReplySize = DefaultMaxReplySize;
    std::atomic<TExchangePhase> FPhase{epIdle};

    std::unique_ptr<TNamedMutex> ExchangeMutex;
    std::string ExchangeMutexName;
    std::unique_ptr<TWinSocketStream> SocketStream;
    int ByteCount = 0;
    std::array<char, ReceiveBufferSize> ReceiveBuffer{};
    bool DataReceived = false;
    bool DataReady = false;
    bool ReplyComplete = false;
    bool FCloseWithReset = false;
    std::uint32_t ReplyDeadline = 0;
    int PollInterval = 0;
};
