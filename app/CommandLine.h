#pragma once

// The command line: its options, --help, and the settings of a run (the
// settings file, the environment and the options over it). Readable without a
// display or an application object.

#include "app/config/Settings.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the command line asks for. The query settings given here override the
// settings file for this run only.
struct CommandLine {
    enum Action { clRun, clHelp, clVersion, clError };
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
// The line --version prints: the program's name and the package's version.
std::string VersionText(const std::string& ProgramName);

// The settings for this run: the defaults, overridden by the settings file
// (--config, else the default file when it exists), the password then by the
// environment variable, and the other values by the command line.
// GetEnv returns nullopt for an unset variable; it defaults to the process
// environment.
SettingsResult LoadSettings(const CommandLine& Cli, const EnvLookup& GetEnv = {});
