#pragma once

// One query without a window on screen: the real query window runs its query
// cycle on the offscreen platform, and what it then shows is printed.

#include "app/CommandLine.h"
#include "app/record/QueryOutcome.h"

#include <cstdio>
#include <optional>
#include <string>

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
