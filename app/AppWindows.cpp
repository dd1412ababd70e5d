#include "app/AppWindows.h"

#include "app/AppState.h"
#include "app/PasswordStore.h"
#include "app/PopupMessage.h"
#include "app/RecordCopy.h"
#include "app/Settings.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/TzShowApp.h"

#include <QApplication>

AppWindows::AppWindows() {
    try {
        Form1 = new TForm1;
        SetApplicationWindow(Form1);
        InstallRecordCopy(*Form1);
        PopupMessageDlg = new TPopupMessageDlg;
        PopupMessageDlg->OnCancel = [] {
            if (Form1)
                Form1->CancelQuery();
        };
        XMLViewDlg = new TXMLViewDlg;
    } catch (...) {
        Release();
        throw;
    }
}

AppWindows::~AppWindows() {
    Release();
}

void AppWindows::Release() {
    delete XMLViewDlg;
    XMLViewDlg = nullptr;
    delete PopupMessageDlg;
    PopupMessageDlg = nullptr;
    SetApplicationWindow(nullptr);
    delete Form1;
    Form1 = nullptr;
}

int RunWindowMode(const char* ProgramPath, const SettingsResult& Loaded,
                  const std::function<void()>& Shown) {
    // Only the program name goes to Qt: every argument has been accepted
    // already, and none of the values may be taken for a Qt option.
    char programName[] = "repair-history";
    int qtArgc = 1;
    char* qtArgv[] = {ProgramPath ? const_cast<char*>(ProgramPath) : programName, nullptr};
    QApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName(QString::fromUtf8(ApplicationTitle));
    InstallFontSubstitutions();

    try {
        // Closing the query window ends the loop; the windows then go, and
        // with the query window its exchange worker (a running exchange is
        // aborted first).
        AppWindows windows;
        Form1->UseStateFile(DefaultStateFile());
        Form1->ApplySettings(Loaded);
        if (!Form1->AppInfo->Loaded())
            return 0;
        StartPasswordLookup(*Form1, Loaded, plWindow);
        Form1->ShowAtPlace();
        if (Shown)
            Shown();
        QApplication::exec();
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("Unknown error");
    }
    return 0;
}

void ShowException(const std::string& Message) {
    ShowMessageBox(Message, ApplicationTitle);
}
