#pragma once

// One query without a window on screen: the real query window runs its query
// cycle on the offscreen platform, and what it then shows is printed.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/QueryDocuments.h"
#include "app/Settings.h"
#include "toolkit/TTextTable.h"

// What the query window shows after one cycle.
struct QueryOutcome {
    std::string Number;         // the number asked for (empty when no query was sent)
    std::string Host;           // the host it was asked of
    std::int64_t QueryTime = 0; // when it was sent, ms since the epoch (0: no query sent)
    std::string RepairNumber;
    std::string DateOpened;
    std::string DateClosed;
    std::string Mileage;
    // Every grid row below the header, six cells each, and the comment lines:
    // pieces of the texts the window shows, not copies of them.
    TTextTable Rows{DetailGridColumns};
    TTextList Comments;
    std::string Timing; // as the Timing field holds it (empty when no exchange ran)
    bool Tls = false;   // the request went over a TLS connection
    struct Box {
        std::string Caption;
        std::string Text;
    };
    std::optional<Box> Message; // the message box of the cycle, if one came up
    std::string Cause;          // the cause the box led with; empty for none
};

// Exit codes of query mode.
enum QueryExitCode {
    qxShown = 0,
    qxOtherError = 1,
    qxBadUsage = 2,
    qxApostrophe = 3,
    qxPostError = 4,
    qxConnectionError = 5,
    qxQueryError = 6,
    qxNoRecord = 7,
    qxShownInPart = 8, // the values were shown, but not all the reply held
};

// The exit code for the message box that came up (qxShown for none).
int QueryExitCodeFor(const std::optional<QueryOutcome::Box>& Message);

// Presses "Query Data..." with Number typed into the windows of this run
// (AppWindows must exist) and runs the query cycle at once, with message boxes
// taken instead of shown (the real message box is in place again afterwards);
// returns what the window then shows.
QueryOutcome RunQueryCycle(const std::string& Number);

// What the query window (AppWindows must exist) shows now, without a message
// box: the record that printing, PDF, copying and export are made from.
QueryOutcome ShownOutcome();

// Spill, when given, is handed the text made so far whenever it has grown
// past a few dozen KiB, and empties it: the whole output is never held at once.
using OutputSpill = std::function<void(std::string& Text)>;
std::string QueryOutcomeText(const QueryOutcome& Outcome, const OutputSpill& Spill = {});
// {"RepairNumber": s, "DateOpened": s, "DateClosed": s, "Mileage": s,
//  "Rows": [[six strings], ...], "Comments": [s, ...], "Timing": n,
//  "TLS": b, "Message": null or {"Caption": s, "Text": s}, "Cause": null or s}
std::string QueryOutcomeJson(const QueryOutcome& Outcome, const OutputSpill& Spill = {});

// The whole query mode for main(): makes the application on the offscreen
// platform (no display needed, no single-instance check), runs one cycle with
// the Loaded settings (the password from the keyring, read without prompting,
// when the environment does not give it), prints the outcome to Out and
// returns the exit code. A failed or short write (Out null: the output was
// closed at start) is a failure: one line on standard error and qxOtherError.
// The record goes to Out in the form Format names; with PdfFile, a shown
// record is also written there as a PDF file (a failure to write it is
// reported on stderr and ends the run with qxOtherError).
int RunQueryMode(const char* ProgramPath, const std::string& Number, const SettingsResult& Loaded,
                 CommandLine::TOutputFormat Format, const std::optional<std::string>& PdfFile,
                 std::FILE* Out);
