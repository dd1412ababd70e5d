// Texts that read in every theme: a design's fixed colours meet a light, a
// dark and a high-contrast palette; every text is measured on the pixels the
// widgets paint.

#include "tests/support/TextContrast.h"
#include "toolkit/ReadableText.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(QPalette)

namespace {

QPalette Themed(QColor Window, QColor Text, QColor Base, QColor Button) {
    QPalette palette(Button, Window);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, Window);
        palette.setColor(group, QPalette::WindowText, Text);
        palette.setColor(group, QPalette::Base, Base);
        palette.setColor(group, QPalette::Text, Text);
        palette.setColor(group, QPalette::Button, Button);
        palette.setColor(group, QPalette::ButtonText, Text);
    }
    return palette;
}

// A window designed as the query window is: a fixed grey background, result
// fields on a fixed lighter grey, and a button wholly in the theme's colours;
// and a panel in the theme's colours with a heading in a fixed navy.
struct TDesigned {
    QWidget Window;
    QLabel* Label = new QLabel("Repair Number", &Window);
    QLineEdit* Field = new QLineEdit("XF301274*9929", &Window);
    QPushButton* Button = new QPushButton("Query Data...", &Window);
    QWidget Panel;
    QLabel* Heading = new QLabel("Connection", &Panel);

    TDesigned() {
        QPalette window = Window.palette();
        window.setColor(QPalette::Window, QColor(211, 211, 211));
        Window.setPalette(window);
        QPalette field = Field->palette();
        field.setColor(QPalette::Base, QColor(192, 192, 192));
        Field->setPalette(field);
        Field->setReadOnly(true);
        QPalette heading = Heading->palette();
        heading.setColor(QPalette::WindowText, QColor(0, 0, 128));
        Heading->setPalette(heading);
        Window.resize(400, 200);
        Label->setGeometry(10, 10, 150, 24);
        Field->setGeometry(170, 10, 200, 24);
        Panel.resize(220, 44);
        Heading->setGeometry(10, 10, 200, 24);
        Button->setGeometry(10, 130, 150, 28);
    }
    void Show() {
        Window.show();
        Panel.show();
    }
    bool Exposed() {
        return QTest::qWaitForWindowExposed(&Window) && QTest::qWaitForWindowExposed(&Panel);
    }
    QList<QWidget*> Widgets() {
        return Window.findChildren<QWidget*>() + Panel.findChildren<QWidget*>();
    }
    QList<QWidget*> Texts() { return {Label, Field, Heading, Button}; }
};

} // namespace

class TestReadableText : public QObject {
    Q_OBJECT

    QPalette FLight;

private slots:
    void initTestCase() { FLight = QApplication::palette(); }
    void cleanup() { QApplication::setPalette(FLight); }

    void contrastRatio_data() {
        QTest::addColumn<QColor>("first");
        QTest::addColumn<QColor>("second");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("white on black") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
        QTest::newRow("the same") << QColor(120, 30, 200) << QColor(120, 30, 200) << 1.0;
        // The figures: #EDEDED on #D3D3D3, #E8E8E8 on #C0C0C0.
        QTest::newRow("dark theme's label")
            << QColor(0xED, 0xED, 0xED) << QColor(0xD3, 0xD3, 0xD3) << 1.28;
        QTest::newRow("dark theme's field")
            << QColor(0xE8, 0xE8, 0xE8) << QColor(0xC0, 0xC0, 0xC0) << 1.48;
        QTest::newRow("#767676 on white, just AA")
            << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
    }
    void contrastRatio() {
        QFETCH(QColor, first);
        QFETCH(QColor, second);
        QFETCH(double, ratio);
        QVERIFY2(qAbs(ContrastRatio(first, second) - ratio) < 0.01,
                 qPrintable(QString::number(ContrastRatio(first, second))));
    }

    // In the light theme every pair reads: nothing is changed, not a pixel.
    void lightThemeIsLeftAsItIs() {
        TDesigned plain;
        plain.Show();
        QVERIFY(plain.Exposed());
        const QImage before = plain.Window.grab().toImage();
        const QImage panelBefore = plain.Panel.grab().toImage();
        std::vector<QPalette> palettes;
        for (QWidget* w : plain.Widgets())
            palettes.push_back(w->palette());

        TReadableTextFilter filter;
        qApp->installEventFilter(&filter);
        TDesigned kept;
        kept.Show();
        QVERIFY(kept.Exposed());
        QCOMPARE(kept.Window.grab().toImage(), before);
        QCOMPARE(kept.Panel.grab().toImage(), panelBefore);
        std::size_t i = 0;
        for (QWidget* w : kept.Widgets())
            QVERIFY2(w->palette() == palettes[i++], qPrintable(w->metaObject()->className()));
    }

    // Dark and high-contrast themes, and a switch of theme while the window
    // shows: every text reads at 4.5:1 or better on what is painted under it.
    void everyTextReads_data() {
        QTest::addColumn<QPalette>("theme");
        QTest::addColumn<bool>("switched");
        // Adwaita dark as Qt's gtk3 theme gives it, and KDE's Breeze dark.
        const QPalette adwaita = Themed(QColor(0x35, 0x35, 0x35), QColor(0xee, 0xee, 0xec),
                                        QColor(0x2d, 0x2d, 0x2d), QColor(0x32, 0x32, 0x32));
        const QPalette breeze = Themed(QColor(0x31, 0x36, 0x3b), QColor(0xef, 0xf0, 0xf1),
                                       QColor(0x23, 0x26, 0x29), QColor(0x31, 0x36, 0x3b));
        const QPalette contrast = Themed(Qt::black, Qt::white, Qt::black, QColor(0x20, 0x20, 0x20));
        QTest::newRow("Adwaita dark") << adwaita << false;
        QTest::newRow("Breeze dark") << breeze << false;
        QTest::newRow("high contrast") << contrast << false;
        QTest::newRow("switched to Breeze dark while shown") << breeze << true;
    }
    void everyTextReads() {
        QFETCH(QPalette, theme);
        QFETCH(bool, switched);
        if (!switched)
            QApplication::setPalette(theme);
        TReadableTextFilter filter;
        qApp->installEventFilter(&filter);
        TDesigned designed;
        designed.Show();
        QVERIFY(designed.Exposed());
        if (switched)
            QApplication::setPalette(theme);
        QCoreApplication::processEvents();
        for (QWidget* text : designed.Texts()) {
            const QImage painted = text->window()->grab().toImage();
            const QRect area(text->mapTo(text->window(), QPoint(0, 0)), text->size());
            const double contrast = TextContrast(painted, area.adjusted(4, 4, -4, -4));
            QVERIFY2(
                contrast >= MinimumContrast,
                qPrintable(
                    QStringLiteral("%1: %2:1").arg(text->metaObject()->className()).arg(contrast)));
        }
        // The heading's fixed navy gave way only where it did not read.
        QCOMPARE(designed.Heading->palette().color(QPalette::WindowText) == QColor(0, 0, 128),
                 ContrastRatio(QColor(0, 0, 128), theme.color(QPalette::Window)) >= 4.5);
    }
};

QTEST_MAIN(TestReadableText)
#include "tst_ReadableText.moc"
