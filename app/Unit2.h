#pragma once

#include <QDialog>
#include <memory>
#include <string>

namespace Ui {
class TXMLViewDlg;
}
class QPlainTextEdit;
class QPushButton;

// Shows the last query's packets: the request sent and the reply received.
class TXMLViewDlg : public QDialog {
    Q_OBJECT
public:
    explicit TXMLViewDlg(QWidget* Parent = nullptr);
    ~TXMLViewDlg() override;

    // Empties Memo and repaints it.
    void ClearLines();
    // Appends Text and then a line break: CR LF (or a lone CR or LF) inside
    // Text start further lines, and a Text ending with one leaves an empty
    // line after it.
    void AddLine(const std::string& Text);

    QPlainTextEdit* Memo = nullptr;
    QPushButton* OKBtn = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    std::unique_ptr<Ui::TXMLViewDlg> ui;
    bool FHasLines = true;
};

extern TXMLViewDlg* XMLViewDlg;
