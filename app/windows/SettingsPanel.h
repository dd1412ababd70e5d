#pragma once

#include "app/config/Settings.h"

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TSettingsPanel;
}
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

// What the settings panel reads and changes in the window that opens it.
class TSettingsWindow {
public:
    // The window the panel belongs to.
    virtual QWidget* PanelOwner() = 0;
    // The window's field that holds the setting Key (Host, Product, Server,
    // Password, Group, Object): the next query reads it from there.
    virtual QLineEdit* SettingField(const std::string& Key) const = 0;
    virtual std::vector<std::string> RecentNumbers() const = 0;
    // Forgets the recent numbers, in the state file too; false with Error
    // when it cannot be written.
    virtual bool ClearRecentNumbers(std::string& Error) = 0;

protected:
    ~TSettingsWindow() = default;
};

// The settings panel: the query settings the window holds under "Host
// Information", to see and change without a text editor. Save checks Host,
// writes the settings file (one atomic replace, mode 0600, its other lines
// kept) and puts the values into the window's fields, which the next query
// reads; Cancel changes nothing. A changed password goes into the desktop's
// keyring, and out of the file; when no keyring answers, the panel says so
// and offers to keep it in the file instead. A value given on the command line or in
// the environment is marked as overriding the file for this run; Save writes
// it to the file only when the user has changed it, and the override then
// ends.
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
    // Forgets the window's recent numbers (the state file's too) at once.
    void ClearRecentClick();

    QLabel* Label2 = nullptr;
    QLineEdit* Host = nullptr;
    QLineEdit* Product = nullptr;
    QLineEdit* Server = nullptr;
    QLineEdit* Password = nullptr;
    QLineEdit* Group = nullptr;
    QLineEdit* Object = nullptr;
    QLabel* FileName = nullptr;
    QLabel* Message = nullptr;
    QPushButton* SaveButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* KeepInFileButton = nullptr;
    QPushButton* ClearRecentButton = nullptr;

private:
    struct TField {
        const char* Key;
        std::string QuerySettings::*Value;
        QLineEdit* Panel;
        QLineEdit* Window;
        QLabel* Note;
    };
    std::vector<TField> Fields() const;
    void ShowMessage(const std::string& Text);
    void Save(bool PasswordInFile);
    // Writes Keys to the settings file and Removed out of it, then into the
    // window, and closes the panel; or shows why not.
    void Finish(const QuerySettings& Values, const std::vector<std::string>& Keys,
                const std::vector<std::string>& Removed);
    void SaveInKeyring(const QuerySettings& Values, const std::vector<std::string>& Keys);

    std::unique_ptr<Ui::TSettingsPanel> ui;
    TSettingsWindow& FForm;
    TSettingsOrigin& FOrigin;
    // The values as the panel opened with them.
    QuerySettings FShown;
};
