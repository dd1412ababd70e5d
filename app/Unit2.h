#pragma once

#include <QDialog>
#include <QString>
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
    // line after it. While the viewer is hidden the lines wait and reach Memo
    // all at once when it opens, so a query never pays for laying out a long
    // reply nobody looks at.
    void AddLine(const std::string& Text);
    // Memo's text with every added line in it.
    QString Text();

    QPlainTextEdit* Memo = nullptr;
    QPushButton* OKBtn = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    // Moves the waiting lines into Memo.
    void FlushLines();

    std::unique_ptr<Ui::TXMLViewDlg> ui;
    bool FHasLines = true;
    std::string FWaitingLines;
};

extern TXMLViewDlg* XMLViewDlg;
