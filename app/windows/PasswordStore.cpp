/*
 * Gets the window's password from the desktop keyring at start and, when the keyring has no entry
 * and the password came from the settings file, offers to move it there. StartPasswordLookup marks
 * the form as pending and starts a read whose callback fills in the password, notes its new source
 * and lifts the mark. In window mode that callback can lead on to OfferKeyringMove, held back
 * until a running query ends, and from there to MoveIntoKeyring. The form's SettingsOrigin is
 * shared by these steps: its PasswordSource decides whether a move is offered and what a warning
 * says.
 */
#include "app/windows/PasswordStore.h"

#include "app/config/Keyring.h"
#include "app/config/Settings.h"
#include "app/windows/Unit1.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Utf8Text.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

namespace {

std::string Utf8(const QLineEdit* Field) {
    return Field->text().toStdString();
}

// Built from the fields' texts at the moment of the call, so editing host, product or server
// between a lookup and a move makes the move write another entry.
TKeyringEntry EntryOf(const TForm1& Form) {
    return {Utf8(Form.Host), Utf8(Form.Product), Utf8(Form.Server)};
}

// What query mode tells when the keyring gave nothing.
std::string FallbackWarning(const TKeyringAnswer& Answer, const TSettingsOrigin& Origin) {
    // Any status besides refused and not unlocked ends in the last text. The caller keeps ksDone
    // and ksNotFound away, for which that text would be untrue.
    std::string what = Answer.Status == ksRefused       ? "the keyring gives no password"
                       : Answer.Status == ksNotUnlocked ? "the keyring was not unlocked"
                                                        : "no Secret Service answers";
    if (!Answer.Why.empty())
        what += " (" + Answer.Why + ")";
    return what + "; using " +
           (Origin.PasswordSource == psFile
                ? "the password from the settings file " + TerminalText(Origin.File)
                : std::string("the built-in default password"));
}

// Runs Action now, or when the query that runs has ended.
void WhenIdle(TForm1& Form, std::function<void()> Action) {
    if (!Form.QueryRunning())
        return Action();
    // The slot has to disconnect itself, but its handle exists only once connect has returned; the
    // shared pointer lets the lambda hold it beforehand. Without the disconnect, Action would run
    // again after each later query.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(&Form, &TForm1::CycleEnded, &Form, [once, Action] {
        QObject::disconnect(*once);
        Action();
    });
}

void MoveIntoKeyring(TForm1& Form) {
    TSettingsOrigin& origin = Form.SettingsOrigin();
    const std::string file = origin.File;
    // The path goes into the callback as a copy, so the file edited is the one named when the move
    // began.
    KeyringWrite(EntryOf(Form), Utf8(Form.Password), &Form,
                 [&Form, file](const TKeyringAnswer& Answer) {
                     if (Answer.Status != ksDone) {
                         ShowMessageBox("The keyring did not take the password: " +
                                            (Answer.Why.empty() ? "no reason given" : Answer.Why) +
                                            ".\n\nThe settings file is unchanged.",
                                        MoveFailedCaption);
                         return;
                     }
                     std::string error;
                     // The key list is empty, so the default QuerySettings only fills its place:
                     // nothing is written, and Password is taken out.
                     if (!SaveSettingsFile(file, QuerySettings{}, {}, {"Password"}, error)) {
                         ShowMessageBox("The keyring holds the password now, but it is still "
                                        "in the settings file: " +
                                            error + ".",
                                        MoveFailedCaption);
                         return;
                     }
                     Form.SettingsOrigin().PasswordSource = psKeyring;
                 });
}

} // namespace

void StartPasswordLookup(TForm1& Form, const SettingsResult& Loaded, TPasswordLookup Mode,
                         std::function<void(const std::string&)> Warn) {
    if (Loaded.Origin.PasswordSource == psEnvironment)
        return;
    // Set before the read starts, because the callback clears it; in the other order an answer
    // that came at once would leave the form pending.
    Form.SetPasswordPending(true);
    const bool offer = Loaded.Settings.OfferKeyring;
    auto done = [&Form, Mode, offer, Warn](const TKeyringAnswer& Answer) {
        TSettingsOrigin& origin = Form.SettingsOrigin();
        // ksNotFound passes without a warning: a keyring that answers but has no entry has not
        // failed.
        if (Answer.Status == ksDone) {
            Form.Password->setText(QString::fromStdString(Answer.Password));
            origin.PasswordSource = psKeyring;
        } else if (Mode == plQuery && Answer.Status != ksNotFound && Warn) {
            Warn(FallbackWarning(Answer, origin));
        }
        // Cleared after a failed lookup too, so that waiting queries go on with the password the
        // form already holds.
        Form.SetPasswordPending(false);
        if (Mode == plWindow && offer && Answer.Status == ksNotFound &&
            origin.PasswordSource == psFile)
            WhenIdle(Form, [&Form] { OfferKeyringMove(Form); });
    };
    if (Mode == plQuery)
        KeyringReadWithoutPrompt(EntryOf(Form), &Form, done);
    else
        KeyringRead(EntryOf(Form), &Form, done);
}

void OfferKeyringMove(TForm1& Form) {
    TSettingsOrigin& origin = Form.SettingsOrigin();
    QString file = QString::fromStdString(origin.File);
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(MoveOfferCaption),
                    QStringLiteral("The password for %1 is kept in the settings file %2 as plain "
                                   "text, where backups and anything else that reads your files "
                                   "can read it.\n\nMove it into the desktop's keyring? The "
                                   "settings file keeps everything else.")
                        .arg(QString::fromStdString(Utf8(Form.Host)), file),
                    QMessageBox::NoButton, &Form);
    QPushButton* move = box.addButton(QString::fromUtf8(MoveButtonText), QMessageBox::AcceptRole);
    QPushButton* notNow =
        box.addButton(QString::fromUtf8(NotNowButtonText), QMessageBox::RejectRole);
    QPushButton* never = box.addButton(QString::fromUtf8(NeverButtonText), QMessageBox::NoRole);
    move->setObjectName(QStringLiteral("Move"));
    notNow->setObjectName(QStringLiteral("NotNow"));
    never->setObjectName(QStringLiteral("Never"));
    // Nothing moves on a stray Enter or Escape.
    box.setDefaultButton(notNow);
    box.setEscapeButton(notNow);
    ShowModal(box);

    // "Not now" and Escape match neither branch: nothing is stored, and the next start can ask
    // again.
    if (box.clickedButton() == move) {
        MoveIntoKeyring(Form);
    } else if (box.clickedButton() == never) {
        QuerySettings values;
        values.OfferKeyring = false;
        std::string error;
        if (!SaveSettingsFile(origin.File, values, {"OfferKeyring"}, error)) {
            ShowMessageBox("The answer \"Never\" could not be kept: " + error + ".",
                           MoveFailedCaption);
            return;
        }
        // The settings panel shows it so, and does not write it back.
        QuerySettings now = Form.CurrentSettings();
        now.OfferKeyring = false;
        Form.ApplySettings(now);
    }
}
