/*
 * Builds the settings of a run in layers and writes chosen ones back to an INI file.
 * ParseCommandLine fills a CommandLine from the ValueOptions table; LoadSettings then lays the
 * settings file over the defaults, the environment's password over that and the options last,
 * noting in Origin what was overridden and by what. Reading, saving and the help text share one
 * table, Keys, whose Take and Give functions turn text into a QuerySettings field and back.
 * Failures are reported as results with a one-line message, with TIniFile's exceptions turned into
 * such messages. HostRefusal stands apart and judges the text of a host without looking it up.
 */
#include "app/Settings.h"

#include "toolkit/Utf8Text.h"
#include "toolkit/Exception.h"
#include "toolkit/SocketAddress.h"
#include "toolkit/TIniFile.h"

#include <QDir>
#include <QStandardPaths>
#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// A whole decimal number from Low to High, nothing else.
std::optional<int> WholeNumber(const std::string& Text, int Low, int High) {
    // Nine digits at most keep the sum below within an int: 999999999 still fits 32 bits, ten
    // digits might not.
    if (Text.empty() || Text.size() > 9)
        return std::nullopt;
    int value = 0;
    // Digits only, so "+5", "-1" and " 5" are refused, while leading zeros pass: "007" gives 7.
    for (const char c : Text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < Low || value > High)
        return std::nullopt;
    return value;
}

// Compares ignoring letter case. The lengths must agree first, otherwise "Host" would match the
// start of a longer name.
bool SameName(const std::string& A, const char* B) {
    return A.size() == std::strlen(B) && ::strncasecmp(A.c_str(), B, A.size()) == 0;
}

// Shared by the MaxReplyMB key and the --max-reply-mb option, so that both state the same range;
// each puts its own verb in front ("must be", "needs").
const std::string MaxReplyMBRule =
    "a whole number of MiB from 1 to " + std::to_string(MaxReplyMBLimit);

// A value as the file must hold it to read back as it is: the INI rules trim
// blanks and take off matching quotes, so such a value is quoted once more.
std::string IniValue(const std::string& Value) {
    // A value with a blank at either end, or in matching quotes, gets a pair of double quotes: 'x'
    // is written as "'x'", and reading takes off just the outer pair. A lone quote character is no
    // pair and is written bare.
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const bool quoted = Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') &&
                        Value.back() == Value.front();
    if (Value.empty() || (!quoted && !blank(Value.front()) && !blank(Value.back())))
        return Value;
    return '"' + Value + '"';
}

// The field is a template argument, not a capture, because only a lambda without captures converts
// to the plain function pointers TSettingKey holds. Take accepts any text here; control characters
// are refused by ReadSettingsFile before it calls Take.
template <std::string QuerySettings::*Field> constexpr TSettingKey TextKey(const char* Name) {
    return {Name,
            [](QuerySettings& Settings, const std::string& Value, std::string&) {
                Settings.*Field = Value;
                return true;
            },
            [](const QuerySettings& Settings) { return IniValue(Settings.*Field); }};
}

// yes or no, in any letter case.
template <bool QuerySettings::*Field> constexpr TSettingKey YesNoKey(const char* Name) {
    return {
        Name,
        [](QuerySettings& Settings, const std::string& Value, std::string& Why) {
            // Two tests are needed to tell "no" from a wrong word: "true" or "1" is neither and is
            // refused, with the field left as it was.
            const bool yes = SameName(Value, "yes");
            if (!yes && !SameName(Value, "no")) {
                Why = "must be yes or no";
                return false;
            }
            Settings.*Field = yes;
            return true;
        },
        [](const QuerySettings& Settings) { return std::string(Settings.*Field ? "yes" : "no"); }};
}

// Zero is refused, so a limit of this kind cannot be switched off by the file. A refused value
// leaves the field unchanged.
template <int QuerySettings::*Field> constexpr TSettingKey CountKey(const char* Name) {
    return {Name,
            [](QuerySettings& Settings, const std::string& Value, std::string& Why) {
                const auto n = WholeNumber(Value, 1, MaxShownLimit);
                if (n)
                    Settings.*Field = *n;
                else
                    Why = "must be a whole number from 1 to " + std::to_string(MaxShownLimit);
                return n.has_value();
            },
            [](const QuerySettings& Settings) { return std::to_string(Settings.*Field); }};
}

// The one list of settings: a key missing here is reported as unknown in the file, cannot be saved
// and is not named in the help. Its order is the order SettingKeys and the help text give.
const TSettingKey Keys[] = {
    TextKey<&QuerySettings::Host>("Host"),
    TextKey<&QuerySettings::Product>("Product"),
    TextKey<&QuerySettings::Server>("Server"),
    TextKey<&QuerySettings::Password>("Password"),
    TextKey<&QuerySettings::Group>("Group"),
    TextKey<&QuerySettings::Object>("Object"),
    {"MaxReplyMB",
     [](QuerySettings& Settings, const std::string& Value, std::string& Why) {
         const auto mb = WholeNumber(Value, 1, MaxReplyMBLimit);
         if (mb)
             Settings.MaxReplyMB = *mb;
         else
             Why = "must be " + MaxReplyMBRule;
         return mb.has_value();
     },
     [](const QuerySettings& Settings) { return std::to_string(Settings.MaxReplyMB); }},
    YesNoKey<&QuerySettings::Tls>("TLS"),
    TextKey<&QuerySettings::CAFile>("CAFile"),
    YesNoKey<&QuerySettings::OfferKeyring>("OfferKeyring"),
    CountKey<&QuerySettings::MaxGridRows>("MaxGridRows"),
    CountKey<&QuerySettings::MaxCommentLines>("MaxCommentLines"),
    CountKey<&QuerySettings::MaxFieldLength>("MaxFieldLength"),
    {"RecentNumbers",
     [](QuerySettings& Settings, const std::string& Value, std::string& Why) {
         // Unlike the CountKey settings this one takes 0, which means off.
         const auto count = WholeNumber(Value, 0, MaxRecentNumbers);
         if (count)
             Settings.RecentNumbers = *count;
         else
             Why = "must be a whole number from 0 (off) to " + std::to_string(MaxRecentNumbers);
         return count.has_value();
     },
     [](const QuerySettings& Settings) { return std::to_string(Settings.RecentNumbers); }},
};

// One option that takes a value. ParseCommandLine looks options up by Name and UsageText prints
// the same rows, so a new row is parsed and documented at once.
struct ValueOption {
    const char* Name;
    const char* Value; // what the help calls the value
    // False, with the reason, when Value does not fit the option.
    bool (*Set)(CommandLine& Cli, const std::string& Value, std::string& Why);
    const char* Help;
};

// An empty value is kept as a given one: "--host=" sets the optional to an empty string, which
// later replaces the file's Host.
template <std::optional<std::string> CommandLine::*Field>
bool SetText(CommandLine& Cli, const std::string& Value, std::string&) {
    Cli.*Field = Value;
    return true;
}

// The order of the rows is the order of the help. There is deliberately no row for the password:
// ParseCommandLine refuses --password with a message of its own.
const ValueOption ValueOptions[] = {
    {"--config", "FILE", SetText<&CommandLine::ConfigFile>,
     "read the settings from FILE instead of the default file"},
    {"--host", "VALUE", SetText<&CommandLine::Host>,
     "the API host: its IPv4 or IPv6 address (::1) or a host name"},
    {"--product", "VALUE", SetText<&CommandLine::Product>, "product name sent at log-in"},
    {"--server", "VALUE", SetText<&CommandLine::Server>, "server name sent at log-in"},
    {"--group", "VALUE", SetText<&CommandLine::Group>,
     "group that holds the service history object"},
    {"--object", "VALUE", SetText<&CommandLine::Object>, "service history object to query"},
    {"--max-reply-mb", "N",
     [](CommandLine& Cli, const std::string& Value, std::string& Why) {
         // The field is assigned before the test, so a bad number empties it. That does no harm,
         // as ParseCommandLine then returns a fresh CommandLine from Failed.
         Cli.MaxReplyMB = WholeNumber(Value, 1, MaxReplyMBLimit);
         if (!Cli.MaxReplyMB)
             Why = "needs " + MaxReplyMBRule + ", not '" + TerminalText(Value) + "'";
         return Cli.MaxReplyMB.has_value();
     },
     "largest reply taken from the host, in MiB (default 64)"},
    {"--ca-file", "FILE", SetText<&CommandLine::CAFile>,
     "with TLS: trust only the certificates in this PEM file"},
    {"--query", "NUMBER", SetText<&CommandLine::Query>,
     "look up NUMBER without a window and print what the window would show"},
    {"--format", "FORM",
     [](CommandLine& Cli, const std::string& Value, std::string& Why) {
         if (Value == "text")
             Cli.Format = CommandLine::ofText;
         else if (Value == "json")
             Cli.Format = CommandLine::ofJson;
         else if (Value == "csv")
             Cli.Format = CommandLine::ofCsv;
         else
             Why = "needs text, json or csv, not '" + TerminalText(Value) + "'";
         // Success is read off Why, so the caller must pass it in empty; ParseCommandLine makes a
         // new one for each option.
         return Why.empty();
     },
     "with --query: print text (default), json or csv"},
    {"--pdf", "FILE", SetText<&CommandLine::PdfFile>,
     "with --query: also write the record shown as a PDF file"},
};

// Starts from a new CommandLine, so options parsed before the error are dropped and only Do and
// Error carry information.
CommandLine Failed(std::string Message) {
    CommandLine cli;
    cli.Do = CommandLine::clError;
    cli.Error = std::move(Message);
    return cli;
}

// Keeps an unset variable (nullopt) apart from an empty one (empty string); LoadSettings decides
// that both count as unset.
std::optional<std::string> ProcessEnv(const char* Name) {
    if (const char* value = std::getenv(Name))
        return std::string(value);
    return std::nullopt;
}

// Closes a file descriptor on every exit.
struct TFd {
    int fd;
    explicit TFd(int F) : fd(F) {}
    ~TFd() {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor a second time, by then perhaps one that belongs to
    // another file.
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
};

// The mask drops the file type bits that st_mode also carries: a regular file's 0100644 is shown
// as "0644". Four digits and the ending zero fit the buffer.
std::string Octal(unsigned Mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", Mode & 07777);
    return text;
}

// Why Value cannot be a setting: a control character (C0 but the tab, DEL)
// could be carried neither by the request's XML nor shown on a terminal.
std::string ControlCharRefusal(const std::string& Value) {
    // The bytes are taken as unsigned char: as signed ones, the bytes of UTF-8 text from 0x80 up
    // would be negative, fall below 0x20 and be refused.
    const auto control = std::find_if(Value.begin(), Value.end(), [](unsigned char c) {
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
    if (control == Value.end())
        return {};
    static constexpr char hex[] = "0123456789abcdef";
    // Only the first control character is named, its two halves picking the hex digits: ESC is
    // 0x1b, so 1 and b. An empty result means the value has none.
    const auto c = static_cast<unsigned char>(*control);
    return std::string("holds the control character 0x") + hex[c >> 4] + hex[c & 0xF] +
           ", which no setting may hold";
}

// Finds a key in any letter case, so "maxreplymb" in a file is MaxReplyMB. The pointer leads into
// the static table and stays valid; null means there is no such key.
const TSettingKey* FindKey(const std::string& Name) {
    for (const TSettingKey& key : Keys)
        if (SameName(Name, key.Name))
            return &key;
    return nullptr;
}

} // namespace

std::span<const TSettingKey> SettingKeys() {
    return Keys;
}

// Goes through the arguments once and returns at the first error. When an option is repeated the
// last value counts, since each Set overwrites the field. Checks that involve several options wait
// until the loop is done, so the order of the options does not matter.
CommandLine ParseCommandLine(const std::vector<std::string>& Args) {
    CommandLine cli;
    bool help = false;
    bool json = false;
    for (std::size_t i = 0; i < Args.size(); ++i) {
        const std::string& arg = Args[i];
        // The options without a value are compared with the whole argument, so "--tls=yes" does
        // not match and ends as an unknown option.
        if (arg == "--help" || arg == "-h") {
            help = true;
            continue;
        }
        if (arg == "--json") {
            json = true;
            continue;
        }
        if (arg == "--tls") {
            cli.Tls = true;
            continue;
        }
        // Splits at the first '=', so a value may hold more of them: "--object=a=b" gives "a=b".
        // Without one, eq is npos and substr returns the whole argument.
        const auto eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const ValueOption* option = nullptr;
        for (const auto& o : ValueOptions)
            if (name == o.Name)
                option = &o;
        if (!option) {
            // The message does not repeat the argument, which may hold the password after '='. The
            // unknown-option message likewise shows just the part before it.
            if (name == "--password")
                return Failed("the password is not taken from the command line; set " +
                              std::string(PasswordVariable) + " or the settings file");
            if (arg.rfind("-", 0) == 0)
                return Failed("unknown option '" + name + "' (try --help)");
            return Failed("unexpected argument '" + arg + "' (try --help)");
        }
        std::string value;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < Args.size()) {
            // The next argument is the value whatever it looks like, so "--host --tls" gives the
            // host "--tls". Moving i on keeps it from being parsed as an option as well.
            value = Args[++i];
        } else {
            return Failed("option '" + name + "' needs a value");
        }
        std::string why;
        if (!option->Set(cli, value, why))
            return Failed("option '" + name + "' " + why);
    }
    // cli.Format cannot tell whether --format was given, because text is also its default. Without
    // this search "--json --format text" would pass as plain --json.
    const bool formatGiven = std::any_of(Args.begin(), Args.end(), [](const std::string& Arg) {
        return Arg == "--format" || Arg.rfind("--format=", 0) == 0;
    });
    if (json && formatGiven && cli.Format != CommandLine::ofJson)
        return Failed("--json and --format name different forms (try --help)");
    // Set after the conflict check, which needs the form that --format itself chose.
    if (json)
        cli.Format = CommandLine::ofJson;
    // Help comes first, so "--help --json" shows the help instead of asking for --query. An error
    // met in the loop or in the conflict check above has already returned and wins over help.
    if (help)
        cli.Do = CommandLine::clHelp;
    else if (json && !cli.Query)
        return Failed("--json needs --query NUMBER (try --help)");
    else if (formatGiven && !cli.Query)
        return Failed("--format needs --query NUMBER (try --help)");
    else if (cli.PdfFile && !cli.Query)
        return Failed("--pdf needs --query NUMBER (try --help)");
    return cli;
}

std::string UsageText(const std::string& ProgramName) {
    std::string text = "Usage: " + ProgramName +
                       " [OPTION]...\n"
                       "Looks up the service history of one repair order on the API host.\n\n"
                       "Options (each overrides the settings file for this run):\n";
    for (const auto& o : ValueOptions) {
        std::string left = std::string("  ") + o.Name + " " + o.Value;
        // Pads to column 22, or by two blanks after a longer left part: "  --host VALUE" has 14
        // characters and gets 8 blanks. The fixed lines for --tls, --json and --help below are
        // aligned by hand to the same column.
        left.resize(std::max<std::size_t>(left.size() + 2, 22), ' ');
        text += left + o.Help + "\n";
    }
    text += "  --tls               speak TLS to the host and verify its certificate\n"
            "  --json              with --query: the same as --format json\n"
            "  -h, --help          show this text and exit\n\n"
            "Query mode (--query) needs no display. It prints the four fields, every grid\n"
            "row below the header (tab-separated), the comments, the exchange time in ms\n"
            "and the message box, if one came up; --format json prints one JSON object,\n"
            "--format csv the record as CSV (RFC 4180; a cell that a spreadsheet would\n"
            "take for a formula gets a leading apostrophe), and --pdf FILE writes it as\n"
            "PDF. Exit codes: 0 no message box, 2 bad usage, 3 the number holds an\n"
            "apostrophe, 4 \"HTTP POST Error!\",\n"
            "5 \"Connection Error!\", 6 \"Query Error!\", 7 \"No Records Found!\",\n"
            "8 \"Reply Shown In Part\" (the limits of the settings file cut what is shown),\n"
            "1 any other error (also a failed write of the output).\n\n"
            "Settings file: " +
            DefaultSettingsFile() + "\n  INI format, section [" + SettingsSection + "], keys";
    // Comparing addresses finds the first key, which follows a blank where the others follow a
    // comma.
    for (const TSettingKey& key : Keys)
        text += std::string(&key == Keys ? " " : ", ") + key.Name;
    text += ".\n"
            "  It must not be writable by other users (chmod 600).\n"
            "The password is never taken from the command line. The first of these wins:\n"
            "  the environment variable " +
            std::string(PasswordVariable) +
            "; the desktop keyring's\n"
            "  (Secret Service) entry for this host, product and server; the settings\n"
            "  file's Password; the built-in default. The settings panel saves it in the\n"
            "  keyring.\n";
    return text;
}

// Only builds the path; the file need not exist. QStandardPaths works here without an application
// object, which parsing and the help text rely on.
std::string DefaultSettingsFile() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(dir).filePath(QStringLiteral("repair-history/repair-history.ini")).toStdString();
}

// Checks the open file first, then collects warnings and takes the values key by key. A refused
// value ends the reading with Ok false, but keys taken before it stay in Result.Settings, so a
// caller must look at Ok before using them.
void ReadSettingsFile(const std::string& Path, SettingsResult& Result) {
    const std::string shown = TerminalText(Path);
    const auto fail = [&](const std::string& Why) {
        Result.Ok = false;
        Result.Error = "cannot read settings file " + shown + ": " + Why;
    };
    // Not blocking: a FIFO in the file's place must not hold the start up.
    const TFd file(::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // fstat asks the open descriptor, not the path, so the checks below concern the very file that
    // was opened. When open fails fstat is not called, and errno still tells why.
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
        if (errno == ENOENT)
            return fail("no such file");
        std::string why = std::strerror(errno);
        // The system's text follows a colon, so "Permission denied" becomes "permission denied".
        // The cast is needed because tolower is undefined for negative values.
        why[0] = char(std::tolower(static_cast<unsigned char>(why[0])));
        return fail(why);
    }
    // A directory can be opened for reading, so it has to be told apart here; testing it before
    // the general case gives the clearer message.
    if (S_ISDIR(st.st_mode))
        return fail("it is a directory");
    if (!S_ISREG(st.st_mode))
        return fail("it is not a regular file");
    // Tested after the file type, as st_size is only a length to go by for a regular file. The
    // shift turns bytes into KiB: 1 << 20 is shown as 1024.
    if (std::size_t(st.st_size) > MaxSettingsFileBytes)
        return fail("it is larger than " + std::to_string(MaxSettingsFileBytes >> 10) + " KiB");
    // Whoever can change the file can point Host at their own server and
    // collect the password: such a file is not used, as ssh refuses its own.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        Result.Ok = false;
        Result.Error = "settings file " + shown + " belongs to another user (uid " +
                       std::to_string(st.st_uid) + "); not using it";
        return;
    }
    // One write bit for group or others is enough: 0664 is refused, 0644 passes. Files that others
    // can merely read are dealt with at the Password key below.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        Result.Ok = false;
        Result.Error = "settings file " + shown + " can be changed by other users (mode " +
                       Octal(st.st_mode) + "); not using it: run chmod 600 " + shown;
        return;
    }

    // Read from the descriptor just checked: the path may point elsewhere by
    // now (a symlink swapped in a folder others can write).
    const std::string path = Path.find('/') == std::string::npos ? "./" + Path : Path;
    std::optional<TIniFile> ini;
    try {
        ini.emplace(path, file.fd);
    } catch (const Exception&) {
        return fail("it cannot be read");
    }

    // In the order of their lines; those about the whole file last.
    std::vector<std::pair<std::size_t, std::string>> warnings;
    const auto warn = [&](std::size_t Line, const std::string& What) {
        warnings.emplace_back(Line ? Line : SIZE_MAX,
                              shown + (Line ? ":" + std::to_string(Line) : std::string()) + ": " +
                                  What);
    };

    // 0 means that the section is not in the file.
    const std::size_t queryLine = ini->LineNumber(SettingsSection);
    for (const TIniFile::TIgnoredLine& line : ini->IgnoredLines()) {
        const std::string name = TerminalText(line.Name);
        switch (line.Kind) {
        case TIniFile::ikNotKeyValue:
            warn(line.Line, "not a key=value line; ignored");
            break;
        case TIniFile::ikOutsideSection:
            warn(line.Line, "key " + name + " stands before any section; ignored");
            break;
        case TIniFile::ikRepeatedKey:
            // Keys of other sections are ignored with their section.
            if (SameName(line.Section, SettingsSection))
                warn(line.Line, "key " + name + " given again; the one on line " +
                                    std::to_string(ini->LineNumber(SettingsSection, line.Name)) +
                                    " counts");
            break;
        case TIniFile::ikRepeatedSection:
            if (SameName(line.Name, SettingsSection))
                warn(line.Line, "section [" + name + "] given again; the one on line " +
                                    std::to_string(queryLine) + " counts");
            break;
        }
    }
    std::vector<std::string> sections;
    ini->ReadSections(sections);
    for (const std::string& section : sections)
        if (!SameName(section, SettingsSection))
            warn(ini->LineNumber(section),
                 "unknown section [" + TerminalText(section) + "]; its keys are ignored");
    // The warning needs some content that led nowhere, a section or an ignored line; an empty file
    // simply leaves the defaults and is not reported.
    if (queryLine == 0 && (!sections.empty() || !ini->IgnoredLines().empty()))
        warn(0, std::string("no [") + SettingsSection + "] section; the file gives no settings");

    std::vector<std::string> names;
    ini->ReadSection(SettingsSection, names);
    for (const std::string& name : names) {
        const std::size_t line = ini->LineNumber(SettingsSection, name);
        const TSettingKey* key = FindKey(name);
        // An unknown key is passed over with a warning, while a known key with a bad value refuses
        // the whole file.
        if (!key) {
            warn(line, "unknown key " + TerminalText(name) + "; ignored");
            continue;
        }
        std::string value = ini->ReadString(SettingsSection, name, "");
        // Repaired before the checks below, so that they and the setting see the same valid text.
        if (!IsValidUtf8(value)) {
            warn(line, std::string("the value of ") + key->Name +
                           " is not UTF-8; its invalid bytes are taken as U+FFFD");
            value = ValidUtf8(value);
        }
        std::string why = ControlCharRefusal(value);
        // The order matters: with a control character Why is already filled, Take is not called
        // and the setting keeps its old value. The break skips the remaining keys, but the
        // warnings gathered so far are still handed over.
        if (!why.empty() || !key->Take(Result.Settings, value, why)) {
            Result.Ok = false;
            Result.Error = shown + ":" + std::to_string(line) + ": " + key->Name + " " + why;
            // A password is never shown.
            if (!SameName(name, "Password"))
                Result.Error += ", not '" + TerminalText(value) + "'";
            break;
        }
        // Reached only when the value was taken. The name is compared ignoring case because the
        // file may write "password".
        if (SameName(name, "Password"))
            Result.Origin.PasswordSource = psFile;
        if (SameName(name, "Password") && (st.st_mode & (S_IRGRP | S_IROTH)))
            warn(line, "holds the password and other users can read the file (mode " +
                           Octal(st.st_mode) + "): run chmod 600 " + shown);
    }

    // The sections and keys were visited in several passes, so the lines are out of order. Stable,
    // because one line can have two warnings, such as a password that is not UTF-8 and that others
    // can read, and these keep the order they were found in.
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const auto& A, const auto& B) { return A.first < B.first; });
    for (auto& w : warnings)
        Result.Warnings.push_back(std::move(w.second));
}

// Each layer overwrites the one before, so the order of the steps is the order of precedence. A
// refused file returns before the environment and the options are looked at: they cannot stand in
// for a file that must not be used.
SettingsResult LoadSettings(const CommandLine& Cli, const EnvLookup& GetEnv) {
    SettingsResult result;
    QuerySettings& s = result.Settings;

    const std::string path = Cli.ConfigFile ? *Cli.ConfigFile : DefaultSettingsFile();
    result.Origin.File = path;
    // The default file is optional; one given with --config is not.
    struct stat st {};
    // Only a default file that does not exist is skipped. If stat fails for another reason, such
    // as a folder without access, ReadSettingsFile is still called so that the run stops with a
    // message instead of going on with the defaults.
    if (Cli.ConfigFile || ::stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
        ReadSettingsFile(path, result);
        if (!result.Ok)
            return result;
        result.File = path;
    }

    // An empty variable counts as unset.
    auto& overrides = result.Origin.Overrides;
    // An empty GetEnv falls back to the process environment; a caller may pass its own lookup
    // instead.
    if (auto password = (GetEnv ? GetEnv : ProcessEnv)(PasswordVariable);
        password && !password->empty()) {
        s.Password = *password;
        overrides.push_back({"Password", PasswordVariable});
        result.Origin.PasswordSource = psEnvironment;
    }

    // Records an override whenever the option was given, even if its value equals the file's, and
    // also when it is empty.
    auto over = [&](const std::optional<std::string>& value, std::string& into, const char* Key,
                    const char* Option) {
        if (value) {
            into = *value;
            overrides.push_back({Key, Option});
        }
    };
    over(Cli.Host, s.Host, "Host", "--host");
    over(Cli.Product, s.Product, "Product", "--product");
    over(Cli.Server, s.Server, "Server", "--server");
    over(Cli.Group, s.Group, "Group", "--group");
    over(Cli.Object, s.Object, "Object", "--object");
    if (Cli.MaxReplyMB) {
        s.MaxReplyMB = *Cli.MaxReplyMB;
        overrides.push_back({"MaxReplyMB", "--max-reply-mb"});
    }
    // The option can only switch TLS on; false means it was not given, so TLS=yes in the file
    // stands.
    if (Cli.Tls) {
        s.Tls = true;
        overrides.push_back({"TLS", "--tls"});
    }
    over(Cli.CAFile, s.CAFile, "CAFile", "--ca-file");
    // Values from the file were checked while reading, so just the overridden ones are left to
    // check. Give's quotes add no control character. The message names the source and not the
    // value, which may be the password: a host with a line feed gives "--host holds the control
    // character 0x0a, ...".
    for (const TSettingOverride& o : overrides) {
        const TSettingKey* key = FindKey(o.Key);
        const std::string why = key ? ControlCharRefusal(key->Give(s)) : std::string();
        if (!why.empty()) {
            result.Ok = false;
            result.Error = o.By + " " + why;
            break;
        }
    }
    return result;
}

// Compares exactly, unlike FindKey, so Key must be spelled as in the Keys table. The pointer leads
// into Overrides and must not be kept across a change of that list, DropOverride included.
const TSettingOverride* TSettingsOrigin::Override(const std::string& Key) const {
    for (const TSettingOverride& o : Overrides)
        if (o.Key == Key)
            return &o;
    return nullptr;
}

void TSettingsOrigin::DropOverride(const std::string& Key) {
    std::erase_if(Overrides, [&](const TSettingOverride& o) { return o.Key == Key; });
}

namespace {

std::string SystemText(int Code) {
    std::string why = std::strerror(Code);
    why[0] = char(std::tolower(static_cast<unsigned char>(why[0])));
    return why;
}

} // namespace

// Makes the folders above the file, not the last part of Path: "/a/b/my.ini" makes "/a" and
// "/a/b", and "my.ini" makes none. The search starts at 1 to step over the root's slash. Folders
// made before a failure are left in place.
bool MakeFolders(const std::string& Path, std::string& Why) {
    for (std::size_t slash = Path.find('/', 1); slash != std::string::npos;
         slash = Path.find('/', slash + 1)) {
        const std::string folder = Path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) == 0)
            continue;
        if (errno != EEXIST) {
            Why = "cannot make folder " + TerminalText(folder) + ": " + SystemText(errno);
            return false;
        }
        struct stat st {};
        // EEXIST also comes for a plain file of that name, so the type is checked. stat follows
        // links, so a link to a folder will do.
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            Why = TerminalText(folder) + " is no folder";
            return false;
        }
    }
    return true;
}

bool SaveSettingsFile(const std::string& Path, const QuerySettings& Values,
                      const std::vector<std::string>& Keys, std::string& Error) {
    return SaveSettingsFile(Path, Values, Keys, {}, Error);
}

// Checks all keys and values before touching the disk, so a bad one leaves neither new folders nor
// a changed file. Names in Removed are deleted after the values are written; a name in both lists
// therefore ends up removed.
bool SaveSettingsFile(const std::string& Path, const QuerySettings& Values,
                      const std::vector<std::string>& Keys, const std::vector<std::string>& Removed,
                      std::string& Error) {
    const std::string shown = TerminalText(Path);
    const auto fail = [&](const std::string& Why) {
        Error = "cannot save settings file " + shown + ": " + Why;
        return false;
    };
    std::vector<const TSettingKey*> keys;
    for (const std::string& name : Keys) {
        const TSettingKey* key = FindKey(name);
        if (!key)
            return fail("no setting " + TerminalText(name));
        // The length 3 is given because the set itself holds a zero byte, where a plain C string
        // would end.
        if (key->Give(Values).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return fail(std::string(key->Name) + " holds a line break, which the file cannot hold");
        keys.push_back(key);
    }

    // TIniFile would wait for a writer on a FIFO, and read any size.
    struct stat st {};
    if (::stat(Path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return fail("it is not a regular file");
        if (std::size_t(st.st_size) > MaxSettingsFileBytes)
            return fail("it is larger than " + std::to_string(MaxSettingsFileBytes >> 10) + " KiB");
    } else if (errno == ENOENT || errno == ENOTDIR) {
        std::string why;
        if (!MakeFolders(Path, why))
            return fail(why);
    }

    const std::string path = Path.find('/') == std::string::npos ? "./" + Path : Path;
    std::optional<TIniFile> ini;
    try {
        ini.emplace(path);
    } catch (const Exception&) {
        return fail("it cannot be read");
    }
    try {
        // Set before UpdateFile writes, so that the file that takes the old one's place has the
        // private mode.
        ini->SetFileMode(SettingsFileMode);
        ini->BeginUpdate();
        for (const TSettingKey* key : keys) {
            // What the file gives now, taken as ReadSettingsFile takes it.
            QuerySettings now;
            std::string why;
            // Without a line in the file, now keeps the default, so a value equal to the default
            // is not written.
            if (ini->ValueExists(SettingsSection, key->Name))
                key->Take(now, ini->ReadString(SettingsSection, key->Name, ""), why);
            // Comparing what Give returns ignores differences in spelling: a line "TLS=YES"
            // already means yes and stays as the user wrote it.
            if (key->Give(now) != key->Give(Values))
                ini->WriteString(SettingsSection, key->Name, key->Give(Values));
        }
        for (const std::string& name : Removed)
            ini->DeleteKey(SettingsSection, name);
        ini->UpdateFile();
    } catch (const Exception&) {
        return fail("it or its folder cannot be written");
    }
    return true;
}

// Sorts the text into one of three kinds by its characters and then applies that kind's rules:
// IPv6 literal, IPv4 address when it has no letter, host name otherwise. An empty result means
// accepted.
std::string HostRefusal(const std::string& Host) {
    if (Host.empty())
        return "Host is empty: enter the API host's name or its dotted IPv4 address.";
    const auto refused = [&](const char* Why) {
        return "Host \"" + TerminalText(Host) +
               "\" is neither a host name such as api.example.com nor a dotted IPv4 address "
               "such as 10.0.0.5: " +
               Why + ".";
    };
    // No name holds a colon or a bracket: such a text is an IPv6 literal or
    // nothing.
    if (LooksLikeIPv6(Host)) {
        if (const std::string why = IPv6Refusal(Host); !why.empty())
            return "Host \"" + TerminalText(Host) +
                   "\" is not an IPv6 address such as ::1, [::1] or fe80::1%eth0: " + why + ".";
        return {};
    }
    bool letter = false;
    for (const char c : Host)
        letter = letter || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter) {
        in_addr address{};
        if (::inet_pton(AF_INET, Host.c_str(), &address) == 1)
            return {};
        return refused("an address is four numbers from 0 to 255 with dots between");
    }
    if (Host.size() > 253)
        return refused("a host name has 253 characters at most");
    // Walks the labels between the dots. For "a.bc" the first has start 0 and dot 1, the second
    // start 2 and dot 4, the size, which ends the loop. For "a." the second label starts at the
    // end and is empty, so a trailing dot is refused.
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = std::min(Host.find('.', start), Host.size());
        const std::string_view label(Host.data() + start, dot - start);
        // Must come before front and back are used below, which need a label with at least one
        // character.
        if (label.empty())
            return refused("a part between dots is empty");
        if (label.size() > 63)
            return refused("a part between dots has more than 63 characters");
        // The ranges are spelled out so that the locale has no say; bytes of non-ASCII letters are
        // refused.
        for (const char c : label)
            if (!(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9') &&
                c != '-')
                return refused("a host name holds only letters, digits, hyphens and dots");
        if (label.front() == '-' || label.back() == '-')
            return refused("a part between dots starts or ends with a hyphen");
        if (dot == Host.size())
            return {};
        start = dot + 1;
    }
}
