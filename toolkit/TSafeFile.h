#pragma once

// A file written honestly. Only a regular file or a new path is written: a
// FIFO, a device, a socket or a directory at the path is refused before
// anything is written. The bytes go to a temporary file beside the target,
// every step is checked (each write, the flush, fsync, the close, the
// rename), and only a complete file is renamed over the target: a failure
// leaves the old file as it was and no temporary file behind. A symbolic link
// to a regular file is kept; the file it names is replaced.
//
// It is a QIODevice, so that Qt's writers (QPdfWriter) write into it; the
// first failed write is remembered and makes Commit fail.

#include <QIODevice>

#include <string>
#include <string_view>

class TSafeFile : public QIODevice {
public:
    explicit TSafeFile(std::string Path);
    // Without a Commit the temporary file is removed.
    ~TSafeFile() override;

    // True when Path may be written: a regular file (or a link to one) or a
    // path that does not exist yet. False with "Cannot write PATH: why".
    static bool CheckTarget(const std::string& Path, std::string& Error);

    // Checks the target and makes the temporary file beside it. False with
    // Error() set.
    bool Open();
    // Appends Bytes (through a buffer). False, from the first failure on.
    bool Write(std::string_view Bytes);
    // Writes out the rest, syncs, closes and renames over the target. False
    // with Error() set; the target is then as it was.
    bool Commit();
    // Drops what was written; the target stays as it was.
    void Discard();

    bool Failed() const { return !FError.empty(); }
    // "Cannot write PATH: cause", one line; Cause alone.
    const std::string& Error() const { return FError; }
    const std::string& Cause() const { return FCause; }
    const std::string& Path() const { return FPath; }

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* Data, qint64 MaxSize) override;
    qint64 writeData(const char* Data, qint64 Size) override;

private:
    bool Fail(const std::string& Cause);
    bool FailErrno(int Error);
    bool Drain();

    std::string FPath;   // as given: the error names it
    std::string FTarget; // the file to replace (a link's target)
    std::string FTemp;
    int FFd = -1;
    std::string FBuffer;
    std::string FError;
    std::string FCause;
};
