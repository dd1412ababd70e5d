#include "app/record/RecordDocument.h"

#include "app/exchange/QueryDocuments.h"
#include "app/record/PrintJobs.h"
#include "app/record/QueryOutcome.h"
#include "toolkit/Dialogs.h"
#include "toolkit/ProgramModule.h"
#include "toolkit/TSafeFile.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <langinfo.h>
#include <locale.h>
#include <memory>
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
    TRecordPages(const QueryOutcome& Record, const QPaintDevice& Device, QSizeF Area,
                 TDocumentProgress* Progress)
        : FRecord(Record), FDevice(Device), FArea(Area), FProgress(Progress) {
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
        FSlice = 0;
        FNewPage = [Device] { return !Device || Device->newPage(); };
        Report();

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
            if (Stopped())
                return FPage;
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
                if (Stopped())
                    return FPage;
                TRow row;
                row.Add(LayoutText(line), 0, FArea.width(), FBody);
                Place(row, false);
            }
        }
        EndPage();
        return FPage;
    }

    bool Failed() const { return FFailed; }
    bool Stopped() const { return FProgress && FProgress->Stopped(); }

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

    // Paints Row whole at FY.
    void Draw(const TRow& Row, double Height) {
        if (!FPainter)
            return;
        FPainter->save();
        FPainter->translate(0, FY);
        FPainter->setFont(FBody);
        for (int i = 0; i < Row.Count; ++i) {
            const TRow::TCell& cell = Row.Cells[i];
            DrawFrame(Row, cell, 0, Height);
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

    void DrawFrame(const TRow& Row, const TRow::TCell& Cell, double Top, double Height) {
        if (!Row.Framed)
            return;
        const QRectF frame(Cell.X, Top, Cell.Width, Height);
        if (Row.Shaded)
            FPainter->fillRect(frame, QColor(224, 224, 224));
        FPainter->drawRect(frame);
    }

    // A row taller than a page, laid out once: each cell's layout (none for
    // a cell of one Latin line) and, per cell, the first line not drawn yet.
    struct TTallRow {
        std::vector<std::unique_ptr<QTextLayout>> Layouts;
        std::vector<int> Next;
    };

    TTallRow LayOutTall(const TRow& Row) const {
        TTallRow tall;
        for (int i = 0; i < Row.Count; ++i) {
            const TRow::TCell& cell = Row.Cells[i];
            if (OneLatinLine(cell)) {
                tall.Layouts.emplace_back();
            } else {
                tall.Layouts.push_back(
                    std::make_unique<QTextLayout>(cell.Text, *cell.Font, &FDevice));
                LayOut(*tall.Layouts.back(), cell);
            }
            tall.Next.push_back(0);
        }
        return tall;
    }

    // Where the slice of a tall row that starts at From (in the row) ends,
    // with Room to spare: the lowest line end within reach that cuts no line
    // of any cell, else the lowest line end within reach, else From + Room.
    double SliceEnd(const TTallRow& Tall, double From, double Room, double Height) const {
        const double limit = From + Room;
        if (Height <= limit)
            return Height;
        constexpr double Slack = 0.01;
        // The first line of Layout that ends below Y.
        const auto firstEndingBelow = [this](const QTextLayout& Layout, double Y) {
            int lo = 0, hi = Layout.lineCount();
            while (lo < hi) {
                const int mid = (lo + hi) / 2;
                const QTextLine line = Layout.lineAt(mid);
                if (FPadY + line.y() + line.height() <= Y + Slack)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            return lo;
        };
        std::vector<double> ends;
        for (const auto& layout : Tall.Layouts) {
            if (!layout)
                continue;
            for (int i = firstEndingBelow(*layout, From); i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const double bottom = FPadY + line.y() + line.height();
                if (bottom > limit + Slack)
                    break;
                ends.push_back(bottom);
            }
        }
        std::sort(ends.begin(), ends.end(), std::greater<>());
        const auto cutsNone = [&](double End) {
            for (const auto& layout : Tall.Layouts) {
                if (!layout)
                    continue;
                const int next = firstEndingBelow(*layout, End);
                if (next < layout->lineCount() && FPadY + layout->lineAt(next).y() < End - Slack)
                    return false;
            }
            return true;
        };
        for (const double end : ends)
            if (cutsNone(end))
                return end;
        return ends.empty() ? limit : ends.front();
    }

    // Paints the part [From, To) of a tall row at FY, Pad lower: the lines
    // that start in it, nothing else; the frames around the part.
    void DrawSlice(const TRow& Row, TTallRow& Tall, double From, double To, double Pad) {
        if (!FPainter)
            return;
        constexpr double Slack = 0.01;
        FPainter->save();
        // A line that another cell's line forced across the end is cut there.
        FPainter->setClipRect(QRectF(0, FY, FArea.width(), Pad + To - From));
        FPainter->setFont(FBody);
        const double top = FY + Pad - From;
        for (int i = 0; i < Row.Count; ++i) {
            const TRow::TCell& cell = Row.Cells[i];
            DrawFrame(Row, cell, FY, Pad + To - From);
            const QTextLayout* layout = Tall.Layouts[std::size_t(i)].get();
            int& next = Tall.Next[std::size_t(i)];
            if (!layout) {
                if (next == 0 && FPadY < To - Slack) {
                    FPainter->drawText(QPointF(cell.X + FPadX, top + FPadY + FBodyMetrics.ascent()),
                                       cell.Text);
                    next = 1;
                }
                continue;
            }
            // Drawn at its place on this page: no coordinate grows with the
            // row's height.
            for (; next < layout->lineCount(); ++next) {
                const QTextLine line = layout->lineAt(next);
                if (FPadY + line.y() >= To - Slack)
                    break;
                line.draw(FPainter, QPointF(cell.X + FPadX, top + FPadY));
            }
        }
        FPainter->restore();
    }

    void Place(const TRow& Row, bool InTable) {
        if (Stopped())
            return;
        const double height = HeightOf(Row);
        if (FY + height > FBottom && FY > FPageTop) {
            NewPage();
            if (InTable)
                PlaceHeader();
        }
        if (FY + height <= FBottom) {
            Draw(Row, height);
            FY += height;
            return;
        }
        // Taller than a whole page: laid out once, its lines drawn page by
        // page in slices that cut no line. The slices are found while
        // counting and kept for the painting.
        TTallRow tall = LayOutTall(Row);
        for (double done = 0;;) {
            // A part on a later page keeps the cell's padding above its lines.
            const double pad = done > 0 ? FPadY : 0;
            double end;
            if (!FPainter) {
                end = SliceEnd(tall, done, std::max(FLine, FBottom - FY - pad), height);
                FSlices.push_back(end);
            } else {
                end = FSlices[FSlice++];
            }
            DrawSlice(Row, tall, done, end, pad);
            FY += pad + end - done;
            done = end;
            if (done >= height || Stopped())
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
        Draw(header, FHeaderHeight);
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
        Report();
    }

    void Report() {
        if (FProgress && FProgress->OnPage)
            FProgress->OnPage(FPainter ? FPage : 0, FPages);
    }

    const QueryOutcome& FRecord;
    const QPaintDevice& FDevice;
    const QSizeF FArea;
    TDocumentProgress* const FProgress;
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
    std::vector<double> FSlices; // where each slice of a tall row ends
    std::size_t FSlice = 0;
};

QString DocumentName(const QueryOutcome& Record) {
    return QString::fromLatin1(RecordDocumentTitle) + QLatin1Char(' ') +
           QString::fromStdString(Record.Number);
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

QString RecordPdfFileName(const QueryOutcome& Record) {
    QString name = QString::fromStdString(Record.Number);
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.')))
            c = QLatin1Char('_');
    return QStringLiteral("repair-history-") + name + QStringLiteral(".pdf");
}

bool PaintRecord(const QueryOutcome& Record, QPagedPaintDevice& Device, std::string& Error,
                 TDocumentProgress* Progress) {
    const int dpi = Device.logicalDpiX();
    const QRectF area = Device.pageLayout().paintRectPixels(dpi);
    TRecordPages pages(Record, Device, area.size(), Progress);
    const int count = pages.Walk(nullptr, nullptr, 0);
    if (pages.Stopped()) {
        Error = DocumentCancelledError;
        return false;
    }
    QPainter painter;
    if (!painter.begin(&Device)) {
        Error = "The document could not be started on this printer or file.";
        return false;
    }
    pages.Walk(&painter, &Device, count);
    if (pages.Stopped()) {
        // A printer drops what it has; a file is discarded by its writer.
        if (Progress && Progress->OnStopped)
            Progress->OnStopped();
        painter.end();
        Error = DocumentCancelledError;
        return false;
    }
    if (!painter.end() || pages.Failed()) {
        Error = "The document could not be finished on this printer or file.";
        return false;
    }
    return true;
}

QPageLayout RecordPdfLayout() {
    return QPageLayout(LocalePageSize(), QPageLayout::Portrait,
                       QMarginsF(PdfMarginMM, PdfMarginMM, PdfMarginMM, PdfMarginMM),
                       QPageLayout::Millimeter);
}

bool WriteRecordPdf(const QueryOutcome& Record, const std::string& Path, std::string& Error) {
    return WriteRecordPdf(Record, Path, RecordPdfLayout(), Error);
}

bool WriteRecordPdf(const QueryOutcome& Record, const std::string& Path, const QPageLayout& Layout,
                    std::string& Error, TDocumentProgress* Progress) {
    TSafeFile file(Path);
    if (!file.Open()) {
        Error = file.Error();
        return false;
    }
    bool painted;
    {
        QPdfWriter writer(&file);
        writer.setPageLayout(Layout);
        writer.setTitle(DocumentName(Record));
        writer.setCreator(QString::fromLatin1(RecordDocumentTitle));
        painted = PaintRecord(Record, writer, Error, Progress);
    }
    if (Progress && Progress->Stopped()) {
        Error = DocumentCancelledError;
        file.Discard();
        return false;
    }
    // A failed write is the cause of whatever the painter saw.
    if (file.Failed() || !painted) {
        if (file.Failed())
            Error = file.Error();
        else
            Error = "Cannot write " + Path + ": " + Error;
        file.Discard();
        return false;
    }
    if (!file.Commit()) {
        Error = file.Error();
        return false;
    }
    return true;
}

namespace {

// The program's side of the print module.
const TPrintLent Lent{PaintRecord, WriteRecordPdf, ShowModal};

// The print module's jobs, loaded on first use; null with Error when it
// cannot be loaded.
const TPrintJobs* PrintJobs(std::string& Error) {
    static std::string error;
    static const TPrintJobs* const jobs =
        ProgramModuleJobs<TPrintJobs>(PrintModuleFile, PrintJobsSymbol, error);
    if (!jobs)
        Error = "Printing is not available: " + error;
    return jobs;
}

} // namespace

bool PrintRecord(const QueryOutcome& Record, QPrinter& Printer, std::string& Error,
                 TDocumentProgress* Progress) {
    const TPrintJobs* jobs = PrintJobs(Error);
    return jobs && jobs->Print(Lent, Record, Printer, DocumentName(Record), Error, Progress);
}

TPrinterPtr ChoosePrinter(const QueryOutcome& Record, QWidget* Parent, std::string& Error) {
    const TPrintJobs* jobs = PrintJobs(Error);
    if (!jobs)
        return nullptr;
    // Also the name "Print to File" offers: no "*" or "/" of the number in it.
    return TPrinterPtr(
        jobs->ChoosePrinter(Lent, Parent, LocalePageSize(), RecordPdfFileName(Record).chopped(4)));
}

void TPrinterDeleter::operator()(QPrinter* Printer) const {
    // A printer comes only from the module, so it is loaded.
    std::string error;
    if (const TPrintJobs* jobs = PrintJobs(error))
        jobs->DeletePrinter(Printer);
}
