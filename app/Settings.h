#pragma once

// The query settings and the command line, both readable without a display
// or an application object.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The bound on one reply, in MiB: the default and the range a setting may give.
inline constexpr int DefaultMaxReplyMB = 64;
inline constexpr int MaxReplyMBLimit = 1024;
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
    // The exchange speaks TLS, the host's certificate verified against the
    // system's trusted certificates, or only those of CAFile when it is set.
    bool Tls = false;
    std::string CAFile;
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

// What the command line asks for. The query settings given here override the
// settings file for this run only.
struct CommandLine {
    enum Action { clRun, clHelp, clError };
    Action Do = clRun;
    std::string Error; // one line, when Do is clError

    std::optional<std::string> ConfigFile;
    std::optional<std::string> Host;
    std::optional<std::string> Product;
    std::optional<std::string> Server;
    std::optional<std::string> Group;
    std::optional<std::string> Object;
    std::optional<int> MaxReplyMB;
    bool Tls = false; // --tls: TLS on for this run
    std::optional<std::string> CAFile;

    // --query NUMBER: run one query without a window and print what the
    // window would show, in the form --format names (--json is --format json);
    // --pdf FILE also writes the record as a PDF file.
    std::optional<std::string> Query;
    enum TOutputFormat { ofText, ofJson, ofCsv };
    TOutputFormat Format = ofText;
    std::optional<std::string> PdfFile;
};

// Args are the program's arguments without the program name. Options take
// their value as the next argument or after "=" (--host=10.0.0.5).
CommandLine ParseCommandLine(const std::vector<std::string>& Args);

// The text --help prints.
std::string UsageText(const std::string& ProgramName);

// The environment variable that overrides the password of the settings file.
inline constexpr const char* PasswordVariable = "REPAIR_HISTORY_PASSWORD";

// Where the settings file lives when --config does not say:
// <config dir>/repair-history/repair-history.ini (XDG_CONFIG_HOME or ~/.config).
std::string DefaultSettingsFile();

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

// The settings for this run: the defaults, overridden by the settings file
// (--config, else the default file when it exists), the password then by the
// environment variable, and the other values by the command line.
// GetEnv returns nullopt for an unset variable; it defaults to the process
// environment.
using EnvLookup = std::function<std::optional<std::string>(const char* Name)>;
SettingsResult LoadSettings(const CommandLine& Cli, const EnvLookup& GetEnv = {});

// The rights a settings file is always written with: it holds a password.
inline constexpr unsigned SettingsFileMode = 0600;

// Writes the settings Keys (names as SettingKeys gives them) with their
// values in Values to the settings file Path: each key whose value differs
// from what the file gives for it now (its line, or the default), all in one
// atomic, durable replace of the file with mode SettingsFileMode, keeping
// every other line (other keys and sections, comments) as it is. A missing
// file is created, and missing folders too (mode 0700). False, with a
// one-line Error, when the file cannot be written or a value cannot be held
// by it (a line break); the file is then as it was.
bool SaveSettingsFile(const std::string& Path, const QuerySettings& Values,
                      const std::vector<std::string>& Keys, std::string& Error);

// Why Host is no host the settings panel accepts: empty when it is a dotted
// IPv4 address or a host name: dot-separated labels of letters, digits and
// inner hyphens, up to 63 characters each and 253 in all, with a letter
// somewhere (the client takes a name without one for an address).
std::string HostRefusal(const std::string& Host);
