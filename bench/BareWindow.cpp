// The peer of ColdStart: the barest Qt Widgets program that shows a window
// like the query window's (its size, one line edit), built with the same
// compiler and flags as the program.

#include <QApplication>
#include <QLineEdit>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(828, 548);
    QLineEdit edit(&window);
    edit.move(8, 8);
    window.show();
    return app.exec();
}
