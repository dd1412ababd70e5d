#pragma once

// The shown record as a printed document: a title, the number asked for, the
// host, the date and time of the query, the four values, the grid as a table
// (its header row on every page, long cells wrapped, no row cut across pages
// unless it is taller than a page), the comments, and "Page n of m" at the
// foot of every page. The printer and the PDF file get the same pages.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

struct QueryOutcome;
class QPageLayout;
class QPageSize;
class QPagedPaintDevice;
class QPrinter;
class QString;
class QWidget;

inline constexpr const char* RecordDocumentTitle = "Repair History";
// Captions of the boxes that say a print or a save failed.
inline constexpr const char* PrintErrorCaption = "Print Error!";
inline constexpr const char* PdfErrorCaption = "Save as PDF Error!";

// The Error of a document that was stopped by its TDocumentProgress.
inline constexpr const char* DocumentCancelledError = "Cancelled.";

// The page TDocumentProgress tells while a print job goes to the print server.
inline constexpr int SendingPage = -1;

// What another thread may do with a document being made: stop it (it stops
// within a page, and nothing of it is kept or sent) and hear of its pages.
struct TDocumentProgress {
    std::atomic<bool> Cancelled{false};
    // On the thread that makes the document: Page 0 while the pages are
    // counted, then each page as it is begun; SendingPage once the pages are
    // made and the job goes to the print server.
    std::function<void(int Page, int Pages)> OnPage;
    // On the same thread, when the pages are stopped before their end: drops
    // what a printer holds of them (set by the printer's side).
    std::function<void()> OnStopped;

    bool Stopped() const { return Cancelled.load(std::memory_order_relaxed); }
};

// The paper of the user's locale (LC_PAPER: A4, Letter, ...); A4 when the
// locale names none.
QPageSize LocalePageSize();

// Paints the record on Device, one page after the other, inside the page
// layout's margins. False, with a one-line Error, when nothing could be
// painted on it (a printer or file that cannot be opened), or when Progress
// stopped it (DocumentCancelledError).
bool PaintRecord(const QueryOutcome& Record, QPagedPaintDevice& Device, std::string& Error,
                 TDocumentProgress* Progress = nullptr);

// The PDF file's page: the paper of the locale, portrait, 15 mm margins.
QPageLayout RecordPdfLayout();

// Writes the record as a PDF file to Path (RecordPdfLayout's pages, or
// Layout's), through TSafeFile: only to a regular file or a new path, every
// step checked, and Path is then the old file or the whole new one. False,
// with a one-line Error ("Cannot write PATH: cause"), when it cannot be
// written.
bool WriteRecordPdf(const QueryOutcome& Record, const std::string& Path, std::string& Error);
bool WriteRecordPdf(const QueryOutcome& Record, const std::string& Path, const QPageLayout& Layout,
                    std::string& Error, TDocumentProgress* Progress = nullptr);

// The name a PDF file of the record is offered under:
// "repair-history-NUMBER.pdf", anything in the number but letters, digits,
// "-" and "." as "_".
QString RecordPdfFileName(const QueryOutcome& Record);

// Prints the record as Printer is set: "Print to File" through
// WriteRecordPdf (its page layout), a CUPS queue as a PDF job whose answer is
// checked (see SubmitPdfToCups), any other printer painted on. False with a
// one-line Error naming the cause. A job that Progress stops is not sent to
// CUPS, or is cancelled there when it already was.
bool PrintRecord(const QueryOutcome& Record, QPrinter& Printer, std::string& Error,
                 TDocumentProgress* Progress = nullptr);

// A printer the print dialog chose. Qt Print Support lives in the print
// module, loaded on first use, and so does the printer's deletion.
struct TPrinterDeleter {
    void operator()(QPrinter* Printer) const;
};
using TPrinterPtr = std::unique_ptr<QPrinter, TPrinterDeleter>;

// The system's print dialog (through the toolkit's dialog seam) for a
// printer of the locale's paper, the job named after the record. Null when
// the dialog was cancelled, or, with Error, when printing is not available.
TPrinterPtr ChoosePrinter(const QueryOutcome& Record, QWidget* Parent, std::string& Error);
