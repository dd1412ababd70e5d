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
