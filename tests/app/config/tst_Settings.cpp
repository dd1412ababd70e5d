/*
 * Runs the command line parser, the settings loader, the saver and the host check against real
 * files in a temporary folder, with a made-up environment in place of the process's own. Most
 * tests write a file through Write, load it through Load or LoadSettings and compare values,
 * warnings or the exact refusal; the save tests then compare bytes, modes and links on disk as
 * well. FConfigHome is the one folder they share, and initTestCase has to point XDG_CONFIG_HOME at
 * it before a test touches the default settings file. cleanup empties only the default file's
 * folder after each test, so files written elsewhere stay until a later test replaces them or the
 * folder goes.
 */
#include "app/CommandLine.h"
#include "app/config/Settings.h"
#include "tests/support/FileBytes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <map>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Gives the parser what follows the program name: the lists in the data rows start with the first
// option, and no argv[0] is put in front.
std::vector<std::string> Args(const QStringList& List) {
    std::vector<std::string> args;
    for (const QString& a : List)
        args.push_back(a.toStdString());
    return args;
}

// The returned lookup holds its own copy of the map, so it stays usable after this function's
// parameter is gone. A name not in the map gives nullopt, while a name set to "" gives an empty
// string; the rows about an empty environment password depend on that difference.
EnvLookup Env(std::map<std::string, std::string> Vars) {
    return [Vars](const char* Name) -> std::optional<std::string> {
        auto it = Vars.find(Name);
        if (it == Vars.end())
            return std::nullopt;
        return it->second;
    };
}

// stat follows links, so for a link this is the mode of the file it leads to. The mask drops the
// file type and keeps the permission bits: a regular file's 0100600 comes out as 0600. A failed
// stat gives 0, which none of the modes expected below equals.
mode_t Mode(const QString& Path) {
    struct stat st {};
    if (::stat(Path.toLocal8Bit().constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Puts the six text settings in one string, so one comparison covers them and a failure prints
// them together. The order is host, product, server, password, group, object; the expected columns
// must keep it. MaxReplyMB is not in it, and settingsFile appends it itself.
QString Join(const QuerySettings& S) {
    return QString::fromStdString(S.Host + "|" + S.Product + "|" + S.Server + "|" + S.Password +
                                  "|" + S.Group + "|" + S.Object);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and one with a partner ending in
// _data once for each row. A failed QVERIFY or QCOMPARE returns from the slot at once, which is
// why several tests undo their changes to the process or the disk before they check the result.
class TestSettings : public QObject {
    Q_OBJECT

    QTemporaryDir FConfigHome;

    // A settings file of the given mode (whatever the umask).
    QString Write(const QString& Name, const QByteArray& Content, mode_t Mode = 0600) {
        // Name must be relative to FConfigHome: QTemporaryDir::filePath does not take an absolute
        // path and gives an empty one. The result is the full path, or an empty string when the
        // file could not be opened or given its mode.
        const QString path = FConfigHome.filePath(Name);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(Content);
        f.close();
        // The mode is set after the file exists, because the umask cuts the mode a file is created
        // with: under umask 022 a file asked for as 0666 would come out as 0644, and the rows
        // about files that others may write would test nothing.
        if (::chmod(path.toLocal8Bit().constData(), Mode) != 0)
            return {};
        return path;
    }

    // Loads the file as if named with --config and with no environment variables, so what comes
    // back is from the file and the built-in defaults alone.
    SettingsResult Load(const QString& Path) {
        CommandLine cli;
        cli.ConfigFile = Path.toStdString();
        return LoadSettings(cli, Env({}));
    }

    // Every warning is one line that names the file and holds no control
    // character.
    static bool WellFormed(const SettingsResult& R, const QString& Path) {
        for (const std::string& w : R.Warnings) {
            if (!QString::fromStdString(w).startsWith(Path + ":"))
                return false;
            // The cast matters where char is signed: a UTF-8 byte such as 0xc3 would be -61 there,
            // less than 0x20, and a warning with a non-ASCII name would count as malformed. A line
            // feed is 0x0a, so this test also proves that the warning is one line.
            for (const char c : w)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                    return false;
        }
        return true;
    }

private slots:
    void initTestCase() {
        // The default settings file lives under XDG_CONFIG_HOME; point it at
        // a directory of our own.
        QVERIFY(FConfigHome.isValid());
        // Must come before the first use of the default file. The comparison after it proves that
        // DefaultSettingsFile follows the variable; if it did not, the tests that write the
        // default file would be working beside the real settings of whoever runs them.
        qputenv("XDG_CONFIG_HOME", FConfigHome.path().toLocal8Bit());
        QCOMPARE(QString::fromStdString(DefaultSettingsFile()),
                 FConfigHome.filePath("repair-history/repair-history.ini"));
    }
    // Called by Qt Test after each test and each data row, so a default file written by one does
    // not give values to the next. precedence also calls it by hand, between its two loads.
    void cleanup() { QDir(FConfigHome.filePath("repair-history")).removeRecursively(); }

    void parse_data() {
        // In the values column "-" stands for an option not given and nothing between two bars for
        // one given an empty value, so the two cannot be mixed up. Rows that expect clError carry
        // values only to fill the column, since parse returns before it compares them.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("values"); // config|host|product|server|group|object
        QTest::addColumn<QString>("error");
        const QString none = "-|-|-|-|-|-";
        QTest::newRow("nothing") << QStringList{} << int(CommandLine::clRun) << none << "";
        QTest::newRow("all, separate values")
            << QStringList{"--config", "c.ini", "--host",  "10.0.0.5", "--product", "P",
                           "--server", "S",     "--group", "G",        "--object",  "O"}
            << int(CommandLine::clRun) << "c.ini|10.0.0.5|P|S|G|O"
            << "";
        // The split is at the first '=' only: "--object=a=b" gives the value a=b. "--group=" is a
        // group given as empty, shown by the two bars side by side, and not a missing value.
        QTest::newRow("values after =")
            << QStringList{"--host=10.0.0.6", "--object=a=b", "--group="} << int(CommandLine::clRun)
            << "-|10.0.0.6|-|-||a=b"
            << "";
        QTest::newRow("last one wins") << QStringList{"--host", "1.1.1.1", "--host", "2.2.2.2"}
                                       << int(CommandLine::clRun) << "-|2.2.2.2|-|-|-|-"
                                       << "";
        // An option that needs a value takes the next argument whatever it looks like, so --help
        // is the product here and no help is asked for.
        QTest::newRow("value that looks like an option")
            << QStringList{"--product", "--help"} << int(CommandLine::clRun) << "-|-|--help|-|-|-"
            << "";
        QTest::newRow("help") << QStringList{"--help"} << int(CommandLine::clHelp) << none << "";
        // Asking for help does not drop what was read before it: the host h is still in the
        // result.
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
        // Only a missing next argument counts as a missing value; an empty one after '=' is taken,
        // as the row with "--group=" shows.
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
        // The check before this one passes for a row with no expected error whatever the parser
        // said, since any text contains the empty one. This line closes that gap: there is an
        // error text exactly when the row names one.
        QVERIFY(error.isEmpty() == cli.Error.empty());
        if (cli.Do == CommandLine::clError)
            return;
        // Turns an option into the notation of the values column, "-" for one not given, and keeps
        // an empty value empty.
        auto v = [](const std::optional<std::string>& o) {
            return o ? QString::fromStdString(*o) : QString("-");
        };
        QCOMPARE(QStringList({v(cli.ConfigFile), v(cli.Host), v(cli.Product), v(cli.Server),
                              v(cli.Group), v(cli.Object)})
                     .join('|'),
                 values);
        QVERIFY(!QString::fromStdString(cli.Error).contains('\n'));
    }

    // The program name is passed in, and the default file's path must appear as it is on this
    // machine, under the XDG_CONFIG_HOME set above. QVERIFY2 prints the missing piece, so a
    // failure names the option that the help text lacks.
    void usageListsEveryOption() {
        const QString usage = QString::fromStdString(UsageText("repair-history"));
        for (const char* o : {"--config FILE", "--host", "--product", "--server", "--group",
                              "--object", "--help", "REPAIR_HISTORY_PASSWORD", "[Query]"})
            QVERIFY2(usage.contains(o), o);
        QVERIFY(usage.contains(QString::fromStdString(DefaultSettingsFile())));
    }

    void precedence_data() {
        QTest::addColumn<QByteArray>("file"); // empty: no settings file
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("password"); // environment; "-" for unset
        QTest::addColumn<QString>("expected");
        // Each value in this file differs from its default, so a setting wrongly taken from the
        // defaults shows in the comparison: FG against T1G1, for example.
        const QByteArray full = "[Query]\nHost=10.9.8.7\nProduct=FP\nServer=FS\n"
                                "Password=FilePass\nGroup=FG\nObject=FO\n";
        QTest::newRow("defaults") << QByteArray() << QStringList{} << "-"
                                  << "127.0.0.1|VQUNA97|TEST1|PLUME384|T1G1|MyServiceHistory";
        QTest::newRow("file over defaults") << full << QStringList{} << "-"
                                            << "10.9.8.7|FP|FS|FilePass|FG|FO";
        // A file may give only some of the settings; the others keep their defaults. The unknown
        // key does not stop the load.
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
    // Rows with a file are loaded twice, once from the default place and once through --config,
    // and must give the same settings both times. A password of "-" leaves the variable out of the
    // map, while "" puts it in as an empty one.
    void precedence() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, args);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        std::map<std::string, std::string> env;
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
        // File names the settings file that was read and stays empty when there was none. A
        // missing default file is no error, unlike a missing file given with --config.
        QCOMPARE(byDefault.File.empty(), file.isEmpty());

        if (file.isEmpty())
            return;
        // Takes the default file away, so that the second load can get its values only from
        // elsewhere.ini. Without this a loader that ignored --config would pass too.
        cleanup();
        CommandLine withConfig = cli;
        withConfig.ConfigFile = Write("elsewhere.ini", file).toStdString();
        SettingsResult explicitFile = LoadSettings(withConfig, Env(env));
        QVERIFY2(explicitFile.Ok, explicitFile.Error.c_str());
        QCOMPARE(Join(explicitFile.Settings), expected);
        QCOMPARE(explicitFile.File, *withConfig.ConfigFile);
    }

    void configReplacesTheDefaultFile() {
        Write("repair-history/repair-history.ini", "[Query]\nHost=10.0.0.1\nGroup=DG\n");
        CommandLine cli;
        cli.ConfigFile = Write("other.ini", "[Query]\nHost=10.0.0.2\n").toStdString();
        const SettingsResult r = LoadSettings(cli, Env({}));
        QVERIFY(r.Ok);
        QCOMPARE(r.Settings.Host, std::string("10.0.0.2"));
        // The two files are not merged. The default file has Group=DG, but the group comes from
        // the built-in defaults because the file given with --config does not name one.
        QCOMPARE(r.Settings.Group, std::string("T1G1"));
    }

    void unreadableFile_data() {
        QTest::addColumn<bool>("explicitConfig");
        QTest::addColumn<QString>("make"); // missing, directory, writable
        QTest::addColumn<QString>("error");
        // There is no row for a missing default file, since that is a normal first start and not
        // an error; the row "defaults" of precedence covers it.
        QTest::newRow("--config missing") << true << "missing"
                                          << "no such file";
        QTest::newRow("--config directory") << true << "directory"
                                            << "directory";
        QTest::newRow("default file is a directory") << false << "directory"
                                                     << "directory";
        QTest::newRow("--config others may write") << true << "writable"
                                                   << "chmod 600";
        QTest::newRow("default file others may write") << false << "writable"
                                                       << "chmod 600";
    }
    void unreadableFile() {
        QFETCH(bool, explicitConfig);
        QFETCH(QString, make);
        QFETCH(QString, error);
        const QString path = explicitConfig
                                 ? FConfigHome.filePath("given.ini")
                                 : FConfigHome.filePath("repair-history/repair-history.ini");
        // remove takes away a file and rmdir an empty folder, and each fails without harm on the
        // other kind. Together they clear whatever an earlier row left under this name, also one
        // that stopped early at a failed check.
        QFile::remove(path);
        QDir().rmdir(path);
        // For "missing" nothing is made. Write wants a name relative to the temporary folder, so
        // the full path is turned back into one; 0666 is the mode that has to be refused.
        if (make == "directory")
            QVERIFY(QDir().mkpath(path));
        else if (make == "writable")
            QVERIFY(!Write(QDir(FConfigHome.path()).relativeFilePath(path),
                           "[Query]\nHost=10.0.0.1\n", 0666)
                         .isEmpty());
        CommandLine cli;
        if (explicitConfig)
            cli.ConfigFile = path.toStdString();
        const SettingsResult r = LoadSettings(cli, Env({}));
        QVERIFY(!r.Ok);
        QVERIFY2(QString::fromStdString(r.Error).contains(error), r.Error.c_str());
        QVERIFY2(QString::fromStdString(r.Error).contains(path), r.Error.c_str());
        QVERIFY(!QString::fromStdString(r.Error).contains('\n'));
        // given.ini lies outside the folder that cleanup empties, so the row takes it away itself.
        QDir().rmdir(path);
        QFile::remove(path);
    }

    // Settings files read by the INI rules the rest of the program keeps:
    // values verbatim, names in any letter case, quotes taken off, and one
    // warning line for each line or name that gives no setting.
    void settingsFile_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("expected");     // host|product|server|password|group|object|mb
        // The warnings are compared by how they start, so a row may leave out the end of a long
        // text. Their number and order must match exactly.
        QTest::addColumn<QStringList>("warnings"); // ":line: text" after the file name, in order
        const QString d = "127.0.0.1|VQUNA97|TEST1|PLUME384|T1G1|MyServiceHistory|64";
        // Nothing in a value is special: a comma makes no list, ';' and '#' start no comment, and
        // a backslash escapes nothing, so the backslash and n in the password stay two characters.
        // The line is split at the first '=', which gives the server x=y.
        QTest::newRow("values verbatim")
            << QByteArray("[Query]\nGroup=T1G1,T1G2\nPassword=pa,ss;wo#rd\\3\\n\n"
                          "Product=a;b # c\nServer=x=y\nObject=\\\\server\\share\n")
            << "127.0.0.1|a;b # c|x=y|pa,ss;wo#rd\\3\\n|T1G1,T1G2|\\\\server\\share|64"
            << QStringList{};
        QTest::newRow("names in any letter case")
            << QByteArray("[query]\npassword=low\nHOST=10.1.1.1\nmaxreplymb=5\n")
            << "10.1.1.1|VQUNA97|TEST1|low|T1G1|MyServiceHistory|5" << QStringList{};
        // Blanks around the section name, the key and the value are dropped, then one pair of
        // matching quotes; blanks inside the quotes stay. A quote without its partner belongs to
        // the value. Server="" gives an empty server and not the default TEST1, hence the two bars
        // side by side.
        QTest::newRow("quotes and blanks")
            << QByteArray("[ Query ]\n  Host  =  10.0.0.9  \nPassword=\" with blanks \"\n"
                          "Group='G'\nProduct=\"half\nServer=\"\"\n")
            << "10.0.0.9|\"half|| with blanks |G|MyServiceHistory|64" << QStringList{};
        QTest::newRow("CR LF lines")
            << QByteArray("[Query]\r\nHost=10.0.0.8\r\nGroup=G\r\n")
            << "10.0.0.8|VQUNA97|TEST1|PLUME384|G|MyServiceHistory|64" << QStringList{};
        QTest::newRow("comments and blank lines")
            << QByteArray("; settings\n\n[Query]\n; Host=10.9.9.9\n\n") << d << QStringList{};
        QTest::newRow("empty file") << QByteArray() << d << QStringList{};
        // A header that lacks its closing bracket still opens the section, and without a warning.
        QTest::newRow("section header without ]")
            << QByteArray("[Query\nHost=10.0.0.1\n")
            << "10.0.0.1|VQUNA97|TEST1|PLUME384|T1G1|MyServiceHistory|64" << QStringList{};
        QTest::newRow("junk lines")
            << QByteArray("[Query]\nHost=10.0.0.7\njunk\n=x\n# a note\nGroup=G\n")
            << "10.0.0.7|VQUNA97|TEST1|PLUME384|G|MyServiceHistory|64"
            << QStringList{":3: not a key=value line", ":4: not a key=value line",
                           ":5: not a key=value line"};
        QTest::newRow("unknown key") << QByteArray("[Query]\nHots=10.0.0.1\nMaxReplyMB=8\n")
                                     << "127.0.0.1|VQUNA97|TEST1|PLUME384|T1G1|MyServiceHistory|8"
                                     << QStringList{":2: unknown key Hots"};
        QTest::newRow("unknown section")
            << QByteArray("[Query]\nGroup=G\n[Other]\nHost=10.0.0.1\njunk\n")
            << "127.0.0.1|VQUNA97|TEST1|PLUME384|G|MyServiceHistory|64"
            << QStringList{":3: unknown section [Other]", ":5: not a key=value line"};
        // A missing [Query] is a matter of the whole file, so its warning has no line number and
        // comes after those that do. The load still succeeds, with the defaults.
        QTest::newRow("no [Query]")
            << QByteArray("[Settings]\nHost=10.0.0.1\n") << d
            << QStringList{":1: unknown section [Settings]", ": no [Query] section"};
        QTest::newRow("junk only")
            << QByteArray("\x01\x02garbage\n\xff\xfe\n") << d
            << QStringList{":1: not a key=value line", ":2: not a key=value line",
                           ": no [Query] section"};
        QTest::newRow("key before any section")
            << QByteArray("Host=10.1.1.1\n[Query]\n") << d
            << QStringList{":1: key Host stands before any section"};
        // Names are compared without regard to letter case, so host repeats Host. The first one
        // gives the value, and the warning spells the name as the later line does.
        QTest::newRow("key given again")
            << QByteArray("[Query]\nHost=10.0.0.1\nhost=10.0.0.2\n")
            << "10.0.0.1|VQUNA97|TEST1|PLUME384|T1G1|MyServiceHistory|64"
            << QStringList{":3: key host given again; the one on line 2 counts"};
        // A repeated section is ignored whole. Group stays T1G1, and the second Group line inside
        // it gets no warning of its own.
        QTest::newRow("section given again")
            << QByteArray("[Query]\nHost=10.0.0.1\n[QUERY]\nGroup=X\nGroup=Y\n")
            << "10.0.0.1|VQUNA97|TEST1|PLUME384|T1G1|MyServiceHistory|64"
            << QStringList{":3: section [QUERY] given again; the one on line 1 counts"};
        // Names from the file go into warnings with their control characters spelled out, 0x1b as
        // the four characters \x1b. WellFormed would fail if the raw bytes came through.
        QTest::newRow("control characters in a name")
            << QByteArray("[Query]\nH\x1b]0;x\x07=1\n[\x1b[2J]\n") << d
            << QStringList{":2: unknown key H\\x1b]0;x\\x07; ignored",
                           ":3: unknown section [\\x1b[2J]"};
        // The byte 0xe4 alone is not valid UTF-8. The comparison goes through QString, which shows
        // such a byte as U+FFFD, the bytes EF BF BD in the expected text. The value draws a
        // warning but does not refuse the file.
        QTest::newRow("value not UTF-8")
            << QByteArray("[Query]\nGroup=Bremsbel\xe4ge\n")
            << "127.0.0.1|VQUNA97|TEST1|PLUME384|Bremsbel\xEF\xBF\xBDge|MyServiceHistory|64"
            << QStringList{":2: the value of Group is not UTF-8"};
        QTest::newRow("UTF-8 value") << QByteArray("[Query]\nGroup=Bremsbel\xc3\xa4ge\n")
                                     << "127.0.0.1|VQUNA97|TEST1|PLUME384|Bremsbel\xc3\xa4ge|"
                                        "MyServiceHistory|64"
                                     << QStringList{};
        // The mark must be skipped before the first line is read, or "[Query]" would not be seen
        // as a header and Host would stand before any section.
        QTest::newRow("byte order mark")
            << QByteArray("\xEF\xBB\xBF[Query]\nHost=10.0.0.5\n")
            << "10.0.0.5|VQUNA97|TEST1|PLUME384|T1G1|MyServiceHistory|64" << QStringList{};
        QTest::newRow("tab in a value") << QByteArray("[Query]\nGroup=G\t1\n")
                                        << "127.0.0.1|VQUNA97|TEST1|PLUME384|G\t1|"
                                           "MyServiceHistory|64"
                                        << QStringList{};
        QTest::newRow("largest reply bound")
            << QByteArray("[Query]\nMaxReplyMB=1024\n")
            << "127.0.0.1|VQUNA97|TEST1|PLUME384|T1G1|MyServiceHistory|1024" << QStringList{};
    }
    void settingsFile() {
        QFETCH(QByteArray, file);
        QFETCH(QString, expected);
        QFETCH(QStringList, warnings);
        const QString path = Write("s.ini", file);
        QVERIFY(!path.isEmpty());
        const SettingsResult r = Load(path);
        QVERIFY2(r.Ok, r.Error.c_str());
        const QuerySettings& s = r.Settings;
        QCOMPARE(QString::fromStdString(s.Host + "|" + s.Product + "|" + s.Server + "|" +
                                        s.Password + "|" + s.Group + "|" + s.Object + "|" +
                                        std::to_string(s.MaxReplyMB)),
                 expected);
        QStringList got;
        // Cuts off the file name that each warning starts with: path + ":3: not a key=value line"
        // becomes ":3: not a key=value line". The rows need not know the temporary path this way;
        // that the name is there at all is checked by WellFormed at the end.
        for (const std::string& w : r.Warnings)
            got << QString::fromStdString(w).mid(path.size());
        // Must stand before the loop, which uses one index for both lists: when the numbers
        // differ, the test ends here and does not read past the shorter list.
        QCOMPARE(got.size(), warnings.size());
        for (qsizetype i = 0; i < got.size(); ++i)
            QVERIFY2(got[i].startsWith(warnings[i]), qPrintable(got[i]));
        QVERIFY(WellFormed(r, path));
    }

    void badReplyBound_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("zero") << QByteArray("0");
        QTest::newRow("above the largest") << QByteArray("1025");
        QTest::newRow("negative") << QByteArray("-5");
        QTest::newRow("not a number") << QByteArray("lots");
        QTest::newRow("fraction") << QByteArray("1.5");
        QTest::newRow("empty") << QByteArray("");
        // Larger than any 64-bit integer can hold, so a conversion that wrapped round or cut the
        // number off could end up with something in range.
        QTest::newRow("huge") << QByteArray("99999999999999999999");
        QTest::newRow("control characters") << QByteArray("\x1b[31m");
    }
    void badReplyBound() {
        QFETCH(QByteArray, value);
        const QString path = Write("b.ini", "[Query]\nHost=10.0.0.1\nMaxReplyMB=" + value + "\n");
        const SettingsResult r = Load(path);
        QVERIFY(!r.Ok);
        const QString error = QString::fromStdString(r.Error);
        // A control character is refused in every setting before its own rule.
        const QString why = value.contains('\x1b') ? "holds the control character 0x1b"
                                                   : "must be a whole number of MiB from 1 to 1024";
        QVERIFY2(error.startsWith(path + ":3: MaxReplyMB " + why), r.Error.c_str());
        for (const char c : r.Error)
            QVERIFY(static_cast<unsigned char>(c) >= 0x20);

        // The same values on the command line are refused by the parser itself, before a file is
        // read. The wording is the same for all of them, the control character included, and the
        // empty value counts as a bad number and not as a missing one.
        CommandLine cli = ParseCommandLine({"--max-reply-mb", value.toStdString()});
        QCOMPARE(int(cli.Do), int(CommandLine::clError));
        QVERIFY2(QString::fromStdString(cli.Error).startsWith(
                     "option '--max-reply-mb' needs a whole number of MiB from 1 to 1024"),
                 cli.Error.c_str());
        for (const char c : cli.Error)
            QVERIFY(static_cast<unsigned char>(c) >= 0x20);
    }

    // TLS is yes or no in any case; anything else refuses the file.
    void tlsSetting_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("tls"); // -1: refused
        QTest::newRow("yes") << QByteArray("yes") << 1;
        QTest::newRow("upper case") << QByteArray("YES") << 1;
        QTest::newRow("no") << QByteArray("No") << 0;
        QTest::newRow("one") << QByteArray("1") << -1;
        QTest::newRow("true") << QByteArray("true") << -1;
        QTest::newRow("empty") << QByteArray("") << -1;
    }
    void tlsSetting() {
        QFETCH(QByteArray, value);
        QFETCH(int, tls);
        const QString path = Write("t.ini", "[Query]\nTLS=" + value + "\nCAFile=/c.pem\n");
        const SettingsResult r = Load(path);
        // A refused value must make Ok false and not quietly leave TLS off. An empty "TLS=" is
        // refused too, although an empty value is fine for text settings such as Server.
        QCOMPARE(r.Ok, tls >= 0);
        if (tls < 0) {
            QCOMPARE(QString::fromStdString(r.Error),
                     path + ":2: TLS must be yes or no, not '" + value + "'");
            return;
        }
        QCOMPARE(int(r.Settings.Tls), tls);
        QCOMPARE(r.Settings.CAFile, std::string("/c.pem"));
        // --tls turns it on whatever the file says; there is no option to turn
        // it off, nor one to skip the certificate check.
        const SettingsResult on =
            LoadSettings(ParseCommandLine({"--config", path.toStdString(), "--tls"}), Env({}));
        QVERIFY(on.Settings.Tls);
        QCOMPARE(int(ParseCommandLine({"--no-tls"}).Do), int(CommandLine::clError));
    }

    // OfferKeyring (the move offer's "Never") is yes or no like TLS; it is on
    // when the file does not say.
    void offerKeyringSetting_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("offer"); // -1: refused
        // Without the line the setting is 1. The other rows put the line second in the file, which
        // is the ":2:" in the expected error.
        QTest::newRow("missing") << QByteArray() << 1;
        QTest::newRow("no") << QByteArray("OfferKeyring=no\n") << 0;
        QTest::newRow("upper case") << QByteArray("offerkeyring=YES\n") << 1;
        QTest::newRow("never") << QByteArray("OfferKeyring=never\n") << -1;
    }
    void offerKeyringSetting() {
        QFETCH(QByteArray, line);
        QFETCH(int, offer);
        const QString path = Write("o.ini", "[Query]\n" + line);
        const SettingsResult r = Load(path);
        QCOMPARE(r.Ok, offer >= 0);
        if (offer < 0)
            QCOMPARE(QString::fromStdString(r.Error),
                     path + ":2: OfferKeyring must be yes or no, not 'never'");
        else
            QCOMPARE(int(r.Settings.OfferKeyring), offer);
    }

    // Follows one setting through its three sources: 64 with neither file nor option, 200 once the
    // default file says so, and 10 when the option stands against that file. The last two lines
    // take both ends of the allowed range, 1 and 1024.
    void replyBoundPrecedence() {
        QCOMPARE(LoadSettings(CommandLine{}, Env({})).Settings.MaxReplyMB, 64);
        Write("repair-history/repair-history.ini", "[Query]\nMaxReplyMB=200\n");
        QCOMPARE(LoadSettings(CommandLine{}, Env({})).Settings.MaxReplyMB, 200);
        const CommandLine cli = ParseCommandLine({"--max-reply-mb=10"});
        QCOMPARE(int(cli.Do), int(CommandLine::clRun));
        QCOMPARE(LoadSettings(cli, Env({})).Settings.MaxReplyMB, 10);
        QCOMPARE(*ParseCommandLine({"--max-reply-mb", "1"}).MaxReplyMB, 1);
        QCOMPARE(*ParseCommandLine({"--max-reply-mb", "1024"}).MaxReplyMB, 1024);
    }

    // Whoever may change the file may send the password elsewhere: refused.
    // Whoever may read it may read the password: a warning.
    void fileModes_data() {
        // The modes are octal literals. Group and others count alike in both rules: 0640 and 0604
        // warn, 0620 and 0602 refuse. Writing is refused with or without a password in the file,
        // while reading matters only when there is one.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("password");
        QTest::addColumn<QString>("outcome"); // accepted, warned, refused
        QTest::newRow("0600") << 0600 << true << "accepted";
        QTest::newRow("0400") << 0400 << true << "accepted";
        QTest::newRow("0644 with the password") << 0644 << true << "warned";
        QTest::newRow("0640 with the password") << 0640 << true << "warned";
        QTest::newRow("0604 with the password") << 0604 << true << "warned";
        QTest::newRow("0644 without a password") << 0644 << false << "accepted";
        QTest::newRow("0666") << 0666 << true << "refused";
        QTest::newRow("0666 without a password") << 0666 << false << "refused";
        QTest::newRow("0620") << 0620 << false << "refused";
        QTest::newRow("0602") << 0602 << false << "refused";
    }
    void fileModes() {
        QFETCH(int, mode);
        QFETCH(bool, password);
        QFETCH(QString, outcome);
        const QByteArray content =
            password ? "[Query]\nHost=10.0.0.1\nPassword=Secret\n" : "[Query]\nHost=10.0.0.1\n";
        const QString path = Write("m.ini", content, mode_t(mode));
        const SettingsResult r = Load(path);
        if (outcome == "refused") {
            QVERIFY(!r.Ok);
            // QString::number with base 8 writes 0666 as "666", so the leading 0 belongs to the
            // expected text.
            QVERIFY2(QString::fromStdString(r.Error).contains(
                         "can be changed by other users (mode 0" + QString::number(mode, 8) + ")"),
                     r.Error.c_str());
            QVERIFY2(QString::fromStdString(r.Error).endsWith("chmod 600 " + path),
                     r.Error.c_str());
            return;
        }
        QVERIFY2(r.Ok, r.Error.c_str());
        QCOMPARE(r.Settings.Host, std::string("10.0.0.1"));
        if (outcome == "accepted") {
            QVERIFY(r.Warnings.empty());
            return;
        }
        QCOMPARE(r.Warnings.size(), std::size_t(1));
        // Compared whole, as the user is meant to copy the chmod command from its end. The
        // password is used all the same, as the line after shows: a file that others can read is
        // reported but not refused.
        QCOMPARE(QString::fromStdString(r.Warnings[0]),
                 path + ":3: holds the password and other users can read the file (mode 0" +
                     QString::number(mode, 8) + "): run chmod 600 " + path);
        QCOMPARE(r.Settings.Password, std::string("Secret"));
    }

    void fileOfAnotherUserIsRefused() {
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        const QString path = Write("theirs.ini", "[Query]\nHost=10.0.0.1\n");
        // chown takes plain numbers, so no account with this id has to exist. The mode stays 0600,
        // which leaves the owner as the only thing to refuse; root could read the file without
        // trouble.
        QCOMPARE(::chown(path.toLocal8Bit().constData(), 4242, 4242), 0);
        const SettingsResult r = Load(path);
        QVERIFY(!r.Ok);
        QVERIFY2(QString::fromStdString(r.Error).contains("belongs to another user (uid 4242)"),
                 r.Error.c_str());
    }

    // Nothing that is not a plain file of sane size is read: a FIFO or a
    // device would hold the start up or fill the memory.
    void onlyPlainFilesAreRead_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        // This row's kind is itself the path to load. /dev/zero never comes to an end, and opening
        // a FIFO for reading normally waits until somebody writes to it, so a loader without this
        // check would hang or run on and not merely fail.
        QTest::newRow("device") << "/dev/zero"
                                << "it is not a regular file";
        QTest::newRow("FIFO") << "fifo"
                              << "it is not a regular file";
        QTest::newRow("too large") << "large"
                                   << "it is larger than 1024 KiB";
        QTest::newRow("directory") << "directory"
                                   << "it is a directory";
    }
    void onlyPlainFilesAreRead() {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QString path = kind;
        if (kind == "fifo") {
            path = FConfigHome.filePath("fifo.ini");
            QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
        } else if (kind == "large") {
            // One MiB of ';' after the 8 bytes of the header line makes 1048584 bytes, 8 over the
            // limit of 1024 KiB. The long line would be a harmless comment, so only the size can
            // be the reason for the refusal.
            path = Write("large.ini", "[Query]\n" + QByteArray(1 << 20, ';'));
        } else if (kind == "directory") {
            path = FConfigHome.filePath("folder.ini");
            QVERIFY(QDir().mkpath(path));
        }
        const SettingsResult r = Load(path);
        QVERIFY(!r.Ok);
        QCOMPARE(QString::fromStdString(r.Error),
                 "cannot read settings file " + path + ": " + error);
        if (kind == "fifo")
            QFile::remove(path);
    }

    // A control character (C0 but the tab, DEL) in a value could go neither
    // into the request's XML nor onto a terminal: the file is refused, naming
    // the line and the key; a password is never shown.
    void controlCharactersRefused_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("error"); // after the file name
        // The length 5 is given because a plain C string would end at the NUL and leave just "pa".
        // This error ends without the "not '...'" part that the other rows have, since it would
        // show the password.
        QTest::newRow("NUL in Password") << QByteArray("Password") << QByteArray("pa\0ss", 5)
                                         << ":3: Password holds the control character 0x00, "
                                            "which no setting may hold";
        QTest::newRow("SOH in Group") << QByteArray("Group") << QByteArray("T1\x01G1")
                                      << ":3: Group holds the control character 0x01, which no "
                                         "setting may hold, not 'T1\\x01G1'";
        QTest::newRow("VT in Object") << QByteArray("Object") << QByteArray("My\x0bHistory")
                                      << ":3: Object holds the control character 0x0b, which no "
                                         "setting may hold, not 'My\\x0bHistory'";
        QTest::newRow("DEL in Host") << QByteArray("Host") << QByteArray("10.0.0.1\x7f")
                                     << ":3: Host holds the control character 0x7f, which no "
                                        "setting may hold, not '10.0.0.1\\x7f'";
    }
    void controlCharactersRefused() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QFETCH(QString, error);
        const QString path = Write("ctl.ini", "[Query]\nServer=S\n" + key + "=" + value + "\n");
        const SettingsResult r = Load(path);
        QVERIFY(!r.Ok);
        QCOMPARE(QString::fromStdString(r.Error), path + error);

        // The same from the command line and the environment.
        const std::string text = value.toStdString();
        // clean.ini holds no values at all, so a refusal can come only from the option or the
        // variable set here.
        CommandLine cli;
        cli.ConfigFile = Write("clean.ini", "[Query]\n").toStdString();
        cli.Group = text;
        QVERIFY(!LoadSettings(cli, Env({})).Ok);
        // The bad group has to go before the environment is tried, or the second load would be
        // refused for the group and prove nothing about the password.
        cli.Group.reset();
        const SettingsResult env = LoadSettings(cli, Env({{PasswordVariable, text}}));
        QVERIFY(!env.Ok);
        // The password must not appear in the error. The second half is for an empty text, which
        // find reports at position 0 in any string and never as npos.
        QVERIFY(env.Error.find(text) == std::string::npos || text.empty());
    }

    // The file is checked and read through one descriptor: while another
    // process swaps a symbolic link between the user's own file and a file
    // that others may write, every load either refuses or gives the checked
    // file's values, never the other file's.
    void swappedFileNeverRead() {
        const QString own = Write("swap/own.ini", "[Query]\nHost=10.0.0.1\n", 0600);
        const QString foreign = Write("swap/foreign.ini", "[Query]\nHost=10.6.6.6\n", 0666);
        QVERIFY(!own.isEmpty() && !foreign.isEmpty());
        const QString folder = QFileInfo(own).path();
        const QString link = folder + "/settings.ini";
        QVERIFY(QFile::link(own, link));
        QProcess swapper;
        swapper.setWorkingDirectory(folder);
        // Each new link is made under a temporary name and then renamed over settings.ini. The
        // rename replaces the name in one step, so the link exists at each moment and leads to one
        // file or the other; a refusal is then not just a missing file.
        swapper.start("sh",
                      {"-c", "while :; do ln -sfn own.ini a.tmp && mv -Tf a.tmp settings.ini;"
                             " ln -sfn foreign.ini b.tmp && mv -Tf b.tmp settings.ini; done"});
        QVERIFY(swapper.waitForStarted());
        int own_ = 0, refused = 0;
        // Stops as soon as both outcomes have been seen 20 times, and after 2000 loads at the
        // latest, so that a machine on which the swaps are rare does not keep the test going for
        // ever.
        for (int i = 0; i < 2000 && (own_ < 20 || refused < 20); ++i) {
            const SettingsResult r = Load(link);
            if (!r.Ok) {
                ++refused;
                continue;
            }
            QCOMPARE(r.Settings.Host, std::string("10.0.0.1"));
            ++own_;
        }
        // The shell loops without end, so it has to be killed. Waiting for it makes sure that it
        // no longer touches the folder when the test returns.
        swapper.kill();
        swapper.waitForFinished();
        // If only one outcome came up, the loads never met both targets of the link and the
        // comparison in the loop proved little. The counts are printed to show which one was
        // missing.
        QVERIFY2(own_ > 0 && refused > 0,
                 qPrintable(QString("own %1, refused %2").arg(own_).arg(refused)));
    }

    // TIniFile puts a bare file name in its own folder; --config means the
    // file named, relative to the working directory.
    void relativeConfigName() {
        Write("repair-history/here.ini", "[Query]\nHost=10.0.0.1\n");
        QTemporaryDir work;
        const QString saved = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        QFile f("here.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Query]\nHost=10.0.0.2\n");
        f.close();
        // The file is not made through Write, so its mode depends on the umask: with 002 it would
        // be 0664, which others may write, and the load would refuse it.
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        const SettingsResult r = LoadSettings(ParseCommandLine({"--config", "here.ini"}), Env({}));
        // Put back before the result is checked, since a failed check returns at once and would
        // leave later tests in a folder that is deleted with work.
        QDir::setCurrent(saved);
        QVERIFY2(r.Ok, r.Error.c_str());
        QCOMPARE(r.Settings.Host, std::string("10.0.0.2"));
    }

    // What a key gives is what the file must hold for the value to read back
    // as it is, blanks and quotes at its ends included.
    void everyKeyReadsBackWhatItGives() {
        // The values are picked for their ends: a blank and a tab, a pair of quotes, a quote
        // standing alone. Written bare, the loader would trim or unquote some of them, so Give has
        // to add quotes where they are needed.
        QuerySettings s;
        s.Host = "10.0.0.3";
        s.Product = " padded\t";
        s.Server = "\"quoted\"";
        s.Password = "p,w;#\\";
        s.Group = "'G'";
        s.Object = "\"";
        s.MaxReplyMB = 77;
        s.Tls = true;
        s.CAFile = " /certs/our ca.pem";
        s.RecentNumbers = 7;
        QByteArray file = "[Query]\n";
        // Goes through the program's own table of keys, so a new key gets into the file by itself.
        // The comparison below names its fields one by one: a new setting is compared only after
        // it is given a value above and added to both sides there.
        for (const TSettingKey& key : SettingKeys())
            file += QByteArray(key.Name) + "=" + QByteArray::fromStdString(key.Give(s)) + "\n";
        const SettingsResult r = Load(Write("all.ini", file));
        QVERIFY2(r.Ok, r.Error.c_str());
        QVERIFY(r.Warnings.empty());
        const QuerySettings& t = r.Settings;
        QCOMPARE(t.Host + "|" + t.Product + "|" + t.Server + "|" + t.Password + "|" + t.Group +
                     "|" + t.Object + "|" + std::to_string(t.MaxReplyMB) + "|" +
                     (t.Tls ? "yes" : "no") + "|" + t.CAFile + "|" +
                     std::to_string(t.RecentNumbers),
                 s.Host + "|" + s.Product + "|" + s.Server + "|" + s.Password + "|" + s.Group +
                     "|" + s.Object + "|77|yes|" + s.CAFile + "|7");
    }

    // Where the settings of a run come from: the file the panel saves to,
    // and which values the command line and the environment give instead.
    void originOfTheSettings_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("password"); // environment; "-" for unset
        QTest::addColumn<QString>("overrides");
        QTest::newRow("none") << QStringList{} << "-"
                              << "";
        // The expected order is that of the settings and not of the command line: --group comes
        // first in the arguments but Host first in the list. The next row shows the same with its
        // options in reverse.
        QTest::newRow("options") << QStringList{"--group", "G", "--host=10.0.0.1", "--max-reply-mb",
                                                "8"}
                                 << "-"
                                 << "Host --host,Group --group,MaxReplyMB --max-reply-mb";
        QTest::newRow("every text option")
            << QStringList{"--object", "O", "--server", "S", "--product", "P"} << "-"
            << "Product --product,Server --server,Object --object";
        QTest::newRow("TLS options") << QStringList{"--ca-file", "/etc/our-ca.pem", "--tls"} << "-"
                                     << "TLS --tls,CAFile --ca-file";
        QTest::newRow("environment password") << QStringList{} << "secret"
                                              << "Password REPAIR_HISTORY_PASSWORD";
        QTest::newRow("empty environment password") << QStringList{} << ""
                                                    << "";
    }
    void originOfTheSettings() {
        QFETCH(QStringList, args);
        QFETCH(QString, password);
        QFETCH(QString, overrides);
        std::map<std::string, std::string> env;
        if (password != "-")
            env[PasswordVariable] = password.toStdString();
        const CommandLine cli = ParseCommandLine(Args(args));
        QCOMPARE(int(cli.Do), int(CommandLine::clRun));

        // No settings file yet: the default one is where a save goes.
        const SettingsResult r = LoadSettings(cli, Env(env));
        QVERIFY2(r.Ok, r.Error.c_str());
        // Origin.File is where a save would go, so it is set even though no file exists yet.
        QCOMPARE(r.Origin.File, DefaultSettingsFile());
        QStringList given;
        for (const TSettingOverride& o : r.Origin.Overrides) {
            given << QString::fromStdString(o.Key + " " + o.By);
            // Override must return the entry in the list itself and not a copy, so the addresses
            // are compared. For a key that nothing overrides it returns null, as the check after
            // the loop shows.
            QVERIFY(r.Origin.Override(o.Key) == &o);
        }
        QCOMPARE(given.join(','), overrides);
        QVERIFY(!r.Origin.Override("Nothing"));

        CommandLine withConfig = cli;
        withConfig.ConfigFile = Write("given.ini", "[Query]\n").toStdString();
        QCOMPARE(LoadSettings(withConfig, Env(env)).Origin.File, *withConfig.ConfigFile);
    }

    // A save changes the lines of the keys whose values differ from what
    // the file gives, adds the missing ones to [Query], and keeps every
    // other byte: comments, other sections, line ends, repeated keys.
    void saveKeepsTheRestOfTheFile() {
        const QString path = Write("keep.ini",
                                   "; mine\r\n"
                                   "[Query]\r\n"
                                   "  host = 10.0.0.1 \r\n"
                                   "Product=VQUNA97\r\n"
                                   "Host=10.0.0.2\r\n"
                                   "MaxReplyMB=16\r\n"
                                   "[Other]\r\n"
                                   "Server=elsewhere\r\n",
                                   0644);
        // Each key takes a different way: Host changes its line, Product equals the file's value
        // and leaves its line alone, Server is missing and is added, and Group is missing but
        // equals the default T1G1, so nothing is added for it.
        QuerySettings s;
        s.Host = "api.example.com";
        s.Product = "VQUNA97";
        s.Server = " two words ";
        s.Group = "T1G1";
        std::string error;
        QVERIFY2(
            SaveSettingsFile(path.toStdString(), s, {"Host", "Product", "Server", "Group"}, error),
            error.c_str());
        // The host line keeps its indent and its lower-case name but loses the blanks around '='
        // and after the value. The second Host stays, since only the first counts in a load.
        // Server goes to the end of [Query], in quotes for its outer blanks and with the file's CR
        // LF, and the Server under [Other] is not mistaken for it.
        QCOMPARE(FileBytes(path), QByteArray("; mine\r\n"
                                             "[Query]\r\n"
                                             "  host=api.example.com\r\n"
                                             "Product=VQUNA97\r\n"
                                             "Host=10.0.0.2\r\n"
                                             "MaxReplyMB=16\r\n"
                                             "Server=\" two words \"\r\n"
                                             "[Other]\r\n"
                                             "Server=elsewhere\r\n"));
        // The file began as 0644, so a save also closes it to other users.
        QCOMPARE(Mode(path), mode_t(0600));
        const SettingsResult r = Load(path);
        QVERIFY2(r.Ok, r.Error.c_str());
        QCOMPARE(r.Settings.Host, s.Host);
        QCOMPARE(r.Settings.Server, s.Server);
        // MaxReplyMB was not among the keys handed to the save, so the file's 16 stays whatever s
        // holds.
        QCOMPARE(r.Settings.MaxReplyMB, 16);
    }

    // Whatever a field holds, the saved file gives it back.
    void savedValuesReadBack_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "T1G2";
        QTest::newRow("empty") << "";
        QTest::newRow("blanks at the ends") << "  a b\t";
        QTest::newRow("in quotes") << "\"q\"";
        QTest::newRow("one quote") << "'";
        QTest::newRow("comment signs and =") << ";a#b=c,d\\";
        QTest::newRow("UTF-8") << QString::fromUtf8("Größe ✓");
    }
    void savedValuesReadBack() {
        QFETCH(QString, value);
        // The file has a Group line but no Password line, so one save takes both ways of writing a
        // value: replacing a line and adding one. The empty password must be written too, or the
        // load would give the default in its place.
        const QString path = Write("back.ini", "[Query]\nGroup=old\n");
        QuerySettings s;
        s.Password = value.toStdString();
        s.Group = value.toStdString();
        std::string error;
        QVERIFY2(SaveSettingsFile(path.toStdString(), s, {"Password", "Group"}, error),
                 error.c_str());
        const SettingsResult r = Load(path);
        QVERIFY2(r.Ok, r.Error.c_str());
        QVERIFY(r.Warnings.empty());
        QCOMPARE(QString::fromStdString(r.Settings.Password), value);
        QCOMPARE(QString::fromStdString(r.Settings.Group), value);
    }

    // A missing file is made, and its folders, private whatever the umask;
    // only values that differ from the defaults go in.
    void saveMakesFileAndFolders() {
        // Placed below repair-history so that cleanup removes the new folders again.
        const QString path = FConfigHome.filePath("repair-history/a/b/settings.ini");
        QuerySettings s;
        s.Object = "Other";
        std::string error;
        // With the umask at 0 nothing is taken off the modes asked for, so the modes below are the
        // saver's own doing. Under 077 even a careless 0666 would look private. The old umask is
        // put back before a check can end the test.
        const mode_t before = ::umask(0);
        // All six keys are handed over, but only Object differs from its default, so the new file
        // holds that line alone under its header.
        const bool saved =
            SaveSettingsFile(path.toStdString(), s,
                             {"Host", "Product", "Server", "Password", "Group", "Object"}, error);
        ::umask(before);
        QVERIFY2(saved, error.c_str());
        QCOMPARE(FileBytes(path), QByteArray("[Query]\nObject=Other\n"));
        QCOMPARE(Mode(path), mode_t(0600));
        QCOMPARE(Mode(FConfigHome.filePath("repair-history/a")), mode_t(0700));
        QCOMPARE(Mode(FConfigHome.filePath("repair-history/a/b")), mode_t(0700));
    }

    // What cannot be saved is refused with its reason, at once, and the
    // file stays as it was.
    void saveRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("error");
        // Written as it is, this value would end its own line and put a section header of its own
        // into the file. No quoting helps in a format that is read line by line, so it has to be
        // refused.
        QTest::newRow("line break") << "file"
                                    << "Group"
                                    << "a\n[Evil]"
                                    << "Group holds a line break, which the file cannot hold";
        QTest::newRow("carriage return") << "file"
                                         << "Password"
                                         << "a\rb"
                                         << "Password holds a line break, which the file cannot "
                                            "hold";
        // The chain of key names in saveRefused has no case for this one, so the settings stay at
        // their defaults and the red is never used; the name in the list of keys is what gets
        // refused.
        QTest::newRow("no such setting") << "file"
                                         << "Colour"
                                         << "red"
                                         << "no setting Colour";
        QTest::newRow("FIFO") << "fifo"
                              << "Group"
                              << "G"
                              << "it is not a regular file";
        QTest::newRow("too large") << "large"
                                   << "Group"
                                   << "G"
                                   << "it is larger than 1024 KiB";
        QTest::newRow("folder is a file") << "under a file"
                                          << "Group"
                                          << "G" << FConfigHome.filePath("plain") + " is no folder";
        // What a load would refuse is refused with the load's words.
        QTest::newRow("control character")
            << "file"
            << "Group"
            << QString("a\x01"
                       "b")
            << "Group holds the control character 0x01, which no setting may hold";
        QTest::newRow("DEL in the password")
            << "file"
            << "Password" << QString("pw\x7f")
            << "Password holds the control character 0x7f, which no setting may hold";
        QTest::newRow("reply bound out of range")
            << "file"
            << "MaxReplyMB"
            << "0"
            << "MaxReplyMB must be " + QString::fromStdString(MaxReplyMBRule());
        // One above the top of the range. 0 is allowed and means off, unlike MaxReplyMB, which
        // starts at 1.
        QTest::newRow("recent numbers out of range")
            << "file"
            << "RecentNumbers"
            << "21"
            << "RecentNumbers must be a whole number from 0 (off) to 20";
        // The QString holds U+00FF, and the test turns it back through Latin-1 into the single
        // byte 0xff, which never occurs in UTF-8. The usual toStdString would have encoded it as
        // two valid bytes.
        QTest::newRow("not UTF-8")
            << "file"
            << "Object" << QString::fromLatin1("\xff") << "Object is not UTF-8";
        QTest::newRow("link to no file") << "dangling link"
                                         << "Group"
                                         << "G"
                                         << "it is a symbolic link that leads to no file";
        // The kernel's own folders take no file, whoever asks.
        QTest::newRow("link into /proc") << "link into /proc"
                                         << "Group"
                                         << "G"
                                         << "it is a symbolic link to /proc/";
        QTest::newRow("link into a read-only folder")
            << "link into a read-only folder"
            << "Group"
            << "G"
            << "it is a symbolic link to " + FConfigHome.filePath("locked/settings.ini") +
                   ", whose folder " + FConfigHome.filePath("locked") +
                   " cannot be written (permission denied)";
    }
    void saveRefused() {
        QFETCH(QString, kind);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, error);
        // Each kind sets up its own obstacle. before is filled only where there is a file whose
        // content must survive the refused save.
        QString path;
        QByteArray before;
        if (kind == "fifo") {
            path = FConfigHome.filePath("save-fifo.ini");
            QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
        } else if (kind == "large") {
            before = "[Query]\n" + QByteArray(1 << 20, ';');
            path = Write("large.ini", before);
        } else if (kind == "under a file") {
            // plain is a file, so it cannot be the folder that settings.ini would need.
            Write("plain", "x");
            path = FConfigHome.filePath("plain/settings.ini");
        } else if (kind == "dangling link") {
            path = FConfigHome.filePath("dangling.ini");
            QVERIFY(QFile::link(FConfigHome.filePath("gone/settings.ini"), path));
        } else if (kind == "link into /proc") {
            path = FConfigHome.filePath("proc.ini");
            // The comm entry of this very process exists and can be opened, so the link is not a
            // dangling one, and the refusal has to come from where it leads.
            QVERIFY(QFile::link(QString("/proc/%1/comm").arg(::getpid()), path));
        } else if (kind == "link into a read-only folder") {
            // Whoever may write anywhere is not refused here.
            if (::geteuid() == 0)
                QSKIP("root writes into any folder");
            before = "[Query]\nGroup=G0\n";
            const QString target = Write("locked/settings.ini", before);
            // Mode 0500 lets the user enter and read the folder but make no new file in it. The
            // settings file itself stays writable, so the refusal is about the folder, where the
            // replacement would have to be put.
            QCOMPARE(::chmod(FConfigHome.filePath("locked").toLocal8Bit().constData(), 0500), 0);
            path = FConfigHome.filePath("locked.ini");
            QVERIFY(QFile::link(target, path));
        } else {
            before = "[Query]\nGroup=G0\n";
            path = Write("refused.ini", before);
        }
        QuerySettings s;
        if (key == "Group")
            s.Group = value.toStdString();
        else if (key == "Password")
            s.Password = value.toStdString();
        else if (key == "Object")
            s.Object = value.toLatin1().toStdString();
        else if (key == "MaxReplyMB")
            s.MaxReplyMB = value.toInt();
        else if (key == "RecentNumbers")
            s.RecentNumbers = value.toInt();
        std::string why;
        const bool saved = SaveSettingsFile(path.toStdString(), s, {key.toStdString()}, why);
        // Opened again before the checks: a failed one would return and leave a folder whose
        // content cannot be deleted with the temporary directory.
        if (kind == "link into a read-only folder")
            QCOMPARE(::chmod(FConfigHome.filePath("locked").toLocal8Bit().constData(), 0700), 0);
        QVERIFY(!saved);
        // The reason is compared by its start, since some rows give only the first part, such as
        // the link to /proc/ with the process number after it.
        QVERIFY2(QString::fromStdString(why).startsWith("cannot save settings file " + path + ": " +
                                                        error),
                 why.c_str());
        QVERIFY(why.find('\n') == std::string::npos);
        if (!before.isEmpty()) {
            // For the link into the read-only folder both calls follow the link, so they check the
            // file it leads to.
            QCOMPARE(FileBytes(path), before);
            QCOMPARE(Mode(path), mode_t(0600));
        }
        // Removes the link or the FIFO itself and not the file a link leads to. These names lie
        // outside the folder that cleanup empties.
        if (kind == "fifo" || kind.contains("link"))
            QFile::remove(path);
    }

    // A settings file kept as a link (as dotfile managers keep it) stays
    // that link: the file it leads to is replaced, atomically, in its own
    // folder, private, and reads back as saved.
    void saveKeepsTheLink_data() {
        QTest::addColumn<QString>("linkText"); // %1: the dotfiles folder
        QTest::addColumn<bool>("chain");
        QTest::newRow("absolute") << "%1/repair-history.ini" << false;
        // A relative link counts from the folder it lies in, here linked, and not from the working
        // directory. A saver that resolved it from the wrong place would look for the file
        // elsewhere.
        QTest::newRow("relative") << "../dotfiles/repair-history.ini" << false;
        QTest::newRow("link to a link") << "%1/repair-history.ini" << true;
    }
    void saveKeepsTheLink() {
        QFETCH(QString, linkText);
        QFETCH(bool, chain);
        const QString dotfiles = FConfigHome.filePath("dotfiles");
        const QString target =
            Write("dotfiles/repair-history.ini", "; managed\n[Query]\nHost=10.0.0.1\n", 0644);
        QVERIFY(QDir().mkpath(FConfigHome.filePath("linked")));
        const QString path = FConfigHome.filePath("linked/repair-history.ini");
        // arg puts the folder in for %1; the relative text has no such mark and stays as it is.
        const QByteArray text = linkText.arg(dotfiles).toLocal8Bit();
        // With a chain, repair-history.ini leads to hop.ini and that one to the target, so the
        // saver has to follow more than one link. Without it the first link already holds the
        // target's text.
        const QByteArray first =
            chain ? FConfigHome.filePath("linked/hop.ini").toLocal8Bit() : text;
        QCOMPARE(::symlink(first.constData(), path.toLocal8Bit().constData()), 0);
        if (chain)
            QCOMPARE(::symlink(text.constData(), first.constData()), 0);

        QuerySettings s;
        s.Host = "api.example.com";
        std::string error;
        QVERIFY2(SaveSettingsFile(path.toStdString(), s, {"Host"}, error), error.c_str());

        QVERIFY(QFileInfo(path).isSymLink());
        QCOMPARE(QFileInfo(path).canonicalFilePath(), QFileInfo(target).canonicalFilePath());
        // readlink writes no closing NUL. The zeroed buffer, with one byte held back from the
        // call, supplies it, and the QByteArray made from it below ends where the link text ends.
        char link[4096] = {};
        QVERIFY(::readlink(path.toLocal8Bit().constData(), link, sizeof link - 1) > 0);
        // The text of the link must be the same byte for byte, so a relative link stays relative
        // and a chain still goes through hop.ini.
        QCOMPARE(QByteArray(link), first);
        QCOMPARE(FileBytes(target), QByteArray("; managed\n[Query]\nHost=api.example.com\n"));
        QCOMPARE(Mode(target), mode_t(0600));
        // The file is replaced by way of its folder, so this checks that nothing was left behind
        // there. Hidden names are listed too, as a temporary file may well start with a dot.
        QCOMPARE(QDir(dotfiles).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"repair-history.ini"});
        QCOMPARE(QDir(FConfigHome.filePath("linked"))
                     .entryList(QDir::Files | QDir::System | QDir::Hidden),
                 chain ? QStringList({"hop.ini", "repair-history.ini"})
                       : QStringList{"repair-history.ini"});
        const SettingsResult r = Load(path);
        QVERIFY2(r.Ok, r.Error.c_str());
        QCOMPARE(r.Settings.Host, s.Host);
        // The rows use the same folders and link names, and symlink fails on a name that exists.
        // cleanup does not reach these folders, so the row removes them itself.
        QDir(dotfiles).removeRecursively();
        QDir(FConfigHome.filePath("linked")).removeRecursively();
    }

    void hostCheck_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("refusal"); // empty: taken
        QTest::newRow("dotted address") << "10.0.0.5"
                                        << "";
        QTest::newRow("loopback") << "127.0.0.1"
                                  << "";
        QTest::newRow("one label") << "localhost"
                                   << "";
        QTest::newRow("name") << "api.example.com"
                              << "";
        QTest::newRow("digits and hyphens inside") << "3com-2.x9.example"
                                                   << "";
        QTest::newRow("63-character label") << QString(63, 'a') + ".example"
                                            << "";
        // Three labels of 63 and one of 61 characters with three dots make 189 + 61 + 3 = 253, the
        // longest name taken. With 62 in the last label it is the refused 254 further down.
        QTest::newRow("253 characters") << QString(63, 'a') + "." + QString(63, 'b') + "." +
                                               QString(63, 'c') + "." + QString(61, 'd')
                                        << "";
        QTest::newRow("IPv6 loopback") << "::1"
                                       << "";
        QTest::newRow("IPv6 in brackets") << "[::1]"
                                          << "";
        QTest::newRow("IPv6 with letters") << "2001:DB8::a"
                                           << "";
        QTest::newRow("IPv6 with a zone") << "fe80::1%eth0"
                                          << "";
        QTest::newRow("IPv4-mapped IPv6") << "::ffff:10.0.0.5"
                                          << "";
        const QString notIPv6 = "\" is not an IPv6 address such as ::1, [::1] or fe80::1%eth0: ";
        const QString groups = "an IPv6 address is up to eight groups of one to four hexadecimal "
                               "digits between colons, with at most one \"::\" for a run of zero "
                               "groups.";
        QTest::newRow("two double colons") << "1::2::3"
                                           << "Host \"1::2::3" + notIPv6 + groups;
        QTest::newRow("group too long") << "12345::1"
                                        << "Host \"12345::1" + notIPv6 + groups;
        QTest::newRow("not hexadecimal") << "fe80::g"
                                         << "Host \"fe80::g" + notIPv6 + groups;
        // A colon is enough to have the text judged as an IPv6 address, so an IPv4 address with a
        // port gets that explanation and not the one about dotted addresses.
        QTest::newRow("host and port") << "10.0.0.5:10224"
                                       << "Host \"10.0.0.5:10224" + notIPv6 + groups;
        QTest::newRow("open bracket")
            << "[::1"
            << "Host \"[::1" + notIPv6 + "brackets go around the whole address, as in [::1].";
        QTest::newRow("bracket with a port")
            << "[::1]:10224"
            << "Host \"[::1]:10224" + notIPv6 +
                   "brackets go around the whole address, as in [::1].";
        QTest::newRow("empty zone")
            << "fe80::1%"
            << "Host \"fe80::1%" + notIPv6 +
                   "a zone after '%' names a network interface, such as eth0.";
        QTest::newRow("empty") << ""
                               << "Host is empty: enter the API host's name or its dotted IPv4 "
                                  "address.";
        // Closes the quotation that each expected text opens before the host, and is followed by
        // the one rule that was broken.
        const QString neither = "\" is neither a host name such as api.example.com nor a dotted "
                                "IPv4 address such as 10.0.0.5: ";
        const QString address = "an address is four numbers from 0 to 255 with dots between; "
                                "hexadecimal, octal and shortened forms such as 127.1 are not "
                                "taken.";
        // The C library's lenient forms of 127.0.0.1, letters in them or not,
        // are refused alike.
        for (const char* lenient : {"127.1", "0x7f.0.0.1", "0X7F.0.0.1", "0177.0.0.1", "0x7f000001",
                                    "2130706433", "127.0.0.0x1", "api.example.123"})
            QTest::newRow(lenient) << lenient << "Host \"" + QString(lenient) + neither + address;
        // Taken as a name because its last part, com, is not a number. The refused rows above all
        // end in a number, decimal or with 0x, and get the address rule even when the rest looks
        // like a name, as in api.example.123.
        QTest::newRow("hexadecimal-looking name") << "0x7f.example.com"
                                                  << "";
        QTest::newRow("number out of range") << "10.0.0.256"
                                             << "Host \"10.0.0.256" + neither + address;
        QTest::newRow("three numbers") << "10.0.5"
                                       << "Host \"10.0.5" + neither + address;
        // Some readers take a leading zero as octal, so the same text could mean different
        // addresses to different programs; it is refused even where, as with 05, both readings
        // agree.
        QTest::newRow("leading zero") << "10.0.0.05"
                                      << "Host \"10.0.0.05" + neither + address;
        QTest::newRow("digits only") << "12345"
                                     << "Host \"12345" + neither + address;
        QTest::newRow("blank") << " 10.0.0.5"
                               << "Host \" 10.0.0.5" + neither + address;
        QTest::newRow("blank in a name")
            << "api.example.com "
            << "Host \"api.example.com " + neither +
                   "a host name holds only letters, digits, hyphens and "
                   "dots.";
        QTest::newRow("underscore") << "my_host"
                                    << "Host \"my_host" + neither +
                                           "a host name holds only letters, digits, "
                                           "hyphens and dots.";
        QTest::newRow("not ASCII") << QString::fromUtf8("bücher.example")
                                   << QString::fromUtf8("Host \"bücher.example") + neither +
                                          "a host name holds only letters, digits, hyphens and "
                                          "dots.";
        QTest::newRow("empty label")
            << "api..example"
            << "Host \"api..example" + neither + "a part between dots is empty.";
        // The dot at the end leaves an empty last part, so a fully qualified name written that way
        // is refused like one with two dots in a row.
        QTest::newRow("trailing dot")
            << "example.com."
            << "Host \"example.com." + neither + "a part between dots is empty.";
        QTest::newRow("leading hyphen") << "-api.example"
                                        << "Host \"-api.example" + neither +
                                               "a part between dots starts or ends with a hyphen.";
        QTest::newRow("64-character label")
            << QString(64, 'a')
            << "Host \"" + QString(64, 'a') + neither +
                   "a part between dots has more than 63 characters.";
        const QString longName = QString(63, 'a') + "." + QString(63, 'b') + "." +
                                 QString(63, 'c') + "." + QString(62, 'd');
        QTest::newRow("254 characters")
            << longName
            << "Host \"" + longName + neither + "a host name has 253 characters at most.";
        // The refused host is shown with its escape character spelled out as \x1b, so the message
        // can go to a terminal without moving the cursor or clearing the screen.
        QTest::newRow("control character")
            << "a\x1b[2Jb"
            << "Host \"a\\x1b[2Jb" + neither +
                   "a host name holds only letters, digits, hyphens and dots.";
    }
    void hostCheck() {
        QFETCH(QString, host);
        QFETCH(QString, refusal);
        // An empty answer means that the host is taken. The texts are compared whole, so a change
        // of wording in HostRefusal has to be made in the rows too.
        QCOMPARE(QString::fromStdString(HostRefusal(host.toStdString())), refusal);
    }
};

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_Settings.moc"
