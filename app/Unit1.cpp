/*
 * Runs the query window, from the typed number to the filled grid. Button1Click clears the old
 * results, shows the popup and arms QueryTimer; QueryTimerTimer then builds the request from the
 * fields, exchanges it with the host and passes a good reply to ShowReplyValues. PacketText is
 * shared by the whole cycle: it holds the request until the exchange and is read as the reply
 * afterwards. XMLViewDlg and PopupMessageDlg are used without a check, so both must exist before a
 * query starts.
 */
#include "app/Unit1.h"

#include "app/AppWindows.h"
#include "app/PopupMessage.h"
#include "app/QueryDocuments.h"
#include "app/ReplyDecoding.h"
#include "app/Settings.h"
#include "app/Unit2.h"
#include "net/TQuickMsg.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/RunTime.h"
#include "toolkit/TAdvStringGrid.h"
#include "toolkit/TTimer.h"
#include "toolkit/TzShowApp.h"

#include "ui_Unit1.h"

#include <QGuiApplication>
#include <QScreen>
#include <cstdint>

TForm1* Form1 = nullptr;

namespace {

const char* const GridHeaders[] = {
    "Service Advisor Number", "Technician Number", "Op Code", "Description",
    "Parts Sale Amount",      "Labor Sale Amount"};
// Paired by index with GridHeaders; the constructor's loop reads six entries from both, so a new
// column needs an entry in each and a higher count there.
const int GridWidths[] = {124, 104, 54, 288, 99, 102};

std::string Utf8(const QLineEdit* Field) {
    return Field->text().toStdString();
}

} // namespace

TForm1::TForm1(QWidget* Parent) : QWidget(Parent), ui(std::make_unique<Ui::TForm1>()) {
    ui->setupUi(this);
    Label4 = ui->Label4;
    RONumber = ui->RONumber;
    Button1 = ui->Button1;
    Label10 = ui->Label10;
    RepairNumber = ui->RepairNumber;
    Label11 = ui->Label11;
    DateOpened = ui->DateOpened;
    Label14 = ui->Label14;
    DateClosed = ui->DateClosed;
    Label15 = ui->Label15;
    Mileage = ui->Mileage;
    Label13 = ui->Label13;
    DetailGrid = ui->DetailGrid;
    Label12 = ui->Label12;
    Comments = ui->Comments;
    Button2 = ui->Button2;
    Label2 = ui->Label2;
    Host = ui->Host;
    Product = ui->Product;
    Server = ui->Server;
    Password = ui->Password;
    Group = ui->Group;
    Object = ui->Object;
    Label3 = ui->Label3;
    Timing = ui->Timing;

    // With CustomizeWindowHint only the listed hints apply; there is no maximize button, in
    // keeping with the fixed size below.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(828, 548);

    // Pixel heights as designed (the .ui format knows only point sizes).
    setFont(DesignFont(QStringLiteral("MS Sans Serif"), 11));
    const QFont editFont = DesignFont(QStringLiteral("Courier New"), 13);
    // findChildren sees only widgets that exist already, so this must follow setupUi.
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        edit->setFont(editFont);
    Comments->setFont(editFont);
    QFont headingFont = DesignFont(QStringLiteral("MS Sans Serif"), 19);
    headingFont.setBold(true);
    headingFont.setUnderline(true);
    Label2->setFont(headingFont);
    // Labels take their size from their text, so this waits until the heading has its larger font.
    for (QLabel* label : findChildren<QLabel*>())
        label->adjustSize();

    DetailGrid->SetColCount(6);
    DetailGrid->SetFixedRows(1);
    // The header row plus one blank row, the same state Button1Click returns to.
    DetailGrid->SetRowCount(2);
    DetailGrid->SetDefaultColWidth(150);
    DetailGrid->SetDefaultRowHeight(21);
    for (int c = 0; c < 6; ++c) {
        DetailGrid->SetColWidths(c, GridWidths[c]);
        DetailGrid->SetCells(c, 0, GridHeaders[c]);
    }

    QuickMsg = new TQuickMsg(this);
    QuickMsg->SetActive(true);
    QuickMsg->SetClientType(ctNonBlocking);
    QuickMsg->SetPort(10224);
    QuickMsg->SetBypassPing(true);
    QuickMsg->SetFSocketPort(10224);
    QuickMsg->SetTimeoutTime(120000);
    AppInfo = new TzShowApp(this);
    AppInfo->SetOnlyOneInstance(true);
    QueryTimer = new TTimer(this);
    QueryTimer->SetEnabled(false);
    QueryTimer->SetInterval(25);
    QueryTimer->OnTimer = [this](TObject* Sender) { Guarded([&] { QueryTimerTimer(Sender); }); };

    connect(Button1, &QPushButton::clicked, this,
            [this] { Guarded([this] { Button1Click(Button1); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { Guarded([this] { Button2Click(Button2); }); });

    HostPort = 10224;
    // Must come after QuickMsg is created, because ApplySettings also sets its reply limit.
    ApplySettings(QuerySettings{});

    // The screen's centre minus the window's own centre gives the top left corner: on a free area
    // of 1920 x 1080 at 0,0 that is 959 - 413 = 546 and 539 - 273 = 266.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    RONumber->setFocus(Qt::OtherFocusReason);
}

TForm1::~TForm1() = default;

void TForm1::ApplySettings(const QuerySettings& Settings) {
    Host->setText(QString::fromStdString(Settings.Host));
    Product->setText(QString::fromStdString(Settings.Product));
    Server->setText(QString::fromStdString(Settings.Server));
    Password->setText(QString::fromStdString(Settings.Password));
    Group->setText(QString::fromStdString(Settings.Group));
    Object->setText(QString::fromStdString(Settings.Object));
    // Megabytes to bytes: 2 becomes 2097152. The cast comes before the shift, so that 2048 and
    // more do not overflow an int.
    QuickMsg->SetMaxReplySize(std::size_t(Settings.MaxReplyMB) << 20);
}

// The fields are repainted at once rather than at the next pass of the event loop, so the old
// values are gone from the screen before the query begins.
void TForm1::Button1Click(TObject* /*Sender*/) {
    for (QLineEdit* field : {RepairNumber, DateOpened, DateClosed, Mileage}) {
        field->clear();
        field->repaint();
    }
    DetailGrid->ClearNormalCells();
    DetailGrid->SetRowCount(2);
    DetailGrid->Repaint();
    Comments->clear();
    Comments->repaint();
    XMLViewDlg->ClearLines();
    PopupMessageDlg->PopupCommand("Show", "One Moment...",
                                  "Querying Repair History Data From Host");
    // The cycle starts once this handler has returned and the popup has been
    // painted. A second press before then finds the timer armed already.
    QueryTimer->SetEnabled(true);
}

void TForm1::Button2Click(TObject* /*Sender*/) {
    ShowModal(*XMLViewDlg);
}

void TForm1::QueryTimerTimer(TObject* /*Sender*/) {
    // Disarmed before anything else, so that one press runs one cycle even if a message box below
    // keeps events running.
    QueryTimer->SetEnabled(false);
    Button2->setVisible(true);

    // A refused number ends the cycle before a packet is built or the host is contacted.
    if (NumberIsRefused(Utf8(RONumber))) {
        HidePopup();
        ShowMessageBox(ApostropheRefusalText, ApostropheRefusalCaption);
        return;
    }

    RequestText.clear();
    // The values are matched by position, and Object comes before Group here, unlike in
    // ApplySettings. Swapping two of them would still compile, since all are strings.
    RequestText = BuildRequestDocument(
        {Utf8(Product), Utf8(Server), Utf8(Password), Utf8(Object), Utf8(Group), Utf8(RONumber)});
    PacketText = HTTPControl.BuildPostPacket(Utf8(Host), HostPort, 0, RequestText);

    XMLViewDlg->AddLine("XML POST Packet...");
    XMLViewDlg->AddLine("");
    // Only the viewer's text goes through MaskPassword; the exchange below is given PacketText
    // itself.
    XMLViewDlg->AddLine(MaskPassword(PacketText));
    XMLViewDlg->AddLine("");
    XMLViewDlg->AddLine("");

    QuickMsg->SetFAddress(Utf8(Host));
    QuickMsg->SetFSocketPort(HostPort);
    StartTicks = int(RunTimeClock());
    QuickMsg->ZORExchangeWithHost(PacketText);
    // Unsigned subtraction stays right when the clock wraps past 32 bits: a start of 4294967290
    // and an end of 10 give 16. Casting StartTicks back restores the value that was stored as an
    // int.
    const std::uint32_t elapsed = RunTimeClock() - std::uint32_t(StartTicks);
    Timing->setText(QString::number(elapsed));

    if (QuickMsg->Error() != 0) {
        HidePopup();
        ShowMessageBox(QuickMsg->ErrorMsg(), "HTTP POST Error!");
    } else {
        DecodeReply(PacketText);
        XMLViewDlg->AddLine("XML REPLY Packet...");
        XMLViewDlg->AddLine("");
        // Added before the reply is judged, so a reply that is turned down below can still be
        // looked at in the viewer.
        XMLViewDlg->AddLine(HTTPControl.FormatPacketLines(PacketText));

        // The checks read the reply as received; only then are its "&amp;"
        // decoded, in PacketText itself.
        const TReplyReading reading = ReadReply(PacketText, Utf8(Group), Utf8(Object));
        // On this path the result fields stay blank as Button1Click left them, and ErrorReport
        // keeps the message.
        if (reading.Outcome != roValuesRead) {
            ErrorReport = reading.MessageText;
            HidePopup();
            ShowMessageBox(reading.MessageText, reading.MessageCaption);
            return;
        }
        ShowReplyValues(reading);
    }
    HidePopup();
}

void TForm1::ShowReplyValues(const TReplyReading& Reading) {
    RepairNumber->setText(QString::fromStdString(Reading.RepairNumber));
    DateOpened->setText(QString::fromStdString(Reading.DateOpened));
    DateClosed->setText(QString::fromStdString(Reading.DateClosed));
    Mileage->setText(QString::fromStdString(Reading.Mileage));

    // The grid learns of all rows and cells at once, when control returns to
    // the event loop.
    DetailGrid->SetRowCount(int(Reading.GridRows.size()) + DetailGrid->FixedRows());
    // Data starts below the header: with one fixed row, three records make four rows and fill rows
    // 1 to 3.
    int row = DetailGrid->FixedRows();
    for (const auto& cells : Reading.GridRows) {
        for (int col = 0; col < DetailGridColumns; ++col)
            DetailGrid->SetCells(col, row, cells[std::size_t(col)]);
        ++row;
    }

    if (!Reading.Comments.empty()) {
        // The comments are joined first and appended in one call. Comparing addresses, not texts,
        // finds the first line, so a later line with equal text still gets its break: "A", "A"
        // becomes "A\nA".
        std::string lines;
        for (const std::string& line : Reading.Comments) {
            if (&line != &Reading.Comments.front())
                lines += '\n';
            lines += line;
        }
        QString text = QString::fromStdString(lines);
        // A line break inside a value starts a further memo line, as CR LF would.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        // Must follow the CR LF replacement: the other way round, each CR LF would become two line
        // breaks.
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        Comments->appendPlainText(text);
    }
}

// Called before each message box of the cycle, so the popup does not stay up beside it; after a
// failed exchange it runs a second time at the end.
void TForm1::HidePopup() {
    PopupMessageDlg->PopupCommand("Hide", "", "");
}
