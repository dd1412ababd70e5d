#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct SettingsResult;
class TReadableTextFilter;

// The application's title (the main window's caption has three dots more).
inline constexpr const char* ApplicationTitle =
    "ZOR Review Exercise #6 Final - Page 138 - Using XML";

// Creates the three windows of the run in their start order (Form1, then
// PopupMessageDlg and XMLViewDlg, both hidden) and frees them in reverse.
// Form1 owns the message boxes. While they live, every text of the program
// reads on its background in any theme (TReadableTextFilter).
class AppWindows {
public:
    AppWindows();
    ~AppWindows();
    AppWindows(const AppWindows&) = delete;
    AppWindows& operator=(const AppWindows&) = delete;

private:
    static void Release();

    std::unique_ptr<TReadableTextFilter> FReadable;
};

// The window mode for main(): makes the application and the windows, applies
// the Loaded settings (and where they came from, for the settings panel), and runs the message loop
// until the query window closes (at once when another copy is running already: that one comes to
// the front; ExitCopyNotAnswering, with a box, when it does not take that
// request). The loop also ends when the query window's X window is destroyed
// from outside. Shown, when given, runs once the query window is on screen.
// Without a usable display platform it ends with ExitNoDisplay and a message
// on standard error. Args are the start's own arguments: given to a start that
// finds a copy running, they are named on standard error and in a note in the
// running window as not applied. Returns the exit code.
int RunWindowMode(const char* ProgramPath, const SettingsResult& Loaded,
                  const std::function<void()>& Shown = {},
                  const std::vector<std::string>& Args = {});

// "--host, --group": the options among Args, each once, without values.
std::string OptionNames(const std::vector<std::string>& Args);

// The exit code of a window start that finds no display platform it can use.
inline constexpr int ExitNoDisplay = 2;

// The display platform a window start would use, checked before Qt is asked
// (Qt ends the process when it cannot load one): the value for
// QT_QPA_PLATFORM, or empty with Error naming what is missing and what to
// install. GetEnv reads the environment (tests give their own); PluginFolders
// are where Qt's platform plugins are looked for.
std::string UsableDisplayPlatform(const std::function<const char*(const char*)>& GetEnv,
                                  const std::vector<std::string>& PluginFolders,
                                  std::string& Error);

// The caption of the boxes of a start that does not get as far as the window.
inline constexpr const char* StartRefusalCaption = "Repair History";
// The exit code of a start that found a running copy which did not take the
// hand-off ("Repair History is already running as process N but does not
// answer.").
inline constexpr int ExitCopyNotAnswering = 3;

// A refusal at start (the command line Args, the settings file) of a run that
// would show the window (no --query, --json, --format, --pdf or --help among
// Args) is shown in
// a message box with Text as well, when a display can be reached; the program
// then exits as it would without. True when the box was shown.
bool ShowStartRefusal(const char* ProgramPath, const std::vector<std::string>& Args,
                      const std::string& Text);
