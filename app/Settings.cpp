#include "app/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <cstdlib>
#include <utility>

namespace {

struct ValueOption {
    const char* Name;
    std::optional<std::string> CommandLine::*Field;
    const char* Help;
};

const ValueOption ValueOptions[] = {
    {"--config", &CommandLine::ConfigFile,
     "read the settings from FILE instead of the default file"},
    {"--host", &CommandLine::Host, "IPv4 address of the API host"},
    {"--product", &CommandLine::Product, "product name sent at log-in"},
    {"--server", &CommandLine::Server, "server name sent at log-in"},
    {"--group", &CommandLine::Group, "group that holds the service history object"},
    {"--object", &CommandLine::Object, "service history object to query"},
    {"--query", &CommandLine::Query,
     "look up NUMBER without a window and print what the window would show"},
};

CommandLine Failed(std::string Message) {
    CommandLine cli;
    cli.Do = CommandLine::clError;
    cli.Error = std::move(Message);
    return cli;
}

std::optional<std::string> ProcessEnv(const char* Name) {
    if (const char* value = std::getenv(Name))
        return std::string(value);
    return std::nullopt;
}

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& Args) {
    CommandLine cli;
    bool help = false;
    for (std::size_t i = 0; i < Args.size(); ++i) {
        const std::string& arg = Args[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            continue;
        }
        if (arg == "--json") {
            cli.Json = true;
            continue;
        }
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
            value = Args[++i];
        } else {
            return Failed("option '" + name + "' needs a value");
        }
        cli.*(option->Field) = value;
    }
    if (help)
        cli.Do = CommandLine::clHelp;
    else if (cli.Json && !cli.Query)
        return Failed("--json needs --query NUMBER (try --help)");
    return cli;
}

std::string UsageText(const std::string& ProgramName) {
    std::string text = "Usage: " + ProgramName +
                       " [OPTION]...\n"
                       "Looks up the service history of one repair order on the API host.\n\n"
                       "Options (each overrides the settings file for this run):\n";
    for (const auto& o : ValueOptions) {
        const char* value = o.Field == &CommandLine::ConfigFile ? " FILE"
                            : o.Field == &CommandLine::Query    ? " NUMBER"
                                                                : " VALUE";
        std::string left = std::string("  ") + o.Name + value;
        left.resize(std::max<std::size_t>(left.size() + 2, 22), ' ');
        text += left + o.Help + "\n";
    }
    text += "  --json              with --query: print one JSON object instead of text\n"
            "  -h, --help          show this text and exit\n\n"
            "Query mode (--query) needs no display. It prints the four fields, every grid\n"
            "row below the header (tab-separated), the comments, the exchange time in ms\n"
            "and the message box, if one came up. Exit codes: 0 no message box, 2 bad\n"
            "usage, 3 the number holds an apostrophe, 4 \"HTTP POST Error!\",\n"
            "5 \"Connection Error!\", 6 \"Query Error!\", 7 \"No Records Found!\",\n"
            "1 any other error.\n\n"
            "Settings file: " +
            DefaultSettingsFile() +
            "\n"
            "  INI format, section [Query], keys Host, Product, Server, Password, Group, Object.\n"
            "The password is never taken from the command line: set it in the settings file\n"
            "or in the environment variable " +
            std::string(PasswordVariable) + ", which wins over the file.\n";
    return text;
}

std::string DefaultSettingsFile() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(dir).filePath(QStringLiteral("repair-history/repair-history.ini")).toStdString();
}

SettingsResult LoadSettings(const CommandLine& Cli, const EnvLookup& GetEnv) {
    SettingsResult result;
    QuerySettings& s = result.Settings;

    const bool explicitFile = Cli.ConfigFile.has_value();
    const QString path =
        QString::fromStdString(explicitFile ? *Cli.ConfigFile : DefaultSettingsFile());
    const QFileInfo info(path);
    if (explicitFile || info.exists()) {
        auto fail = [&](const std::string& why) {
            result.Ok = false;
            result.Error = "cannot read settings file " + path.toStdString() + ": " + why;
            return result;
        };
        if (!info.exists())
            return fail("no such file");
        if (info.isDir())
            return fail("it is a directory");
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly))
            return fail(probe.errorString().toStdString());
        probe.close();

        QSettings file(path, QSettings::IniFormat);
        if (file.status() == QSettings::AccessError)
            return fail("access denied");
        if (file.status() == QSettings::FormatError)
            return fail("not in INI format");
        file.beginGroup(QStringLiteral("Query"));
        auto take = [&](const char* key, std::string& into) {
            const QVariant v = file.value(QString::fromLatin1(key));
            if (v.isValid())
                into = v.toString().toStdString();
        };
        take("Host", s.Host);
        take("Product", s.Product);
        take("Server", s.Server);
        take("Password", s.Password);
        take("Group", s.Group);
        take("Object", s.Object);
        result.File = path.toStdString();
    }

    // An empty variable counts as unset.
    if (auto password = (GetEnv ? GetEnv : ProcessEnv)(PasswordVariable);
        password && !password->empty())
        s.Password = *password;

    auto over = [](const std::optional<std::string>& value, std::string& into) {
        if (value)
            into = *value;
    };
    over(Cli.Host, s.Host);
    over(Cli.Product, s.Product);
    over(Cli.Server, s.Server);
    over(Cli.Group, s.Group);
    over(Cli.Object, s.Object);
    return result;
}
