#pragma once

#include "net/THTTPControl.h"
#include "toolkit/TComponent.h"

#include <QWidget>
#include <memory>
#include <string>

namespace Ui {
class TForm1;
}
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TAdvStringGrid;
class TQuickMsg;
class TTimer;
class TzShowApp;
struct QuerySettings;
struct TReplyReading;

// The query window: the user types a repair history ID number and presses
// "Query Data..."; the query cycle fills the window from the host's reply.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* Parent = nullptr);
    ~TForm1() override;

    void Button1Click(TObject* Sender);
    void Button2Click(TObject* Sender);
    void QueryTimerTimer(TObject* Sender);

    // Puts the query settings into their (hidden) fields; the cycle reads
    // them from there at every query.
    void ApplySettings(const QuerySettings& Settings);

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
    QPlainTextEdit* Comments = nullptr;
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

    // Non-visual components, owned by the window.
    TQuickMsg* QuickMsg = nullptr;
    TzShowApp* AppInfo = nullptr;
    TTimer* QueryTimer = nullptr;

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

private:
    void ShowReplyValues(const TReplyReading& Reading);
    void HidePopup();

    std::unique_ptr<Ui::TForm1> ui;
};

extern TForm1* Form1;
