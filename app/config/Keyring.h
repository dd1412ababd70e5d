#pragma once

// The password in the desktop's secret store, the freedesktop Secret Service
// (GNOME Keyring, KWallet, KeePassXC), reached through QtKeychain. Every call
// answers through the event loop, so the windows keep painting while the
// desktop asks the user to unlock the store.

#include <functional>
#include <string>

class QObject;

// One host's password: two hosts (or two products or servers on one host)
// keep two entries.
struct TKeyringEntry {
    std::string Host, Product, Server;
};

// The name the program's entries are filed under (the label the desktop's
// keyring manager shows).
inline constexpr const char* KeyringService = "Repair History";
// The entry's key within that service: "Product/Server@Host", each part with
// '%', '/' and '@' percent-encoded so that no two entries share a key.
std::string KeyringKey(const TKeyringEntry& Entry);

enum TKeyringStatus {
    ksDone,        // read: the entry is there (Password); write: stored
    ksNotFound,    // the store answered and holds no such entry
    ksRefused,     // the store answered and refused: locked (a read that may not prompt),
                   // an entry it could not delete
    ksNoService,   // no Secret Service answered (no session bus, nothing on it)
    ksNotUnlocked, // the store stayed locked: the user dismissed its unlock prompt (or
                   // it could show none); a read finds the entry there, locked
};

// What to tell the user of ksNotUnlocked (the password stays where it was; a
// window that saves offers to keep it in the settings file instead).
inline constexpr const char* KeyringNotUnlockedText =
    "The keyring was not unlocked: the password was not saved.";

struct TKeyringAnswer {
    TKeyringStatus Status = ksNoService;
    std::string Password; // what a read found
    std::string Why;      // unless ksDone: the store's own words, one line
    bool Answered() const { return Status != ksNoService; }
};

using TKeyringDone = std::function<void(const TKeyringAnswer& Answer)>;

// Each starts one job and returns at once; Done runs on Context's thread when
// the job has ended, unless Context is gone by then. A read of a locked store
// lets the desktop ask the user to unlock it.
void KeyringRead(const TKeyringEntry& Entry, QObject* Context, TKeyringDone Done);
void KeyringWrite(const TKeyringEntry& Entry, const std::string& Password, QObject* Context,
                  TKeyringDone Done);
// Takes the entry out of the store; an entry that is not there is ksDone.
void KeyringDelete(const TKeyringEntry& Entry, QObject* Context, TKeyringDone Done);

// A read that never asks the user: an entry that only a locked store holds
// is ksRefused, without an unlock dialog (for query mode).
void KeyringReadWithoutPrompt(const TKeyringEntry& Entry, QObject* Context, TKeyringDone Done);
