#pragma once

// The query settings and the command line, both readable without a display
// or an application object.

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct QuerySettings {
    std::string Host = "127.0.0.1";
    std::string Product = "VQUNA97";
    std::string Server = "TEST1";
    std::string Password = "PLUME384";
    std::string Group = "T1G1";
    std::string Object = "MyServiceHistory";
};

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

    // --query NUMBER: run one query without a window and print what the
    // window would show; --json prints it as one JSON object.
    std::optional<std::string> Query;
    bool Json = false;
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

struct SettingsResult {
    bool Ok = true;
    std::string Error; // one line, when not Ok
    QuerySettings Settings;
    std::string File; // the settings file read, empty when none was
};

// The settings for this run: the defaults, overridden by the settings file
// (--config, else the default file when it exists), the password then by the
// environment variable, and the other values by the command line.
// GetEnv returns nullopt for an unset variable; it defaults to the process
// environment.
using EnvLookup = std::function<std::optional<std::string>(const char* Name)>;
SettingsResult LoadSettings(const CommandLine& Cli, const EnvLookup& GetEnv = {});
