#include "app/Unit2.h"

#include "toolkit/Fonts.h"

#include "ui_Unit2.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTextCursor>

#include <utility>

TXMLViewDlg* XMLViewDlg = nullptr;

TXMLViewDlg::TXMLViewDlg(QWidget* Parent)
    : QDialog(Parent), ui(std::make_unique<Ui::TXMLViewDlg>()) {
    ui->setupUi(this);
    Memo = ui->Memo;
    OKBtn = ui->OKBtn;
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(792, 741);

    setFont(DesignFont(QStringLiteral("MS Sans Serif"), 11));
    Memo->setFont(DesignFont(QStringLiteral("Courier New"), 13));

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TXMLViewDlg::~TXMLViewDlg() = default;

void TXMLViewDlg::showEvent(QShowEvent* Event) {
    FlushLines();
    QDialog::showEvent(Event);
    // Enter right after opening closes the viewer.
    OKBtn->setFocus(Qt::OtherFocusReason);
}

void TXMLViewDlg::ClearLines() {
    FWaitingLines.clear();
    Memo->clear();
    FHasLines = false;
    Memo->repaint();
}

void TXMLViewDlg::AddLine(const std::string& Text) {
    if (FHasLines || !Memo->document()->isEmpty())
        FWaitingLines += '\n';
    FWaitingLines += Text;
    FHasLines = true;
    if (isVisible())
        FlushLines();
}

QString TXMLViewDlg::Text() {
    FlushLines();
    return Memo->toPlainText();
}

void TXMLViewDlg::FlushLines() {
    if (FWaitingLines.empty())
        return;
    QString text = QString::fromStdString(std::exchange(FWaitingLines, std::string()));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Every line break, the one before the first waiting line included, is in
    // the text already; each one starts a block.
    QTextCursor cursor(Memo->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    cursor.insertText(text);
    cursor.endEditBlock();
}
