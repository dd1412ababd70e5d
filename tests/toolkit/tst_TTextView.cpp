/*
 * Drives a TTextView with synthetic keys, mouse, wheel, menu and scroll bar input, then reads back
 * its text, caret, selection, scroll position and layout count. Nearly all tests build their own
 * TWindow, give the view a text and then call Show(), since keys and positions only mean something
 * once the view has its size and focus. A function ending in _data fills a table, and the function
 * of the same name runs once for each row of it. Views are not shared between tests, but the
 * clipboard and the wheel setting belong to the application, so tests set or restore them
 * themselves.
 */
#include "toolkit/Fonts.h"
#include "toolkit/TTextView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest>
#include <memory>
#include <string>

namespace {

// A window with a line edit, the view and another line edit, so that the
// focus has somewhere to go.
struct TWindow {
    // Held by value and declared first: the three widgets below are its children, so they are
    // deleted with it when a test returns, also when a failed check returns early.
    QWidget Window;
    // The pointers do not own anything. The widgets are created in this order, which is also the
    // order in which Tab visits them; tabLeaves depends on it.
    QLineEdit* Before = nullptr;
    TTextView* View = nullptr;
    QLineEdit* After = nullptr;

    // Size is the view's whole size. The viewport inside can be smaller, so tests work out rows
    // and columns from viewport(), not from this value.
    explicit TWindow(QSize Size = QSize(320, 240)) {
        auto* layout = new QVBoxLayout(&Window);
        Before = new QLineEdit(&Window);
        View = new TTextView(&Window);
        After = new QLineEdit(&Window);
        layout->addWidget(Before);
        layout->addWidget(View);
        layout->addWidget(After);
        // A fixed-pitch font, because mouseSelection and longLineWraps turn columns into pixels,
        // or pixels into columns, with the width of a single 'x'.
        View->setFont(DesignFont(QStringLiteral("Courier New"), 13));
        // Fixed, so that the layout cannot stretch the view and change how many rows a page has or
        // where lines wrap.
        View->setFixedSize(Size);
    }
    // Returns false when the window system does not activate the window in time. Callers wrap it
    // in QVERIFY, so the test stops there instead of failing later on a missing focus.
    bool Show() {
        Window.show();
        Window.activateWindow();
        if (!QTest::qWaitForWindowActive(&Window))
            return false;
        // Must come after the activation: focus shows up in QApplication::focusWidget() only in an
        // active window, and tabLeaves starts by checking it.
        View->setFocus();
        return true;
    }
};

QString Numbered(int Count) {
    QStringList lines;
    for (int i = 0; i < Count; ++i)
        lines << QString("line %1").arg(i);
    return lines.join('\n');
}

} // namespace

class TestTTextView : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the other slots, so the substitutions are in place before the
    // first TWindow asks for its font.
    void initTestCase() { InstallFontSubstitutions(); }

    void emptyText() {
        TWindow w;
        QVERIFY(w.Show());
        QCOMPARE(w.View->LineCount(), std::size_t(0));
        QCOMPARE(w.View->PlainText(), QString());
        QCOMPARE(w.View->SelectedText(), QString());
        // Keys and clicks on nothing do nothing.
        for (int key : {Qt::Key_Down, Qt::Key_End, Qt::Key_PageDown, Qt::Key_Backspace,
                        Qt::Key_Delete, Qt::Key_Left})
            QTest::keyClick(w.View, Qt::Key(key));
        QTest::keyClick(w.View, Qt::Key_A, Qt::ControlModifier);
        QTest::mouseClick(w.View->viewport(), Qt::LeftButton, {}, QPoint(50, 50));
        QTest::mouseDClick(w.View->viewport(), Qt::LeftButton, {}, QPoint(50, 50));
        QCOMPARE(w.View->PlainText(), QString());
        // The view was shown and got keys and clicks by now, so this also says that none of them
        // made a layout for a line that does not exist.
        QCOMPARE(w.View->LaidOutLines(), std::size_t(0));
        // Typing into it makes the first line.
        QTest::keyClicks(w.View, "hi");
        QCOMPARE(w.View->PlainText(), QString("hi"));
        QCOMPARE(w.View->LineCount(), std::size_t(1));
        w.View->Clear();
        QCOMPARE(w.View->LineCount(), std::size_t(0));
    }

    // A break separates lines, so the count is the number of breaks plus one: "a\nb\n\nc" has 3
    // breaks and 4 lines, and "a\n" has 2, the second one empty.
    void plainText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lines");
        QTest::newRow("one line") << "abc" << 1;
        QTest::newRow("lines") << "a\nb\n\nc" << 4;
        QTest::newRow("ends with a break") << "a\n" << 2;
        QTest::newRow("only a break") << "\n" << 2;
        QTest::newRow("Greek, CJK, emoji")
            << QString::fromUtf8("\xce\xb1\xce\xb2\xce\xb3\n\xe4\xb8\xad\xe6\x96\x87\n"
                                 "\xf0\x9f\x94\xa7 \xf0\x9f\x98\x80")
            << 3;
    }
    // The window is not shown here: setting, counting and reading lines have to work before the
    // view was ever laid out or painted.
    void plainText() {
        QFETCH(QString, text);
        QFETCH(int, lines);
        TWindow w;
        w.View->SetPlainText(text);
        QCOMPARE(w.View->LineCount(), std::size_t(lines));
        QCOMPARE(w.View->PlainText(), text);
        QCOMPARE(w.View->LineText(0), text.section('\n', 0, 0));
    }

    // Selections across lines are copied with the lines joined by '\n',
    // exactly as shown, non-ASCII text included.
    void selectAndCopy_data() {
        // Columns count UTF-16 units, not characters or bytes. In the last row the end column 2 is
        // just past the first emoji, which takes two units, so the copy stops before the second
        // emoji.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("fromLine");
        QTest::addColumn<int>("fromColumn");
        QTest::addColumn<int>("toLine");
        QTest::addColumn<int>("toColumn");
        QTest::addColumn<QString>("copied");
        QTest::newRow("inside a line") << "hello world" << 0 << 6 << 0 << 11 << "world";
        QTest::newRow("across lines") << "one\ntwo\nthree" << 0 << 1 << 2 << 3 << "ne\ntwo\nthr";
        QTest::newRow("backwards") << "one\ntwo\nthree" << 2 << 3 << 0 << 1 << "ne\ntwo\nthr";
        QTest::newRow("line breaks only") << "a\n\n\nb" << 0 << 1 << 3 << 0 << "\n\n\n";
        const QString mixed =
            QString::fromUtf8("\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1\n\xe6\x9d\xb1\xe4\xba\xac\n"
                              "\xf0\x9f\x94\xa7\xf0\x9f\x98\x80x");
        QTest::newRow("Greek to emoji") << mixed << 0 << 1 << 2 << 2
                                        << QString::fromUtf8("\xce\xb8\xce\xae\xce\xbd\xce\xb1\n"
                                                             "\xe6\x9d\xb1\xe4\xba\xac\n"
                                                             "\xf0\x9f\x94\xa7");
    }
    // The end point is reached by keys alone: first the line, then column 0, then to the right.
    // This works in both directions because the anchor stays where SetCursorPosition put it while
    // Shift is down.
    void selectAndCopy() {
        QFETCH(QString, text);
        QFETCH(int, fromLine);
        QFETCH(int, fromColumn);
        QFETCH(int, toLine);
        QFETCH(int, toColumn);
        QFETCH(QString, copied);
        TWindow w;
        w.View->SetPlainText(text);
        QVERIFY(w.Show());
        w.View->SetCursorPosition(std::size_t(fromLine), std::size_t(fromColumn));
        // Shift+Right/Left/Down extend the selection to the end point.
        while (w.View->CursorLine() != std::size_t(toLine))
            QTest::keyClick(w.View, toLine > fromLine ? Qt::Key_Down : Qt::Key_Up,
                            Qt::ShiftModifier);
        // Up and Down can end at a column that depends on the line lengths, so Home gives a known
        // start. For "hello world" from 6 to 11 the caret goes back to 0, past the anchor, then
        // right 11 times, which leaves "world" selected.
        QTest::keyClick(w.View, Qt::Key_Home, Qt::ShiftModifier);
        // Compared with < because one key press can move by two units over an emoji. If the caret
        // jumps past the wanted column, the loop still ends and the next check fails.
        while (w.View->CursorColumn() < std::size_t(toColumn))
            QTest::keyClick(w.View, Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(w.View->CursorColumn(), std::size_t(toColumn));
        QCOMPARE(w.View->SelectedText(), copied);
        // Emptied first, so that text left there by an earlier row cannot make the comparison
        // pass.
        QApplication::clipboard()->clear();
        QTest::keyClick(w.View, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), copied);
        QCOMPARE(w.View->PlainText(), text); // copying changes nothing
    }

    // The text ends with a break, so the last line is empty. Select All has to reach into that
    // line, or the copy would lose its final '\n'.
    void selectAllAndCopy() {
        TWindow w;
        const QString text = QString::fromUtf8("\xce\xb1\n\xe4\xb8\xad\n\xf0\x9f\x98\x80\n");
        w.View->SetPlainText(text);
        QVERIFY(w.Show());
        QTest::keyClick(w.View, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(w.View, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), text);
    }

    // A mouse drag selects from the press to the release; a double click
    // selects a word.
    void mouseSelection() {
        TWindow w;
        w.View->SetPlainText("alpha beta\ngamma delta\nepsilon");
        QVERIFY(w.Show());
        const int h = w.View->fontMetrics().lineSpacing();
        const int cw = w.View->fontMetrics().horizontalAdvance('x');
        QWidget* vp = w.View->viewport();
        // Gives a point one pixel inside the left edge of a character and half way down its row.
        // It holds only while nothing is scrolled and each line fits in one row, as these short
        // lines do.
        const auto at = [&](int Line, int Column) {
            return QPoint(4 + Column * cw + 1, 4 + Line * h + h / 2);
        };
        QTest::mousePress(vp, Qt::LeftButton, {}, at(0, 6));
        // Built by hand: a move is caused by no button, so the first is NoButton, while the second
        // says that the left one is held down. That is what makes it a drag.
        QMouseEvent move(QEvent::MouseMove, at(1, 5), vp->mapToGlobal(at(1, 5)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(vp, &move);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, at(1, 5));
        // From column 6 of "alpha beta" to column 5 of "gamma delta", so "beta", the break and
        // "gamma".
        QCOMPARE(w.View->SelectedText(), QString("beta\ngamma"));
        QTest::mouseDClick(vp, Qt::LeftButton, {}, at(1, 8));
        QCOMPARE(w.View->SelectedText(), QString("delta"));
        // Shift+click moves only the caret end. The anchor is still at the start of "delta", where
        // the double click left it, so the selection grows into the next line.
        QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, at(2, 3));
        QCOMPARE(w.View->SelectedText(), QString("delta\neps"));
    }

    // Keys come once without and once with Shift, with the same expected caret; Shift only decides
    // whether a selection is left. The lines -1 and -2 are marks for a page down and a page up,
    // which keyboard() replaces once the view has its real height.
    void keyboard_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("line"); // where the caret goes from line 50, column 3
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("selects");
        const int page = 0; // PageUp/PageDown: line counts come from the view's height
        Q_UNUSED(page);
        for (const bool shift : {false, true}) {
            const int mod = shift ? int(Qt::ShiftModifier) : 0;
            const QString s = shift ? " with Shift" : "";
            QTest::newRow(qPrintable("Home" + s)) << int(Qt::Key_Home) << mod << 50 << 0 << shift;
            QTest::newRow(qPrintable("End" + s)) << int(Qt::Key_End) << mod << 50 << 7 << shift;
            QTest::newRow(qPrintable("Ctrl+Home" + s))
                << int(Qt::Key_Home) << (mod | int(Qt::ControlModifier)) << 0 << 0 << shift;
            QTest::newRow(qPrintable("Ctrl+End" + s))
                << int(Qt::Key_End) << (mod | int(Qt::ControlModifier)) << 99 << 7 << shift;
            QTest::newRow(qPrintable("Up" + s)) << int(Qt::Key_Up) << mod << 49 << 3 << shift;
            QTest::newRow(qPrintable("Down" + s)) << int(Qt::Key_Down) << mod << 51 << 3 << shift;
            QTest::newRow(qPrintable("Left" + s)) << int(Qt::Key_Left) << mod << 50 << 2 << shift;
            QTest::newRow(qPrintable("Right" + s)) << int(Qt::Key_Right) << mod << 50 << 4 << shift;
            QTest::newRow(qPrintable("Page Down" + s))
                << int(Qt::Key_PageDown) << mod << -1 << 3 << shift;
            QTest::newRow(qPrintable("Page Up" + s))
                << int(Qt::Key_PageUp) << mod << -2 << 3 << shift;
        }
    }
    // The caret starts in the middle of 100 lines, so that a page fits both above and below it and
    // only the Ctrl rows reach an end of the text.
    void keyboard() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, line);
        QFETCH(int, column);
        QFETCH(bool, selects);
        TWindow w;
        w.View->SetPlainText(Numbered(100));
        QVERIFY(w.Show());
        w.View->SetCursorPosition(50, 3);
        // A page is the lines the view shows, less one kept in sight.
        const int page =
            std::max(1, (w.View->viewport()->height() - 4) / w.View->fontMetrics().lineSpacing()) -
            1;
        if (line == -1)
            line = 50 + page;
        else if (line == -2)
            line = 50 - page;
        QTest::keyClick(w.View, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(int(w.View->CursorLine()), line);
        QCOMPARE(int(w.View->CursorColumn()), column);
        QCOMPARE(w.View->HasSelection(), selects);
        // The caret is in sight.
        QVERIFY(w.View->FirstVisibleLine() <= w.View->CursorLine());
        // page + 1 is the number of rows in sight. Logical lines can be compared with it only
        // because these lines are too short to wrap.
        QVERIFY(w.View->CursorLine() < w.View->FirstVisibleLine() + std::size_t(page + 1));
        if (selects) {
            const int from = std::min(line, 50), to = std::max(line, 50);
            QCOMPARE(w.View->SelectedText().count('\n'), to - from);
        }
        // Moving without Shift drops the selection.
        QTest::keyClick(w.View, Qt::Key_Right);
        // This also covers Ctrl+End with Shift: there the caret is already at the end of the text
        // and cannot go right, yet the selection still has to go.
        QVERIFY(!w.View->HasSelection());
    }

    // A line longer than the view's width wraps into visual lines: Down and
    // Up move through them, the scroll bar still counts logical lines.
    void longLineWraps() {
        // The middle line is 40 words of 7 characters with their space, so 280 characters.
        // Counting the Down presses needed to leave it gives the number of rows it takes.
        TWindow w;
        QString words;
        for (int i = 0; i < 40; ++i)
            words += QString("word%1 ").arg(i, 2, 10, QChar('0'));
        w.View->SetPlainText("first\n" + words + "\nlast");
        QVERIFY(w.Show());
        QVERIFY(w.View->Wrap());
        QCOMPARE(w.View->horizontalScrollBar()->maximum(), 0);
        w.View->SetCursorPosition(1, 0);
        int downs = 0;
        // The limit of 100 ends the loop when the caret never leaves the line; the checks below
        // then fail instead of the test hanging.
        while (w.View->CursorLine() == 1 && downs < 100) {
            QTest::keyClick(w.View, Qt::Key_Down);
            ++downs;
        }
        const int chars =
            (w.View->viewport()->width() - 8) / w.View->fontMetrics().horizontalAdvance('x');
        // Divides rounding up. With 39 characters to a row, (280 + 38) / 39 gives 8. Two more rows
        // are accepted because a row can end before it is full.
        const int visual = (int(words.size()) + chars - 1) / chars;
        QVERIFY2(downs >= visual && downs <= visual + 2,
                 qPrintable(QString("%1 visual lines for %2").arg(downs).arg(visual)));
        QCOMPARE(w.View->CursorLine(), std::size_t(2));
        // End goes to the end of the visual line, not of the logical one.
        w.View->SetCursorPosition(1, 0);
        QTest::keyClick(w.View, Qt::Key_End);
        // The end of the first row lies strictly inside the logical line: past column 0, but short
        // of the 280 units of the whole line.
        QVERIFY(w.View->CursorColumn() > 0 && w.View->CursorColumn() < std::size_t(words.size()));

        // Without wrap the line is one row and a horizontal scroll bar shows.
        w.View->SetWrap(false);
        w.View->SetCursorPosition(1, 0);
        QTest::keyClick(w.View, Qt::Key_Down);
        QCOMPARE(w.View->CursorLine(), std::size_t(2));
        // The range is read only after the event loop had a turn and the view painted itself, so
        // it need not be up to date straight after SetWrap.
        QTest::qWait(1);
        w.View->viewport()->repaint();
        QVERIFY(w.View->horizontalScrollBar()->maximum() > 0);
    }

    // A single line of 1 MB is laid out in pieces: only those in sight.
    void megabyteLine() {
        // The text has no break, so it is one logical line. LaidOutLines() may still be 2, since
        // it counts laid out pieces and two of them can be in sight at once.
        TWindow w;
        std::string big;
        // Only the size ends this loop, so the text can be some bytes over 1 MB. The checks below
        // therefore use big.size() and no fixed number.
        for (int i = 0; big.size() < 1024 * 1024; ++i)
            big += "<V>" + std::to_string(i) + "</V>";
        TTextLines lines;
        lines.Append(MakeSharedText(big));
        w.View->SetLines(std::move(lines));
        QVERIFY(w.Show());
        w.View->viewport()->repaint();
        QCOMPARE(w.View->LineCount(), std::size_t(1));
        QVERIFY(w.View->LaidOutLines() <= 2);
        QTest::keyClick(w.View, Qt::Key_End, Qt::ControlModifier);
        // Byte count and column are the same here only because the text is pure ASCII, where one
        // byte is one UTF-16 unit.
        QCOMPARE(w.View->CursorColumn(), big.size());
        w.View->viewport()->repaint();
        QVERIFY2(w.View->LaidOutLines() <= 2, std::to_string(w.View->LaidOutLines()).c_str());
        // The caret is at the very end, so this selects the whole line. Its text has to come back
        // complete although only a few pieces were ever laid out.
        QTest::keyClick(w.View, Qt::Key_Home, Qt::ShiftModifier | Qt::ControlModifier);
        QCOMPARE(w.View->SelectedText().size(), qsizetype(big.size()));
        QCOMPARE(w.View->SelectedText().toStdString(), big);
        QCOMPARE(w.View->FirstVisibleLine(), std::size_t(0));
    }

    // Lines longer than a piece, cut where a piece would split a UTF-8
    // sequence, or made of bytes that are no UTF-8 at all: read, moved
    // through and copied exactly.
    void piecesOfALongLine_data() {
        // Units of 5, 7, 4 and 3 bytes. An emoji is one character of two UTF-16 units; a stray
        // continuation byte is read as one replacement character, hence one unit.
        QTest::addColumn<QByteArray>("unit"); // repeated to more than two pieces
        QTest::addColumn<int>("charUnits");   // UTF-16 units of one character
        QTest::newRow("Greek") << QByteArray("\xce\xb1\xce\xb2 ") << 1;
        QTest::newRow("CJK") << QByteArray("\xe4\xb8\xad\xe6\x96\x87x") << 1;
        QTest::newRow("emoji") << QByteArray("\xf0\x9f\x98\x80") << 2;
        QTest::newRow("continuation bytes only") << QByteArray("\x80\x80\x80") << 1;
    }
    // Qt's decoding of the whole line in one go is the reference. What the view puts together from
    // its pieces has to equal it, unit for unit.
    void piecesOfALongLine() {
        QFETCH(QByteArray, unit);
        QFETCH(int, charUnits);
        std::string line;
        // The line has over 100 bytes beyond two pieces, so both piece starts tested below lie
        // inside it, with room for the 12 key presses around each.
        while (line.size() < 2 * TTextView::PieceBytes + 100)
            line += unit.toStdString();
        const QString shown = QString::fromStdString(line);
        TWindow w;
        TTextLines lines;
        lines.AppendLine(MakeSharedText(line), 0, line.size());
        lines.AppendLine("next");
        w.View->SetLines(std::move(lines));
        QVERIFY(w.Show());
        w.View->viewport()->repaint();
        // Left from the next line's start: the long line's end.
        w.View->SetCursorPosition(1, 0);
        QTest::keyClick(w.View, Qt::Key_Left);
        QCOMPARE(w.View->CursorLine(), std::size_t(0));
        QCOMPARE(w.View->CursorColumn(), std::size_t(shown.size()));
        QTest::keyClick(w.View, Qt::Key_Home, Qt::ShiftModifier | Qt::ControlModifier);
        QCOMPARE(w.View->SelectedText(), shown);
        // A character at a time across each piece's start.
        for (const std::size_t piece : {std::size_t(1), std::size_t(2)}) {
            // The number of UTF-16 units in the bytes before the piece start, which is the column
            // of that start. It can be slightly off when the cut falls inside a character.
            const qsizetype near =
                QString::fromUtf8(line.data(), qsizetype(piece * TTextView::PieceBytes)).size();
            // Six characters before the piece start, rounded to whole characters. For an emoji
            // with near at 1000 this is (500 - 6) * 2 = 988, so the caret never starts between the
            // two halves of a pair, and 12 steps reach 1012, well past the start.
            const qsizetype from = (near / charUnits - 6) * charUnits;
            w.View->SetCursorPosition(0, std::size_t(from));
            for (int i = 0; i < 12; ++i)
                QTest::keyClick(w.View, Qt::Key_Right, Qt::ShiftModifier);
            QCOMPARE(w.View->SelectedText(), shown.mid(from, 12 * charUnits));
            // Left over the selection goes to its start.
            QTest::keyClick(w.View, Qt::Key_Left);
            // With a selection, Left goes to its start and does not step one further. The caret is
            // back at from, so the same 12 steps can be repeated without Shift.
            QCOMPARE(w.View->CursorColumn(), std::size_t(from));
            QVERIFY(!w.View->HasSelection());
            for (int i = 0; i < 12; ++i)
                QTest::keyClick(w.View, Qt::Key_Right);
            QCOMPARE(w.View->CursorColumn(), std::size_t(from + 12 * charUnits));
        }
        w.View->viewport()->repaint();
        // The caret has been near two piece starts and at both ends of the line by now; layouts of
        // places left behind must not have piled up.
        QVERIFY(w.View->LaidOutLines() <= 3);
    }

    // The wheel moves by visual lines, also through a wrapped line.
    void wheelThroughAWrappedLine() {
        TWindow w;
        QString words;
        for (int i = 0; i < 200; ++i)
            words += "word ";
        w.View->SetPlainText(words + "\n" + Numbered(100));
        QVERIFY(w.Show());
        // One visual line a notch.
        const int wheelLines = QApplication::wheelScrollLines();
        QApplication::setWheelScrollLines(1);
        // The setting belongs to the whole application. The guard puts it back also when a failed
        // check returns from the middle of the test.
        const auto restore = qScopeGuard([&] { QApplication::setWheelScrollLines(wheelLines); });
        const QPoint at = w.View->viewport()->rect().center();
        // One notch of a usual wheel is 120 in Qt's angle units. Negative Notches move towards the
        // end of the text, positive ones back to its start.
        const auto wheel = [&](int Notches) {
            QWheelEvent event(at, w.View->viewport()->mapToGlobal(at), QPoint(),
                              QPoint(0, 120 * Notches), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(w.View->viewport(), &event);
        };
        wheel(-1);
        QCOMPARE(w.View->FirstVisibleLine(), std::size_t(0)); // inside the wrapped line
        for (int i = 0; i < 200 && w.View->FirstVisibleLine() == 0; ++i)
            wheel(-1);
        QCOMPARE(w.View->FirstVisibleLine(), std::size_t(1));
        for (int i = 0; i < 100; ++i)
            wheel(-1);
        // Not past the last page.
        QCOMPARE(w.View->verticalScrollBar()->value(), w.View->verticalScrollBar()->maximum());
        QCOMPARE(int(w.View->FirstVisibleLine()),
                 101 - w.View->viewport()->height() / w.View->fontMetrics().lineSpacing());
        for (int i = 0; i < 100; ++i)
            wheel(1);
        QCOMPARE(w.View->FirstVisibleLine(), std::size_t(0));
    }

    // The scroll bar counts visual rows: the wheel moves the thumb through a
    // long wrapped line, and the thumb reaches every row of it.
    void thumbThroughAWrappedLine() {
        TWindow w;
        QString words;
        for (int i = 0; i < 2000; ++i)
            words += QString("w%1 ").arg(i % 10);
        w.View->SetPlainText(words + "\n" + Numbered(100));
        QVERIFY(w.Show());
        w.View->viewport()->repaint();
        QScrollBar* bar = w.View->verticalScrollBar();
        // Polled and not checked once, so the range may also be completed from the event loop. It
        // has to pass 150 for the values set below to be reachable.
        QTRY_VERIFY(bar->maximum() > 150);
        const int wheelLines = QApplication::wheelScrollLines();
        QApplication::setWheelScrollLines(1);
        const auto restore = qScopeGuard([&] { QApplication::setWheelScrollLines(wheelLines); });
        const QPoint at = w.View->viewport()->rect().center();
        // One notch down, kept in a variable because it is sent a second time after the loop.
        QWheelEvent event(at, w.View->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w.View->viewport(), &event);
        QCOMPARE(bar->value(), 1);
        QCOMPARE(w.View->FirstVisibleLine(), std::size_t(0));
        // Each value of the thumb shows a row further into the line.
        std::size_t before = 0;
        for (const int row : {10, 50, 100, 140}) {
            bar->setValue(row);
            w.View->viewport()->repaint();
            // A point in the top left corner, so this is the place where the first visible row
            // starts. Its byte has to grow with each value of the thumb, beginning above 0 at row
            // 10.
            const auto top = w.View->PositionAt(QPoint(6, 6));
            QCOMPARE(top.Line, std::size_t(0));
            QVERIFY2(top.Byte > before, qPrintable(QString::number(row)));
            before = top.Byte;
            // The keys and the thumb agree: a page down and up again.
            w.View->SetSelection(top, top);
            QCOMPARE(bar->value(), row);
            QTest::keyClick(w.View, Qt::Key_PageDown);
            QVERIFY(bar->value() > row);
            QTest::keyClick(w.View, Qt::Key_PageUp);
            QCOMPARE(bar->value(), row);
        }
        QApplication::sendEvent(w.View->viewport(), &event);
        // The last Page Up left the thumb at 140, so one more notch makes 141: wheel, keys and
        // thumb all count the same rows.
        QCOMPARE(bar->value(), 141);
        // At the maximum the last of the 101 lines, number 100, has to be at the bottom edge: the
        // range must not end too early after the long line.
        bar->setValue(bar->maximum());
        w.View->viewport()->repaint();
        QCOMPARE(w.View->PositionAt(QPoint(6, w.View->viewport()->height() - 6)).Line,
                 std::size_t(100));
    }

    // Without wrap the view follows the caret sideways.
    void noWrapFollowsTheCaret() {
        // The first line is by far the longest, so its end is also the end of the horizontal
        // range; that is why End has to land exactly on the maximum.
        TWindow w;
        w.View->SetWrap(false);
        w.View->SetPlainText(QString(500, 'x') + "\nshort");
        QVERIFY(w.Show());
        QTest::keyClick(w.View, Qt::Key_End);
        QVERIFY(w.View->horizontalScrollBar()->value() > 0);
        QCOMPARE(w.View->horizontalScrollBar()->value(), w.View->horizontalScrollBar()->maximum());
        QTest::keyClick(w.View, Qt::Key_Home);
        QCOMPARE(w.View->horizontalScrollBar()->value(), 0);
    }

    // Paste is expected in each row that can be edited because contextMenu() puts a text on the
    // clipboard first. Undo needs an edit: setting the text does not count as one.
    void contextMenu_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("select");
        QTest::addColumn<bool>("edit");
        QTest::addColumn<QString>("enabled"); // the enabled actions, in the menu's order
        QTest::newRow("nothing done") << false << false << false << "Paste,Select All";
        QTest::newRow("a selection")
            << false << true << false << "Cut,Copy,Paste,Delete,Select All";
        QTest::newRow("after an edit") << false << false << true << "Undo,Paste,Select All";
        QTest::newRow("read-only") << true << true << false << "Copy,Select All";
    }
    // Each action is there when the view may do it, enabled when it can act
    // now, with its shortcut shown.
    void contextMenu() {
        QFETCH(bool, readOnly);
        QFETCH(bool, select);
        QFETCH(bool, edit);
        QFETCH(QString, enabled);
        TWindow w;
        w.View->SetPlainText("one\ntwo");
        QVERIFY(w.Show());
        QApplication::clipboard()->setText("clip");
        // The edit and the selection come before SetReadOnly, because a read-only view takes no
        // typing.
        if (edit)
            QTest::keyClicks(w.View, "x");
        if (select) {
            w.View->SetCursorPosition(1, 0);
            QTest::keyClick(w.View, Qt::Key_End, Qt::ShiftModifier);
        }
        w.View->SetReadOnly(readOnly);
        // The test owns the menu, and the unique_ptr deletes it. It has to be a menu that is not
        // yet open, so that its actions can be looked at and triggered.
        std::unique_ptr<QMenu> menu(w.View->MakeContextMenu());
        QStringList all, on;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            // The '&' marks the mnemonic letter and is taken out, so that the expected names can
            // be written plainly.
            all << action->text().remove('&');
            if (action->isEnabled())
                on << action->text().remove('&');
            QVERIFY2(!action->shortcut().isEmpty(), qPrintable(action->text()));
        }
        // A read-only view leaves the editing actions out; otherwise all seven are there, and
        // those that cannot act now are only disabled.
        QCOMPARE(all, readOnly ? QStringList({"Copy", "Select All"})
                               : QStringList({"Undo", "Redo", "Cut", "Copy", "Paste", "Delete",
                                              "Select All"}));
        QCOMPARE(on.join(','), enabled);
        if (select) {
            // Copy and Delete act on the selection.
            menu->findChild<QAction*>("CopyAction")->trigger();
            QCOMPARE(QApplication::clipboard()->text(), QString("two"));
            if (!readOnly) {
                // Has to come after the copy, which needs the selection. Only "two" goes: the
                // break before it stays, so the text is "one\n" with an empty second line.
                menu->findChild<QAction*>("DeleteAction")->trigger();
                QCOMPARE(w.View->PlainText(), QString("one\n"));
                // A fresh menu, because the old one was made when there was nothing to undo yet.
                menu.reset(w.View->MakeContextMenu());
                menu->findChild<QAction*>("UndoAction")->trigger();
                QCOMPARE(w.View->PlainText(), QString("one\ntwo"));
            }
        }
        // The menu opens on the menu key without waiting for a choice.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(10, 10),
                                w.View->viewport()->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(w.View->viewport(), &event);
        // Polled, so the menu may open a little after the event was handled. It is closed at once,
        // so that no popup is left to catch the input of later tests.
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        QApplication::activePopupWidget()->close();
    }

    // A triple click selects the line (and becomes the primary selection
    // where there is one); a middle click pastes the primary selection.
    void tripleClickAndPrimarySelection() {
        TWindow w;
        w.View->SetPlainText("first line\nsecond line here\nthird");
        QVERIFY(w.Show());
        const QRect second = w.View->CharacterRect({1, 3});
        QVERIFY(!second.isEmpty());
        const QPoint at = second.center();
        QTest::mouseDClick(w.View->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(w.View->SelectedText(), QString("second"));
        // Follows the double click at the same point and within the double click interval, which
        // is what makes it the third click.
        QTest::mousePress(w.View->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(w.View->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(w.View->SelectedText(), QString("second line here"));
        // A press later is a single click again.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
        QTest::mouseClick(w.View->viewport(), Qt::LeftButton, {}, at);
        QVERIFY(!w.View->HasSelection());
        if (!QApplication::clipboard()->supportsSelection())
            QSKIP("no primary selection on this platform (the display tests cover it)");
        // Set only now, because the triple click above would have replaced it with the selected
        // line.
        QApplication::clipboard()->setText("pasted", QClipboard::Selection);
        QTest::mouseClick(w.View->viewport(), Qt::MiddleButton, {},
                          w.View->CharacterRect({2, 0}).center());
        QVERIFY(w.View->PlainText().contains("pasted"));
    }

    // The matches in any case are at 0:0, 0:11 and 1:0. The caret starts at 0:0, so the first step
    // backwards already wraps to 1:0. With matching case only 1:0 is left, and the second step
    // wraps round to that same match.
    void find_data() {
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<bool>("backward");
        QTest::addColumn<QString>("steps"); // line:byte selected at each step, W when it wrapped
        QTest::newRow("forwards") << false << false << "0:0 0:11 1:0 W0:0";
        QTest::newRow("backwards") << false << true << "W1:0 0:11 0:0 W1:0";
        QTest::newRow("matching case") << true << false << "1:0 W1:0";
    }
    // Matches of a text in any case (or its own), one after the other,
    // wrapping at the ends, with their number and count.
    void find() {
        QFETCH(bool, matchCase);
        QFETCH(bool, backward);
        QFETCH(QString, steps);
        TWindow w;
        w.View->SetPlainText("Alpha beta ALPHA\nalphabet");
        QVERIFY(w.Show());
        w.View->SetFindText("alpha", matchCase);
        // The counting runs from the event loop, so the count may be read only once FindCounted()
        // is true.
        QTRY_VERIFY(w.View->FindCounted());
        QCOMPARE(w.View->FindCount(), std::size_t(matchCase ? 1 : 3));
        QStringList seen;
        // Takes as many steps as the row lists and records where the anchor is, which is the start
        // of the match. The whole path is compared at the end.
        for (int i = 0; i < steps.split(' ').size(); ++i) {
            bool wrapped = false;
            QVERIFY(w.View->FindNext(backward, false, &wrapped));
            seen << QString("%1%2:%3")
                        .arg(wrapped ? "W" : "")
                        .arg(w.View->Anchor().Line)
                        .arg(w.View->Anchor().Byte);
            QCOMPARE(w.View->SelectedText().toLower(), QString("alpha"));
            // The index counts from 1. It is polled because the number of a match can be known
            // later than the match itself.
            QTRY_VERIFY(w.View->FindIndex() >= 1 && w.View->FindIndex() <= w.View->FindCount());
        }
        QCOMPARE(seen.join(' '), steps);
        // The match stays selected for Ctrl+C.
        QTest::keyClick(w.View, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text().toLower(), QString("alpha"));
        w.View->SetFindText("nowhere", false);
        // No match is reported by the return value. The counting still has to finish, with 0, and
        // not stay open.
        QVERIFY(!w.View->FindNext(false));
        QTRY_VERIFY(w.View->FindCounted());
        QCOMPARE(w.View->FindCount(), std::size_t(0));
    }

    // Megabytes: the first match is there at once; the count goes on
    // from the event loop and ends right; an edit counts again.
    void findInALargeText() {
        TWindow w;
        std::string text;
        const std::string line = "<Operation><Code>ABC</Code><Text>some words</Text></Operation>\n";
        std::size_t repeats = 0;
        // repeats ends up as the number of lines added. Each holds "<Code>" once, and "</Code>"
        // does not match because of its slash, so it is also the expected count.
        for (; text.size() < 16 * 1024 * 1024; ++repeats)
            text += line;
        text += "<Needle/>";
        TTextLines all;
        all.Append(MakeSharedText(std::move(text)), true);
        w.View->SetLines(std::move(all));
        QVERIFY(w.Show());
        QElapsedTimer clock;
        clock.start();
        w.View->SetFindText("<code>", false);
        // The event loop has not run since SetFindText, so this match has to be found without the
        // help of the background count.
        QVERIFY(w.View->FindNext(false, true));
        QVERIFY(clock.elapsed() < 500);
        QCOMPARE(w.View->SelectedText(), QString("<Code>"));
        // Holds only as long as nothing above lets the event loop run. It shows that FindNext did
        // not do the whole count before it returned.
        QVERIFY(!w.View->FindCounted());
        QTRY_VERIFY_WITH_TIMEOUT(w.View->FindCounted(), 30000);
        QCOMPARE(w.View->FindCount(), repeats);
        QCOMPARE(w.View->FindIndex(), std::size_t(1));
        w.View->SetFindText("needle", false);
        // The only match is at the very end of the 16 MB, and it has to be found before the new
        // count has started.
        QVERIFY(w.View->FindNext(false));
        QCOMPARE(w.View->SelectedText(), QString("Needle"));
        QTRY_VERIFY_WITH_TIMEOUT(w.View->FindCounted(), 30000);
        QCOMPARE(w.View->FindIndex(), std::size_t(1));
        QCOMPARE(w.View->FindCount(), std::size_t(1));
    }

    // 500,000 lines: at the end the view holds only a screenful of layouts.
    void manyLinesHoldAScreenful() {
        TWindow w;
        std::string text;
        for (int i = 0; i < 500000; ++i)
            text += "line " + std::to_string(i) + "\n";
        TTextLines lines;
        lines.Append(MakeSharedText(text));
        w.View->SetLines(std::move(lines));
        QVERIFY(w.Show());
        QCOMPARE(w.View->LineCount(), std::size_t(500001));
        // The rows that fit completely, plus one for a row cut off at the edge.
        const std::size_t screen =
            std::size_t(w.View->viewport()->height() / w.View->fontMetrics().lineSpacing()) + 1;
        QTest::keyClick(w.View, Qt::Key_End, Qt::ControlModifier);
        w.View->viewport()->repaint();
        QCOMPARE(w.View->CursorLine(), std::size_t(500000));
        QVERIFY(w.View->FirstVisibleLine() > 500000 - screen);
        QVERIFY2(w.View->LaidOutLines() <= screen, std::to_string(w.View->LaidOutLines()).c_str());
        // Thumb value and line number can be compared directly because each of these short lines
        // takes one row.
        QCOMPARE(w.View->verticalScrollBar()->value(), int(w.View->FirstVisibleLine()));
        w.View->verticalScrollBar()->setValue(250000);
        w.View->viewport()->repaint();
        QCOMPARE(w.View->FirstVisibleLine(), std::size_t(250000));
        QVERIFY(w.View->LaidOutLines() <= screen);
    }

    // Replacing the text while scrolled goes back to the top, with nothing
    // left of the old text.
    void replacedWhileScrolled() {
        // Puts the view, the caret and a selection deep into the old text, where the new text of
        // two lines has nothing at all.
        TWindow w;
        w.View->SetPlainText(Numbered(1000));
        QVERIFY(w.Show());
        w.View->ScrollToLine(900);
        w.View->SetCursorPosition(950, 2);
        QTest::keyClick(w.View, Qt::Key_Right, Qt::ShiftModifier);
        w.View->viewport()->repaint();
        QVERIFY(w.View->FirstVisibleLine() > 800);
        w.View->SetPlainText("short\ntext");
        QCOMPARE(w.View->FirstVisibleLine(), std::size_t(0));
        QCOMPARE(w.View->CursorLine(), std::size_t(0));
        QVERIFY(!w.View->HasSelection());
        QCOMPARE(w.View->verticalScrollBar()->value(), 0);
        w.View->viewport()->repaint();
        QVERIFY(w.View->LaidOutLines() <= 2);
        // Selecting to the end from wherever the caret is gives the whole new text only if the
        // caret really went back to the start.
        QTest::keyClick(w.View, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(w.View->SelectedText(), QString("short\ntext"));
    }

    // Lines added at the end do not move the view; the scroll bar grows.
    void appendKeepsTheView() {
        TWindow w;
        w.View->SetPlainText(Numbered(200));
        QVERIFY(w.Show());
        w.View->ScrollToLine(100);
        const int max = w.View->verticalScrollBar()->maximum();
        const auto more = MakeSharedText("a\nb\nc\n<x><y>");
        w.View->Append(more, 0, more->size(), true);
        w.View->AppendLine("own");
        QCOMPARE(w.View->FirstVisibleLine(), std::size_t(100));
        QCOMPARE(w.View->LineCount(), std::size_t(200 + 5 + 1));
        // Polled because the range may be brought up to date later than the lines. It grows by 6,
        // for 5 lines from Append and 1 from AppendLine.
        QTRY_COMPARE(w.View->verticalScrollBar()->maximum(), max + 6);
        QCOMPARE(w.View->LineText(204), QString("<y>"));
        QCOMPARE(w.View->LineText(205), QString("own"));
        // Also at the very end.
        QTest::keyClick(w.View, Qt::Key_End, Qt::ControlModifier);
        // With the caret on the last line the view is at its end. A new line must not pull it down
        // even then.
        const std::size_t top = w.View->FirstVisibleLine();
        w.View->AppendLine("more");
        QCOMPARE(w.View->FirstVisibleLine(), top);
    }

    void tabLeaves_data() {
        QTest::addColumn<bool>("forward");
        QTest::newRow("Tab") << true;
        QTest::newRow("Shift+Tab") << false;
    }
    void tabLeaves() {
        QFETCH(bool, forward);
        TWindow w;
        w.View->SetPlainText("text");
        QVERIFY(w.Show());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.View));
        // Shift+Tab reaches a widget as its own key, Backtab, with Shift still set, so sending Tab
        // with Shift would not be the same.
        QTest::keyClick(w.View, forward ? Qt::Key_Tab : Qt::Key_Backtab,
                        forward ? Qt::NoModifier : Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(forward ? w.After : w.Before));
        // The key was used to move the focus only; no tab character came into the text.
        QCOMPARE(w.View->PlainText(), QString("text"));
    }

    void editing_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>(
            "keys"); // letters typed; <E>nter, <B>ackspace, <D>elete, <S>elect right
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("caretLine");
        QTest::addColumn<int>("caretColumn");
        // Two more codes are used below: <W> is Ctrl+Backspace and <X> is Ctrl+Delete. Without the
        // brackets an X is just typed, as in the row that types over a selection.
        QTest::newRow("type") << "ac" << 0 << 1 << "b"
                              << "abc" << 0 << 2;
        QTest::newRow("Enter splits") << "abcd" << 0 << 2 << "<E>"
                                      << "ab\ncd" << 1 << 0;
        QTest::newRow("Enter at the end") << "ab\ncd" << 1 << 2 << "<E>x"
                                          << "ab\ncd\nx" << 2 << 1;
        QTest::newRow("Backspace across a line start") << "ab\ncd" << 1 << 0 << "<B>"
                                                       << "abcd" << 0 << 2;
        QTest::newRow("Backspace at the start") << "ab" << 0 << 0 << "<B>"
                                                << "ab" << 0 << 0;
        QTest::newRow("Delete at a line end") << "ab\ncd" << 0 << 2 << "<D>"
                                              << "abcd" << 0 << 2;
        QTest::newRow("Delete at the end") << "ab" << 0 << 2 << "<D>"
                                           << "ab" << 0 << 2;
        QTest::newRow("typing over a selection") << "abcdef" << 0 << 1 << "<S><S><S>X"
                                                 << "aXef" << 0 << 2;
        // A break is one step of the selection: from column 1 the three steps take "b", the break
        // and "c", so "a" and "d" are left and Enter puts a new break between them.
        QTest::newRow("Enter over a selection across lines") << "ab\ncd" << 0 << 1 << "<S><S><S><E>"
                                                             << "a\nd" << 1 << 0;
        // The caret starts at column 3, one unit for "a" and two for the emoji. Backspace has to
        // remove both units and must not leave half a pair.
        QTest::newRow("Backspace after an emoji")
            << QString::fromUtf8("a\xf0\x9f\x98\x80") << 0 << 3 << "<B>"
            << "a" << 0 << 1;
        QTest::newRow("Ctrl+Backspace deletes to the word's start") << "one two" << 0 << 6 << "<W>"
                                                                    << "one o" << 0 << 4;
        QTest::newRow("Ctrl+Backspace at a line start joins the lines")
            << "ab\ncd" << 1 << 0 << "<W>"
            << "abcd" << 0 << 2;
        QTest::newRow("Ctrl+Delete deletes to the word's end") << "one two" << 0 << 4 << "<X>"
                                                               << "one " << 0 << 4;
        QTest::newRow("typing Greek") << "x" << 0 << 1 << QString::fromUtf8("\xce\xb1\xce\xb2")
                                      << QString::fromUtf8("x\xce\xb1\xce\xb2") << 0 << 3;
    }
    void editing() {
        QFETCH(QString, text);
        QFETCH(int, line);
        QFETCH(int, column);
        QFETCH(QString, keys);
        QFETCH(QString, result);
        QFETCH(int, caretLine);
        QFETCH(int, caretColumn);
        TWindow w;
        // The view's lines refer to this text, and the test keeps hold of it to check at the end
        // that the edits did not write into it.
        const auto shared = MakeSharedText(text.toStdString());
        TTextLines lines;
        lines.Append(shared);
        w.View->SetLines(std::move(lines));
        QVERIFY(w.Show());
        // Created after SetLines, so that only changes made by the keys are counted.
        QSignalSpy edited(w.View, &TTextView::TextEdited);
        w.View->SetCursorPosition(std::size_t(line), std::size_t(column));
        int edits = 0;
        for (int i = 0; i < keys.size(); ++i) {
            if (keys[i] == '<') {
                const QChar k = keys[i + 1];
                // Moves to the closing '>', and the loop's own ++i then goes past it. In "<E>x"
                // the index goes 0, 2, 3, so the next key is the 'x'.
                i += 2;
                if (k == 'E')
                    QTest::keyClick(w.View, Qt::Key_Return);
                else if (k == 'B')
                    QTest::keyClick(w.View, Qt::Key_Backspace);
                else if (k == 'D')
                    QTest::keyClick(w.View, Qt::Key_Delete);
                else if (k == 'W')
                    QTest::keyClick(w.View, Qt::Key_Backspace, Qt::ControlModifier);
                else if (k == 'X')
                    QTest::keyClick(w.View, Qt::Key_Delete, Qt::ControlModifier);
                else
                    QTest::keyClick(w.View, Qt::Key_Right, Qt::ShiftModifier);
                // Selecting is no edit, so it does not raise the limit for the number of signals.
                edits += k != 'S';
            } else {
                // A key press carrying the character, as a keyboard layout sends it.
                QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(keys[i]));
                QApplication::sendEvent(w.View, &press);
                ++edits;
            }
        }
        QCOMPARE(w.View->PlainText(), result);
        QCOMPARE(int(w.View->CursorLine()), caretLine);
        QCOMPARE(int(w.View->CursorColumn()), caretColumn);
        // An edit that changed something was told; the shared text is untouched.
        QVERIFY(edited.count() <= edits);
        // Keys that change nothing, such as Backspace at the start of the text, must not send the
        // signal.
        QCOMPARE(edited.count() > 0, result != text);
        QCOMPARE(*shared, text.toStdString());
        // Undone step by step, the text is as it was; redone, as edited.
        for (int i = 0; i < 100 && w.View->CanUndo(); ++i)
            QTest::keyClick(w.View, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(w.View->PlainText(), text);
        for (int i = 0; i < 100 && w.View->CanRedo(); ++i)
            QTest::keyClick(w.View, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(w.View->PlainText(), result);
        // Redo has to bring back the caret as well as the text.
        QCOMPARE(int(w.View->CursorLine()), caretLine);
        QCOMPARE(int(w.View->CursorColumn()), caretColumn);
    }

    // Typing is undone a word at a time; cut and paste a step each; Ctrl+Y
    // and Ctrl+Shift+Z redo; a new edit forgets what could be redone.
    void undoSteps() {
        TWindow w;
        w.View->SetPlainText("");
        QVERIFY(w.Show());
        const auto undo = [&] { QTest::keyClick(w.View, Qt::Key_Z, Qt::ControlModifier); };
        QTest::keyClicks(w.View, "one two");
        // "one two" was typed as two steps, "one " and "two": the space still belongs to the word
        // before it.
        undo();
        QCOMPARE(w.View->PlainText(), QString("one "));
        undo();
        QCOMPARE(w.View->PlainText(), QString());
        QVERIFY(!w.View->CanUndo());
        QTest::keyClick(w.View, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(w.View->PlainText(), QString("one "));
        QTest::keyClick(w.View, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(w.View->PlainText(), QString("one two"));
        QVERIFY(!w.View->CanRedo());

        // Cut "two", paste it at the start: each undoes alone, and the cut
        // brings its selection back.
        QTest::keyClick(w.View, Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier);
        QTest::keyClick(w.View, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(w.View->PlainText(), QString("one "));
        QTest::keyClick(w.View, Qt::Key_Home);
        QTest::keyClick(w.View, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(w.View->PlainText(), QString("twoone "));
        undo();
        QCOMPARE(w.View->PlainText(), QString("one "));
        // Undoes the cut. The Home key in between moved the caret but made no step of its own, or
        // a third undo would be needed.
        undo();
        QCOMPARE(w.View->PlainText(), QString("one two"));
        QCOMPARE(w.View->SelectedText(), QString("two"));

        // Typing after an undo: nothing is left to redo.
        QTest::keyClick(w.View, Qt::Key_End);
        // The cut and the paste could both be redone up to here. This edit has to forget them, as
        // they no longer fit the text.
        QTest::keyClicks(w.View, "!");
        QVERIFY(!w.View->CanRedo());
        QCOMPARE(w.View->PlainText(), QString("one two!"));
        // A new text forgets the steps.
        w.View->SetPlainText("new");
        QVERIFY(!w.View->CanUndo());
        undo();
        QCOMPARE(w.View->PlainText(), QString("new"));
    }

    // A long session keeps its steps' bytes, never copies of the text, and
    // forgets the oldest past the limit.
    void undoMemoryBounded() {
        TWindow w;
        w.View->SetPlainText(Numbered(100000));
        QVERIFY(w.Show());
        const QString block(1024 * 1024, 'y');
        for (int i = 0; i < 40; ++i) {
            w.View->SetCursorPosition(std::size_t(i), 0);
            QApplication::clipboard()->setText(block);
            w.View->Paste();
            // The limit may be passed by at most one block, the newest step. The block is ASCII,
            // so its length is also its size in bytes.
            QVERIFY(w.View->UndoBytes() <= TTextView::UndoLimitBytes + std::size_t(block.size()));
        }
        // Dropping old steps must not go so far that nothing can be undone any more.
        QVERIFY(w.View->CanUndo());
        // Typing: a step per word, each a few bytes.
        w.View->SetPlainText(Numbered(100000));
        for (int i = 0; i < 2000; ++i) {
            QTest::keyClicks(w.View, "word ");
            if (i % 10 == 9)
                QTest::keyClick(w.View, Qt::Key_Return);
        }
        // At most 200 bytes for each of the 2,000 words, so 400,000. The text itself has over
        // 1,000,000 bytes, so even one copy of it kept in a step would break this.
        QVERIFY(w.View->UndoBytes() < 2000 * 200);
    }

    void pasteAndReadOnly() {
        TWindow w;
        w.View->SetPlainText("ab");
        QVERIFY(w.Show());
        QApplication::clipboard()->setText("1\n2\r\n3");
        w.View->SetCursorPosition(0, 1);
        QTest::keyClick(w.View, Qt::Key_V, Qt::ControlModifier);
        // Both "\n" and "\r\n" become one break, and no '\r' is left in a line. The "b" behind the
        // caret moves to the end of the last pasted line.
        QCOMPARE(w.View->PlainText(), QString("a1\n2\n3b"));
        QCOMPARE(w.View->CursorLine(), std::size_t(2));
        QCOMPARE(w.View->CursorColumn(), std::size_t(1));

        QVERIFY(!QTest::currentTestFailed());
        w.View->SetReadOnly(true);
        QVERIFY(w.View->ReadOnly());
        // Typing, Enter, Backspace and paste are all tried, since each of them changes the text in
        // its own way.
        QTest::keyClicks(w.View, "xyz");
        QTest::keyClick(w.View, Qt::Key_Return);
        QTest::keyClick(w.View, Qt::Key_Backspace);
        QTest::keyClick(w.View, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(w.View->PlainText(), QString("a1\n2\n3b"));
        // Reading still works.
        QTest::keyClick(w.View, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(w.View->SelectedText(), QString("a1\n2\n3b"));
    }

    // A screen reader sees an editable text with the view's name, its
    // characters and the caret.
    void accessibility() {
        // Offsets run through the whole text in UTF-16 units, with a break counting as one: a 0, b
        // 1, break 2, alpha 3, emoji 4 and 5, z 6, break 7.
        TWindow w;
        w.View->setAccessibleName("Comments");
        w.View->SetPlainText(QString::fromUtf8("ab\n\xce\xb1\xf0\x9f\x98\x80z\n"));
        QVERIFY(w.Show());
        // Qt keeps this interface and deletes it together with the widget, so the test must not.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w.View);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::EditableText);
        QCOMPARE(iface->text(QAccessible::Name), QString("Comments"));
        QAccessibleTextInterface* text = iface->textInterface();
        QVERIFY(text);
        // "ab" with its break is 3, the alpha, the emoji's two units and the z are 4, the second
        // break is 1, and the empty last line adds 0.
        QCOMPARE(text->characterCount(), 3 + 4 + 1 + 0);
        QCOMPARE(text->text(0, text->characterCount()), w.View->PlainText());
        QCOMPARE(text->text(1, 6), QString::fromUtf8("b\n\xce\xb1\xf0\x9f\x98\x80"));
        w.View->SetCursorPosition(1, 1);
        QCOMPARE(text->cursorPosition(), 4);
        // The first argument is the number of the selection, not an offset. The end is exclusive:
        // 1 to 4 covers offsets 1, 2 and 3.
        text->setSelection(0, 1, 4);
        QCOMPARE(w.View->SelectedText(), QString::fromUtf8("b\n\xce\xb1"));
        int start = -1, end = -1;
        text->selection(0, &start, &end);
        QCOMPARE(start, 1);
        QCOMPARE(end, 4);
        // The line around offset 4 includes its closing break, so it runs from 3 to 8 and lines
        // placed one after the other give the whole text.
        QCOMPARE(text->textAtOffset(4, QAccessible::LineBoundary, &start, &end),
                 QString::fromUtf8("\xce\xb1\xf0\x9f\x98\x80z\n"));
        QCOMPARE(start, 3);
        QCOMPARE(end, 8);
        QVERIFY(iface->state().editable);
        QVERIFY(iface->state().multiLine);
        // Where a character shows, and which one shows at a point.
        const QRect b = text->characterRect(1);
        QVERIFY(!b.isEmpty());
        // The accessibility interface works in screen coordinates, so the point is mapped back
        // before it is compared with the viewport.
        QVERIFY(w.View->viewport()->rect().contains(w.View->viewport()->mapFromGlobal(b.center())));
        // One pixel inside the left edge, so that the point clearly belongs to this character and
        // not to the one before it.
        QCOMPARE(text->offsetAtPoint(QPoint(b.left() + 1, b.center().y())), 1);
        const QRect alpha = text->characterRect(3);
        QVERIFY(alpha.top() >= b.bottom());
        QCOMPARE(text->offsetAtPoint(QPoint(alpha.left() + 1, alpha.center().y())), 3);
    }
};

// Provides main(), which creates the application object and runs the slots. The include below it
// is needed because the Q_OBJECT class is defined in a .cpp file, so the code generated for it has
// to be compiled in here.
QTEST_MAIN(TestTTextView)
#include "tst_TTextView.moc"
