#include "app/AppWindows.h"
#include "app/QueryMode.h"
#include "app/Settings.h"
#include "app/Unit1.h"
#include "toolkit/Fonts.h"
#include "toolkit/TzShowApp.h"

#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    // The command line and the settings file are read before anything needs
    // a display, so --help and bad options work without one.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine cli = ParseCommandLine(args);
    if (cli.Do == CommandLine::clError) {
        std::fprintf(stderr, "repair-history: %s\n", cli.Error.c_str());
        return 2;
    }
    if (cli.Do == CommandLine::clHelp) {
        std::fputs(UsageText("repair-history").c_str(), stdout);
        return 0;
    }
    const SettingsResult settings = LoadSettings(cli);
    for (const std::string& warning : settings.Warnings)
        std::fprintf(stderr, "repair-history: warning: %s\n", warning.c_str());
    if (!settings.Ok) {
        std::fprintf(stderr, "repair-history: %s\n", settings.Error.c_str());
        return 2;
    }

    if (cli.Query) {
        try {
            return RunQueryMode(argc > 0 ? argv[0] : nullptr, *cli.Query, settings.Settings,
                                cli.Json, stdout);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "repair-history: %s\n", e.what());
            return qxOtherError;
        }
    }

    // Only the program name goes to Qt: every argument has been accepted
    // above, and none of the values may be taken for a Qt option.
    char programName[] = "repair-history";
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 ? argv[0] : programName, nullptr};
    QApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName(QString::fromUtf8(ApplicationTitle));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(RH_APP_ID));
    InstallFontSubstitutions();

    try {
        AppWindows windows;
        Form1->ApplySettings(settings.Settings);
        if (!Form1->AppInfo->Loaded())
            return 0;
        Form1->show();
        QApplication::exec();
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("Unknown error");
    }
    return 0;
}
