#include "app/windows/Unit2.h"

#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/TFindBar.h"
#include "toolkit/TSafeFile.h"
#include "toolkit/TTextView.h"

#include "ui_Unit2.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFocusFrame>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include <algorithm>
#include <cstring>
#include <utility>

TXMLViewDlg* XMLViewDlg = nullptr;

namespace {

constexpr const char* SaveCaption = "Save XML Packets";

bool LineBreak(char C) {
    return C == '\n' || C == '\r';
}

// Where a slice of Text's bytes [From, To) that ends near Limit stops: just
// after a line break (or between the '>' and the '<' of "><" with SplitTags),
// the last one at or before Limit, else the first one after it, else To.
// Next is where the following slice starts (past the break).
std::size_t SliceEnd(const std::string& Text, std::size_t From, std::size_t To, std::size_t Limit,
                     bool SplitTags, std::size_t& Next) {
    const auto breakAt = [&](std::size_t At) {
        return LineBreak(Text[At]) ||
               (SplitTags && Text[At] == '>' && At + 1 < To && Text[At + 1] == '<');
    };
    const auto cut = [&](std::size_t At) {
        if (Text[At] == '>') {
            Next = At + 1;
            return At + 1;
        }
        // A CR LF pair is one break.
        if (Text[At] == '\n' && At > From && Text[At - 1] == '\r') {
            Next = At + 1;
            return At - 1;
        }
        Next = At + (Text[At] == '\r' && At + 1 < To && Text[At + 1] == '\n' ? 2 : 1);
        return At;
    };
    if (Limit >= To) {
        Next = To;
        return To;
    }
    for (std::size_t at = Limit;; --at) {
        if (breakAt(at))
            return cut(at);
        if (at == From)
            break;
    }
    for (std::size_t at = Limit + 1; at < To; ++at)
        if (breakAt(at))
            return cut(at);
    Next = To;
    return To;
}

} // namespace

TXMLViewDlg::TXMLViewDlg(QWidget* Parent)
    : QDialog(Parent), ui(std::make_unique<Ui::TXMLViewDlg>()) {
    ui->setupUi(this);
    Memo = ui->Memo;
    FindBar = ui->FindBar;
    OKBtn = ui->OKBtn;
    SaveBtn = ui->SaveBtn;
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_QuitOnClose, false);
    // The designed size is the default; the text takes what the window has
    // more or less.
    resize(792, 741);
    setMinimumSize(MinimumWidth, MinimumHeight);
    connect(SaveBtn, &QPushButton::clicked, this, [this] { SaveBtnClick(); });
    auto* save = new QShortcut(QKeySequence::Save, this);
    connect(save, &QShortcut::activated, this, [this] { SaveBtnClick(); });

    FindBar->hide();
    const auto findNext = [this](bool Backward) {
        bool wrapped = false;
        if (Memo->FindNext(Backward, false, &wrapped) && wrapped)
            FindBar->NoteWrapped(Backward);
        ShowFindStatus();
    };
    FindBar->OnSearch = [this] {
        Memo->SetFindText(FindBar->Text(), FindBar->MatchCase());
        Memo->FindNext(false, true);
        ShowFindStatus();
    };
    FindBar->OnNext = findNext;
    // The match stays selected, and Escape in the text closes the viewer again.
    FindBar->OnClose = [this] {
        Memo->SetFindText(QString(), false);
        LayOut();
        Memo->setFocus(Qt::OtherFocusReason);
    };
    connect(Memo, &TTextView::FindCountChanged, this, [this] { ShowFindStatus(); });
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        FindBar->Open();
        LayOut();
        if (!FindBar->Text().isEmpty())
            FindBar->OnSearch();
    });
    const auto again = [this, findNext](bool Backward) {
        if (FindBar->isHidden()) {
            FindBar->Open();
            LayOut();
            Memo->SetFindText(FindBar->Text(), FindBar->MatchCase());
        }
        if (!FindBar->Text().isEmpty())
            findNext(Backward);
    };
    auto* next = new QShortcut(QKeySequence::FindNext, this);
    connect(next, &QShortcut::activated, this, [again] { again(false); });
    auto* previous = new QShortcut(QKeySequence::FindPrevious, this);
    connect(previous, &QShortcut::activated, this, [again] { again(true); });

    setFont(DesignFont(QStringLiteral("MS Sans Serif"), 11));
    Memo->setFont(DesignFont(QStringLiteral("Courier New"), 13));
    Memo->SetPlainText(QStringLiteral("Memo"));

    // The style's focus frame around whichever control has the focus (OK or
    // the text), which otherwise look the same focused or not.
    auto* focusFrame = new QFocusFrame(this);
    focusFrame->setObjectName(QStringLiteral("FocusFrame"));
    connect(qApp, &QApplication::focusChanged, focusFrame,
            [this, focusFrame](QWidget*, QWidget* Now) {
                if (Now && Now->window() == this)
                    focusFrame->setWidget(Now);
            });

    FSliceTimer.setSingleShot(true);
    FSliceTimer.setInterval(0);
    connect(&FSliceTimer, &QTimer::timeout, this, [this] { FlushSlices(); });

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TXMLViewDlg::~TXMLViewDlg() = default;

void TXMLViewDlg::showEvent(QShowEvent* Event) {
    FlushLines(FirstScreenBytes);
    if (LinesWaiting())
        FSliceTimer.start();
    QDialog::showEvent(Event);
    // Enter right after opening closes the viewer.
    OKBtn->setFocus(Qt::OtherFocusReason);
}

// Lines nobody looks at wait as bytes again until the viewer reopens.
void TXMLViewDlg::hideEvent(QHideEvent* Event) {
    FSliceTimer.stop();
    QDialog::hideEvent(Event);
}

void TXMLViewDlg::resizeEvent(QResizeEvent* Event) {
    QDialog::resizeEvent(Event);
    LayOut();
    OKBtn->move((width() - OKBtn->width()) / 2, height() - 35);
    SaveBtn->move(width() - SaveBtn->width() - 8, height() - 35);
}

void TXMLViewDlg::LayOut() {
    const int bar = FindBar->isHidden() ? 0 : FindBar->sizeHint().height();
    Memo->setGeometry(1, 1, width() - 2, height() - 47 - bar);
    FindBar->setGeometry(1, height() - 46 - bar, width() - 2, bar);
}

void TXMLViewDlg::ShowFindStatus() {
    if (FindBar->Text().isEmpty())
        FindBar->SetStatus(QString());
    else
        FindBar->ShowMatches(Memo->FindIndex(), Memo->FindCount(), Memo->FindCounted());
}

void TXMLViewDlg::SaveBtnClick() {
    const std::string path =
        SaveFileName(this, SaveCaption, QDir::home().filePath("xml-packets.txt").toStdString(),
                     "Text files (*.txt);;All files (*)");
    if (path.empty())
        return;
    // Written through TSafeFile: only to a regular file or a new path, and
    // a failure leaves the old file. The lines go out as they are, through
    // its buffer: no copy of the whole text is made.
    TSafeFile file(path);
    bool written = file.Open();
    if (written) {
        Text();
        const TTextLines& lines = Memo->Lines();
        for (std::size_t i = 0; i < lines.Count() && written; ++i)
            written = file.Write(lines.Line(i)) && file.Write("\n");
        // An empty text is one empty line.
        if (lines.Empty())
            written = file.Write("\n");
        written = written && file.Commit();
    }
    if (!written)
        ShowMessageBox("The packets could not be saved to " + path + ":\n" + file.Cause(),
                       SaveCaption, this);
}

void TXMLViewDlg::ClearLines() {
    FWaiting.clear();
    FWaitingBytes = 0;
    FSliceTimer.stop();
    Memo->Clear();
    Memo->repaint();
}

void TXMLViewDlg::Add(TSharedText Text, bool SplitTags) {
    const std::size_t size = Text->size();
    FWaiting.push_back({std::move(Text), 0, size, SplitTags});
    // An empty text is an empty line: it waits as one byte's worth.
    FWaitingBytes += std::max<std::size_t>(size, 1);
    // While the viewer is open the lines show at once, or follow the slices
    // still on their way.
    if (isVisible() && !FSliceTimer.isActive()) {
        FlushLines(FirstScreenBytes);
        if (LinesWaiting())
            FSliceTimer.start();
    }
}

void TXMLViewDlg::AddLine(std::string Text) {
    Add(MakeSharedText(std::move(Text)), false);
}

void TXMLViewDlg::AddPacketLines(const TSharedText& Reply) {
    if (Reply)
        Add(Reply, true);
}

QString TXMLViewDlg::Text() {
    FSliceTimer.stop();
    while (LinesWaiting())
        FlushLines(std::size_t(-1) / 2);
    return Memo->PlainText();
}

void TXMLViewDlg::FlushLines(std::size_t Budget) {
    while (Budget > 0 && !FWaiting.empty()) {
        TWaiting& front = FWaiting.front();
        std::size_t next = front.To;
        const std::size_t limit = Budget >= front.To - front.From ? front.To : front.From + Budget;
        const std::size_t end =
            SliceEnd(*front.Text, front.From, front.To, limit, front.SplitTags, next);
        Memo->Append(front.Text, front.From, end - front.From, front.SplitTags);
        // A text that ends with a line break leaves an empty line after it.
        if (next == front.To && end < front.To)
            Memo->Append(front.Text, front.To, 0);
        const std::size_t taken = std::max<std::size_t>(next - front.From, 1);
        Budget -= std::min(Budget, taken);
        FWaitingBytes -= std::min(FWaitingBytes, taken);
        front.From = next;
        if (front.From >= front.To) {
            FWaiting.pop_front();
            if (FWaiting.empty())
                FWaitingBytes = 0;
        }
    }
}

void TXMLViewDlg::FlushSlices() {
    QElapsedTimer spent;
    spent.start();
    do
        FlushLines(SliceBytes);
    while (LinesWaiting() && spent.elapsed() < SliceMs);
    if (LinesWaiting())
        FSliceTimer.start();
}
