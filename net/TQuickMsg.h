#pragma once

#include "toolkit/TClientSocket.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class TNamedMutex;
class TWinSocketStream;

// Sends one message per connection to a TCP host and collects the answer.
// Every outcome is reported as a code in Error (its text in ErrorMsg), never
// raised. Exchanges of components whose lock has the same name, in this
// process or another, never overlap.
class TQuickMsg : public TClientSocket {
    Q_OBJECT
public:
    static constexpr int ReceiveBufferSize = 65535;

    explicit TQuickMsg(QObject* Owner);
    ~TQuickMsg() override;

    // Only allows or suppresses exchanges; never opens or closes anything.
    bool Active() const { return FActive; }
    void SetActive(bool Value);
    bool BypassPing() const { return FBypassPing; }
    void SetBypassPing(bool Value) { FBypassPing = Value; }
    int Error() const { return FError; }
    const std::string& ErrorMsg() const { return FErrorMsg; }
    const std::string& RemoteAddress() const { return FRemoteAddress; }
    void SetFAddress(const std::string& Address);
    int SocketPort() const { return FSocketPort; }
    void SetFSocketPort(int Port);
    int TimeoutTime() const { return FTimeoutTime; }
    void SetTimeoutTime(int Value) { FTimeoutTime = Value; }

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
    // document's end tag, or cut off after TimeoutTime.
    int ZORExchangeWithHost(std::string& Data);

private:
    class TExchangeScope;

    void SetError(int Code);
    bool BeginExchange(TExchangeScope& Scope, const void* Message, std::size_t Length,
                       std::string* Data);

    bool FActive = false;
    bool FBypassPing = false;
    int FError = 0;
    std::string FErrorMsg;
    std::string FRemoteAddress;
    int FSocketPort = 0;
    int FTimeoutTime = 5000;

    std::unique_ptr<TNamedMutex> ExchangeMutex;
    std::string ExchangeMutexName;
    std::unique_ptr<TWinSocketStream> SocketStream;
    int ByteCount = 0;
    std::array<char, ReceiveBufferSize> ReceiveBuffer{};
    bool DataReceived = false;
    bool DataReady = false;
    bool ReplyComplete = false;
    std::uint32_t ReplyDeadline = 0;
    int PollInterval = 0;
};
