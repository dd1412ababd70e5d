#include "app/AppWindows.h"
#include "app/config/Settings.h"
#include "app/windows/PopupMessage.h"
#include "app/windows/Unit1.h"
#include "app/windows/Unit2.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/TAdvStringGrid.h"
#include "toolkit/TTimer.h"
#include "toolkit/TzShowApp.h"

#include "toolkit/TFindBar.h"
#include "toolkit/TTextView.h"
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>
#include <memory>
#include <stdexcept>

namespace {

struct Box {
    std::string Text, Caption;
};

} // namespace

class TestTForm1 : public QObject {
    Q_OBJECT

    std::unique_ptr<AppWindows> FWindows;
    std::vector<Box> FBoxes;
    std::vector<QDialog*> FModals;

    template <typename T> T* Find(const char* Name) {
        T* w = Form1->findChild<T*>(QString::fromLatin1(Name));
        if (!w)
            qWarning("no %s", Name);
        return w;
    }

    void ShowForm() {
        Form1->show();
        Form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
    }

private slots:
    void initTestCase() {
        InstallFontSubstitutions();
        DialogSeam::SetMessageBoxHandler(
            [this](const std::string& Text, const std::string& Caption) {
                FBoxes.push_back({Text, Caption});
            });
        DialogSeam::SetModalHandler([this](QDialog& Dialog) {
            FModals.push_back(&Dialog);
            return int(QDialog::Accepted);
        });
    }
    void cleanupTestCase() {
        DialogSeam::SetMessageBoxHandler({});
        DialogSeam::SetModalHandler({});
    }

    void init() {
        FBoxes.clear();
        FModals.clear();
        FWindows = std::make_unique<AppWindows>();
    }
    void cleanup() { FWindows.reset(); }

    void startOrderAndOwnership() {
        QVERIFY(Form1 && PopupMessageDlg && XMLViewDlg);
        QCOMPARE(ApplicationWindow(), Form1);
        QVERIFY(PopupMessageDlg->isHidden());
        QVERIFY(XMLViewDlg->isHidden());
        QVERIFY(Form1->AppInfo->OnlyOneInstance());
        QVERIFY(!Form1->QueryTimer->Enabled());
        QCOMPARE(Form1->QueryTimer->Interval(), 25);
        QCOMPARE(Form1->HostPort, 10224);
        QCOMPARE(Form1->GridCol, 0);
        QCOMPARE(Form1->GridRow, 0);
        QCOMPARE(Form1->EntityPos, 0);
        QCOMPARE(Form1->StartTicks, 0);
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
        QVERIFY(Form1->maximumSize().width() > 828 && Form1->maximumSize().height() > 548);
        QVERIFY(Form1->windowFlags() & Qt::WindowMaximizeButtonHint);
        QCOMPARE(Form1->palette().color(QPalette::Window), QColor(211, 211, 211));
        QCOMPARE(Form1->font().family(), QString("MS Sans Serif"));
        QCOMPARE(Form1->font().pixelSize(), 11);
        const QRect screen = Form1->screen()->availableGeometry();
        // Centred, give or take the window frame.
        QVERIFY(qAbs(Form1->geometry().center().x() - screen.center().x()) <= 4);
        QVERIFY(qAbs(Form1->geometry().center().y() - screen.center().y()) <= 4);
        for (QPushButton* button : Form1->findChildren<QPushButton*>()) {
            QVERIFY2(!button->isDefault() && !button->autoDefault(),
                     qPrintable(button->objectName()));
        }
        QCOMPARE(Find<QPushButton>("Button1")->focusPolicy() & Qt::TabFocus, 0);
    }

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
        auto edit = Form1->findChild<QLineEdit*>(name);
        QVERIFY(edit);
        QCOMPARE(edit->geometry(), geometry);
        QCOMPARE(edit->text(), text);
        QCOMPARE(edit->isReadOnly(), readOnly);
        QVERIFY(!edit->isHidden());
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
        QVERIFY(button2->isHidden());

        auto comments = Find<TTextView>("Comments");
        QCOMPARE(comments->geometry(), QRect(14, 408, 799, 117));
        QCOMPARE(comments->PlainText(), QString("Comments"));
        QVERIFY(!comments->ReadOnly());
        QCOMPARE(comments->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(comments->palette().color(QPalette::Base), QColor(192, 192, 192));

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
            QVERIFY(label->width() >= label->sizeHint().width());
        }
    }

    void detailGridAtStart() {
        auto grid = Find<TAdvStringGrid>("DetailGrid");
        QCOMPARE(grid->geometry(), QRect(14, 235, 799, 146));
        QCOMPARE(grid->ColCount(), 6);
        QCOMPARE(grid->RowCount(), 2);
        QCOMPARE(grid->FixedRows(), 1);
        QCOMPARE(grid->FixedCols(), 0);
        QCOMPARE(grid->DefaultColWidth(), 150);
        QCOMPARE(grid->DefaultRowHeight(), 21);
        const char* headers[] = {
            "Service Advisor Number", "Technician Number", "Op Code", "Description",
            "Parts Sale Amount",      "Labor Sale Amount"};
        const int widths[] = {124, 104, 54, 288, 99, 102};
        QCoreApplication::processEvents();
        for (int c = 0; c < 6; ++c) {
            QCOMPARE(grid->Cells(c, 0), std::string(headers[c]));
            QCOMPARE(grid->model()->headerData(c, Qt::Horizontal).toString(), QString(headers[c]));
            QCOMPARE(grid->ColWidths(c), widths[c]);
            QCOMPARE(grid->Cells(c, 1), std::string());
        }
        QCOMPARE(grid->model()->rowCount(), 1);
    }

    void hiddenSettingsFields() {
        auto heading = Find<QLabel>("Label2");
        QCOMPARE(heading->text(), QString("Host Information"));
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

        QuerySettings s;
        s.Host = "10.1.2.3";
        s.Product = "P";
        s.Server = "S";
        s.Password = "secret";
        s.Group = "G";
        s.Object = "O";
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
        Form1->DetailGrid->SetRowCount(30);
        for (int r = 1; r < 30; ++r)
            Form1->DetailGrid->SetCells(3, r, "row " + std::to_string(r));
        Form1->Button2->show();
        Form1->DetailGrid->Repaint();
        const QImage designed = Form1->grab().toImage();
        QWidget* top[] = {Form1->Label4,     Form1->RONumber,      Form1->Button1,
                          Form1->Label10,    Form1->RepairNumber,  Form1->DateOpened,
                          Form1->DateClosed, Form1->Mileage,       Form1->Label13,
                          Form1->Button2,    Form1->SettingsButton};
        std::vector<QRect> placed;
        for (QWidget* w : top)
            placed.push_back(w->geometry());

        Form1->resize(828 + 372, 548 + 253);
        QTRY_COMPARE(Form1->size(), QSize(1200, 801));
        QCOMPARE(Form1->DetailGrid->geometry(), QRect(14, 235, 799 + 372, 146 + 126));
        QCOMPARE(Find<QLabel>("Label12")->pos(), QPoint(14, 394 + 126));
        QCOMPARE(Form1->Comments->geometry(), QRect(14, 408 + 126, 799 + 372, 117 + 127));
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

    void maximisedWindowFillsTheScreen() {
        ShowForm();
        Form1->showMaximized();
        const QRect screen = Form1->screen()->availableGeometry();
        QTRY_VERIFY(Form1->width() >= screen.width() - 20);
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

        for (const char* name : {"RepairNumber", "DateOpened", "DateClosed", "Mileage"})
            QCOMPARE(Find<QLineEdit>(name)->text(), QString());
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
        QCOMPARE(Find<QLineEdit>("Timing")->text(), QString("1234"));
        QVERIFY(Form1->QueryTimer->Enabled());
        QCOMPARE(cycles, 0);
        QVERIFY(FBoxes.empty());

        QTRY_COMPARE(cycles, 1);
        QVERIFY(!Form1->QueryTimer->Enabled());
        QVERIFY(Form1->Button2->isVisible());
        QVERIFY(PopupMessageDlg->isHidden());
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
        QCOMPARE(FModals[0], static_cast<QDialog*>(XMLViewDlg));
    }

    // Ctrl+F finds in the grid's cells, then in the Comments: a grid match
    // selects its row and shows it; Escape leaves the focus where the match
    // is, and Ctrl+C copies that row.
    void findInGridAndComments() {
        ShowForm();
        TAdvStringGrid* grid = Form1->DetailGrid;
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
        QTest::keyClicks(bar->Edit(), "fluid");
        QCOMPARE(grid->SelectedRows(), std::vector<int>{150});
        QVERIFY(
            grid->viewport()->rect().intersects(grid->visualRect(grid->model()->index(149, 3))));
        QTRY_COMPARE(bar->Status(), QString("1 of 3"));
        QTest::keyClick(bar->Edit(), Qt::Key_Return);
        QCOMPARE(Form1->Comments->SelectedText(), QString("fluid"));
        QCOMPARE(Form1->Comments->Anchor().Line, std::size_t(0));
        QTRY_COMPARE(bar->Status(), QString("2 of 3"));
        QTest::keyClick(bar->Edit(), Qt::Key_F3);
        QCOMPARE(Form1->Comments->Anchor().Line, std::size_t(1));
        QTRY_COMPARE(bar->Status(), QString("3 of 3"));
        QTest::keyClick(bar->Edit(), Qt::Key_F3);
        QCOMPARE(grid->SelectedRows(), std::vector<int>{150});
        QTRY_VERIFY(bar->Status().startsWith("Wrapped"));
        QTest::keyClick(bar->Edit(), Qt::Key_Escape);
        QVERIFY(bar->isHidden());
        QTRY_VERIFY(grid->hasFocus());
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QString("550\t\t\tBrake FLUID flush\t\t\n"));
        // Shift+F3 goes back from the grid to the Comments' last match.
        QTest::keyClick(grid, Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(Form1->Comments->Anchor().Line, std::size_t(1));
        QCOMPARE(Form1->Comments->SelectedText(), QString("fluid"));
    }

    void handlerErrorIsShownAndTheProgramGoesOn() {
        ShowForm();
        Form1->Button2->show();
        DialogSeam::SetModalHandler([](QDialog&) -> int { throw std::runtime_error("boom"); });
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        DialogSeam::SetModalHandler([this](QDialog& Dialog) {
            FModals.push_back(&Dialog);
            return int(QDialog::Accepted);
        });
        QCOMPARE(FBoxes.size(), std::size_t(1));
        QCOMPARE(FBoxes[0].Text, std::string("boom"));
        QCOMPARE(FBoxes[0].Caption, std::string(ApplicationTitle));
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        QCOMPARE(FModals.size(), std::size_t(1));
    }
};

QTEST_MAIN(TestTForm1)
#include "tst_TForm1.moc"
