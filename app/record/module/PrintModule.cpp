// The print module: the record on a printer, through Qt's print dialog and a
// CUPS job whose answer is seen; loaded by RecordDocument on first use (see
// PrintJobs.h).

#include "app/record/PrintJobs.h"
#include "app/record/RecordDocument.h"
#include "app/record/module/CupsJob.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrintEngine>
#include <QPrinter>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

namespace {

// The job options the print dialog chose, as CUPS names them.
TCupsOptions JobOptions(QPrinter& Printer) {
    TCupsOptions options;
    // What Qt's own dialog put on the printer for CUPS (pages per sheet,
    // banners, ...), as name and value pairs.
    constexpr auto CupsOptionsKey = QPrintEngine::PrintEnginePropertyKey(0xfe00);
    const QStringList pairs = Printer.printEngine()->property(CupsOptionsKey).toStringList();
    for (qsizetype i = 0; i + 1 < pairs.size(); i += 2)
        options.emplace_back(pairs[i].toStdString(), pairs[i + 1].toStdString());
    options.emplace_back("copies", std::to_string(std::max(1, Printer.copyCount())));
    options.emplace_back("collate", Printer.collateCopies() ? "true" : "false");
    switch (Printer.duplex()) {
    case QPrinter::DuplexNone:
        options.emplace_back("sides", "one-sided");
        break;
    case QPrinter::DuplexLongSide:
        options.emplace_back("sides", "two-sided-long-edge");
        break;
    case QPrinter::DuplexShortSide:
        options.emplace_back("sides", "two-sided-short-edge");
        break;
    case QPrinter::DuplexAuto:
        options.emplace_back("sides", Printer.pageLayout().orientation() == QPageLayout::Landscape
                                          ? "two-sided-short-edge"
                                          : "two-sided-long-edge");
        break;
    }
    if (Printer.colorMode() == QPrinter::GrayScale)
        options.emplace_back("print-color-mode", "monochrome");
    return options;
}

bool Print(const TPrintLent& Lent, const QueryOutcome& Record, QPrinter& Printer,
           const QString& Title, std::string& Error, TDocumentProgress* Progress) {
    const QString file = Printer.outputFileName();
    if (Printer.outputFormat() == QPrinter::PdfFormat || !file.isEmpty()) {
        if (file.isEmpty()) {
            Error = "No file was chosen to print to.";
            return false;
        }
        return Lent.WriteRecordPdf(Record, file.toStdString(), Printer.pageLayout(), Error,
                                   Progress);
    }
    if (Printer.printerName().isEmpty()) {
        if (Progress)
            Progress->OnStopped = [&Printer] { Printer.abort(); };
        if (!Lent.PaintRecord(Record, Printer, Error, Progress))
            return false;
        if (Printer.printerState() == QPrinter::Error) {
            Error = "The printer reported an error.";
            return false;
        }
        return true;
    }
    // A CUPS queue: the pages as a PDF file of the printer's paper, handed
    // over by us so that the server's answer is seen.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        Error = "No temporary folder for the print job: " + folder.errorString().toStdString();
        return false;
    }
    const std::string pdf = folder.filePath(QStringLiteral("job.pdf")).toStdString();
    if (!Lent.WriteRecordPdf(Record, pdf, Printer.pageLayout(), Error, Progress))
        return false;
    // "queue/instance" names an instance of the queue's settings.
    const std::string queue = Printer.printerName().section(QLatin1Char('/'), 0, 0).toStdString();
    const std::string title =
        Printer.docName().isEmpty() ? Title.toStdString() : Printer.docName().toStdString();
    if (Progress && Progress->OnPage)
        Progress->OnPage(SendingPage, 0);
    return SubmitPdfToCups(queue, pdf, title, JobOptions(Printer), Error, 20000, 3000,
                           Progress ? &Progress->Cancelled : nullptr);
}

QPrinter* ChoosePrinter(const TPrintLent& Lent, QWidget* Parent, const QPageSize& PageSize,
                        const QString& DocName) {
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setPageSize(PageSize);
    printer->setDocName(DocName);
    QPrintDialog dialog(printer.get(), Parent);
    // The whole record is printed: no page range, no selection.
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintCollateCopies |
                      QAbstractPrintDialog::PrintShowPageSize);
    if (Lent.ShowModal(dialog) != QDialog::Accepted)
        return nullptr;
    return printer.release();
}

void DeletePrinter(QPrinter* Printer) {
    delete Printer;
}

constexpr TPrintJobs Jobs{TPrintJobs::CurrentVersion, Print, ChoosePrinter, DeletePrinter};

} // namespace

extern "C" __attribute__((visibility("default"))) const TPrintJobs* rh_print_jobs() {
    return &Jobs;
}
