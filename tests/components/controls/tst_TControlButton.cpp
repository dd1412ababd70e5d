/*
 * Drives a TControlButton through Qt Test and checks its start values, drawn pixels, repaint
 * counts, flashing and its mouse, keyboard and accessibility behaviour. ExpectedPixels computes
 * the geometry separately from the button, and pixels() and deviceRatio() compare it with what was
 * drawn. Pixels are read in four ways, and the choice matters: Shot renders the widget anew, while
 * OnScreen and InBackingStore show what has already been painted and BitmapImage gives the
 * button's own bitmap. Tests on a bare button send events straight to it; those on ButtonWindow
 * send mouse events to the surrounding window, so that focus and neighbouring widgets take part.
 */
#include "components/controls/TControlButton.h"
#include "tests/support/ProgramRun.h"
#include "toolkit/TBitmap.h"

#include <QAccessible>
#include <QBackingStore>
#include <QLineEdit>
#include <QScreen>
#include <QtMath>
#include <QtTest>
#include <functional>

namespace {

// A button that counts its repaints and shows its bitmap.
class CountingButton : public TControlButton {
public:
    using TControlButton::TControlButton;
    // Counts calls of Paint(), which setters make even on a button that was never shown; setters()
    // depends on that and resets the count before the call it measures.
    int Paints = 0;
    void Paint() override {
        ++Paints;
        TControlButton::Paint();
    }
    QSize BitmapSize() const { return {Bitmap().Width(), Bitmap().Height()}; }
    // Holds device pixels: at ratio 1.5 a button of 100 by 60 gives an image of 150 by 90.
    QImage BitmapImage() const { return Bitmap().Image(); }
};

constexpr int W = 100;
constexpr int H = 60;

// X and Y count the image's own pixels, so on a scaled screen the caller has to convert first, as
// deviceRatio() does with Edge. FromQColor makes the result comparable with the cl constants.
TColor At(const QImage& Image, int X, int Y) {
    return FromQColor(Image.pixelColor(X, Y));
}

// grab() has the widget render itself, so this shows its current state even where the screen is
// stale. The fixed format lets whole images be compared, since QImages of different formats are
// never equal.
QImage Shot(QWidget& Widget) {
    return Widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// What is on the screen now, without letting the widget paint again.
QImage OnScreen(QWidget& Widget) {
    // With no events processed between a setter and this call, a change seen here was painted by
    // the setter itself.
    return Widget.screen()
        ->grabWindow(Widget.winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The window's pixels as handed to the window system, at device resolution
// (the screen grab of the offscreen platform is scaled to device-independent
// pixels); null when the backing store holds no image.
QImage InBackingStore(QWidget& Window) {
    QPaintDevice* Device = Window.backingStore()->paintDevice();
    if (!Device || Device->devType() != QInternal::Image)
        return {};
    // The cast is valid only because devType() has just reported an image. Pixels refers to the
    // store's live image, and copy() takes the content out before a later paint can change it.
    const QImage& Pixels = *static_cast<QImage*>(Device);
    const QRect Area(QPoint(0, 0), Window.size() * Window.devicePixelRatioF());
    return Pixels.copy(Area).convertToFormat(QImage::Format_RGB32);
}

// One expected colour, at a position in device-independent pixels from the button's top-left
// corner. Name ends up in the row name or failure message and tells which part of the button is
// wrong.
struct Pixel {
    QString Name;
    int X, Y;
    TColor Color;
};

// The pixels one bevel ring on R fixes: bottom and right in First, top and
// left in Second, the top-right corner Second and the bottom-left First.
void AddRing(std::vector<Pixel>& Out, const QString& Name, const TRect& R, TColor First,
             TColor Second) {
    // Right and Bottom are exclusive, hence the - 1: for R = (1, 1, 99, 59) the last column is 98
    // and the last row 58. The edge probes use the middle of the button, not of R, so R has to
    // span x = 50 and y = 30.
    Out.push_back({Name + " top-left", R.Left, R.Top, Second});
    Out.push_back({Name + " top-right", R.Right - 1, R.Top, Second});
    Out.push_back({Name + " bottom-left", R.Left, R.Bottom - 1, First});
    Out.push_back({Name + " bottom-right", R.Right - 1, R.Bottom - 1, First});
    Out.push_back({Name + " top", W / 2, R.Top, Second});
    Out.push_back({Name + " left", R.Left, H / 2, Second});
    Out.push_back({Name + " bottom", W / 2, R.Bottom - 1, First});
    Out.push_back({Name + " right", R.Right - 1, H / 2, First});
}

// Works from the outside in: one pixel of black frame, B bevel rings, four pixels of silver band,
// the face's ring, then the face. At rest with B = 3 that puts the frame at 0, the rings at 1 to
// 3, the band at 4 to 7, the face ring at 8 and the face from 9. Look only separates held from not
// held; rest and disabled differ just in the Face passed in.
std::vector<Pixel> ExpectedPixels(const QString& Look, int B, TColor Face) {
    std::vector<Pixel> Out;
    const TRect C = Rect(0, 0, W, H);
    for (const auto& [Name, X, Y] : {std::tuple{"frame top-left", 0, 0},
                                     {"frame top-right", W - 1, 0},
                                     {"frame bottom-left", 0, H - 1},
                                     {"frame bottom-right", W - 1, H - 1},
                                     {"frame top", W / 2, 0},
                                     {"frame left", 0, H / 2}})
        Out.push_back({Name, X, Y, clBlack});
    TRect O = C;
    InflateRect(O, -1, -1);
    const bool Held = Look == "held";
    // Ring K lies K pixels inside the frame: with B = 3 the left edges are at 1, 2 and 3, the
    // right edges at 98, 97 and 96.
    for (int K = 0; K < B; ++K) {
        TRect R = O;
        InflateRect(R, -K, -K);
        const QString Name = QStringLiteral("bevel ring %1").arg(K);
        // At rest the top and left edges are white; held, they turn gray. The bottom and right
        // edges of a held button are silver like the band, except with B = 1, where the single
        // ring is white there.
        if (!Held)
            AddRing(Out, Name, R, clGray, clWhite);
        else
            AddRing(Out, Name, R, B == 1 ? clWhite : clSilver, clGray);
    }
    TRect F = O;
    InflateRect(F, -(B + 4), -(B + 4));
    // A held face moves right and down by B - 1, or by 1 when B is 1, where B - 1 would leave it
    // in place. With B = 3 it goes from (8, 8, 92, 52) to (10, 10, 94, 54).
    const int S = Held ? (B == 1 ? 1 : B - 1) : 0;
    OffsetRect(F, S, S);
    // The silver band between the bevel and the face, where it is left.
    const int Inner = 1 + B;
    Out.push_back({"band left outer", Inner, H / 2, clSilver});
    Out.push_back({"band left inner", F.Left - 1, H / 2, clSilver});
    Out.push_back({"band top outer", W / 2, Inner, clSilver});
    Out.push_back({"band top inner", W / 2, F.Top - 1, clSilver});
    // The shift can use up the band on the far sides. Held with B = 5, F.Right is 94 and the
    // innermost ring is column 94 too, so 94 <= 93 fails and there is no silver to probe. With B =
    // 3, 94 <= 95 holds and columns 94 and 95 are silver. The rows behave alike, so one test
    // covers both sides.
    if (F.Right <= W - 1 - Inner) {
        Out.push_back({"band right inner", F.Right, H / 2, clSilver});
        Out.push_back({"band bottom inner", W / 2, F.Bottom, clSilver});
    }
    AddRing(Out, "face ring", F, clWhite, clGray);
    // Taken just inside the ring at two corners, because the middle of the face may carry the
    // caption.
    Out.push_back({"face top-left", F.Left + 1, F.Top + 1, Face});
    Out.push_back({"face bottom-right", F.Right - 2, F.Bottom - 2, Face});
    return Out;
}

// The pressed look's outer bevel ring is gray at the top left, the raised
// look's white.
bool Sunken(const QImage& Image) {
    return At(Image, 1, 1) == clGray;
}

// A window with a line edit and, after it in the tab order, the button; mouse
// input goes through the window as the window system delivers it.
struct ButtonWindow {
    // Owns the line edit and the button as their parent, so neither is deleted by hand. The
    // handlers set in the constructor capture this, so the struct has to stay where it was built.
    QWidget Window;
    QLineEdit* Other;
    CountingButton* Button;
    // Counted apart from Log, so a test can clear the log and still check the total.
    int Clicks = 0;
    QStringList Log;

    ButtonWindow() {
        Window.resize(W + 140, H + 20);
        // Created before the button because Qt's default tab order follows creation; TabToButton
        // needs the button to be the next stop.
        Other = new QLineEdit(&Window);
        Other->setGeometry(10, 10, 100, 24);
        Button = new CountingButton(&Window);
        Button->setGeometry(130, 10, W, H);
        Button->OnClick = [this](TObject*) {
            ++Clicks;
            Log << "click";
        };
        Button->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int, int) {
            Log << "down";
        };
        Button->OnMouseUp = [this](TObject*, TMouseButton, TShiftState, int, int) { Log << "up"; };
    }
    bool Show() {
        // Has to run before Press and Release, as a widget that was never shown has no
        // windowHandle() to send events to. The wait is for activation, not mere exposure, because
        // the focus checks need an active window.
        Window.show();
        return QTest::qWaitForWindowActive(&Window);
    }
    // P is relative to the button and may lie outside it: with the button at (130, 10), the point
    // (-60, 10) becomes (70, 20), which is on the line edit.
    QPoint InWindow(QPoint P) const { return Button->mapTo(&Window, P); }
    void Press(QPoint At = {W / 2, H / 2}) {
        QTest::mousePress(Window.windowHandle(), Qt::LeftButton, {}, InWindow(At));
    }
    void Release(QPoint At = {W / 2, H / 2}) {
        QTest::mouseRelease(Window.windowHandle(), Qt::LeftButton, {}, InWindow(At));
    }
    // Moves the focus to the button the way a user does, by Tab.
    void TabToButton() {
        // Starting from the line edit makes Tab a real focus change even when the button already
        // has the focus, as it does in keyboard() after the mouse click.
        Other->setFocus();
        QTest::keyClick(Other, Qt::Key_Tab);
    }
};

} // namespace

// Each private slot is a test, apart from init() and the slots ending in _data. Those fill the
// table for the test of the same name, whose body then runs once per row with a button of its own.
class TestTControlButton : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and row, and makes a warning of whatever text a failure. A test that
    // provokes a warning has to announce it with ignoreMessage first.
    void init() { QTest::failOnWarning(QRegularExpression(".*")); }

    // The rows marked "same" in setters_data() write these values back and rely on them being the
    // start values, so a changed default has to be changed in both places.
    void startValues() {
        TControlButton B;
        QCOMPARE(B.BevelWidth(), 3);
        QCOMPARE(B.DefaultBGColor(), clSilver);
        QCOMPARE(B.DefaultText(), std::string("Button"));
        QCOMPARE(B.DefaultTextColor(), clNavy);
        QCOMPARE(B.Pressed(), false);
        QCOMPARE(B.PressedBGColor(), clYellow);
        QCOMPARE(B.PressedTextColor(), clBlack);
        QCOMPARE(B.InProcessBGColor(), clLime);
        QCOMPARE(B.InProcessText(), std::string());
        QCOMPARE(B.InProcessTextColor(), clBlack);
        QCOMPARE(B.State1BGColor(), clGray);
        QCOMPARE(B.State1TextColor(), clYellow);
        QCOMPARE(B.State2BGColor(), clGray);
        QCOMPARE(B.State2TextColor(), clYellow);
        QCOMPARE(B.ButtonState(), bsDefault);
        QCOMPARE(B.FlashButton(), false);
        QCOMPARE(B.FlashRate(), 250);
        QCOMPARE(B.FlashButtonState(), bsInProcess);
        QVERIFY(B.Enabled());
    }

    void pixels_data() {
        QTest::addColumn<QString>("look");
        QTest::addColumn<int>("bevel");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("color");
        // Each probed pixel gets a row of its own, so one wrong colour does not hide the others.
        // At bevel 3 a look has 46 rows: 6 for the frame, 24 for the bevel, 6 for the band, 8 for
        // the face ring and 2 for the face.
        for (const QString Look : {"rest", "held", "disabled"})
            for (const int B : {1, 3, 5}) {
                // The disabled look draws the default background, which starts as silver; the
                // other two run in bsInProcess, whose background is lime. Held stays lime as well,
                // because Pressed starts as false and the pressed colours are then not used.
                const TColor Face = Look == "disabled" ? clSilver : clLime;
                for (const Pixel& P : ExpectedPixels(Look, B, Face))
                    QTest::addRow("%s b=%d %s", qPrintable(Look), B, qPrintable(P.Name))
                        << Look << B << P.X << P.Y << int(P.Color);
            }
    }
    void pixels() {
        QFETCH(QString, look);
        QFETCH(int, bevel);
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(int, color);
        TControlButton B;
        B.resize(W, H);
        B.SetBevelWidth(bevel);
        B.SetInProcessText("Go");
        B.SetButtonState(look == "disabled" ? bsInhibited : bsInProcess);
        B.show();
        QVERIFY(QTest::qWaitForWindowExposed(&B));
        if (look == "held")
            QTest::mousePress(&B, Qt::LeftButton, {}, QPoint(W / 2, H / 2));
        // Grabbed while the button is down. The release comes before the comparison, since a
        // failing QCOMPARE returns from the function at once and would skip it.
        const QImage Image = Shot(B);
        if (look == "held")
            QTest::mouseRelease(&B, Qt::LeftButton, {}, QPoint(W / 2, H / 2));
        QCOMPARE(At(Image, x, y), TColor(color));
    }

    void setters_data() {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("before");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("paints");
        QTest::addColumn<QVariant>("after");
        // An invalid QVariant, which tells setters() to start from the button's initial value
        // without a preparing call.
        const QVariant None;
        QTest::newRow("BevelWidth same") << "BevelWidth" << None << QVariant(3) << 0 << QVariant(3);
        QTest::newRow("BevelWidth 4") << "BevelWidth" << None << QVariant(4) << 1 << QVariant(4);
        // Widths outside the range are moved to its nearest end rather than refused: 0 and -3 give
        // 1, and 9 gives 5.
        QTest::newRow("BevelWidth 0") << "BevelWidth" << None << QVariant(0) << 1 << QVariant(1);
        QTest::newRow("BevelWidth -3") << "BevelWidth" << None << QVariant(-3) << 1 << QVariant(1);
        QTest::newRow("BevelWidth 9") << "BevelWidth" << None << QVariant(9) << 1 << QVariant(5);
        // Whether the width has changed is decided on the requested value, before it is limited: 7
        // differs from 5, so the button repaints although it ends at 5 again. The next row shows
        // the same at the lower end.
        QTest::newRow("BevelWidth 7 at 5")
            << "BevelWidth" << QVariant(5) << QVariant(7) << 1 << QVariant(5);
        QTest::newRow("BevelWidth 0 at 1")
            << "BevelWidth" << QVariant(1) << QVariant(0) << 1 << QVariant(1);
        QTest::newRow("DefaultBGColor same")
            << "DefaultBGColor" << None << QVariant(clSilver) << 0 << QVariant(clSilver);
        QTest::newRow("DefaultBGColor new")
            << "DefaultBGColor" << None << QVariant(clNavy) << 1 << QVariant(clNavy);
        // Writing a caption repaints even when the text is the same, unlike a colour, where a
        // repeated value costs no repaint. The Text property in the last rows does skip a repeated
        // value.
        QTest::newRow("DefaultText same")
            << "DefaultText" << None << QVariant("Button") << 1 << QVariant("Button");
        QTest::newRow("DefaultText new")
            << "DefaultText" << None << QVariant("Go") << 1 << QVariant("Go");
        QTest::newRow("DefaultTextColor same")
            << "DefaultTextColor" << None << QVariant(clNavy) << 0 << QVariant(clNavy);
        QTest::newRow("DefaultTextColor new")
            << "DefaultTextColor" << None << QVariant(clBlack) << 1 << QVariant(clBlack);
        // Pressed and its two colours matter only while the button is held, so setting them at
        // rest does not repaint.
        QTest::newRow("Pressed") << "Pressed" << None << QVariant(true) << 0 << QVariant(true);
        QTest::newRow("PressedBGColor")
            << "PressedBGColor" << None << QVariant(clLime) << 0 << QVariant(clLime);
        QTest::newRow("PressedTextColor")
            << "PressedTextColor" << None << QVariant(clWhite) << 0 << QVariant(clWhite);
        QTest::newRow("InProcessBGColor same")
            << "InProcessBGColor" << None << QVariant(clLime) << 0 << QVariant(clLime);
        QTest::newRow("InProcessBGColor new")
            << "InProcessBGColor" << None << QVariant(clNavy) << 1 << QVariant(clNavy);
        QTest::newRow("InProcessText same")
            << "InProcessText" << None << QVariant("") << 1 << QVariant("");
        QTest::newRow("InProcessTextColor same")
            << "InProcessTextColor" << None << QVariant(clBlack) << 0 << QVariant(clBlack);
        QTest::newRow("InProcessTextColor new")
            << "InProcessTextColor" << None << QVariant(clWhite) << 1 << QVariant(clWhite);
        for (const QString State : {"State1", "State2"}) {
            // Kept in a variable because addRow takes a plain char pointer, which needs the bytes
            // to stay alive. The property names built from State have to match the keys of the map
            // in setters().
            const QByteArray S = State.toLatin1();
            QTest::addRow("%s BGColor same", S.data())
                << State + "BGColor" << None << QVariant(clGray) << 0 << QVariant(clGray);
            QTest::addRow("%s BGColor new", S.data())
                << State + "BGColor" << None << QVariant(clNavy) << 1 << QVariant(clNavy);
            QTest::addRow("%s Text", S.data())
                << State + "Text" << None << QVariant("Busy") << 1 << QVariant("Busy");
            QTest::addRow("%s TextColor same", S.data())
                << State + "TextColor" << None << QVariant(clYellow) << 0 << QVariant(clYellow);
            QTest::addRow("%s TextColor new", S.data())
                << State + "TextColor" << None << QVariant(clBlack) << 1 << QVariant(clBlack);
        }
        // The flash settings are stored as given, a negative rate included, and do not repaint.
        QTest::newRow("FlashRate") << "FlashRate" << None << QVariant(100) << 0 << QVariant(100);
        QTest::newRow("FlashRate negative")
            << "FlashRate" << None << QVariant(-5) << 0 << QVariant(-5);
        QTest::newRow("FlashButtonState") << "FlashButtonState" << None << QVariant(int(bsState1))
                                          << 0 << QVariant(int(bsState1));
        QTest::newRow("ButtonState same")
            << "ButtonState" << None << QVariant(int(bsDefault)) << 0 << QVariant(int(bsDefault));
        QTest::newRow("ButtonState State1")
            << "ButtonState" << None << QVariant(int(bsState1)) << 1 << QVariant(int(bsState1));
        // Disabling raises the enabled-changed repaint before the state's own.
        QTest::newRow("ButtonState Inhibited")
            << "ButtonState" << None << QVariant(int(bsInhibited)) << 2
            << QVariant(int(bsInhibited));
        // Leaving bsInhibited enables the button again, so there are two repaints in this
        // direction as well.
        QTest::newRow("ButtonState out of Inhibited")
            << "ButtonState" << QVariant(int(bsInhibited)) << QVariant(int(bsState2)) << 2
            << QVariant(int(bsState2));
        // The value is only the bold flag; the setter in the map applies it to a copy of the
        // current font.
        QTest::newRow("Font") << "Font" << None << QVariant(true) << 1 << QVariant(true);
        QTest::newRow("Text") << "Text" << None << QVariant("ignored") << 1 << QVariant("ignored");
        QTest::newRow("Text same")
            << "Text" << QVariant("x") << QVariant("x") << 0 << QVariant("x");
    }
    void setters() {
        QFETCH(QString, property);
        QFETCH(QVariant, before);
        QFETCH(QVariant, value);
        QFETCH(int, paints);
        QFETCH(QVariant, after);

        using Setter = std::function<void(TControlButton&, const QVariant&)>;
        using Getter = std::function<QVariant(const TControlButton&)>;
        // Wraps the two member functions of a property as closures over QVariant, so that one test
        // body serves properties of different types. Colours travel through the table as int.
        const auto Color = [](void (TControlButton::*Set)(TColor),
                              TColor (TControlButton::*Get)() const) {
            return std::pair<Setter, Getter>{
                [Set](TControlButton& B, const QVariant& V) { (B.*Set)(V.toInt()); },
                [Get](const TControlButton& B) { return QVariant((B.*Get)()); }};
        };
        // Captions are std::string in the button but QString in the table, so both directions
        // convert and the final comparison is between values of one type.
        const auto Text = [](void (TControlButton::*Set)(const std::string&),
                             const std::string& (TControlButton::*Get)() const) {
            return std::pair<Setter, Getter>{[Set](TControlButton& B, const QVariant& V) {
                                                 (B.*Set)(V.toString().toStdString());
                                             },
                                             [Get](const TControlButton& B) {
                                                 return QVariant(
                                                     QString::fromStdString((B.*Get)()));
                                             }};
        };
        const auto State = [](void (TControlButton::*Set)(TControlButtonStates),
                              TControlButtonStates (TControlButton::*Get)() const) {
            return std::pair<Setter, Getter>{
                [Set](TControlButton& B, const QVariant& V) {
                    (B.*Set)(TControlButtonStates(V.toInt()));
                },
                [Get](const TControlButton& B) { return QVariant(int((B.*Get)())); }};
        };
        using TB = TControlButton;
        const QMap<QString, std::pair<Setter, Getter>> Properties{
            {"BevelWidth",
             {[](TB& B, const QVariant& V) { B.SetBevelWidth(V.toInt()); },
              [](const TB& B) { return QVariant(B.BevelWidth()); }}},
            {"DefaultBGColor", Color(&TB::SetDefaultBGColor, &TB::DefaultBGColor)},
            {"DefaultText", Text(&TB::SetDefaultText, &TB::DefaultText)},
            {"DefaultTextColor", Color(&TB::SetDefaultTextColor, &TB::DefaultTextColor)},
            {"Pressed",
             {[](TB& B, const QVariant& V) { B.SetPressed(V.toBool()); },
              [](const TB& B) { return QVariant(B.Pressed()); }}},
            {"PressedBGColor", Color(&TB::SetPressedBGColor, &TB::PressedBGColor)},
            {"PressedTextColor", Color(&TB::SetPressedTextColor, &TB::PressedTextColor)},
            {"InProcessBGColor", Color(&TB::SetInProcessBGColor, &TB::InProcessBGColor)},
            {"InProcessText", Text(&TB::SetInProcessText, &TB::InProcessText)},
            {"InProcessTextColor", Color(&TB::SetInProcessTextColor, &TB::InProcessTextColor)},
            {"State1BGColor", Color(&TB::SetState1BGColor, &TB::State1BGColor)},
            {"State1Text", Text(&TB::SetState1Text, &TB::State1Text)},
            {"State1TextColor", Color(&TB::SetState1TextColor, &TB::State1TextColor)},
            {"State2BGColor", Color(&TB::SetState2BGColor, &TB::State2BGColor)},
            {"State2Text", Text(&TB::SetState2Text, &TB::State2Text)},
            {"State2TextColor", Color(&TB::SetState2TextColor, &TB::State2TextColor)},
            {"FlashRate",
             {[](TB& B, const QVariant& V) { B.SetFlashRate(V.toInt()); },
              [](const TB& B) { return QVariant(B.FlashRate()); }}},
            {"FlashButtonState", State(&TB::SetFlashButtonState, &TB::FlashButtonState)},
            {"ButtonState", State(&TB::SetButtonState, &TB::ButtonState)},
            {"Font",
             {[](TB& B, const QVariant& V) {
                  QFont F = B.Font();
                  F.setBold(V.toBool());
                  B.SetFont(F);
              },
              [](const TB& B) { return QVariant(B.Font().bold()); }}},
            {"Text", Text(&TB::SetText, &TB::Text)},
        };
        // Looking up a missing key in a const QMap yields a default value, here a pair of empty
        // functions, and calling one of those throws. This check turns a misspelt property name
        // into an ordinary failure.
        QVERIFY(Properties.contains(property));
        // The const operator[] returns the pair by value; the const reference keeps that temporary
        // alive until the function ends.
        const auto& [Set, Get] = Properties[property];

        CountingButton B;
        B.resize(W, H);
        if (before.isValid())
            Set(B, before);
        // Takes the repaint of the preparing call out of the count, so that paints covers the
        // measured call alone.
        B.Paints = 0;
        Set(B, value);
        QCOMPARE(B.Paints, paints);
        QCOMPARE(Get(B), after);
    }

    // SetButtonState moves the enabled flag only on a real change of state: entering bsInhibited
    // clears it, and going on to another state sets it, even if SetEnabled(false) had cleared it
    // separately.
    void stateChangesFollowEnabledFlag() {
        CountingButton B;
        B.resize(W, H);
        B.SetButtonState(bsInhibited);
        QVERIFY(!B.Enabled());
        B.SetButtonState(bsState1);
        QVERIFY(B.Enabled());

        // Writing the state it has touches neither the flag nor the screen.
        B.SetEnabled(false);
        B.Paints = 0;
        B.SetButtonState(bsState1);
        QVERIFY(!B.Enabled());
        QCOMPARE(B.Paints, 0);
        B.SetButtonState(bsState2);
        QVERIFY(B.Enabled());

        // A state outside the enumeration selects nothing: the last colours stay.
        B.SetButtonState(TControlButtonStates(9));
        B.show();
        QVERIFY(QTest::qWaitForWindowExposed(&B));
        // Row 10 is on the face, two pixels below its ring at 8. The gray is the bsState2
        // background, selected before the value outside the enumeration.
        QCOMPARE(At(Shot(B), W / 2, 10), clGray);
    }

    // The in-process text starts empty and the default caption does not stand in for it, so the
    // whole caption area has to be the plain face colour.
    void newInProcessButtonShowsLimeFaceWithoutCaption() {
        TControlButton B;
        B.resize(W, H);
        B.SetButtonState(bsInProcess);
        const QImage Image = Shot(B);
        // The caption area, 10 pixels in at bevel width 3.
        for (int Y = 10; Y < H - 10; ++Y)
            for (int X = 10; X < W - 10; ++X)
                QCOMPARE(At(Image, X, Y), clLime);
    }

    void inhibitedShowsEmbossedDefaultText() {
        TControlButton B;
        B.resize(W, H);
        B.SetDefaultTextColor(clNavy);
        B.SetButtonState(bsInhibited);
        const QImage Image = Shot(B);
        // The scanned area lies inside the face's own white and gray ring and the face is silver,
        // so white and gray pixels counted here can only come from the caption.
        int White = 0, Gray = 0;
        for (int Y = 10; Y < H - 10; ++Y)
            for (int X = 10; X < W - 10; ++X) {
                const TColor C = At(Image, X, Y);
                QVERIFY2(C != clNavy, "the caption colour is not used when disabled");
                White += C == clWhite;
                Gray += C == clGray;
            }
        QVERIFY(White > 0);
        QVERIFY(Gray > 0);
    }

    void pressedColoursWhileHeld() {
        TControlButton B;
        B.resize(W, H);
        // Does not push the button down: it only has the pressed colours used while the button is
        // held.
        B.SetPressed(true);
        B.show();
        QVERIFY(QTest::qWaitForWindowExposed(&B));
        QTest::mousePress(&B, Qt::LeftButton, {}, QPoint(W / 2, H / 2));
        // The shifted face at bevel width 3: 1 + 3 + 4 + 2 in, and one more.
        QCOMPARE(At(Shot(B), 11, 11), clYellow);
        QTest::mouseRelease(&B, Qt::LeftButton, {}, QPoint(W / 2, H / 2));
        QCOMPARE(At(Shot(B), 9, 9), clSilver);
    }

    void pressedColoursWithheldWhenInhibited() {
        TControlButton B;
        B.resize(W, H);
        B.SetPressed(true);
        B.show();
        QVERIFY(QTest::qWaitForWindowExposed(&B));
        B.SetButtonState(bsInhibited);
        // The default face colour becomes the current one at once, also now.
        B.SetDefaultBGColor(clLime);
        // Sets the flag without leaving bsInhibited, so that the mouse press below can reach the
        // button. On a disabled one it would not arrive, and the missing pressed colour would
        // prove nothing.
        B.SetEnabled(true);
        QCOMPARE(B.ButtonState(), bsInhibited);
        QCOMPARE(At(Shot(B), 9, 9), clLime);
        QTest::mousePress(&B, Qt::LeftButton, {}, QPoint(W / 2, H / 2));
        // Pixel 11,11 is on the face whether it is raised, from 9 on, or shifted, from 11 on, so
        // lime here rules out the yellow pressed colour in both positions.
        QCOMPARE(At(Shot(B), 11, 11), clLime);
        QTest::mouseRelease(&B, Qt::LeftButton, {}, QPoint(W / 2, H / 2));
    }

    // Fixes the order OnMouseDown, OnClick, OnMouseUp, then the raised repaint. The handlers use
    // OnScreen because the question is what was visible at the moment each of them ran.
    void mouseOrder() {
        TControlButton B;
        B.resize(W, H);
        B.show();
        QVERIFY(QTest::qWaitForWindowExposed(&B));
        QStringList Log;
        // A failing QCOMPARE returns only from the handler, not from the test. The entry it skips
        // is then missing from Log, so the comparison below fails too.
        B.OnMouseDown = [&](TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y) {
            QCOMPARE(Sender, &B);
            Log << QStringLiteral("down %1 %2 %3,%4").arg(Button).arg(Shift).arg(X).arg(Y);
        };
        B.OnMouseUp = [&](TObject* Sender, TMouseButton Button, TShiftState, int X, int Y) {
            QCOMPARE(Sender, &B);
            // The raised repaint comes after this handler.
            Log << QStringLiteral("up %1 %2,%3 ring %4")
                       .arg(Button)
                       .arg(X)
                       .arg(Y)
                       .arg(At(OnScreen(B), 1, 1) == clGray ? "sunken" : "raised");
        };
        B.OnClick = [&](TObject* Sender) {
            QCOMPARE(Sender, &B);
            Log << QStringLiteral("click ring %1")
                       .arg(At(OnScreen(B), 1, 1) == clGray ? "sunken" : "raised");
        };

        QTest::mouseClick(&B, Qt::LeftButton, {}, QPoint(20, 30));
        QCOMPARE(Log, QStringList({QStringLiteral("down %1 %2 20,30").arg(mbLeft).arg(ssLeft),
                                   QStringLiteral("click ring sunken"),
                                   QStringLiteral("up %1 20,30 ring sunken").arg(mbLeft)}));
        QCOMPARE(At(OnScreen(B), 1, 1), clWhite);

        // Released outside: no click.
        Log.clear();
        QTest::mousePress(&B, Qt::LeftButton, {}, QPoint(20, 30));
        // x = 120 lies past the button's last column, 99: the release still raises OnMouseUp but
        // no longer OnClick.
        QTest::mouseRelease(&B, Qt::LeftButton, {}, QPoint(W + 20, 30));
        QCOMPARE(Log.size(), 2);
        QVERIFY(Log[1].startsWith("up"));

        // Other buttons raise their events and change nothing.
        Log.clear();
        QTest::mousePress(&B, Qt::RightButton, Qt::ShiftModifier, QPoint(5, 6));
        QCOMPARE(At(OnScreen(B), 1, 1), clWhite);
        QTest::mouseRelease(&B, Qt::RightButton, {}, QPoint(5, 6));
        QCOMPARE(Log,
                 QStringList({QStringLiteral("down %1 %2 5,6").arg(mbRight).arg(ssShift | ssRight),
                              QStringLiteral("up %1 5,6 ring raised").arg(mbRight)}));
    }

    void disabledButtonGetsNoMouseInput() {
        TControlButton B;
        B.resize(W, H);
        B.show();
        QVERIFY(QTest::qWaitForWindowExposed(&B));
        B.SetButtonState(bsInhibited);
        int Events = 0;
        B.OnClick = [&](TObject*) { ++Events; };
        B.OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++Events; };
        B.OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int, int) { ++Events; };
        // QTest warns when a widget does not accept an event, and init() makes warnings fail the
        // test. Each call covers one message and itself fails the test if that message never
        // comes, so these lines also check that the press and the release were refused.
        QTest::ignoreMessage(QtWarningMsg,
                             "Mouse event \"MousePress\" not accepted by receiving widget");
        QTest::ignoreMessage(QtWarningMsg,
                             "Mouse event \"MouseRelease\" not accepted by receiving widget");
        QTest::mouseClick(&B, Qt::LeftButton, {}, QPoint(20, 30));
        QCOMPARE(Events, 0);
    }

    // No events are processed between a setter and the reading of the screen, so each new look has
    // to be drawn within the setter.
    void settersShowAtOnce() {
        TControlButton B;
        B.resize(W, H);
        B.show();
        QVERIFY(QTest::qWaitForWindowExposed(&B));
        B.SetButtonState(bsState1);
        QCOMPARE(At(OnScreen(B), 9, 9), clGray);
        B.SetState1BGColor(clNavy);
        QCOMPARE(At(OnScreen(B), 9, 9), clNavy);
        B.SetBevelWidth(1);
        // The band moves outwards with the thinner bevel: at bevel 3 pixel 2 was a white ring, at
        // bevel 1 it is the first pixel after the frame at 0 and the ring at 1.
        QCOMPARE(At(OnScreen(B), 2, 2), clSilver);
    }

    // The setters repaint directly, first at size 0 by 0 and then on a button not yet shown; with
    // init() in force, a painter warning from either fails the test. The last line checks that the
    // settings were kept all the same: at bevel 5 the face starts at 11, so 15,15 shows the
    // bsState2 gray.
    void directRepaintBeforeItCanBeDrawnIsSkipped() {
        TControlButton B;
        B.resize(0, 0);
        B.SetDefaultText("Nothing to draw on");
        B.SetButtonState(bsState2);
        B.resize(W, H);
        B.SetBevelWidth(5);
        QCOMPARE(At(Shot(B), 15, 15), clGray);
    }

    void bitmapFollowsSizeAtPaint() {
        CountingButton B;
        B.resize(W, H);
        B.SetDefaultText("a");
        QCOMPARE(B.BitmapSize(), QSize(W, H));
        // Resizing a button that is not shown does not paint, so the bitmap keeps 100 by 60 until
        // the next caption change draws it at 40 by 20.
        B.resize(40, 20);
        QCOMPARE(B.BitmapSize(), QSize(W, H));
        B.SetDefaultText("b");
        QCOMPARE(B.BitmapSize(), QSize(40, 20));
    }

    void flashing() {
        TControlButton B;
        B.resize(W, H);
        B.SetFlashButtonState(bsState1);
        B.SetFlashRate(20);
        B.SetFlashActive(true);
        QVERIFY(B.FlashButton());
        // QTRY_COMPARE runs the event loop while it waits, which is what lets the flashing
        // advance. The three waits together show that the state goes both ways and not just once.
        QTRY_COMPARE(B.ButtonState(), bsState1);
        QTRY_COMPARE(B.ButtonState(), bsDefault);
        QTRY_COMPARE(B.ButtonState(), bsState1);
        // No events run between the last wait and this call, so bsState1 is still showing and the
        // return to bsDefault comes from the stop itself.
        B.SetFlashActive(false);
        QVERIFY(!B.FlashButton());
        QCOMPARE(B.ButtonState(), bsDefault);
    }

    // Flashing carries the enabled flag along in both directions, so such a button is disabled
    // during its bsInhibited phases, and stopping in one of them has to enable it again.
    void flashingIntoInhibitedTogglesEnabled() {
        TControlButton B;
        B.resize(W, H);
        B.SetFlashButtonState(bsInhibited);
        B.SetFlashRate(20);
        B.SetFlashActive(true);
        QTRY_VERIFY(!B.Enabled());
        QTRY_VERIFY(B.Enabled());
        QTRY_VERIFY(!B.Enabled());
        B.SetFlashActive(false);
        QVERIFY(B.Enabled());
        QCOMPARE(B.ButtonState(), bsDefault);
    }

    void restartingFlashRestsOnTheShownState() {
        TControlButton B;
        B.resize(W, H);
        B.SetFlashButtonState(bsState2);
        B.SetFlashRate(20);
        B.SetFlashActive(true);
        QTRY_COMPARE(B.ButtonState(), bsState2);
        // Starting again takes the state now showing as the one to return to. That is bsState2, as
        // no events run in between, so the stop settles there and not on bsDefault.
        B.SetFlashActive(true);
        B.SetFlashActive(false);
        QCOMPARE(B.ButtonState(), bsState2);
    }

    // Stopping writes the remembered resting state whether or not a flash is running. With none
    // ever started that is bsDefault, so a caller who stops as a precaution loses a state set
    // before, here bsState1.
    void stoppingFlashWhenNotFlashingRestores() {
        TControlButton B;
        B.SetButtonState(bsState1);
        B.SetFlashActive(false);
        QCOMPARE(B.ButtonState(), bsDefault);
    }

    void captionOverflow_data() {
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("inkLeftOfArea");
        QTest::newRow("raised starts at the area") << false << false;
        QTest::newRow("pressed reaches out") << true << true;
    }
    void captionOverflow() {
        QFETCH(bool, held);
        QFETCH(bool, inkLeftOfArea);
        TControlButton B;
        // Far too narrow for sixteen capital W's, so the caption has to overflow its area.
        B.resize(40, H);
        B.SetBevelWidth(1);
        // With a white face and black text, the only other black on the left is the frame in
        // column 0, which is why the scan below starts at X = 1.
        B.SetDefaultBGColor(clWhite);
        B.SetDefaultTextColor(clBlack);
        B.SetDefaultText("WWWWWWWWWWWWWWWW");
        B.show();
        QVERIFY(QTest::qWaitForWindowExposed(&B));
        if (held)
            QTest::mousePress(&B, Qt::LeftButton, {}, QPoint(20, 20));
        const QImage Image = Shot(B);
        if (held)
            QTest::mouseRelease(&B, Qt::LeftButton, {}, QPoint(20, 20));
        // At bevel width 1 the caption area starts 8 pixels in (9 when held).
        bool Ink = false;
        for (int Y = 9; Y < H - 9; ++Y)
            for (int X = 1; X < 8; ++X)
                Ink = Ink || At(Image, X, Y) == clBlack;
        QCOMPARE(Ink, inkLeftOfArea);
    }

    // A press that ends any other way than by its release on the button leaves
    // it at rest, without OnClick, however the release then goes.
    void pressEndsEarly_data() {
        QTest::addColumn<QString>("by");
        QTest::addColumn<QString>("interruption");
        for (const QString By : {"mouse", "key"})
            for (const QString How : {"disabled", "hidden", "focus lost", "mouse grabbed",
                                      "flashed into bsInhibited", "released on another window"}) {
                // Two of the six interruptions concern the mouse alone, which leaves four for the
                // key and ten rows in all.
                if (By == "key" && (How == "mouse grabbed" || How == "released on another window"))
                    continue;
                QTest::addRow("%s, %s", qPrintable(By), qPrintable(How)) << By << How;
            }
    }
    void pressEndsEarly() {
        QFETCH(QString, by);
        QFETCH(QString, interruption);
        ButtonWindow F;
        // With the pressed colours on, a held button also has a yellow face, so the final
        // comparison with Rest catches a colour left behind as well as a bevel.
        F.Button->SetPressed(true);
        QVERIFY(F.Show());
        const QImage Rest = Shot(*F.Button);
        // A window of no widgets that takes no focus when shown.
        QWindow Plain;
        Plain.setFlags(Qt::ToolTip);
        Plain.setGeometry(0, 0, 50, 50);

        if (by == "mouse") {
            F.Press();
        } else {
            F.TabToButton();
            QTest::keyPress(F.Button, Qt::Key_Space);
        }
        if (by == "key" || interruption == "focus lost")
            QVERIFY(F.Button->hasFocus());
        // Makes sure there is a press to interrupt; without one, the rest look at the end would
        // prove nothing.
        QVERIFY(Sunken(Shot(*F.Button)));

        if (interruption == "disabled") {
            F.Button->SetEnabled(false);
        } else if (interruption == "hidden") {
            F.Button->hide();
        } else if (interruption == "focus lost") {
            F.Other->setFocus();
        } else if (interruption == "mouse grabbed") {
            // The grab works inside the application; the platform just has none.
            QTest::ignoreMessage(QtWarningMsg, "This plugin does not support grabbing the mouse");
            F.Other->grabMouse();
        } else if (interruption == "released on another window") {
            Plain.show();
            QVERIFY(QTest::qWaitForWindowExposed(&Plain));
            // Shows that opening Plain did not move the focus, so in this row a lost focus cannot
            // be what ends the press.
            QVERIFY(F.Button->hasFocus());
        } else {
            F.Button->SetFlashButtonState(bsInhibited);
            F.Button->SetFlashRate(20);
            F.Button->SetFlashActive(true);
            QTRY_VERIFY(!F.Button->Enabled());
        }

        if (interruption == "released on another window") {
            QTest::mouseRelease(&Plain, Qt::LeftButton, {}, QPoint(10, 10));
        } else if (by == "mouse") {
            F.Release();
        } else {
            // A real key release goes to whatever has the focus by then, which after the
            // interruption need not be the button. With no focus widget at all, the window takes
            // it.
            QWidget* Focused = QApplication::focusWidget();
            QTest::keyRelease(Focused ? Focused : &F.Window, Qt::Key_Space);
        }

        // Brings back the conditions under which Rest was grabbed, an enabled and visible button.
        // It has to follow the release, so that the release meets the button while still
        // interrupted.
        if (interruption == "disabled") {
            F.Button->SetEnabled(true);
        } else if (interruption == "hidden") {
            F.Button->show();
        } else if (interruption == "mouse grabbed") {
            // releaseMouse() warns as grabMouse() did, and the earlier call covered only one
            // message.
            QTest::ignoreMessage(QtWarningMsg, "This plugin does not support grabbing the mouse");
            F.Other->releaseMouse();
        } else if (interruption == "flashed into bsInhibited") {
            QTRY_VERIFY(F.Button->Enabled());
            F.Button->SetFlashActive(false);
        }
        // Polled with events running, as the press may end through them: in the row with another
        // window, the release went to Plain and not to the button's window.
        QTRY_VERIFY(!Sunken(Shot(*F.Button)));
        QVERIFY(F.Button->Enabled());
        QVERIFY(!F.Log.contains("click"));
        QCOMPARE(F.Clicks, 0);
        QCOMPARE(Shot(*F.Button), Rest);
    }

    // Released on the button or beside it, through the window: the pressed look
    // ends either way, and only the release inside clicks.
    void releaseThroughTheWindow_data() {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("inside") << QPoint(W / 2, H / 2) << QStringList{"down", "click", "up"};
        QTest::newRow("over the line edit") << QPoint(-60, 10) << QStringList{"down", "up"};
    }
    void releaseThroughTheWindow() {
        QFETCH(QPoint, at);
        QFETCH(QStringList, log);
        ButtonWindow F;
        QVERIFY(F.Show());
        const QImage Rest = Shot(*F.Button);
        F.Press();
        QVERIFY(Sunken(Shot(*F.Button)));
        F.Release(at);
        // Lets pending events run first, so that a late click or release would still show up in
        // the log.
        QCoreApplication::processEvents();
        QCOMPARE(F.Log, log);
        QCOMPARE(Shot(*F.Button), Rest);
        // The next press is an ordinary one.
        F.Log.clear();
        F.Press();
        F.Release();
        QCOMPARE(F.Log, QStringList({"down", "click", "up"}));
    }

    void keyboard_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }
    void keyboard() {
        QFETCH(int, key);
        ButtonWindow F;
        QVERIFY(F.Show());
        const QImage Rest = Shot(*F.Button);
        // A mouse click gives the focus without the mark.
        F.Press();
        F.Release();
        QVERIFY(F.Button->hasFocus());
        QCOMPARE(Shot(*F.Button), Rest);
        F.Log.clear();
        F.Clicks = 0;

        F.TabToButton();
        QVERIFY(F.Button->hasFocus());

        // The focus mark: dots in the caption colour on the edge of the caption
        // area, 10 pixels in at bevel width 3; every other pixel as at rest.
        const QImage Focused = Shot(*F.Button);
        const TRect A = Rect(10, 10, W - 10, H - 10);
        int Dots = 0;
        for (int Y = 0; Y < H; ++Y)
            for (int X = 0; X < W; ++X) {
                // The first half alone would also accept (10, 5), which is in line with the left
                // edge but above the area; the second half confines the match to the rectangle.
                const bool OnEdge =
                    (X == A.Left || X == A.Right - 1 || Y == A.Top || Y == A.Bottom - 1) &&
                    X >= A.Left && X < A.Right && Y >= A.Top && Y < A.Bottom;
                if (At(Focused, X, Y) == At(Rest, X, Y))
                    continue;
                QVERIFY2(OnEdge, qPrintable(QStringLiteral("changed at %1,%2").arg(X).arg(Y)));
                QCOMPARE(At(Focused, X, Y), clNavy);
                ++Dots;
            }
        QVERIFY(Dots > 0);
        // Fixes where the dots fall: one on the corner itself and a gap right beside it.
        QCOMPARE(At(Focused, A.Left, A.Top), clNavy);
        QCOMPARE(At(Focused, A.Left + 1, A.Top), clSilver);

        QTest::keyPress(F.Button, Qt::Key(key));
        QVERIFY(Sunken(Shot(*F.Button)));
        // Held down, the key repeats: no click until it is let go.
        for (int I = 0; I < 3; ++I) {
            // A held key arrives as pairs of release and press, marked by the last argument.
            // Taking such a release for the real one would click three times in this loop.
            QKeyEvent Up(QEvent::KeyRelease, key, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(F.Button, &Up);
            QKeyEvent Down(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(F.Button, &Down);
        }
        QCOMPARE(F.Clicks, 0);
        QVERIFY(Sunken(Shot(*F.Button)));
        QTest::keyRelease(F.Button, Qt::Key(key));
        QCOMPARE(F.Clicks, 1);
        // A key raises OnClick alone, without the down and up entries of the mouse.
        QCOMPARE(F.Log, QStringList({"click"}));
        QCOMPARE(Shot(*F.Button), Focused);
    }

    void keyboardDoesNothingWhenInhibited() {
        ButtonWindow F;
        F.Button->SetButtonState(bsInhibited);
        QVERIFY(F.Show());
        F.TabToButton();
        QVERIFY(!F.Button->hasFocus());
        QTest::keyClick(F.Button, Qt::Key_Space);

        // Enabled through the toolkit while still in bsInhibited: it takes the
        // focus, but no key presses it.
        F.Button->SetEnabled(true);
        F.TabToButton();
        QVERIFY(F.Button->hasFocus());
        // Grabbed with the focus already on the button, so a focus mark is in both images and
        // cannot cause a difference.
        const QImage Before = Shot(*F.Button);
        for (const auto Key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyPress(F.Button, Key);
            QCOMPARE(Shot(*F.Button), Before);
            QTest::keyRelease(F.Button, Key);
        }
        QCOMPARE(F.Clicks, 0);
    }

    void mouseTakesOverFromKey() {
        ButtonWindow F;
        QVERIFY(F.Show());
        F.TabToButton();
        QTest::keyPress(F.Button, Qt::Key_Space);
        // The mouse press replaces the one begun by Space, so the later release of Space finds
        // nothing to finish and adds no second click.
        F.Press();
        F.Release();
        QTest::keyRelease(F.Button, Qt::Key_Space);
        QCOMPARE(F.Log, QStringList({"down", "click", "up"}));
        QVERIFY(!Sunken(Shot(*F.Button)));
    }

    void accessible() {
        ButtonWindow F;
        // A single & marks the shortcut letter and is dropped from the accessible name, while &&
        // stands for one real &.
        F.Button->SetDefaultText("&Start");
        F.Button->SetState1Text("Done && closed");
        QVERIFY(F.Show());
        // QAccessible keeps this interface for the widget, so the test must not delete it; its
        // answers follow the button as it changes.
        QAccessibleInterface* I = QAccessible::queryAccessibleInterface(F.Button);
        QVERIFY(I);
        QCOMPARE(I->role(), QAccessible::Button);
        QCOMPARE(I->text(QAccessible::Name), QStringLiteral("Start"));
        QVERIFY(I->state().focusable);
        QVERIFY(!I->state().pressed);
        F.Button->SetButtonState(bsState1);
        QCOMPARE(I->text(QAccessible::Name), QStringLiteral("Done & closed"));
        F.Button->SetButtonState(bsInhibited);
        // bsInhibited shows the default caption, so the name returns to the default text and does
        // not keep that of bsState1.
        QCOMPARE(I->text(QAccessible::Name), QStringLiteral("Start"));
        QVERIFY(I->state().disabled);
        F.Button->SetButtonState(bsDefault);
        QVERIFY(!I->state().disabled);

        F.Press();
        QVERIFY(I->state().pressed);
        F.Release();
        QVERIFY(!I->state().pressed);
        QCOMPARE(F.Clicks, 1);

        QAccessibleActionInterface* Actions = I->actionInterface();
        QVERIFY(Actions);
        QVERIFY(Actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        Actions->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(F.Clicks, 2);
        F.Button->SetButtonState(bsInhibited);
        // Enabled again but still in bsInhibited: the press action is refused just as the keys
        // are, and the count stays at 2.
        F.Button->SetEnabled(true);
        Actions->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(F.Clicks, 2);

        F.Button->setAccessibleName("Start the pump");
        QCOMPARE(I->text(QAccessible::Name), QStringLiteral("Start the pump"));
    }

    // The screen's pixel ratio is fixed when the application starts, so each
    // row runs in a child started with that scale factor. The Part's pixels
    // cover whole blocks of device pixels: device-independent pixel k spans
    // the device pixels from round(k × ratio) to round((k + 1) × ratio).
    void deviceRatio_data() {
        QTest::addColumn<qreal>("ratio");
        // The tag is also the value given to QT_SCALE_FACTOR and compared with it, so it has to
        // spell the ratio itself; a descriptive name would not work as a scale factor.
        QTest::newRow("1") << 1.0;
        QTest::newRow("1.5") << 1.5;
        QTest::newRow("2") << 2.0;
    }
    void deviceRatio() {
        QFETCH(qreal, ratio);
        const QByteArray Tag = QTest::currentDataTag();
        // The child finds its row's tag in the environment and goes on to the checks instead of
        // starting another child. The argument, such as deviceRatio:1.5, selects this one row.
        if (qgetenv("QT_SCALE_FACTOR") != Tag) {
            QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
            Env.insert("QT_SCALE_FACTOR", QString::fromLatin1(Tag));
            const ProgramRun Run = RunProgram(QCoreApplication::applicationFilePath(),
                                              {QStringLiteral("deviceRatio:") + Tag}, Env);
            QVERIFY2(Run.ExitCode == 0, (Run.Out + Run.Err).constData());
            return;
        }

        CountingButton B;
        B.resize(W, H);
        B.SetInProcessText("Go");
        B.SetButtonState(bsInProcess);
        B.show();
        QVERIFY(QTest::qWaitForWindowExposed(&B));
        QCOMPARE(B.devicePixelRatioF(), ratio);
        // First device pixel of device-independent pixel K. At ratio 1.5, pixels 0, 1 and 2 start
        // at 0, 2 and 3, so pixel 0 is two device pixels wide and pixel 1 only one.
        const auto Edge = [&](int K) { return qRound(K * ratio); };

        for (const QString Look : {"rest", "held"}) {
            if (Look == "held")
                QTest::mousePress(&B, Qt::LeftButton, {}, QPoint(W / 2, H / 2));
            // Repaints directly, without a paint cycle. The backing store has to be compared
            // before Shot is called, because Shot renders the widget once more and the first
            // comparison is about this repaint.
            B.Paint();
            const QImage Image = B.BitmapImage();
            QCOMPARE(Image.size(), QSize(Edge(W), Edge(H)));
            QCOMPARE(Image.devicePixelRatio(), ratio);
            for (const Pixel& P : ExpectedPixels(Look, 3, clLime))
                for (int Y = Edge(P.Y); Y < Edge(P.Y + 1); ++Y)
                    for (int X = Edge(P.X); X < Edge(P.X + 1); ++X)
                        QVERIFY2(At(Image, X, Y) == P.Color,
                                 qPrintable(QStringLiteral("%1 %2 at device %3,%4")
                                                .arg(Look, P.Name)
                                                .arg(X)
                                                .arg(Y)));
            // Shown one to one, by the direct repaint and by a paint cycle:
            // the screen holds the bitmap's own pixels.
            QCOMPARE(InBackingStore(B), Image.convertToFormat(QImage::Format_RGB32));
            QCOMPARE(Shot(B), Image.convertToFormat(QImage::Format_RGB32));
            if (Look == "held")
                QTest::mouseRelease(&B, Qt::LeftButton, {}, QPoint(W / 2, H / 2));
        }

        // The release that ended the held pass has raised the button again, so this is the rest
        // look.
        const QImage Image = B.BitmapImage();
        // At ratio 2 the frame takes device pixels 0 and 1, the rings 2 to 7, the band 8 to 15,
        // the face ring 16 and 17, and the face starts at 18. On the far side the face ring ends
        // before 2 * 92 = 184, so 2 * W - 17 = 183 is its last white column.
        if (ratio == 2.0) {
            // Device pixels of the outer frame, the bevel rings, the silver
            // band, the face's ring and the face.
            const QList<std::tuple<int, int, TColor>> Table{{0, 0, clBlack},
                                                            {1, 1, clBlack},
                                                            {2, 2, clWhite},
                                                            {3, 3, clWhite},
                                                            {7, 7, clWhite},
                                                            {8, 8, clSilver},
                                                            {15, 15, clSilver},
                                                            {16, 16, clGray},
                                                            {17, 17, clGray},
                                                            {18, 18, clLime},
                                                            {2 * W - 1, 2 * H - 1, clBlack},
                                                            {2 * W - 3, 2 * H - 3, clGray},
                                                            {2 * W - 17, 2 * H - 17, clWhite},
                                                            {2 * W - 19, 2 * H - 19, clLime}};
            for (const auto& [X, Y, Color] : Table)
                QVERIFY2(At(Image, X, Y) == Color,
                         qPrintable(QStringLiteral("%1,%2").arg(X).arg(Y)));
        }
        // At ratio 1 a block would be a single pixel, which cannot differ from itself.
        if (ratio > 1) {
            // The caption is drawn at the device's resolution: at least one
            // aligned block of the caption area is not one colour, as it would
            // be in a stretched copy.
            bool Finer = false;
            // At ratio 2 the blocks are 2 by 2 and start at Edge(10) = 20, so each covers exactly
            // one device-independent pixel.
            const int Block = qCeil(ratio);
            for (int Y = Edge(10); Y + Block <= Edge(H - 10) && !Finer; Y += Block)
                for (int X = Edge(10); X + Block <= Edge(W - 10) && !Finer; X += Block)
                    for (int Dy = 0; Dy < Block; ++Dy)
                        for (int Dx = 0; Dx < Block; ++Dx)
                            Finer = Finer || Image.pixel(X + Dx, Y + Dy) != Image.pixel(X, Y);
            QVERIFY(Finer);
        }
    }
};

// Creates the application object, runs the slots as tests and takes test and row names from the
// command line, which deviceRatio() needs for its child. The moc file is included because a class
// with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestTControlButton)
#include "tst_TControlButton.moc"
