/*
 * Tests how command line, environment, settings file and built-in defaults combine into the query
 * settings, and which error texts come out when they can't. Arguments first go through
 * ParseCommandLine, and its result, together with a fake environment lookup, goes into
 * LoadSettings. The tables show the ranking: an option beats the file and the file beats the
 * default, while the password comes from environment, file or default but not from an option.
 * Settings files are written into one temporary directory, to which XDG_CONFIG_HOME must point
 * before a test asks for the default file.
 */
#include "app/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <map>

namespace {

// The list holds the arguments alone, with no program name in front: an empty list parses as a
// plain run.
std::vector<std::string> Args(const QStringList& List) {
    std::vector<std::string> args;
    for (const QString& a : List)
        args.push_back(a.toStdString());
    return args;
}

// The lookup keeps its own copy of Vars, so it stays valid after the caller's map is gone. An
// unset name gives nullopt while a name set to "" gives an empty string, a difference the password
// rows depend on.
EnvLookup Env(std::map<std::string, std::string> Vars) {
    return [Vars](const char* Name) -> std::optional<std::string> {
        auto it = Vars.find(Name);
        if (it == Vars.end())
            return std::nullopt;
        return it->second;
    };
}

// Flattens the six settings into one string so that a row can state its whole expected result, and
// a failure shows all fields at once. The order must match the "expected" column in
// precedence_data.
QString Join(const QuerySettings& S) {
    return QString::fromStdString(S.Host + "|" + S.Product + "|" + S.Server + "|" + S.Password +
                                  "|" + S.Group + "|" + S.Object);
}

} // namespace

// FConfigHome lives as long as the test object, so files written outside the default settings
// folder remain from one row to the next.
class TestSettings : public QObject {
    Q_OBJECT

    QTemporaryDir FConfigHome;

    // Name is relative to FConfigHome, and missing parent directories are made first. Returns the
    // full path, or an empty string if the file can't be opened. The content is on disk when the
    // caller gets the path, because f closes as it goes out of scope.
    QString Write(const QString& Name, const QByteArray& Content) {
        const QString path = FConfigHome.filePath(Name);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(Content);
        return path;
    }

private slots:
    void initTestCase() {
        // The default settings file lives under XDG_CONFIG_HOME; point it at
        // a directory of our own.
        QVERIFY(FConfigHome.isValid());
        qputenv("XDG_CONFIG_HOME", FConfigHome.path().toLocal8Bit());
        QCOMPARE(QString::fromStdString(DefaultSettingsFile()),
                 FConfigHome.filePath("repair-history/repair-history.ini"));
    }
    // Qt Test runs this after each test function and each data row, so a default settings file
    // from one row can't leak into the next.
    void cleanup() { QDir(FConfigHome.filePath("repair-history")).removeRecursively(); }

    void parse_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("values"); // config|host|product|server|group|object
        QTest::addColumn<QString>("error");
        // "-" marks an option that was not given, as opposed to one given with an empty value.
        const QString none = "-|-|-|-|-|-";
        QTest::newRow("nothing") << QStringList{} << int(CommandLine::clRun) << none << "";
        QTest::newRow("all, separate values")
            << QStringList{"--config", "c.ini", "--host",  "10.0.0.5", "--product", "P",
                           "--server", "S",     "--group", "G",        "--object",  "O"}
            << int(CommandLine::clRun) << "c.ini|10.0.0.5|P|S|G|O"
            << "";
        // Only the first = separates name from value, so --object=a=b gives "a=b". --group= counts
        // as given but empty, hence the blank field between two bars instead of "-".
        QTest::newRow("values after =")
            << QStringList{"--host=10.0.0.6", "--object=a=b", "--group="} << int(CommandLine::clRun)
            << "-|10.0.0.6|-|-||a=b"
            << "";
        QTest::newRow("last one wins") << QStringList{"--host", "1.1.1.1", "--host", "2.2.2.2"}
                                       << int(CommandLine::clRun) << "-|2.2.2.2|-|-|-|-"
                                       << "";
        // An option that needs a value takes the next argument whatever it looks like, so --help
        // here is a product and no help is asked for.
        QTest::newRow("value that looks like an option")
            << QStringList{"--product", "--help"} << int(CommandLine::clRun) << "-|-|--help|-|-|-"
            << "";
        QTest::newRow("help") << QStringList{"--help"} << int(CommandLine::clHelp) << none << "";
        // Options read before -h keep their values in the result.
        QTest::newRow("short help")
            << QStringList{"--host", "h", "-h"} << int(CommandLine::clHelp) << "-|h|-|-|-|-"
            << "";
        QTest::newRow("unknown option") << QStringList{"--hots", "x"} << int(CommandLine::clError)
                                        << none << "unknown option '--hots'";
        QTest::newRow("Qt option") << QStringList{"-platform", "xcb"} << int(CommandLine::clError)
                                   << none << "unknown option '-platform'";
        QTest::newRow("password refused")
            << QStringList{"--password", "secret"} << int(CommandLine::clError) << none
            << "password is not taken from the command line";
        QTest::newRow("password= refused")
            << QStringList{"--password=secret"} << int(CommandLine::clError) << none
            << "password is not taken from the command line";
        QTest::newRow("missing value") << QStringList{"--server"} << int(CommandLine::clError)
                                       << none << "option '--server' needs a value";
        QTest::newRow("stray argument") << QStringList{"XF301274"} << int(CommandLine::clError)
                                        << none << "unexpected argument 'XF301274'";
    }
    void parse() {
        QFETCH(QStringList, args);
        QFETCH(int, action);
        QFETCH(QString, values);
        QFETCH(QString, error);
        const CommandLine cli = ParseCommandLine(Args(args));
        QCOMPARE(int(cli.Do), action);
        QVERIFY2(QString::fromStdString(cli.Error).contains(error), cli.Error.c_str());
        // The check above passes for any message when the expected text is empty, so this one
        // makes sure that a row without an error really has none.
        QVERIFY(error.isEmpty() == cli.Error.empty());
        if (cli.Do == CommandLine::clError)
            return;
        auto v = [](const std::optional<std::string>& o) {
            return o ? QString::fromStdString(*o) : QString("-");
        };
        QCOMPARE(QStringList({v(cli.ConfigFile), v(cli.Host), v(cli.Product), v(cli.Server),
                              v(cli.Group), v(cli.Object)})
                     .join('|'),
                 values);
        QVERIFY(!QString::fromStdString(cli.Error).contains('\n'));
    }

    void usageListsEveryOption() {
        const QString usage = QString::fromStdString(UsageText("repair-history"));
        for (const char* o : {"--config FILE", "--host", "--product", "--server", "--group",
                              "--object", "--help", "REPAIR_HISTORY_PASSWORD", "[Query]"})
            QVERIFY2(usage.contains(o), o);
        // The path shown is the one in effect, here inside the temporary directory.
        QVERIFY(usage.contains(QString::fromStdString(DefaultSettingsFile())));
    }

    void precedence_data() {
        QTest::addColumn<QByteArray>("file"); // empty: no settings file
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("password"); // environment; "-" for unset
        QTest::addColumn<QString>("expected");
        const QByteArray full = "[Query]\nHost=10.9.8.7\nProduct=FP\nServer=FS\n"
                                "Password=FilePass\nGroup=FG\nObject=FO\n";
        QTest::newRow("defaults") << QByteArray() << QStringList{} << "-"
                                  << "127.0.0.1|VQUNA97|TEST1|PLUME384|T1G1|MyServiceHistory";
        QTest::newRow("file over defaults") << full << QStringList{} << "-"
                                            << "10.9.8.7|FP|FS|FilePass|FG|FO";
        // Only Server changes: comments and unknown keys are skipped without an error, and absent
        // keys keep their defaults.
        QTest::newRow("part of a file")
            << QByteArray("[Query]\nServer=FS\n; a comment\nUnknown=1\n") << QStringList{} << "-"
            << "127.0.0.1|VQUNA97|FS|PLUME384|T1G1|MyServiceHistory";
        QTest::newRow("keys outside [Query] are not settings")
            << QByteArray("Host=10.1.1.1\n[Other]\nProduct=X\n") << QStringList{} << "-"
            << "127.0.0.1|VQUNA97|TEST1|PLUME384|T1G1|MyServiceHistory";
        QTest::newRow("command line over file")
            << full << QStringList{"--host", "10.0.0.1", "--object", "CO"} << "-"
            << "10.0.0.1|FP|FS|FilePass|FG|CO";
        QTest::newRow("command line over defaults")
            << QByteArray() << QStringList{"--product=CP", "--server=CS", "--group=CG"} << "-"
            << "127.0.0.1|CP|CS|PLUME384|CG|MyServiceHistory";
        QTest::newRow("environment password over file") << full << QStringList{} << "EnvPass"
                                                        << "10.9.8.7|FP|FS|EnvPass|FG|FO";
        QTest::newRow("environment password over default")
            << QByteArray() << QStringList{} << "EnvPass"
            << "127.0.0.1|VQUNA97|TEST1|EnvPass|T1G1|MyServiceHistory";
        QTest::newRow("empty environment password counts as unset")
            << full << QStringList{} << ""
            << "10.9.8.7|FP|FS|FilePass|FG|FO";
    }
    void precedence() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, args);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        std::map<std::string, std::string> env;
        // "-" leaves the variable out of the map, while an empty string puts it in with an empty
        // value.
        if (password != "-")
            env[PasswordVariable] = password.toStdString();
        const CommandLine cli = ParseCommandLine(Args(args));
        QCOMPARE(int(cli.Do), int(CommandLine::clRun));

        // The same file found at the default place and given with --config.
        if (!file.isEmpty())
            QVERIFY(!Write("repair-history/repair-history.ini", file).isEmpty());
        SettingsResult byDefault = LoadSettings(cli, Env(env));
        QVERIFY2(byDefault.Ok, byDefault.Error.c_str());
        QCOMPARE(Join(byDefault.Settings), expected);
        // File names the settings file that was read and stays empty when there was none, which is
        // not an error for the default place.
        QCOMPARE(byDefault.File.empty(), file.isEmpty());

        if (file.isEmpty())
            return;
        // With the default file gone, the second load can get these values only from
        // elsewhere.ini.
        cleanup();
        CommandLine withConfig = cli;
        withConfig.ConfigFile = Write("elsewhere.ini", file).toStdString();
        SettingsResult explicitFile = LoadSettings(withConfig, Env(env));
        QVERIFY2(explicitFile.Ok, explicitFile.Error.c_str());
        QCOMPARE(Join(explicitFile.Settings), expected);
        QCOMPARE(explicitFile.File, *withConfig.ConfigFile);
    }

    void configReplacesTheDefaultFile() {
        // The two files are not merged: Group stands only in the default file, so the result must
        // be the built-in T1G1 and not DG.
        Write("repair-history/repair-history.ini", "[Query]\nHost=10.0.0.1\nGroup=DG\n");
        CommandLine cli;
        cli.ConfigFile = Write("other.ini", "[Query]\nHost=10.0.0.2\n").toStdString();
        const SettingsResult r = LoadSettings(cli, Env({}));
        QVERIFY(r.Ok);
        QCOMPARE(r.Settings.Host, std::string("10.0.0.2"));
        QCOMPARE(r.Settings.Group, std::string("T1G1"));
    }

    void unreadableFile_data() {
        QTest::addColumn<bool>("explicitConfig");
        QTest::addColumn<QString>("make"); // missing, directory, broken
        QTest::addColumn<QString>("error");
        // There is no row for a missing default file, since that case loads successfully with the
        // defaults.
        QTest::newRow("--config missing") << true << "missing"
                                          << "no such file";
        QTest::newRow("--config directory") << true << "directory"
                                            << "directory";
        QTest::newRow("--config not INI") << true << "broken"
                                          << "not in INI format";
        QTest::newRow("default file is a directory") << false << "directory"
                                                     << "directory";
        QTest::newRow("default file not INI") << false << "broken"
                                              << "not in INI format";
    }
    void unreadableFile() {
        QFETCH(bool, explicitConfig);
        QFETCH(QString, make);
        QFETCH(QString, error);
        const QString path = explicitConfig
                                 ? FConfigHome.filePath("given.ini")
                                 : FConfigHome.filePath("repair-history/repair-history.ini");
        // Clears whatever an earlier row left at this path. Both calls are needed because it may
        // be a file or a directory; the one that doesn't fit just fails.
        QFile::remove(path);
        QDir().rmdir(path);
        // "missing" creates nothing. The broken file lacks the closing bracket of its section
        // header, and its path is made relative again because Write puts FConfigHome in front.
        if (make == "directory")
            QVERIFY(QDir().mkpath(path));
        else if (make == "broken")
            QVERIFY(
                !Write(QDir(FConfigHome.path()).relativeFilePath(path), "[Query\nHost=10.0.0.1\n")
                     .isEmpty());
        CommandLine cli;
        if (explicitConfig)
            cli.ConfigFile = path.toStdString();
        const SettingsResult r = LoadSettings(cli, Env({}));
        QVERIFY(!r.Ok);
        QVERIFY2(QString::fromStdString(r.Error).contains(error), r.Error.c_str());
        // The message must name the refused file, whether it was given or found at the default
        // place.
        QVERIFY2(QString::fromStdString(r.Error).contains(path), r.Error.c_str());
        QVERIFY(!QString::fromStdString(r.Error).contains('\n'));
        // given.ini lies outside the folder that cleanup() removes, so it has to go here.
        QDir().rmdir(path);
        QFile::remove(path);
    }
};

// Runs with a QCoreApplication only, so these tests need no display.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_Settings.moc"
