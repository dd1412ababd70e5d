#pragma once

#include <cstddef>
#include <string>

// A small tmpfs that only this process and its children see: the process
// enters a mount namespace of its own (with a user namespace too when it is
// not root and the kernel lets it) and mounts a tmpfs of Bytes on a new
// folder. A user namespace needs a process of one thread, so make it before
// main (a static object) or before anything starts a thread.
class PrivateTmpfs {
public:
    explicit PrivateTmpfs(std::size_t Bytes);
    ~PrivateTmpfs();
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

    bool Mounted() const { return !FFolder.empty(); }
    // Why there is none: the reason to skip a test.
    const std::string& Why() const { return FWhy; }
    const std::string& Folder() const { return FFolder; }

    // Fills the tmpfs with a file of its own so that about Free bytes (whole
    // pages) are left for the test; 0 leaves none. False with Error.
    bool LeaveFree(std::size_t Free, std::string& Error);
    // The bytes still free.
    std::size_t FreeBytes() const;

private:
    std::string FFolder;
    std::string FWhy;
};
