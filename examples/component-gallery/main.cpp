#include "GalleryWindow.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication App(argc, argv);
    App.setApplicationName("component-gallery");
    GalleryWindow Window;
    Window.show();
    return App.exec();
}
