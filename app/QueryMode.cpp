#include "app/QueryMode.h"

#include "app/AppWindows.h"
#include "app/TermSignals.h"
#include "app/exchange/QueryDocuments.h"
#include "app/record/RecordDocument.h"
#include "app/record/RecordExport.h"
#include "app/record/RecordText.h"
#include "app/windows/PasswordStore.h"
#include "app/windows/Unit1.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/TTimer.h"
#include "toolkit/Utf8Text.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

int QueryExitCodeFor(const std::optional<QueryOutcome::Box>& Message) {
    if (!Message)
        return qxShown;
    const std::string& caption = Message->Caption;
    if (caption == ApostropheRefusalCaption)
        return qxApostrophe;
    if (caption == "HTTP POST Error!")
        return qxPostError;
    if (caption == "Connection Error!")
        return qxConnectionError;
    if (caption == "Query Error!")
        return qxQueryError;
    if (caption == "Attention..." && Message->Text == "No Records Found!")
        return qxNoRecord;
    if (caption == ReplyCutCaption)
        return qxShownInPart;
    return qxOtherError;
}

QueryOutcome RunQueryCycle(const std::string& Number) {
    QueryOutcome outcome;
    DialogSeam::SetMessageBoxHandler(
        [&outcome](const std::string& Text, const std::string& Caption) {
            if (!outcome.Message)
                outcome.Message = QueryOutcome::Box{Caption, Text};
        });
    Form1->RONumber->setText(QString::fromStdString(Number));
    // The exchange runs on the window's worker: this thread waits in an event
    // loop of its own until the cycle has ended.
    QEventLoop cycleEnd;
    QObject::connect(Form1, &TForm1::CycleEnded, &cycleEnd, &QEventLoop::quit);
    Guarded([] {
        Form1->Button1Click(Form1->Button1);
        Form1->QueryTimerTimer(Form1->QueryTimer);
    });
    if (Form1->QueryRunning())
        cycleEnd.exec();
    DialogSeam::SetMessageBoxHandler({});

    QueryOutcome shown = Form1->ShownRecord();
    shown.Message = std::move(outcome.Message);
    if (shown.Message)
        shown.Cause = Form1->Cause();
    return shown;
}

int RunQueryMode(const char* ProgramPath, const std::string& Number, const SettingsResult& Loaded,
                 CommandLine::TOutputFormat Format, const std::optional<std::string>& PdfFile,
                 std::FILE* Out) {
    // SIGINT and SIGTERM cancel the query, so that the exchange lock and the
    // connection are given back, and end the run with the shell's status for
    // the signal; nothing is printed.
    TTermSignals termSignals;
    // The window runs unseen: no display is needed, and no running copy of the
    // program is looked for or answered.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform's notes (it cannot raise a window, ...) are no
    // concern of a script reading the output; real failures still show.
    qInstallMessageHandler(
        [](QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
            if (Type == QtCriticalMsg || Type == QtFatalMsg)
                std::fprintf(stderr, "repair-history: %s\n",
                             qUtf8Printable(qFormatLogMessage(Type, Context, Message)));
        });
    char programName[] = "repair-history";
    int qtArgc = 1;
    char* qtArgv[] = {ProgramPath ? const_cast<char*>(ProgramPath) : programName, nullptr};
    QApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName(QString::fromUtf8(ApplicationTitle));
    InstallFontSubstitutions();

    QueryOutcome outcome;
    {
        AppWindows windows;
        Form1->ApplySettings(Loaded);
        termSignals.OnSignal = [](int) { Form1->CancelQuery(); };
        // Outside the exchange nothing is held that must be given back: a
        // signal then ends the run at once, also in the middle of the long
        // work on a large reply.
        TTermSignals::ExitAtOnceOutside(Form1->QuickMsg);
        termSignals.Watch();
        // The cycle waits for the keyring's answer; a signal ends that wait too.
        StartPasswordLookup(*Form1, Loaded, plQuery, [](const std::string& Warning) {
            std::fprintf(stderr, "repair-history: warning: %s\n", Warning.c_str());
        });
        if (!TTermSignals::Received())
            outcome = RunQueryCycle(Number);
        termSignals.OnSignal = nullptr;
        TTermSignals::ExitAtOnceOutside(nullptr);
    }
    if (const int signal = TTermSignals::Received())
        return TTermSignals::ExitStatus(signal);
    TTermSignals::ExitAtOnceOutside(nullptr, true);

    // CSV holds only the record: the message box goes to stderr.
    if (Format == CommandLine::ofCsv && outcome.Message)
        std::fprintf(stderr, "repair-history: %s: %s\n",
                     TerminalText(outcome.Message->Caption).c_str(),
                     TerminalText(outcome.Message->Text).c_str());
    // As the coreutils do: output that did not all arrive is a failure.
    int writeError = Out ? 0 : EBADF;
    const OutputSpill spill = [&](std::string& Text) {
        if (!writeError && !Text.empty() &&
            std::fwrite(Text.data(), 1, Text.size(), Out) != Text.size())
            writeError = errno ? errno : EIO;
        Text.clear();
    };
    std::string rest = Format == CommandLine::ofJson  ? QueryOutcomeJson(outcome, spill)
                       : Format == CommandLine::ofCsv ? QueryOutcomeCsv(outcome, spill)
                                                      : QueryOutcomeText(outcome, spill);
    spill(rest);
    if (!writeError && std::fflush(Out) != 0)
        writeError = errno ? errno : EIO;
    if (writeError) {
        std::fprintf(stderr, "repair-history: write error: %s\n", std::strerror(writeError));
        return qxOtherError;
    }
    const int code = QueryExitCodeFor(outcome.Message);
    if (PdfFile && (code == qxShown || code == qxShownInPart)) {
        std::string error;
        if (!WriteRecordPdf(outcome, *PdfFile, error)) {
            std::fprintf(stderr, "repair-history: %s\n", TerminalText(error).c_str());
            return qxOtherError;
        }
    }
    return code;
}
