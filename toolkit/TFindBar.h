#pragma once

#include <QString>
#include <QWidget>
#include <cstddef>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

// A find bar: the text to find, "Match case", previous and next, what was
// found, and a close button. It finds nothing itself: its owner searches on
// OnSearch (the text or the case changed: find as one types), OnNext (Enter,
// F3, the arrow buttons; Backward with Shift or the up arrow) and tells what
// it found with SetStatus. Escape or the close button hides the bar and runs
// OnClose, where the owner gives the focus back to the text.
class TFindBar : public QWidget {
    Q_OBJECT
public:
    explicit TFindBar(QWidget* Parent = nullptr);

    QString Text() const;
    bool MatchCase() const;
    // Shows the bar with the focus in its field, its text selected.
    void Open();
    void Close();
    void SetStatus(const QString& Text);
    QString Status() const;
    // Says "n of m" (Index 0: "m matches"; a count not yet Complete: "m+"),
    // or "No matches", after the note of NoteWrapped if one was made since
    // the last search.
    void ShowMatches(std::size_t Index, std::size_t Total, bool Complete);
    // The search went past the text's end (or, Backward, its start).
    void NoteWrapped(bool Backward);

    std::function<void()> OnSearch;
    std::function<void(bool Backward)> OnNext;
    std::function<void()> OnClose;

    QLineEdit* Edit() const { return FEdit; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    void Next(bool Backward);

    QString FWrapNote;

    QLineEdit* FEdit;
    QCheckBox* FMatchCase;
    QToolButton* FPrevious;
    QToolButton* FNext;
    QLabel* FStatus;
    QToolButton* FClose;
};
