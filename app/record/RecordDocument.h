#pragma once

// The shown record as a printed document: a title, the number asked for, the
// host, the date and time of the query, the four values, the grid as a table
// (its header row on every page, long cells wrapped, no row cut across pages
// unless it is taller than a page), the comments, and "Page n of m" at the
// foot of every page. The printer and the PDF file get the same pages.

#include <string>

struct QueryOutcome;
class QPageSize;
class QPagedPaintDevice;
class QWidget;

inline constexpr const char* RecordDocumentTitle = "Repair History";
// Captions of the boxes that say a print or a save failed.
inline constexpr const char* PrintErrorCaption = "Print Error!";
inline constexpr const char* PdfErrorCaption = "Save as PDF Error!";

// The paper of the user's locale (LC_PAPER: A4, Letter, ...); A4 when the
// locale names none.
QPageSize LocalePageSize();

// Paints the record on Device, one page after the other, inside the page
// layout's margins. False, with a one-line Error, when nothing could be
// painted on it (a printer or file that cannot be opened).
bool PaintRecord(const QueryOutcome& Record, QPagedPaintDevice& Device, std::string& Error);

// Writes the record as a PDF file to Path on the paper of the locale, in one
// step (a temporary file beside it renamed over it): Path is the old file or
// the whole new one. False, with a one-line Error, when it cannot be written.
bool WriteRecordPdf(const QueryOutcome& Record, const std::string& Path, std::string& Error);

// "Print...": the system's print dialog (through the toolkit's dialog seam),
// then the record to the chosen printer; a failure in a message box.
void PrintRecordWithDialog(const QueryOutcome& Record, QWidget* Parent);

// "Save as PDF...": a file dialog (through the dialog seam) for the file, then
// WriteRecordPdf; a failure in a message box.
void SaveRecordPdfWithDialog(const QueryOutcome& Record, QWidget* Parent);
