#pragma once

// What the fuzz targets that read real files share: a scratch folder, made
// once, and a way to put one input there as a file.

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

// A broken property ends the run: libFuzzer keeps the input that did it.
inline void Check(bool Holds) {
    if (!Holds)
        std::abort();
}

// A new folder named after the target, in memory where there is a tmpfs
// (every write syncs its file), else in /tmp.
inline std::string ScratchFolder(const std::string& Target) {
    std::string pattern = "/dev/shm/" + Target + ".XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        pattern = "/tmp/" + Target + ".XXXXXX";
        Check(::mkdtemp(pattern.data()) != nullptr);
    }
    return pattern;
}

// Path as a new file, mode 0600, holding exactly Bytes.
inline void PutFile(const std::string& Path, std::string_view Bytes) {
    ::unlink(Path.c_str());
    const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0);
    Check(::write(fd, Bytes.data(), Bytes.size()) == ssize_t(Bytes.size()));
    ::close(fd);
}
