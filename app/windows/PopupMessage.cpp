#include "app/windows/PopupMessage.h"

#include "toolkit/DesktopWindow.h"
#include "toolkit/Fonts.h"

#include "ui_PopupMessage.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTextOption>

TPopupMessageDlg* PopupMessageDlg = nullptr;

TPopupMessageDlg::TPopupMessageDlg(QWidget* Parent)
    : QDialog(Parent), ui(std::make_unique<Ui::TPopupMessageDlg>()) {
    ui->setupUi(this);
    Message = ui->Message;
    CancelBtn = ui->CancelBtn;
    // A dialog with a title and a close button only: closing it cancels.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_QuitOnClose, false);
    // The designed client area with room for the Cancel button below the
    // message.
    setFixedSize(455, 121);
    connect(CancelBtn, &QPushButton::clicked, this, [this] { Cancel(); });

    setFont(DesignFont(QStringLiteral("MS Sans Serif"), 11));
    Message->setFont(DesignFont(QStringLiteral("Comic Sans MS"), 13));
    QTextOption centred = Message->document()->defaultTextOption();
    centred.setAlignment(Qt::AlignHCenter);
    Message->document()->setDefaultTextOption(centred);
    SetMessage("Message");

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TPopupMessageDlg::~TPopupMessageDlg() = default;

void TPopupMessageDlg::Cancel() {
    if (OnCancel)
        OnCancel();
}

void TPopupMessageDlg::FocusCancel() {
    if (!isVisible())
        return;
    activateWindow();
    CancelBtn->setFocus(Qt::TabFocusReason);
}

// Closed through the window manager (title-bar button, Alt+F4): the same as
// Cancel, so that no query goes on behind a hidden popup.
void TPopupMessageDlg::closeEvent(QCloseEvent* Event) {
    Cancel();
    QDialog::closeEvent(Event);
}

void TPopupMessageDlg::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Escape) {
        Cancel();
        Event->accept();
        return;
    }
    QDialog::keyPressEvent(Event);
}

void TPopupMessageDlg::SetMessage(const std::string& Text) {
    Message->clear();
    Message->setPlainText(QString::fromStdString(Text));
    setAccessibleDescription(Message->toPlainText());
}

void TPopupMessageDlg::PopupCommand(const std::string& Command, const std::string& CaptionText,
                                    const std::string& MessageText) {
    if (Command == "Show") {
        SetMessage(MessageText);
        setWindowTitle(QString::fromStdString(CaptionText));
        // Minimised during an earlier query, it would come back iconic.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        ClearWindowManagerStates(*this);
        raise();
        activateWindow();
        CancelBtn->setFocus(Qt::ActiveWindowFocusReason);
        repaint();
    } else if (Command == "Update") {
        SetMessage(MessageText);
        Message->repaint();
    } else if (Command == "Hide") {
        hide();
        ClearWindowManagerStates(*this);
    }
}
