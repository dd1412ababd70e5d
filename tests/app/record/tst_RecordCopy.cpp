// What the query window puts on the clipboard: the grid's selected rows as
// text and as an HTML table, and the whole record as query mode prints it.

#include "app/AppWindows.h"
#include "app/QueryMode.h"
#include "app/record/RecordCopy.h"
#include "app/record/RecordText.h"
#include "app/windows/Unit1.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/TAdvStringGrid.h"

#include "toolkit/TTextView.h"
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QtTest>
#include <memory>

using Rows = std::vector<std::vector<std::string>>;
// Lets QTest carry a whole Rows value in a QVariant, which addColumn<Rows>() and QFETCH in formats
// need. The macro has to stand at global scope, outside the test class.
Q_DECLARE_METATYPE(Rows)

class TestRecordCopy : public QObject {
    Q_OBJECT

    std::unique_ptr<AppWindows> FWindows;

    // The grid holds a record of four repair lines; Awkward's cells are row 2.
    static const Rows& Record() {
        // The second line holds what the text format must quote (a tab, a line break, quotes), the
        // third what it must mark or escape (formula starts, markup). The first and last are
        // plain, and "Rotate" occurs only in the last, so a test can tell by that word whether the
        // line was copied.
        static const Rows rows = {
            {"412", "2207", "01LOFZ", "Lube, oil & filter change", "24.95", "19.50"},
            {"413", "2208", "TAB", "one\ttwo", "line\nbreak", "say \"hi\""},
            {"414", "2209", "=SUM(A1)", "<b>bold</b>", "-12.00", "@x"},
            {"415", "2207", "02ROTB", "Rotate and balance four tires", "0.00", "39.95"}};
        return rows;
    }

    // Needs the Form1 that init() makes. Row 0 of the grid is not a data row, so line r of
    // Record() goes to grid row r + 1: four lines make a row count of 5, and "412" lands in row 1.
    static void Fill() {
        TAdvStringGrid* grid = Form1->DetailGrid;
        grid->SetRowCount(int(Record().size()) + 1);
        for (std::size_t r = 0; r < Record().size(); ++r)
            for (int c = 0; c < 6; ++c)
                grid->SetCells(c, int(r) + 1, Record()[r][std::size_t(c)]);
        grid->Repaint();
    }

    static void SelectRows(int First, int Last) {
        TAdvStringGrid* grid = Form1->DetailGrid;
        const QModelIndex top = grid->model()->index(First, 0);
        const QModelIndex bottom = grid->model()->index(Last, 5);
        grid->selectionModel()->select(QItemSelection(top, bottom),
                                       QItemSelectionModel::ClearAndSelect);
    }

private slots:
    void initTestCase() {
        InstallFontSubstitutions();
        DialogSeam::SetMessageBoxHandler([](const std::string&, const std::string&) {});
    }
    void cleanupTestCase() { DialogSeam::SetMessageBoxHandler({}); }

    // Runs before each test function and each data row of formats. The window has to be active
    // before a test goes on, since setFocus gives a widget the keyboard only in an active window.
    // The clipboard belongs to the application and outlives the windows, so it is emptied here
    // lest a test pass on what the one before it copied.
    void init() {
        FWindows = std::make_unique<AppWindows>();
        Form1->show();
        Form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        QApplication::clipboard()->clear();
    }
    // The assignment in init() builds the new windows before it lets go of the old ones; without
    // this reset two sets would exist at the same time.
    void cleanup() { FWindows.reset(); }

    // The text format quotes what a spreadsheet would otherwise split; both
    // formats mark what it would take for a formula with an apostrophe.
    void formats_data() {
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::newRow("plain cells") << Rows{{"a", "b"}, {"c", "d"}} << "a\tb\nc\td\n"
                                     << "<tr><td>a</td><td>b</td></tr>\n"
                                        "<tr><td>c</td><td>d</td></tr>\n";
        // A tab separates cells only in the text format, so only there is the cell put in quotes;
        // in the HTML it stays a plain tab.
        QTest::newRow("tab in a cell") << Rows{{"one\ttwo", "x"}} << "\"one\ttwo\"\tx\n"
                                       << "<tr><td>one\ttwo</td><td>x</td></tr>\n";
        // The text keeps "\r\n" as it is inside the quotes, while the HTML turns it into a single
        // "\n".
        QTest::newRow("line breaks in a cell")
            << Rows{{"line\nbreak", "cr\r\nlf"}} << "\"line\nbreak\"\t\"cr\r\nlf\"\n"
            << "<tr><td>line\nbreak</td><td>cr\nlf</td></tr>\n";
        // A quote inside a cell is doubled and the cell then quoted as a whole: 6" pipe becomes
        // "6"" pipe".
        QTest::newRow("quotes") << Rows{{"say \"hi\"", "6\" pipe"}}
                                << "\"say \"\"hi\"\"\"\t\"6\"\" pipe\"\n"
                                << "<tr><td>say &quot;hi&quot;</td><td>6&quot; pipe</td></tr>\n";
        // A negative amount such as -12.00 is marked too, as it starts with a minus. In the last
        // cell the apostrophe goes in front of the tab first and the quotes go round both.
        QTest::newRow("formula starts") << Rows{{"=SUM(A1)", "+1", "-12.00", "@x", "\tlead"}}
                                        << "'=SUM(A1)\t'+1\t'-12.00\t'@x\t\"'\tlead\"\n"
                                        << "<tr><td>'=SUM(A1)</td><td>'+1</td><td>'-12.00</"
                                           "td><td>'@x</td><td>'\tlead</td></tr>\n";
        QTest::newRow("controls before a formula start")
            << Rows{{QByteArray("\0=1", 3).toStdString(), "\x1b-1", "\xe2\x80\xae@x"}}
            << "'\xef\xbf\xbd=1\t'\xef\xbf\xbd-1\t'\\u202e@x\n"
            << "<tr><td>'\xef\xbf\xbd=1</td><td>'\xef\xbf\xbd-1</td><td>'\\u202e@x</td></tr>\n";
        QTest::newRow("markup and non-ASCII")
            << Rows{{"<b>&</b>", "\xce\xb1\xce\xb2 \xe6\xbc\xa2 \xf0\x9f\x9a\x97"}}
            << "<b>&</b>\t\xce\xb1\xce\xb2 \xe6\xbc\xa2 \xf0\x9f\x9a\x97\n"
            << "<tr><td>&lt;b&gt;&amp;&lt;/b&gt;</td><td>\xce\xb1\xce\xb2 \xe6\xbc\xa2 "
               "\xf0\x9f\x9a\x97</td></tr>\n";
    }
    void formats() {
        QFETCH(Rows, rows);
        QFETCH(QString, text);
        QFETCH(QString, html);
        QCOMPARE(QString::fromStdString(GridRowsText(rows)), text);
        const QString table = QString::fromStdString(GridRowsHtml(rows));
        // Looks for the table inside the result rather than comparing all of it, because the HTML
        // has more around the table, such as the charset checked below. The pre-wrap style makes a
        // reader keep the tabs and line breaks that the cells hold unescaped.
        QVERIFY2(table.contains("<table style=\"white-space:pre-wrap\">\n" + html + "</table>"),
                 qPrintable(table));
        QVERIFY(table.contains("charset=\"utf-8\""));
    }

    // Ctrl+C in the grid puts the selected rows on the clipboard in both
    // formats; a spreadsheet reading either gets the same cells back.
    void ctrlCCopiesTheSelectedRows() {
        Fill();
        SelectRows(0, 2);
        Form1->DetailGrid->setFocus();
        QTest::keyClick(Form1->DetailGrid, Qt::Key_C, Qt::ControlModifier);
        const QMimeData* data = QApplication::clipboard()->mimeData();
        QVERIFY(data);
        QVERIFY(data->hasText());
        QVERIFY(data->hasHtml());
        QCOMPARE(data->text(),
                 QString("412\t2207\t01LOFZ\tLube, oil & filter change\t24.95\t19.50\n"
                         "413\t2208\tTAB\t\"one\ttwo\"\t\"line\nbreak\"\t\"say \"\"hi\"\"\"\n"
                         "414\t2209\t'=SUM(A1)\t<b>bold</b>\t'-12.00\t'@x\n"));
        const QString html = data->html();
        QVERIFY(html.contains("<tr><td>412</td><td>2207</td><td>01LOFZ</td><td>Lube, oil &amp; "
                              "filter change</td><td>24.95</td><td>19.50</td></tr>"));
        QVERIFY(html.contains("<td>one\ttwo</td><td>line\nbreak</td>"
                              "<td>say &quot;hi&quot;</td>"));
        QVERIFY(html.contains("<td>'=SUM(A1)</td><td>&lt;b&gt;bold&lt;/b&gt;</td>"));
        QVERIFY(html.contains("<td>'-12.00</td><td>'@x</td>"));
        QCOMPARE(html.count("<tr>"), 3);
        QVERIFY(!html.contains("Rotate"));

        // Rows picked one by one come in the grid's order.
        SelectRows(3, 3);
        Form1->DetailGrid->selectionModel()->select(Form1->DetailGrid->model()->index(0, 0),
                                                    QItemSelectionModel::Select |
                                                        QItemSelectionModel::Rows);
        QTest::keyClick(Form1->DetailGrid, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(),
                 QString("412\t2207\t01LOFZ\tLube, oil & filter change\t24.95\t19.50\n"
                         "415\t2207\t02ROTB\tRotate and balance four tires\t0.00\t39.95\n"));
    }

    // Ctrl+A, Ctrl+C leaves out the grid's empty bottom row, as CSV, print
    // and PDF do.
    void copyAllLeavesOutTheEmptyRow() {
        Fill();
        TAdvStringGrid* grid = Form1->DetailGrid;
        // The added row is never given any cells, so it is the empty bottom row.
        grid->SetRowCount(grid->RowCount() + 1);
        grid->Repaint();
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_A, Qt::ControlModifier);
        // The empty row does get selected, five rows against four lines, so it is the copying that
        // leaves it out.
        QCOMPARE(grid->SelectedRows().size(), Record().size() + 1);
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
        const QMimeData* data = QApplication::clipboard()->mimeData();
        QVERIFY(data);
        QCOMPARE(data->text(), QString::fromStdString(GridRowsText(Record())));
        QCOMPARE(data->html().count("<tr>"), qsizetype(Record().size()));
        // The empty row alone copies nothing.
        SelectRows(int(Record().size()), int(Record().size()));
        // A known text on the clipboard tells "left alone" from "emptied": a copy that cleared the
        // clipboard would fail here.
        QApplication::clipboard()->setText("before");
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QString("before"));
    }

    // The keyboard selects: Ctrl+A takes every row, Shift+Down extends.
    void keyboardSelection() {
        Fill();
        TAdvStringGrid* grid = Form1->DetailGrid;
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(grid->SelectedRows(), (std::vector<int>{1, 2, 3, 4}));
        // Mouse events of an item view go to its viewport, and visualRect gives its coordinates.
        // The click replaces the selection of all rows and sets the row from which Shift+Down
        // extends: 1, then 1 to 2, then 1 to 3.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(grid->model()->index(0, 0)).center());
        QCOMPARE(grid->SelectedRows(), (std::vector<int>{1}));
        QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(grid->SelectedRows(), (std::vector<int>{1, 2, 3}));
    }

    void contextMenu() {
        Fill();
        SelectRows(1, 1);
        // The caller owns the menu that MakeContextMenu returns. It is never opened; trigger()
        // runs its actions directly.
        std::unique_ptr<QMenu> menu(Form1->DetailGrid->MakeContextMenu());
        QStringList texts;
        // The ampersands that mark the mnemonics are taken out before comparing. A separator has
        // an empty text, hence the "" in the list. The indexes 0 and 1 used below rest on this
        // order.
        for (QAction* action : menu->actions())
            texts << action->text().remove('&');
        QCOMPARE(texts, (QStringList{"Copy", "Select All", "", "Copy Record"}));
        QVERIFY(menu->actions()[0]->isEnabled());

        menu->actions()[0]->trigger();
        QVERIFY(QApplication::clipboard()->mimeData()->hasHtml());
        QCOMPARE(QApplication::clipboard()->text(),
                 QString("413\t2208\tTAB\t\"one\ttwo\"\t\"line\nbreak\"\t\"say \"\"hi\"\"\"\n"));

        menu->actions()[1]->trigger();
        QCOMPARE(Form1->DetailGrid->SelectedRows().size(), std::size_t(4));

        // Nothing selected: nothing to copy.
        Form1->DetailGrid->clearSelection();
        // Copy's state is read from a menu made after the selection was cleared.
        menu.reset(Form1->DetailGrid->MakeContextMenu());
        QVERIFY(!menu->actions()[0]->isEnabled());
    }

    // "Copy Record" copies what query mode would print for the shown record.
    void copyRecord() {
        Fill();
        Form1->RepairNumber->setText("301274");
        Form1->DateOpened->setText("06-10-2005");
        Form1->DateClosed->setText("06-13-2005");
        Form1->Mileage->setText("52811");
        Form1->Comments->SetPlainText("first\nsecond");
        Form1->Timing->setText("12");
        // The action is found by its object name among the grid's children, so renaming it breaks
        // this test even if the menu still works.
        QAction* copy = Form1->DetailGrid->findChild<QAction*>("CopyRecordAction");
        QVERIFY(copy);
        copy->trigger();
        const QString text = QApplication::clipboard()->text();
        QCOMPARE(text, QString::fromStdString(QueryOutcomeText(Form1->ShownRecord())));
        // The comparison above would also hold if both sides were wrong in the same way; these
        // fixed lines pin the wording, the order and the counts, "4 rows" for Fill's four lines
        // and "2 lines" for the comments.
        QVERIFY(text.startsWith("Repair Order Number: 301274\nDate Opened: 06-10-2005\n"
                                "Date Closed: 06-13-2005\nMileage: 52811\n"
                                "Repair History Detail: 4 rows\n"
                                "412\t2207\t01LOFZ\tLube, oil & filter change\t24.95\t19.50\n"));
        QVERIFY(text.contains("Comments: 2 lines\nfirst\nsecond\nExecution Time (ms): 12\n"));
        QVERIFY(!text.contains("Message:"));
    }

    // The result fields and Comments copy as they always did.
    void fieldsKeepTheirOwnCopy() {
        Form1->RepairNumber->setText("301274");
        Form1->RepairNumber->setFocus();
        Form1->RepairNumber->selectAll();
        QTest::keyClick(Form1->RepairNumber, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QString("301274"));
        // The grid's copy puts HTML on the clipboard as well, so its absence shows that the field
        // answered Ctrl+C and not the grid.
        QVERIFY(!QApplication::clipboard()->mimeData()->hasHtml());
        Form1->Comments->SetPlainText("a comment");
        Form1->Comments->setFocus();
        Form1->Comments->SelectAll();
        QTest::keyClick(Form1->Comments, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QString("a comment"));
    }
};

// Makes the QApplication that the windows and the clipboard need, then runs the private slots. The
// .moc file is included below because a class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(TestRecordCopy)
#include "tst_RecordCopy.moc"
