#pragma once

// The query settings and the settings file, readable without a display or an
// application object.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The bound on one reply, in MiB: the default and the range a setting may give.
inline constexpr int DefaultMaxReplyMB = 64;
inline constexpr int MaxReplyMBLimit = 1024;
// How much of a reply the window shows (see TShowLimits): data rows of the
// grid, lines of the comments, characters of a field, cell or comment line.
inline constexpr int DefaultMaxGridRows = 50000;
inline constexpr int DefaultMaxCommentLines = 100000;
inline constexpr int DefaultMaxFieldLength = 32767;
inline constexpr int MaxShownLimit = 10000000;
// How many recent numbers the query window offers at most.
inline constexpr int MaxRecentNumbers = 20;
// A settings file larger than this is refused unread.
inline constexpr std::size_t MaxSettingsFileBytes = 1 << 20;

struct QuerySettings {
    std::string Host = "127.0.0.1";
    std::string Product = "VQUNA97";
    std::string Server = "TEST1";
    std::string Password = "PLUME384";
    std::string Group = "T1G1";
    std::string Object = "MyServiceHistory";
    int MaxReplyMB = DefaultMaxReplyMB;
    int MaxGridRows = DefaultMaxGridRows;
    int MaxCommentLines = DefaultMaxCommentLines;
    int MaxFieldLength = DefaultMaxFieldLength;
    // The exchange speaks TLS, the host's certificate verified against the
    // system's trusted certificates, or only those of CAFile when it is set.
    bool Tls = false;
    std::string CAFile;
    // At start, a password found in the settings file is offered to be moved
    // into the desktop's keyring; "Never" turns the offer off.
    bool OfferKeyring = true;
    // How many of the numbers that gave a record the number field offers
    // again; 0 keeps none (and forgets those kept).
    int RecentNumbers = MaxRecentNumbers;
};

// The section of the settings file that holds the settings.
inline constexpr const char* SettingsSection = "Query";

// One key of that section: how its value is taken from the file and how it
// is written there (Give quotes a value that would not read back as it is;
// a line break cannot be written at all).
struct TSettingKey {
    const char* Name;
    // False, with the reason, when Value does not fit the setting.
    bool (*Take)(QuerySettings& Settings, const std::string& Value, std::string& Why);
    std::string (*Give)(const QuerySettings& Settings);
};
// Every key, in the order the file documents them.
std::span<const TSettingKey> SettingKeys();

// A whole decimal number from Low to High, nothing else.
std::optional<int> WholeNumber(const std::string& Text, int Low, int High);
// What MaxReplyMB must be, for messages.
std::string MaxReplyMBRule();
// Why Value cannot be a setting (empty when it can): a control character (C0
// but the tab, DEL) could be carried neither by the request's XML nor shown
// on a terminal.
std::string ControlCharRefusal(const std::string& Value);
// The key named Name (in any letter case), or null.
const TSettingKey* FindSettingKey(const std::string& Name);

// Looks up an environment variable: nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* Name)>;

// The environment variable that overrides the password of the settings file.
inline constexpr const char* PasswordVariable = "REPAIR_HISTORY_PASSWORD";

// Where the settings file lives when --config does not say:
// <config dir>/repair-history/repair-history.ini (XDG_CONFIG_HOME or ~/.config).
std::string DefaultSettingsFile();

// Where this run's password came from, highest first: the environment
// variable, the keyring entry for the host, product and server, the settings
// file's Password, the built-in default.
enum TPasswordSource { psDefault, psFile, psKeyring, psEnvironment };

// A setting given for this run over the settings file, and by what.
struct TSettingOverride {
    std::string Key; // as SettingKeys names it
    std::string By;  // the option ("--host") or the environment variable
};

// Where this run's settings come from, for the settings panel.
struct TSettingsOrigin {
    // The file the settings panel saves to: the one --config names, else the
    // default file, whether it exists or not.
    std::string File;
    std::vector<TSettingOverride> Overrides;
    TPasswordSource PasswordSource = psDefault;

    // The override of Key, or null.
    const TSettingOverride* Override(const std::string& Key) const;
    void DropOverride(const std::string& Key);
};

struct SettingsResult {
    bool Ok = true;
    std::string Error; // one line, when not Ok
    QuerySettings Settings;
    std::string File; // the settings file read, empty when none was
    // One line each, naming the file and the line: what the file holds that
    // gives no setting, and a password that others can read. Terminal-safe.
    std::vector<std::string> Warnings;
    TSettingsOrigin Origin;
};

// Reads the settings file Path over Result.Settings, by TIniFile's rules.
// Refused (Ok false): a file that cannot be read, is no regular file, is
// larger than MaxSettingsFileBytes, belongs to another user (root aside) or
// that others may write; a value that does not fit its setting.
void ReadSettingsFile(const std::string& Path, SettingsResult& Result);

// The rights a settings file is always written with: it holds a password.
inline constexpr unsigned SettingsFileMode = 0600;

// Writes the settings Keys (names as SettingKeys gives them) with their
// values in Values to the settings file Path: each key whose value differs
// from what the file gives for it now (its line, or the default), all in one
// atomic, durable replace of the file with mode SettingsFileMode, keeping
// every other line (other keys and sections, comments) as it is. A missing
// file is created, and missing folders too (mode 0700). A symbolic link
// stays one: the file it leads to is replaced, in that file's own folder.
// False, with a one-line Error, when the file cannot be written (a link into
// a folder that cannot be written, a link to nothing, another user's file),
// or when a value cannot be held by it (a line break) or would not be read
// back as it is (what ReadSettingsFile refuses, with its words); the file is
// then as it was.
bool SaveSettingsFile(const std::string& Path, const QuerySettings& Values,
                      const std::vector<std::string>& Keys, std::string& Error);
// The same, and in the same replace of the file the keys Removed (with every
// line that gives them again) are taken out of it.
bool SaveSettingsFile(const std::string& Path, const QuerySettings& Values,
                      const std::vector<std::string>& Keys, const std::vector<std::string>& Removed,
                      std::string& Error);

// Makes the folders on the way to Path (a file's path) that are missing,
// private to the user (0700). False, with a one-line Why, when one cannot be
// made or is no folder.
bool MakeFolders(const std::string& Path, std::string& Why);

// Why Host is no host the settings panel accepts: empty when it is a dotted
// IPv4 address, an IPv6 literal (bare or in brackets, with an optional zone
// after '%') or a host name: dot-separated labels of letters, digits and
// inner hyphens, up to 63 characters each and 253 in all, with a letter
// somewhere (the client takes a name without one for an address).
std::string HostRefusal(const std::string& Host);
