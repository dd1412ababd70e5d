#include "toolkit/TCustomComboBox.h"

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
    const QString Shown = FBox.currentText();
    FBox.insertItem(At, Text);
    // Qt selects the first item added to an empty list; the toolkit box does not.
    if (NoneSelected && FBox.currentIndex() >= 0) {
        const QSignalBlocker Block(&FBox);
        FBox.setCurrentIndex(-1);
        if (FBox.isEditable())
            FBox.setEditText(Shown);
    }
    return At;
}

void TComboBoxItems::Clear() {
    FBox.clear();
}

TCustomComboBox::TCustomComboBox(QObject* Owner) : QComboBox(qobject_cast<QWidget*>(Owner)) {
    if (Owner && !parent())
        connect(Owner, &QObject::destroyed, this, [this] { delete this; });
    Setup();
}

TCustomComboBox::TCustomComboBox(QWidget* ParentWindow) : QComboBox(ParentWindow) {
    Setup();
}

void TCustomComboBox::Setup() {
    setMaxVisibleItems(8);
    setInsertPolicy(QComboBox::NoInsert);
    setEditable(true);
    ConfigureEdit();
    connect(this, &QComboBox::editTextChanged, this, [this] {
        if (isEditable() && OnChange)
            OnChange(this);
    });
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        if (!isEditable() && OnChange)
            OnChange(this);
    });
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
    lineEdit()->setMaxLength(FMaxLength > 0 ? FMaxLength : 32767);
}

std::string TCustomComboBox::Text() const {
    return currentText().toStdString();
}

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
    const QString Shown = currentText();
    const QSignalBlocker Block(this);
    clear();
    addItems(Texts);
    setCurrentIndex(-1);
    if (isEditable())
        setEditText(Shown);
}

void TCustomComboBox::SetMaxLength(int Value) {
    FMaxLength = Value < 0 ? 0 : Value;
    ConfigureEdit();
}

// After every item that sorts before or equal to S, so equal texts keep the
// order they were added in.
int TCustomComboBox::SortedPlace(const QString& S) const {
    int At = count();
    while (At > 0 && QString::compare(itemText(At - 1), S, Qt::CaseInsensitive) > 0)
        --At;
    return At;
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
    const QString Text = Event.text();
    if (Text.size() != 1 || Text[0].unicode() > 0xFF)
        return std::nullopt;
    char16_t Code = Text[0].unicode();
    const auto Mods = Event.modifiers();
    if ((Mods & Qt::ControlModifier) && !(Mods & Qt::AltModifier)) {
        // Ctrl with a letter or one of @[\]^_ types its control code.
        const char16_t Upper = (Code >= 'a' && Code <= 'z') ? Code - 32 : Code;
        if (Upper >= '@' && Upper <= '_')
            Code = Upper & 0x1F;
    }
    return char(static_cast<unsigned char>(Code));
}

void TCustomComboBox::keyPressEvent(QKeyEvent* Event) {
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
    if (Key == *Typed) {
        QComboBox::keyPressEvent(Event);
        return;
    }
    QKeyEvent Replaced(QEvent::KeyPress, Key == '\b' ? Qt::Key_Backspace : Qt::Key_unknown,
                       Qt::NoModifier, QString(QChar::fromLatin1(Key)));
    QComboBox::keyPressEvent(&Replaced);
    Event->setAccepted(Replaced.isAccepted());
}
