/*
 * Draws on bitmaps and on a live control, then compares pixels with exact expectations. The bitmap
 * tests cover half-open rectangles, lines that leave out their last pixel, copying, text measuring
 * and device pixel ratios, where one logical pixel spans several device pixels. The control tests
 * check what clip a canvas reports before showing, outside Paint and inside it, and that drawing
 * outside Paint reaches the screen. Shared helpers read pixels back as TColor, and a per-test hook
 * turns Qt warnings into failures.
 */
#include "toolkit/TBitmap.h"
#include "toolkit/TCustomControl.h"

#include <QFontMetrics>
#include <QScreen>
#include <QSet>
#include <QtMath>
#include <QtTest>

namespace {

// X and Y are device pixels of the image, so they equal canvas coordinates only at a ratio of 1.
TColor At(TBitmap& Bitmap, int X, int Y) {
    return FromQColor(Bitmap.Image().pixelColor(X, Y));
}

// Counts the pixels of Color in the bitmap.
int CountOf(TBitmap& Bitmap, TColor Color) {
    // Counts device pixels as well: a 4 by 3 bitmap at ratio 2 has 48 of them. The match is exact,
    // so blended edge pixels are not counted.
    const QImage& Image = Bitmap.Image();
    int N = 0;
    for (int Y = 0; Y < Image.height(); ++Y)
        for (int X = 0; X < Image.width(); ++X)
            N += FromQColor(Image.pixelColor(X, Y)) == Color;
    return N;
}

// Fills itself with one colour and records how often Paint ran and the clip it was given, so the
// tests can tell a repaint of the control from direct drawing on its canvas.
class FillingControl : public TCustomControl {
public:
    TColor Color = clNavy;
    int Paints = 0;
    TRect LastClip;
    void Paint() override {
        ++Paints;
        LastClip = Canvas()->ClipRect();
        Canvas()->SetBrushColor(Color);
        Canvas()->FillRect(ClientRect());
    }
};

} // namespace

class TestTCanvas : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function. Painting on a null image or an inactive
    // painter mostly just warns in Qt, and this pattern matches every message, so such a slip
    // fails the test.
    void init() { QTest::failOnWarning(QRegularExpression(".*")); }

    void colours() {
        // A colour holds blue in its high byte and red in its low one: navy is 128 × 65536 =
        // 8388608, yellow is 255 + 255 × 256 = 65535. The QColor checks catch swapped red and
        // blue.
        QCOMPARE(clBlack, 0);
        QCOMPARE(clWhite, 16777215);
        QCOMPARE(clSilver, 12632256);
        QCOMPARE(clGray, 8421504);
        QCOMPARE(clNavy, 8388608);
        QCOMPARE(clYellow, 65535);
        QCOMPARE(clLime, 65280);
        QCOMPARE(ToQColor(clNavy), QColor(0, 0, 128));
        QCOMPARE(FromQColor(QColor(255, 255, 0)), clYellow);
    }

    void lineExcludesItsEnd_data() {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<int>("pixels");
        // From 2 to 8 the pixels 2 to 7 are drawn, which makes 6. The other directions keep the
        // same rule: the start is drawn and the end is not.
        QTest::newRow("right") << QPoint(2, 5) << QPoint(8, 5) << 6;
        QTest::newRow("left") << QPoint(8, 5) << QPoint(2, 5) << 6;
        QTest::newRow("down") << QPoint(4, 1) << QPoint(4, 9) << 8;
        QTest::newRow("up") << QPoint(4, 9) << QPoint(4, 1) << 8;
        QTest::newRow("diagonal") << QPoint(1, 1) << QPoint(7, 7) << 6;
        // A line to its own start draws nothing, not even one pixel.
        QTest::newRow("none") << QPoint(3, 3) << QPoint(3, 3) << 0;
    }
    void lineExcludesItsEnd() {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(int, pixels);
        TBitmap Bitmap;
        Bitmap.SetSize(12, 12);
        TCanvas* C = Bitmap.Canvas();
        C->SetPenColor(clNavy);
        C->MoveTo(from.x(), from.y());
        C->LineTo(to.x(), to.y());
        // The pen rests on the undrawn end, so a following LineTo would begin there and leave no
        // gap.
        QCOMPARE(C->PenPos(), to);
        QCOMPARE(CountOf(Bitmap, clNavy), pixels);
        if (pixels > 0)
            QCOMPARE(At(Bitmap, from.x(), from.y()), clNavy);
        QCOMPARE(At(Bitmap, to.x(), to.y()), clWhite);
    }

    void frameAndFill() {
        TBitmap Bitmap;
        Bitmap.SetSize(10, 8);
        TCanvas* C = Bitmap.Canvas();
        C->SetBrushColor(clLime);
        C->FillRect(Rect(1, 1, 9, 7));
        C->SetBrushColor(clBlack);
        C->FrameRect(Rect(1, 1, 9, 7));
        // Right and bottom are excluded, so the rectangle is 8 by 6. Its one-pixel frame takes two
        // rows of 8 and two columns of 4, and 6 by 4 pixels of the fill remain inside.
        QCOMPARE(CountOf(Bitmap, clBlack), 2 * 8 + 2 * 4);
        QCOMPARE(CountOf(Bitmap, clLime), 6 * 4);
        QCOMPARE(At(Bitmap, 8, 6), clBlack);
        QCOMPARE(At(Bitmap, 9, 7), clWhite);
        // A clear brush fills nothing; empty rectangles draw nothing.
        C->SetBrushStyle(bsClear);
        // Setting a colour after the clear style must not make the brush solid again.
        C->SetBrushColor(clNavy);
        C->FillRect(Rect(0, 0, 10, 8));
        C->SetBrushStyle(bsSolid);
        C->FrameRect(Rect(5, 5, 5, 9));
        // The right edge lies left of the left one; a negative width counts as empty, like the
        // zero width above.
        C->FillRect(Rect(5, 5, 3, 9));
        QCOMPARE(CountOf(Bitmap, clNavy), 0);
    }

    void copyRect() {
        TBitmap Source, Target;
        Source.SetSize(6, 6);
        Target.SetSize(6, 6);
        Source.Canvas()->SetBrushColor(clYellow);
        Source.Canvas()->FillRect(Rect(2, 2, 4, 4));
        // The copy moves everything by -1 in both directions, so the yellow pixels 2 and 3 land on
        // 1 and 2. All four are within the copied area.
        Target.Canvas()->CopyRect(Rect(0, 0, 3, 3), *Source.Canvas(), Rect(1, 1, 4, 4));
        QCOMPARE(CountOf(Target, clYellow), 4);
        QCOMPARE(At(Target, 1, 1), clYellow);
        QCOMPARE(At(Target, 2, 2), clYellow);
        QCOMPARE(At(Target, 3, 3), clWhite);
    }

    // A bitmap finer than its size: each device-independent pixel k covers the
    // device pixels from round(k × ratio) to round((k + 1) × ratio), whole.
    void deviceRatio_data() {
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("1") << 1.0;
        QTest::newRow("1.5") << 1.5;
        QTest::newRow("2") << 2.0;
        QTest::newRow("3") << 3.0;
    }
    void deviceRatio() {
        QFETCH(qreal, ratio);
        // Computes the device pixel where logical pixel K begins. At 1.5 the edges are 0, 2, 3, 5,
        // 6, so logical pixels are 2 and 1 device pixels wide in turn.
        const auto Edge = [&](int K) { return qRound(K * ratio); };
        TBitmap Bitmap;
        Bitmap.SetSize(11, 9);
        Bitmap.SetDevicePixelRatio(ratio);
        QCOMPARE(Bitmap.Width(), 11);
        QCOMPARE(Bitmap.Height(), 9);
        QCOMPARE(Bitmap.Canvas()->ClipRect(), Rect(0, 0, 11, 9));
        // The image is rounded up to hold the last logical pixel: at 1.5, 16.5 by 13.5 becomes 17
        // by 14.
        QCOMPARE(Bitmap.Image().size(), QSize(qCeil(11 * ratio), qCeil(9 * ratio)));
        QCOMPARE(Bitmap.Image().devicePixelRatio(), ratio);

        TCanvas* C = Bitmap.Canvas();
        C->SetBrushColor(clLime);
        C->FillRect(Rect(1, 1, 4, 3));
        C->SetBrushColor(clBlack);
        C->FrameRect(Rect(5, 1, 10, 8));
        C->SetPenColor(clNavy);
        C->MoveTo(0, 4);
        C->LineTo(3, 7);
        C->MoveTo(1, 8);
        C->LineTo(4, 8);

        // The expected picture in logical pixels, the same for all ratios. The shapes do not
        // overlap, so the order in which the sets are asked below does not matter.
        QSet<QPoint> Lime, Black, Navy;
        for (int Y = 1; Y < 3; ++Y)
            for (int X = 1; X < 4; ++X)
                Lime << QPoint(X, Y);
        for (int X = 5; X < 10; ++X)
            Black << QPoint(X, 1) << QPoint(X, 7);
        for (int Y = 1; Y < 8; ++Y)
            Black << QPoint(5, Y) << QPoint(9, Y);
        Navy << QPoint(0, 4) << QPoint(1, 5) << QPoint(2, 6) << QPoint(1, 8) << QPoint(2, 8)
             << QPoint(3, 8);
        const QImage& Image = Bitmap.Image();
        for (int Y = 0; Y < 9; ++Y)
            for (int X = 0; X < 11; ++X) {
                const TColor Expected = Lime.contains({X, Y})    ? clLime
                                        : Black.contains({X, Y}) ? clBlack
                                        : Navy.contains({X, Y})  ? clNavy
                                                                 : clWhite;
                // Each device pixel of the block must have the exact colour. Smoothing at a
                // fractional edge, as could happen at 1.5, would fail here.
                for (int Dy = Edge(Y); Dy < Edge(Y + 1); ++Dy)
                    for (int Dx = Edge(X); Dx < Edge(X + 1); ++Dx)
                        QVERIFY2(FromQColor(Image.pixelColor(Dx, Dy)) == Expected,
                                 qPrintable(QStringLiteral("%1,%2 at device %3,%4")
                                                .arg(X)
                                                .arg(Y)
                                                .arg(Dx)
                                                .arg(Dy)));
            }
    }

    void changingTheRatioStartsAfresh() {
        TBitmap Bitmap;
        Bitmap.SetSize(4, 3);
        Bitmap.Canvas()->SetBrushColor(clBlack);
        Bitmap.Canvas()->FillRect(Rect(0, 0, 4, 3));
        // A new ratio means a new image in white, so the black fill is gone and all 8 × 6 pixels
        // count.
        Bitmap.SetDevicePixelRatio(2);
        QCOMPARE(Bitmap.Image().size(), QSize(8, 6));
        QCOMPARE(CountOf(Bitmap, clWhite), 48);
        // Ratios below 1 are taken as 1.
        Bitmap.SetDevicePixelRatio(0.5);
        QCOMPARE(Bitmap.DevicePixelRatio(), 1.0);
        QCOMPARE(Bitmap.Image().size(), QSize(4, 3));
    }

    // Copies between bitmaps are measured in device-independent pixels; at the
    // same size and ratio every device pixel is copied as it is.
    void copyRectAcrossRatios_data() {
        QTest::addColumn<qreal>("from");
        QTest::addColumn<qreal>("to");
        for (const qreal From : {1.0, 1.5, 2.0})
            for (const qreal To : {1.0, 1.5, 2.0})
                QTest::addRow("%g to %g", From, To) << From << To;
    }
    void copyRectAcrossRatios() {
        QFETCH(qreal, from);
        QFETCH(qreal, to);
        TBitmap Source, Target;
        Source.SetSize(60, 20);
        Source.SetDevicePixelRatio(from);
        Target.SetSize(60, 20);
        Target.SetDevicePixelRatio(to);
        TCanvas* S = Source.Canvas();
        S->SetBrushColor(clYellow);
        S->FillRect(Rect(2, 2, 4, 4));
        S->SetFontColor(clBlack);
        S->SetBrushStyle(bsClear);
        TRect R = Rect(10, 0, 60, 20);
        S->DrawText("Sharp", R, 0);
        Target.Canvas()->CopyRect(Rect(0, 0, 3, 3), *S, Rect(1, 1, 4, 4));
        // Samples the device pixel in the middle of a logical one, away from edges that scaling
        // may blend. At 1.5, logical pixel 1 has its centre at 2.25 and so reads device pixel 2.
        const auto Centre = [&](int X, int Y) {
            const QPointF At = QPointF(X + 0.5, Y + 0.5) * to;
            return FromQColor(Target.Image().pixelColor(int(At.x()), int(At.y())));
        };
        QCOMPARE(Centre(0, 0), clWhite);
        QCOMPARE(Centre(1, 1), clYellow);
        QCOMPARE(Centre(2, 2), clYellow);
        QCOMPARE(Centre(3, 3), clWhite);
        if (from == to) {
            // The text has soft edges that any resampling would change, so equal images show a
            // plain pixel copy.
            Target.Canvas()->CopyRect(Rect(10, 0, 60, 20), *S, Rect(10, 0, 60, 20));
            // A QRect built from two points includes the second one, hence the -1. At 1.5 the area
            // runs from 15 to 89 across and from 0 to 29 down.
            const QRect Area(QPoint(qRound(10 * to), 0),
                             QPoint(qCeil(60 * to) - 1, qCeil(20 * to) - 1));
            QCOMPARE(Target.Image().copy(Area), Source.Image().copy(Area));
        }
    }

    void focusRectIsDotted() {
        TBitmap Bitmap;
        Bitmap.SetSize(12, 10);
        TCanvas* C = Bitmap.Canvas();
        C->SetPenColor(clNavy);
        // The frame is 10 by 8, so it has 2 × 10 + 2 × 6 = 32 pixels. Those with an even X + Y are
        // dotted, such as 1,1 and 10,2; this carries the pattern around the corners.
        C->DrawFocusRect(Rect(1, 1, 11, 9));
        // Every other pixel of the 32 of the frame, from the top-left corner on.
        QCOMPARE(CountOf(Bitmap, clNavy), 16);
        for (const auto& [X, Y, Dotted] : {std::tuple{1, 1, true},
                                           {2, 1, false},
                                           {3, 1, true},
                                           {10, 1, false},
                                           {10, 2, true},
                                           {1, 8, false},
                                           {2, 8, true},
                                           {1, 2, false},
                                           {1, 3, true},
                                           {5, 5, false}})
            QVERIFY2((At(Bitmap, X, Y) == clNavy) == Dotted,
                     qPrintable(QStringLiteral("%1,%2").arg(X).arg(Y)));
        C->DrawFocusRect(Rect(4, 4, 4, 8));
        QCOMPARE(CountOf(Bitmap, clNavy), 16);
    }

    void emptyBitmapDrawsNothing() {
        TBitmap Bitmap;
        // With a height of 0 there are no pixels, yet the width is remembered and drawing must
        // pass without a warning. Once the height is set the image starts white, and nothing drawn
        // before shows up.
        Bitmap.SetWidth(10);
        QCOMPARE(Bitmap.Width(), 10);
        QCOMPARE(Bitmap.Height(), 0);
        Bitmap.Canvas()->SetBrushColor(clBlack);
        Bitmap.Canvas()->FillRect(Rect(0, 0, 10, 10));
        TRect R = Rect(0, 0, 50, 0);
        Bitmap.Canvas()->DrawText("text", R, DT_WORDBREAK);
        Bitmap.SetHeight(4);
        QCOMPARE(Bitmap.Image().size(), QSize(10, 4));
        QCOMPARE(CountOf(Bitmap, clWhite), 40);
    }

    void measuring() {
        TBitmap Bitmap;
        Bitmap.SetSize(200, 200);
        TCanvas* C = Bitmap.Canvas();
        // DT_CALCRECT makes DrawText write the needed size into R instead of drawing. R starts
        // with no height, and away from 0,0 to show that its top-left corner stays put.
        const auto Measure = [&](const std::string& Text, int Width, unsigned Flags = 0) {
            TRect R = Rect(10, 20, 10 + Width, 20);
            C->DrawText(Text, R, DT_CALCRECT | DT_WORDBREAK | Flags);
            return R;
        };
        const TRect One = Measure("Word", 150);
        QCOMPARE(One.Left, 10);
        QCOMPARE(One.Top, 20);
        QVERIFY(One.Width() > 0 && One.Width() <= 150);
        const int Line = One.Height();
        QVERIFY(Line > 0);
        QCOMPARE(Measure("Word\nWord", 150).Height(), 2 * Line);
        QCOMPARE(Measure("Word\r\nWord", 150).Height(), 2 * Line);
        // Wrapping between words at the given width.
        const int Pair = Measure("Word Word", 150).Width();
        // The measured width must be just enough: the pair still fits on one line in it, while one
        // word plus a pixel forces a break.
        QCOMPARE(Measure("Word Word", Pair).Height(), Line);
        QCOMPARE(Measure("Word Word", One.Width() + 1).Height(), 2 * Line);
        // A single word wider than the area keeps its width.
        QVERIFY(Measure("Unbreakable", 10).Width() > 10);
        // "&" is hidden, "&&" shows one "&".
        QCOMPARE(Measure("&Word", 150).Width(), One.Width());
        QCOMPARE(Measure("A&&B", 150).Width(), Measure("A&B", 150, DT_NOPREFIX).Width());
        QVERIFY(Measure("A&B", 150, DT_NOPREFIX).Width() > Measure("A&B", 150).Width());
    }

    void prefixUnderlines() {
        // Returns a copy of the drawn image, so that two texts can be compared pixel by pixel.
        const auto Ink = [](const std::string& Text, unsigned Flags = 0) {
            TBitmap Bitmap;
            Bitmap.SetSize(80, 30);
            TCanvas* C = Bitmap.Canvas();
            C->SetFontColor(clBlack);
            TRect R = Rect(0, 0, 80, 30);
            C->DrawText(Text, R, DT_WORDBREAK | Flags);
            return Bitmap.Image().copy();
        };
        // The hidden "&" adds no width, so the underline under the "W" has to make the difference.
        QVERIFY(Ink("&Word") != Ink("Word"));
        QCOMPARE(Ink("A&&B"), Ink("A&B", DT_NOPREFIX));
    }

    void opaqueAndClearTextBackground() {
        TBitmap Bitmap;
        Bitmap.SetSize(80, 30);
        TCanvas* C = Bitmap.Canvas();
        C->SetFontColor(clBlack);
        C->SetBrushColor(clLime);
        TRect R = Rect(0, 0, 80, 30);
        C->DrawText("Hi", R, DT_CENTER);
        QVERIFY(CountOf(Bitmap, clLime) > 0);
        C->SetBrushColor(clWhite);
        // Repaints in white while the brush is still solid; after the switch to bsClear below,
        // FillRect would do nothing.
        C->FillRect(Rect(0, 0, 80, 30));
        C->SetBrushStyle(bsClear);
        C->SetBrushColor(clLime);
        C->DrawText("Hi", R, DT_CENTER);
        QCOMPARE(CountOf(Bitmap, clLime), 0);
    }

    void controlCanvasClip() {
        FillingControl Control;
        Control.resize(40, 30);
        // Not shown yet: nothing can be drawn, nothing fails.
        QCOMPARE(Control.Canvas()->ClipRect(), TRect());
        Control.Canvas()->FillRect(Rect(0, 0, 10, 10));
        Control.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Control));
        // Outside Paint the clip is the whole client area; during a partial repaint it is only the
        // exposed part.
        QCOMPARE(Control.Canvas()->ClipRect(), Rect(0, 0, 40, 30));
        QTRY_VERIFY(Control.Paints > 0);
        QCOMPARE(Control.LastClip, Rect(0, 0, 40, 30));
        Control.Paints = 0;
        // repaint takes a width and a height while Rect takes edges: 5 + 7 = 12 and 6 + 8 = 14. It
        // paints before returning, so exactly one Paint can be expected.
        Control.repaint(5, 6, 7, 8);
        QCOMPARE(Control.Paints, 1);
        QCOMPARE(Control.LastClip, Rect(5, 6, 12, 14));
    }

    void directDrawingShowsAtOnce() {
        FillingControl Control;
        Control.resize(40, 30);
        Control.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Control));
        // The first Paint must be over before the count is reset, or it would be mistaken for one
        // caused by the drawing.
        QTRY_VERIFY(Control.Paints > 0);
        Control.Paints = 0;
        Control.Canvas()->SetBrushColor(clYellow);
        Control.Canvas()->FillRect(Rect(2, 2, 6, 6));
        // The control's Paint did not run: only the operation was shown.
        QCOMPARE(Control.Paints, 0);
        // Reads the screen, not a buffer. Pixel 3,3 lies in the new yellow square, and 10,10 still
        // shows the navy of the last Paint.
        const QImage Screen = Control.screen()->grabWindow(Control.winId()).toImage();
        QCOMPARE(FromQColor(Screen.pixelColor(3, 3)), clYellow);
        QCOMPARE(FromQColor(Screen.pixelColor(10, 10)), clNavy);
    }

    void notifications() {
        // Logs the change hooks in the order they run, which lets one comparison check both their
        // number and their sequence.
        struct Watcher : TCustomControl {
            QStringList Log;
            void CMEnabledChanged() override { Log << "enabled"; }
            void CMFontChanged() override { Log << "font"; }
            void CMTextChanged() override { Log << "text"; }
        } Control;
        // The control starts enabled, so this changes nothing and must not be logged. The repeated
        // SetEnabled and SetText calls below are likewise silent.
        Control.SetEnabled(true);
        Control.SetEnabled(false);
        Control.SetEnabled(false);
        QFont F = Control.Font();
        F.setItalic(true);
        Control.SetFont(F);
        Control.SetText("a");
        Control.SetText("a");
        QCOMPARE(Control.Log, QStringList({"enabled", "font", "text"}));
        QVERIFY(!Control.Enabled());
    }
};

QTEST_MAIN(TestTCanvas)
#include "tst_TCanvas.moc"
