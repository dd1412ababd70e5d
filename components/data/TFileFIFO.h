#pragma once

#include "toolkit/TComponent.h"

#include <memory>
#include <string>

class TNamedMutex;

// A first-in, first-out queue of fixed-size records in two files:
// FIFOAppPath + FIFOFileName + ".idx" (12 bytes: ReadIndex, RecordCount,
// RecordLength, 32-bit signed little-endian) and FIFOAppPath + FIFOFileName +
// ".dat" (record k at k * RecordLength, zero-padded). Each call opens the files
// it needs and closes them before it returns; a named mutex, whose name the
// run-time generator gives at construction, serialises the calls of components
// that share the name, also across processes.
//
// Result codes of WriteFIFOData and ReadFIFOData:
//    0  success
//   -1  RecordSize is not positive
//   -2  Size refused: below 0, above RecordSize (write) or above the stored
//       RecordLength (read), or no Data for a positive Size
//   -3  the index file holds values no queue can have; neither file is changed
//   -4  the lock could not be taken; nothing was done
//   -5  write refused: records are pending with a RecordLength other than
//       RecordSize, and a record of another size would garble them
//   -6  write refused: the queue is full (a record would end past 2^31 - 1)
//    8  no memory for the record buffer
//   38  read: no record to hand out
//   other  the system's error number (errno) of a failed file operation, also
//       kept in Error; the numbers 8 and 38 come as 1008 and 1038 so that they
//       are never taken for the two codes above
// Only the last group changes Error, with one more case: when the read that
// drains the queue has written the empty index but cannot truncate the data
// file, it still returns 0 (the record was handed out and is not pending any
// more) and keeps the system's error number in Error.
//
// A write puts its record where the index says the tail is (RecordCount *
// RecordLength) and only then updates the index; a read updates the index
// before it truncates the data file at the drain. So a cut write is never
// counted, and a cut read can only hand the same record out again.
class TFileFIFO : public TComponent {
public:
    enum : int {
        fifoOK = 0,
        fifoNoRecordSize = -1,
        fifoBadSize = -2,
        fifoBadIndex = -3,
        fifoNoLock = -4,
        fifoSizeMismatch = -5,
        fifoFull = -6,
        fifoNoMemory = 8,
        fifoEmpty = 38,
        fifoSystemCodeOffset = 1000,
    };

    explicit TFileFIFO(QObject* Owner);
    ~TFileFIFO() override;

    int WriteFIFOData(const void* Data, int Size);
    int ReadFIFOData(void* Data, int Size);

    int StoreConfiguration(const std::string& Section, const std::string& Name);
    int RecallConfiguration(const std::string& Section, const std::string& Name);

    bool Active() const { return false; }
    void SetActive(bool Value);
    int Error() const { return FError; }
    const std::string& ErrorMsg() const { return FErrorMsg; }
    int RecordSize() const { return FRecordSize; }
    void SetRecordSize(int Value);
    const std::string& FIFOAppPath() const { return FFIFOAppPath; }
    void SetFilePath(const std::string& Value);
    const std::string& FIFOFileName() const { return FFIFOFileName; }
    void SetFileName(const std::string& Value);

    // The name of FIFOMutex; empty when the component has no mutex.
    const std::string& MutexName() const { return FMutexName; }

private:
    struct TIndex {
        int ReadIndex = 0;
        int RecordCount = 0;
        int RecordLength = 0;
    };

    // Read and write the index file; false with errno set on failure.
    bool LoadIndex(int Fd);
    bool StoreIndex(int Fd) const;
    bool IndexEmpty() const;
    bool IndexUsable() const;
    int SystemError(int Errno);
    std::string IndexFile() const { return FFIFOAppPath + FFIFOFileName + ".idx"; }
    std::string DataFile() const { return FFIFOAppPath + FFIFOFileName + ".dat"; }

    int FError = 0;
    std::string FErrorMsg;
    int FRecordSize = 1024;
    std::string FFIFOAppPath;
    std::string FFIFOFileName = "FIFO";
    TIndex FIndex;
    bool QueueEmpty = false;
    std::string FMutexName;
    std::unique_ptr<TNamedMutex> FIFOMutex;
};
