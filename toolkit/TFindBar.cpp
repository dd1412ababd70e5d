/*
 * Builds the bar's widgets and turns typing, clicks and keys into calls of the owner's callbacks.
 * A changed text or case box runs OnSearch through one shared slot, while Enter, F3 and the arrow
 * buttons meet in Next. The answer comes back through ShowMatches, which words the counts and
 * hands them to SetStatus. FWrapNote links the two directions: a new search or step clears it
 * before the callback runs, so NoteWrapped has to come after that and before ShowMatches.
 */
#include "toolkit/TFindBar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QStyle>
#include <QToolButton>

TFindBar::TFindBar(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("FindBar"));
    setAccessibleName(tr("Find"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    auto* label = new QLabel(tr("F&ind:"), this);
    FEdit = new QLineEdit(this);
    FEdit->setObjectName(QStringLiteral("FindEdit"));
    FEdit->setAccessibleName(tr("Find"));
    label->setBuddy(FEdit);
    FPrevious = new QToolButton(this);
    FPrevious->setObjectName(QStringLiteral("FindPrevious"));
    FPrevious->setArrowType(Qt::UpArrow);
    FPrevious->setAccessibleName(tr("Previous match"));
    FPrevious->setToolTip(tr("Previous match (Shift+F3)"));
    FNext = new QToolButton(this);
    FNext->setObjectName(QStringLiteral("FindNext"));
    FNext->setArrowType(Qt::DownArrow);
    FNext->setAccessibleName(tr("Next match"));
    FNext->setToolTip(tr("Next match (F3)"));
    FMatchCase = new QCheckBox(tr("&Match case"), this);
    FMatchCase->setObjectName(QStringLiteral("FindMatchCase"));
    FStatus = new QLabel(this);
    FStatus->setObjectName(QStringLiteral("FindStatus"));
    FStatus->setAccessibleName(tr("Find status"));
    // Room for two seven-digit counts keeps the neighbouring widgets from shifting as the numbers
    // grow.
    FStatus->setMinimumWidth(
        FStatus->fontMetrics().horizontalAdvance(QStringLiteral("0000000 of 0000000")));
    FClose = new QToolButton(this);
    FClose->setObjectName(QStringLiteral("FindClose"));
    FClose->setAutoRaise(true);
    FClose->setAccessibleName(tr("Close find bar"));
    FClose->setToolTip(tr("Close (Escape)"));
    layout->addWidget(label);
    layout->addWidget(FEdit, 1);
    layout->addWidget(FPrevious);
    layout->addWidget(FNext);
    layout->addWidget(FMatchCase);
    layout->addWidget(FStatus);
    layout->addWidget(FClose);
    setFocusProxy(FEdit);
    FEdit->installEventFilter(this);

    // The old note goes before the callback, so that a wrap noted from within OnSearch is kept.
    const auto search = [this] {
        FWrapNote.clear();
        if (OnSearch)
            OnSearch();
    };
    connect(FEdit, &QLineEdit::textChanged, this, search);
    connect(FMatchCase, &QCheckBox::toggled, this, search);
    connect(FPrevious, &QToolButton::clicked, this, [this] { Next(true); });
    connect(FNext, &QToolButton::clicked, this, [this] { Next(false); });
    connect(FClose, &QToolButton::clicked, this, [this] { Close(); });
    // An explicit hide keeps the bar out of sight when its parent is shown, and it is the state
    // that Close asks isHidden about.
    hide();
}

void TFindBar::showEvent(QShowEvent* Event) {
    // Both icons come from the desktop's icon theme, whose lookup loads Qt's
    // image plugins: a window starts without them, as its bar is hidden.
    if (FClose->icon().isNull()) {
        FClose->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
        FEdit->setClearButtonEnabled(true);
    }
    QWidget::showEvent(Event);
}

QString TFindBar::Text() const {
    return FEdit->text();
}

bool TFindBar::MatchCase() const {
    return FMatchCase->isChecked();
}

// The text does not change here, so opening runs no OnSearch; an owner that wants fresh matches
// starts that search itself.
void TFindBar::Open() {
    show();
    raise();
    FEdit->setFocus(Qt::ShortcutFocusReason);
    FEdit->selectAll();
}

// A bar that is hidden already returns early, so OnClose runs once per closing. isHidden looks at
// the bar's own state, so a bar opened in a window not yet shown can still be closed.
void TFindBar::Close() {
    if (isHidden())
        return;
    hide();
    if (OnClose)
        OnClose();
}

void TFindBar::SetStatus(const QString& Text) {
    if (FStatus->text() != Text)
        FStatus->setText(Text);
}

QString TFindBar::Status() const {
    return FStatus->text();
}

// Index counts from 1. Index 3 with Total 17 gives "3 of 17", or "3 of 17+" while counting goes
// on. "No matches" needs Complete: an unfinished count of 0 reads "0+ matches".
void TFindBar::ShowMatches(std::size_t Index, std::size_t Total, bool Complete) {
    QString text;
    if (Total == 0 && Complete)
        text = tr("No matches");
    else if (Index == 0 && Total == 1 && Complete)
        text = tr("1 match");
    else if (Index == 0)
        text = Complete ? tr("%1 matches").arg(Total) : tr("%1+ matches").arg(Total);
    else
        text =
            Complete ? tr("%1 of %2").arg(Index).arg(Total) : tr("%1 of %2+").arg(Index).arg(Total);
    SetStatus(FWrapNote.isEmpty() ? text : FWrapNote + QStringLiteral(" ") + text);
}

void TFindBar::NoteWrapped(bool Backward) {
    FWrapNote = Backward ? tr("Wrapped to the end:") : tr("Wrapped to the start:");
}

// With an empty field the note is still cleared, but OnNext does not run.
void TFindBar::Next(bool Backward) {
    FWrapNote.clear();
    if (OnNext && !FEdit->text().isEmpty())
        OnNext(Backward);
}

bool TFindBar::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == FEdit && Event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(Event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            Next(key->modifiers() & Qt::ShiftModifier);
            // The key stops here, so the field does not handle Enter as well.
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

// Gets the keys that the focused child leaves unhandled. Escape counts only without modifiers; F3
// works with any of them, and Shift alone turns it backward.
void TFindBar::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
        Close();
        Event->accept();
        return;
    }
    if (Event->key() == Qt::Key_F3) {
        Next(Event->modifiers() & Qt::ShiftModifier);
        Event->accept();
        return;
    }
    QWidget::keyPressEvent(Event);
}
