/*
 * Runs the settings dialog: it shows the values in force, checks them as they are edited, and
 * saves them to the settings file, or a changed password to the keyring. The constructor ties
 * setting keys to widgets in FFields and keeps the texts first shown in FShownValues, which Save
 * compares to find what changed. Save goes straight to Finish, or first through SaveInKeyring and
 * WriteKeyring. Until Finish has saved the file, FWrittenEntry and FPreviousPassword let reject
 * put the keyring back, and FKeyringBusy holds off a second save or a close while an answer is
 * awaited.
 */
#include "app/windows/SettingsPanel.h"

#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/TTlsSession.h"

#include "ui_SettingsPanel.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <string_view>
#include <tuple>
#include <utility>

namespace {

void SetColour(QWidget* Widget, QPalette::ColorRole Role, const QColor& Colour) {
    QPalette palette = Widget->palette();
    palette.setColor(Role, Colour);
    Widget->setPalette(palette);
}

// A file in the home folder as a user would type it.
QString HomeShort(const std::string& Path) {
    QString file = QString::fromStdString(Path);
    const QString home = QDir::homePath() + QLatin1Char('/');
    // With the home /home/u, /home/u/a.conf becomes ~/a.conf; the slash at the end keeps /home/u2
    // from matching. A home of "/" gives "//" here, two characters, and is left alone.
    if (file.startsWith(home) && home.size() > 2)
        file = QStringLiteral("~/") + file.mid(home.size());
    return file;
}

// A setting's value as its field shows it: a text as it is (the file's form
// quotes one with blanks at its ends), anything else in the file's form.
std::string FieldText(const QuerySettings& Settings, const TSettingKey& Key) {
    // A text setting missing from this list would be shown in the file's form, quotes included,
    // and the quotes would then be taken as part of its value when edited.
    for (const auto& [name, text] :
         {std::pair{"Host", &QuerySettings::Host}, std::pair{"Product", &QuerySettings::Product},
          std::pair{"Server", &QuerySettings::Server},
          std::pair{"Password", &QuerySettings::Password},
          std::pair{"Group", &QuerySettings::Group}, std::pair{"Object", &QuerySettings::Object},
          std::pair{"CAFile", &QuerySettings::CAFile}})
        if (std::string_view(Key.Name) == name)
            return Settings.*text;
    return Key.Give(Settings);
}

std::string PasswordKeptText(TPasswordSource Source) {
    switch (Source) {
    case psEnvironment:
        return std::string("Given by ") + PasswordVariable + " for this run.";
    case psKeyring:
        return "Kept in the desktop's keyring.";
    case psFile:
        return "Kept in the settings file; Save moves a changed password into the keyring.";
    case psDefault:
        break;
    }
    return "The built-in default; Save puts a changed password into the keyring.";
}

} // namespace

TSettingsPanel::TSettingsPanel(TSettingsWindow& Form, TSettingsOrigin& Origin)
    : QDialog(Form.PanelOwner()), ui(std::make_unique<Ui::TSettingsPanel>()), FForm(Form),
      FOrigin(Origin) {
    ui->setupUi(this);
    Label2 = ui->Label2;
    Host = ui->Host;
    TLS = ui->TLS;
    CAFile = ui->CAFile;
    CAFileBrowse = ui->CAFileBrowse;
    Product = ui->Product;
    Server = ui->Server;
    Password = ui->Password;
    PasswordKept = ui->PasswordKept;
    OfferKeyring = ui->OfferKeyring;
    Group = ui->Group;
    Object = ui->Object;
    MaxReplyMB = ui->MaxReplyMB;
    MaxGridRows = ui->MaxGridRows;
    MaxCommentLines = ui->MaxCommentLines;
    MaxFieldLength = ui->MaxFieldLength;
    RecentNumbers = ui->RecentNumbers;
    FileName = ui->FileName;
    Message = ui->Message;
    SaveButton = ui->Buttons->button(QDialogButtonBox::Save);
    CancelButton = ui->Buttons->button(QDialogButtonBox::Cancel);

    // The window's fonts: its heading, its labels, its edit fields.
    setFont(DesignFont(QStringLiteral("MS Sans Serif"), 11));
    QFont headingFont = DesignFont(QStringLiteral("MS Sans Serif"), 19);
    headingFont.setBold(true);
    headingFont.setUnderline(true);
    Label2->setFont(headingFont);
    const QFont editFont = DesignFont(QStringLiteral("Courier New"), 13);
    SetColour(Message, QPalette::WindowText, QColor(192, 0, 0));

    // Enter saves, Escape cancels.
    SaveButton->setDefault(true);
    // QDialog sends Escape and the window's close button to the virtual reject() as well, so each
    // way of cancelling passes the code that undoes a keyring write.
    connect(ui->Buttons, &QDialogButtonBox::rejected, this, &TSettingsPanel::reject);
    connect(SaveButton, &QPushButton::clicked, this, &TSettingsPanel::SaveClick);
    KeepInFileButton =
        ui->Buttons->addButton(QStringLiteral("&Keep in File"), QDialogButtonBox::ActionRole);
    KeepInFileButton->setObjectName(QStringLiteral("KeepInFile"));
    connect(KeepInFileButton, &QPushButton::clicked, this, &TSettingsPanel::KeepInFileClick);
    ClearRecentButton = ui->Buttons->addButton(QStringLiteral("Clear &Recent Numbers"),
                                               QDialogButtonBox::ResetRole);
    ClearRecentButton->setObjectName(QStringLiteral("ClearRecentButton"));
    // Push buttons in a dialog are auto-default: with the focus on it, this one would take Enter
    // away from Save.
    ClearRecentButton->setAutoDefault(false);
    ClearRecentButton->setToolTip(
        QStringLiteral("Forget the numbers the number field offers again (on Save)"));
    ClearRecentButton->setEnabled(!FForm.RecentNumbers().empty());
    connect(ClearRecentButton, &QPushButton::clicked, this, &TSettingsPanel::ClearRecentClick);
    // Hidden only once every button is in: adding one lays the box out anew
    // and shows them all.
    KeepInFileButton->setVisible(false);
    CAFileBrowse->setAutoDefault(false);
    connect(CAFileBrowse, &QPushButton::clicked, this, &TSettingsPanel::CAFileBrowseClick);

    const auto edit = [&](const char* Key, QLineEdit* Edit, QLabel* Note, QLabel* Error) {
        // A line edit has no Check, and a check box has neither Edit nor Error; the code below
        // tells the two kinds apart by these null pointers.
        FFields.push_back({FindSettingKey(Key), Edit, nullptr, Note, Error});
    };
    const auto check = [&](const char* Key, QCheckBox* Check, QLabel* Note) {
        FFields.push_back({FindSettingKey(Key), nullptr, Check, Note, nullptr});
    };
    // The order of these calls is the order in which Save looks for the first wrong field, and so
    // decides which one takes the cursor.
    edit("Host", Host, ui->HostNote, ui->HostError);
    check("TLS", TLS, ui->TLSNote);
    edit("CAFile", CAFile, ui->CAFileNote, ui->CAFileError);
    edit("Product", Product, ui->ProductNote, ui->ProductError);
    edit("Server", Server, ui->ServerNote, ui->ServerError);
    edit("Password", Password, ui->PasswordNote, ui->PasswordError);
    check("OfferKeyring", OfferKeyring, ui->OfferKeyringNote);
    edit("Group", Group, ui->GroupNote, ui->GroupError);
    edit("Object", Object, ui->ObjectNote, ui->ObjectError);
    edit("MaxReplyMB", MaxReplyMB, ui->MaxReplyMBNote, ui->MaxReplyMBError);
    edit("MaxGridRows", MaxGridRows, ui->MaxGridRowsNote, ui->MaxGridRowsError);
    edit("MaxCommentLines", MaxCommentLines, ui->MaxCommentLinesNote, ui->MaxCommentLinesError);
    edit("MaxFieldLength", MaxFieldLength, ui->MaxFieldLengthNote, ui->MaxFieldLengthError);
    edit("RecentNumbers", RecentNumbers, ui->RecentNumbersNote, ui->RecentNumbersError);

    // Each limit with its range and default, as the file's rules give them.
    const QuerySettings defaults;
    const auto range = [](QLabel* Label, int Low, int High, int Default, const char* Unit) {
        Label->setText(QStringLiteral("%1 to %2%3, default %4")
                           .arg(Low)
                           .arg(High)
                           .arg(QString::fromUtf8(Unit))
                           .arg(Default));
    };
    range(ui->MaxReplyMBRange, 1, MaxReplyMBLimit, defaults.MaxReplyMB, " MiB");
    range(ui->MaxGridRowsRange, 1, MaxShownLimit, defaults.MaxGridRows, "");
    range(ui->MaxCommentLinesRange, 1, MaxShownLimit, defaults.MaxCommentLines, "");
    range(ui->MaxFieldLengthRange, 1, MaxShownLimit, defaults.MaxFieldLength, "");
    range(ui->RecentNumbersRange, 0, MaxRecentNumbers, defaults.RecentNumbers, " (0: off)");

    // Kept as it was on opening: Save later compares the password, and the host, product and
    // server it belongs to, with this copy.
    FShown = FForm.CurrentSettings();
    bool overridden = false;
    for (const TField& field : FFields) {
        const std::string value = FieldText(FShown, *field.Key);
        if (field.Edit) {
            field.Edit->setFont(editFont);
            field.Edit->setText(QString::fromStdString(value));
            field.Edit->setToolTip(
                QStringLiteral("%1 in the settings file").arg(QString::fromUtf8(field.Key->Name)));
            SetColour(field.Error, QPalette::WindowText, QColor(192, 0, 0));
            const std::string key = field.Key->Name;
            // Connected after setText, so that filling in the fields does not run the checks while
            // later ones are still empty. The key is captured by value and looked up at each
            // change, so the lambda keeps no reference into FFields.
            connect(field.Edit, &QLineEdit::textChanged, this,
                    [this, key] { CheckField(*FieldOf(key)); });
        } else {
            field.Check->setChecked(value == "yes");
            field.Check->setToolTip(
                QStringLiteral("%1 in the settings file").arg(QString::fromUtf8(field.Key->Name)));
        }
        // The field shows the value given for this run, not the file's; the note tells the user
        // so, and Save leaves the file's value alone if the field is not edited.
        if (const TSettingOverride* o = FOrigin.Override(field.Key->Name)) {
            overridden = true;
            field.Note->setText(QString::fromStdString("* " + o->By + " overrides the file"));
            field.Note->setToolTip(QStringLiteral("Given for this run; the settings file is not "
                                                  "changed unless you change this value."));
            field.Note->setVisible(true);
            SetColour(field.Note, QPalette::WindowText, QColor(0, 0, 128));
        }
    }
    // Refusal looks at the CA file only with TLS on, so switching TLS can bring up or clear that
    // field's error without a change to its text.
    connect(TLS, &QCheckBox::toggled, this, [this] { CheckField(*FieldOf("CAFile")); });
    for (const TField& field : FFields) {
        // One entry for each field in the order of FFields, as Save pairs the two by index. The
        // text is read back from the widget, so a difference between what was put in and what it
        // gives back does not pass for an edit.
        FShownValues.push_back(Value(field));
        // A value given for this run may be one the panel would refuse.
        CheckField(field);
    }
    PasswordKept->setText(QString::fromStdString(PasswordKeptText(FOrigin.PasswordSource)));
    ui->OverrideNote->setVisible(overridden);
    FileName->setText(QStringLiteral("Settings file: ") + HomeShort(FOrigin.File));
    Host->setFocus(Qt::OtherFocusReason);
}

TSettingsPanel::~TSettingsPanel() = default;

std::string TSettingsPanel::Value(const TField& Field) const {
    if (Field.Check)
        return Field.Check->isChecked() ? "yes" : "no";
    return Field.Edit->text().toStdString();
}

// Null for a key the constructor did not register. The handlers connected there use the result
// untested, so the keys they pass must be among the registered ones.
const TSettingsPanel::TField* TSettingsPanel::FieldOf(const std::string& Key) const {
    for (const TField& field : FFields)
        if (Key == field.Key->Name)
            return &field;
    return nullptr;
}

// Returns the whole sentence to show, or an empty string when the field's present value is
// accepted. It changes no setting, so it can run at each keystroke.
std::string TSettingsPanel::Refusal(const std::string& Key) const {
    const TField* field = FieldOf(Key);
    if (!field)
        return {};
    const std::string value = Value(*field);
    if (Key == "Host")
        return HostRefusal(value);
    std::string why = ControlCharRefusal(value);
    QuerySettings taken;
    // The value is tried on a throwaway QuerySettings. Should Take fail without a reason, general
    // words stand in, because an empty reason would read as acceptance.
    if (why.empty() && !field->Key->Take(taken, value, why) && why.empty())
        why = "is not a value of this setting";
    if (!why.empty())
        return std::string(field->Key->Name) + " " + why + ".";
    // As the query checks it: only with TLS on, and before anything is sent.
    if (Key == "CAFile" && TLS->isChecked() && !value.empty())
        if (std::string refusal = TTlsContext::CAFileRefusal(value); !refusal.empty())
            return "CAFile: " + refusal + ".";
    return {};
}

bool TSettingsPanel::CheckField(const TField& Field) {
    const std::string why = Refusal(Field.Key->Name);
    // Check boxes have no place for an error, but the result still counts for them.
    if (Field.Error) {
        Field.Error->setText(QString::fromStdString(why));
        Field.Error->setVisible(!why.empty());
        // Screen readers get the reason from the field itself; an accepted value clears it again.
        Field.Edit->setAccessibleDescription(QString::fromStdString(why));
    }
    return why.empty();
}

void TSettingsPanel::ShowMessage(const std::string& Text) {
    Message->setText(QString::fromStdString(Text));
    // WriteKeyring may have left the keyring's own words here, and they would stay on under a
    // later message. For the same reason it sets its tooltip only after calling this.
    Message->setToolTip({});
    Message->setVisible(true);
}

void TSettingsPanel::ClearRecentClick() {
    // Only a mark: Finish forgets the numbers after the file is saved, so Cancel keeps them.
    FClearRecent = true;
    ClearRecentButton->setEnabled(false);
    ui->RecentNote->setVisible(true);
}

void TSettingsPanel::CAFileBrowseClick() {
    const std::string current = CAFile->text().toStdString();
    const std::string chosen =
        OpenFileName(this, "CA File", current.empty() ? QDir::homePath().toStdString() : current,
                     "PEM certificates (*.pem *.crt);;All files (*)");
    // Nothing was chosen, so the field keeps its text.
    if (chosen.empty())
        return;
    // Setting the text fires textChanged, so the chosen file is checked at once.
    CAFile->setText(QString::fromStdString(chosen));
    CAFile->setFocus(Qt::OtherFocusReason);
}

void TSettingsPanel::SaveClick() {
    Save(false);
}

void TSettingsPanel::KeepInFileClick() {
    Save(true);
}

void TSettingsPanel::Save(bool PasswordInFile) {
    // A second save during a keyring call would start another one, and both would work on the same
    // FWrittenEntry and FPreviousPassword.
    if (FKeyringBusy)
        return;
    // Every field is checked; the first wrong one says why and takes the
    // cursor.
    const TField* wrong = nullptr;
    // CheckField comes before the test of wrong, so that it runs for each field and all error
    // texts are up to date, not just those up to the first failure.
    for (const TField& field : FFields)
        if (!CheckField(field) && !wrong)
            wrong = &field;
    if (wrong) {
        ShowMessage(Refusal(wrong->Key->Name));
        // Edit is null for a check box, so this counts on Take accepting both "yes" and "no" for
        // those settings.
        wrong->Edit->setFocus(Qt::OtherFocusReason);
        wrong->Edit->selectAll();
        return;
    }

    // What was not changed stays as the window has it now: a password the
    // keyring gave while the panel was open is not undone.
    QuerySettings values = FForm.CurrentSettings();
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < FFields.size(); ++i) {
        const TField& field = FFields[i];
        const std::string value = Value(field);
        // A Group left as shown is still listed and written with the window's present value; if
        // the environment or the like overrides it for this run, it is skipped. An edited one is
        // taken over and listed either way.
        if (value == FShownValues[i]) {
            // An override left as it was stays one: the file keeps its own value.
            if (FOrigin.Override(field.Key->Name))
                continue;
        } else {
            std::string why;
            // Refusal has already accepted this same text above, so the result and the reason are
            // not looked at.
            field.Key->Take(values, value, why);
        }
        keys.push_back(field.Key->Name);
    }

    // Password is not in the list when it is an override left unchanged; then neither the keyring
    // nor the file is given it.
    const auto password = std::find(keys.begin(), keys.end(), "Password");
    if (password != keys.end() && !PasswordInFile) {
        // A new password goes into the keyring; so does one from the keyring
        // when it now belongs to another host, product or server.
        const auto entry = [](const QuerySettings& S) {
            return std::tie(S.Host, S.Product, S.Server);
        };
        const bool fromKeyring = FOrigin.PasswordSource == psKeyring;
        // Changed in the panel: a password the keyring gave the window
        // meanwhile is not written back.
        const bool changed = Password->text().toStdString() != FShown.Password;
        // If the keyring gave the password for host A and only Host is changed to B, the password
        // is unchanged but the entry differs, so it is saved again under B. A password from the
        // file stays in the file in that case.
        if (changed || (fromKeyring && entry(values) != entry(FShown))) {
            // Out of the list, so that Finish does not write it to the file; WriteKeyring has
            // Finish remove it there instead.
            keys.erase(password);
            return SaveInKeyring(values, keys);
        }
        // The keyring's password is no value of the file.
        if (fromKeyring)
            keys.erase(password);
    }
    // Password is still listed here after "Keep in File", or when it was left unchanged and did
    // not come from the keyring.
    Finish(values, keys, {});
}

// Cancel stays enabled on purpose of reject(), which notes the wish and acts on it when the
// keyring has answered.
void TSettingsPanel::SetBusy(bool Busy) {
    FKeyringBusy = Busy;
    SaveButton->setEnabled(!Busy);
    KeepInFileButton->setEnabled(!Busy);
}

// Goes through up to three keyring calls in order: put back another entry written earlier, read
// what the new entry holds, write it. The values and keys are copied into the callbacks, because
// the caller's are gone by the time a late answer comes.
void TSettingsPanel::SaveInKeyring(const QuerySettings& Values,
                                   const std::vector<std::string>& Keys) {
    SetBusy(true);
    KeepInFileButton->setVisible(false);
    ShowMessage("Saving the password in the keyring...");
    const TKeyringEntry entry{Values.Host, Values.Product, Values.Server};
    // The same entry was written before and the file could not be saved. It must not be read
    // again: that would take the panel's own password for the previous one, and Cancel would put
    // back the wrong one.
    if (FWrittenEntry &&
        std::tie(FWrittenEntry->Host, FWrittenEntry->Product, FWrittenEntry->Server) ==
            std::tie(entry.Host, entry.Product, entry.Server))
        return WriteKeyring(Values, Keys);
    // Another entry written before (its file was not saved) is put back
    // first: the panel undoes one entry at most.
    if (FWrittenEntry)
        return UndoKeyring([this, Values, Keys](const TKeyringAnswer& Answer) {
            // Cleared before reject() is called, which would otherwise take the keyring as still
            // busy and go on waiting.
            SetBusy(false);
            if (Answer.Status != ksDone) {
                const std::string why =
                    "the keyring did not take back the password saved before" +
                    (Answer.Why.empty() ? std::string() : " (" + Answer.Why + ")");
                if (!FCancelWanted)
                    return ShowMessage("Not saved: " + why + ".");
                ShowMessageBox("Not put back: " + why + ".", "Password Not Put Back", this);
                return QDialog::reject();
            }
            if (FCancelWanted)
                return reject();
            // Starts over with FWrittenEntry now empty, so this time it goes on to the read below.
            SaveInKeyring(Values, Keys);
        });
    // What the entry holds now is put back should Cancel come.
    KeyringRead(entry, this, [this, Values, Keys](const TKeyringAnswer& Answer) {
        if (FCancelWanted) {
            SetBusy(false);
            return reject();
        }
        // Unknown (a refused read): a write that goes through is then not
        // undone, rather than an entry wrongly taken out.
        FPreviousKnown = Answer.Status == ksDone || Answer.Status == ksNotFound;
        // No value means that the entry did not exist, and undoing then deletes it. After a
        // refused read it is empty too, but FPreviousKnown keeps that case from being undone.
        FPreviousPassword = Answer.Status == ksDone ? std::optional(Answer.Password) : std::nullopt;
        WriteKeyring(Values, Keys);
    });
}

void TSettingsPanel::WriteKeyring(const QuerySettings& Values,
                                  const std::vector<std::string>& Keys) {
    const TKeyringEntry entry{Values.Host, Values.Product, Values.Server};
    KeyringWrite(
        entry, Values.Password, this, [this, Values, Keys, entry](const TKeyringAnswer& Answer) {
            SetBusy(false);
            // Noted before the test for Cancel, so that reject() finds the entry and puts it back.
            if (Answer.Status == ksDone && FPreviousKnown)
                FWrittenEntry = entry;
            if (FCancelWanted)
                return reject();
            if (Answer.Status == ksDone) {
                FOrigin.DropOverride("Password");
                FOrigin.PasswordSource = psKeyring;
                // Naming Password as removed takes an old copy out of the file in the same save
                // that writes the other keys.
                return Finish(Values, Keys, {"Password"});
            }
            if (Answer.Status == ksNotUnlocked) {
                // The user said no to the unlock prompt: the file is the other place.
                ShowMessage(std::string(KeyringNotUnlockedText) +
                            " \"Keep in File\" saves it in the settings file (mode 0600).");
                KeepInFileButton->setVisible(true);
                KeepInFileButton->setFocus(Qt::OtherFocusReason);
                return;
            }
            const std::string why = Answer.Why.empty() ? "" : " (" + Answer.Why + ")";
            // A keyring that answers but refuses the password gets only this message; "Keep in
            // File" is offered when it stays locked or does not answer.
            if (Answer.Answered())
                return ShowMessage("Not saved: the keyring did not take the password" + why + ".");
            // The store's own words are for whoever asks: they are long.
            ShowMessage("No keyring answers: \"Keep in File\" saves the password in "
                        "the settings file (mode 0600).");
            Message->setToolTip(QString::fromStdString(Answer.Why));
            KeepInFileButton->setVisible(true);
            KeepInFileButton->setFocus(Qt::OtherFocusReason);
        });
}

// Can run twice for one Cancel: first while the keyring is busy, only noting the wish, then from
// the keyring's callback, where it undoes a write or closes.
void TSettingsPanel::reject() {
    if (FKeyringBusy) {
        // Closing now would leave the keyring's answer to nobody: it is
        // awaited, and undone.
        FCancelWanted = true;
        CancelButton->setEnabled(false);
        ShowMessage("Cancelling: waiting for the keyring to answer...");
        return;
    }
    // Set only while the keyring holds a password whose settings file has not been saved.
    if (FWrittenEntry) {
        FCancelWanted = true;
        // Marked busy for the undo as well, so that another Escape waits for it instead of closing
        // the dialog under it.
        FKeyringBusy = true;
        CancelButton->setEnabled(false);
        SaveButton->setEnabled(false);
        ShowMessage("Cancelling: putting the keyring's entry back...");
        const auto undone = [this](const TKeyringAnswer& Answer) {
            FKeyringBusy = false;
            if (Answer.Status != ksDone)
                ShowMessageBox(
                    "The keyring keeps the password the settings panel gave it: " +
                        (Answer.Why.empty() ? std::string("it did not take it back") : Answer.Why) +
                        ".",
                    "Password Not Put Back", this);
            // Closes even if the undo failed, after the box has told the user; staying open would
            // offer nothing more, as the entry is no longer remembered.
            QDialog::reject();
        };
        return UndoKeyring(undone);
    }
    QDialog::reject();
}

// FWrittenEntry must be set, as it is read without a test. A previous password is written back;
// without one the entry is deleted, since there was none before.
void TSettingsPanel::UndoKeyring(TKeyringDone Then) {
    const TKeyringEntry entry = *FWrittenEntry;
    // Forgotten before the answer comes, so a failed undo is not tried a second time.
    FWrittenEntry.reset();
    if (FPreviousPassword)
        KeyringWrite(entry, *FPreviousPassword, this, std::move(Then));
    else
        KeyringDelete(entry, this, std::move(Then));
}

void TSettingsPanel::Finish(const QuerySettings& Values, const std::vector<std::string>& Keys,
                            const std::vector<std::string>& Removed) {
    std::string error;
    // On failure the panel stays open and FWrittenEntry stays set, so the user can save again, or
    // cancel and have the keyring put back.
    if (!SaveSettingsFile(FOrigin.File, Values, Keys, Removed, error)) {
        ShowMessage("Not saved: " + error + ".");
        return;
    }
    // Saved: the keyring's entry stays as written.
    FWrittenEntry.reset();
    for (const std::string& key : Keys) {
        // The file now holds this value, so it no longer counts as given for this run only.
        FOrigin.DropOverride(key);
        // The built-in default left as it is was not written.
        if (key == "Password" &&
            (FOrigin.PasswordSource != psDefault || Values.Password != QuerySettings{}.Password))
            FOrigin.PasswordSource = psFile;
    }
    FForm.ApplySettings(Values);
    // Done last, with the settings already saved: a failure here is told in a box, and the dialog
    // is accepted all the same.
    if (FClearRecent && !FForm.ClearRecentNumbers(error))
        ShowMessageBox("The settings are saved, but the recent numbers could not be "
                       "forgotten: " +
                           error + ".",
                       "Recent Numbers Not Cleared", this);
    accept();
}
