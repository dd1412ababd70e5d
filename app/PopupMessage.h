#pragma once

#include <QDialog>
#include <memory>
#include <string>

namespace Ui {
class TPopupMessageDlg;
}
class QTextEdit;

// A small always-on-top window telling the user that something is going on.
class TPopupMessageDlg : public QDialog {
    Q_OBJECT
public:
    explicit TPopupMessageDlg(QWidget* Parent = nullptr);
    ~TPopupMessageDlg() override;

    // "Show": message and caption replaced, window shown (not modal).
    // "Update": message replaced; caption and visibility unchanged.
    // "Hide": window hidden; texts kept. Any other command: nothing.
    void PopupCommand(const std::string& Command, const std::string& CaptionText,
                      const std::string& MessageText);

    QTextEdit* Message = nullptr;

private:
    void SetMessage(const std::string& Text);

    std::unique_ptr<Ui::TPopupMessageDlg> ui;
};

extern TPopupMessageDlg* PopupMessageDlg;
