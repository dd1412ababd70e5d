// TFileFIFO over arbitrary index and data files, then a run of writes and
// reads: no call crashes or touches memory it does not own, every code is one
// the component documents, and once the queue starts from a sound state it
// hands out what was written, in order, and nothing else.
//
// Input: the index file (its length first), whether the data file exists,
// the data file (its length first), the record size, then one byte per call.

#include "components/data/TFileFIFO.h"
#include "toolkit/TNamedMutex.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string Folder;

void Check(bool Holds) {
    if (!Holds)
        std::abort();
}

void Put(const std::string& Path, const std::string& Bytes) {
    const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0);
    Check(::write(fd, Bytes.data(), Bytes.size()) == ssize_t(Bytes.size()));
    ::close(fd);
}

int GetInt(const std::string& Bytes, std::size_t At) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v |= std::uint32_t(static_cast<unsigned char>(Bytes[At + i])) << (8 * i);
    return static_cast<int>(v);
}

bool Documented(int Code) {
    switch (Code) {
    case TFileFIFO::fifoOK:
    case TFileFIFO::fifoBadSize:
    case TFileFIFO::fifoBadIndex:
    case TFileFIFO::fifoSizeMismatch:
    case TFileFIFO::fifoFull:
    case TFileFIFO::fifoEmpty:
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/dev/shm/fuzz_TFileFIFO.XXXXXX";
    char fallback[] = "/tmp/fuzz_TFileFIFO.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made)
        made = ::mkdtemp(fallback);
    Check(made != nullptr);
    Folder = made;
    // Lock files in a private folder of ours, removed after each input.
    Check(::setenv("XDG_RUNTIME_DIR", Folder.c_str(), 1) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    FuzzedDataProvider input(Data, Size);
    const std::string index = input.ConsumeBytesAsString(input.ConsumeIntegralInRange(0, 16));
    const bool haveIndex = input.ConsumeBool();
    const bool haveData = input.ConsumeBool();
    const std::string data = input.ConsumeBytesAsString(input.ConsumeIntegralInRange(0, 2048));
    const int recordSize = input.ConsumeIntegralInRange(1, 64);

    const std::string idx = Folder + "/q.idx";
    const std::string dat = Folder + "/q.dat";
    ::unlink(idx.c_str());
    ::unlink(dat.c_str());
    if (haveIndex)
        Put(idx, index);
    if (haveData)
        Put(dat, data);

    // A sound start: no queue files at all, or an index that holds records
    // of this size that the data file holds in full.
    std::size_t pending = 0;
    bool sound = !haveIndex && !haveData;
    if (haveIndex && haveData && index.size() == 12) {
        const int readIndex = GetInt(index, 0), count = GetInt(index, 4), length = GetInt(index, 8);
        if (readIndex == 0 && count == 0) {
            sound = true;
        } else if (length == recordSize && readIndex >= 0 && readIndex < count && count <= 1024 &&
                   std::size_t(count) * std::size_t(length) <= data.size()) {
            sound = true;
            pending = std::size_t(count - readIndex);
        }
    }

    std::string mutexName;
    {
        TFileFIFO fifo(nullptr);
        mutexName = fifo.MutexName();
        fifo.SetFilePath(Folder + "/");
        fifo.SetFileName("q");
        fifo.SetRecordSize(recordSize);

        std::deque<std::string> written;
        int serial = 0;
        while (input.remaining_bytes() > 0) {
            const std::uint8_t op = input.ConsumeIntegral<std::uint8_t>();
            // Sizes a little beyond the record too, which must be refused.
            const int size = int(op & 0x7f) % (recordSize + 4) - 1;
            std::vector<char> buffer(std::size_t(recordSize + 8), '\x5a');
            if (op & 0x80) {
                for (int i = 0; i < size; ++i)
                    buffer[std::size_t(i)] = char('A' + (serial + i) % 26);
                ++serial;
                const int code = fifo.WriteFIFOData(buffer.data(), size);
                Check(Documented(code));
                Check((code == TFileFIFO::fifoBadSize) == (size < 0 || size > recordSize));
                if (sound && size >= 0 && size <= recordSize)
                    Check(code == TFileFIFO::fifoOK);
                if (code == TFileFIFO::fifoOK) {
                    std::string record(buffer.data(), std::size_t(size));
                    record.resize(std::size_t(recordSize), '\0');
                    written.push_back(record);
                }
            } else {
                const int code = fifo.ReadFIFOData(buffer.data(), size);
                Check(Documented(code));
                // Nothing beyond the caller's Size is touched.
                for (std::size_t i = std::size_t(std::max(size, 0)); i < buffer.size(); ++i)
                    Check(buffer[i] == '\x5a');
                if (!sound || size < 0 || size > recordSize)
                    continue;
                if (pending > 0) {
                    Check(code == TFileFIFO::fifoOK);
                    --pending;
                } else if (!written.empty()) {
                    Check(code == TFileFIFO::fifoOK);
                    Check(std::memcmp(buffer.data(), written.front().data(), std::size_t(size)) ==
                          0);
                    written.pop_front();
                } else {
                    Check(code == TFileFIFO::fifoEmpty);
                }
            }
        }
    }
    if (!mutexName.empty())
        ::unlink((TNamedMutex::LockFolder() + "/" + mutexName + ".lock").c_str());
    return 0;
}
