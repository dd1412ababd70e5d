/*
 * Drives the real main window, popup and packet viewer through QtTest and checks layout, focus,
 * theming, window placement, the query press and text search. QtTest calls the private slots in
 * the order they are declared, and a slot ending in _data supplies the rows for the slot it is
 * named after. The windows are built afresh before a test and dropped after it, so the globals
 * Form1, PopupMessageDlg and XMLViewDlg stand for the current set and no pointer into them may be
 * kept across tests. Message boxes and modal dialogs go to recording handlers instead of the
 * screen, since a real one would stop the run waiting for a user.
 */
#include "app/AppWindows.h"
#include "app/config/AppState.h"
#include "app/config/Settings.h"
#include "app/windows/PopupMessage.h"
#include "app/windows/Unit1.h"
#include "app/windows/Unit2.h"
#include "tests/support/TextContrast.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/ReadableText.h"
#include "toolkit/TAdvStringGrid.h"
#include "toolkit/TTimer.h"
#include "toolkit/TzShowApp.h"

#include "toolkit/TFindBar.h"
#include "toolkit/TTextView.h"
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>
#include <memory>
#include <stdexcept>

namespace {

// One message box as the handler received it. The member order matters, because the handler fills
// it by position with the text first and the caption second.
struct Box {
    std::string Text, Caption;
};

} // namespace

class TestTForm1 : public QObject {
    Q_OBJECT

    std::unique_ptr<AppWindows> FWindows;
    // Both lists are filled by the handlers set in initTestCase and emptied in init, so a test
    // sees just what it caused itself. The dialog pointers are borrowed; the dialogs belong to the
    // windows under test.
    std::vector<Box> FBoxes;
    std::vector<QDialog*> FModals;

    // Looks a child up by its object name and type, at any depth below Form1. A miss gives null
    // and a warning naming the child, which tells a renamed widget apart from one with a wrong
    // property.
    template <typename T> T* Find(const char* Name) {
        T* w = Form1->findChild<T*>(QString::fromLatin1(Name));
        if (!w)
            qWarning("no %s", Name);
        return w;
    }

    // Waits until the window is active, not merely shown: QApplication::focusWidget() and the
    // simulated Tab and shortcut keys depend on the window having the keyboard focus.
    void ShowForm() {
        Form1->show();
        Form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
    }

private slots:
    // Runs once, ahead of the first init, so the font substitutions are in place before a window
    // asks for its font. The two handlers also stay for the whole run, and a test that replaces
    // one has to put it back.
    void initTestCase() {
        InstallFontSubstitutions();
        DialogSeam::SetMessageBoxHandler(
            [this](const std::string& Text, const std::string& Caption) {
                FBoxes.push_back({Text, Caption});
            });
        DialogSeam::SetModalHandler([this](QDialog& Dialog) {
            // Records the dialog and answers Accepted at once without showing it, so the code that
            // opened it goes on as if the user had closed it.
            FModals.push_back(&Dialog);
            return int(QDialog::Accepted);
        });
    }
    // The handlers capture this object, so they are replaced by empty ones while it still exists.
    void cleanupTestCase() {
        DialogSeam::SetMessageBoxHandler({});
        DialogSeam::SetModalHandler({});
    }

    // QtTest calls this before a test function, and for a test with data before each of its rows,
    // so a row never inherits the size, texts or timer state left by the row before it.
    void init() {
        FBoxes.clear();
        FModals.clear();
        FWindows = std::make_unique<AppWindows>();
    }
    void cleanup() { FWindows.reset(); }

    void startOrderAndOwnership() {
        // Building AppWindows alone must fill the three globals; nothing has been shown at this
        // point, and the popup and the viewer have to stay hidden.
        QVERIFY(Form1 && PopupMessageDlg && XMLViewDlg);
        QCOMPARE(ApplicationWindow(), Form1);
        QVERIFY(PopupMessageDlg->isHidden());
        QVERIFY(XMLViewDlg->isHidden());
        QVERIFY(Form1->AppInfo->OnlyOneInstance());
        // The timer is off until a query is asked for. Its interval of 25 ms is the gap between
        // the press of Button1 and the start of the cycle, which the query tests below rely on.
        QVERIFY(!Form1->QueryTimer->Enabled());
        QCOMPARE(Form1->QueryTimer->Interval(), 25);
        QCOMPARE(Form1->HostPort, 10224);
        QCOMPARE(Form1->GridCol, 0);
        QCOMPARE(Form1->GridRow, 0);
        QCOMPARE(Form1->EntityPos, 0);
        QCOMPARE(Form1->StartTicks, 0);
        // The texts a query works with start empty, so the first query begins from the same state
        // as one that follows a reset.
        QVERIFY(Form1->RequestText.empty() && Form1->PacketText.empty() &&
                Form1->ReplyPart.empty() && Form1->RecordText.empty() && Form1->ValueText.empty() &&
                Form1->ListText.empty() && Form1->ReplyErrorCode.empty() &&
                Form1->ErrorReport.empty());
    }

    void windowDesign() {
        ShowForm();
        QCOMPARE(Form1->windowTitle(),
                 QString("ZOR Review Exercise #6 Final - Page 138 - Using XML..."));
        QCOMPARE(Form1->size(), QSize(828, 548));
        // The designed size is the default and the least; the window grows.
        QCOMPARE(Form1->minimumSize(), QSize(828, 548));
        // A maximum above the designed size, together with the maximize button, is what makes the
        // window resizable; a fixed size would have minimum and maximum equal.
        QVERIFY(Form1->maximumSize().width() > 828 && Form1->maximumSize().height() > 548);
        QVERIFY(Form1->windowFlags() & Qt::WindowMaximizeButtonHint);
        QCOMPARE(Form1->palette().color(QPalette::Window), QColor(211, 211, 211));
        // QFont::family() gives the family that was asked for, not the one the substitution
        // picked, so this holds on a machine without that font.
        QCOMPARE(Form1->font().family(), QString("MS Sans Serif"));
        QCOMPARE(Form1->font().pixelSize(), 11);
        const QRect screen = Form1->screen()->availableGeometry();
        // Centred, give or take the window frame.
        QVERIFY(qAbs(Form1->geometry().center().x() - screen.center().x()) <= 4);
        QVERIFY(qAbs(Form1->geometry().center().y() - screen.center().y()) <= 4);
        // In a Qt dialog, Enter presses a default or auto-default button; with both flags off on
        // the form's buttons, Enter in a field cannot start one of them that way.
        for (QPushButton* button : Form1->findChildren<QPushButton*>()) {
            QVERIFY2(!button->isDefault() && !button->autoDefault(),
                     qPrintable(button->objectName()));
        }
        // Button1 is left out of the Tab chain, which is why focusAndTabOrder does not list it.
        QCOMPARE(Find<QPushButton>("Button1")->focusPolicy() & Qt::TabFocus, 0);
    }

    // The rectangles are left, top, width and height within the form. RONumber is the one field of
    // these five that the user can type in and the one that starts with a text; the other four are
    // read-only and start empty.
    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("RONumber") << "RONumber" << QRect(142, 24, 170, 24) << "XF301274*9929"
                                  << false;
        QTest::newRow("RepairNumber") << "RepairNumber" << QRect(123, 81, 145, 24) << "" << true;
        QTest::newRow("DateOpened") << "DateOpened" << QRect(123, 111, 145, 24) << "" << true;
        QTest::newRow("DateClosed") << "DateClosed" << QRect(123, 141, 145, 24) << "" << true;
        QTest::newRow("Mileage") << "Mileage" << QRect(123, 171, 145, 24) << "" << true;
    }
    void controls() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(bool, readOnly);
        // The name comes from the data row as a QString, so this calls findChild directly where
        // other tests use Find with a literal.
        auto edit = Form1->findChild<QLineEdit*>(name);
        QVERIFY(edit);
        QCOMPARE(edit->geometry(), geometry);
        QCOMPARE(edit->text(), text);
        QCOMPARE(edit->isReadOnly(), readOnly);
        QVERIFY(!edit->isHidden());
        // The read-only fields and the editable one share this background, so colour does not tell
        // the user which of them takes input.
        QCOMPARE(edit->palette().color(QPalette::Base), QColor(192, 192, 192));
        QCOMPARE(edit->font().family(), QString("Courier New"));
        QCOMPARE(edit->font().pixelSize(), 13);
    }

    void otherControls() {
        auto button1 = Find<QPushButton>("Button1");
        QCOMPARE(button1->geometry(), QRect(320, 24, 91, 24));
        QCOMPARE(button1->text(), QString("Query Data..."));
        auto button2 = Find<QPushButton>("Button2");
        QCOMPARE(button2->geometry(), QRect(692, 200, 121, 25));
        QCOMPARE(button2->text(), QString("View XML Packets..."));
        // Button2 starts hidden and appears once a query cycle has ended, as
        // queryPressPreparesTheWindow checks. Tests that need it earlier show it themselves.
        QVERIFY(button2->isHidden());

        auto comments = Find<TTextView>("Comments");
        QCOMPARE(comments->geometry(), QRect(14, 408, 799, 117));
        QCOMPARE(comments->PlainText(), QString("Comments"));
        QVERIFY(!comments->ReadOnly());
        QCOMPARE(comments->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(comments->palette().color(QPalette::Base), QColor(192, 192, 192));

        // Labels are checked by position and text, not by exact size, because their width depends
        // on the font that is found.
        const struct {
            const char* Name;
            QPoint At;
            const char* Text;
        } labels[] = {{"Label4", {16, 27}, "Repair History ID Number:"},
                      {"Label10", {16, 84}, "Repair Order Number:"},
                      {"Label11", {16, 114}, "Date Opened:"},
                      {"Label14", {16, 144}, "Date Closed:"},
                      {"Label15", {16, 174}, "Mileage:"},
                      {"Label13", {14, 219}, "Repair History Detail:"},
                      {"Label12", {14, 394}, "Commnets:"}};
        for (const auto& l : labels) {
            auto label = Find<QLabel>(l.Name);
            QVERIFY(label);
            QCOMPARE(label->pos(), l.At);
            QCOMPARE(label->text(), QString(l.Text));
            QVERIFY(!label->isHidden());
            // A label narrower than its size hint would cut off its text, which can happen when a
            // substituted font runs wider than the designed one.
            QVERIFY(label->width() >= label->sizeHint().width());
        }
    }

    void detailGridAtStart() {
        auto grid = Find<TAdvStringGrid>("DetailGrid");
        QCOMPARE(grid->geometry(), QRect(14, 235, 799, 146));
        QCOMPARE(grid->ColCount(), 6);
        // The count includes the fixed header row, so 2 means the headings plus one empty row. The
        // Qt model below leaves the header out and reports 1: grid row r is model row r - 1.
        QCOMPARE(grid->RowCount(), 2);
        QCOMPARE(grid->FixedRows(), 1);
        QCOMPARE(grid->FixedCols(), 0);
        QCOMPARE(grid->DefaultColWidth(), 150);
        QCOMPARE(grid->DefaultRowHeight(), 21);
        const char* headers[] = {
            "Service Advisor Number", "Technician Number", "Op Code", "Description",
            "Parts Sale Amount",      "Labor Sale Amount"};
        // The widths add up to 771 of the grid's 799 pixels. Description, at 288, is the column
        // that takes up the difference when the window changes size.
        const int widths[] = {124, 104, 54, 288, 99, 102};
        // Lets events that are already queued run before the column widths are read.
        QCoreApplication::processEvents();
        for (int c = 0; c < 6; ++c) {
            QCOMPARE(grid->Cells(c, 0), std::string(headers[c]));
            // The heading can be read in two ways, as cell (c, 0) of the grid and as header data
            // of the model, and the two must agree.
            QCOMPARE(grid->model()->headerData(c, Qt::Horizontal).toString(), QString(headers[c]));
            QCOMPARE(grid->ColWidths(c), widths[c]);
            QCOMPARE(grid->Cells(c, 1), std::string());
        }
        QCOMPARE(grid->model()->rowCount(), 1);
    }

    void hiddenSettingsFields() {
        auto heading = Find<QLabel>("Label2");
        QCOMPARE(heading->text(), QString("Host Information"));
        // The settings widgets exist and hold values but stay off the screen; the window carries
        // them as storage and the user is not meant to see them.
        QVERIFY(heading->isHidden());
        QVERIFY(heading->font().bold());
        QVERIFY(heading->font().underline());
        QCOMPARE(heading->font().pixelSize(), 19);
        QCOMPARE(heading->palette().color(QPalette::WindowText), QColor(0, 0, 128));

        const QuerySettings defaults;
        const struct {
            const char* Field;
            const char* Label;
            const char* LabelText;
            std::string Value;
        } fields[] = {{"Host", "Label1", "Host:", "127.0.0.1"},
                      {"Product", "Label5", "Product:", "VQUNA97"},
                      {"Server", "Label6", "Server:", "TEST1"},
                      {"Password", "Label7", "Password:", "PLUME384"},
                      {"Group", "Label8", "Group:", "T1G1"},
                      {"Object", "Label9", "Object:", "MyServiceHistory"},
                      {"Timing", "Label3", "Execution Time (ms):", ""}};
        for (const auto& f : fields) {
            auto edit = Find<QLineEdit>(f.Field);
            auto label = Find<QLabel>(f.Label);
            QVERIFY(edit && label);
            QVERIFY(edit->isHidden());
            QVERIFY(label->isHidden());
            QCOMPARE(label->text(), QString(f.LabelText));
            QCOMPARE(edit->text().toStdString(), f.Value);
        }

        // Each value is different, so a setting copied into the wrong field shows up as a
        // mismatch.
        QuerySettings s;
        s.Host = "10.1.2.3";
        s.Product = "P";
        s.Server = "S";
        s.Password = "secret";
        s.Group = "G";
        s.Object = "O";
        // Puts the settings into the hidden edits. The query tests further down skip this and
        // write the Host edit directly.
        Form1->ApplySettings(s);
        QCOMPARE(Find<QLineEdit>("Host")->text(), QString("10.1.2.3"));
        QCOMPARE(Find<QLineEdit>("Product")->text(), QString("P"));
        QCOMPARE(Find<QLineEdit>("Server")->text(), QString("S"));
        QCOMPARE(Find<QLineEdit>("Password")->text(), QString("secret"));
        QCOMPARE(Find<QLineEdit>("Group")->text(), QString("G"));
        QCOMPARE(Find<QLineEdit>("Object")->text(), QString("O"));
    }

    void focusAndTabOrder() {
        ShowForm();
        QCOMPARE(QApplication::focusWidget(), Find<QWidget>("RONumber"));
        // The focus starts in RONumber, so eight Tabs go once round and end there again. The list
        // leaves out Button1, which takes no Tab focus, and Button2, which is still hidden.
        const QStringList expected = {"DetailGrid", "RepairNumber", "DateOpened",     "DateClosed",
                                      "Mileage",    "Comments",     "SettingsButton", "RONumber"};
        QStringList seen;
        for (int i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(seen, expected);

        // Once visible, "View XML Packets..." follows Comments, and
        // "Settings..." comes after the designed controls.
        Form1->Button2->show();
        Find<QWidget>("Comments")->setFocus();
        // Comments is an editable text view, yet Tab has to leave it and not insert a tab
        // character.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString("Button2"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString("SettingsButton"));
    }

    // A grown window gives the grid and Comments the room: all the width
    // (to Description), the height half each; the top area stays. Back at the
    // designed size every pixel is as it was.
    void grownWindow() {
        ShowForm();
        // Thirty rows are the header and 29 filled ones, more than either window size can show, so
        // the row count at the end is limited by the height and not by the data.
        Form1->DetailGrid->SetRowCount(30);
        for (int r = 1; r < 30; ++r)
            Form1->DetailGrid->SetCells(3, r, "row " + std::to_string(r));
        Form1->Button2->show();
        // The grid is brought up to date before the picture is taken, because the same picture is
        // compared pixel by pixel at the end.
        Form1->DetailGrid->Repaint();
        const QImage designed = Form1->grab().toImage();
        // Widgets that must not move when the window grows. That includes Button2 and
        // SettingsButton, although a window narrower than the design does move the buttons at its
        // right edge.
        QWidget* top[] = {Form1->Label4,     Form1->RONumber,      Form1->Button1,
                          Form1->Label10,    Form1->RepairNumber,  Form1->DateOpened,
                          Form1->DateClosed, Form1->Mileage,       Form1->Label13,
                          Form1->Button2,    Form1->SettingsButton};
        std::vector<QRect> placed;
        for (QWidget* w : top)
            placed.push_back(w->geometry());

        // The extra height is odd: 253 is split into 126 for the grid and 127 for Comments. The
        // label between them moves down by the grid's 126, and Comments ends at 408 + 126 + 117 +
        // 127 - 1 = 777, the same 24 above the window height of 801 as in the design.
        Form1->resize(828 + 372, 548 + 253);
        QTRY_COMPARE(Form1->size(), QSize(1200, 801));
        QCOMPARE(Form1->DetailGrid->geometry(), QRect(14, 235, 799 + 372, 146 + 126));
        QCOMPARE(Find<QLabel>("Label12")->pos(), QPoint(14, 394 + 126));
        QCOMPARE(Form1->Comments->geometry(), QRect(14, 408 + 126, 799 + 372, 117 + 127));
        // The whole extra width goes to Description, 288 + 372 = 660, and the other five columns
        // keep theirs.
        const int widths[] = {124, 104, 54, 288 + 372, 99, 102};
        for (int c = 0; c < 6; ++c)
            QCOMPARE(Form1->DetailGrid->ColWidths(c), widths[c]);
        for (std::size_t i = 0; i < std::size(top); ++i)
            QCOMPARE(top[i]->geometry(), placed[i]);
        // The grid shows more rows than at the designed size.
        QVERIFY(Form1->DetailGrid->rowAt(Form1->DetailGrid->viewport()->height() - 2) >= 10);

        Form1->resize(828, 548);
        QTRY_COMPARE(Form1->size(), QSize(828, 548));
        QCOMPARE(Form1->DetailGrid->ColWidths(3), 288);
        QCOMPARE(Form1->grab().toImage(), designed);
    }

    void fittedPlace_data() {
        QTest::addColumn<QRect>("kept");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QSize>("least");
        QTest::addColumn<QRect>("fitted");
        // The rows use made-up screens, so the arithmetic is tested apart from the machine's own
        // display. Width and height are settled first, then the position: a window 900 wide at
        // 1200 would end at 2100, so its left edge goes back to 1600 - 900 = 700.
        const QRect screen(0, 0, 1600, 876);
        const QSize design(828, 548);
        QTest::newRow("inside stays")
            << QRect(100, 80, 900, 600) << screen << design << QRect(100, 80, 900, 600);
        QTest::newRow("partly off to the right is moved on")
            << QRect(1200, 80, 900, 600) << screen << design << QRect(700, 80, 900, 600);
        QTest::newRow("off above and left")
            << QRect(-500, -300, 900, 600) << screen << design << QRect(0, 0, 900, 600);
        QTest::newRow("larger than the screen is reduced")
            << QRect(-10, 5, 2000, 1200) << screen << design << QRect(0, 0, 1600, 876);
        // The screen need not start at 0,0. The window starts left of 1600 and above 24, so it is
        // moved to that corner with its size unchanged.
        QTest::newRow("a second screen with a panel")
            << QRect(1500, 0, 900, 600) << QRect(1600, 24, 1280, 1000) << design
            << QRect(1600, 24, 900, 600);
        QTest::newRow("never below the least size")
            << QRect(10, 10, 300, 200) << screen << design << QRect(10, 10, 828, 548);
        // The kept size is far larger than this screen and is cut to the available 960 x 510. The
        // least height is 510 here, not 548, so the two limits do not contradict each other.
        QTest::newRow("least size at a scale factor of 2")
            << QRect(0, 0, 1656, 1096) << QRect(0, 0, 960, 510) << QSize(828, 510)
            << QRect(0, 0, 960, 510);
    }
    void fittedPlace() {
        QFETCH(QRect, kept);
        QFETCH(QRect, area);
        QFETCH(QSize, least);
        QFETCH(QRect, fitted);
        QCOMPARE(TForm1::FittedPlace(kept, area, least), fitted);
    }

    // The least size is the design size where the screen has room for it,
    // and never more than the screen shows (1920 x 1080 at a scale factor of
    // 2 is 960 x 540 logical pixels, less a panel).
    void leastSize_data() {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("least");
        QTest::newRow("1920 x 1050") << QSize(1920, 1050) << QSize(828, 548);
        QTest::newRow("design size exactly") << QSize(828, 548) << QSize(828, 548);
        // Width and height are limited separately: 960 leaves room for 828, while 510 is less than
        // 548, so the result is 828 x 510.
        QTest::newRow("scale factor 2 on 1920 x 1080") << QSize(960, 510) << QSize(828, 510);
        QTest::newRow("640 x 480") << QSize(640, 480) << QSize(640, 480);
    }
    void leastSize() {
        QFETCH(QSize, available);
        QFETCH(QSize, least);
        QCOMPARE(TForm1::LeastSize(available), least);
    }

    // Below the design size the grid and Comments give up the room; the
    // controls above them stay, and back at the design size every pixel is
    // as designed.
    void smallerThanTheDesign() {
        ShowForm();
        const QImage designed = Form1->grab().toImage();
        const QRect number = Form1->RONumber->geometry();
        // Has to come before the resize, since Qt does not make a widget smaller than its minimum
        // size, which starts at 828 x 548.
        Form1->setMinimumSize(TForm1::LeastSize(QSize(700, 480)));
        Form1->resize(700, 480);
        QTRY_COMPARE(Form1->size(), QSize(700, 480));
        const QRect grid = Form1->DetailGrid->geometry();
        const QRect comments = Form1->Comments->geometry();
        QCOMPARE(grid.topLeft(), QPoint(14, 235));
        // The window lost 828 - 700 = 128 pixels of width, and the grid loses the same. The
        // heights are checked as a range: both areas give up some of the 68 missing pixels, but
        // neither may fall under 60.
        QCOMPARE(grid.width(), 799 - 128);
        QVERIFY(grid.height() < 146 && grid.height() >= 60);
        QVERIFY(comments.top() > grid.bottom());
        QVERIFY(comments.height() < 117 && comments.height() >= 60);
        // QRect::bottom() is top + height - 1, so the designed Comments end at 408 + 117 - 1 =
        // 524, which is 548 - 24. The same distance to the window's lower edge must hold at 480.
        QCOMPARE(comments.bottom(), 480 - 24);
        QCOMPARE(comments.right(), grid.right());
        QCOMPARE(Form1->RONumber->geometry(), number);
        // The buttons at the right edge move left with it; the row of the
        // number field keeps Query Data... clear of Settings....
        Form1->Button2->show();
        for (QPushButton* button : Form1->findChildren<QPushButton*>())
            if (button->isVisibleTo(Form1))
                QVERIFY2(Form1->rect().contains(button->geometry()),
                         qPrintable(button->objectName()));
        QVERIFY(Form1->SettingsButton->x() > Form1->Button1->geometry().right());
        // Button2 goes back to hidden because the first picture was taken without it and the last
        // one is compared with that.
        Form1->Button2->hide();

        Form1->resize(828, 548);
        QTRY_COMPARE(Form1->size(), QSize(828, 548));
        QCOMPARE(Form1->DetailGrid->ColWidths(3), 288);
        QCOMPARE(Form1->grab().toImage(), designed);
    }

    // A kept place partly off the screen opens whole on it; one that no
    // screen shows gives the default place.
    void keptPlaceIsFittedToTheScreen_data() {
        QTest::addColumn<QRect>("kept");
        QTest::addColumn<bool>("onScreen");
        // This window reaches to 1428 across and 848 down, so the row expects a screen whose
        // available area ends before that.
        QTest::newRow("partly off") << QRect(600, 300, 828, 548) << true;
        QTest::newRow("beyond every screen") << QRect(20000, 20000, 828, 548) << false;
    }
    void keptPlaceIsFittedToTheScreen() {
        QFETCH(QRect, kept);
        QFETCH(bool, onScreen);
        QTemporaryDir dir;
        const QString path = dir.filePath("state.ini");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Writes the place in the form the state file keeps it, one key for each number under the
        // Window section.
        file.write(QStringLiteral("[Window]\nLeft=%1\nTop=%2\nWidth=%3\nHeight=%4\n")
                       .arg(kept.x())
                       .arg(kept.y())
                       .arg(kept.width())
                       .arg(kept.height())
                       .toUtf8());
        // Closing writes the buffered text to disk; the form opens the file by its path and would
        // otherwise find it empty.
        file.close();
        // The state file must be named before ShowAtPlace, which takes the kept place from it.
        Form1->UseStateFile(path.toStdString());
        Form1->ShowAtPlace();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        // The frame too, once the window knows it.
        const QRect area = Form1->screen()->availableGeometry();
        QTRY_VERIFY2(area.contains(Form1->frameGeometry()),
                     qPrintable(QStringLiteral("%1,%2 %3x%4")
                                    .arg(Form1->frameGeometry().x())
                                    .arg(Form1->frameGeometry().y())
                                    .arg(Form1->frameGeometry().width())
                                    .arg(Form1->frameGeometry().height())));
        // The frame is what the window manager adds around the window. The least size is worked
        // out from the available area less this frame, so that the window together with its frame
        // fits on the screen.
        const QSize frame = Form1->frameGeometry().size() - Form1->size();
        QCOMPARE(Form1->minimumSize(), TForm1::LeastSize(area.size() - frame));
        if (onScreen) {
            // A window that stuck out to the right and below is moved just far enough, so its
            // frame ends exactly at the corner of the available area.
            QCOMPARE(Form1->frameGeometry().bottomRight(), area.bottomRight());
        } else {
            QVERIFY(qAbs(Form1->frameGeometry().center().x() - area.center().x()) <= 4);
            QVERIFY(qAbs(Form1->frameGeometry().center().y() - area.center().y()) <= 4);
        }
        // Closed, it keeps what it had on the screen.
        QVERIFY(Form1->close());
        // Read back through a new TAppState, so the numbers come from the file and not from the
        // form's memory. The saved place is the geometry without the frame.
        const std::optional<TWindowPlace> saved = TAppState(path.toStdString()).WindowPlace();
        QVERIFY(saved);
        QCOMPARE(QRect(saved->Left, saved->Top, saved->Width, saved->Height), Form1->geometry());
    }

    // Every text of the query window and the popup reads at 4.5:1 or better
    // on what is painted under it, in dark and high-contrast themes too.
    void textsReadInEveryTheme_data() {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("base");
        QTest::newRow("Adwaita dark")
            << QColor(0x35, 0x35, 0x35) << QColor(0xee, 0xee, 0xec) << QColor(0x2d, 0x2d, 0x2d);
        QTest::newRow("Breeze dark")
            << QColor(0x31, 0x36, 0x3b) << QColor(0xef, 0xf0, 0xf1) << QColor(0x23, 0x26, 0x29);
        QTest::newRow("high contrast")
            << QColor(Qt::black) << QColor(Qt::white) << QColor(Qt::black);
        // Invalid colours mark the row that keeps the application's own palette.
        QTest::newRow("light") << QColor() << QColor() << QColor();
    }
    void textsReadInEveryTheme() {
        QFETCH(QColor, window);
        QFETCH(QColor, text);
        QFETCH(QColor, base);
        // Kept so that the tests that follow get the palette the run started with.
        const QPalette light = QApplication::palette();
        // The old windows go before the palette changes and new ones are built after it, so the
        // colours they choose at construction are chosen under the theme being tested.
        FWindows.reset();
        if (window.isValid()) {
            // The two arguments are the button and the window colour, from which QPalette derives
            // the remaining roles; the lines below then set the text and base colours explicitly.
            QPalette theme(window, window);
            theme.setColor(QPalette::WindowText, text);
            theme.setColor(QPalette::ButtonText, text);
            theme.setColor(QPalette::Text, text);
            theme.setColor(QPalette::Base, base);
            QApplication::setPalette(theme);
        }
        FWindows = std::make_unique<AppWindows>();
        ShowForm();
        for (const char* name : {"RepairNumber", "DateOpened", "DateClosed", "Mileage"})
            Find<QLineEdit>(name)->setText("05/11/2020");
        Form1->DetailGrid->SetCells(3, 1, "Replaced the timing belt");
        Form1->Comments->SetPlainText("Customer waited.");
        PopupMessageDlg->PopupCommand("Show", "One Moment...", "Querying Repair History Data");
        QVERIFY(QTest::qWaitForWindowExposed(PopupMessageDlg));

        QList<QWidget*> texts;
        // Hidden or empty widgets paint no text, so there would be no contrast to measure. The
        // four result fields were filled above for this reason.
        for (QLabel* label : Form1->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty())
                texts << label;
        for (QLineEdit* edit : Form1->findChildren<QLineEdit*>())
            if (edit->isVisible() && !edit->text().isEmpty())
                texts << edit;
        texts << Form1->Comments << PopupMessageDlg->Message << Form1->DetailGrid->viewport();
        const QImage form = Form1->grab().toImage();
        const QImage popup = PopupMessageDlg->grab().toImage();
        for (QWidget* widget : texts) {
            const QImage& painted = widget->window() == Form1 ? form : popup;
            // Translates the widget's place into the coordinates of its window, since the picture
            // shows the whole window.
            QRect area(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
            if (widget == Form1->DetailGrid->viewport()) // the row with the text
                area = QRect(area.topLeft(), QSize(area.width(), 21));
            // Leaves out three pixels on each side, so that a border is not taken for text or
            // background.
            const double contrast = TextContrast(painted, area.adjusted(3, 3, -3, -3));
            QVERIFY2(
                contrast >= MinimumContrast,
                qPrintable(QStringLiteral("%1: %2:1").arg(widget->objectName()).arg(contrast)));
        }
        // The popup is hidden and the themed windows are destroyed before the palette is restored;
        // a fresh set is then built under the original palette.
        PopupMessageDlg->PopupCommand("Hide", "", "");
        FWindows.reset();
        QApplication::setPalette(light);
        FWindows = std::make_unique<AppWindows>();
    }

    void maximisedWindowFillsTheScreen() {
        ShowForm();
        Form1->showMaximized();
        const QRect screen = Form1->screen()->availableGeometry();
        // The 20 pixels allow for a window manager that keeps a little of the width. The checks
        // that follow use the width and height actually reached.
        QTRY_VERIFY(Form1->width() >= screen.width() - 20);
        // 29 is the designed width less the designed grid, 828 - 799, and stays the same at any
        // larger size.
        QTRY_COMPARE(Form1->DetailGrid->width(), Form1->width() - 29);
        QCOMPARE(Form1->Comments->geometry().bottom(), Form1->height() - 24);
        QCOMPARE(Form1->RONumber->geometry(), QRect(142, 24, 170, 24));
        Form1->showNormal();
    }

    void queryPressPreparesTheWindow() {
        ShowForm();
        Find<QLineEdit>("Host")->setText("127.6.3.1"); // nothing listens there
        // Leftovers of an earlier query.
        for (const char* name : {"RepairNumber", "DateOpened", "DateClosed", "Mileage"})
            Find<QLineEdit>(name)->setText("old");
        Form1->DetailGrid->SetRowCount(5);
        Form1->DetailGrid->SetCells(3, 4, "old");
        Form1->DetailGrid->SetCells(0, 1, "old");
        Form1->Comments->SetPlainText("one\ntwo");
        XMLViewDlg->AddLine("old packet");
        Find<QLineEdit>("Timing")->setText("1234");
        int cycles = 0;
        connect(Form1, &TForm1::CycleEnded, this, [&] { ++cycles; });

        QTest::mouseClick(Find<QPushButton>("Button1"), Qt::LeftButton);

        // The checks up to the wait run before the timer can fire, so they show what the press
        // does by itself: it clears the old results, opens the popup and starts the timer. The
        // query has not begun, hence zero cycles.
        for (const char* name : {"RepairNumber", "DateOpened", "DateClosed", "Mileage"})
            QCOMPARE(Find<QLineEdit>(name)->text(), QString());
        // The grid shrinks from five rows to the header and one empty row, and the headings in row
        // 0 survive the clearing.
        QCOMPARE(Form1->DetailGrid->RowCount(), 2);
        QCOMPARE(Form1->DetailGrid->model()->rowCount(), 1);
        QCOMPARE(Form1->DetailGrid->Cells(0, 1), std::string());
        QCOMPARE(Form1->DetailGrid->Cells(3, 0), std::string("Description"));
        QCOMPARE(Form1->Comments->PlainText(), QString());
        QCOMPARE(XMLViewDlg->Text(), QString());
        QVERIFY(PopupMessageDlg->isVisible());
        QCOMPARE(PopupMessageDlg->windowTitle(), QString("One Moment..."));
        QCOMPARE(PopupMessageDlg->Message->toPlainText(),
                 QString("Querying Repair History Data From Host"));
        // The old execution time is not cleared by the press, unlike the other results.
        QCOMPARE(Find<QLineEdit>("Timing")->text(), QString("1234"));
        QVERIFY(Form1->QueryTimer->Enabled());
        QCOMPARE(cycles, 0);
        QVERIFY(FBoxes.empty());

        // The cycle must end even though no host answers, and it has to leave the window usable:
        // timer off, popup gone and Button2 shown.
        QTRY_COMPARE(cycles, 1);
        QVERIFY(!Form1->QueryTimer->Enabled());
        QVERIFY(Form1->Button2->isVisible());
        QVERIFY(PopupMessageDlg->isHidden());
    }

    // The note (what a later start could not apply) shows until the next
    // query; hidden, the window is as designed.
    void noteShowsUntilTheNextQuery() {
        ShowForm();
        QVERIFY(Form1->Note->isHidden());
        Form1->ShowNote(OptionsNotAppliedNote);
        QVERIFY(Form1->Note->isVisible());
        QCOMPARE(Form1->Note->text(), QString::fromUtf8(OptionsNotAppliedNote));
        QVERIFY(!Form1->Note->accessibleName().isEmpty());
        // The geometry of a widget is relative to its parent, so the comparison is limited to
        // direct children of the form, which share the note's coordinates.
        for (QWidget* w : Form1->findChildren<QWidget*>())
            if (w != Form1->Note && w->isVisible() && w->parentWidget() == Form1)
                QVERIFY2(!w->geometry().intersects(Form1->Note->geometry()),
                         qPrintable(w->objectName()));
        int cycles = 0;
        connect(Form1, &TForm1::CycleEnded, this, [&] { ++cycles; });
        Find<QLineEdit>("Host")->setText("127.6.3.1"); // nothing listens there
        QTest::mouseClick(Find<QPushButton>("Button1"), Qt::LeftButton);
        QVERIFY(Form1->Note->isHidden());
        QTRY_COMPARE(cycles, 1);
    }

    void twoPressesMakeOneCycle() {
        ShowForm();
        Find<QLineEdit>("Host")->setText("127.6.3.1"); // nothing listens there
        int cycles = 0;
        connect(Form1, &TForm1::CycleEnded, this, [&] { ++cycles; });
        // Both presses are handled before the event loop can run the timer.
        auto button = Find<QPushButton>("Button1");
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(cycles, 1);
        // Waits four timer intervals of 25 ms, long enough for a second cycle to show itself if
        // the second press had queued one.
        QTest::qWait(100);
        QCOMPARE(cycles, 1);
        QVERIFY(!Form1->QueryTimer->Enabled());

        QTest::mouseClick(button, Qt::LeftButton); // a later press runs a cycle again
        QTRY_COMPARE(cycles, 2);
    }

    void viewButtonOpensTheViewerModally() {
        ShowForm();
        Form1->Button2->show();
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        QCOMPARE(FModals.size(), std::size_t(1));
        // The cast gives both sides the same pointer type, which QCOMPARE needs.
        QCOMPARE(FModals[0], static_cast<QDialog*>(XMLViewDlg));
    }

    // Ctrl+F finds in the grid's cells, then in the Comments: a grid match
    // selects its row and shows it; Escape leaves the focus where the match
    // is, and Ctrl+C copies that row.
    void findInGridAndComments() {
        ShowForm();
        TAdvStringGrid* grid = Form1->DetailGrid;
        // 202 rows are the header and rows 1 to 201. The loop numbers rows 1 to 200 from 401 to
        // 600, so row 150 holds 550, the number expected on the clipboard later.
        grid->SetRowCount(202);
        for (int r = 1; r < 201; ++r)
            grid->SetCells(0, r, std::to_string(400 + r));
        grid->SetCells(3, 150, "Brake FLUID flush");
        grid->Repaint();
        Form1->Comments->SetPlainText("Customer asked about brake fluid.\nfluid checked");
        Form1->RONumber->setFocus();
        QTest::keyClick(Form1->RONumber, Qt::Key_F, Qt::ControlModifier);
        auto* bar = Form1->findChild<TFindBar*>("FindBar");
        QVERIFY(bar && bar->isVisible());
        QTRY_VERIFY(bar->Edit()->hasFocus());
        // Typing alone moves to the first match, with no Enter. The match differs in case, FLUID
        // for fluid, so the search ignores case.
        QTest::keyClicks(bar->Edit(), "fluid");
        QCOMPARE(grid->SelectedRows(), std::vector<int>{150});
        // Grid row 150 is model row 149. The row lies far below the first screenful, so this fails
        // unless the grid has scrolled to it.
        QVERIFY(
            grid->viewport()->rect().intersects(grid->visualRect(grid->model()->index(149, 3))));
        // The status is waited for because the count may arrive after the match has been selected.
        // The three matches are the grid cell and one in each line of Comments.
        QTRY_COMPARE(bar->Status(), QString("1 of 3"));
        QTest::keyClick(bar->Edit(), Qt::Key_Return);
        QCOMPARE(Form1->Comments->SelectedText(), QString("fluid"));
        QCOMPARE(Form1->Comments->Anchor().Line, std::size_t(0));
        QTRY_COMPARE(bar->Status(), QString("2 of 3"));
        QTest::keyClick(bar->Edit(), Qt::Key_F3);
        QCOMPARE(Form1->Comments->Anchor().Line, std::size_t(1));
        QTRY_COMPARE(bar->Status(), QString("3 of 3"));
        // The fourth step passes the end of Comments and comes back to the grid, and the status
        // says so.
        QTest::keyClick(bar->Edit(), Qt::Key_F3);
        QCOMPARE(grid->SelectedRows(), std::vector<int>{150});
        QTRY_VERIFY(bar->Status().startsWith("Wrapped"));
        QTest::keyClick(bar->Edit(), Qt::Key_Escape);
        QVERIFY(bar->isHidden());
        QTRY_VERIFY(grid->hasFocus());
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
        // The row is copied as its six cells parted by five tabs, with a line end; empty cells
        // keep their tabs, so the columns line up when pasted.
        QCOMPARE(QApplication::clipboard()->text(), QString("550\t\t\tBrake FLUID flush\t\t\n"));
        // Shift+F3 goes back from the grid to the Comments' last match.
        QTest::keyClick(grid, Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(Form1->Comments->Anchor().Line, std::size_t(1));
        QCOMPARE(Form1->Comments->SelectedText(), QString("fluid"));

        // Every key the desktop binds to Find Next and Find Previous moves
        // the match, not only the first of its list (GNOME's starts with
        // Ctrl+G, then F3).
        for (const auto which : {QKeySequence::FindNext, QKeySequence::FindPrevious})
            for (const QKeySequence& keys : QKeySequence::keyBindings(which)) {
                // A wrapped search may show another text first, so this waits for a status with
                // the count before remembering it. With three matches, one step in either
                // direction always lands on a different one.
                QTRY_VERIFY(bar->Status().contains(" of 3"));
                const QString before = bar->Status();
                QTest::keySequence(QApplication::focusWidget(), keys);
                QTRY_VERIFY2(bar->Status() != before, qPrintable(keys.toString()));
            }
    }

    void handlerErrorIsShownAndTheProgramGoesOn() {
        ShowForm();
        Form1->Button2->show();
        // This handler throws before anything is recorded, so the count of one dialog at the end
        // comes from the second click alone.
        DialogSeam::SetModalHandler([](QDialog&) -> int { throw std::runtime_error("boom"); });
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        // Puts the recording handler back, since init does not set it and later tests would
        // otherwise meet the one that throws.
        DialogSeam::SetModalHandler([this](QDialog& Dialog) {
            FModals.push_back(&Dialog);
            return int(QDialog::Accepted);
        });
        QCOMPARE(FBoxes.size(), std::size_t(1));
        // The exception is caught on the way out of the click handler and its what() text becomes
        // the message. Qt's event loop is not meant to have exceptions pass through it.
        QCOMPARE(FBoxes[0].Text, std::string("boom"));
        QCOMPARE(FBoxes[0].Caption, std::string(ApplicationTitle));
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        QCOMPARE(FModals.size(), std::size_t(1));
    }
};

// Supplies main() with an application object and runs the slots. The moc include after it is
// needed because a class with Q_OBJECT is declared in a source file, not in a header.
QTEST_MAIN(TestTForm1)
#include "tst_TForm1.moc"
