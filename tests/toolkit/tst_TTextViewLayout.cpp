#include "toolkit/Fonts.h"
#include "toolkit/TTextViewLayout.h"
#include "toolkit/Utf8Text.h"

#include <QtTest>
#include <cstdlib>
#include <string>
#include <vector>

using TPos = TTextViewLayout::TPos;
using TVisual = TTextViewLayout::TVisual;

namespace QTest {
template <> char* toString(const TPos& P) {
    return qstrdup(QByteArray::number(qulonglong(P.Line)) + ":" +
                   QByteArray::number(qulonglong(P.Byte)));
}
template <> char* toString(const TVisual& V) {
    return qstrdup(QByteArray::number(qulonglong(V.Line)) + "/" +
                   QByteArray::number(qulonglong(V.Piece)) + "/" + QByteArray::number(V.Sub));
}
} // namespace QTest

// The layout without a widget: every position near a piece's start, a wrap
// and the line's end is found again at the point it is shown at.
class TestTTextViewLayout : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { InstallFontSubstitutions(); }

    void positionPointRoundTrip_data() {
        QTest::addColumn<QByteArray>("unit"); // repeated to more than two pieces
        QTest::addColumn<bool>("wrap");
        QTest::addColumn<int>("width");
        QTest::newRow("ASCII words, wrapped") << QByteArray("word ") << true << 200;
        QTest::newRow("Greek, wrapped") << QByteArray("\xce\xb1\xce\xb2 ") << true << 150;
        QTest::newRow("CJK, no breaks, wrapped")
            << QByteArray("\xe4\xb8\xad\xe6\x96\x87x") << true << 170;
        QTest::newRow("emoji, wrapped") << QByteArray("\xf0\x9f\x98\x80") << true << 180;
        QTest::newRow("continuation bytes only, wrapped")
            << QByteArray("\x80\x80\x80") << true << 160;
        QTest::newRow("Greek, not wrapped") << QByteArray("\xce\xb1\xce\xb2 ") << false << 150;
    }
    void positionPointRoundTrip() {
        QFETCH(QByteArray, unit);
        QFETCH(bool, wrap);
        QFETCH(int, width);
        std::string line;
        while (line.size() < 2 * TTextViewLayout::PieceBytes + 300)
            line += unit.toStdString();
        TTextLines lines;
        lines.AppendLine("first");
        lines.AppendLine(MakeSharedText(line), 0, line.size());
        lines.AppendLine("last");
        TTextViewLayout layout(lines);
        layout.SetFont(DesignFont(QStringLiteral("Courier New"), 13));
        layout.SetWrap(wrap);
        layout.SetWrapWidth(width);
        const int height = layout.LineHeight();
        QCOMPARE(layout.PieceCount(1), std::size_t(3));

        // The character boundaries near each piece's start and the line's end.
        std::vector<std::size_t> bytes;
        for (std::size_t at = 0; at <= line.size();
             at += at < line.size() ? Utf8SequenceLength(line, at) : 1) {
            const bool near = at < 100 || line.size() - at < 100 ||
                              std::abs(long(at) - long(layout.PieceStart(1, 1))) < 100 ||
                              std::abs(long(at) - long(layout.PieceStart(1, 2))) < 100;
            if (near)
                bytes.push_back(at);
        }
        for (const std::size_t byte : bytes) {
            const TPos pos{1, byte};
            const QString where = QString("byte %1").arg(byte);
            const TVisual shown = layout.VisualOf(pos);
            QCOMPARE(shown.Piece, layout.PieceOf(1, byte));
            // Seen from two visual lines above (or from the line's first).
            TVisual top = shown;
            int above = 0;
            while (above < 2 && layout.PrevVisual(top))
                ++above;
            const QRect rect = layout.CharacterRect(top, 4, pos);
            QVERIFY2(!rect.isEmpty(), qPrintable(where));
            QCOMPARE(rect.y(), above * height);
            QCOMPARE(rect.height(), height);
            QCOMPARE(layout.PosAt(top, QPoint(rect.x(), rect.y() + height / 2)), pos);
            QCOMPARE(layout.PosInVisual(shown, layout.XOf(pos)), pos);
            // Out of sight above the first visual line asked for.
            TVisual below = shown;
            if (layout.NextVisual(below))
                QVERIFY2(layout.CharacterRect(below, 4, pos).isEmpty(), qPrintable(where));
            // The visual line's edges hold the position.
            const TPos start = layout.VisualEdge(pos, true), end = layout.VisualEdge(pos, false);
            QVERIFY2(start <= pos && pos <= end, qPrintable(where));
            QCOMPARE(layout.VisualOf(start), shown);
            // (The end of a piece's last visual line is the next piece's start.)
            if (shown.Piece + 1 == layout.PieceCount(1) ||
                end.Byte != layout.PieceStart(1, shown.Piece + 1))
                QCOMPARE(layout.VisualOf(end), shown);
        }
        // Above the first line shown: the visual line before it; below the
        // last: the text's end.
        const TVisual second{1, 0, 0};
        QCOMPARE(layout.PosAt(second, QPoint(0, -1)), (TPos{0, 0}));
        QCOMPARE(layout.PosAt(layout.LastVisual(), QPoint(0, 5 * height)), (TPos{2, 4}));
    }
};

QTEST_MAIN(TestTTextViewLayout)
#include "tst_TTextViewLayout.moc"
