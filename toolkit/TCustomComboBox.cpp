/*
 * Makes Qt's combo box show its handlers each typed character as one windows-1252 byte. Keys typed
 * at the box and characters typed into its open list both end in keyPressEvent, which turns the
 * character into a byte, runs OnKeyPress, and then drops the key, passes it on or types another in
 * its place. Text committed by an input method is split up and takes the same path. TComboBoxItems
 * presents the list as strings and asks SortedPlace where a new item goes while the box is sorted.
 * ConfigureEdit has to follow each setEditable call, as a new edit part starts with Qt's own
 * settings.
 */
#include "toolkit/TCustomComboBox.h"

#include <QAbstractItemView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>

int TComboBoxItems::Count() const {
    return FBox.count();
}

std::string TComboBoxItems::Strings(int Index) const {
    if (Index < 0 || Index >= FBox.count())
        return {};
    return FBox.itemText(Index).toStdString();
}

int TComboBoxItems::Add(const std::string& S) {
    const QString Text = QString::fromStdString(S);
    const int At = FBox.FSorted ? FBox.SortedPlace(Text) : FBox.count();
    const bool NoneSelected = FBox.currentIndex() < 0;
    // Taken before the insertion, because selecting the first item also overwrites the edit text.
    const QString Shown = FBox.currentText();
    FBox.insertItem(At, Text);
    // Qt selects the first item added to an empty list; the toolkit box does not.
    if (NoneSelected && FBox.currentIndex() >= 0) {
        const QSignalBlocker Block(&FBox);
        FBox.setCurrentIndex(-1);
        // Deselecting empties the edit part, so the text it held before the insertion is put back.
        if (FBox.isEditable())
            FBox.setEditText(Shown);
    }
    return At;
}

void TComboBoxItems::Clear() {
    FBox.clear();
}

// An owner that is not a widget cannot be the Qt parent, so the cast gives null and the box
// instead deletes itself when that owner is destroyed. With a null owner neither applies, and the
// creator has to delete the box.
TCustomComboBox::TCustomComboBox(QObject* Owner) : QComboBox(qobject_cast<QWidget*>(Owner)) {
    if (Owner && !parent())
        connect(Owner, &QObject::destroyed, this, [this] { delete this; });
    Setup();
}

TCustomComboBox::TCustomComboBox(QWidget* ParentWindow) : QComboBox(ParentWindow) {
    Setup();
}

void TCustomComboBox::Setup() {
    // Characters typed or committed into the open list come to the box
    // (eventFilter).
    view()->installEventFilter(this);
    setMaxVisibleItems(8);
    setInsertPolicy(QComboBox::NoInsert);
    setEditable(true);
    ConfigureEdit();
    // Picking an item in an editable box changes both the index and the edit text. Each of the two
    // connections therefore checks the style, so that one such change raises OnChange once.
    connect(this, &QComboBox::editTextChanged, this, [this] {
        if (isEditable() && OnChange)
            OnChange(this);
    });
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        if (!isEditable() && OnChange)
            OnChange(this);
    });
    // Qt emits activated only for a choice by the user, so setting the index from code does not
    // raise OnClick.
    connect(this, &QComboBox::activated, this, [this] {
        if (OnClick)
            OnClick(this);
    });
}

// Qt gives every new edit part an inline completer; the toolkit box has none.
void TCustomComboBox::ConfigureEdit() {
    if (!lineEdit())
        return;
    setCompleter(nullptr);
    // 32767 is QLineEdit's own default limit, and it stands in for 0, which means no limit here.
    lineEdit()->setMaxLength(FMaxLength > 0 ? FMaxLength : 32767);
}

std::string TCustomComboBox::Text() const {
    return currentText().toStdString();
}

// Without an edit part the match is exact and case-sensitive; a text that is not in the list gives
// index -1, which deselects the current item.
void TCustomComboBox::SetText(const std::string& Value) {
    const QString Text = QString::fromStdString(Value);
    if (isEditable())
        setEditText(Text);
    else
        setCurrentIndex(findText(Text, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

int TCustomComboBox::SelStart() const {
    const QLineEdit* Edit = lineEdit();
    if (!Edit)
        return 0;
    // QLineEdit reports -1 as the selection start when nothing is selected, so the caret position
    // is used then.
    return Edit->hasSelectedText() ? Edit->selectionStart() : Edit->cursorPosition();
}

void TCustomComboBox::SetSelStart(int Value) {
    if (QLineEdit* Edit = lineEdit())
        Edit->setCursorPosition(Value);
}

int TCustomComboBox::SelLength() const {
    const QLineEdit* Edit = lineEdit();
    return Edit ? int(Edit->selectedText().size()) : 0;
}

// Starts from the present selection or caret, so SetSelStart has to come first: on "abcdef", start
// 2 and then length 3 selects "cde".
void TCustomComboBox::SetSelLength(int Value) {
    if (QLineEdit* Edit = lineEdit())
        Edit->setSelection(SelStart(), Value);
}

void TCustomComboBox::SetItemIndex(int Value) {
    if (Value < -1 || Value >= count())
        Value = -1;
    setCurrentIndex(Value);
    if (isEditable())
        setEditText(Value >= 0 ? itemText(Value) : QString());
}

void TCustomComboBox::SetStyle(TComboBoxStyle Value) {
    FStyle = Value;
    setEditable(Value != csDropDownList);
    ConfigureEdit();
}

// Switching sorting on reorders the existing items and leaves none selected; switching it off
// leaves the order as it is.
void TCustomComboBox::SetSorted(bool Value) {
    if (Value == FSorted)
        return;
    FSorted = Value;
    if (!FSorted)
        return;
    QStringList Texts;
    for (int I = 0; I < count(); ++I)
        Texts.append(itemText(I));
    std::stable_sort(Texts.begin(), Texts.end(), [](const QString& A, const QString& B) {
        return QString::compare(A, B, Qt::CaseInsensitive) < 0;
    });
    // Read before clear, which empties the edit part. Signals are blocked during the rebuild, so
    // OnChange does not run for the passing states.
    const QString Shown = currentText();
    const QSignalBlocker Block(this);
    clear();
    addItems(Texts);
    setCurrentIndex(-1);
    if (isEditable())
        setEditText(Shown);
}

// The limit is kept even while there is no edit part, and SetStyle applies it when one appears.
void TCustomComboBox::SetMaxLength(int Value) {
    FMaxLength = Value < 0 ? 0 : Value;
    ConfigureEdit();
}

// After every item that sorts before or equal to S, so equal texts keep the
// order they were added in.
int TCustomComboBox::SortedPlace(const QString& S) const {
    // Searches from the end and relies on the list being in order already. With Apple, banana,
    // Cherry, adding BANANA passes Cherry, stops at banana and returns 2.
    int At = count();
    while (At > 0 && QString::compare(itemText(At - 1), S, Qt::CaseInsensitive) > 0)
        --At;
    return At;
}

namespace {

// Characters 0x80 to 0x9F of windows-1252; 0 where the byte is unassigned.
constexpr char16_t Windows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

QString OneChar(char32_t Code) {
    return QString::fromUcs4(&Code, 1);
}

} // namespace

std::optional<char> Windows1252Byte(char32_t Code) {
    if (Code < 0x80 || (Code >= 0xA0 && Code <= 0xFF))
        return char(static_cast<unsigned char>(Code));
    // U+20AC is entry 0 and gives 0x80. U+0081 matches no entry and has no byte.
    for (int I = 0; I < 32; ++I)
        if (Windows1252High[I] != 0 && Windows1252High[I] == Code)
            return char(static_cast<unsigned char>(0x80 + I));
    return std::nullopt;
}

char32_t Windows1252Char(char Byte) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test below as
    // ASCII, hence the cast.
    const unsigned char B = static_cast<unsigned char>(Byte);
    if (B < 0x80 || B >= 0xA0)
        return B;
    const char16_t C = Windows1252High[B - 0x80];
    return C != 0 ? C : B;
}

std::optional<char> TypedChar(const QKeyEvent& Event) {
    switch (Event.key()) {
    case Qt::Key_Backspace:
        return '\b';
    case Qt::Key_Delete:
        return std::nullopt;
    default:
        break;
    }
    // Counting code points rather than UTF-16 units lets an emoji stored as a surrogate pair count
    // as one character.
    const QList<uint> Codes = Event.text().toUcs4();
    if (Codes.size() != 1)
        return std::nullopt;
    char32_t Code = Codes[0];
    const auto Mods = Event.modifiers();
    // Ctrl together with Alt is left out because Windows reports AltGr that way, and AltGr types
    // ordinary characters.
    if ((Mods & Qt::ControlModifier) && !(Mods & Qt::AltModifier)) {
        // Ctrl with a letter or one of @[\]^_ types its control code.
        const char32_t Upper = (Code >= 'a' && Code <= 'z') ? Code - 32 : Code;
        // For Ctrl+A with the text "a", 0x61 becomes 0x41 and then 1. Text that already is a
        // control code lies below '@' and stays unchanged.
        if (Upper >= '@' && Upper <= '_')
            Code = Upper & 0x1F;
    }
    return Windows1252Byte(Code).value_or(KeyWithoutByte);
}

void TCustomComboBox::keyPressEvent(QKeyEvent* Event) {
    const QList<uint> Codes = Event->text().toUcs4();
    if (Codes.size() > 1 && OnKeyPress) {
        // Several characters from one key: each is typed, and seen, alone.
        for (const uint Code : Codes) {
            // Each event made here holds a single character, so the nested call does not come back
            // into this branch.
            QKeyEvent One(QEvent::KeyPress, Qt::Key_unknown, Event->modifiers(), OneChar(Code));
            keyPressEvent(&One);
        }
        Event->accept();
        return;
    }
    const std::optional<char> Typed = TypedChar(*Event);
    if (!Typed || !OnKeyPress) {
        QComboBox::keyPressEvent(Event);
        return;
    }
    char Key = *Typed;
    OnKeyPress(this, Key);
    if (Key == 0) {
        Event->accept();
        return;
    }
    // The original event goes on, so a character that arrived as KeyWithoutByte is typed as itself
    // and not as U+0081.
    if (Key == *Typed) {
        QComboBox::keyPressEvent(Event);
        return;
    }
    // The modifiers are dropped so that the new character is typed as plain text even if Ctrl was
    // held. A handler that turns ',' into '.' gets '.' typed.
    QKeyEvent Replaced(QEvent::KeyPress, Key == '\b' ? Qt::Key_Backspace : Qt::Key_unknown,
                       Qt::NoModifier, OneChar(Windows1252Char(Key)));
    QComboBox::keyPressEvent(&Replaced);
    Event->setAccepted(Replaced.isAccepted());
}

// Text an input method commits is typed character by character, so that
// OnKeyPress sees it as it sees keys. (The box, not its edit part, has the
// focus and passes input method events on.)
void TCustomComboBox::inputMethodEvent(QInputMethodEvent* Event) {
    // A commit that also replaces existing text goes to Qt whole, since single keystrokes cannot
    // express the replacement.
    if (!OnKeyPress || !lineEdit() || Event->commitString().isEmpty() ||
        Event->replacementLength() != 0) {
        QComboBox::inputMethodEvent(Event);
        return;
    }
    const QList<uint> Codes = Event->commitString().toUcs4();
    // Brings the composition up to date without the committed text, before its characters are
    // typed; leaving the text in would enter it twice.
    QInputMethodEvent Rest(Event->preeditString(), Event->attributes());
    QComboBox::inputMethodEvent(&Rest);
    for (const uint Code : Codes) {
        QKeyEvent One(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, OneChar(Code));
        keyPressEvent(&One);
    }
    Event->accept();
}

namespace {

// Whether a key typed into the open list is one the box takes: a character or
// Backspace, without Ctrl, Alt or Meta. Enter, Escape, arrows and the like stay
// with the list.
bool TypesIntoBox(const QKeyEvent& Event) {
    if (Event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    if (Event.key() == Qt::Key_Backspace)
        return true;
    const QString Text = Event.text();
    // Enter and Escape carry control characters as their text, so the lower bound keeps them with
    // the list.
    return !Text.isEmpty() && Text[0].unicode() >= 0x20 && Text[0].unicode() != 0x7f;
}

} // namespace

bool TCustomComboBox::eventFilter(QObject* Watched, QEvent* Event) {
    // While the list is open it receives the keys. Returning true keeps the list from also
    // handling a key the box has taken.
    if (Watched == view() && Event->type() == QEvent::KeyPress &&
        TypesIntoBox(*static_cast<QKeyEvent*>(Event))) {
        keyPressEvent(static_cast<QKeyEvent*>(Event));
        ListFollowsSelection();
        return true;
    }
    if (Watched == view() && Event->type() == QEvent::InputMethod &&
        !static_cast<QInputMethodEvent*>(Event)->commitString().isEmpty()) {
        inputMethodEvent(static_cast<QInputMethodEvent*>(Event));
        ListFollowsSelection();
        return true;
    }
    return QComboBox::eventFilter(Watched, Event);
}

// Typing can change the box's selection while the list is open, and this moves the list's
// highlight to match. With nothing selected the index is invalid and there is no row to scroll to.
void TCustomComboBox::ListFollowsSelection() {
    const QModelIndex Index = model()->index(currentIndex(), modelColumn(), rootModelIndex());
    view()->selectionModel()->setCurrentIndex(Index, QItemSelectionModel::ClearAndSelect);
    if (Index.isValid())
        view()->scrollTo(Index);
}
