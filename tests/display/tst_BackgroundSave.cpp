// Save as PDF of a long record on a real X server (Xvfb with openbox), the
// program driven by xdotool: while the document is written in the background
// the popup has the focus and Escape in it cancels, leaving nothing behind;
// closing the query window through the window manager during the save ends
// the program at once, leaving nothing behind.

#include "app/AppWindows.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ReplyText.h"
#include "tests/support/XSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace ReplyText;

// Addresses 127.6.33.x belong to this file.
namespace {

const QString MainTitle = QString::fromUtf8(ApplicationTitle) + "...";
const QString PopupTitle = QStringLiteral("One Moment...");

// A record long enough that writing it takes seconds: 200 descriptions of
// 32,000 characters (several thousand pages).
std::string LongReply() {
    std::vector<std::string> descriptions;
    for (int i = 0; i < 200; ++i) {
        std::string text;
        for (int word = 0; text.size() < 32000; ++word)
            text += char('a' + i % 26) + std::to_string(word) + ' ';
        text.resize(32000);
        descriptions.push_back(std::move(text));
    }
    return Record("<RONumber>301274</RONumber>" +
                  List("SAN", std::vector<std::string>(descriptions.size(), "412")) +
                  List("OpDescription", descriptions));
}

QStringList Entries(const QString& Folder) {
    return QDir(Folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

} // namespace

class TestBackgroundSave : public QObject {
    Q_OBJECT

    XSession FSession;
    QTemporaryDir FHome;
    QTemporaryDir FDir;
    std::string FReply;

    // Starts the program against Address, queries, and starts Save as PDF
    // to Path through its file dialog; true once the save's popup shows.
    bool StartSaving(QProcess& Copy, const QString& Address, const QString& Path,
                     qulonglong& Window) {
        Copy.setProcessEnvironment(FSession.Environment(IsolatedEnvironment(FHome.path())));
        Copy.start(QStringLiteral(RH_BIN_DIR "/repair-history"), {"--host", Address});
        if (!Copy.waitForStarted(10000))
            return false;
        Window = FSession.WaitForWindow(MainTitle);
        if (!Window || !QTest::qWaitFor([&] { return FSession.ActiveWindow() == Window; }, 10000))
            return false;
        if (!FSession.Keys({"ctrl+a"}) || !FSession.Type("XF301274*9929") ||
            !FSession.Keys({"Return"}))
            return false;
        (void)FSession.WaitForWindow(PopupTitle, 5000);
        if (!QTest::qWaitFor(
                [&] {
                    return FSession.Windows(PopupTitle).isEmpty() &&
                           FSession.ActiveWindow() == Window;
                },
                30000))
            return false;
        if (!FSession.Keys({"ctrl+s"}))
            return false;
        const qulonglong dialog = FSession.WaitForWindow("Save as PDF");
        if (!dialog || !QTest::qWaitFor([&] { return FSession.ActiveWindow() == dialog; }, 10000))
            return false;
        // The offered name is selected: the path typed replaces it.
        return FSession.Type(Path) && FSession.Keys({"Return"}) &&
               FSession.WaitForWindow(PopupTitle, 10000) != 0;
    }

private slots:
    void initTestCase() {
        QVERIFY(FHome.isValid());
        QVERIFY(FDir.isValid());
        QVERIFY(MakeIsolatedHome(FHome.path()));
        FReply = LongReply();
        QString error;
        QVERIFY2(FSession.Start(error), qPrintable(error));
    }

    void cleanup() {
        if (QTest::currentTestFailed())
            FSession.Screenshot(QDir::tempPath() + "/display-background-save-" +
                                QTest::currentTestFunction() + ".png");
    }

    // The popup takes the focus from the window; Escape in it cancels: no
    // file, no temporary file, and the window has the focus again.
    void escapeInThePopupCancels() {
        LoopbackServer host("127.6.33.1", LoopbackServer::DefaultPort,
                            LoopbackServer::Script().ReadUntil(RequestEnd).Send(FReply).Close());
        QVERIFY2(host.Listening(), host.ListenError().c_str());
        const QString folder = FDir.filePath("escape");
        QVERIFY(QDir().mkpath(folder));
        QProcess copy;
        qulonglong window = 0;
        QVERIFY(StartSaving(copy, "127.6.33.1", folder + "/record.pdf", window));
        const qulonglong popup = FSession.WaitForWindow(PopupTitle);
        QVERIFY(popup);
        QTRY_COMPARE(FSession.ActiveWindow(), popup);
        QVERIFY(FSession.Keys({"Escape"}));
        QTRY_VERIFY_WITH_TIMEOUT(FSession.Windows(PopupTitle).isEmpty(), 5000);
        QTRY_COMPARE(FSession.ActiveWindow(), window);
        QCOMPARE(Entries(folder), QStringList{});
        QCOMPARE(copy.state(), QProcess::Running);
        StopProgram(copy);
    }

    // The query window closed through the window manager during the save:
    // the program ends at once with 0, and nothing is left in the folder.
    void closingTheWindowEndsTheSave() {
        LoopbackServer host("127.6.33.2", LoopbackServer::DefaultPort,
                            LoopbackServer::Script().ReadUntil(RequestEnd).Send(FReply).Close());
        QVERIFY2(host.Listening(), host.ListenError().c_str());
        const QString folder = FDir.filePath("close");
        QVERIFY(QDir().mkpath(folder));
        QProcess copy;
        qulonglong window = 0;
        QVERIFY(StartSaving(copy, "127.6.33.2", folder + "/record.pdf", window));
        QVERIFY(FSession.CloseThroughWindowManager(window));
        QElapsedTimer took;
        took.start();
        QVERIFY(copy.waitForFinished(10000));
        qInfo("the program ended %lld ms after the close", took.elapsed());
        QCOMPARE(copy.exitStatus(), QProcess::NormalExit);
        QCOMPARE(copy.exitCode(), 0);
        QCOMPARE(Entries(folder), QStringList{});
    }
};

QTEST_MAIN(TestBackgroundSave)
#include "tst_BackgroundSave.moc"
