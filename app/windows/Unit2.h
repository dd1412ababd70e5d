#pragma once

#include "toolkit/SharedText.h"
#include "toolkit/TTextView.h"

#include <QDialog>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

namespace Ui {
class TXMLViewDlg;
}
class QPushButton;
class TFindBar;

// Shows the last query's packets: the request sent and the reply received.
class TXMLViewDlg : public QDialog {
    Q_OBJECT
public:
    // Bytes of waiting text that reach Memo at once when the viewer opens (at
    // least a screenful); the rest follows in slices of about SliceBytes
    // (a line is never cut) from the event loop, SliceMs of work per turn, so
    // that a reply of many megabytes neither delays the first paint nor stops
    // the windows. Memo refers to the texts; it copies none of them.
    static constexpr std::size_t FirstScreenBytes = 64 * 1024;
    static constexpr std::size_t SliceBytes = 16 * 1024;
    static constexpr int SliceMs = 8;
    // The least size the viewer can be made.
    static constexpr int MinimumWidth = 400;
    static constexpr int MinimumHeight = 300;

    explicit TXMLViewDlg(QWidget* Parent = nullptr);
    ~TXMLViewDlg() override;

    // Empties Memo and repaints it.
    void ClearLines();
    // Appends Text and then a line break: CR LF (or a lone CR or LF) inside
    // Text start further lines, and a Text ending with one leaves an empty
    // line after it. While the viewer is hidden the lines wait, as bytes, and
    // reach Memo when it opens, so a query never pays for a long reply nobody
    // looks at. Text is moved in, never copied.
    void AddLine(std::string Text);
    // Appends the reply's one-tag-per-line form (a line break between every
    // "><", as THTTPControl::FormatPacketLines writes it) and a line break,
    // referring to Reply, no copy.
    void AddPacketLines(const TSharedText& Reply);
    // Memo's text with every added line in it.
    QString Text();
    // True while added lines still wait to reach Memo.
    bool LinesWaiting() const { return FWaitingBytes > 0; }

    // Asks for a file and writes the text as shown to it (the password
    // masked), line by line, all or nothing; a failure is shown in a message
    // box.
    void SaveBtnClick();

    TTextView* Memo = nullptr;
    // Ctrl+F opens it over the text's foot; F3 and Shift+F3 find on.
    TFindBar* FindBar = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* SaveBtn = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    // A waiting text: Text's bytes [From, To) still to reach Memo, each
    // starting a line of its own.
    struct TWaiting {
        TSharedText Text;
        std::size_t From = 0;
        std::size_t To = 0;
        bool SplitTags = false;
    };

    void Add(TSharedText Text, bool SplitTags);
    // Moves about Budget bytes of the waiting lines into Memo, whole lines
    // only (a line longer than Budget goes whole).
    void FlushLines(std::size_t Budget);
    // One turn of the slices: SliceMs of work, then back to the event loop.
    void FlushSlices();
    // Places Memo and, when open, the find bar below it.
    void LayOut();
    void ShowFindStatus();

    std::unique_ptr<Ui::TXMLViewDlg> ui;
    std::deque<TWaiting> FWaiting;
    std::size_t FWaitingBytes = 0;
    QTimer FSliceTimer;
};

extern TXMLViewDlg* XMLViewDlg;
