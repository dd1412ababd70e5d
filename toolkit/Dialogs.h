#pragma once

// Message boxes and modal windows, through one seam that tests (and the
// window-less query mode) can take over, so nothing ever sits in a modal loop
// unless a person is there to close it.

#include <exception>
#include <functional>
#include <string>

class QDialog;
class QWidget;

// The window that owns message boxes (the application's main window).
void SetApplicationWindow(QWidget* Window);
QWidget* ApplicationWindow();

// The application's title: the caption of the standard error box. Until it is
// set, the application's name.
void SetApplicationTitle(const std::string& Title);
std::string ApplicationTitleText();

// The standard error box: the error's message, captioned with the
// application's title.
void ShowException(const std::string& Message);

// Runs Handler; an error escaping it is shown and the program goes on, as an
// error escaping an event handler does.
template <typename F> void Guarded(F&& Handler) {
    try {
        Handler();
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("Unknown error");
    }
}

// A message box with Text and Caption, an OK button only and no icon, owned by
// the application's window. Returns when it has been closed.
void ShowMessageBox(const std::string& Text, const std::string& Caption);
// The same, owned by Owner: a window that stays above the application's (a
// modal one kept on top) must own its boxes, or they open hidden behind it.
void ShowMessageBox(const std::string& Text, const std::string& Caption, QWidget* Owner);

// Shows Dialog as a modal window and returns its result when it closes.
int ShowModal(QDialog& Dialog);

// Asks, in the desktop's file dialog over Parent, for a file to save to;
// Suggested is the name offered first, Filter as QFileDialog takes it
// ("Text files (*.txt)"). Empty when the user cancelled.
std::string SaveFileName(QWidget* Parent, const std::string& Caption, const std::string& Suggested,
                         const std::string& Filter);
// Asks, in the same way, for an existing file to read; Suggested is the file
// (or folder) shown first. Empty when the user cancelled.
std::string OpenFileName(QWidget* Parent, const std::string& Caption, const std::string& Suggested,
                         const std::string& Filter);

namespace DialogSeam {

using MessageBoxHandler = std::function<void(const std::string& Text, const std::string& Caption)>;
using ModalHandler = std::function<int(QDialog& Dialog)>;
using SaveFileHandler = std::function<std::string(
    const std::string& Caption, const std::string& Suggested, const std::string& Filter)>;

// Replace the real message box or modal loop; an empty handler restores it.
void SetMessageBoxHandler(MessageBoxHandler Handler);
void SetModalHandler(ModalHandler Handler);
void SetSaveFileHandler(SaveFileHandler Handler);
// Takes the same arguments as the save handler.
void SetOpenFileHandler(SaveFileHandler Handler);

} // namespace DialogSeam
