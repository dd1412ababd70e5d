/*
 * Checks the grid from two sides: through its own cell calls, which count the fixed row as row 0,
 * and through the Qt model, header and accessibility table that the view shows, where the first
 * row below the header is 0. The early tests write cells, change the counts and compare both
 * sides, running the event loop or Repaint before reading shown text in most cases. The later ones
 * show the widget and send it key and help events to test selection, copying, the context menu and
 * tooltips.
 */
#include "toolkit/TAdvStringGrid.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>
#include <memory>

class TestTAdvStringGrid : public QObject {
    Q_OBJECT

    static QString Shown(TAdvStringGrid& Grid, int ACol, int ARow) {
        // Translates grid rows to the model: row 0 is the horizontal header and grid row 2 is
        // model row 1. This holds only while the grid has exactly one fixed row.
        QAbstractItemModel* model = Grid.model();
        if (ARow == 0)
            return model->headerData(ACol, Qt::Horizontal).toString();
        return model->index(ARow - 1, ACol).data().toString();
    }

    // The name a screen reader reads for a shown cell (rows below the header).
    static QString AccessibleCell(TAdvStringGrid& Grid, int Row, int Col) {
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&Grid);
        // A missing interface or cell becomes a text that no test expects, so the comparison fails
        // with a readable message instead of a null dereference.
        if (!table || !table->tableInterface() || !table->tableInterface()->cellAt(Row, Col))
            return QStringLiteral("(no cell)");
        return table->tableInterface()->cellAt(Row, Col)->text(QAccessible::Name);
    }

private slots:
    void cellsAndFixedRow() {
        TAdvStringGrid grid;
        grid.SetColCount(3);
        grid.SetRowCount(3);
        QCOMPARE(grid.FixedRows(), 1);
        QCOMPARE(grid.FixedCols(), 0);
        grid.SetCells(0, 0, "Head A");
        grid.SetCells(2, 0, "Head C");
        // The bytes c3 a9 are one UTF-8 character. Cells must hand back the same bytes, while the
        // model must show them decoded as a single character.
        grid.SetCells(1, 2, "b2 \xc3\xa9");
        QCOMPARE(grid.Cells(1, 2), std::string("b2 \xc3\xa9"));
        QCOMPARE(grid.Cells(0, 1), std::string());

        // Lets pending events run first, so the check on the shown cells does not depend on the
        // grid updating its view within SetCells.
        QCoreApplication::processEvents();
        QCOMPARE(grid.model()->rowCount(), 2);
        QCOMPARE(grid.model()->columnCount(), 3);
        QCOMPARE(Shown(grid, 0, 0), QString("Head A"));
        QCOMPARE(Shown(grid, 2, 0), QString("Head C"));
        QCOMPARE(Shown(grid, 1, 2), QString::fromUtf8("b2 \xc3\xa9"));

        // Only the rows below the fixed one are emptied; the header texts and the counts stay.
        grid.ClearNormalCells();
        QCOMPARE(grid.Cells(1, 2), std::string());
        QCOMPARE(grid.Cells(0, 0), std::string("Head A"));
        QCoreApplication::processEvents();
        QCOMPARE(Shown(grid, 1, 2), QString());
        QCOMPARE(Shown(grid, 0, 0), QString("Head A"));
    }

    void outOfRangeCells_data() {
        QTest::addColumn<int>("col");
        QTest::addColumn<int>("row");
        QTest::newRow("column past end") << 3 << 1;
        QTest::newRow("row past end") << 0 << 3;
        QTest::newRow("negative column") << -1 << 1;
        QTest::newRow("negative row") << 0 << -1;
    }
    void outOfRangeCells() {
        QFETCH(int, col);
        QFETCH(int, row);
        TAdvStringGrid grid;
        grid.SetColCount(3);
        grid.SetRowCount(3);
        // The write must vanish, not land elsewhere. In a flat row-by-row store of three columns,
        // column 3 of row 1 would be index 6, which is column 0 of row 2, so all nine cells are
        // read back.
        grid.SetCells(col, row, "x");
        QCOMPARE(grid.Cells(col, row), std::string());
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                QCOMPARE(grid.Cells(c, r), std::string());
    }

    void rowCountShrinksAndGrows() {
        TAdvStringGrid grid;
        grid.SetColCount(2);
        grid.SetRowCount(4);
        grid.SetCells(1, 3, "last");
        grid.SetCells(1, 1, "first");
        // Drops grid rows 2 and 3 with their texts. The model then has one row, because the fixed
        // row is not counted there.
        grid.SetRowCount(2);
        QCOMPARE(grid.RowCount(), 2);
        QCOMPARE(grid.model()->rowCount(), 1);
        QCOMPARE(grid.Cells(1, 1), std::string("first"));
        grid.SetRowCount(4);
        QCOMPARE(grid.Cells(1, 3), std::string()); // dropped rows come back empty
        QCoreApplication::processEvents();
        QCOMPARE(grid.model()->rowCount(), 3);

        grid.SetRowCount(0); // never fewer rows than the fixed row and one more
        QCOMPARE(grid.RowCount(), 2);
    }

    void columnCountKeepsCells() {
        TAdvStringGrid grid;
        grid.SetColCount(2);
        grid.SetRowCount(2);
        grid.SetCells(0, 1, "a");
        grid.SetCells(1, 1, "b");
        // Changing the column count must keep each remaining text at its own column and row, both
        // when widening to 4 and when narrowing to 1, where only column 0 survives.
        grid.SetColCount(4);
        QCOMPARE(grid.Cells(0, 1), std::string("a"));
        QCOMPARE(grid.Cells(1, 1), std::string("b"));
        QCOMPARE(grid.model()->columnCount(), 4);
        grid.SetColCount(1);
        QCOMPARE(grid.Cells(0, 1), std::string("a"));
        QCOMPARE(grid.Cells(1, 1), std::string());
    }

    void noFixedRow() {
        TAdvStringGrid grid;
        grid.SetColCount(1);
        grid.SetRowCount(2);
        grid.SetCells(0, 0, "top");
        // With no fixed row, grid row 0 turns from the header into model row 0. Its text moves
        // along, and ClearNormalCells now empties it too.
        grid.SetFixedRows(0);
        QVERIFY(grid.horizontalHeader()->isHidden());
        QCOMPARE(grid.model()->rowCount(), 2);
        QCOMPARE(grid.model()->index(0, 0).data().toString(), QString("top"));
        grid.ClearNormalCells();
        QCOMPARE(grid.Cells(0, 0), std::string());
    }

    // Rows added one at a time with their cells, as a long reply fills the
    // grid, while the grid is on screen. Quadratic work here would run far
    // past the test's time limit.
    void manyRowsOneByOne() {
        TAdvStringGrid grid;
        grid.SetColCount(6);
        grid.SetRowCount(2);
        grid.resize(800, 150);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        const int values = 100000;
        // Fills column by column: the pass for column 0 adds one row per value and the other five
        // write into rows that exist. Two rows plus 100000 make 100002, or 100001 in the model.
        // Value i sits in grid row i + 1, thus model row i, so the last model row stays empty.
        for (int col = 0; col < 6; ++col) {
            for (int i = 0; i < values; ++i) {
                if (col == 0)
                    grid.SetRowCount(grid.RowCount() + 1);
                grid.SetCells(col, i + 1, std::to_string(i));
            }
        }
        grid.Repaint();
        QCOMPARE(grid.RowCount(), values + 2);
        QCOMPARE(grid.model()->rowCount(), values + 1);
        QCOMPARE(grid.model()->index(values - 1, 5).data().toString(), QString::number(values - 1));
        // The scroll bar can only leave 0 if its range has followed the added rows.
        grid.scrollToBottom();
        QCoreApplication::processEvents();
        QVERIFY(grid.verticalScrollBar()->value() > 0);

        // Emptying and then shrinking must also be quick at this size, and leaves the header and
        // one blank row.
        grid.ClearNormalCells();
        grid.SetRowCount(2);
        grid.Repaint();
        QCOMPARE(grid.model()->rowCount(), 1);
        QCOMPARE(grid.model()->index(0, 0).data().toString(), QString());
    }

    // A screen reader reads a cell with its column's header, an empty one as
    // blank; without a header row, the cell alone.
    void accessibleCellNames() {
        TAdvStringGrid grid;
        grid.SetColCount(2);
        grid.SetRowCount(3);
        grid.SetCells(0, 0, "Op Code");
        grid.SetCells(1, 0, "Description");
        grid.SetCells(0, 1, "01LOFZ");
        grid.Repaint();
        QCOMPARE(AccessibleCell(grid, 0, 0), QString("Op Code: 01LOFZ"));
        QCOMPARE(AccessibleCell(grid, 0, 1), QString("Description: blank"));
        QCOMPARE(
            QAccessible::queryAccessibleInterface(&grid)->tableInterface()->columnDescription(1),
            QString("Description"));

        // The same cell position is read without a header row, so no column name and no colon may
        // come before the text.
        TAdvStringGrid plain;
        plain.SetColCount(2);
        plain.SetFixedRows(0);
        plain.SetCells(0, 0, "top");
        plain.Repaint();
        QCOMPARE(AccessibleCell(plain, 0, 0), QString("top"));
        QCOMPARE(AccessibleCell(plain, 0, 1), QString("blank"));
    }

    void lookAndBehaviour() {
        TAdvStringGrid grid;
        // One height serves the header, the default section size and the existing rows, which is
        // why 21 is checked in three places below.
        grid.SetDefaultRowHeight(21);
        grid.SetColCount(3);
        grid.SetColWidths(1, 104);
        QCOMPARE(grid.ColWidths(1), 104);
        // Setting the width of column 1 leaves its neighbour at the default.
        QCOMPARE(grid.ColWidths(0), grid.DefaultColWidth());
        QCOMPARE(grid.horizontalHeader()->height(), 21);
        QCOMPARE(grid.verticalHeader()->defaultSectionSize(), 21);
        QCOMPARE(grid.rowHeight(0), 21);
        QVERIFY(grid.verticalHeader()->isHidden());
        QCOMPARE(grid.selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(grid.editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(grid.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(grid.horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
        QVERIFY(grid.showGrid());
        QVERIFY(!grid.isSortingEnabled());
        QCOMPARE(grid.palette().color(QPalette::Base), QColor(192, 192, 192));
        // The role holds a combination of flags, so the vertical bit is tested alone and the
        // horizontal alignment is left open.
        const int align = grid.model()->index(0, 0).data(Qt::TextAlignmentRole).toInt();
        QVERIFY(align & Qt::AlignVCenter);
        QVERIFY(!(grid.model()->index(0, 0).flags() & Qt::ItemIsEditable));
    }

    // Rows are selected as a whole, several at a time; Ctrl+C and the menu's
    // Copy run OnCopy.
    void selectionAndCopy() {
        TAdvStringGrid grid;
        grid.SetColCount(2);
        grid.SetRowCount(5);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        grid.Repaint();
        QCOMPARE(grid.selectionMode(), QAbstractItemView::ExtendedSelection);
        int copies = 0;
        grid.OnCopy = [&] { ++copies; };
        // Model row 1 is grid row 2, and Shift+Down extends the selection to grid row 3.
        // SelectedRows answers in grid rows, hence {2, 3}; selecting all gives 1 to 4, without the
        // fixed row 0.
        grid.setCurrentIndex(grid.model()->index(1, 1));
        QTest::keyClick(&grid, Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(grid.SelectedRows(), (std::vector<int>{2, 3}));
        QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(copies, 1);
        grid.CopyAction()->trigger();
        QCOMPARE(copies, 2);
        grid.SelectAllAction()->trigger();
        QCOMPARE(grid.SelectedRows(), (std::vector<int>{1, 2, 3, 4}));
        grid.OnCopy = nullptr;
        QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier); // nothing to run: no crash
    }

    // The menu opens from the keyboard too, with the owner's actions last.
    void contextMenuFromTheKeyboard_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
        QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    }
    void contextMenuFromTheKeyboard() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        TAdvStringGrid grid;
        grid.SetColCount(2);
        grid.SetRowCount(3);
        // The grid is the action's parent and so deletes it; the test must not.
        auto* extra = new QAction(QStringLiteral("Extra"), &grid);
        grid.AddMenuAction(extra);
        grid.show();
        grid.activateWindow();
        // Key handling depends on focus, which the grid can only hold in an active window.
        QVERIFY(QTest::qWaitForWindowActive(&grid));
        grid.setFocus();
        QTest::keyClick(&grid, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QMenu* menu = nullptr;
        // The popup may appear some time after the key press, so the check is retried until one is
        // active. The assignment inside the macro keeps the menu for the checks below.
        QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
        // The owner's action comes at index 3, after Copy, Select All and one more entry at index
        // 2 that is not compared.
        QCOMPARE(menu->actions().size(), 4);
        QCOMPARE(menu->actions()[0], grid.CopyAction());
        QCOMPARE(menu->actions()[1], grid.SelectAllAction());
        QCOMPARE(menu->actions()[3], extra);
        QVERIFY(!menu->accessibleName().isEmpty());
        // An open popup would take the input meant for the next data row.
        menu->close();
    }

    // A cell its column cuts shows its whole text as a tooltip, as plain text;
    // a cell that fits shows none.
    void tooltipOfCutCells_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tip"); // empty: none
        QTest::newRow("fits") << "short"
                              << "";
        QTest::newRow("too wide") << "Replace front brake pads, resurface rotors, bleed the lines"
                                  << "Replace front brake pads, resurface rotors, bleed the lines";
        QTest::newRow("line break") << "two\nlines"
                                    << "two\nlines";
        // 36 characters repeated 8 times give 288, enough to need several lines in the tip.
        const QString longText = QString("a long description of the work done ").repeated(8);
        QTest::newRow("long, wrapped") << longText << longText;
        // The tags and the ampersand must come back as typed characters, not as bold text or an
        // entity.
        QTest::newRow("markup stays text") << "<b>x</b> & a very long text that is cut here"
                                           << "<b>x</b> & a very long text that is cut here";
    }
    void tooltipOfCutCells() {
        QFETCH(QString, text);
        QFETCH(QString, tip);
        TAdvStringGrid grid;
        grid.SetColCount(2);
        grid.SetRowCount(2);
        // A column of 60 pixels decides which texts count as cut: "short" fits, the other rows do
        // not.
        grid.SetColWidths(0, 60);
        grid.SetCells(0, 1, text.toStdString());
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        grid.Repaint();
        const QRect cell = grid.visualRect(grid.model()->index(0, 0));
        // Sending the help event straight to the viewport avoids moving the mouse and waiting for
        // the hover delay. It needs the same point twice, relative to the viewport and to the
        // screen.
        QHelpEvent help(QEvent::ToolTip, cell.center(),
                        grid.viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(grid.viewport(), &help);
        if (tip.isEmpty()) {
            // The row without a tip comes first in the table, so no tip of an earlier row can
            // still be visible here.
            QVERIFY(!QToolTip::isVisible());
            return;
        }
        QTRY_VERIFY(QToolTip::isVisible());
        // Parsing the tip as HTML undoes its escaping, so the comparison is on what a user reads,
        // whatever markup the grid used to wrap the lines.
        QTextDocument shown;
        shown.setHtml(QToolTip::text());
        // Long lines are broken between words: the words are all there.
        QCOMPARE(shown.toPlainText()
                     .replace(QChar::LineSeparator, ' ')
                     .replace('\n', ' ')
                     .replace(QChar::Nbsp, ' '),
                 QString(tip).replace('\n', ' '));
        QToolTip::hideText();
    }
};

QTEST_MAIN(TestTAdvStringGrid)
#include "tst_TAdvStringGrid.moc"
