// The desktop's own unlock prompt: gnome-keyring on a session bus of the
// test's starts gcr's prompter on a real X server (Xvfb with openbox) when a
// read or a write meets the locked login keyring. The user dismisses it with
// Escape; the answer is ksNotUnlocked, so the window can say so and offer
// the file.

#include "app/config/Keyring.h"
#include "tests/support/SecretService.h"
#include "tests/support/XSession.h"

#include <QtTest>

#include <optional>

namespace {

const QString PromptTitle = QStringLiteral("Unlock Login Keyring");
const TKeyringEntry Entry{"127.20.14.1", "VQUNA97", "TEST1"};

QStringList Attributes() {
    return {"user",   QString::fromStdString(KeyringKey(Entry)),
            "server", QString::fromUtf8(KeyringService),
            "type",   "plaintext"};
}

} // namespace

class TestKeyringPrompt : public QObject {
    Q_OBJECT

    XSession FSession;
    SessionBus FBus;

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(FSession.Start(error), qPrintable(error));
        QVERIFY2(FBus.Start(FSession.Display()), qPrintable(FBus.Error));
        FBus.UseInThisProcess();
        QVERIFY2(FBus.StartKeyring(), qPrintable(FBus.Error));
        QVERIFY(FBus.Store(Attributes(), "kept-pw"));
    }

    void cleanup() {
        if (QTest::currentTestFailed())
            FSession.Screenshot(QDir::tempPath() + "/display-" + QTest::currentTestFunction() +
                                ".png");
    }

    void dismissedPromptIsNotUnlocked_data() {
        QTest::addColumn<bool>("write");
        QTest::newRow("read of an entry in the locked keyring") << false;
        QTest::newRow("write into the locked keyring") << true;
    }
    void dismissedPromptIsNotUnlocked() {
        QFETCH(bool, write);
        QVERIFY2(FBus.LockKeyring(), qPrintable(FBus.Error));
        QObject context;
        std::optional<TKeyringAnswer> answer;
        const auto done = [&](const TKeyringAnswer& Answer) { answer = Answer; };
        if (write)
            KeyringWrite(Entry, "new-pw", &context, done);
        else
            KeyringRead(Entry, &context, done);
        const qulonglong prompt = FSession.WaitForWindow(PromptTitle);
        QVERIFY2(prompt, "gcr's prompter did not come up");
        QVERIFY(!answer);
        QTRY_COMPARE(FSession.ActiveWindow(), prompt);
        QVERIFY(FSession.Keys({"Escape"}));
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
        QCOMPARE(int(answer->Status), int(ksNotUnlocked));
        QVERIFY(answer->Password.empty());
        QTRY_VERIFY(FSession.Windows(PromptTitle).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestKeyringPrompt)
#include "tst_KeyringPrompt.moc"
