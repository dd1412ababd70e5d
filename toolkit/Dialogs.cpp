/*
 * Puts up message boxes, modal dialogs and file choosers, asking a replaceable handler first and
 * opening the Qt window only when none is set. ShowException goes through the two-argument
 * ShowMessageBox, which adds the application window as owner, to the three-argument one, where the
 * box is made. The handlers, the owner window and the title are file-level state, set by the
 * setters and read afresh on each call.
 */
#include "toolkit/Dialogs.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <optional>

namespace {

// QPointer turns null when the window is destroyed, so a later message box opens without an owner
// instead of using a dangling pointer.
QPointer<QWidget> applicationWindow;
DialogSeam::MessageBoxHandler messageBoxHandler;
DialogSeam::ModalHandler modalHandler;
DialogSeam::SaveFileHandler saveFileHandler;
DialogSeam::SaveFileHandler openFileHandler;

} // namespace

void SetApplicationWindow(QWidget* Window) {
    applicationWindow = Window;
}

QWidget* ApplicationWindow() {
    return applicationWindow.data();
}

namespace {
// Optional keeps "never set" apart from "set to an empty text": an empty title stays empty, and
// only an unset one falls back to the application's name.
std::optional<std::string> applicationTitle;
} // namespace

void SetApplicationTitle(const std::string& Title) {
    applicationTitle = Title;
}

std::string ApplicationTitleText() {
    return applicationTitle ? *applicationTitle : QCoreApplication::applicationName().toStdString();
}

void ShowException(const std::string& Message) {
    ShowMessageBox(Message, ApplicationTitleText());
}

void ShowMessageBox(const std::string& Text, const std::string& Caption) {
    ShowMessageBox(Text, Caption, applicationWindow.data());
}

void ShowMessageBox(const std::string& Text, const std::string& Caption, QWidget* Owner) {
    // A handler gets the text and caption only; Owner plays no part on this path.
    if (messageBoxHandler) {
        messageBoxHandler(Text, Caption);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(Caption),
                    QString::fromStdString(Text), QMessageBox::Ok, Owner);
    // The box is an alert named by its caption; its text is said with it.
    box.setAccessibleDescription(box.text());
    box.exec();
}

int ShowModal(QDialog& Dialog) {
    if (modalHandler)
        return modalHandler(Dialog);
    return Dialog.exec();
}

std::string SaveFileName(QWidget* Parent, const std::string& Caption, const std::string& Suggested,
                         const std::string& Filter) {
    if (saveFileHandler)
        return saveFileHandler(Caption, Suggested, Filter);
    // A cancelled dialog gives a null QString, which toStdString turns into the empty string that
    // callers test for.
    return QFileDialog::getSaveFileName(Parent, QString::fromStdString(Caption),
                                        QString::fromStdString(Suggested),
                                        QString::fromStdString(Filter))
        .toStdString();
}

std::string OpenFileName(QWidget* Parent, const std::string& Caption, const std::string& Suggested,
                         const std::string& Filter) {
    if (openFileHandler)
        return openFileHandler(Caption, Suggested, Filter);
    return QFileDialog::getOpenFileName(Parent, QString::fromStdString(Caption),
                                        QString::fromStdString(Suggested),
                                        QString::fromStdString(Filter))
        .toStdString();
}

namespace DialogSeam {

void SetMessageBoxHandler(MessageBoxHandler Handler) {
    messageBoxHandler = std::move(Handler);
}

void SetModalHandler(ModalHandler Handler) {
    modalHandler = std::move(Handler);
}

void SetSaveFileHandler(SaveFileHandler Handler) {
    saveFileHandler = std::move(Handler);
}

void SetOpenFileHandler(SaveFileHandler Handler) {
    openFileHandler = std::move(Handler);
}

} // namespace DialogSeam
