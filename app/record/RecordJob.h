#pragma once

// Print and Save as PDF of a record on a worker thread, so that the window
// keeps painting while a long record is laid out and written. Its progress
// and its end come back to the thread that started it; Cancel stops it within
// a page. A save that is cancelled (or fails) leaves the file as it was and no
// temporary file; a print that is cancelled is not sent to the print server,
// or is cancelled there when it already was.

#include "app/record/QueryOutcome.h"
#include "app/record/RecordDocument.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class QEventLoop;
class QWidget;

class TRecordJob : public QObject {
public:
    // Writes Record as a PDF file to Path (WriteRecordPdf).
    static std::unique_ptr<TRecordJob> SavePdf(QueryOutcome Record, std::string Path);
    // Prints Record as Printer is set (PrintRecord).
    static std::unique_ptr<TRecordJob> Print(QueryOutcome Record, TPrinterPtr Printer);
    // Cancels a job still running and waits for its worker: within a page.
    ~TRecordJob() override;

    // On the starting thread, at most one call waiting at a time: Page 0
    // while the pages are counted, then the page being made of Pages, then
    // SendingPage while a print job goes to the print server.
    std::function<void(int Page, int Pages)> OnProgress;
    // On the starting thread, once, when the worker has ended; then, when it
    // failed, the failure box (ErrorCaption(), Error()). The job may not be
    // destroyed from within it.
    std::function<void()> OnFinished;

    // Asks the worker to stop; it ends within a page.
    void Cancel();
    // From the start until OnFinished has been called.
    bool Running() const { return FRunning; }
    // The job ended because Cancel asked it to (nothing was kept or sent).
    bool Cancelled() const { return FCancelled; }
    // Why it failed: empty when it succeeded or was cancelled.
    const std::string& Error() const { return FError; }
    const char* ErrorCaption() const { return FCaption; }
    // Runs the event loop until the job has finished, TimeoutMs at most;
    // whether it has.
    bool Wait(int TimeoutMs);

private:
    TRecordJob(QueryOutcome Record, const char* Caption);
    void Start(std::function<bool(std::string&)> Work);
    void Finish();

    QueryOutcome FRecord;
    const char* FCaption;
    TPrinterPtr FPrinter;
    TDocumentProgress FProgress;
    std::atomic<int> FPage{0}, FPages{0};
    std::atomic<bool> FProgressPosted{false};
    std::thread FWorker;
    bool FRunning = false;
    bool FCancelled = false;
    std::string FError;
    // The worker's outcome, read once it has ended.
    bool FDone = false;
    std::string FWorkerError;
    QEventLoop* FWaiting = nullptr;
};

// "Print...": the system's print dialog (through the toolkit's dialog seam),
// then the print job started; null when the dialog was cancelled. A failure
// shows "Print Error!" when the job ends.
std::unique_ptr<TRecordJob> PrintRecordWithDialog(const QueryOutcome& Record, QWidget* Parent);

// "Save as PDF...": a file dialog (through the dialog seam) for the file, then
// the save started; null when the dialog was cancelled. A failure shows
// "Save as PDF Error!" when the job ends.
std::unique_ptr<TRecordJob> SaveRecordPdfWithDialog(const QueryOutcome& Record, QWidget* Parent);
