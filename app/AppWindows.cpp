#include "app/AppWindows.h"

#include "app/TermSignals.h"
#include "app/config/AppState.h"
#include "app/config/Settings.h"
#include "app/windows/PasswordStore.h"
#include "app/windows/PopupMessage.h"
#include "app/windows/Unit1.h"
#include "app/windows/Unit2.h"
#include "net/TQuickMsg.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/ReadableText.h"
#include "toolkit/TzShowApp.h"
#include "toolkit/Utf8Text.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// Ends the run as a close would when the query window's X window is destroyed
// from outside (xdotool windowclose, a crashed window manager's cleanup): Qt
// does not notice, and the process would go on without a window, answering
// every later start.
class TWindowGoneFilter : public QAbstractNativeEventFilter {
public:
    explicit TWindowGoneFilter(QWidget& Window) : FWindow(Window) {}
    bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr*) override {
        if (EventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(Message);
        if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY)
            return false;
        const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(Message);
        if (FWindow.testAttribute(Qt::WA_WState_Created) &&
            destroyed->window == xcb_window_t(FWindow.internalWinId()))
            QCoreApplication::quit();
        return false;
    }

private:
    QWidget& FWindow;
};

std::atomic<bool> WindowLoopRunning{false};

// How long the end after a lost display waits for the aborted exchange to
// give back the user's exchange lock.
constexpr int LockGiveBackMs = 500;

// Qt ends the process when the connection to the display is lost: with
// exit() for X11 (this runs from atexit then), with _exit() for Wayland (this
// runs from the message Qt logs first). What a close does is done here: the
// exchange aborted and its lock given back (so no later query takes it for
// abandoned), the single-copy socket removed. No destructor runs after it, as
// the exchange worker may still be running.
void EndWithLostDisplay() {
    if (!WindowLoopRunning.exchange(false) || !Form1)
        return;
    Form1->QuickMsg->Abort();
    Form1->AppInfo->RemoveSocketFile();
    for (int waited = 0; Form1->QuickMsg->Phase() != epIdle && waited < LockGiveBackMs;
         waited += 10)
        ::usleep(10000);
    std::_Exit(1);
}

QtMessageHandler OtherMessageHandler = nullptr;

void WatchForLostWayland(QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
    if (OtherMessageHandler)
        OtherMessageHandler(Type, Context, Text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(Type, Context, Text)));
    // Qt's Wayland plugin says this right before it ends the process.
    if (Text.startsWith(QLatin1String("The Wayland connection")))
        EndWithLostDisplay();
}

// Whether a plugin file for Platform is in one of Folders: "libqxcb.so", or
// for Wayland "libqwayland-generic.so" and its kin.
bool PluginPresent(const std::vector<std::string>& Folders, const std::string& Platform) {
    const QString prefix = QStringLiteral("libq") + QString::fromStdString(Platform);
    for (const std::string& folder : Folders)
        for (const QString& file :
             QDir(QString::fromStdString(folder)).entryList({prefix + "*.so"}, QDir::Files))
            if (file == prefix + ".so" || file.at(prefix.size()) == u'-')
                return true;
    return false;
}

// Whether an X server answers on Display.
bool X11Answers(const char* Display) {
    xcb_connection_t* connection = xcb_connect(Display, nullptr);
    const bool answers = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    return answers;
}

// Whether a Wayland compositor listens on Socket (a name in RuntimeDir, or
// a path).
bool WaylandAnswers(const std::string& Socket, const char* RuntimeDir) {
    std::string path = Socket;
    if (path.empty() || path.front() != '/') {
        if (!RuntimeDir || !*RuntimeDir)
            return false;
        path = std::string(RuntimeDir) + "/" + path;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answers =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

// Where Qt looks for its platform plugins, each a "platforms" folder.
std::vector<std::string> PlatformPluginFolders() {
    std::vector<std::string> folders;
    const auto add = [&](const char* Name, const QString& Below) {
        if (const char* value = std::getenv(Name))
            for (const QString& folder :
                 QString::fromLocal8Bit(value).split(u':', Qt::SkipEmptyParts))
                folders.push_back((folder + Below).toStdString());
    };
    add("QT_QPA_PLATFORM_PLUGIN_PATH", QString());
    add("QT_PLUGIN_PATH", QStringLiteral("/platforms"));
    folders.push_back((QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"))
                          .toStdString());
    return folders;
}

} // namespace

std::string UsableDisplayPlatform(const std::function<const char*(const char*)>& GetEnv,
                                  const std::vector<std::string>& PluginFolders,
                                  std::string& Error) {
    const auto env = [&](const char* Name) -> std::string {
        const char* value = GetEnv(Name);
        return value ? value : "";
    };
    const std::string chosen = env("QT_QPA_PLATFORM");
    // A platform asked for by name that needs no display server (offscreen,
    // vnc, ...) is Qt's to load.
    std::vector<std::string> asked;
    for (const QString& entry : QString::fromStdString(chosen).split(u';', Qt::SkipEmptyParts))
        asked.push_back(entry.section(u':', 0, 0).trimmed().toStdString());
    for (const std::string& name : asked)
        if (name != "xcb" && name != "wayland")
            return chosen;

    const std::string wayland = env("WAYLAND_DISPLAY");
    const std::string x11 = env("DISPLAY");
    const bool wantWayland =
        asked.empty() || std::find(asked.begin(), asked.end(), "wayland") != asked.end();
    const bool wantX11 =
        asked.empty() || std::find(asked.begin(), asked.end(), "xcb") != asked.end();
    std::vector<std::string> usable;
    std::string missing;
    if (wantWayland && !wayland.empty()) {
        if (!PluginPresent(PluginFolders, "wayland"))
            missing = "Qt's Wayland platform plugin is not installed (install qt6-wayland)";
        else if (WaylandAnswers(wayland, GetEnv("XDG_RUNTIME_DIR")))
            usable.push_back("wayland");
        else
            missing = "no Wayland compositor answers on " + wayland;
    }
    if (wantX11 && !x11.empty()) {
        if (!PluginPresent(PluginFolders, "xcb")) {
            if (missing.empty())
                missing = "Qt's X11 platform plugin is not installed (install libqt6gui6)";
        } else if (X11Answers(x11.c_str())) {
            usable.push_back("xcb");
        } else if (missing.empty()) {
            missing = "no X server answers on display " + x11;
        }
    }
    if (!usable.empty()) {
        // Wayland first where both answer and the user named neither.
        std::string list;
        for (const std::string& name : usable)
            list += (list.empty() ? "" : ";") + name;
        return list;
    }
    if (missing.empty())
        missing = asked.empty()
                      ? "neither WAYLAND_DISPLAY nor DISPLAY is set"
                      : "QT_QPA_PLATFORM=" + chosen +
                            " names a display that is not there (WAYLAND_DISPLAY=" + wayland +
                            ", DISPLAY=" + x11 + ")";
    Error = "No display to show the window on: " + missing +
            ". Start it in a desktop session, or query without a window (--query).";
    return {};
}

AppWindows::AppWindows() : FReadable(std::make_unique<TReadableTextFilter>()) {
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(FReadable.get());
    try {
        SetApplicationTitle(ApplicationTitle);
        Form1 = new TForm1;
        SetApplicationWindow(Form1);
        PopupMessageDlg = new TPopupMessageDlg(Form1);
        PopupMessageDlg->OnCancel = [] {
            if (Form1)
                Form1->CancelQuery();
        };
        XMLViewDlg = new TXMLViewDlg;
    } catch (...) {
        Release();
        throw;
    }
}

AppWindows::~AppWindows() {
    Release();
}

void AppWindows::Release() {
    delete XMLViewDlg;
    XMLViewDlg = nullptr;
    delete PopupMessageDlg;
    PopupMessageDlg = nullptr;
    SetApplicationWindow(nullptr);
    delete Form1;
    Form1 = nullptr;
}

std::string OptionNames(const std::vector<std::string>& Args) {
    std::vector<std::string> names;
    for (const std::string& arg : Args) {
        if (arg.size() < 2 || arg[0] != '-')
            continue;
        const std::string name = TerminalText(arg.substr(0, arg.find('=')));
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

int RunWindowMode(const char* ProgramPath, const SettingsResult& Loaded,
                  const std::function<void()>& Shown, const std::vector<std::string>& Args) {
    std::string noDisplay;
    const std::string platform =
        UsableDisplayPlatform(std::getenv, PlatformPluginFolders(), noDisplay);
    if (platform.empty()) {
        std::fprintf(stderr, "repair-history: %s\n", noDisplay.c_str());
        return ExitNoDisplay;
    }
    qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platform));
    // The launcher's activation token, read before Qt takes it for itself:
    // a running copy needs it to come to the front.
    QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (token.isEmpty())
        token = qgetenv("DESKTOP_STARTUP_ID");
    const std::string options = OptionNames(Args);
    // Only the program name goes to Qt: every argument has been accepted
    // already, and none of the values may be taken for a Qt option.
    char programName[] = "repair-history";
    int qtArgc = 1;
    char* qtArgv[] = {ProgramPath ? const_cast<char*>(ProgramPath) : programName, nullptr};
    QApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName(QString::fromUtf8(ApplicationTitle));
    InstallFontSubstitutions();

    try {
        // Closing the query window ends the loop; the windows then go, and
        // with the query window its exchange worker (a running exchange is
        // aborted first).
        AppWindows windows;
        Form1->UseStateFile(DefaultStateFile());
        Form1->ApplySettings(Loaded);
        Form1->AppInfo->SetHandOff(!options.empty(), token);
        Form1->AppInfo->OnOptionsNotApplied = [] {
            if (Form1)
                Form1->ShowNote(OptionsNotAppliedNote);
        };
        if (!Form1->AppInfo->Loaded()) {
            const qint64 silent = Form1->AppInfo->SilentCopy();
            if (silent == 0) {
                if (!options.empty())
                    std::fprintf(stderr,
                                 "repair-history: Repair History is running already; its window "
                                 "was brought to the front. The options given (%s) were not "
                                 "applied to it: close it first to start with them.\n",
                                 options.c_str());
                return 0;
            }
            const std::string text =
                "Repair History is already running as process " +
                (silent > 0 ? std::to_string(silent) : std::string("(unknown)")) +
                " but does not answer.";
            std::fprintf(stderr, "repair-history: %s\n", text.c_str());
            ShowMessageBox(text, StartRefusalCaption);
            return ExitCopyNotAnswering;
        }
        TWindowGoneFilter windowGone(*Form1);
        QCoreApplication::instance()->installNativeEventFilter(&windowGone);
        static const bool lostDisplayHandled = std::atexit(EndWithLostDisplay) == 0;
        (void)lostDisplayHandled;
        OtherMessageHandler = qInstallMessageHandler(WatchForLostWayland);
        // SIGTERM and SIGINT end the run as a close does: the place kept, the
        // exchange aborted, the socket removed.
        TTermSignals termSignals;
        termSignals.OnSignal = [](int) {
            if (Form1)
                Form1->close();
            QCoreApplication::quit();
        };
        termSignals.Watch();
        StartPasswordLookup(*Form1, Loaded, plWindow);
        Form1->ShowAtPlace();
        if (Shown)
            Shown();
        WindowLoopRunning = true;
        QApplication::exec();
        WindowLoopRunning = false;
        qInstallMessageHandler(OtherMessageHandler);
        if (const int signal = TTermSignals::Received())
            return TTermSignals::ExitStatus(signal);
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("Unknown error");
    }
    return 0;
}

bool ShowStartRefusal(const char* ProgramPath, const std::vector<std::string>& Args,
                      const std::string& Text) {
    for (const std::string& arg : Args)
        if (arg.rfind("--query", 0) == 0 || arg == "--json" || arg.rfind("--format", 0) == 0 ||
            arg.rfind("--pdf", 0) == 0 || arg == "--help" || arg == "-h")
            return false;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.contains("offscreen") || platform.contains("minimal"))
        return false;
    const bool x11 = !qgetenv("DISPLAY").isEmpty();
    if (!x11 && qgetenv("WAYLAND_DISPLAY").isEmpty())
        return false;
    // A display that cannot be reached falls back to no box rather than
    // ending the program in Qt's own way.
    qputenv("QT_QPA_PLATFORM",
            (platform.isEmpty() ? QByteArray(x11 ? "xcb" : "wayland") : platform) + ";offscreen");
    char programName[] = "repair-history";
    int qtArgc = 1;
    char* qtArgv[] = {ProgramPath ? const_cast<char*>(ProgramPath) : programName, nullptr};
    QApplication application(qtArgc, qtArgv);
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return false;
    InstallFontSubstitutions();
    ShowMessageBox(Text, StartRefusalCaption);
    return true;
}
