#pragma once

// A module of the program's own: a shared object in the program's module
// folder, opened when it is first needed instead of at every start (the
// keyring's and the printer's libraries come with theirs). The folder is
// given relative to the program's own folder, so a build tree and an
// installation alike find it.

#include <string>

// The address of Symbol in the module File, which is opened on the first
// call and kept for the rest of the run; null with Error naming the cause
// when it cannot be opened or does not hold Symbol.
void* ProgramModuleSymbol(const char* File, const char* Symbol, std::string& Error);

// The table of jobs the module File gives through its entry Symbol (a
// function returning a pointer to a TJobs with a Version), checked against
// the version this program was built with; null with Error naming the cause.
template <typename TJobs>
const TJobs* ProgramModuleJobs(const char* File, const char* Symbol, std::string& Error) {
    using TEntry = const TJobs* (*)();
    const auto entry = reinterpret_cast<TEntry>(ProgramModuleSymbol(File, Symbol, Error));
    if (!entry)
        return nullptr;
    const TJobs* found = entry();
    if (!found || found->Version != TJobs::CurrentVersion) {
        Error = std::string(File) + " does not belong to this program";
        return nullptr;
    }
    return found;
}
