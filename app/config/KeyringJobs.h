#pragma once

// What the keyring module (app/config/module, a shared object of its own)
// gives the program: the QtKeychain jobs. QtKeychain and the Secret Service
// libraries under it are loaded with the module when the password is first
// read or stored, not at every start. Program and module are built together,
// so the table is checked by its version alone.

#include "app/config/Keyring.h"

#include <string>

class QObject;

struct TKeyringJobs {
    static constexpr int CurrentVersion = 1;
    int Version;
    // Each as KeyringRead, KeyringWrite, KeyringDelete, with the entry's key
    // (KeyringKey) already made.
    void (*Read)(const std::string& Key, QObject* Context, TKeyringDone Done);
    void (*Write)(const std::string& Key, const std::string& Password, QObject* Context,
                  TKeyringDone Done);
    void (*Delete)(const std::string& Key, QObject* Context, TKeyringDone Done);
};

// The module's one exported symbol.
inline constexpr const char* KeyringJobsSymbol = "rh_keyring_jobs";
using TKeyringJobsEntry = const TKeyringJobs* (*)();
// The module's file, in the program's module folder.
inline constexpr const char* KeyringModuleFile = "repair-history-keyring.so";
