#pragma once

#include <functional>
#include <string>
#include <vector>

struct SettingsResult;

// The application's title (the main window's caption has three dots more).
inline constexpr const char* ApplicationTitle =
    "ZOR Review Exercise #6 Final - Page 138 - Using XML";

// Creates the three windows of the run in their start order (Form1, then
// PopupMessageDlg and XMLViewDlg, both hidden) and frees them in reverse.
// Form1 owns the message boxes.
class AppWindows {
public:
    AppWindows();
    ~AppWindows();
    AppWindows(const AppWindows&) = delete;
    AppWindows& operator=(const AppWindows&) = delete;

private:
    static void Release();
};

// The window mode for main(): makes the application and the windows, applies
// the Loaded settings (and where they came from, for the settings panel), and runs the message loop
// until the query window closes (at once when another copy is running already: that one comes to
// the front; ExitCopyNotAnswering, with a box, when it does not take that
// request). The loop also ends when the query window's X window is destroyed
// from outside. Shown, when given, runs once the query window is on screen.
// Returns the exit code.
int RunWindowMode(const char* ProgramPath, const SettingsResult& Loaded,
                  const std::function<void()>& Shown = {});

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
