#include "toolkit/TAdvStringGrid.h"

#include <QAccessible>
#include <QHeaderView>
#include <QScrollBar>
#include <QtTest>

class TestTAdvStringGrid : public QObject {
    Q_OBJECT

    static QString Shown(TAdvStringGrid& Grid, int ACol, int ARow) {
        QAbstractItemModel* model = Grid.model();
        if (ARow == 0)
            return model->headerData(ACol, Qt::Horizontal).toString();
        return model->index(ARow - 1, ACol).data().toString();
    }

    // The name a screen reader reads for a shown cell (rows below the header).
    static QString AccessibleCell(TAdvStringGrid& Grid, int Row, int Col) {
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&Grid);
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
        grid.SetCells(1, 2, "b2 \xc3\xa9");
        QCOMPARE(grid.Cells(1, 2), std::string("b2 \xc3\xa9"));
        QCOMPARE(grid.Cells(0, 1), std::string());

        QCoreApplication::processEvents();
        QCOMPARE(grid.model()->rowCount(), 2);
        QCOMPARE(grid.model()->columnCount(), 3);
        QCOMPARE(Shown(grid, 0, 0), QString("Head A"));
        QCOMPARE(Shown(grid, 2, 0), QString("Head C"));
        QCOMPARE(Shown(grid, 1, 2), QString::fromUtf8("b2 \xc3\xa9"));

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
        grid.scrollToBottom();
        QCoreApplication::processEvents();
        QVERIFY(grid.verticalScrollBar()->value() > 0);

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
        grid.SetDefaultRowHeight(21);
        grid.SetColCount(3);
        grid.SetColWidths(1, 104);
        QCOMPARE(grid.ColWidths(1), 104);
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
        const int align = grid.model()->index(0, 0).data(Qt::TextAlignmentRole).toInt();
        QVERIFY(align & Qt::AlignVCenter);
        QVERIFY(!(grid.model()->index(0, 0).flags() & Qt::ItemIsEditable));
    }
};

QTEST_MAIN(TestTAdvStringGrid)
#include "tst_TAdvStringGrid.moc"
