#pragma once

class TClientWinSocket;
class TAbortSignal;

// A blocking stream on an open blocking connection. Each read and write gives
// up when it has not completed within TimeOut milliseconds; failures of the
// connection raise ESocketError with the cause. While the connection's abort
// signal is raised, every call ends at once with ESocketAborted. The stream
// does not own the connection. On a TLS connection the bytes pass through its
// session; the end of the connection, with or without the peer's
// close_notify, reads as closed as it does on a plain one.
class TWinSocketStream {
public:
    // Raises ESocketError when the connection is not open or not blocking.
    TWinSocketStream(TClientWinSocket* ASocket, int TimeOut);

    TWinSocketStream(const TWinSocketStream&) = delete;
    TWinSocketStream& operator=(const TWinSocketStream&) = delete;

    int TimeOut() const { return FTimeOut; }

    // Writes Count bytes; returns how many went out before the time limit.
    int Write(const void* Buffer, int Count);

    // Reads 1 to Count bytes; 0 when nothing came within the time limit or the
    // peer has closed the connection.
    int Read(void* Buffer, int Count);

    // Reads 1 to Count bytes of what has already arrived, without waiting: 0
    // when the peer has closed the connection, -1 when nothing is there yet.
    int ReadAvailable(void* Buffer, int Count);

    // True when data can be read, or the peer has closed, within TimeOut ms.
    bool WaitForData(int TimeOut);

private:
    int Handle() const;
    // One read that never waits: the bytes read, 0 at the end, or -1 with
    // Wait set to what the socket must become ready for first.
    int TryRead(int Fd, void* Buffer, int Count, short& Wait);

    TClientWinSocket* FSocket;
    const TAbortSignal* FAbort;
    int FTimeOut;
};
