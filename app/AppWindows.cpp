#include "app/AppWindows.h"

#include "app/config/AppState.h"
#include "app/config/Settings.h"
#include "app/windows/PasswordStore.h"
#include "app/windows/PopupMessage.h"
#include "app/windows/Unit1.h"
#include "app/windows/Unit2.h"
#include "net/TQuickMsg.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/TzShowApp.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <atomic>
#include <cstdio>
#include <cstdlib>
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

// Qt ends the process with exit() when the connection to the display is
// lost. What a close does is done here then: the exchange aborted, the
// single-copy socket removed (the exchange lock goes with the process). No
// destructor runs after it, as the exchange worker may still be running.
void EndWithLostDisplay() {
    if (!WindowLoopRunning.exchange(false) || !Form1)
        return;
    Form1->QuickMsg->Abort();
    Form1->AppInfo->Close();
    std::_Exit(1);
}

} // namespace

AppWindows::AppWindows() {
    try {
        SetApplicationTitle(ApplicationTitle);
        Form1 = new TForm1;
        SetApplicationWindow(Form1);
        PopupMessageDlg = new TPopupMessageDlg;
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

int RunWindowMode(const char* ProgramPath, const SettingsResult& Loaded,
                  const std::function<void()>& Shown) {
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
        if (!Form1->AppInfo->Loaded()) {
            const qint64 silent = Form1->AppInfo->SilentCopy();
            if (silent == 0)
                return 0;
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
        StartPasswordLookup(*Form1, Loaded, plWindow);
        Form1->ShowAtPlace();
        if (Shown)
            Shown();
        WindowLoopRunning = true;
        QApplication::exec();
        WindowLoopRunning = false;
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
