/*
 * Builds the program's windows offstage and asks Qt's accessibility layer what it would tell a
 * screen reader about their widgets. Before each test function or data row, init makes a new
 * AppWindows and cleanup drops it, so text put into one window does not carry over to the next
 * test. The table-driven tests look a widget up by its object name through Find and compare its
 * accessible name and role with the row. The others reach the members of the windows directly, or
 * build a settings panel or a message box of their own.
 */
#include "app/AppWindows.h"
#include "app/config/Settings.h"
#include "app/windows/PopupMessage.h"
#include "app/windows/SettingsPanel.h"
#include "app/windows/Unit1.h"
#include "app/windows/Unit2.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/TAdvStringGrid.h"

#include "toolkit/TTextView.h"
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Reads the accessible name, which is not the objectName that Find searches by. The interface
// pointer is used unchecked, so the object passed in must exist and must have an accessible
// interface.
QString Name(QObject* Object) {
    return QAccessible::queryAccessibleInterface(Object)->text(QAccessible::Name);
}

QAccessible::Role Role(QObject* Object) {
    return QAccessible::queryAccessibleInterface(Object)->role();
}

} // namespace

// The names and roles a screen reader gets from the windows. What they tell
// as it happens (the status's changes, the alerts) reaches assistive
// technology only over a real accessibility bus: the display pass's
// accessibility walk reads it there.
class TestAccessibility : public QObject {
    Q_OBJECT

    std::unique_ptr<AppWindows> FWindows;

    // Gives null when nothing of that type and name is found, so a caller must check the result
    // before using it. The warning puts the missing name in the log, where a failed QVERIFY would
    // show only its own expression.
    template <typename T> static T* Find(QWidget* In, const QString& Name) {
        T* w = In->findChild<T*>(Name);
        if (!w)
            qWarning("no %s", qPrintable(Name));
        return w;
    }

private slots:
    void initTestCase() { InstallFontSubstitutions(); }
    // The tests use Form1, XMLViewDlg and PopupMessageDlg while this object is alive. A
    // data-driven test gets new windows for each of its rows.
    void init() { FWindows = std::make_unique<AppWindows>(); }
    void cleanup() { FWindows.reset(); }

    // Every field is its label's buddy and is named by the label without
    // its colon; the memo's misspelt label stays as designed.
    void queryWindowFields_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        // Roles travel through the tables as plain int, so that the column needs no metatype of
        // its own. The test casts the role it reads back to int before comparing.
        const int text = QAccessible::EditableText;
        QTest::newRow("RONumber") << "RONumber"
                                  << "Label4"
                                  << "Repair History ID Number" << text;
        QTest::newRow("RepairNumber") << "RepairNumber"
                                      << "Label10"
                                      << "Repair Order Number" << text;
        QTest::newRow("DateOpened") << "DateOpened"
                                    << "Label11"
                                    << "Date Opened" << text;
        QTest::newRow("DateClosed") << "DateClosed"
                                    << "Label14"
                                    << "Date Closed" << text;
        QTest::newRow("Mileage") << "Mileage"
                                 << "Label15"
                                 << "Mileage" << text;
        // The one row that is not a text field. The cast is needed because QTest checks the type
        // of each streamed value against its column, and the bare enumerator is not an int.
        QTest::newRow("DetailGrid") << "DetailGrid"
                                    << "Label13"
                                    << "Repair History Detail" << int(QAccessible::Table);
        QTest::newRow("Comments") << "Comments"
                                  << "Label12"
                                  << "Comments" << text;
        QTest::newRow("Host") << "Host"
                              << "Label1"
                              << "Host" << text;
        QTest::newRow("Password") << "Password"
                                  << "Label7"
                                  << "Password" << text;
        QTest::newRow("Timing") << "Timing"
                                << "Label3"
                                << "Execution Time (ms)" << text;
    }
    void queryWindowFields() {
        QFETCH(QString, field);
        QFETCH(QString, label);
        QFETCH(QString, name);
        QFETCH(int, role);
        QWidget* widget = Find<QWidget>(Form1, field);
        QLabel* caption = Find<QLabel>(Form1, label);
        QVERIFY(widget && caption);
        // The buddy is compared by pointer, so a label tied to a neighbouring field fails here
        // even when its wording is right.
        QCOMPARE(caption->buddy(), widget);
        QVERIFY(caption->text().endsWith(':'));
        QCOMPARE(Name(widget), name);
        QCOMPARE(int(Role(widget)), role);
        // The memo shows that a name need not be its caption cut short: "Commnets:" without its
        // colon would be "Commnets", while the row asks for "Comments". Correcting the caption
        // breaks this check, correcting the name alone does not.
        if (field == "Comments")
            QCOMPARE(caption->text(), QString("Commnets:"));
    }

    void queryWindowButtons() {
        for (QPushButton* button : {Form1->Button1, Form1->Button2, Form1->SettingsButton}) {
            QCOMPARE(Name(button), button->text());
            QCOMPARE(Role(button), QAccessible::Button);
        }
        // "Query Data..." stays out of the Tab order: Enter in the number
        // field does what it does.
        QCOMPARE(Form1->Button1->focusPolicy() & Qt::TabFocus, 0);
        // The policy is a set of bits, so each way of getting the focus is tested by itself. The
        // settings button can be reached with Tab, but a click on it leaves the focus where it
        // was.
        QVERIFY(Form1->SettingsButton->focusPolicy() & Qt::TabFocus);
        QCOMPARE(Form1->SettingsButton->focusPolicy() & Qt::ClickFocus, 0);
    }

    // The grid's cells are read with their column's header once a record is
    // in it.
    void gridCellsCarryTheirHeader() {
        // The grid takes column first and counts its header as row 0, while the accessible table
        // takes row first and starts below the header. Cell (2, 1) here is therefore cellAt(0, 2)
        // below.
        Form1->DetailGrid->SetCells(2, 1, "01LOFZ");
        Form1->DetailGrid->Repaint();
        QAccessibleTableInterface* table =
            QAccessible::queryAccessibleInterface(Form1->DetailGrid)->tableInterface();
        // A widget whose interface is not a table gives null here, so this check has to come
        // before the cells are read.
        QVERIFY(table);
        QCOMPARE(table->cellAt(0, 2)->text(QAccessible::Name), QString("Op Code: 01LOFZ"));
        // An empty cell is read with its header too, and with the word "blank" for its missing
        // value.
        QCOMPARE(table->cellAt(0, 0)->text(QAccessible::Name),
                 QString("Service Advisor Number: blank"));
    }

    void viewerText() {
        QCOMPARE(Name(XMLViewDlg->Memo), QString("XML packets"));
        // Only the presence of a description is checked, so its wording may change without
        // breaking the test.
        QVERIFY(!QAccessible::queryAccessibleInterface(XMLViewDlg->Memo)
                     ->text(QAccessible::Description)
                     .isEmpty());
        QCOMPARE(Role(XMLViewDlg->Memo), QAccessible::EditableText);
        QCOMPARE(Name(XMLViewDlg->OKBtn), QString("OK"));
    }

    // The find bar of either window: every control named, the field reached
    // by its label's mnemonic.
    void findBar_data() {
        QTest::addColumn<bool>("viewer");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        // Both windows must offer the same six controls under the same object names, which makes
        // twelve rows. The prefix keeps the row names apart, as in "viewer next" and "query window
        // next".
        for (const bool viewer : {false, true}) {
            const char* where = viewer ? "viewer " : "query window ";
            QTest::addRow("%sfield", where) << viewer << "FindEdit"
                                            << "Find" << int(QAccessible::EditableText);
            QTest::addRow("%snext", where) << viewer << "FindNext"
                                           << "Next match" << int(QAccessible::Button);
            QTest::addRow("%sprevious", where) << viewer << "FindPrevious"
                                               << "Previous match" << int(QAccessible::Button);
            QTest::addRow("%smatch case", where) << viewer << "FindMatchCase"
                                                 << "Match case" << int(QAccessible::CheckBox);
            QTest::addRow("%sstatus", where) << viewer << "FindStatus"
                                             << "Find status" << int(QAccessible::StaticText);
            QTest::addRow("%sclose", where) << viewer << "FindClose"
                                            << "Close find bar" << int(QAccessible::Button);
        }
    }
    void findBar() {
        QFETCH(bool, viewer);
        QFETCH(QString, control);
        QFETCH(QString, name);
        QFETCH(int, role);
        // The cast gives both branches of the conditional one type; two unrelated window pointers
        // have no common type the compiler would pick by itself.
        QWidget* window = viewer ? static_cast<QWidget*>(XMLViewDlg) : Form1;
        auto* widget = Find<QWidget>(window, control);
        QVERIFY(widget);
        // A name may still carry the ampersand that marks a mnemonic, so "&Find" and "Find" both
        // pass.
        QCOMPARE(Name(widget).remove('&'), name);
        QCOMPARE(int(Role(widget)), role);
        if (control == "FindEdit") {
            // QLabel hands the focus to its buddy when its mnemonic is pressed, so a label with
            // this field as its buddy is what makes the mnemonic work. The search covers the
            // labels below the field's own parent.
            bool labelled = false;
            for (QLabel* label : widget->parentWidget()->findChildren<QLabel*>())
                labelled = labelled || label->buddy() == widget;
            QVERIFY(labelled);
        }
    }

    void settingsPanelFields() {
        // The settings path lies in a folder that goes away with the test, which keeps the panel
        // off any real settings file. The folder is declared before the panel and so outlives it.
        QTemporaryDir dir;
        TSettingsOrigin origin{(dir.path() + "/repair-history.ini").toStdString(), {}};
        TSettingsPanel panel(*Form1, origin);
        const std::vector<std::pair<QLineEdit*, QString>> fields = {
            {panel.Host, "Host"},
            {panel.CAFile, "CA file"},
            {panel.Product, "Product"},
            {panel.Server, "Server"},
            {panel.Password, "Password"},
            {panel.Group, "Group"},
            {panel.Object, "Object"},
            {panel.MaxReplyMB, "Largest reply in MiB"},
            {panel.MaxGridRows, "Grid rows shown"},
            {panel.MaxCommentLines, "Comment lines shown"},
            {panel.MaxFieldLength, "Characters of a field shown"},
            {panel.RecentNumbers, "Recent numbers kept"}};
        for (const auto& [field, name] : fields) {
            QCOMPARE(Name(field), name);
            QCOMPARE(Role(field), QAccessible::EditableText);
        }
        QCOMPARE(Name(panel.TLS), QString("TLS"));
        QCOMPARE(Role(panel.TLS), QAccessible::CheckBox);
        QCOMPARE(Name(panel.OfferKeyring), QString("Offer keyring"));
        QCOMPARE(Role(panel.OfferKeyring), QAccessible::CheckBox);
        QCOMPARE(Name(panel.CAFileBrowse), QString("Choose the CA file"));
        // The role is the same as for the other fields; this state alone tells assistive
        // technology that the text is a secret.
        QVERIFY(QAccessible::queryAccessibleInterface(panel.Password)->state().passwordEdit);
        QCOMPARE(Name(panel.SaveButton), QString("Save"));
        QCOMPARE(Name(panel.CancelButton), QString("Cancel"));
    }

    // The popup's message is a status named by its text.
    void popupStatus() {
        QTextEdit* message = PopupMessageDlg->Message;
        QCOMPARE(Role(message), QAccessible::StatusBar);
        // The name has to follow the message at each command, so it is read after "Show" and again
        // after "Update", whose text differs by the seconds at its end.
        PopupMessageDlg->PopupCommand("Show", "One Moment...",
                                      "Querying Repair History Data From Host");
        QCOMPARE(Name(message), QString("Querying Repair History Data From Host"));
        PopupMessageDlg->PopupCommand("Update", "", "Querying Repair History Data From Host (3 s)");
        QCOMPARE(Name(message), QString("Querying Repair History Data From Host (3 s)"));
        QVERIFY(!QAccessible::queryAccessibleInterface(message)
                     ->text(QAccessible::Description)
                     .isEmpty());
        QCOMPARE(Name(PopupMessageDlg->CancelBtn), QString("Cancel"));
        QVERIFY(PopupMessageDlg->CancelBtn->focusPolicy() & Qt::TabFocus);
        PopupMessageDlg->PopupCommand("Hide", "", "");
    }

    // A message box is an alert named by its caption that says its text.
    void messageBoxIsAnAlert() {
        // The values are copied out while the box is open and compared after it has closed. A
        // failed check inside the lambda would return from the lambda only and leave the box
        // standing.
        QString role, name, description;
        QMessageBox* seen = nullptr;
        // The timer is set before the box opens, because ShowMessageBox runs a modal loop and
        // returns only when the box is closed. That loop fires the timer, and accept() ends it.
        QTimer::singleShot(0, this, [&] {
            seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!seen)
                return;
            QAccessibleInterface* box = QAccessible::queryAccessibleInterface(seen);
            role = QString::number(box->role());
            name = box->text(QAccessible::Name);
            description = box->text(QAccessible::Description);
            seen->accept();
        });
        ShowMessageBox("eeConnect - no connection.\n\nConnection refused by 127.0.26.3:10224",
                       "HTTP POST Error!");
        // By now the pointer serves only as a sign that the box was found. The box has been
        // closed, so do not read from it here.
        QVERIFY(seen);
        QCOMPARE(role, QString::number(QAccessible::AlertMessage));
        QCOMPARE(name, QString("HTTP POST Error!"));
        QCOMPARE(description,
                 QString("eeConnect - no connection.\n\nConnection refused by 127.0.26.3:10224"));
    }
};

// Supplies main with the QApplication the widgets need. The moc file is included below because the
// class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestAccessibility)
#include "tst_Accessibility.moc"
