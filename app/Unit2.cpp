#include "app/Unit2.h"

#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"

#include "ui_Unit2.h"

#include <QDir>
#include <QApplication>
#include <QElapsedTimer>
#include <QFocusFrame>
#include <QGuiApplication>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QShortcut>
#include <QTextCursor>

#include <algorithm>
#include <utility>

TXMLViewDlg* XMLViewDlg = nullptr;

namespace {

// Small texts (the packet's lines, the breaks between added texts) share one
// piece instead of making one each.
constexpr std::size_t SmallPieceBytes = 4096;

constexpr const char* SaveCaption = "Save XML Packets";

bool Utf8Continuation(char C) {
    return (static_cast<unsigned char>(C) & 0xC0) == 0x80;
}

} // namespace

TXMLViewDlg::TXMLViewDlg(QWidget* Parent)
    : QDialog(Parent), ui(std::make_unique<Ui::TXMLViewDlg>()) {
    ui->setupUi(this);
    Memo = ui->Memo;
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

    setFont(DesignFont(QStringLiteral("MS Sans Serif"), 11));
    Memo->setFont(DesignFont(QStringLiteral("Courier New"), 13));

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
    Memo->setGeometry(1, 1, width() - 2, height() - 47);
    OKBtn->move((width() - OKBtn->width()) / 2, height() - 35);
    SaveBtn->move(width() - SaveBtn->width() - 8, height() - 35);
}

void TXMLViewDlg::SaveBtnClick() {
    const std::string path =
        SaveFileName(this, SaveCaption, QDir::home().filePath("xml-packets.txt").toStdString(),
                     "Text files (*.txt);;All files (*)");
    if (path.empty())
        return;
    // Written beside the file and renamed over it once complete: a failure
    // leaves no half-written file.
    QSaveFile file(QString::fromStdString(path));
    const QByteArray text = Text().toUtf8() + '\n';
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        ShowMessageBox("The packets could not be saved to " + path + ":\n" +
                           file.errorString().toStdString(),
                       SaveCaption, this);
}

void TXMLViewDlg::ClearLines() {
    FWaiting.clear();
    FWaitingAt = 0;
    FWaitingBytes = 0;
    FSliceTimer.stop();
    Memo->clear();
    FHasLines = false;
    Memo->repaint();
}

void TXMLViewDlg::AddLine(std::string Text) {
    const auto push = [this](std::string&& Piece) {
        if (Piece.empty())
            return;
        FWaitingBytes += Piece.size();
        if (!FWaiting.empty() && FWaiting.back().size() + Piece.size() <= SmallPieceBytes)
            FWaiting.back() += Piece;
        else
            FWaiting.push_back(std::move(Piece));
    };
    if (FHasLines || !Memo->document()->isEmpty())
        push("\n");
    push(std::move(Text));
    FHasLines = true;
    // While the viewer is open the lines show at once, or follow the slices
    // still on their way.
    if (isVisible() && !FSliceTimer.isActive()) {
        FlushLines(FirstScreenBytes);
        if (LinesWaiting())
            FSliceTimer.start();
    }
}

QString TXMLViewDlg::Text() {
    FSliceTimer.stop();
    while (LinesWaiting())
        FlushLines(SliceBytes * 16);
    return Memo->toPlainText();
}

std::string TXMLViewDlg::TakeWaiting(std::size_t Count) {
    std::string bytes;
    bytes.reserve(std::min(Count, FWaitingBytes) + 4);
    const auto takeOne = [this, &bytes] {
        const std::string& front = FWaiting.front();
        bytes += front[FWaitingAt++];
        --FWaitingBytes;
        if (FWaitingAt == front.size()) {
            FWaiting.pop_front();
            FWaitingAt = 0;
        }
    };
    while (FWaitingBytes > 0 && bytes.size() < Count) {
        const std::string& front = FWaiting.front();
        const std::size_t n = std::min(Count - bytes.size(), front.size() - FWaitingAt);
        bytes.append(front, FWaitingAt, n);
        FWaitingAt += n;
        FWaitingBytes -= n;
        if (FWaitingAt == front.size()) {
            FWaiting.pop_front();
            FWaitingAt = 0;
        }
    }
    // A CR LF pair is one line break, and a UTF-8 sequence (at most three
    // bytes follow its first) is read whole.
    if (!bytes.empty() && bytes.back() == '\r' && FWaitingBytes > 0 &&
        FWaiting.front()[FWaitingAt] == '\n')
        takeOne();
    for (int i = 0; i < 3 && FWaitingBytes > 0 && Utf8Continuation(FWaiting.front()[FWaitingAt]);
         ++i)
        takeOne();
    return bytes;
}

void TXMLViewDlg::FlushLines(std::size_t Budget) {
    if (!LinesWaiting())
        return;
    QString text = QString::fromStdString(TakeWaiting(Budget));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Every line break, the one before the first waiting line included, is in
    // the text already; each one starts a block. Added lines are no edit of
    // the user's: they are not undone.
    QTextDocument* document = Memo->document();
    document->setUndoRedoEnabled(false);
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    document->setUndoRedoEnabled(true);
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
