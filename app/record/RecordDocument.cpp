#include "app/record/RecordDocument.h"

#include "app/exchange/QueryDocuments.h"
#include "app/record/QueryOutcome.h"
#include "toolkit/Dialogs.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <langinfo.h>
#include <locale.h>
#include <vector>

namespace {

// The share of the page width each grid column gets: the window's widths,
// with room for an operation code of eight characters.
constexpr double ColumnShares[DetailGridColumns] = {110, 100, 80, 288, 92, 92};
// Margins of the PDF file, in millimetres (a printer has its own).
constexpr double PdfMarginMM = 15;

// A cell's text as one paragraph: its line breaks as line separators, which
// break a line of a text layout.
QString LayoutText(std::string_view Text) {
    QString text = QString::fromUtf8(Text.data(), qsizetype(Text.size()));
    text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    text.replace(QLatin1Char('\r'), QChar::LineSeparator);
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
}

QString QueryTimeText(std::int64_t Time) {
    if (Time == 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(Time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t"));
}

// One line of the document: a row of up to six cells side by side.
struct TRow {
    struct TCell {
        QString Text;
        double X = 0;
        double Width = 0;
        const QFont* Font = nullptr;
    };
    TCell Cells[DetailGridColumns];
    int Count = 0;
    bool Framed = false; // a row of the table: every cell in a frame
    bool Shaded = false; // the table's header row

    void Add(QString Text, double X, double Width, const QFont& Font) {
        Cells[Count++] = {std::move(Text), X, Width, &Font};
    }
};

// Lays the record out page by page. Walk runs twice: first without a
// painter, which measures every row and counts the pages, then with one,
// which paints them ("Page n of m" needs m on the first page).
class TRecordPages {
public:
    TRecordPages(const QueryOutcome& Record, const QPaintDevice& Device, QSizeF Area)
        : FRecord(Record), FDevice(Device), FArea(Area) {
        // Each character from the first of these fonts that has it: Latin,
        // Greek and Cyrillic from DejaVu Sans, CJK from WenQuanYi Micro Hei,
        // emoji (in black and white) and other symbols from Symbola. Qt's PDF
        // writer maps only characters of the Basic Multilingual Plane back to
        // text: emoji above it are drawn but read back from the file as nothing.
        FBody.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                           QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Symbola")});
        FBody.setPointSizeF(8.5);
        // No ligatures: "fi" is read back from the file as "f" and "i", not
        // as one sign. (Complex scripts are shaped all the same.)
        FBody.setStyleStrategy(QFont::PreferNoShaping);
        FBold = FBody;
        FBold.setBold(true);
        FTitle = FBold;
        FTitle.setPointSizeF(16);
        FBodyMetrics = QFontMetricsF(FBody, &Device);
        const double point = Device.logicalDpiY() / 72.0;
        FPadX = 3 * point;
        FPadY = 2 * point;
        FGap = 10 * point;
        FLine = FBodyMetrics.lineSpacing();
        TRow::TCell sample{QStringLiteral("Xg"), 0, FArea.width(), &FBody};
        QTextLayout layout(sample.Text, FBody, &Device);
        FOneLine = LayOut(layout, sample);
        FFooter = FLine + FGap;
        FBottom = FArea.height() - FFooter;
        double x = 0;
        double shares = 0;
        for (const double share : ColumnShares)
            shares += share;
        for (int col = 0; col < DetailGridColumns; ++col) {
            FColumnX[col] = x;
            FColumnWidth[col] = FArea.width() * ColumnShares[col] / shares;
            x += FColumnWidth[col];
        }
        for (const char* label :
             {"Repair History ID Number:", "Host:", "Queried:", "Repair Order Number:",
              "Date Opened:", "Date Closed:", "Mileage:"})
            FLabelWidth = std::max(
                FLabelWidth,
                QFontMetricsF(FBold, &Device).horizontalAdvance(QString::fromLatin1(label)));
        FLabelWidth += 2 * FPadX;
    }

    // The number of pages; Painter and Device null: only counted.
    int Walk(QPainter* Painter, QPagedPaintDevice* Device, int Pages) {
        FPainter = Painter;
        FPages = Pages;
        FPage = 1;
        FY = 0;
        FPageTop = 0;
        FItem = 0;
        FNewPage = [Device] { return !Device || Device->newPage(); };

        TRow title;
        title.Add(QString::fromLatin1(RecordDocumentTitle), 0, FArea.width(), FTitle);
        Place(title, false);
        FY += FGap / 2;
        const auto info = [this](const char* Label, const std::string& Value) {
            TRow row;
            row.Add(QString::fromLatin1(Label), 0, FLabelWidth, FBold);
            row.Add(LayoutText(Value), FLabelWidth, FArea.width() - FLabelWidth, FBody);
            Place(row, false);
        };
        info("Repair History ID Number:", FRecord.Number);
        info("Host:", FRecord.Host);
        info("Queried:", QueryTimeText(FRecord.QueryTime).toStdString());
        FY += FGap / 2;
        info("Repair Order Number:", FRecord.RepairNumber);
        info("Date Opened:", FRecord.DateOpened);
        info("Date Closed:", FRecord.DateClosed);
        info("Mileage:", FRecord.Mileage);
        FY += FGap;

        PlaceHeader();
        for (const auto& cells : FRecord.Rows) {
            // The empty row the grid keeps below the last line is left out.
            if (std::all_of(cells.begin(), cells.end(),
                            [](std::string_view Cell) { return Cell.empty(); }))
                continue;
            TRow row;
            row.Framed = true;
            for (int col = 0; col < DetailGridColumns; ++col)
                row.Add(std::size_t(col) < cells.size() ? LayoutText(cells[std::size_t(col)])
                                                        : QString(),
                        FColumnX[col], FColumnWidth[col], FBody);
            Place(row, true);
        }

        if (!FRecord.Comments.empty()) {
            FY += FGap;
            TRow heading;
            heading.Add(QStringLiteral("Comments:"), 0, FArea.width(), FBold);
            Place(heading, false);
            for (const std::string_view line : FRecord.Comments) {
                TRow row;
                row.Add(LayoutText(line), 0, FArea.width(), FBody);
                Place(row, false);
            }
        }
        EndPage();
        return FPage;
    }

    bool Failed() const { return FFailed; }

private:
    // Lays out the text of Cell; its height.
    double LayOut(QTextLayout& Layout, const TRow::TCell& Cell) const {
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        Layout.setTextOption(option);
        Layout.beginLayout();
        double y = 0;
        for (;;) {
            QTextLine line = Layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(std::max(1.0, Cell.Width - 2 * FPadX));
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        Layout.endLayout();
        return y;
    }

    // Most cells are short Latin text: the body font has every character of
    // it and it fits on one line, so it needs no text layout of its own (a
    // pixel to spare keeps rounding from deciding otherwise).
    bool OneLatinLine(const TRow::TCell& Cell) const {
        if (Cell.Font != &FBody)
            return false;
        for (const QChar c : Cell.Text)
            if (c.unicode() < 0x20 || c.unicode() >= 0x250)
                return false;
        return FBodyMetrics.horizontalAdvance(Cell.Text) <= Cell.Width - 2 * FPadX - 1;
    }

    double Measure(const TRow& Row) const {
        double height = 0;
        for (int i = 0; i < Row.Count; ++i) {
            if (OneLatinLine(Row.Cells[i])) {
                height = std::max(height, FOneLine);
                continue;
            }
            QTextLayout layout(Row.Cells[i].Text, *Row.Cells[i].Font, &FDevice);
            height = std::max(height, LayOut(layout, Row.Cells[i]));
        }
        return height + 2 * FPadY;
    }

    // The height of the next row: measured while counting, then remembered.
    double HeightOf(const TRow& Row) {
        if (!FPainter) {
            FHeights.push_back(Measure(Row));
            return FHeights.back();
        }
        return FHeights[FItem++];
    }

    // Paints Part of Row's height from From on, at FY.
    void Draw(const TRow& Row, double Height, double From, double Part) {
        if (!FPainter)
            return;
        FPainter->save();
        if (From > 0 || Part < Height)
            FPainter->setClipRect(QRectF(0, FY, FArea.width(), Part));
        FPainter->translate(0, FY - From);
        FPainter->setFont(FBody);
        for (int i = 0; i < Row.Count; ++i) {
            const TRow::TCell& cell = Row.Cells[i];
            if (Row.Framed) {
                const QRectF frame(cell.X, 0, cell.Width, Height);
                if (Row.Shaded)
                    FPainter->fillRect(frame, QColor(224, 224, 224));
                FPainter->drawRect(frame);
            }
            if (OneLatinLine(cell)) {
                FPainter->drawText(QPointF(cell.X + FPadX, FPadY + FBodyMetrics.ascent()),
                                   cell.Text);
                continue;
            }
            QTextLayout layout(cell.Text, *cell.Font, &FDevice);
            LayOut(layout, cell);
            layout.draw(FPainter, QPointF(cell.X + FPadX, FPadY));
        }
        FPainter->restore();
    }

    void Place(const TRow& Row, bool InTable) {
        const double height = HeightOf(Row);
        if (FY + height > FBottom && FY > FPageTop) {
            NewPage();
            if (InTable)
                PlaceHeader();
        }
        if (FY + height <= FBottom) {
            Draw(Row, height, 0, height);
            FY += height;
            return;
        }
        // Taller than a whole page: in slices of whole lines, page by page.
        for (double done = 0;;) {
            const double room = std::max(FLine, std::floor((FBottom - FY) / FLine) * FLine);
            const double part = std::min(height - done, room);
            Draw(Row, height, done, part);
            FY += part;
            done += part;
            if (done >= height)
                break;
            NewPage();
            if (InTable)
                PlaceHeader();
        }
    }

    void PlaceHeader() {
        TRow header;
        header.Framed = true;
        header.Shaded = true;
        for (int col = 0; col < DetailGridColumns; ++col)
            header.Add(QString::fromLatin1(DetailGridHeaders[col]), FColumnX[col],
                       FColumnWidth[col], FBold);
        if (FHeaderHeight == 0)
            FHeaderHeight = Measure(header);
        Draw(header, FHeaderHeight, 0, FHeaderHeight);
        FY += FHeaderHeight;
        FPageTop = FY;
    }

    void EndPage() {
        if (FPainter)
            FPainter->drawText(QRectF(0, FArea.height() - FLine, FArea.width(), FLine),
                               Qt::AlignHCenter | Qt::AlignBottom,
                               QStringLiteral("Page %1 of %2").arg(FPage).arg(FPages));
    }

    void NewPage() {
        EndPage();
        if (FPainter && !FNewPage())
            FFailed = true;
        ++FPage;
        FY = 0;
        FPageTop = 0;
    }

    const QueryOutcome& FRecord;
    const QPaintDevice& FDevice;
    const QSizeF FArea;
    QFont FBody, FBold, FTitle;
    QFontMetricsF FBodyMetrics{QFont()};
    double FPadX = 0, FPadY = 0, FGap = 0, FLine = 0, FOneLine = 0, FFooter = 0, FBottom = 0;
    double FColumnX[DetailGridColumns] = {};
    double FColumnWidth[DetailGridColumns] = {};
    double FLabelWidth = 0;
    double FHeaderHeight = 0;

    QPainter* FPainter = nullptr;
    std::function<bool()> FNewPage;
    int FPages = 0;
    int FPage = 1;
    double FY = 0;
    double FPageTop = 0; // below the repeated header: nothing placed on the page yet
    bool FFailed = false;
    std::vector<double> FHeights;
    std::size_t FItem = 0;
};

QString DocumentName(const QueryOutcome& Record) {
    return QString::fromLatin1(RecordDocumentTitle) + QLatin1Char(' ') +
           QString::fromStdString(Record.Number);
}

// A file name for the record: the number with anything but letters, digits,
// "-" and "." as "_".
QString DefaultPdfName(const QueryOutcome& Record) {
    QString name = QString::fromStdString(Record.Number);
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.')))
            c = QLatin1Char('_');
    return QStringLiteral("repair-history-") + name + QStringLiteral(".pdf");
}

} // namespace

QPageSize LocalePageSize() {
    const QPageSize a4(QPageSize::A4);
    locale_t paper = newlocale(LC_PAPER_MASK, "", locale_t(nullptr));
    if (!paper)
        return a4;
    // These two items are numbers (millimetres) in the place of the pointer.
    const auto number = [paper](nl_item Item) {
        return int(reinterpret_cast<std::uintptr_t>(nl_langinfo_l(Item, paper)) & 0xFFFF);
    };
    const int width = number(_NL_PAPER_WIDTH);
    const int height = number(_NL_PAPER_HEIGHT);
    freelocale(paper);
    if (width <= 0 || height <= 0)
        return a4;
    const QSizeF size(width, height);
    const QPageSize::PageSizeId id =
        QPageSize::id(size, QPageSize::Millimeter, QPageSize::FuzzyMatch);
    return id == QPageSize::Custom ? QPageSize(size, QPageSize::Millimeter) : QPageSize(id);
}

bool PaintRecord(const QueryOutcome& Record, QPagedPaintDevice& Device, std::string& Error) {
    const int dpi = Device.logicalDpiX();
    const QRectF area = Device.pageLayout().paintRectPixels(dpi);
    TRecordPages pages(Record, Device, area.size());
    const int count = pages.Walk(nullptr, nullptr, 0);
    QPainter painter;
    if (!painter.begin(&Device)) {
        Error = "The document could not be started on this printer or file.";
        return false;
    }
    pages.Walk(&painter, &Device, count);
    if (!painter.end() || pages.Failed()) {
        Error = "The document could not be finished on this printer or file.";
        return false;
    }
    return true;
}

bool WriteRecordPdf(const QueryOutcome& Record, const std::string& Path, std::string& Error) {
    QSaveFile file(QString::fromStdString(Path));
    if (!file.open(QIODevice::WriteOnly)) {
        Error = "Cannot write " + Path + ": " + file.errorString().toStdString();
        return false;
    }
    {
        QPdfWriter writer(&file);
        writer.setPageLayout(
            QPageLayout(LocalePageSize(), QPageLayout::Portrait,
                        QMarginsF(PdfMarginMM, PdfMarginMM, PdfMarginMM, PdfMarginMM),
                        QPageLayout::Millimeter));
        writer.setTitle(DocumentName(Record));
        writer.setCreator(QString::fromLatin1(RecordDocumentTitle));
        if (!PaintRecord(Record, writer, Error)) {
            file.cancelWriting();
            return false;
        }
    }
    if (!file.commit()) {
        Error = "Cannot write " + Path + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}

void PrintRecordWithDialog(const QueryOutcome& Record, QWidget* Parent) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(LocalePageSize());
    // Also the name "Print to File" offers: no "*" or "/" of the number in it.
    printer.setDocName(DefaultPdfName(Record).chopped(4));
    QPrintDialog dialog(&printer, Parent);
    // The whole record is printed: no page range, no selection.
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintCollateCopies |
                      QAbstractPrintDialog::PrintShowPageSize);
    if (ShowModal(dialog) != QDialog::Accepted)
        return;
    std::string error;
    if (!PaintRecord(Record, printer, error) || printer.printerState() == QPrinter::Error)
        ShowMessageBox(error.empty() ? "The printer reported an error." : error, PrintErrorCaption);
}

void SaveRecordPdfWithDialog(const QueryOutcome& Record, QWidget* Parent) {
    QFileDialog dialog(Parent, QStringLiteral("Save as PDF"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("PDF files (*.pdf)"));
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    dialog.setDirectory(folder);
    dialog.selectFile(DefaultPdfName(Record));
    if (ShowModal(dialog) != QDialog::Accepted)
        return;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return;
    std::string error;
    if (!WriteRecordPdf(Record, files.front().toStdString(), error))
        ShowMessageBox(error, PdfErrorCaption);
}
