#include "app/QueryMode.h"

#include "app/AppWindows.h"
#include "app/PasswordStore.h"
#include "app/QueryDocuments.h"
#include "app/RecordDocument.h"
#include "app/RecordExport.h"
#include "toolkit/Utf8Text.h"
#include "app/Settings.h"
#include "app/TermSignals.h"
#include "app/Unit1.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/TAdvStringGrid.h"
#include "toolkit/TTextView.h"
#include "toolkit/TTimer.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

std::string Utf8(const QLineEdit* Field) {
    return Field->text().toStdString();
}

// A JSON string of Text as valid UTF-8 (an invalid sequence becomes U+FFFD),
// with every control character escaped: C0 as JSON requires, DEL and C1 too,
// and the hidden format characters of the first plane, so that the line is
// harmless on a terminal as well.
void AppendJsonString(std::string& Out, std::string_view Text) {
    static constexpr char hex[] = "0123456789abcdef";
    Out += '"';
    while (!Text.empty()) {
        std::size_t plain = 0;
        while (plain < Text.size() && Text[plain] >= 0x20 && Text[plain] < 0x7F &&
               Text[plain] != '"' && Text[plain] != '\\')
            ++plain;
        Out.append(Text.substr(0, plain));
        Text.remove_prefix(plain);
        if (Text.empty())
            break;
        const TUtf8Char c = FrontChar(Text);
        Text.remove_prefix(c.Size);
        switch (c.CodePoint) {
        case '"':
            Out += "\\\"";
            break;
        case '\\':
            Out += "\\\\";
            break;
        case '\n':
            Out += "\\n";
            break;
        case '\r':
            Out += "\\r";
            break;
        case '\t':
            Out += "\\t";
            break;
        default:
            if (c.CodePoint < 0x20 || (c.CodePoint >= 0x7F && c.CodePoint < 0xA0) ||
                (c.CodePoint <= 0xFFFF && IsHiddenFormatChar(c.CodePoint))) {
                Out += "\\u";
                for (int d = 3; d >= 0; --d)
                    Out += hex[(c.CodePoint >> (4 * d)) & 0xF];
            } else {
                AppendUtf8(Out, c.CodePoint);
            }
        }
    }
    Out += '"';
}

constexpr std::size_t SpillBytes = 64 << 10;

void SpillIfFull(std::string& Out, const OutputSpill& Spill) {
    if (Spill && Out.size() >= SpillBytes)
        Spill(Out);
}

void AppendJsonStrings(std::string& Out, const TTextTable::TRow& Texts) {
    Out += '[';
    for (std::size_t i = 0; i < Texts.size(); ++i) {
        if (i)
            Out += ", ";
        AppendJsonString(Out, Texts[i]);
    }
    Out += ']';
}

} // namespace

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

    QueryOutcome shown = ShownOutcome();
    shown.Message = std::move(outcome.Message);
    if (shown.Message)
        shown.Cause = Form1->Cause();
    return shown;
}

QueryOutcome ShownOutcome() {
    QueryOutcome outcome;
    const TForm1::TQueried& queried = Form1->Queried();
    outcome.Number = queried.Number;
    outcome.Host = queried.Host;
    outcome.QueryTime = queried.Time;
    outcome.RepairNumber = Utf8(Form1->RepairNumber);
    outcome.DateOpened = Utf8(Form1->DateOpened);
    outcome.DateClosed = Utf8(Form1->DateClosed);
    outcome.Mileage = Utf8(Form1->Mileage);
    // The grid's cells are pieces of the texts it shows: the record refers
    // to the same texts.
    outcome.Rows = Form1->DetailGrid->NormalRows();
    const TTextLines& comments = Form1->Comments->Lines();
    for (std::size_t i = 0; i < comments.Count(); ++i)
        outcome.Comments.push_back(comments.Line(i));
    outcome.Timing = Utf8(Form1->Timing);
    outcome.Tls = Form1->SentOverTls();
    return outcome;
}

std::string QueryOutcomeText(const QueryOutcome& Outcome, const OutputSpill& Spill) {
    // What came from the host is shown with its control characters escaped;
    // only the tabs between cells and the line ends written here stay raw.
    const auto safe = [](std::string_view Text) { return TerminalText(Text); };
    std::string out;
    out += "Repair Order Number: " + safe(Outcome.RepairNumber) + "\n";
    out += "Date Opened: " + safe(Outcome.DateOpened) + "\n";
    out += "Date Closed: " + safe(Outcome.DateClosed) + "\n";
    out += "Mileage: " + safe(Outcome.Mileage) + "\n";
    out += "Repair History Detail: " + std::to_string(Outcome.Rows.size()) + " rows\n";
    for (const auto& cells : Outcome.Rows) {
        for (std::size_t col = 0; col < cells.size(); ++col) {
            if (col)
                out += '\t';
            out += safe(cells[col]);
        }
        out += "\n";
        SpillIfFull(out, Spill);
    }
    out += "Comments: " + std::to_string(Outcome.Comments.size()) + " lines\n";
    for (const std::string_view line : Outcome.Comments) {
        out += safe(line) + "\n";
        SpillIfFull(out, Spill);
    }
    out += "Execution Time (ms): " + safe(Outcome.Timing) + "\n";
    if (Outcome.Message) {
        out += "Message: " + safe(Outcome.Message->Caption) + "\n";
        // The box's text is lines (the error report is two paragraphs): its
        // line feeds stay line breaks, as the box shows them.
        out += TerminalText(Outcome.Message->Text, true) + "\n";
    }
    return out;
}

std::string QueryOutcomeJson(const QueryOutcome& Outcome, const OutputSpill& Spill) {
    std::string out = "{";
    const auto field = [&out](const char* Name, const std::string& Value) {
        AppendJsonString(out, Name);
        out += ": ";
        AppendJsonString(out, Value);
        out += ", ";
    };
    field("RepairNumber", Outcome.RepairNumber);
    field("DateOpened", Outcome.DateOpened);
    field("DateClosed", Outcome.DateClosed);
    field("Mileage", Outcome.Mileage);
    out += "\"Rows\": [";
    for (std::size_t row = 0; row < Outcome.Rows.size(); ++row) {
        if (row)
            out += ", ";
        AppendJsonStrings(out, Outcome.Rows[row]);
        SpillIfFull(out, Spill);
    }
    out += "], \"Comments\": [";
    for (std::size_t line = 0; line < Outcome.Comments.size(); ++line) {
        if (line)
            out += ", ";
        AppendJsonString(out, Outcome.Comments[line]);
        SpillIfFull(out, Spill);
    }
    out += ']';
    // No exchange ran (a refused number): no time was taken.
    const unsigned long timing =
        Outcome.Timing.empty() ? 0 : std::strtoul(Outcome.Timing.c_str(), nullptr, 10);
    out += ", \"Timing\": " + std::to_string(timing);
    out += std::string(", \"TLS\": ") + (Outcome.Tls ? "true" : "false") + ", \"Message\": ";
    if (Outcome.Message) {
        out += "{\"Caption\": ";
        AppendJsonString(out, Outcome.Message->Caption);
        out += ", \"Text\": ";
        AppendJsonString(out, Outcome.Message->Text);
        out += "}";
    } else {
        out += "null";
    }
    out += ", \"Cause\": ";
    if (Outcome.Cause.empty())
        out += "null";
    else
        AppendJsonString(out, Outcome.Cause);
    out += "}\n";
    return out;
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
                       : Format == CommandLine::ofCsv ? QueryOutcomeCsv(outcome)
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
