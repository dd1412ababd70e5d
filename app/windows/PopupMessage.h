#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

namespace Ui {
class TPopupMessageDlg;
}
class QPushButton;
class QTextEdit;

// A small always-on-top dialog window telling the user that something is
// going on, with a Cancel button for it: the dialog of the window given as
// Parent (transient for it, so the window manager offers no minimise or
// maximise where it honours the hint). It takes the keyboard focus when it
// shows, to Cancel; Escape in it, and closing it (Alt+F4, the title bar's
// button), cancel. Its message is a status that screen readers follow, and
// the dialog's description, read out as it takes the focus.
class TPopupMessageDlg : public QDialog {
    Q_OBJECT
public:
    explicit TPopupMessageDlg(QWidget* Parent = nullptr);
    ~TPopupMessageDlg() override;

    // Cancel pressed (or Escape in the popup, or the popup closed).
    std::function<void()> OnCancel;

    // "Show": message and caption replaced, window shown (not modal) and
    // activated: brought back whole from whatever was done to it before
    // (minimised, rolled up).
    // "Update": message replaced; caption and visibility unchanged.
    // "Hide": window hidden; texts kept. Any other command: nothing.
    void PopupCommand(const std::string& Command, const std::string& CaptionText,
                      const std::string& MessageText);
    // Takes the keyboard to Cancel while the popup shows.
    void FocusCancel();

    QTextEdit* Message = nullptr;
    QPushButton* CancelBtn = nullptr;

protected:
    void closeEvent(QCloseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    void Cancel();

    void SetMessage(const std::string& Text);

    std::unique_ptr<Ui::TPopupMessageDlg> ui;
};

extern TPopupMessageDlg* PopupMessageDlg;
