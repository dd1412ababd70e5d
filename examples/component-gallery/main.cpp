/*
 * Shows the gallery and runs it until it is closed. With the screenshot option it saves a picture
 * instead, and the exit code tells whether that worked.
 */
#include "GalleryWindow.h"

#include <QApplication>
#include <QCommandLineParser>

#include "Screenshot.h"

int main(int argc, char* argv[]) {
    QApplication App(argc, argv);
    App.setApplicationName("component-gallery");
    QCommandLineParser Parser;
    Parser.setApplicationDescription("Every control of the component library, live.");
    Parser.addHelpOption();
    const QCommandLineOption Shot(
        "screenshot",
        "Use the controls a little (a button held down from the keyboard, a completion), save "
        "the window as a PNG image to <file> and quit. Set QT_SCALE_FACTOR for a high-density "
        "image.",
        "file");
    Parser.addOption(Shot);
    // Ends the program itself after the help text or on an unknown option.
    Parser.process(App);

    GalleryWindow Window;
    Window.show();
    if (Parser.isSet(Shot))
        return SaveScreenshot(Window, Parser.value(Shot)) ? 0 : 1;
    return App.exec();
}
