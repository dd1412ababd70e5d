#pragma once

// What the print module (app/record/module, a shared object of its own) does
// for RecordDocument: the printer, its dialog and the CUPS job. Qt Print
// Support and libcups (with what they bring: Kerberos, Avahi, GnuTLS) are
// loaded with it when the record is first printed, not at every start. The
// module lends the pages' making, the PDF's writing and the dialog seam from
// the program through TPrintLent, so it holds no copy of them. Program and
// module are built together, so the table is checked by its version alone.

#include <string>

struct QueryOutcome;
struct TDocumentProgress;
class QDialog;
class QPageLayout;
class QPageSize;
class QPagedPaintDevice;
class QPrinter;
class QString;
class QWidget;

// The program's side, as RecordDocument.h and the toolkit's dialog seam give it.
struct TPrintLent {
    bool (*PaintRecord)(const QueryOutcome& Record, QPagedPaintDevice& Device, std::string& Error,
                        TDocumentProgress* Progress);
    bool (*WriteRecordPdf)(const QueryOutcome& Record, const std::string& Path,
                           const QPageLayout& Layout, std::string& Error,
                           TDocumentProgress* Progress);
    int (*ShowModal)(QDialog& Dialog);
};

struct TPrintJobs {
    static constexpr int CurrentVersion = 2;
    int Version;
    // PrintRecord, with the job's title when the printer names none.
    bool (*Print)(const TPrintLent& Lent, const QueryOutcome& Record, QPrinter& Printer,
                  const QString& Title, std::string& Error, TDocumentProgress* Progress);
    // ChoosePrinter: a printer of PageSize named DocName, or null when the
    // dialog was cancelled; DeletePrinter frees it.
    QPrinter* (*ChoosePrinter)(const TPrintLent& Lent, QWidget* Parent, const QPageSize& PageSize,
                               const QString& DocName);
    void (*DeletePrinter)(QPrinter* Printer);
};

// The module's one exported symbol.
inline constexpr const char* PrintJobsSymbol = "rh_print_jobs";
using TPrintJobsEntry = const TPrintJobs* (*)();
inline constexpr const char* PrintModuleFile = "repair-history-print.so";
