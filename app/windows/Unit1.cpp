#include "app/windows/Unit1.h"

#include "app/config/AppState.h"
#include "app/config/Settings.h"
#include "app/exchange/ExchangeThread.h"
#include "app/exchange/QueryDocuments.h"
#include "app/exchange/ReplyDecoding.h"
#include "app/record/QueryOutcome.h"
#include "app/record/RecordCopy.h"
#include "app/record/RecordJob.h"
#include "app/record/RecordText.h"
#include "app/windows/PopupMessage.h"
#include "app/windows/RecordFind.h"
#include "app/windows/Unit2.h"
#include "net/TQuickMsg.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/RunTime.h"
#include "toolkit/TAdvStringGrid.h"
#include "toolkit/TFindBar.h"
#include "toolkit/TTextView.h"
#include "toolkit/TTimer.h"
#include "toolkit/TzShowApp.h"

#include "ui_Unit1.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QStringListModel>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

TForm1* Form1 = nullptr;

namespace {

const int GridWidths[] = {124, 104, 54, 288, 99, 102};
// What the grid and Comments keep on the smallest screens.
constexpr int LeastGridWidth = 200;
constexpr int LeastPartHeight = 60;
// The right-hand controls (Settings..., the row of Print..., Save as PDF... and
// View XML Packets...) start at this design x; a narrow window moves them left
// by up to the room there is beside the number row's Query button.
constexpr int RightBlockLeft = 420;
constexpr int MostRightShift = 272;
// The note's design place, right of the result fields.
constexpr int NoteLeft = 290;
constexpr int NoteWidth = 520;
// How long after showing the window its frame is looked at.
constexpr int FrameSettleMs = 300;

constexpr const char* QueryingText = "Querying Repair History Data From Host";

std::string Utf8(const QLineEdit* Field) {
    return Field->text().toStdString();
}

// Runs Action when the scope is left, unless dismissed.
template <typename F> class TScopeExit {
public:
    explicit TScopeExit(F Action) : FAction(std::move(Action)) {}
    ~TScopeExit() {
        if (FArmed)
            FAction();
    }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;
    void Dismiss() { FArmed = false; }

private:
    F FAction;
    bool FArmed = true;
};

// Input that could change the query window or start a query.
bool IsUserInput(QEvent::Type Type) {
    switch (Type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

} // namespace

TForm1::TForm1(QWidget* Parent) : QWidget(Parent), ui(std::make_unique<Ui::TForm1>()) {
    // Pixel heights as designed (the .ui format knows only point sizes). Set
    // before the widgets are made, so that they measure themselves in it
    // once, not first in the default font (the grid's header then loaded a
    // font file of its own for that).
    setFont(DesignFont(QStringLiteral("MS Sans Serif"), 11));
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
    FindBar = ui->FindBar;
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
    SettingsButton = ui->SettingsButton;
    PrintButton = ui->PrintButton;
    PdfButton = ui->PdfButton;

    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    FGridDesign = DetailGrid->geometry();
    FCommentsDesign = Comments->geometry();
    FLabel12Design = Label12->pos();
    FGridWidth = FGridDesign.width();
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->x() >= RightBlockLeft)
            FRightDesign.emplace_back(child, child->pos());
    setMinimumSize(DesignWidth, DesignHeight);
    resize(DesignWidth, DesignHeight);

    const QFont editFont = DesignFont(QStringLiteral("Courier New"), 13);
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        edit->setFont(editFont);
    Comments->setFont(editFont);
    Comments->SetPlainText(QStringLiteral("Comments"));
    QFont headingFont = DesignFont(QStringLiteral("MS Sans Serif"), 19);
    headingFont.setBold(true);
    headingFont.setUnderline(true);
    Label2->setFont(headingFont);
    for (QLabel* label : findChildren<QLabel*>())
        label->adjustSize();

    DetailGrid->SetColCount(6);
    DetailGrid->SetFixedRows(1);
    DetailGrid->SetRowCount(2);
    DetailGrid->SetDefaultColWidth(150);
    DetailGrid->SetDefaultRowHeight(21);
    for (int c = 0; c < 6; ++c) {
        DetailGrid->SetColWidths(c, GridWidths[c]);
        DetailGrid->SetCells(c, 0, DetailGridHeaders[c]);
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
    ProgressTimer = new TTimer(this);
    ProgressTimer->SetEnabled(false);
    ProgressTimer->SetInterval(ProgressInterval);
    ProgressTimer->OnTimer = [this](TObject* Sender) {
        Guarded([&] { ProgressTimerTimer(Sender); });
    };

    FExchange = std::make_unique<TExchangeThread>(*QuickMsg);
    connect(
        FExchange.get(), &TExchangeThread::Finished, this,
        [this] { Guarded([this] { ExchangeDone(); }); }, Qt::QueuedConnection);

    connect(Button1, &QPushButton::clicked, this,
            [this] { Guarded([this] { Button1Click(Button1); }); });
    // Enter in the number field queries as the button does.
    connect(RONumber, &QLineEdit::returnPressed, this,
            [this] { Guarded([this] { Button1Click(Button1); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { Guarded([this] { Button2Click(Button2); }); });
    connect(SettingsButton, &QPushButton::clicked, this,
            [this] { Guarded([this] { SettingsButtonClick(SettingsButton); }); });
    connect(PrintButton, &QPushButton::clicked, this,
            [this] { Guarded([this] { PrintButtonClick(PrintButton); }); });
    connect(PdfButton, &QPushButton::clicked, this,
            [this] { Guarded([this] { PdfButtonClick(PdfButton); }); });
    // The grid copies its selected rows (Ctrl+C, the menu's Copy) in text and
    // HTML, and its menu copies the whole record as text.
    DetailGrid->OnCopy = [this] {
        const TGridRows rows = SelectedGridRows(*DetailGrid);
        if (!rows.empty())
            QApplication::clipboard()->setMimeData(GridRowsMimeData(rows));
    };
    auto* copyRecord = new QAction(QStringLiteral("Copy &Record"), DetailGrid);
    copyRecord->setObjectName(QStringLiteral("CopyRecordAction"));
    connect(copyRecord, &QAction::triggered, DetailGrid, [this] {
        QApplication::clipboard()->setText(QString::fromStdString(QueryOutcomeText(ShownRecord())));
    });
    DetailGrid->AddMenuAction(copyRecord);

    FindBar->hide();
    FFind = new TRecordFind(*FindBar, *DetailGrid, *Comments, this);
    // Every key the desktop binds to the action, not only the first of its
    // list (GNOME's Find Next is Ctrl+G, then F3).
    const auto shortcut = [this](QKeySequence::StandardKey Keys, auto Run) {
        connect(new QShortcut(Keys, this), &QShortcut::activated, this, [this, Run] {
            const bool opening = FindBar->isHidden();
            Run();
            if (opening)
                LayOutComments();
        });
    };
    shortcut(QKeySequence::Find, [this] { FFind->Open(); });
    shortcut(QKeySequence::FindNext, [this] { FFind->Next(false); });
    shortcut(QKeySequence::FindPrevious, [this] { FFind->Next(true); });
    const auto close = FindBar->OnClose;
    FindBar->OnClose = [this, close] {
        LayOutComments();
        close();
    };

    // The numbers that gave a record, offered as the user types and on
    // Alt+Down; choosing one queries it.
    FRecentLimit = MaxRecentNumbers;
    FRecentModel = new QStringListModel(this);
    FRecentCompleter = new QCompleter(FRecentModel, this);
    FRecentCompleter->setCaseSensitivity(Qt::CaseInsensitive);
    FRecentCompleter->setCompletionMode(QCompleter::PopupCompletion);
    FRecentCompleter->setMaxVisibleItems(10);
    FRecentCompleter->popup()->setObjectName(QStringLiteral("RecentNumbers"));
    FRecentCompleter->popup()->setAccessibleName(QStringLiteral("Recent numbers"));
    RONumber->setCompleter(FRecentCompleter);
    RONumber->setAccessibleDescription(QStringLiteral("Alt+Down lists the numbers queried last"));
    RONumber->installEventFilter(this);
    connect(FRecentCompleter, qOverload<const QString&>(&QCompleter::activated), this,
            [this](const QString& Number) {
                Guarded([&] {
                    RONumber->setText(Number);
                    Button1Click(Button1);
                });
            });

    // The note lives in the room right of the result fields; hidden, the
    // window is as designed.
    Note = new QLabel(this);
    Note->setObjectName(QStringLiteral("Note"));
    Note->setGeometry(NoteLeft, 81, NoteWidth, 48);
    Note->setWordWrap(true);
    Note->setFrameShape(QFrame::StyledPanel);
    Note->setAccessibleName(QStringLiteral("Note"));
    Note->hide();
    FNoteTimer = new QTimer(this);
    FNoteTimer->setSingleShot(true);
    connect(FNoteTimer, &QTimer::timeout, Note, &QWidget::hide);

    HostPort = 10224;
    ApplySettings(QuerySettings{});

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    RONumber->setFocus(Qt::OtherFocusReason);
}

TForm1::~TForm1() {
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
    // The workers must be gone before what they use.
    FOutput.reset();
    FExchange.reset();
}

std::string CauseSentence(const std::string& Detail) {
    if (Detail.empty())
        return {};
    std::string sentence = Detail;
    if (sentence[0] >= 'a' && sentence[0] <= 'z')
        sentence[0] = char(sentence[0] - 'a' + 'A');
    const char last = sentence.back();
    if (last != '.' && last != '!' && last != '?')
        sentence += '.';
    return sentence;
}

std::string CauseFirstText(const std::string& Cause, const std::string& ErrorMsg) {
    return Cause.empty() ? ErrorMsg : Cause + "\n\n" + ErrorMsg;
}

std::string TlsTransportLine(const std::string& Protocol) {
    return "Transport: TLS (" + Protocol + ")";
}

void TForm1::ApplySettings(const QuerySettings& Settings) {
    FApplied = Settings;
    Host->setText(QString::fromStdString(Settings.Host));
    Product->setText(QString::fromStdString(Settings.Product));
    Server->setText(QString::fromStdString(Settings.Server));
    Password->setText(QString::fromStdString(Settings.Password));
    Group->setText(QString::fromStdString(Settings.Group));
    Object->setText(QString::fromStdString(Settings.Object));
    QuickMsg->SetMaxReplySize(std::size_t(Settings.MaxReplyMB) << 20);
    FShowLimits = std::make_unique<TShowLimits>(TShowLimits{std::size_t(Settings.MaxGridRows),
                                                            std::size_t(Settings.MaxCommentLines),
                                                            std::size_t(Settings.MaxFieldLength)});
    QuickMsg->SetTls(Settings.Tls);
    QuickMsg->SetCAFile(Settings.CAFile);
    FRecentLimit = Settings.RecentNumbers;
    LoadRecentNumbers();
}

void TForm1::ApplySettings(const SettingsResult& Loaded) {
    ApplySettings(Loaded.Settings);
    FSettingsOrigin = std::make_unique<TSettingsOrigin>(Loaded.Origin);
}

void TForm1::UseStateFile(const std::string& Path) {
    FState = std::make_unique<TAppState>(Path);
    LoadRecentNumbers();
}

void TForm1::LoadRecentNumbers() {
    if (FRecentLimit <= 0) {
        SetRecentNumbers({});
        std::string error;
        if (FState && !FState->ClearRecentNumbers(error))
            std::fprintf(stderr, "repair-history: warning: %s\n", error.c_str());
        return;
    }
    std::vector<std::string> numbers = FState ? FState->RecentNumbers() : RecentNumbers();
    numbers.resize(std::min(numbers.size(), std::size_t(FRecentLimit)));
    SetRecentNumbers(std::move(numbers));
}

std::vector<std::string> TForm1::RecentNumbers() const {
    std::vector<std::string> numbers;
    for (const QString& number : FRecentModel->stringList())
        numbers.push_back(number.toStdString());
    return numbers;
}

void TForm1::SetRecentNumbers(std::vector<std::string> Numbers) {
    QStringList list;
    for (const std::string& number : Numbers)
        list << QString::fromStdString(number);
    FRecentModel->setStringList(list);
}

bool TForm1::ClearRecentNumbers(std::string& Error) {
    SetRecentNumbers({});
    return !FState || FState->ClearRecentNumbers(Error);
}

void TForm1::ShowNote(const std::string& Text) {
    Note->setText(QString::fromStdString(Text));
    Note->show();
    Note->raise();
    QAccessibleEvent shown(Note, QAccessible::Alert);
    QAccessible::updateAccessibility(&shown);
    FNoteTimer->start(NoteShownMs);
}

void TForm1::ShowRecentNumbers() {
    if (FRecentModel->rowCount() == 0)
        return;
    FRecentCompleter->setCompletionPrefix(QString());
    FRecentCompleter->complete();
}

void TForm1::RememberNumber() {
    if (FRecentLimit <= 0 || !RecentNumberKeepable(FQueried.Number))
        return;
    std::vector<std::string> numbers = RecentNumbers();
    std::erase(numbers, FQueried.Number);
    numbers.insert(numbers.begin(), FQueried.Number);
    numbers.resize(std::min(numbers.size(), std::size_t(FRecentLimit)));
    SetRecentNumbers(std::move(numbers));
    std::string error;
    if (FState && !FState->AddRecentNumber(FQueried.Number, FRecentLimit, error))
        std::fprintf(stderr, "repair-history: warning: %s\n", error.c_str());
}

QSize TForm1::LeastSize(const QSize& Available) {
    return {std::clamp(Available.width(), 1, DesignWidth),
            std::clamp(Available.height(), 1, DesignHeight)};
}

QRect TForm1::FittedPlace(const QRect& Kept, const QRect& Area, const QSize& Least) {
    const int width = std::max(std::min(Kept.width(), Area.width()), Least.width());
    const int height = std::max(std::min(Kept.height(), Area.height()), Least.height());
    // A window larger than the area keeps its top left corner on it.
    const int left =
        std::clamp(Kept.left(), Area.left(), std::max(Area.left(), Area.right() + 1 - width));
    const int top =
        std::clamp(Kept.top(), Area.top(), std::max(Area.top(), Area.bottom() + 1 - height));
    return {left, top, width, height};
}

void TForm1::FitToScreen(QScreen* Screen) {
    if (!Screen)
        return;
    // The frame's room, once the window manager has framed the window.
    const QSize frame = frameGeometry().size() - geometry().size();
    setMinimumSize(LeastSize(Screen->availableGeometry().size() - frame));
}

void TForm1::ShowAtPlace() {
    std::optional<TWindowPlace> place = FState ? FState->WindowPlace() : std::nullopt;
    QRect kept;
    QScreen* target = nullptr;
    if (place) {
        // The kept place lands on the screen that shows most of it; on none,
        // it is no place. The state file bounds its numbers, so none of this
        // overflows.
        kept = QRect(place->Left, place->Top, place->Width, place->Height);
        qint64 most = 0;
        for (QScreen* screen : QGuiApplication::screens()) {
            const QRect seen = screen->geometry().intersected(kept);
            const qint64 shown = qint64(seen.width()) * seen.height();
            if (shown > most) {
                most = shown;
                target = screen;
            }
        }
    }
    if (!target) {
        place.reset();
        target = QGuiApplication::primaryScreen();
    }
    if (target) {
        FitToScreen(target);
        const QRect area = target->availableGeometry();
        if (place) {
            setGeometry(FittedPlace(kept, area, minimumSize()));
        } else {
            resize(minimumSize());
            move(area.center() - rect().center());
        }
    }
    if (place && place->Maximized)
        showMaximized();
    else
        show();
    if (QWindow* window = windowHandle())
        connect(window, &QWindow::screenChanged, this, &TForm1::FitToScreen, Qt::UniqueConnection);
    // The window manager frames the window after it is shown: its title bar
    // is then known, and kept on the screen too.
    QTimer::singleShot(FrameSettleMs, this, [this] { KeepFrameOnScreen(); });
}

void TForm1::KeepFrameOnScreen() {
    QScreen* screen = this->screen();
    if (!screen || !isVisible() || isMaximized() || isFullScreen() || isMinimized())
        return;
    FitToScreen(screen);
    const QRect frame = frameGeometry();
    const QSize margins = frame.size() - size();
    const QRect fitted = FittedPlace(frame, screen->availableGeometry(), minimumSize() + margins);
    if (fitted == frame)
        return;
    setGeometry(QRect(geometry().topLeft() + (fitted.topLeft() - frame.topLeft()),
                      fitted.size() - margins));
}

void TForm1::closeEvent(QCloseEvent* Event) {
    // A print or save still running is cancelled: nothing of it is kept.
    if (OutputRunning()) {
        FOutput.reset();
        QCoreApplication::instance()->removeEventFilter(this);
        HidePopup();
        PrintButton->setEnabled(true);
        PdfButton->setEnabled(true);
    }
    if (FState) {
        const QRect normal = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
        std::string error;
        if (normal.isValid() &&
            !FState->SaveWindowPlace(
                {normal.x(), normal.y(), normal.width(), normal.height(), isMaximized()}, error))
            std::fprintf(stderr, "repair-history: warning: %s\n", error.c_str());
    }
    QWidget::closeEvent(Event);
}

// The top area stays as designed; the grid and Comments take the room the
// window has beyond its design size: all the width (to Description, in the
// grid), half the height each.
void TForm1::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    // Below the design size (a small screen) the two give up room, down to
    // a few rows each.
    const int wider = std::max(width() - DesignWidth, LeastGridWidth - FGridDesign.width());
    const int taller = height() - DesignHeight;
    const int gridTaller = std::max(taller / 2, LeastPartHeight - FGridDesign.height());
    const int commentsTaller =
        std::max(taller - gridTaller, LeastPartHeight - FCommentsDesign.height());
    DetailGrid->setGeometry(FGridDesign.adjusted(0, 0, wider, gridTaller));
    Label12->move(FLabel12Design + QPoint(0, gridTaller));
    FCommentsRoom = FCommentsDesign.adjusted(0, gridTaller, wider, gridTaller + commentsTaller);
    LayOutComments();
    const int grown = DetailGrid->width() - FGridWidth;
    if (FGridWidth > 0 && grown != 0)
        DetailGrid->SetColWidths(3, std::max(DetailGrid->ColWidths(3) + grown, 20));
    FGridWidth = DetailGrid->width();
    LayOutRightBlock();
}

// At the design width and above everything stays where it was designed.
void TForm1::LayOutRightBlock() {
    const int shift = std::clamp(DesignWidth - width(), 0, MostRightShift);
    if (shift == FRightShift)
        return;
    FRightShift = shift;
    for (const auto& [control, designed] : FRightDesign)
        control->move(designed - QPoint(shift, 0));
    if (Note)
        Note->resize(NoteWidth - shift, Note->height());
}

void TForm1::LayOutComments() {
    const int bar = FindBar->isHidden() ? 0 : FindBar->sizeHint().height();
    Comments->setGeometry(FCommentsRoom.adjusted(0, 0, 0, -bar));
    FindBar->setGeometry(FCommentsRoom.left(), FCommentsRoom.bottom() + 1 - bar,
                         FCommentsRoom.width(), bar);
}

TSettingsOrigin& TForm1::SettingsOrigin() {
    if (!FSettingsOrigin)
        FSettingsOrigin =
            std::make_unique<TSettingsOrigin>(TSettingsOrigin{DefaultSettingsFile(), {}});
    return *FSettingsOrigin;
}

QueryOutcome TForm1::ShownRecord() const {
    QueryOutcome record;
    record.Number = FQueried.Number;
    record.Host = FQueried.Host;
    record.QueryTime = FQueried.Time;
    record.RepairNumber = Utf8(RepairNumber);
    record.DateOpened = Utf8(DateOpened);
    record.DateClosed = Utf8(DateClosed);
    record.Mileage = Utf8(Mileage);
    // The grid's cells are pieces of the texts it shows: the record refers
    // to the same texts.
    record.Rows = DetailGrid->NormalRows();
    const TTextLines& comments = Comments->Lines();
    for (std::size_t i = 0; i < comments.Count(); ++i)
        record.Comments.push_back(comments.Line(i));
    record.Timing = Utf8(Timing);
    record.Tls = SentOverTls();
    return record;
}

QWidget* TForm1::PanelOwner() {
    return this;
}

QuerySettings TForm1::CurrentSettings() const {
    QuerySettings settings = FApplied;
    settings.Host = Utf8(Host);
    settings.Product = Utf8(Product);
    settings.Server = Utf8(Server);
    settings.Password = Utf8(Password);
    settings.Group = Utf8(Group);
    settings.Object = Utf8(Object);
    return settings;
}

void TForm1::SettingsButtonClick(TObject* /*Sender*/) {
    TSettingsPanel panel(*this, SettingsOrigin());
    ShowModal(panel);
}

void TForm1::SetPasswordPending(bool Pending) {
    FPasswordPending = Pending;
    if (!Pending && FWaitingForPassword) {
        FWaitingForPassword = false;
        QueryTimer->SetEnabled(true);
    }
}

void TForm1::PrintButtonClick(TObject* /*Sender*/) {
    if (PrintButton->isEnabled() && !OutputRunning() && FCycle == csIdle)
        RunOutput(PrintRecordWithDialog(ShownRecord(), this), "Printing");
}

void TForm1::PdfButtonClick(TObject* /*Sender*/) {
    if (PdfButton->isEnabled() && !OutputRunning() && FCycle == csIdle)
        RunOutput(SaveRecordPdfWithDialog(ShownRecord(), this), "Saving as PDF");
}

bool TForm1::OutputRunning() const {
    return FOutput && FOutput->Running();
}

void TForm1::RunOutput(std::unique_ptr<TRecordJob> Job, const char* Doing) {
    if (!Job)
        return;
    FOutput = std::move(Job);
    PrintButton->setEnabled(false);
    PdfButton->setEnabled(false);
    const std::string doing = Doing;
    // The text changes at most every ProgressInterval: a screen reader
    // follows it, and pages may come by the hundred a second.
    FOutput->OnProgress = [this, doing, shown = std::uint32_t(0)](int Page, int Pages) mutable {
        const std::uint32_t now = RunTimeClock();
        if (Page > 0 && Page < Pages && shown != 0 && now - shown < ProgressInterval)
            return;
        shown = now == 0 ? 1 : now;
        std::string text =
            doing + ": page " + std::to_string(Page) + " of " + std::to_string(Pages);
        if (Page == 0)
            text = doing + ": laying out the pages";
        else if (Page == SendingPage)
            text = doing + ": handing the job to the printer";
        PopupMessageDlg->PopupCommand("Update", "", text);
    };
    FOutput->OnFinished = [this] {
        QCoreApplication::instance()->removeEventFilter(this);
        HidePopup();
        PrintButton->setEnabled(true);
        PdfButton->setEnabled(true);
    };
    // Escape in this window cancels it too.
    QCoreApplication::instance()->installEventFilter(this);
    PopupMessageDlg->PopupCommand("Show", "One Moment...", doing + ": laying out the pages");
}

void TForm1::Button1Click(TObject* /*Sender*/) {
    // One cycle per press: a press while one runs (or is armed), or while
    // the record is printed or saved, does nothing.
    if (FCycle != csIdle || OutputRunning())
        return;
    Note->hide();
    for (QLineEdit* field : {RepairNumber, DateOpened, DateClosed, Mileage}) {
        field->clear();
        field->repaint();
    }
    DetailGrid->ClearNormalCells();
    DetailGrid->SetRowCount(2);
    FReply.reset();
    DetailGrid->Repaint();
    Comments->Clear();
    Comments->repaint();
    FFind->RecordShown();
    PrintButton->setEnabled(false);
    PdfButton->setEnabled(false);
    XMLViewDlg->ClearLines();
    PopupMessageDlg->PopupCommand("Show", "One Moment...", QueryingText);
    // The cycle starts once this handler has returned and the popup has been
    // painted. A second press before then is refused.
    QueryTimer->SetEnabled(true);
    BeginCycle();
}

void TForm1::Button2Click(TObject* /*Sender*/) {
    ShowModal(*XMLViewDlg);
}

void TForm1::QueryTimerTimer(TObject* /*Sender*/) {
    QueryTimer->SetEnabled(false);
    // A tick while an exchange runs starts no second cycle.
    if (FCycle == csExchanging || FCycle == csFinishing)
        return;
    BeginCycle();
    TScopeExit ended([this] { EndCycle(); });
    Button2->setVisible(true);
    FTlsProtocol.clear();
    FCause.clear();

    if (FCancelled) {
        HidePopup();
        ShowMessageBox(QueryCancelledText, QueryCancelledCaption);
        return;
    }
    if (const char* refusal = NumberRefusal(Utf8(RONumber))) {
        HidePopup();
        ShowMessageBox(refusal, ApostropheRefusalCaption);
        return;
    }
    // The cycle goes on when the password has come (SetPasswordPending) or
    // the wait is cancelled.
    if (FPasswordPending) {
        FWaitingForPassword = true;
        PopupMessageDlg->PopupCommand("Update", "", KeyringWaitText);
        ended.Dismiss();
        return;
    }

    RequestText.clear();
    RequestText = BuildRequestDocument(
        {Utf8(Product), Utf8(Server), Utf8(Password), Utf8(Object), Utf8(Group), Utf8(RONumber)});
    PacketText = HTTPControl.BuildPostPacket(Utf8(Host), HostPort, 0, RequestText);

    // The viewer gets the request once the exchange has told the transport,
    // which comes first.
    FShownRequest = MaskPassword(PacketText);
    FQueried = {Utf8(RONumber), Utf8(Host), QDateTime::currentMSecsSinceEpoch()};

    QuickMsg->SetFAddress(Utf8(Host));
    QuickMsg->SetFSocketPort(HostPort);
    // The worker reads the clock right before and right after the exchange
    // (StartTicks and Timing come back with its result).
    FExchangeStarted = RunTimeClock();
    FProgressText = QueryingText;
    FExchange->Start(std::move(PacketText));
    FCycle = csExchanging;
    ProgressTimer->SetEnabled(true);
    ended.Dismiss();
}

void TForm1::ExchangeDone() {
    if (FCycle != csExchanging)
        return;
    TExchangeOutcome outcome = FExchange->TakeOutcome();
    FCycle = csFinishing;
    FTlsProtocol = outcome.TlsProtocol;
    XMLViewDlg->AddLine(!QuickMsg->Tls()       ? std::string(PlainTransportLine)
                        : FTlsProtocol.empty() ? std::string(TlsNotSetUpLine)
                                               : TlsTransportLine(FTlsProtocol));
    XMLViewDlg->AddLine("");
    XMLViewDlg->AddLine("XML POST Packet...");
    XMLViewDlg->AddLine("");
    XMLViewDlg->AddLine(std::move(FShownRequest));
    FShownRequest.clear();
    XMLViewDlg->AddLine("");
    XMLViewDlg->AddLine("");
    ProgressTimer->SetEnabled(false);
    // The message boxes below take their input as usual.
    QCoreApplication::instance()->removeEventFilter(this);
    TScopeExit ended([this] { EndCycle(); });
    if (outcome.Raised) {
        HidePopup();
        std::rethrow_exception(outcome.Raised);
    }

    StartTicks = int(outcome.StartTicks);
    Timing->setText(QString::number(outcome.EndTicks - outcome.StartTicks));

    // Whatever came back after a cancel (an abort that met the end of the
    // reply) is not shown.
    if (FCancelled) {
        PacketText.clear();
        HidePopup();
        ShowMessageBox(QueryCancelledText, QueryCancelledCaption);
        return;
    }
    PacketText = std::move(outcome.Data);

    if (outcome.Error != 0) {
        HidePopup();
        FCause = CauseSentence(outcome.ErrorDetail);
        ShowMessageBox(CauseFirstText(FCause, outcome.ErrorMsg), "HTTP POST Error!");
    } else {
        // The decoded reply is kept once: the viewer, the grid and the
        // comments refer to it.
        DecodeReply(PacketText);
        FReply = MakeSharedText(std::move(PacketText));
        PacketText.clear();
        XMLViewDlg->AddLine("XML REPLY Packet...");
        XMLViewDlg->AddLine("");
        XMLViewDlg->AddPacketLines(FReply);

        TReplyReading reading = ReadReply(FReply, Utf8(Group), Utf8(Object), *FShowLimits);
        if (reading.Outcome != roValuesRead) {
            ErrorReport = reading.MessageText;
            HidePopup();
            ShowMessageBox(reading.MessageText, reading.MessageCaption);
            return;
        }
        ShowReplyValues(reading);
        RememberNumber();
        if (reading.Cut()) {
            HidePopup();
            ShowMessageBox(ReplyCutText(reading, *FShowLimits), ReplyCutCaption);
            return;
        }
    }
    HidePopup();
}

void TForm1::CancelQuery() {
    if (OutputRunning())
        FOutput->Cancel();
    if (FCycle == csArmed) {
        // The timer, 25 ms away at most, ends the cycle before anything is sent.
        FCancelled = true;
        if (FWaitingForPassword) {
            FWaitingForPassword = false;
            QueryTimer->SetEnabled(true);
        }
    } else if (FCycle == csExchanging && !FCancelled) {
        FCancelled = true;
        FExchange->Abort();
    }
}

void TForm1::ProgressTimerTimer(TObject* /*Sender*/) {
    if (FCycle != csExchanging)
        return;
    std::string text;
    if (QuickMsg->Phase() == epWaitingForLock) {
        text = LockWaitText;
    } else {
        const std::uint32_t seconds = (RunTimeClock() - FExchangeStarted) / 1000;
        text = QueryingText;
        if (seconds > 0)
            text += " (" + std::to_string(seconds) + " s)";
    }
    if (text != FProgressText) {
        FProgressText = text;
        PopupMessageDlg->PopupCommand("Update", "", text);
    }
}

void TForm1::BeginCycle() {
    if (FCycle != csIdle)
        return;
    FCycle = csArmed;
    FCancelled = false;
    QCoreApplication::instance()->installEventFilter(this);
}

void TForm1::EndCycle() {
    FCycle = csIdle;
    FCancelled = false;
    FWaitingForPassword = false;
    ProgressTimer->SetEnabled(false);
    QCoreApplication::instance()->removeEventFilter(this);
    RONumber->setFocus(Qt::OtherFocusReason);
    RONumber->selectAll();
    emit CycleEnded();
}

// While a query runs: Escape in any window of the program cancels it, and
// other input to this window is refused.
bool TForm1::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == RONumber && FCycle == csIdle && Event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(Event);
        if (key->key() == Qt::Key_Down && key->modifiers() == Qt::AltModifier) {
            ShowRecentNumbers();
            return true;
        }
    }
    if (OutputRunning() && Event->type() == QEvent::KeyPress && Watched->isWidgetType() &&
        static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape &&
        static_cast<QWidget*>(Watched)->window() == this) {
        FOutput->Cancel();
        return true;
    }
    if ((FCycle != csArmed && FCycle != csExchanging) || !Watched->isWidgetType() ||
        !IsUserInput(Event->type()))
        return QWidget::eventFilter(Watched, Event);
    if (Event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape) {
        CancelQuery();
        return true;
    }
    const bool here = static_cast<QWidget*>(Watched)->window() == this;
    // Tab takes the keyboard to the popup's Cancel, the one thing to press.
    if (here && Event->type() == QEvent::KeyPress && PopupMessageDlg &&
        (static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Tab ||
         static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Backtab))
        PopupMessageDlg->FocusCancel();
    return here;
}

// Takes the reading's texts: a long reply's values are moved into the grid,
// not copied.
void TForm1::ShowReplyValues(TReplyReading& Reading) {
    RepairNumber->setText(QString::fromStdString(Reading.RepairNumber));
    DateOpened->setText(QString::fromStdString(Reading.DateOpened));
    DateClosed->setText(QString::fromStdString(Reading.DateClosed));
    Mileage->setText(QString::fromStdString(Reading.Mileage));

    // The grid takes the reading's rows as they are: pieces of the reply.
    DetailGrid->SetNormalRows(std::move(Reading.GridRows));

    // Each value is one memo line, or more when it holds line breaks; the
    // lines refer to the reply (or to the values the reading changed).
    if (!Reading.Comments.empty()) {
        TTextLines lines;
        const TTextTable& values = Reading.Comments.Table();
        for (std::size_t i = 0; i < values.Rows(); ++i) {
            std::size_t start = 0;
            std::size_t length = 0;
            if (const TSharedText* text = values.SharedPiece(i, 0, start, length))
                lines.Append(*text, start, length);
            else
                lines.Append(values.Cell(i, 0));
        }
        Reading.Comments = {};
        Comments->SetLines(std::move(lines));
    }
    FFind->RecordShown();
    PrintButton->setEnabled(true);
    PdfButton->setEnabled(true);
}

void TForm1::HidePopup() {
    const bool hadKeyboard = PopupMessageDlg->isActiveWindow();
    PopupMessageDlg->PopupCommand("Hide", "", "");
    if (hadKeyboard)
        activateWindow();
}
