#include "components/data/TFileFIFO.h"

#include "toolkit/RunTime.h"
#include "toolkit/TNamedMutex.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Positions in the data file are 32-bit signed: no record may end past this.
constexpr std::int64_t PositionLimit = std::int64_t(1) << 31;

// Closes a file descriptor on every exit.
class TFd {
public:
    explicit TFd(int Fd) : FFd(Fd) {}
    ~TFd() {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int get() const { return FFd; }
    bool ok() const { return FFd >= 0; }

private:
    int FFd;
};

// Holds FIFOMutex from construction to destruction; a component without a
// mutex runs without the lock.
class TLock {
public:
    explicit TLock(TNamedMutex* Mutex) : FMutex(Mutex) {
        FTaken = !FMutex || FMutex->Wait() != TNamedMutex::TWaitResult::Failed;
    }
    ~TLock() {
        if (FMutex && FTaken)
            FMutex->Release();
    }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;
    bool Taken() const { return FTaken; }

private:
    TNamedMutex* FMutex;
    bool FTaken;
};

bool Exists(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0;
}

// Reads up to Size bytes at Offset; stops early only at the end of the file.
// Returns the count read, or -1 with errno set.
ssize_t ReadAt(int Fd, void* Buffer, std::size_t Size, off_t Offset) {
    std::size_t done = 0;
    while (done < Size) {
        const ssize_t n =
            ::pread(Fd, static_cast<char*>(Buffer) + done, Size - done, Offset + off_t(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    return ssize_t(done);
}

// Writes all Size bytes at Offset, or fails with errno set.
bool WriteAt(int Fd, const void* Buffer, std::size_t Size, off_t Offset) {
    std::size_t done = 0;
    while (done < Size) {
        const ssize_t n = ::pwrite(Fd, static_cast<const char*>(Buffer) + done, Size - done,
                                   Offset + off_t(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

void PutInt(unsigned char* At, int Value) {
    const auto v = static_cast<std::uint32_t>(Value);
    for (int i = 0; i < 4; ++i)
        At[i] = static_cast<unsigned char>(v >> (8 * i));
}

int GetInt(const unsigned char* At) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(At[i]) << (8 * i);
    return static_cast<int>(v);
}

} // namespace

TFileFIFO::TFileFIFO(QObject* Owner) : TComponent(Owner) {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    // Without a current folder the bare names resolve against whatever folder
    // is current at each call.
    if (!ec)
        FFIFOAppPath = cwd.string() + "/";

    const std::string name = std::to_string(RunTimeRandom() % 1000000);
    auto mutex = std::make_unique<TNamedMutex>(name);
    if (mutex->Valid()) {
        FIFOMutex = std::move(mutex);
        FMutexName = name;
    }
}

TFileFIFO::~TFileFIFO() = default;

bool TFileFIFO::LoadIndex(int Fd) {
    unsigned char raw[12] = {};
    if (ReadAt(Fd, raw, sizeof raw, 0) < 0)
        return false;
    // A shorter file fills only what it holds.
    FIndex = {GetInt(raw), GetInt(raw + 4), GetInt(raw + 8)};
    return true;
}

bool TFileFIFO::StoreIndex(int Fd) const {
    unsigned char raw[12];
    PutInt(raw, FIndex.ReadIndex);
    PutInt(raw + 4, FIndex.RecordCount);
    PutInt(raw + 8, FIndex.RecordLength);
    return WriteAt(Fd, raw, sizeof raw, 0);
}

bool TFileFIFO::IndexEmpty() const {
    return FIndex.ReadIndex == 0 && FIndex.RecordCount == 0;
}

// Pending records, each of a positive length, none ending past the limit.
bool TFileFIFO::IndexUsable() const {
    return FIndex.ReadIndex >= 0 && FIndex.ReadIndex < FIndex.RecordCount &&
           FIndex.RecordLength > 0 &&
           std::int64_t(FIndex.RecordCount) * FIndex.RecordLength <= PositionLimit;
}

int TFileFIFO::SystemError(int Errno) {
    if (Errno == fifoNoMemory || Errno == fifoEmpty)
        Errno += fifoSystemCodeOffset;
    FError = Errno;
    return Errno;
}

int TFileFIFO::WriteFIFOData(const void* Data, int Size) {
    if (FRecordSize <= 0)
        return fifoNoRecordSize;
    if (Size < 0 || Size > FRecordSize || (Size > 0 && !Data))
        return fifoBadSize;

    TLock lock(FIFOMutex.get());
    if (!lock.Taken())
        return fifoNoLock;

    TFd index(::open(IndexFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!index.ok() || !LoadIndex(index.get()))
        return SystemError(errno);

    if (!IndexEmpty()) {
        if (!IndexUsable())
            return fifoBadIndex;
        if (FIndex.RecordLength != FRecordSize)
            return fifoSizeMismatch;
    }
    const std::int64_t at = std::int64_t(FIndex.RecordCount) * FRecordSize;
    if (at + FRecordSize > PositionLimit)
        return fifoFull;

    std::unique_ptr<unsigned char[]> record(new (std::nothrow) unsigned char[FRecordSize]);
    if (!record)
        return fifoNoMemory;
    if (Size > 0)
        std::memcpy(record.get(), Data, std::size_t(Size));
    std::memset(record.get() + Size, 0, std::size_t(FRecordSize - Size));

    {
        // The record goes where the index says the tail is, so bytes left
        // behind by an interrupted write never shift the records after them.
        TFd data(::open(DataFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
        if (!data.ok())
            return SystemError(errno);
        if (!WriteAt(data.get(), record.get(), std::size_t(FRecordSize), off_t(at)))
            return SystemError(errno);
    }

    // Only now does the record count: the data is on file before the index
    // says so.
    ++FIndex.RecordCount;
    FIndex.RecordLength = FRecordSize;
    if (!StoreIndex(index.get()))
        return SystemError(errno);

    QueueEmpty = false;
    return fifoOK;
}

int TFileFIFO::ReadFIFOData(void* Data, int Size) {
    if (FRecordSize <= 0)
        return fifoNoRecordSize;
    if (Size < 0 || (Size > 0 && !Data))
        return fifoBadSize;
    if (QueueEmpty)
        return fifoEmpty;
    if (Size > 0)
        std::memset(Data, 0, std::size_t(Size));
    if (!Exists(IndexFile()) || !Exists(DataFile()))
        return fifoEmpty;

    TLock lock(FIFOMutex.get());
    if (!lock.Taken())
        return fifoNoLock;

    TFd index(::open(IndexFile().c_str(), O_RDWR | O_CLOEXEC));
    if (!index.ok() || !LoadIndex(index.get()))
        return SystemError(errno);

    if (IndexEmpty()) {
        QueueEmpty = true;
        return fifoEmpty;
    }
    if (!IndexUsable())
        return fifoBadIndex;
    if (Size > FIndex.RecordLength)
        return fifoBadSize;

    TFd data(::open(DataFile().c_str(), O_RDWR | O_CLOEXEC));
    if (!data.ok())
        return SystemError(errno);
    // A short file leaves the rest of the caller's bytes zero.
    const off_t at = off_t(std::int64_t(FIndex.ReadIndex) * FIndex.RecordLength);
    if (Size > 0 && ReadAt(data.get(), Data, std::size_t(Size), at) < 0)
        return SystemError(errno);

    ++FIndex.ReadIndex;
    const bool drained = FIndex.ReadIndex >= FIndex.RecordCount;
    if (drained)
        FIndex.ReadIndex = FIndex.RecordCount = 0;
    // Until the index is written the record stays pending, so a read cut short
    // can only hand the same record out again.
    if (!StoreIndex(index.get()))
        return SystemError(errno);

    // The index already says empty; a data file that keeps its bytes is only
    // space, since the next write starts again at offset 0. The record has been
    // handed out, so a failure here is noted but not returned.
    if (drained && ::ftruncate(data.get(), 0) != 0)
        SystemError(errno);
    return fifoOK;
}

int TFileFIFO::StoreConfiguration(const std::string&, const std::string&) {
    return 0;
}

int TFileFIFO::RecallConfiguration(const std::string&, const std::string&) {
    return 0;
}

void TFileFIFO::SetActive(bool) {}

void TFileFIFO::SetRecordSize(int Value) {
    if (Value >= 1)
        FRecordSize = Value;
}

void TFileFIFO::SetFilePath(const std::string& Value) {
    if (!Value.empty())
        FFIFOAppPath = Value;
}

void TFileFIFO::SetFileName(const std::string& Value) {
    if (!Value.empty())
        FFIFOFileName = Value;
}
