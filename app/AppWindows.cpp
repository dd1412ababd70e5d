#include "app/AppWindows.h"

#include "app/PopupMessage.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "toolkit/Dialogs.h"

AppWindows::AppWindows() {
    try {
        Form1 = new TForm1;
        SetApplicationWindow(Form1);
        PopupMessageDlg = new TPopupMessageDlg;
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

void ShowException(const std::string& Message) {
    ShowMessageBox(Message, ApplicationTitle);
}
