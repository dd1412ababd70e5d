/*
 * Gives the process a mount namespace of its own, mounts a tmpfs of limited size in it and uses up
 * its space on request. The constructor stops at the first step that fails and leaves the reason
 * in FWhy. FFolder is set only once the mount has succeeded, so an empty FFolder tells the
 * destructor and FreeBytes that there is no tmpfs.
 */
#include "tests/support/PrivateTmpfs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// The text must go in with a single write, as the kernel takes an ID map only once per namespace;
// a short write therefore counts as a failure.
bool WriteProc(const char* Path, const std::string& Text) {
    const int fd = ::open(Path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, Text.data(), Text.size()) == ssize_t(Text.size());
    ::close(fd);
    return ok;
}

std::string FillerOf(const std::string& Folder) {
    return Folder + "/.filler";
}

} // namespace

PrivateTmpfs::PrivateTmpfs(std::size_t Bytes) {
    // Read before unshare: in a new user namespace without maps both calls give the overflow ID,
    // while the maps need the IDs outside.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            FWhy = std::string("no user and mount namespace: ") + std::strerror(errno);
            return;
        }
        // Root inside, this user outside.
        WriteProc("/proc/self/setgroups", "deny");
        // For user 1000 the line is "0 1000 1": ID 0 inside is 1000 outside, for a range of one.
        // Without privileges gid_map can be written only after setgroups has been denied, hence
        // the order.
        if (!WriteProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            FWhy = "the user namespace's identity could not be set";
            return;
        }
    } else if (::unshare(CLONE_NEWNS) != 0) {
        FWhy = std::string("no mount namespace: ") + std::strerror(errno);
        return;
    }
    // Nothing mounted here reaches the system's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        FWhy = std::string("mounts cannot be made private: ") + std::strerror(errno);
        return;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/rh-tmpfs-XXXXXX";
    // mkdtemp replaces the X's in place, so folder holds the real name from here on.
    if (!::mkdtemp(folder.data())) {
        FWhy = std::string("no folder for the tmpfs: ") + std::strerror(errno);
        return;
    }
    const std::string options = "size=" + std::to_string(Bytes) + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        FWhy = std::string("tmpfs cannot be mounted: ") + std::strerror(errno);
        ::rmdir(folder.c_str());
        return;
    }
    FFolder = folder;
}

PrivateTmpfs::~PrivateTmpfs() {
    if (FFolder.empty())
        return;
    ::umount2(FFolder.c_str(), MNT_DETACH);
    ::rmdir(FFolder.c_str());
}

std::size_t PrivateTmpfs::FreeBytes() const {
    struct statvfs vfs {};
    if (FFolder.empty() || ::statvfs(FFolder.c_str(), &vfs) != 0)
        return 0;
    return std::size_t(vfs.f_bavail) * vfs.f_frsize;
}

bool PrivateTmpfs::LeaveFree(std::size_t Free, std::string& Error) {
    const std::string filler = FillerOf(FFolder);
    ::unlink(filler.c_str());
    const std::size_t free = FreeBytes();
    // Also keeps the unsigned subtraction below from wrapping.
    if (free <= Free)
        return true;
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        Error = std::string("filler: ") + std::strerror(errno);
        return false;
    }
    // Reserves real pages, where a sparse file would use none: with 1048576 bytes free and Free
    // 4096 it takes 1044480. The error is the return value; errno is not set.
    const int error = ::posix_fallocate(fd, 0, off_t(free - Free));
    ::close(fd);
    if (error != 0) {
        Error = std::string("filler: ") + std::strerror(error);
        return false;
    }
    return true;
}
