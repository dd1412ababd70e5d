#include "toolkit/TSafeFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bytes gathered before they go to the file: Qt's writers hand over many
// small pieces.
constexpr std::size_t BufferBytes = 256 * 1024;

// What a path that is not a regular file holds, for the error.
const char* KindOf(mode_t Mode) {
    if (S_ISDIR(Mode))
        return "it is a folder";
    if (S_ISFIFO(Mode))
        return "it is a FIFO (named pipe)";
    if (S_ISCHR(Mode) || S_ISBLK(Mode))
        return "it is a device";
    if (S_ISSOCK(Mode))
        return "it is a socket";
    return "it is not a regular file";
}

std::string FolderOf(const std::string& Path) {
    const auto slash = Path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : Path.substr(0, slash);
}

std::string NameOf(const std::string& Path) {
    const auto slash = Path.rfind('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// Where the bytes go for Path: the path itself, or the regular file a link
// names. Empty, with the cause, when Path must not be written.
std::string TargetOf(const std::string& Path, std::string& Cause, bool& Exists) {
    Exists = false;
    if (Path.empty()) {
        Cause = "no file name was given";
        return {};
    }
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0) {
        const int error = errno;
        struct stat link {};
        if (error == ENOENT && ::lstat(Path.c_str(), &link) == 0) {
            Cause = "it is a link to a file that does not exist";
            return {};
        }
        if (error != ENOENT) {
            Cause = std::strerror(error);
            return {};
        }
        // A new file, in a folder that must be there.
        struct stat folder {};
        if (::stat(FolderOf(Path).c_str(), &folder) != 0) {
            Cause = std::strerror(errno);
            return {};
        }
        if (!S_ISDIR(folder.st_mode)) {
            Cause = std::strerror(ENOTDIR);
            return {};
        }
        return Path;
    }
    if (!S_ISREG(st.st_mode)) {
        Cause = KindOf(st.st_mode);
        return {};
    }
    Exists = true;
    struct stat link {};
    if (::lstat(Path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char real[PATH_MAX];
        if (!::realpath(Path.c_str(), real)) {
            Cause = std::strerror(errno);
            return {};
        }
        return real;
    }
    return Path;
}

bool WriteAll(int Fd, const char* Data, std::size_t Size, int& Error) {
    while (Size > 0) {
        const ssize_t n = ::write(Fd, Data, Size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Error = n < 0 ? errno : EIO;
            return false;
        }
        Data += n;
        Size -= std::size_t(n);
    }
    return true;
}

} // namespace

TSafeFile::TSafeFile(std::string Path) : FPath(std::move(Path)) {}

TSafeFile::~TSafeFile() {
    Discard();
}

bool TSafeFile::CheckTarget(const std::string& Path, std::string& Error) {
    std::string cause;
    bool exists = false;
    if (!TargetOf(Path, cause, exists).empty())
        return true;
    Error = "Cannot write " + Path + ": " + cause;
    return false;
}

bool TSafeFile::Fail(const std::string& Cause) {
    if (FError.empty()) {
        FCause = Cause;
        FError = "Cannot write " + FPath + ": " + Cause;
    }
    return false;
}

bool TSafeFile::FailErrno(int Error) {
    return Fail(std::strerror(Error));
}

bool TSafeFile::Open() {
    std::string cause;
    bool exists = false;
    FTarget = TargetOf(FPath, cause, exists);
    if (FTarget.empty())
        return Fail(cause);

    // The new file gets the rights of the one it replaces.
    struct stat old {};
    const bool keepRights = exists && ::stat(FTarget.c_str(), &old) == 0;
    static std::atomic<unsigned> counter{0};
    const std::string stem =
        FolderOf(FTarget) + "/." + NameOf(FTarget) + ".tmp" + std::to_string(::getpid()) + ".";
    for (int attempt = 0; attempt < 100 && FFd < 0; ++attempt) {
        FTemp = stem + std::to_string(counter++);
        // Private until its rights are set; a new file takes the umask's.
        FFd = ::open(FTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                     keepRights ? 0600 : 0666);
        if (FFd < 0 && errno != EEXIST)
            break;
    }
    if (FFd < 0) {
        const int error = errno;
        FTemp.clear();
        return FailErrno(error);
    }
    if (keepRights) {
        // Only root may give the file to its owner; others keep it theirs.
        if (::geteuid() == 0) {
            const int given = ::fchown(FFd, old.st_uid, old.st_gid);
            (void)given;
        }
        if (::fchmod(FFd, old.st_mode & 07777) != 0) {
            const int error = errno;
            Discard();
            return FailErrno(error);
        }
    }
    FBuffer.reserve(BufferBytes);
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    return true;
}

bool TSafeFile::Drain() {
    if (FBuffer.empty())
        return true;
    int error = 0;
    const bool ok = WriteAll(FFd, FBuffer.data(), FBuffer.size(), error);
    FBuffer.clear();
    return ok || FailErrno(error);
}

bool TSafeFile::Write(std::string_view Bytes) {
    if (Failed())
        return false;
    if (FFd < 0)
        return Fail("the file is not open");
    if (FBuffer.size() + Bytes.size() > BufferBytes && !Drain())
        return false;
    if (Bytes.size() >= BufferBytes) {
        int error = 0;
        return WriteAll(FFd, Bytes.data(), Bytes.size(), error) || FailErrno(error);
    }
    FBuffer.append(Bytes);
    return true;
}

qint64 TSafeFile::readData(char*, qint64) {
    return -1;
}

qint64 TSafeFile::writeData(const char* Data, qint64 Size) {
    if (!Write(std::string_view(Data, std::size_t(Size)))) {
        setErrorString(QString::fromStdString(FError));
        return -1;
    }
    return Size;
}

bool TSafeFile::Commit() {
    if (FFd < 0)
        return Fail("the file is not open");
    bool ok = !Failed() && Drain();
    if (ok && ::fsync(FFd) != 0)
        ok = FailErrno(errno);
    // A close can report what the writes did not (NFS, a full quota).
    const int closed = ::close(FFd);
    FFd = -1;
    if (ok && closed != 0)
        ok = FailErrno(errno);
    // The target may have changed since Open: never rename over what is not
    // a regular file.
    std::string cause;
    bool exists = false;
    if (ok && TargetOf(FPath, cause, exists) != FTarget)
        ok = Fail(cause.empty() ? "the file was moved while it was written" : cause);
    if (ok && ::rename(FTemp.c_str(), FTarget.c_str()) != 0)
        ok = FailErrno(errno);
    if (!ok) {
        Discard();
        return false;
    }
    FTemp.clear();
    QIODevice::close();
    // The file is in place; a folder that cannot be synced (some file
    // systems refuse) leaves it there.
    const int folder = ::open(FolderOf(FTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

void TSafeFile::Discard() {
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    if (!FTemp.empty()) {
        ::unlink(FTemp.c_str());
        FTemp.clear();
    }
    FBuffer.clear();
    if (isOpen())
        QIODevice::close();
}
