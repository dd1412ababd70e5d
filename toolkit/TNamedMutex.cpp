#include "toolkit/TNamedMutex.h"

#include "toolkit/SocketPoll.h"
#include "toolkit/TAbortSignal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder is fit to hold our locks when it is a real folder (no symbolic link),
// owned by us and closed to everybody else.
bool PrivateFolder(const std::string& Path) {
    if (mkdir(Path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (lstat(Path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    return (st.st_mode & 077) == 0;
}

bool UsableBase(const char* Base) {
    if (!Base || !*Base)
        return false;
    struct stat st {};
    return stat(Base, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 022) == 0;
}

// Marks a lock as held, so that a waiter that gets it after its holder died
// can tell.
constexpr char HeldMark = 'H';

// An abortable wait tries the lock again after these pauses, doubling from
// the first to the last: a quick hand-over when the holder is brief, a few
// wake-ups a second when it is not.
constexpr int FirstRetryMs = 1;
constexpr int LastRetryMs = 20;

// False when the wait ended without the lock: failed or aborted.
bool TakeLock(int Fd, const TAbortSignal* Abort, TNamedMutex::TWaitResult& Result) {
    if (!Abort) {
        while (flock(Fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                Result = TNamedMutex::TWaitResult::Failed;
                return false;
            }
        }
        return true;
    }
    int pause = FirstRetryMs;
    for (;;) {
        if (Abort->Raised()) {
            Result = TNamedMutex::TWaitResult::Aborted;
            return false;
        }
        if (flock(Fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            Result = TNamedMutex::TWaitResult::Failed;
            return false;
        }
        try {
            PollSocket(-1, 0, pause, Abort);
        } catch (const ESocketAborted&) {
            Result = TNamedMutex::TWaitResult::Aborted;
            return false;
        }
        pause = std::min(pause * 2, LastRetryMs);
    }
}

} // namespace

std::string TNamedMutex::LockFolder() {
    // The user's runtime folder, else a private folder under the home folder.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); UsableBase(runtime)) {
        const std::string folder = std::string(runtime) + "/repair-history-locks";
        if (PrivateFolder(folder))
            return folder;
    }
    if (const char* home = std::getenv("HOME"); UsableBase(home)) {
        const std::string cache = std::string(home) + "/.cache";
        if (mkdir(cache.c_str(), 0700) == 0 || errno == EEXIST) {
            const std::string folder = cache + "/repair-history-locks";
            if (PrivateFolder(folder))
                return folder;
        }
    }
    return {};
}

TNamedMutex::TNamedMutex(const std::string& Name) {
    if (Name.empty() || Name.find('/') != std::string::npos || Name == "." || Name == "..")
        return;
    const std::string folder = LockFolder();
    if (folder.empty())
        return;
    const std::string path = folder + "/" + Name + ".lock";
    // Not blocking: a FIFO at the path opens at once, and is then refused.
    FFd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat st {};
    if (FFd < 0 && errno == ELOOP) {
        FRefusal = "the lock file " + path + " is a symbolic link, which is not followed";
    } else if (FFd < 0 && errno == EISDIR) {
        FRefusal = "the lock file " + path + " is a directory";
    } else if (FFd >= 0 && (fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode))) {
        FRefusal = "the lock file " + path + " is not a regular file";
        close(FFd);
        FFd = -1;
    }
}

TNamedMutex::~TNamedMutex() {
    if (FHeld)
        Release();
    if (FMark)
        munmap(FMark, 1);
    if (FFd >= 0)
        close(FFd);
}

// The mark is set and cleared through a shared mapping of the lock file's
// first byte: a store to memory that others read at once, where a write() each
// time would also stamp the file's times and, on a disk, wait for the file
// system's journal. Only while the file holds that byte: a store beyond the
// end of a mapped file is a fault. The lock's holders never shorten the file
// while they hold it; only a program that ignores the lock could, and then
// the write() below takes over.
bool TNamedMutex::SetMark(char Mark) {
    struct stat st {};
    if (fstat(FFd, &st) != 0 || st.st_size < 1)
        return pwrite(FFd, &Mark, 1, 0) == 1;
    if (!FMark) {
        void* at = mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, FFd, 0);
        if (at == MAP_FAILED)
            return pwrite(FFd, &Mark, 1, 0) == 1;
        FMark = static_cast<char*>(at);
    }
    *static_cast<volatile char*>(FMark) = Mark;
    return true;
}

TNamedMutex::TWaitResult TNamedMutex::Wait(const TAbortSignal* Abort, bool TellAbandoned) {
    if (FFd < 0)
        return TWaitResult::Failed;
    TWaitResult result = TWaitResult::Failed;
    if (!TakeLock(FFd, Abort, result))
        return result;
    FHeld = true;
    char mark = 0;
    if (TellAbandoned && pread(FFd, &mark, 1, 0) != 1)
        mark = 0;
    const bool abandoned = mark == HeldMark;
    if (!abandoned && !SetMark(HeldMark)) {
        // Without the mark a later waiter could not see an abandoned lock, but
        // the lock itself still works.
    }
    return abandoned ? TWaitResult::Abandoned : TWaitResult::Acquired;
}

void TNamedMutex::Release() {
    if (FFd < 0 || !FHeld)
        return;
    // Overwritten in place rather than truncated: the file keeps its one
    // block, which is much cheaper than freeing and allocating it each time.
    if (!SetMark(0)) {
        // The next holder will take the lock as abandoned; nothing worse.
    }
    flock(FFd, LOCK_UN);
    FHeld = false;
}
