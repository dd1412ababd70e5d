#pragma once

#include "app/windows/SettingsPanel.h"
#include "net/THTTPControl.h"
#include "toolkit/SharedText.h"
#include "toolkit/TComponent.h"

#include <QRect>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Ui {
class TForm1;
}
class QCompleter;
class QLabel;
class QLineEdit;
class QStringListModel;
class QTimer;
class TAppState;
class QPushButton;
class QScreen;
class TAdvStringGrid;
class TFindBar;
class TRecordFind;
class TRecordJob;
class TTextView;
class TExchangeThread;
class TQuickMsg;
class TTimer;
class TzShowApp;
struct QueryOutcome;
struct QuerySettings;
struct SettingsResult;
struct TReplyReading;
struct TShowLimits;
struct TSettingsOrigin;

// The caption of the box that ends a cancelled query, and its text.
inline constexpr const char* QueryCancelledCaption = "Query Cancelled";
inline constexpr const char* QueryCancelledText =
    "The query was cancelled. Nothing of the host's reply is shown.";
// The viewer's first line: how the request went to the host.
inline constexpr const char* PlainTransportLine = "Transport: plain TCP (no TLS)";
inline constexpr const char* TlsNotSetUpLine = "Transport: TLS (no secure connection was set up)";
// "Transport: TLS (TLSv1.3)" for a connection that spoke Protocol.
std::string TlsTransportLine(const std::string& Protocol);
// A component's cause ("connection refused by ...") as a full sentence
// ("Connection refused by ...."); empty for none.
std::string CauseSentence(const std::string& Detail);
// A failure box's text: the cause first, the component's own text below it.
std::string CauseFirstText(const std::string& Cause, const std::string& ErrorMsg);
// The popup's text while the exchange waits for the user's exchange lock.
inline constexpr const char* LockWaitText = "Waiting for another query of this user to finish";
// The query window's note when a later start with options found it running.
inline constexpr const char* OptionsNotAppliedNote =
    "Repair History was started again with options; they were not applied to this window. "
    "Close it and start again to use them.";
// The popup's text while a query waits for the keyring to give the password.
inline constexpr const char* KeyringWaitText = "Waiting for the keyring to give the password";

// The query window: the user types a repair history ID number and presses
// "Query Data..." (or Enter); the query cycle fills the window from the
// host's reply. The exchange runs on a worker thread: meanwhile the windows
// repaint, the popup counts the seconds, input to this window is refused, and
// Escape or the popup's Cancel ends the query.
class TForm1 : public QWidget, public TSettingsWindow {
    Q_OBJECT
public:
    // How often the popup's progress is brought up to date.
    static constexpr int ProgressInterval = 200;

    explicit TForm1(QWidget* Parent = nullptr);
    // Aborts a running exchange and waits (bounded) for its worker to end.
    ~TForm1() override;

    void Button1Click(TObject* Sender);
    void Button2Click(TObject* Sender);
    // The query cycle up to the exchange, which it hands to the worker; the
    // worker's result runs the rest (ExchangeDone).
    void QueryTimerTimer(TObject* Sender);
    // Ends the running query with the cancel outcome (nothing of the reply
    // is shown), or the running print or save (nothing printed or kept);
    // nothing when none runs.
    void CancelQuery();
    // From a press (or the timer) until the cycle has ended.
    bool QueryRunning() const { return FCycle != csIdle; }
    // Whether the last query's request went over a TLS connection.
    bool SentOverTls() const { return !FTlsProtocol.empty(); }
    // The cause the last cycle's failure box led with; empty when its box
    // named none (or no box came up).
    const std::string& Cause() const { return FCause; }
    // Opens the settings panel (Ctrl+,).
    void SettingsButtonClick(TObject* Sender);
    // Print the shown record through the print dialog (Ctrl+P), or save it
    // as a PDF file the user picks (Ctrl+S).
    // Both run on a worker thread, the popup telling the page and offering
    // Cancel (Escape); one at a time, and no query meanwhile.
    void PrintButtonClick(TObject* Sender);
    void PdfButtonClick(TObject* Sender);
    // From the dialog's OK until the print or save has ended.
    bool OutputRunning() const;

    // The number, host and time of the last query sent.
    struct TQueried {
        std::string Number;
        std::string Host;
        std::int64_t Time = 0; // ms since the epoch; 0 before the first query
    };
    const TQueried& Queried() const { return FQueried; }
    // The last reply received whole, decoded: one copy, shared by the viewer,
    // the grid and the comments (null before the first).
    const TSharedText& Reply() const { return FReply; }
    // The record the window shows now: what printing, PDF, copying and
    // export are made from.
    QueryOutcome ShownRecord() const;

    // The size the window is designed for: its default and least size. The
    // grid and Comments take what the window has more, and give up what a
    // smaller screen takes away.
    static constexpr int DesignWidth = 828;
    static constexpr int DesignHeight = 548;
    // The least size on a screen whose available area is Available: the
    // design size, or less where the screen shows less.
    static QSize LeastSize(const QSize& Available);
    // Kept put where it shows whole in Area (a screen's available area): moved
    // onto it, reduced to it when larger, never below Least.
    static QRect FittedPlace(const QRect& Kept, const QRect& Area, const QSize& Least);

    // Keeps the recent numbers and the window's place in the state file Path
    // from now on; without it (query mode, tests) nothing is kept.
    void UseStateFile(const std::string& Path);
    // Shows the window at the place the state file kept, fitted into the
    // screen it lands on, maximised if it was; else (nothing kept, or a place
    // no screen shows) centred at the design size on the primary screen.
    void ShowAtPlace();
    // The numbers the number field offers, most recent first.
    std::vector<std::string> RecentNumbers() const override;
    // Forgets them, in the state file too; false with Error when it cannot be
    // written.
    bool ClearRecentNumbers(std::string& Error) override;
    // Opens the list of recent numbers under the number field (Alt+Down).
    void ShowRecentNumbers();
    // Shows Text in the window's note (below the number field, where the
    // design leaves room) for NoteShownMs, or until the next query; screen
    // readers hear it as it shows.
    void ShowNote(const std::string& Text);
    static constexpr int NoteShownMs = 20000;
    QLabel* Note = nullptr;

    // Puts the query settings into their (hidden) fields and the exchange;
    // the cycle reads them from there at every query.
    void ApplySettings(const QuerySettings& Settings) override;
    // The same, keeping where they came from for the settings panel.
    void ApplySettings(const SettingsResult& Loaded);
    // Where this run's settings came from; the settings panel keeps it up to date.
    TSettingsOrigin& SettingsOrigin();
    // While the password is being looked up (in the keyring), a query waits
    // before it sends anything; Cancel and Escape end that wait too.
    void SetPasswordPending(bool Pending);
    bool PasswordPending() const { return FPasswordPending; }

    // Designed controls, owned by the window.
    QLabel* Label4 = nullptr;
    QLineEdit* RONumber = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* Label10 = nullptr;
    QLineEdit* RepairNumber = nullptr;
    QLabel* Label11 = nullptr;
    QLineEdit* DateOpened = nullptr;
    QLabel* Label14 = nullptr;
    QLineEdit* DateClosed = nullptr;
    QLabel* Label15 = nullptr;
    QLineEdit* Mileage = nullptr;
    QLabel* Label13 = nullptr;
    TAdvStringGrid* DetailGrid = nullptr;
    QLabel* Label12 = nullptr;
    TTextView* Comments = nullptr;
    // Ctrl+F: finds in the grid's cells and the Comments (F3, Shift+F3 on);
    // open, it takes the foot of the Comments' room.
    TFindBar* FindBar = nullptr;
    QPushButton* Button2 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Host = nullptr;
    QLineEdit* Product = nullptr;
    QLineEdit* Server = nullptr;
    QLineEdit* Password = nullptr;
    QLineEdit* Group = nullptr;
    QLineEdit* Object = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* Timing = nullptr;
    QPushButton* SettingsButton = nullptr;
    QPushButton* PrintButton = nullptr;
    QPushButton* PdfButton = nullptr;

    // Non-visual components, owned by the window.
    TQuickMsg* QuickMsg = nullptr;
    TzShowApp* AppInfo = nullptr;
    TTimer* QueryTimer = nullptr;
    TTimer* ProgressTimer = nullptr;

    // The window's own fields.
    int HostPort = 0;
    int GridCol = 0;
    int GridRow = 0;
    int EntityPos = 0;
    int StartTicks = 0;
    std::string ReplyErrorCode;
    std::string ErrorReport;
    std::string RequestText;
    std::string PacketText;
    std::string ReplyPart;
    std::string RecordText;
    std::string ValueText;
    std::string ListText;
    THTTPControl HTTPControl;

    // What the settings panel edits.
    QWidget* PanelOwner() override;
    QuerySettings CurrentSettings() const override;

signals:
    // A query cycle has ended, whatever its outcome (after its message box).
    void CycleEnded();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    // The least size and the default size follow Screen's available area.
    void FitToScreen(QScreen* Screen);
    // Moves the window so that its frame (known once the window manager has
    // framed it) is inside its screen's available area.
    void KeepFrameOnScreen();
    enum TCycleState { csIdle, csArmed, csExchanging, csFinishing };

    // The query cycle from the exchange's result on.
    void ExchangeDone();
    void ProgressTimerTimer(TObject* Sender);
    void ShowReplyValues(TReplyReading& Reading);
    void HidePopup();
    // Takes a print or save that its dialog started (none: the dialog was
    // cancelled) and shows its progress until it ends.
    void RunOutput(std::unique_ptr<TRecordJob> Job, const char* Doing);
    // A record was shown for the queried number: it goes first in the list.
    void RememberNumber();
    void SetRecentNumbers(std::vector<std::string> Numbers);
    // Takes the kept numbers up to the limit, or forgets them when it is 0.
    void LoadRecentNumbers();
    void BeginCycle();
    // Input is taken again and the number field has the focus, its text
    // selected for the next number.
    void EndCycle();
    void LayOutComments();
    void LayOutRightBlock();

    std::unique_ptr<Ui::TForm1> ui;
    std::unique_ptr<TExchangeThread> FExchange;
    // The last print or save; kept after it ended until the next.
    std::unique_ptr<TRecordJob> FOutput;
    TRecordFind* FFind = nullptr;
    TCycleState FCycle = csIdle;
    bool FCancelled = false;
    std::uint32_t FExchangeStarted = 0;
    std::string FProgressText;
    // The request as the viewer shows it, until the exchange has told how it
    // went out.
    std::string FShownRequest;
    std::string FTlsProtocol;
    std::string FCause;
    std::unique_ptr<TSettingsOrigin> FSettingsOrigin;
    // The settings last applied; the fields may have changed since.
    QuerySettings FApplied;
    bool FPasswordPending = false;
    // The armed cycle waits for the password.
    bool FWaitingForPassword = false;
    int FRecentLimit;
    std::unique_ptr<TAppState> FState;
    QStringListModel* FRecentModel = nullptr;
    QCompleter* FRecentCompleter = nullptr;
    QTimer* FNoteTimer = nullptr;
    // The grid's width as last laid out: a change goes to Description.
    int FGridWidth = 0;
    // Where the designed size puts the controls that grow.
    QRect FGridDesign, FCommentsDesign;
    // Where Comments go with the find bar (when open) at their foot.
    QRect FCommentsRoom;
    QPoint FLabel12Design;
    // The controls right of the number row and the result fields, where the
    // design puts them; a window narrower than the design moves them left.
    std::vector<std::pair<QWidget*, QPoint>> FRightDesign;
    int FRightShift = 0;
    TQueried FQueried;
    TSharedText FReply;
    std::unique_ptr<TShowLimits> FShowLimits;
};

extern TForm1* Form1;
