/*
 * Runs the making of a PDF or a print on one worker thread and brings its results back as queued
 * calls on the job's own thread. The two factories build a job and hand Start the work; the worker
 * leaves its outcome in FDone and FWorkerError and posts Finish, which joins it, settles the
 * public state and reports. The thread that owns the job must therefore run an event loop, either
 * its usual one or the one in Wait. The dialog functions at the end ask for a target first and
 * start a job only when they get one.
 */
#include "app/record/RecordJob.h"

#include "toolkit/Dialogs.h"

#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QPageLayout>
#include <QStandardPaths>
#include <QTimer>

#include <exception>

TRecordJob::TRecordJob(QueryOutcome Record, const char* Caption)
    : FRecord(std::move(Record)), FCaption(Caption) {
    // Pages come faster than the window repaints: one call waits at a time,
    // and it tells the latest page.
    FProgress.OnPage = [this](int Page, int Pages) {
        FPage.store(Page);
        FPages.store(Pages);
        // The pages are stored before this flag is tested, and the queued call clears the flag
        // before it reads them. A page that comes in between is thus either read by that call or
        // posts a new one.
        if (FProgressPosted.exchange(true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                FProgressPosted.store(false);
                if (FRunning && OnProgress)
                    OnProgress(FPage.load(), FPages.load());
            },
            Qt::QueuedConnection);
    };
}

// The worker uses FRecord, FPrinter and FProgress, so it must end before they are destroyed. Calls
// still queued for the job are dropped with the QObject: OnFinished does not come for a job
// destroyed while running.
TRecordJob::~TRecordJob() {
    FProgress.Cancelled.store(true);
    if (FWorker.joinable())
        FWorker.join();
}

std::unique_ptr<TRecordJob> TRecordJob::SavePdf(QueryOutcome Record, std::string Path) {
    std::unique_ptr<TRecordJob> job(new TRecordJob(std::move(Record), PdfErrorCaption));
    TRecordJob* self = job.get();
    job->Start([self, Path = std::move(Path)](std::string& Error) {
        return WriteRecordPdf(self->FRecord, Path, RecordPdfLayout(), Error, &self->FProgress);
    });
    return job;
}

std::unique_ptr<TRecordJob> TRecordJob::Print(QueryOutcome Record, TPrinterPtr Printer) {
    std::unique_ptr<TRecordJob> job(new TRecordJob(std::move(Record), PrintErrorCaption));
    // Set before Start, because the worker reads it without a lock.
    job->FPrinter = std::move(Printer);
    TRecordJob* self = job.get();
    job->Start([self](std::string& Error) {
        return PrintRecord(self->FRecord, *self->FPrinter, Error, &self->FProgress);
    });
    return job;
}

// Called once per job: assigning to a thread that is still joinable ends the program.
void TRecordJob::Start(std::function<bool(std::string&)> Work) {
    FRunning = true;
    FWorker = std::thread([this, Work = std::move(Work)] {
        std::string error;
        bool done = false;
        // Nothing may leave the thread: the job ends as failed instead.
        try {
            done = Work(error);
        } catch (const std::exception& Failure) {
            error = std::string("The document could not be made: ") + Failure.what();
        } catch (...) {
            error = "The document could not be made.";
        }
        FDone = done;
        FWorkerError = std::move(error);
        // Posted last, after both results are written. Being queued, Finish cannot run before
        // Start has returned and FWorker is set.
        QMetaObject::invokeMethod(
            this, [this] { Finish(); }, Qt::QueuedConnection);
    });
}

void TRecordJob::Cancel() {
    FProgress.Cancelled.store(true);
}

void TRecordJob::Finish() {
    // The join makes the worker's plain fields readable here without a lock.
    FWorker.join();
    FRunning = false;
    // A cancel that came after the last page leaves the job done.
    FCancelled = !FDone && FProgress.Stopped();
    // A failure that left no error text ends with an empty FError too, and so shows no box.
    FError = FDone || FCancelled ? std::string() : FWorkerError;
    if (FWaiting)
        FWaiting->quit();
    const std::string error = FError;
    const std::string caption = FCaption;
    if (OnFinished)
        OnFinished();
    if (!error.empty())
        ShowMessageBox(error, caption);
}

bool TRecordJob::Wait(int TimeoutMs) {
    if (!FRunning)
        return true;
    // Finish arrives as an event on this thread, so blocking without a loop would keep it from
    // ever running. On a timeout the job goes on and false is returned.
    QEventLoop loop;
    QTimer::singleShot(TimeoutMs, &loop, &QEventLoop::quit);
    FWaiting = &loop;
    loop.exec();
    FWaiting = nullptr;
    return !FRunning;
}

std::unique_ptr<TRecordJob> PrintRecordWithDialog(const QueryOutcome& Record, QWidget* Parent) {
    std::string error;
    TPrinterPtr printer = ChoosePrinter(Record, Parent, error);
    // Null with an empty error is a cancelled dialog, which needs no box.
    if (!printer) {
        if (!error.empty())
            ShowMessageBox(error, PrintErrorCaption);
        return nullptr;
    }
    return TRecordJob::Print(Record, std::move(printer));
}

std::unique_ptr<TRecordJob> SaveRecordPdfWithDialog(const QueryOutcome& Record, QWidget* Parent) {
    QFileDialog dialog(Parent, QStringLiteral("Save as PDF"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("PDF files (*.pdf)"));
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    dialog.setDirectory(folder);
    dialog.selectFile(RecordPdfFileName(Record));
    if (ShowModal(dialog) != QDialog::Accepted)
        return nullptr;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return nullptr;
    return TRecordJob::SavePdf(Record, files.front().toStdString());
}
