#include "app/AppWindows.h"
#include "app/CommandLine.h"
#include "app/QueryMode.h"
#include "app/config/Settings.h"

#include <QGuiApplication>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    // A standard stream closed at start would lend its number to the next
    // file opened (the lock file, a socket), and output meant for it would
    // land there: each gets /dev/null, and closed output is a write error.
    bool outputClosed = false;
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            outputClosed = outputClosed || fd == 1;
            ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    // The command line and the settings file are read before anything needs
    // a display, so --help and bad options work without one.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine cli = ParseCommandLine(args);
    // Lets the desktop match the windows to the menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(RH_APP_ID));
    // Started from the desktop menu nobody sees standard error: a refusal of
    // a run that would show the window comes up in a box as well.
    const char* programPath = argc > 0 ? argv[0] : nullptr;
    if (cli.Do == CommandLine::clError) {
        std::fprintf(stderr, "repair-history: %s\n", cli.Error.c_str());
        ShowStartRefusal(programPath, args, cli.Error);
        return 2;
    }
    if (cli.Do == CommandLine::clHelp) {
        std::fputs(UsageText("repair-history").c_str(), stdout);
        return 0;
    }
    if (cli.Do == CommandLine::clVersion) {
        std::fputs(VersionText("repair-history").c_str(), stdout);
        return 0;
    }
    const SettingsResult settings = LoadSettings(cli);
    for (const std::string& warning : settings.Warnings)
        std::fprintf(stderr, "repair-history: warning: %s\n", warning.c_str());
    if (!settings.Ok) {
        std::fprintf(stderr, "repair-history: %s\n", settings.Error.c_str());
        if (!cli.Query)
            ShowStartRefusal(programPath, args, settings.Error);
        return 2;
    }

    if (cli.Query) {
        try {
            return RunQueryMode(programPath, *cli.Query, settings, cli.Format, cli.PdfFile,
                                outputClosed ? nullptr : stdout);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "repair-history: %s\n", e.what());
            return qxOtherError;
        }
    }

    return RunWindowMode(programPath, settings, {}, args);
}
