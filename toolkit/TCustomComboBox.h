#pragma once

#include "toolkit/Controls.h"
#include "toolkit/TStrings.h"

#include <QComboBox>
#include <optional>
#include <string>

class QInputMethodEvent;
class QKeyEvent;
class TCustomComboBox;

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList };

class TComboBoxItems : public TStrings {
public:
    explicit TComboBoxItems(TCustomComboBox& Box) : FBox(Box) {}
    int Count() const override;
    std::string Strings(int Index) const override;
    int Add(const std::string& S) override;
    void Clear() override;

private:
    TCustomComboBox& FBox;
};

// A combo box: with csDropDown (the default) and csSimple it has an edit part
// and a list, with csDropDownList only the list. Texts are UTF-8; selection
// positions count characters. Qt's own inline completion and its insertion of
// typed texts into the list are off, so the box does only what its handlers do.
class TCustomComboBox : public QComboBox {
    Q_OBJECT
public:
    // Owned by Owner; an owner that is a widget is also the parent window.
    explicit TCustomComboBox(QObject* Owner = nullptr);
    // Placed in, and owned by, the given parent window.
    explicit TCustomComboBox(QWidget* ParentWindow);

    std::string Text() const;
    // With an edit part sets the edit text; in the list-only style selects the
    // item with that text, if any.
    void SetText(const std::string& Value);
    int SelStart() const;
    // Puts the caret at Value with nothing selected.
    void SetSelStart(int Value);
    int SelLength() const;
    // Selects Value characters from the selection start.
    void SetSelLength(int Value);
    int ItemIndex() const { return currentIndex(); }
    // Selects item Value (−1: none); with an edit part the edit shows that
    // item's text, also when it was already the selected one.
    void SetItemIndex(int Value);
    TStrings& Items() { return FItems; }
    const TStrings& Items() const { return FItems; }
    TComboBoxStyle Style() const { return FStyle; }
    void SetStyle(TComboBoxStyle Value);
    bool Sorted() const { return FSorted; }
    // Sorted lists keep their items in order of their texts, ignoring case.
    void SetSorted(bool Value);
    int DropDownCount() const { return maxVisibleItems(); }
    void SetDropDownCount(int Value) { setMaxVisibleItems(Value); }
    int MaxLength() const { return FMaxLength; }
    // 0 means no limit.
    void SetMaxLength(int Value);

    // Raised for every change of the shown text (or, without an edit part, of
    // the selected item), whether by the user or by code.
    TNotifyEvent OnChange;
    // Raised when the user picks an item from the list.
    TNotifyEvent OnClick;

protected:
    // Runs for every character typed into the box, whether the list is open or
    // not and whether it comes from a key or from an input method (several
    // characters at once run it once each), with Backspace as 8 and
    // Ctrl+letter as its control code; Delete, arrows and other keys without a
    // character do not run it. Setting Key to 0 consumes the keystroke;
    // changing it types the character of the new byte instead.
    //
    // Key is the character's windows-1252 byte: ASCII and U+00A0 to U+00FF as
    // themselves, and the 27 other characters of that code page (the euro sign
    // as 0x80, curly quotes, dashes, Š, Ž, Œ and so on) as their bytes 0x80 to
    // 0x9F. A character that code page lacks (Cyrillic, Greek, CJK, emoji,
    // U+0080 to U+009F...) arrives as KeyWithoutByte, so that a handler that
    // refuses what it does not know refuses it too; left unchanged, the
    // character itself is typed. A handler may set any byte: 0x81, 0x8D,
    // 0x8F, 0x90 and 0x9D, which windows-1252 leaves unassigned, type U+0081
    // and so on, as on Windows.
    TKeyPressEvent OnKeyPress;

    void keyPressEvent(QKeyEvent* Event) override;
    void inputMethodEvent(QInputMethodEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    friend class TComboBoxItems;
    void Setup();
    void ListFollowsSelection();
    void ConfigureEdit();
    int SortedPlace(const QString& S) const;

    TComboBoxItems FItems{*this};
    TComboBoxStyle FStyle = csDropDown;
    bool FSorted = false;
    int FMaxLength = 0;
};

// What OnKeyPress receives for a typed character without a windows-1252 byte:
// an unassigned byte of that code page, which no keyboard types.
inline constexpr char KeyWithoutByte = '\x81';

// The windows-1252 byte of Code, if it has one.
std::optional<char> Windows1252Byte(char32_t Code);
// The character a windows-1252 byte stands for; the five unassigned bytes
// stand for the code points of the same number.
char32_t Windows1252Char(char Byte);

// The 8-bit character a key event types, if it types exactly one character:
// its windows-1252 byte or KeyWithoutByte (see OnKeyPress).
std::optional<char> TypedChar(const QKeyEvent& Event);
