#include "app/windows/SettingsPanel.h"

#include "app/config/Keyring.h"
#include "toolkit/Fonts.h"

#include "ui_SettingsPanel.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <tuple>

namespace {

std::string Utf8(const QLineEdit* Field) {
    return Field->text().toStdString();
}

void SetColour(QWidget* Widget, QPalette::ColorRole Role, const QColor& Colour) {
    QPalette palette = Widget->palette();
    palette.setColor(Role, Colour);
    Widget->setPalette(palette);
}

} // namespace

TSettingsPanel::TSettingsPanel(TSettingsWindow& Form, TSettingsOrigin& Origin)
    : QDialog(Form.PanelOwner()), ui(std::make_unique<Ui::TSettingsPanel>()), FForm(Form),
      FOrigin(Origin) {
    ui->setupUi(this);
    Label2 = ui->Label2;
    Host = ui->Host;
    Product = ui->Product;
    Server = ui->Server;
    Password = ui->Password;
    Group = ui->Group;
    Object = ui->Object;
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
    connect(ui->Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(SaveButton, &QPushButton::clicked, this, &TSettingsPanel::SaveClick);
    KeepInFileButton =
        ui->Buttons->addButton(QStringLiteral("&Keep in File"), QDialogButtonBox::ActionRole);
    KeepInFileButton->setObjectName(QStringLiteral("KeepInFile"));
    connect(KeepInFileButton, &QPushButton::clicked, this, &TSettingsPanel::KeepInFileClick);
    ClearRecentButton = ui->Buttons->addButton(QStringLiteral("Clear &Recent Numbers"),
                                               QDialogButtonBox::ResetRole);
    ClearRecentButton->setObjectName(QStringLiteral("ClearRecentButton"));
    ClearRecentButton->setAutoDefault(false);
    ClearRecentButton->setToolTip(
        QStringLiteral("Forget the numbers the number field offers again"));
    ClearRecentButton->setEnabled(!FForm.RecentNumbers().empty());
    connect(ClearRecentButton, &QPushButton::clicked, this, &TSettingsPanel::ClearRecentClick);
    // Hidden only once every button is in: adding one lays the box out anew
    // and shows them all.
    KeepInFileButton->setVisible(false);

    bool overridden = false;
    for (const TField& field : Fields()) {
        field.Panel->setFont(editFont);
        field.Panel->setText(field.Window->text());
        FShown.*field.Value = Utf8(field.Window);
        if (const TSettingOverride* o = FOrigin.Override(field.Key)) {
            overridden = true;
            field.Note->setText(QString::fromStdString("* " + o->By + " overrides the file"));
            field.Note->setToolTip(QStringLiteral("Given for this run; the settings file is not "
                                                  "changed unless you change this value."));
            field.Note->setVisible(true);
            SetColour(field.Note, QPalette::WindowText, QColor(0, 0, 128));
        }
    }
    ui->OverrideNote->setVisible(overridden);
    // A file in the home folder is shown as a user would type it.
    QString file = QString::fromStdString(FOrigin.File);
    const QString home = QDir::homePath() + QLatin1Char('/');
    if (file.startsWith(home) && home.size() > 2)
        file = QStringLiteral("~/") + file.mid(home.size());
    FileName->setText(QStringLiteral("Settings file: ") + file);
    Host->setFocus(Qt::OtherFocusReason);
}

TSettingsPanel::~TSettingsPanel() = default;

std::vector<TSettingsPanel::TField> TSettingsPanel::Fields() const {
    return {
        {"Host", &QuerySettings::Host, Host, FForm.SettingField("Host"), ui->HostNote},
        {"Product", &QuerySettings::Product, Product, FForm.SettingField("Product"),
         ui->ProductNote},
        {"Server", &QuerySettings::Server, Server, FForm.SettingField("Server"), ui->ServerNote},
        {"Password", &QuerySettings::Password, Password, FForm.SettingField("Password"),
         ui->PasswordNote},
        {"Group", &QuerySettings::Group, Group, FForm.SettingField("Group"), ui->GroupNote},
        {"Object", &QuerySettings::Object, Object, FForm.SettingField("Object"), ui->ObjectNote}};
}

void TSettingsPanel::ShowMessage(const std::string& Text) {
    Message->setText(QString::fromStdString(Text));
    Message->setToolTip({});
    Message->setVisible(true);
}

void TSettingsPanel::ClearRecentClick() {
    std::string error;
    if (!FForm.ClearRecentNumbers(error)) {
        ShowMessage("Not cleared: " + error + ".");
        return;
    }
    ClearRecentButton->setEnabled(false);
}

void TSettingsPanel::SaveClick() {
    Save(false);
}

void TSettingsPanel::KeepInFileClick() {
    Save(true);
}

void TSettingsPanel::Save(bool PasswordInFile) {
    const std::string host = Utf8(Host);
    if (const std::string why = HostRefusal(host); !why.empty()) {
        ShowMessage(why);
        Host->setFocus(Qt::OtherFocusReason);
        Host->selectAll();
        return;
    }

    QuerySettings values;
    std::vector<std::string> keys;
    const std::vector<TField> fields = Fields();
    for (const TField& field : fields) {
        std::string& value = values.*field.Value;
        value = Utf8(field.Panel);
        // An override left as it was stays one: the file keeps its own value.
        if (FOrigin.Override(field.Key) && value == FShown.*field.Value)
            continue;
        keys.push_back(field.Key);
    }

    const auto password = std::find(keys.begin(), keys.end(), "Password");
    if (password != keys.end() && !PasswordInFile) {
        // A new password goes into the keyring; so does one from the keyring
        // when it now belongs to another host, product or server.
        const auto entry = [](const QuerySettings& S) {
            return std::tie(S.Host, S.Product, S.Server);
        };
        const bool fromKeyring = FOrigin.PasswordSource == psKeyring;
        if (values.Password != FShown.Password || (fromKeyring && entry(values) != entry(FShown))) {
            keys.erase(password);
            return SaveInKeyring(values, keys);
        }
        // The keyring's password is no value of the file.
        if (fromKeyring)
            keys.erase(password);
    }
    Finish(values, keys, {});
}

void TSettingsPanel::SaveInKeyring(const QuerySettings& Values,
                                   const std::vector<std::string>& Keys) {
    SaveButton->setEnabled(false);
    KeepInFileButton->setVisible(false);
    ShowMessage("Saving the password in the keyring...");
    KeyringWrite({Values.Host, Values.Product, Values.Server}, Values.Password, this,
                 [this, Values, Keys](const TKeyringAnswer& Answer) {
                     SaveButton->setEnabled(true);
                     if (Answer.Status == ksDone) {
                         FOrigin.DropOverride("Password");
                         FOrigin.PasswordSource = psKeyring;
                         return Finish(Values, Keys, {"Password"});
                     }
                     const std::string why = Answer.Why.empty() ? "" : " (" + Answer.Why + ")";
                     if (Answer.Answered())
                         return ShowMessage("Not saved: the keyring did not take the password" +
                                            why + ".");
                     // The store's own words are for whoever asks: they are long.
                     ShowMessage("No keyring answers: \"Keep in File\" saves the password in "
                                 "the settings file (mode 0600).");
                     Message->setToolTip(QString::fromStdString(Answer.Why));
                     KeepInFileButton->setVisible(true);
                     KeepInFileButton->setFocus(Qt::OtherFocusReason);
                 });
}

void TSettingsPanel::Finish(const QuerySettings& Values, const std::vector<std::string>& Keys,
                            const std::vector<std::string>& Removed) {
    std::string error;
    if (!SaveSettingsFile(FOrigin.File, Values, Keys, Removed, error)) {
        ShowMessage("Not saved: " + error + ".");
        return;
    }
    for (const std::string& key : Keys) {
        FOrigin.DropOverride(key);
        if (key == "Password")
            FOrigin.PasswordSource = psFile;
    }
    // What was not saved stays as the window has it: a password the keyring
    // gave while the panel was open is not undone.
    const auto saved = [&](const char* Key) {
        return std::find(Keys.begin(), Keys.end(), Key) != Keys.end() ||
               std::find(Removed.begin(), Removed.end(), Key) != Removed.end();
    };
    for (const TField& field : Fields())
        if (saved(field.Key))
            field.Window->setText(field.Panel->text());
    accept();
}
