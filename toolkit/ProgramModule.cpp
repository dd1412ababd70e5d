#include "toolkit/ProgramModule.h"

#include <climits>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

namespace {

// The folder of the running program's file, with its trailing slash.
std::string ProgramFolder() {
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return {};
    std::string folder(exe, std::size_t(n));
    folder.erase(folder.rfind('/') + 1);
    return folder;
}

} // namespace

void* ProgramModuleSymbol(const char* File, const char* Symbol, std::string& Error) {
    // dlerror() is per thread; the lock keeps the open and its error together.
    static std::mutex lock;
    const std::lock_guard<std::mutex> held(lock);
    const std::string path = ProgramFolder() + RH_MODULE_DIR_FROM_BIN "/" + File;
    // Opened again on a later call is the same handle: never closed, as what
    // it made (objects, types registered with Qt) lives on.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        Error = why ? why : "cannot load " + path;
        return nullptr;
    }
    void* found = ::dlsym(module, Symbol);
    if (!found) {
        Error = path + " is not a module of this program (no " + Symbol + ")";
        return nullptr;
    }
    return found;
}
