/*
 * Turns the program's arguments into a CommandLine record and then, with the settings file and the
 * environment, into the settings of the run. ParseCommandLine matches arguments against one table
 * of options that take a value, which UsageText prints as well, so parsing and help stay in step.
 * LoadSettings takes the parsed record and lays the sources over each other, later ones winning:
 * file, password variable, options. Errors are not thrown here but returned as text in the result,
 * so the caller checks Do or Ok first.
 */
#include "app/CommandLine.h"

#include "app/exchange/QueryDocuments.h"

#include "toolkit/Utf8Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// One option that takes a value. Set is a plain function pointer, so a table entry can be a
// SetText instance or a lambda that captures nothing.
struct ValueOption {
    const char* Name;
    const char* Value; // what the help calls the value
    // False, with the reason, when Value does not fit the option.
    bool (*Set)(CommandLine& Cli, const std::string& Value, std::string& Why);
    const char* Help;
};

// The target field is a template argument, so each instance has the exact signature Set needs. Any
// text is accepted here, the empty one too, and a repeated option overwrites the earlier value.
template <std::optional<std::string> CommandLine::*Field>
bool SetText(CommandLine& Cli, const std::string& Value, std::string&) {
    Cli.*Field = Value;
    return true;
}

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
         Cli.MaxReplyMB = WholeNumber(Value, 1, MaxReplyMBLimit);
         if (!Cli.MaxReplyMB)
             Why = "needs " + MaxReplyMBRule() + ", not '" + TerminalText(Value) + "'";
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
         // Why doubles as the verdict. This works because ParseCommandLine passes a fresh, empty
         // string for each option.
         return Why.empty();
     },
     "with --query: print text (default), json or csv"},
    {"--pdf", "FILE", SetText<&CommandLine::PdfFile>,
     "with --query: also write the record shown as a PDF file"},
};

// Starts from a new record, so options already parsed are dropped and only the error reaches the
// caller.
CommandLine Failed(std::string Message) {
    CommandLine cli;
    cli.Do = CommandLine::clError;
    cli.Error = std::move(Message);
    return cli;
}

// A variable that is set but empty gives an empty string, not nullopt; LoadSettings does the check
// for emptiness itself.
std::optional<std::string> ProcessEnv(const char* Name) {
    if (const char* value = std::getenv(Name))
        return std::string(value);
    return std::nullopt;
}

} // namespace

// The loop only collects, and the first bad argument ends it. Rules that link options, such as
// --json needing --query, wait until all arguments are read, so their order does not matter.
CommandLine ParseCommandLine(const std::vector<std::string>& Args) {
    CommandLine cli;
    bool help = false;
    bool version = false;
    bool json = false;
    for (std::size_t i = 0; i < Args.size(); ++i) {
        const std::string& arg = Args[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            continue;
        }
        if (arg == "--version") {
            version = true;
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
        // Splits at the first "=" only: "--host=a=b" gives the name "--host" and the value "a=b".
        // Without "=", find returns npos and substr keeps the whole argument. The flags above are
        // compared whole, so "--tls=1" ends up here and is refused as unknown.
        const auto eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const ValueOption* option = nullptr;
        for (const auto& o : ValueOptions)
            if (name == o.Name)
                option = &o;
        if (!option) {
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
            // Moving i on keeps the value from being read as an option in the next round. The next
            // argument is taken whatever it looks like, even with a leading dash.
            value = Args[++i];
        } else {
            return Failed("option '" + name + "' needs a value");
        }
        std::string why;
        if (!option->Set(cli, value, why))
            return Failed("option '" + name + "' " + why);
    }
    // Format alone cannot tell "--format text" from no --format at all, since ofText is its
    // default, so the arguments are searched again.
    const bool formatGiven = std::any_of(Args.begin(), Args.end(), [](const std::string& Arg) {
        return Arg == "--format" || Arg.rfind("--format=", 0) == 0;
    });
    // "--json --format json" passes, while "--json --format csv" and "--json --format text" are
    // refused. This has to come before --json sets Format, or the conflict would no longer show.
    if (json && formatGiven && cli.Format != CommandLine::ofJson)
        return Failed("--json and --format name different forms (try --help)");
    if (json)
        cli.Format = CommandLine::ofJson;
    // Help wins over version, and both skip the checks for a missing --query. A bad argument found
    // in the loop has already returned, so "--help" beside an unknown option still gives the
    // error.
    if (help)
        cli.Do = CommandLine::clHelp;
    else if (version)
        cli.Do = CommandLine::clVersion;
    else if (json && !cli.Query)
        return Failed("--json needs --query NUMBER (try --help)");
    else if (formatGiven && !cli.Query)
        return Failed("--format needs --query NUMBER (try --help)");
    else if (cli.PdfFile && !cli.Query)
        return Failed("--pdf needs --query NUMBER (try --help)");
    // Refused before anything is sent; the apostrophe keeps its own exit code.
    if (cli.Query && HasControlChar(*cli.Query) && cli.Query->find('\'') == std::string::npos)
        return Failed("--query: the number cannot contain a control character: \"" +
                      TerminalText(*cli.Query) + "\"");
    return cli;
}

std::string UsageText(const std::string& ProgramName) {
    std::string text = "Usage: " + ProgramName +
                       " [OPTION]...\n"
                       "Looks up the service history of one repair order on the API host.\n\n"
                       "Options (each overrides the settings file for this run):\n";
    // A new entry in ValueOptions appears here by itself; the flags without a value are written
    // out by hand below and need their own line.
    for (const auto& o : ValueOptions) {
        std::string left = std::string("  ") + o.Name + " " + o.Value;
        // Pads the left part to a 22-character column: "  --config FILE" has 15 characters and
        // gets 7 spaces. A part longer than 20 would still be followed by two.
        left.resize(std::max<std::size_t>(left.size() + 2, 22), ' ');
        text += left + o.Help + "\n";
    }
    text += "  --tls               speak TLS to the host and verify its certificate\n"
            "  --json              with --query: the same as --format json\n"
            "  -h, --help          show this text and exit\n"
            "  --version           show the program's name and version and exit\n\n"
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
    // The first key is recognised by its address, which is why the loop variable must be a
    // reference into the container and not a copy.
    for (const TSettingKey& key : SettingKeys())
        text += std::string(&key == SettingKeys().data() ? " " : ", ") + key.Name;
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

std::string VersionText(const std::string& ProgramName) {
    // RH_VERSION must be a string literal, because it is joined to its neighbours at compile time.
    return ProgramName + " " RH_VERSION "\n";
}

SettingsResult LoadSettings(const CommandLine& Cli, const EnvLookup& GetEnv) {
    SettingsResult result;
    QuerySettings& s = result.Settings;

    const std::string path = Cli.ConfigFile ? *Cli.ConfigFile : DefaultSettingsFile();
    result.Origin.File = path;
    // The default file is optional; one given with --config is not.
    struct stat st {};
    // With --config the file is always read, so a missing one can be reported. For the default
    // file, only "not there" (ENOENT, ENOTDIR) means going on with the defaults; after another
    // stat failure, such as a denied permission, reading is still tried rather than the file being
    // passed over silently.
    if (Cli.ConfigFile || ::stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
        ReadSettingsFile(path, result);
        if (!result.Ok)
            return result;
        // Set only after a successful read, whereas Origin.File names the path even when no file
        // was there.
        result.File = path;
    }

    // An empty variable counts as unset.
    auto& overrides = result.Origin.Overrides;
    if (auto password = (GetEnv ? GetEnv : ProcessEnv)(PasswordVariable);
        password && !password->empty()) {
        s.Password = *password;
        overrides.push_back({"Password", PasswordVariable});
        result.Origin.PasswordSource = psEnvironment;
    }

    // Copies an option over the setting and records which option did it. An option given with an
    // empty value still counts, unlike an empty password variable.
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
    // The option can only switch TLS on; without it the value from the file or the default stands.
    if (Cli.Tls) {
        s.Tls = true;
        overrides.push_back({"TLS", "--tls"});
    }
    over(Cli.CAFile, s.CAFile, "CAFile", "--ca-file");
    // Checks the final value of each overridden setting and names the option or variable that
    // brought it. Only settings listed in overrides are looked at, so a new override must be
    // recorded there to be checked. The first refusal ends the loop.
    for (const TSettingOverride& o : overrides) {
        const TSettingKey* key = FindSettingKey(o.Key);
        const std::string why = key ? ControlCharRefusal(key->Give(s)) : std::string();
        if (!why.empty()) {
            result.Ok = false;
            result.Error = o.By + " " + why;
            break;
        }
    }
    return result;
}
