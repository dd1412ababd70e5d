#include "toolkit/Dialogs.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>

namespace {

QPointer<QWidget> applicationWindow;
DialogSeam::MessageBoxHandler messageBoxHandler;
DialogSeam::ModalHandler modalHandler;

} // namespace

void SetApplicationWindow(QWidget* Window) { applicationWindow = Window; }

QWidget* ApplicationWindow() { return applicationWindow.data(); }

void ShowMessageBox(const std::string& Text, const std::string& Caption)
{
    if (messageBoxHandler) {
        messageBoxHandler(Text, Caption);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(Caption),
                    QString::fromStdString(Text), QMessageBox::Ok, applicationWindow.data());
    // The box is an alert named by its caption; its text is said with it.
    box.setAccessibleDescription(box.text());
    box.exec();
}

int ShowModal(QDialog& Dialog)
{
    if (modalHandler)
        return modalHandler(Dialog);
    return Dialog.exec();
}

namespace DialogSeam {

void SetMessageBoxHandler(MessageBoxHandler Handler) { messageBoxHandler = std::move(Handler); }

void SetModalHandler(ModalHandler Handler) { modalHandler = std::move(Handler); }

} // namespace DialogSeam
