/*
 * Shows a table of texts as a Qt table view over a model of its own. Callers count rows from the
 * fixed row on, while the model and the view count normal rows alone, so Fixed is added or taken
 * off wherever the two meet. Writing cells or adding rows changes the tables at once but tells the
 * view later, through one queued Flush. Removing rows, and changing the columns or the fixed row,
 * is announced immediately. Code that needs the view up to date before the event loop runs calls
 * Flush first, as Repaint does.
 */
#include "toolkit/TAdvStringGrid.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaObject>
#include <QStyle>
#include <QToolTip>
#include <algorithm>
#include <string_view>
#include <vector>

// The cells: the fixed rows' (the horizontal header's texts) in Head, the
// normal rows' in Body, each cell a piece of a shared text or of the table's
// own text. The model shows the normal rows.
// Growth and cell changes are announced to views in one batch (Flush).
class TAdvStringGridModel : public QAbstractTableModel {
public:
    explicit TAdvStringGridModel(QObject* Parent) : QAbstractTableModel(Parent) {}

    // Declared before the tables, whose initialisers use them. Five rows with one fixed leave four
    // normal rows, the number FShownRows starts with.
    int Cols = 5;
    int Rows = 5;
    int Fixed = 1;
    TTextTable Head = MakeTable(Cols, Fixed);
    TTextTable Body = MakeTable(Cols, Rows - Fixed);

    static TTextTable MakeTable(int Cols, int Rows) {
        TTextTable table(Cols);
        table.SetRows(std::size_t(Rows));
        return table;
    }

    int rowCount(const QModelIndex& Parent = {}) const override {
        // The rows announced so far, not Rows - Fixed: Qt allows the count to change only between
        // a begin and an end call. After growing from 5 to 10 rows this stays 4 until Flush
        // inserts rows 4 to 8.
        return Parent.isValid() ? 0 : FShownRows;
    }
    int columnCount(const QModelIndex& Parent = {}) const override {
        return Parent.isValid() ? 0 : Cols;
    }

    QVariant data(const QModelIndex& Index, int Role) const override {
        if (!Index.isValid())
            return {};
        if (Role == Qt::TextAlignmentRole)
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        if (Role == Qt::AccessibleTextRole)
            return AccessibleText(Index.column(), Index.row() + Fixed);
        if (Role != Qt::DisplayRole)
            return {};
        // With one fixed row, the view's row 0 is the grid's row 1.
        return Text(Index.column(), Index.row() + Fixed);
    }

    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override {
        // Without a fixed row the base class supplies the header's text, the section's number.
        if (Orientation == Qt::Horizontal && Role == Qt::DisplayRole && Fixed > 0)
            return Text(Section, 0);
        if (Role == Qt::TextAlignmentRole)
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        return QAbstractTableModel::headerData(Section, Orientation, Role);
    }

    Qt::ItemFlags flags(const QModelIndex& Index) const override {
        return Index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    bool InRange(int ACol, int ARow) const {
        return ACol >= 0 && ACol < Cols && ARow >= 0 && ARow < Rows;
    }
    // No range check here: callers test InRange first or stay within the counts. The view refers
    // to the text where it is stored, so use it before the table is changed again.
    std::string_view Cell(int ACol, int ARow) const {
        return ARow < Fixed ? Head.Cell(std::size_t(ARow), ACol)
                            : Body.Cell(std::size_t(ARow - Fixed), ACol);
    }
    void SetCell(int ACol, int ARow, std::string_view Value) {
        if (ARow < Fixed)
            Head.SetCell(std::size_t(ARow), ACol, Value);
        else
            Body.SetCell(std::size_t(ARow - Fixed), ACol, Value);
    }

    QString Text(int ACol, int ARow) const {
        if (!InRange(ACol, ARow))
            return QString();
        const std::string_view text = Cell(ACol, ARow);
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }

    // A screen reader reads a cell with its column's header, and an empty
    // one as blank rather than as nothing.
    QString AccessibleText(int ACol, int ARow) const {
        const QString value = Text(ACol, ARow);
        const QString header = Fixed > 0 ? Text(ACol, 0) : QString();
        if (header.isEmpty())
            return value.isEmpty() ? QStringLiteral("blank") : value;
        // An empty cell under the header "Name" is read as "Name: blank".
        return header + QStringLiteral(": ") + (value.isEmpty() ? QStringLiteral("blank") : value);
    }

    // Shrinking is announced here, around the removal of the storage. Growth just changes Rows and
    // Body and leaves the insertion to Flush.
    void SetRows(int Value) {
        if (Value < Rows) {
            // Views must forget rows before their storage goes.
            Flush();
            // The Flush above has announced any growth still waiting, so FShownRows now matches
            // Body. Going from 10 rows to 3 with one fixed leaves 2 shown and removes the view's
            // rows 2 to 8.
            const int shown = std::max(Value - Fixed, 0);
            if (shown < FShownRows) {
                beginRemoveRows({}, shown, FShownRows - 1);
                FShownRows = shown;
                Rows = Value;
                Body.SetRows(std::size_t(std::max(Rows - Fixed, 0)));
                endRemoveRows();
            }
        }
        Rows = Value;
        Body.SetRows(std::size_t(std::max(Rows - Fixed, 0)));
        Changed();
    }

    // The normal rows become Table's rows (its columns made Cols).
    void TakeBody(TTextTable&& Table) {
        // Settles earlier growth, so that FShownRows and the old Body agree before they are
        // compared with the new table.
        Flush();
        Table.SetCols(Cols);
        const int rows = int(Table.Rows());
        // With 9 rows shown and 3 in Table, rows 3 to 8 are removed and the first 3 are announced
        // as changed later. As this is no model reset, the view can keep its selection in the rows
        // that stay. The old Body is trimmed too, because views may read it during endRemoveRows.
        if (rows < FShownRows) {
            beginRemoveRows({}, rows, FShownRows - 1);
            FShownRows = rows;
            Body.SetRows(std::size_t(rows));
            endRemoveRows();
        }
        Body = std::move(Table);
        // An empty table leaves no normal row at all, one fewer than SetRowCount allows.
        Rows = Fixed + rows;
        Changed();
    }

    void SetCols(int Value) {
        Flush();
        // A reset makes the view drop its selection and read all the counts anew, so FShownRows is
        // brought up to date inside it.
        beginResetModel();
        Head.SetCols(Value);
        Body.SetCols(Value);
        Cols = Value;
        FShownRows = std::max(Rows - Fixed, 0);
        endResetModel();
    }

    void SetFixed(int Value) {
        Flush();
        beginResetModel();
        // Rows move between the header and the body with their texts.
        TTextTable head = MakeTable(Cols, std::min(Value, Rows));
        TTextTable body = MakeTable(Cols, std::max(Rows - Value, 0));
        // Cell still reads through the old Fixed, Head and Body, so these are replaced only after
        // the loop. Going from one fixed row to none with 5 rows makes the header's texts the
        // first of 5 normal rows.
        for (int r = 0; r < Rows; ++r)
            for (int c = 0; c < Cols; ++c)
                (r < Value ? head.SetCell(std::size_t(r), c, Cell(c, r))
                           : body.SetCell(std::size_t(r - Value), c, Cell(c, r)));
        Head = std::move(head);
        Body = std::move(body);
        Fixed = Value;
        FShownRows = std::max(Rows - Fixed, 0);
        endResetModel();
    }

    // Something changed: tell the views once, when control returns to the
    // event loop.
    void Changed() {
        FDirty = true;
        // However many cells are written in one go, a single call waits in the queue. It is tied
        // to this model, so Qt discards it if the model is deleted first.
        if (FFlushQueued)
            return;
        FFlushQueued = true;
        QMetaObject::invokeMethod(
            this, [this] { Flush(); }, Qt::QueuedConnection);
    }

    void Flush() {
        // Cleared before the views are told, so that a change made in response queues a new Flush.
        // After a direct call the queued one still arrives, and does nothing unless something has
        // changed since.
        FFlushQueued = false;
        const int rows = std::max(Rows - Fixed, 0);
        // New rows are announced before dataChanged, whose range includes them. Fewer rows are not
        // handled here: SetRows and TakeBody announce removals themselves.
        if (rows > FShownRows) {
            beginInsertRows({}, FShownRows, rows - 1);
            FShownRows = rows;
            endInsertRows();
        }
        if (!FDirty)
            return;
        FDirty = false;
        if (Fixed > 0 && Cols > 0)
            emit headerDataChanged(Qt::Horizontal, 0, Cols - 1);
        // Which cells changed is not recorded, so the whole shown range is announced.
        if (FShownRows > 0 && Cols > 0)
            emit dataChanged(index(0, 0), index(FShownRows - 1, Cols - 1));
    }

private:
    // How many normal rows the views have been told of. Between calls it may lag behind Rows -
    // Fixed but does not exceed it, or views would ask for rows without storage.
    int FShownRows = 4;
    bool FDirty = false;
    bool FFlushQueued = false;
};

TAdvStringGrid::TAdvStringGrid(QWidget* Parent)
    : QTableView(Parent), FModel(new TAdvStringGridModel(this)),
      FCopyAction(new QAction(QStringLiteral("&Copy"), this)),
      FSelectAllAction(new QAction(QStringLiteral("Select &All"), this)) {
    setModel(FModel);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The keys are handled by the grid itself; the menu only shows them.
    FCopyAction->setShortcuts(QKeySequence::Copy);
    // This context ties the shortcut to the widget the action is added to, here the menu, so it
    // does not compete with the grid's key handling.
    FCopyAction->setShortcutContext(Qt::WidgetShortcut);
    FSelectAllAction->setShortcuts(QKeySequence::SelectAll);
    FSelectAllAction->setShortcutContext(Qt::WidgetShortcut);
    connect(FCopyAction, &QAction::triggered, this, [this] {
        // Looked up at each trigger, so OnCopy may be set after construction or left empty.
        if (OnCopy)
            OnCopy();
    });
    connect(FSelectAllAction, &QAction::triggered, this, [this] {
        // Rows added since the last Flush are unknown to the view and would be left out of the
        // selection.
        FModel->Flush();
        selectAll();
    });
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setSortingEnabled(false);
    setAlternatingRowColors(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setTabKeyNavigation(false);

    QPalette pal = palette();
    pal.setColor(QPalette::Base, QColor(192, 192, 192));
    setPalette(pal);

    QHeaderView* columns = horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setHighlightSections(false);
    columns->setSectionsClickable(false);
    // Otherwise the style's own minimum would widen columns meant to be narrower.
    columns->setMinimumSectionSize(1);
    columns->setDefaultSectionSize(64);

    QHeaderView* rows = verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);
    SetDefaultRowHeight(24);
}

// The model and the two actions are children of the grid, so Qt deletes them with it.
TAdvStringGrid::~TAdvStringGrid() = default;

int TAdvStringGrid::ColCount() const {
    return FModel->Cols;
}

void TAdvStringGrid::SetColCount(int Value) {
    Value = std::max(Value, 1);
    if (Value != FModel->Cols)
        FModel->SetCols(Value);
}

int TAdvStringGrid::RowCount() const {
    return FModel->Rows;
}

void TAdvStringGrid::SetRowCount(int Value) {
    // At least one normal row stays: a Value of 0 gives 2 rows with a fixed row and 1 without.
    Value = std::max(Value, FModel->Fixed + 1);
    if (Value != FModel->Rows)
        FModel->SetRows(Value);
}

int TAdvStringGrid::FixedRows() const {
    return FModel->Fixed;
}

void TAdvStringGrid::SetFixedRows(int Value) {
    // The header shows grid row 0 alone, so there is no place for a second fixed row.
    Value = std::clamp(Value, 0, 1);
    if (Value == FModel->Fixed)
        return;
    FModel->SetFixed(Value);
    horizontalHeader()->setVisible(Value > 0);
    // SetFixed keeps the total, so a grid of one row would now be all header; it grows to 2.
    if (FModel->Rows < Value + 1)
        FModel->SetRows(Value + 1);
}

std::string TAdvStringGrid::Cells(int ACol, int ARow) const {
    return std::string(CellText(ACol, ARow));
}

std::string_view TAdvStringGrid::CellText(int ACol, int ARow) const {
    // Reading outside the grid gives an empty text, just as SetCells ignores a write there.
    return FModel->InRange(ACol, ARow) ? FModel->Cell(ACol, ARow) : std::string_view();
}

void TAdvStringGrid::SetCells(int ACol, int ARow, std::string_view Value) {
    if (!FModel->InRange(ACol, ARow))
        return;
    FModel->SetCell(ACol, ARow, Value);
    FModel->Changed();
}

void TAdvStringGrid::SetNormalRows(TTextTable Rows) {
    FModel->TakeBody(std::move(Rows));
}

const TTextTable& TAdvStringGrid::NormalRows() const {
    // The live table, not a copy: later changes to the grid show through the reference.
    return FModel->Body;
}

void TAdvStringGrid::ClearNormalCells() {
    // Rows keeps its value, so the view loses no rows and is only told that the texts changed.
    FModel->Body.ClearFrom(0);
    FModel->Changed();
}

int TAdvStringGrid::DefaultColWidth() const {
    return horizontalHeader()->defaultSectionSize();
}

void TAdvStringGrid::SetDefaultColWidth(int Value) {
    horizontalHeader()->setDefaultSectionSize(Value);
}

int TAdvStringGrid::DefaultRowHeight() const {
    return verticalHeader()->defaultSectionSize();
}

void TAdvStringGrid::SetDefaultRowHeight(int Value) {
    verticalHeader()->setDefaultSectionSize(Value);
    // The header is the fixed row, so it gets the same height as the others.
    horizontalHeader()->setFixedHeight(Value);
}

int TAdvStringGrid::ColWidths(int ACol) const {
    return horizontalHeader()->sectionSize(ACol);
}

void TAdvStringGrid::SetColWidths(int ACol, int Value) {
    if (ACol >= 0 && ACol < FModel->Cols)
        horizontalHeader()->resizeSection(ACol, Value);
}

// The fixed row is drawn in the grid's own font, like the other rows.
void TAdvStringGrid::changeEvent(QEvent* Event) {
    QTableView::changeEvent(Event);
    if (Event->type() == QEvent::FontChange)
        horizontalHeader()->setFont(font());
}

std::vector<int> TAdvStringGrid::SelectedRows() const {
    std::vector<int> rows;
    // Works on ranges rather than single cells, so a large selection stays cheap to read. Ranges
    // come in no fixed order and may repeat a row, hence the sort and unique. The view's ranges 3
    // to 4 and 0 to 1, with one fixed row, give 1, 2, 4, 5.
    if (const QItemSelectionModel* selection = selectionModel())
        for (const QItemSelectionRange& range : selection->selection())
            for (int row = range.top(); row <= range.bottom(); ++row)
                rows.push_back(row + FModel->Fixed);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void TAdvStringGrid::AddMenuAction(QAction* Action) {
    // Only the pointer is kept, so the action must outlive every menu made from it.
    FMenuActions.push_back(Action);
}

QMenu* TAdvStringGrid::MakeContextMenu() {
    // The caller sees to the menu's deletion; otherwise each one would stay until the grid goes.
    // The actions do not belong to the menu and survive it.
    auto* menu = new QMenu(this);
    menu->setAccessibleName(QStringLiteral("Grid menu"));
    FCopyAction->setEnabled(!SelectedRows().empty());
    menu->addAction(FCopyAction);
    menu->addAction(FSelectAllAction);
    if (!FMenuActions.empty())
        menu->addSeparator();
    for (QAction* action : FMenuActions)
        menu->addAction(action);
    return menu;
}

void TAdvStringGrid::keyPressEvent(QKeyEvent* Event) {
    // Taken before the base class, which would put the current cell's text alone on the clipboard.
    if (Event->matches(QKeySequence::Copy)) {
        FCopyAction->trigger();
        Event->accept();
        return;
    }
    // Shift+F10 opens the context menu, as the menu key does.
    if ((Event->key() == Qt::Key_F10 && Event->modifiers() == Qt::ShiftModifier) ||
        (Event->key() == Qt::Key_Menu && Event->modifiers() == Qt::NoModifier)) {
        // Viewport coordinates, mapped to the screen below. With no current cell the rectangle is
        // invalid and the menu opens at the viewport's top left corner.
        const QRect current = visualRect(currentIndex());
        const QPoint at = current.isValid() ? current.bottomLeft() : QPoint(0, 0);
        QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, at, viewport()->mapToGlobal(at));
        contextMenuEvent(&menuEvent);
        Event->accept();
        return;
    }
    QTableView::keyPressEvent(Event);
}

void TAdvStringGrid::contextMenuEvent(QContextMenuEvent* Event) {
    QMenu* menu = MakeContextMenu();
    // popup returns while the menu is still open, so the menu has to delete itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(Event->globalPos());
    Event->accept();
}

bool TAdvStringGrid::CellIsCut(const QModelIndex& Index) const {
    const QString text = Index.data().toString();
    // A text with a line break counts as cut at any column width, so that the tooltip shows its
    // lines.
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
        return true;
    // The item delegate's margin on either side of the text.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    // With a style margin of 2, margin is 3, so a text 90 pixels wide needs a column of 96.
    return fontMetrics().horizontalAdvance(text) + 2 * margin > columnWidth(Index.column());
}

bool TAdvStringGrid::viewportEvent(QEvent* Event) {
    if (Event->type() != QEvent::ToolTip)
        return QTableView::viewportEvent(Event);
    const auto* help = static_cast<QHelpEvent*>(Event);
    const QModelIndex index = indexAt(help->pos());
    if (!index.isValid() || !CellIsCut(index)) {
        // Removes a tip still showing for another cell. Returning true ends the handling here,
        // without the base class.
        QToolTip::hideText();
        Event->ignore();
        return true;
    }
    // Shown as the plain text it is, its line breaks kept, a long line broken
    // between words at a readable width. The tooltip label would wrap rich
    // text at a narrow width of its own guessing: no blank is left to it.
    QString plain = index.data().toString();
    // Pairs go first, or each "\r\n" would become two line breaks.
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QFontMetrics metrics(QToolTip::font());
    constexpr int WrapWidth = 480;
    QStringList lines;
    for (const QString& line : plain.split(QLatin1Char('\n'))) {
        QString current;
        // Two blanks in a row yield an empty word, so "a  b" keeps both blanks when it fits on one
        // line.
        for (const QString& word : line.split(QLatin1Char(' '))) {
            const QString longer = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
            // A line is broken only when it already holds something, so a word wider than
            // WrapWidth stays whole on its own line.
            if (!current.isEmpty() && metrics.horizontalAdvance(longer) > WrapWidth) {
                lines << current;
                current = word;
            } else {
                current = longer;
            }
        }
        lines << current;
    }
    // Escaping comes first, or it would turn the ampersand of each "&nbsp;" into text.
    for (QString& line : lines)
        line = line.toHtmlEscaped().replace(QLatin1Char(' '), QLatin1String("&nbsp;"));
    const QString text =
        QStringLiteral("<p>") + lines.join(QLatin1String("<br>")) + QStringLiteral("</p>");
    // The rectangle makes Qt hide the tip once the mouse leaves this cell.
    QToolTip::showText(help->globalPos(), text, viewport(), visualRect(index));
    return true;
}

void TAdvStringGrid::Repaint() {
    // Flush comes first so that the painting, which happens at once, includes rows and texts still
    // waiting to be announced. The cells are drawn on the viewport, a widget of its own, so it is
    // repainted as well.
    FModel->Flush();
    repaint();
    viewport()->repaint();
}
