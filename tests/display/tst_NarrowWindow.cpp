// The query window on a screen smaller than its design (Xvfb 1280×1024 at
// scale factor 2: 640×512 logical pixels) under openbox: every button lies
// inside the window and on the screen. The window runs in a child copy of
// this program on the session's display, which prints where Qt put it.

#include "app/AppWindows.h"
#include "app/windows/Unit1.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/XSession.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>

namespace {

const char* const LayOutArgument = "--print-layout";

QString Line(const char* What, const QString& Name, const QRect& R) {
    return QStringLiteral("%1 %2 %3 %4 %5 %6")
        .arg(What, Name)
        .arg(R.x())
        .arg(R.y())
        .arg(R.width())
        .arg(R.height());
}

// The child: the window as the program shows it, once the window manager
// has framed it and the window has been kept on the screen.
int PrintLayout(int Argc, char** Argv) {
    QApplication application(Argc, Argv);
    AppWindows windows;
    Form1->ShowAtPlace();
    QTest::qWait(1500);
    // Shown once a reply is there; it must fit as well.
    Form1->Button2->show();
    QTest::qWait(100);
    QTextStream out(stdout);
    out << Line("screen", "-", Form1->screen()->availableGeometry()) << '\n';
    out << Line("frame", "-", Form1->frameGeometry()) << '\n';
    out << Line("window", "-", QRect(Form1->mapToGlobal(QPoint(0, 0)), Form1->size())) << '\n';
    for (QPushButton* button : Form1->findChildren<QPushButton*>())
        if (button->isVisibleTo(Form1))
            out << Line("button", button->objectName(),
                        QRect(button->mapToGlobal(QPoint(0, 0)), button->size()))
                << '\n';
    return 0;
}

} // namespace

class TestNarrowWindow : public QObject {
    Q_OBJECT

    XSession FSession;
    QTemporaryDir FHome;

private slots:
    void initTestCase() {
        QVERIFY(FHome.isValid());
        QVERIFY(MakeIsolatedHome(FHome.path()));
        QString error;
        QVERIFY2(FSession.Start(error), qPrintable(error));
    }

    void everyButtonInsideTheWindowAndOnTheScreen_data() {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QSize>("window");
        QTest::newRow("scale 1: the design size") << "1" << QSize(828, 548);
        QTest::newRow("scale 2: 640×512 logical") << "2" << QSize();
    }
    void everyButtonInsideTheWindowAndOnTheScreen() {
        QFETCH(QString, scale);
        QFETCH(QSize, window);
        QProcessEnvironment env = FSession.Environment(IsolatedEnvironment(FHome.path()));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("QT_SCALE_FACTOR", scale);
        const ProgramRun run =
            RunProgram(QCoreApplication::applicationFilePath(), {LayOutArgument}, env, 30000);
        QCOMPARE(run.ExitCode, 0);
        QRect screen, frame, inside;
        QStringList buttons;
        for (const QByteArray& line : run.Out.split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() != 6)
                continue;
            const QRect r(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt());
            if (f[0] == "screen")
                screen = r;
            else if (f[0] == "frame")
                frame = r;
            else if (f[0] == "window")
                inside = r;
            else if (f[0] == "button") {
                buttons << QString::fromUtf8(f[1]);
                QVERIFY2(inside.contains(r), line.constData());
                QVERIFY2(screen.contains(r), line.constData());
            }
        }
        QVERIFY2(screen.isValid() && inside.isValid(), run.Out.constData());
        QVERIFY2(screen.contains(frame), run.Out.constData());
        for (const char* name :
             {"Button1", "Button2", "SettingsButton", "PrintButton", "PdfButton"})
            QVERIFY2(buttons.contains(QLatin1String(name)), name);
        if (window.isValid())
            QCOMPARE(inside.size(), window);
        else
            QVERIFY2(inside.width() < TForm1::DesignWidth, run.Out.constData());
    }
};

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], LayOutArgument) == 0)
            return PrintLayout(argc, argv);
    QCoreApplication application(argc, argv);
    TestNarrowWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_NarrowWindow.moc"
