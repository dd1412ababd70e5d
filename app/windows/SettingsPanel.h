#pragma once

#include "app/config/Keyring.h"
#include "app/config/Settings.h"

#include <QDialog>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ui {
class TSettingsPanel;
}
class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

// What the settings panel reads and changes in the window that opens it.
class TSettingsWindow {
public:
    // The window the panel belongs to.
    virtual QWidget* PanelOwner() = 0;
    // The settings the window's next query uses: its fields (Host, Product,
    // Server, Password, Group, Object) as they stand, the rest as last applied.
    virtual QuerySettings CurrentSettings() const = 0;
    // Makes Settings those of the next query, as a load at start does.
    virtual void ApplySettings(const QuerySettings& Settings) = 0;
    virtual std::vector<std::string> RecentNumbers() const = 0;
    // Forgets the recent numbers, in the state file too; false with Error
    // when it cannot be written.
    virtual bool ClearRecentNumbers(std::string& Error) = 0;

protected:
    ~TSettingsWindow() = default;
};

// The settings panel: every query setting, to see and change without a text
// editor, each field checked as it is typed by the settings file's own rules.
// Save checks every field, writes the settings file (one atomic replace, mode
// 0600, its other lines kept) and makes the values the window's, which the
// next query uses. Cancel changes nothing: not the file, not the keyring, not
// the state file (Clear Recent Numbers too takes effect on Save). A changed
// password goes into the desktop's keyring, and out of the file; when no
// keyring answers, the panel says so and offers to keep it in the file
// instead. A value given on the command line or in the environment is marked
// as overriding the file for this run; Save writes it to the file only when
// the user has changed it, and the override then ends.
class TSettingsPanel : public QDialog {
    Q_OBJECT
public:
    // Shows Form's settings; Origin tells where they came from and is brought
    // up to date by a Save.
    TSettingsPanel(TSettingsWindow& Form, TSettingsOrigin& Origin);
    ~TSettingsPanel() override;

    // Saves and closes the panel, or shows why not and stays open. A
    // password for the keyring is saved once the keyring has answered.
    void SaveClick();
    // Saves the password in the settings file (offered when no keyring answers).
    void KeepInFileClick();
    // Forgets the window's recent numbers (the state file's too) on Save.
    void ClearRecentClick();
    // Chooses the CA file in the desktop's file dialog.
    void CAFileBrowseClick();
    // Closes the panel with nothing changed. A keyring write under way is
    // waited for and then undone: the entry is put back as it was.
    void reject() override;

    // Why the field of Key is wrong, as the settings file would say it; empty
    // when it is right.
    std::string Refusal(const std::string& Key) const;

    QLabel* Label2 = nullptr;
    QLineEdit* Host = nullptr;
    QCheckBox* TLS = nullptr;
    QLineEdit* CAFile = nullptr;
    QPushButton* CAFileBrowse = nullptr;
    QLineEdit* Product = nullptr;
    QLineEdit* Server = nullptr;
    QLineEdit* Password = nullptr;
    QLabel* PasswordKept = nullptr;
    QCheckBox* OfferKeyring = nullptr;
    QLineEdit* Group = nullptr;
    QLineEdit* Object = nullptr;
    QLineEdit* MaxReplyMB = nullptr;
    QLineEdit* MaxGridRows = nullptr;
    QLineEdit* MaxCommentLines = nullptr;
    QLineEdit* MaxFieldLength = nullptr;
    QLineEdit* RecentNumbers = nullptr;
    QLabel* FileName = nullptr;
    QLabel* Message = nullptr;
    QPushButton* SaveButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* KeepInFileButton = nullptr;
    QPushButton* ClearRecentButton = nullptr;

private:
    // One setting's field: a line edit, or a check box for yes or no.
    struct TField {
        const TSettingKey* Key;
        QLineEdit* Edit;
        QCheckBox* Check;
        QLabel* Note;  // the override, when there is one
        QLabel* Error; // why the value is wrong (line edits only)
    };
    std::string Value(const TField& Field) const;
    const TField* FieldOf(const std::string& Key) const;
    // Shows Field's refusal beside it; false when there is one.
    bool CheckField(const TField& Field);
    void ShowMessage(const std::string& Text);
    void Save(bool PasswordInFile);
    // Writes Keys to the settings file and Removed out of it, then makes
    // Values the window's, and closes the panel; or shows why not.
    void Finish(const QuerySettings& Values, const std::vector<std::string>& Keys,
                const std::vector<std::string>& Removed);
    void SaveInKeyring(const QuerySettings& Values, const std::vector<std::string>& Keys);
    void WriteKeyring(const QuerySettings& Values, const std::vector<std::string>& Keys);
    void SetBusy(bool Busy);
    // Puts back the entry this panel wrote as it was, then runs Then.
    void UndoKeyring(TKeyringDone Then);

    std::unique_ptr<Ui::TSettingsPanel> ui;
    TSettingsWindow& FForm;
    TSettingsOrigin& FOrigin;
    std::vector<TField> FFields;
    // Each field's value as the panel opened with it.
    std::vector<std::string> FShownValues;
    // The values as the panel opened with them.
    QuerySettings FShown;
    bool FClearRecent = false;

    // A keyring job of this panel runs.
    bool FKeyringBusy = false;
    // Cancel came while it ran.
    bool FCancelWanted = false;
    // The entry this panel wrote, and what it held before (nullopt: nothing),
    // until the file is saved too.
    std::optional<TKeyringEntry> FWrittenEntry;
    std::optional<std::string> FPreviousPassword;
    bool FPreviousKnown = false;
};
