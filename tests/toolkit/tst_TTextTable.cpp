#include "toolkit/TTextTable.h"

#include <QtTest>

#include <string>

namespace {

QString Q(std::string_view Text) {
    return QString::fromUtf8(Text.data(), qsizetype(Text.size()));
}

// Every cell, "a|b;c|d".
QString Dump(const TTextTable& Table) {
    QStringList rows;
    for (std::size_t r = 0; r < Table.Rows(); ++r) {
        QStringList cells;
        for (int c = 0; c < Table.Cols(); ++c)
            cells << Q(Table.Cell(r, c));
        rows << cells.join('|');
    }
    return rows.join(';');
}

TTextPiece Piece(std::uint32_t Start, std::uint32_t Length, std::uint32_t Source = 0) {
    TTextPiece piece;
    piece.Start = Start;
    piece.Length = Length;
    piece.Source = Source;
    return piece;
}

} // namespace

class TestTTextTable : public QObject {
    Q_OBJECT
private slots:
    // Cells that are pieces of a shared text read as its bytes, and keep it
    // alive; cleared rows let it go.
    void piecesOfSharedTexts() {
        const TSharedText reply = MakeSharedText("<V>ab</V><V>cde</V>");
        const TSharedText made = MakeSharedText("x&y");
        TTextTable table(2, {reply, made}, {Piece(3, 2), Piece(0, 3, 1), Piece(12, 3), {}});
        QCOMPARE(Dump(table), QString("ab|x&y;cde|"));
        QCOMPARE(reply.use_count(), 2);
        std::size_t start = 0, length = 0;
        const TSharedText* shared = table.SharedPiece(1, 0, start, length);
        QVERIFY(shared && *shared == reply);
        QCOMPARE(int(start), 12);
        QCOMPARE(int(length), 3);
        QVERIFY(table.SharedPiece(1, 1, start, length) == nullptr); // empty

        table.SetCell(0, 1, "own");
        QCOMPARE(Dump(table), QString("ab|own;cde|"));
        QCOMPARE(made.use_count(), 2); // still held, though no cell needs it
        table.ClearFrom(0);
        QCOMPARE(Dump(table), QString("|;|"));
        QCOMPARE(reply.use_count(), 1);
        QCOMPARE(made.use_count(), 1);
    }

    void outOfRangeCells() {
        TTextTable table{{"a", "b"}};
        table.SetCell(1, 0, "no such row");
        table.SetCell(0, 2, "no such column");
        table.SetCell(0, -1, "no such column");
        QCOMPARE(Dump(table), QString("a|b"));
        QVERIFY(table.Cell(5, 0).empty());
        QVERIFY(table.Cell(0, 7).empty());
    }

    void columnsAndRowsChange_data() {
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("shown");
        QTest::newRow("fewer columns") << 1 << 2 << "a;c";
        QTest::newRow("more columns") << 3 << 2 << "a|b|;c|d|";
        QTest::newRow("fewer rows") << 2 << 1 << "a|b";
        QTest::newRow("more rows") << 2 << 3 << "a|b;c|d;|";
        QTest::newRow("none") << 2 << 0 << "";
    }
    void columnsAndRowsChange() {
        QFETCH(int, cols);
        QFETCH(int, rows);
        QFETCH(QString, shown);
        TTextTable table{{"a", "b"}, {"c", "d"}};
        table.SetCols(cols);
        table.SetRows(std::size_t(rows));
        QCOMPARE(Dump(table), shown);
    }

    // Overwriting cells again and again keeps the table's own text near the
    // size of what it shows, and every cell right.
    void rewrittenCellsDoNotGrowWithoutBound() {
        TTextTable table(4);
        table.SetRows(100);
        for (int round = 0; round < 200; ++round)
            for (std::size_t r = 0; r < 100; ++r)
                for (int c = 0; c < 4; ++c)
                    table.SetCell(r, c, std::to_string(round) + std::string(40, 'x'));
        for (std::size_t r = 0; r < 100; ++r)
            for (int c = 0; c < 4; ++c)
                QCOMPARE(Q(table.Cell(r, c)), QString::number(199) + QString(40, 'x'));
        // 400 cells of 43 bytes: a few times that, not 200 times.
        QVERIFY2(table.OwnBytes() < 8 * 400 * 43,
                 QByteArray::number(qulonglong(table.OwnBytes())));
    }

    // A cell set from another cell of the same table (its text may move).
    void cellCopiedFromItself() {
        TTextTable table{{"first", "second"}};
        for (int i = 0; i < 100; ++i)
            table.SetCell(0, i % 2, table.Cell(0, (i + 1) % 2));
        QCOMPARE(Dump(table), QString("second|second"));
    }

    void piecesThatDoNotFitAreRefused() {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 TTextTable(2, {MakeSharedText("ab")}, {Piece(0, 1)}));
        QVERIFY_THROWS_EXCEPTION(
            std::invalid_argument,
            TTextTable(1, {MakeSharedText("a"), MakeSharedText("b"), MakeSharedText("c"),
                           MakeSharedText("d")},
                       {}));
    }

    // A piece past the end of its text reads as empty rather than past it.
    void pieceBeyondItsText() {
        TTextTable table(1, {MakeSharedText("abc")}, {Piece(2, 5)});
        QVERIFY(table.Cell(0, 0).empty());
    }
};

QTEST_MAIN(TestTTextTable)
#include "tst_TTextTable.moc"
