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
class QDialog;
class QPageLayout;
class QPageSize;
class QPagedPaintDevice;
class QPrinter;
class QString;
class QWidget;

// The program's side, as RecordDocument.h and the toolkit's dialog seam give it.
struct TPrintLent {
    bool (*PaintRecord)(const QueryOutcome& Record, QPagedPaintDevice& Device, std::string& Error);
    bool (*WriteRecordPdf)(const QueryOutcome& Record, const std::string& Path,
                           const QPageLayout& Layout, std::string& Error);
    int (*ShowModal)(QDialog& Dialog);
    void (*ShowMessageBox)(const std::string& Text, const std::string& Caption);
};

struct TPrintJobs {
    static constexpr int CurrentVersion = 1;
    int Version;
    // PrintRecord, with the job's title when the printer names none.
    bool (*Print)(const TPrintLent& Lent, const QueryOutcome& Record, QPrinter& Printer,
                  const QString& Title, std::string& Error);
    // PrintRecordWithDialog: a printer of PageSize named DocName.
    void (*PrintWithDialog)(const TPrintLent& Lent, const QueryOutcome& Record, QWidget* Parent,
                            const QPageSize& PageSize, const QString& DocName,
                            const QString& Title);
};

// The module's one exported symbol.
inline constexpr const char* PrintJobsSymbol = "rh_print_jobs";
using TPrintJobsEntry = const TPrintJobs* (*)();
inline constexpr const char* PrintModuleFile = "repair-history-print.so";
