/*
 * Runs a private D-Bus daemon and, on request, a gnome-keyring-daemon on it, and drives the Secret
 * Service there through secret-tool and direct D-Bus calls. Start comes first: it writes the bus
 * configuration into the temporary folder and learns the address that the other methods connect to
 * or hand to child processes. StartKeyring then polls with Store until an item can be saved. Both
 * daemons keep their files under that folder, and the destructor stops the keyring before the bus
 * it is connected to.
 */
#include "tests/support/SecretService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The daemons end with the test, whatever way it ends.
void EndWithParent(QProcess& Process) {
    // The modifier runs in the child between fork and exec, and the setting survives the exec.
    // Linux sends the signal when the thread that started the child ends, so the thread calling
    // Start or StartKeyring has to outlive the daemons.
    Process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

const char* const TestKeyringPassword = "test-keyring-password";

// A bus this process uses itself stays until the process ends.
QProcess* BusUntilExit = nullptr;

} // namespace

SessionBus::SessionBus() = default;

SessionBus::~SessionBus() {
    StopKeyring();
    if (!FBus)
        return;
    if (FInProcess) {
        // The process is neither stopped nor deleted here, since deleting a QProcess kills its
        // child; the parent-death signal ends the daemon later.
        BusUntilExit = FBus;
        return;
    }
    FBus->kill();
    FBus->waitForFinished(5000);
    delete FBus;
}

bool SessionBus::Start(const QString& PromptDisplay) {
    if (!FDir.isValid()) {
        Error = "no temporary folder";
        return false;
    }
    QDir().mkpath(FDir.filePath("services"));
    const QString config = FDir.filePath("bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        Error = "cannot write " + config;
        return false;
    }
    // Only the empty service folder: no service of the machine is started
    // on demand.
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                              "Configuration 1.0//EN\" "
                              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig>\n"
                              "  <type>session</type>\n"
                              "  <listen>unix:dir=%1</listen>\n"
                              "  <servicedir>%2</servicedir>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                              "    <allow eavesdrop=\"true\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n")
                   .arg(FDir.path(), FDir.filePath("services"))
                   .toUtf8());
    file.close();

    FBus = new QProcess;
    EndWithParent(*FBus);
    if (!PromptDisplay.isEmpty()) {
        const QString prompter =
            QStringLiteral("/usr/share/dbus-1/services/org.gnome.keyring.SystemPrompter.service");
        // The service file keeps its own name in the otherwise empty folder, so it is the one
        // service this bus can start on demand.
        if (!QFile::copy(prompter, FDir.filePath("services/" + QFileInfo(prompter).fileName()))) {
            Error = "no " + prompter + " (gcr)";
            return false;
        }
        // Services started by the bus inherit the daemon's environment, so the prompter's display
        // is set here and not on the keyring daemon.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", PromptDisplay);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("NO_AT_BRIDGE", "1");
        env.remove("WAYLAND_DISPLAY");
        FBus->setProcessEnvironment(env);
    }
    FBus->setProcessChannelMode(QProcess::SeparateChannels);
    // With unix:dir the daemon picks the socket name itself, so the address is known only from the
    // line it prints on descriptor 1. --nofork keeps the daemon as the direct child, which state()
    // and kill() depend on.
    FBus->start(QStringLiteral("dbus-daemon"),
                {"--config-file=" + config, "--nofork", "--print-address=1"});
    const QDeadlineTimer deadline(10000);
    // Waits in slices of 100 ms for a complete line, so a daemon that exits early ends the loop
    // before the 10 s limit; the empty line read then becomes the failure below.
    while (!FBus->canReadLine() && !deadline.hasExpired() && FBus->state() != QProcess::NotRunning)
        FBus->waitForReadyRead(100);
    FAddress = QString::fromUtf8(FBus->readLine()).trimmed();
    if (FAddress.isEmpty()) {
        Error = "dbus-daemon did not come up: " + QString::fromUtf8(FBus->readAllStandardError()) +
                FBus->errorString();
        return false;
    }
    return true;
}

void SessionBus::UseInThisProcess() {
    FInProcess = true;
    qputenv("DBUS_SESSION_BUS_ADDRESS", FAddress.toUtf8());
}

QProcessEnvironment SessionBus::Environment(QProcessEnvironment Env) const {
    Env.insert("DBUS_SESSION_BUS_ADDRESS", FAddress);
    return Env;
}

bool SessionBus::StartKeyring() {
    // A second call acts as a restart: the home folder is reused, so the keyring made earlier is
    // opened again, which is why the password is a constant.
    StopKeyring();
    const QString home = FDir.filePath("keyring-home");
    QDir().mkpath(home + "/runtime");
    QFile::setPermissions(home + "/runtime",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = Environment(QProcessEnvironment::systemEnvironment());
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    FKeyring = std::make_unique<QProcess>();
    EndWithParent(*FKeyring);
    FKeyring->setProcessEnvironment(env);
    // --unlock reads the login keyring's password on standard input and makes
    // the keyring when there is none yet.
    FKeyring->start(QStringLiteral("gnome-keyring-daemon"),
                    {"--foreground", "--unlock", "--components=secrets"});
    if (!FKeyring->waitForStarted(10000)) {
        Error = "gnome-keyring-daemon did not start: " + FKeyring->errorString();
        return false;
    }
    // No newline follows the password; closing the channel marks its end.
    FKeyring->write(TestKeyringPassword);
    FKeyring->waitForBytesWritten(10000);
    FKeyring->closeWriteChannel();

    const QDeadlineTimer deadline(20000);
    // The limit is checked only between tries, and each try runs secret-tool to its end. The
    // stored item stays in the keyring, so tests need other attributes for their own items.
    while (!deadline.hasExpired() && FKeyring->state() == QProcess::Running) {
        // The login keyring is there and unlocked once an item can be stored.
        if (Store({"purpose", "keyring-ready"}, "ready"))
            return true;
        QThread::msleep(50);
    }
    Error =
        "the Secret Service did not answer: " + QString::fromUtf8(FKeyring->readAllStandardError());
    return false;
}

void SessionBus::StopKeyring() {
    if (!FKeyring)
        return;
    FKeyring->terminate();
    if (!FKeyring->waitForFinished(5000)) {
        FKeyring->kill();
        FKeyring->waitForFinished(5000);
    }
    FKeyring.reset();
}

bool SessionBus::CallSecretService(const QString& Method, const QList<QVariant>& Arguments) {
    QDBusConnection bus = [this] {
#if defined(__SANITIZE_ADDRESS__)
        // As in the program: Qt's D-Bus thread, when started here, holds its
        // own data alone while it ends at exit, where LeakSanitizer skips it.
        __lsan::ScopedDisabler notCounted;
#endif
        // Qt keeps connections by name, so later calls get the one opened first.
        return QDBusConnection::connectToBus(FAddress, QStringLiteral("test-session"));
    }();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), Method);
    call.setArguments(Arguments);
    // Blocks for up to 10 s; a timeout also arrives as an error message.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        Error = Method + ": " + reply.errorMessage();
        return false;
    }
    return true;
}

bool SessionBus::LockKeyring() {
    // The list type matters: Qt sends it as an array of object paths, which is the signature the
    // Lock method takes.
    const QList<QDBusObjectPath> collections{
        QDBusObjectPath("/org/freedesktop/secrets/collection/login")};
    return CallSecretService(QStringLiteral("Lock"), {QVariant::fromValue(collections)});
}

std::optional<QByteArray> SessionBus::Lookup(const QStringList& Attributes) const {
    QProcess tool;
    tool.setProcessEnvironment(Environment(QProcessEnvironment::systemEnvironment()));
    tool.start(QStringLiteral("secret-tool"), QStringList{"lookup"} + Attributes);
    // A missing item shows as a nonzero exit code, so it gives the same nullopt as a failed start,
    // a crash or a timeout. After a timeout the local QProcess kills the tool when it goes out of
    // scope.
    if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}

bool SessionBus::Clear(const QStringList& Attributes) const {
    QProcess tool;
    tool.setProcessEnvironment(Environment(QProcessEnvironment::systemEnvironment()));
    tool.start(QStringLiteral("secret-tool"), QStringList{"clear"} + Attributes);
    return tool.waitForFinished(20000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

bool SessionBus::Store(const QStringList& Attributes, const QByteArray& Secret) const {
    QProcess tool;
    tool.setProcessEnvironment(Environment(QProcessEnvironment::systemEnvironment()));
    tool.start(QStringLiteral("secret-tool"),
               QStringList{"store", "--label=test item"} + Attributes);
    if (!tool.waitForStarted(10000))
        return false;
    // The secret goes through standard input, which keeps it off the command line, and closing the
    // channel ends it.
    tool.write(Secret);
    tool.waitForBytesWritten(10000);
    tool.closeWriteChannel();
    return tool.waitForFinished(20000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}
