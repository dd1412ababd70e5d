/*
 * Checks how a text is cut into lines, how lines are edited and how they are searched, by
 * comparing TTextLines with simpler code or with lists written out by hand. Text goes in as a
 * range of a shared buffer or as a piece of its own, and LinesOf reads it back for comparison.
 * Searches run in both directions through FoundForwards and FoundBackwards, whose results must
 * equal the same list of line and byte positions. Sizes are taken from SegmentLines where a test
 * has to cross from one segment to the next.
 */
#include "toolkit/TTextLines.h"

#include <QRandomGenerator>
#include <QtTest>
#include <string>
#include <utility>
#include <vector>

namespace {

// Both sides of a comparison pass through the same UTF-8 conversion, so bytes that are not valid
// UTF-8 are replaced alike in the expected and the actual lines.
QStringList LinesOf(const TTextLines& Lines) {
    QStringList list;
    for (std::size_t i = 0; i < Lines.Count(); ++i)
        list << QString::fromStdString(std::string(Lines.Line(i)));
    return list;
}

using TMatches = std::vector<std::pair<std::size_t, std::size_t>>;

// Every match of Needle in every line, overlapping ones too, found the slow
// way: a comparison at every byte of every line.
TMatches NaiveMatches(const TTextLines& Lines, const QString& Needle, bool MatchCase) {
    TMatches all;
    for (std::size_t line = 0; line < Lines.Count(); ++line) {
        const QString text = QString::fromStdString(std::string(Lines.Line(line)));
        // Stepping one character past each match start, not past its end, is what finds
        // overlapping matches. Positions in a QString count UTF-16 units while TTextLines counts
        // bytes, so the text before the match is turned back into UTF-8 and measured: a match
        // after one "é" is at character 1 but byte 2.
        for (qsizetype at = 0;
             (at = text.indexOf(Needle, at, MatchCase ? Qt::CaseSensitive : Qt::CaseInsensitive)) >=
             0;
             ++at)
            all.emplace_back(line, std::size_t(text.left(at).toUtf8().size()));
    }
    return all;
}

TMatches FoundForwards(const TTextLines& Lines, const TTextSearch& Search) {
    TMatches all;
    std::size_t line = 0, byte = 0, length = 0;
    // Find takes line and byte as the place to start from and puts the match there, so the loop
    // carries its position in them. The last argument is the line to stop before, here the end of
    // the text.
    while (Lines.Find(Search, line, byte, length, Lines.Count())) {
        all.emplace_back(line, byte);
        // One byte on, so that overlapping matches count: "aa" in "aaaa" is found at 0, 1 and 2,
        // and the search from 3 finds nothing.
        ++byte;
    }
    return all;
}

TMatches FoundBackwards(const TTextLines& Lines, const TTextSearch& Search) {
    TMatches all;
    // One past the last line, so that the last line is searched too. Each match found is the
    // starting point of the next step and must not be found again, or the loop would not end.
    std::size_t line = Lines.Count(), byte = 0, length = 0;
    while (Lines.FindBack(Search, line, byte, length))
        all.emplace(all.begin(), line, byte);
    return all;
}

} // namespace

class TestTTextLines : public QObject {
    Q_OBJECT
private slots:
    void append_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("splitTags");
        QTest::addColumn<QStringList>("lines");
        // An empty piece still adds one line, an empty one. In the same way a piece of n breaks
        // gives n + 1 lines, as the rows below show.
        QTest::newRow("empty piece") << QByteArray() << false << QStringList{""};
        QTest::newRow("one line") << QByteArray("abc") << false << QStringList{"abc"};
        QTest::newRow("CR LF, CR and LF")
            << QByteArray("a\r\nb\rc\nd") << false << QStringList{"a", "b", "c", "d"};
        QTest::newRow("ends with a break") << QByteArray("a\r\n") << false << QStringList{"a", ""};
        QTest::newRow("LF CR is two breaks")
            << QByteArray("a\n\rb") << false << QStringList{"a", "", "b"};
        // CR LF, LF and CR are three breaks, which makes four empty lines.
        QTest::newRow("only breaks")
            << QByteArray("\r\n\n\r") << false << QStringList{"", "", "", ""};
        QTest::newRow("tags kept whole without SplitTags")
            << QByteArray("<a><b/></a>") << false << QStringList{"<a><b/></a>"};
        QTest::newRow("tags split")
            << QByteArray("<a><b>x</b></a>") << true << QStringList{"<a>", "<b>x</b>", "</a>"};
        // The CR LF between "?>" and "<a>" already ends the line, so the tag rule must not add an
        // empty one there.
        QTest::newRow("tags and breaks") << QByteArray("<?xml?>\r\n<a><b/>\n</a>") << true
                                         << QStringList{"<?xml?>", "<a>", "<b/>", "</a>"};
        QTest::newRow("> without < after it")
            << QByteArray("a>b><c>") << true << QStringList{"a>b>", "<c>"};
        // The cut falls between the two characters even when "<" is the last byte, which then is a
        // line by itself.
        QTest::newRow("ends with ><") << QByteArray("<a><") << true << QStringList{"<a>", "<"};
        QTest::newRow("non-ASCII")
            << QByteArray("\xce\xb1><\xe4\xb8\xad\r\n\xf0\x9f\x94\xa7") << true
            << QStringList{"\xce\xb1>", "<\xe4\xb8\xad", "\xf0\x9f\x94\xa7"};
    }
    void append() {
        QFETCH(QByteArray, text);
        QFETCH(bool, splitTags);
        QFETCH(QStringList, lines);
        // The piece sits inside a larger buffer: nothing outside it is read.
        const std::string around = "\n<x>" + text.toStdString() + "<y>\r";
        TTextLines shared;
        // The offset 4 skips the "\n<x>" in front. The bytes around the piece are chosen to do
        // harm if read: a ">" before it and a "<" after it would make a tag split at its edges.
        shared.Append(MakeSharedText(around), 4, std::size_t(text.size()), splitTags);
        QCOMPARE(LinesOf(shared), lines);
        // The overload for a text of its own is called without a tag option, so it is compared for
        // the rows that don't split tags.
        if (!splitTags) {
            TTextLines own;
            own.Append(std::string_view(text.constData(), std::size_t(text.size())));
            QCOMPARE(LinesOf(own), lines);
        }
    }

    // Longer texts, where breaks fall anywhere in and across the blocks the
    // search reads at once, split as a plain reading byte by byte does.
    void appendLongTexts_data() {
        QTest::addColumn<QByteArray>("alphabet");
        QTest::addColumn<bool>("splitTags");
        // The alphabets repeat few characters, so that breaks, pairs of CR LF and "><" come up
        // often and close together.
        QTest::newRow("CR, LF") << QByteArray("ab\r\n") << false;
        QTest::newRow("CR, LF, tags") << QByteArray("a<>\r\n") << true;
        QTest::newRow("tags only") << QByteArray("<>x") << true;
        QTest::newRow("tags, not split") << QByteArray("<>\n") << false;
        QTest::newRow("UTF-8 and breaks") << QByteArray("\xce\xb1\r\n<>") << true;
    }
    void appendLongTexts() {
        QFETCH(QByteArray, alphabet);
        QFETCH(bool, splitTags);
        for (unsigned seed = 1; seed <= 20; ++seed) {
            std::string text;
            unsigned state = seed;
            // Sizes vary with the seed and stay between 1 and 300: seed 1 gives 38, seed 9 gives 1
            // + 333 % 300 = 34.
            const std::size_t size = 1 + seed * 37 % 300;
            for (std::size_t i = 0; i < size; ++i) {
                // A plain generator with a fixed start, so each run tests the same texts. Unsigned
                // arithmetic wraps by definition, and the next line uses the upper bits because
                // the low ones of such a generator repeat quickly.
                state = state * 1103515245 + 12345;
                text += alphabet[int((state >> 16) % unsigned(alphabet.size()))];
            }
            // Byte by byte: a line ends at CR LF, CR, LF, and inside "><".
            QStringList expected;
            std::string line;
            for (std::size_t i = 0; i < text.size(); ++i) {
                const char c = text[i];
                if (c == '\r' || c == '\n') {
                    expected << QString::fromStdString(line);
                    line.clear();
                    // Skips the LF of a CR LF, which would otherwise count as a second break.
                    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                        ++i;
                } else if (splitTags && c == '>' && i + 1 < text.size() && text[i + 1] == '<') {
                    // The ">" stays with the line it ends, and the "<" is left for the next turn
                    // of the loop to start the new line.
                    expected << QString::fromStdString(line + c);
                    line.clear();
                } else {
                    line += c;
                }
            }
            // What follows the last break is a line too, even when it is empty.
            expected << QString::fromStdString(line);
            // Starting 1 or 7 bytes in moves the breaks against the blocks, and may start a piece
            // at the LF of a CR LF, where it is a break by itself.
            for (const std::size_t from : {std::size_t(0), std::size_t(1), std::size_t(7)}) {
                if (from > text.size())
                    continue;
                TTextLines lines;
                // The extra byte in front keeps the piece away from the buffer's start, so its
                // offset is from + 1.
                const auto shared = MakeSharedText("." + text);
                lines.Append(shared, from + 1, text.size() - from, splitTags);
                TTextLines whole;
                whole.Append(MakeSharedText(text.substr(from)), splitTags);
                // The expected lines were built from the whole text, so they hold for offset 0.
                // Later starts are compared with the same bytes appended from a buffer of their
                // own.
                if (from == 0)
                    QCOMPARE(LinesOf(lines), expected);
                QCOMPARE(LinesOf(lines), LinesOf(whole));
            }
        }
    }

    // Pieces appended one after another continue the lines, each piece
    // adding its own lines.
    void appendSeveral() {
        const auto buffer = MakeSharedText("one\ntwo\nthree");
        TTextLines lines;
        // The first 4 bytes are "one\n", which gives "one" and an empty line. That empty line
        // stays, and the next piece starts a line after it instead of filling it.
        lines.Append(buffer, 0, 4);
        lines.AppendLine("own");
        lines.Append(buffer, 4, 9);
        // AppendLine takes its 7 bytes, "one\ntwo", as a single line and does not look for breaks
        // in them.
        lines.AppendLine(buffer, 0, 7);
        QCOMPARE(LinesOf(lines), (QStringList{"one", "", "own", "two", "three", "one\ntwo"}));
        QVERIFY(!lines.Empty());
        lines.Clear();
        QVERIFY(lines.Empty());
        QCOMPARE(lines.Count(), std::size_t(0));
        // Asking for a line past the end gives an empty text.
        QVERIFY(lines.Line(0).empty());
    }

    void edits_data() {
        // A letter for the edit, r, i or e, followed by the line it starts at.
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("replace first") << "r0" << QStringList{"X", "b", "c", "d"};
        QTest::newRow("replace last") << "r3" << QStringList{"a", "b", "c", "X"};
        QTest::newRow("insert at start") << "i0" << QStringList{"X", "a", "b", "c", "d"};
        QTest::newRow("insert in middle") << "i2" << QStringList{"a", "b", "X", "c", "d"};
        QTest::newRow("insert at end") << "i4" << QStringList{"a", "b", "c", "d", "X"};
        QTest::newRow("erase one") << "e1" << QStringList{"a", "c", "d"};
        QTest::newRow("erase all") << "e0" << QStringList{};
        // A line number past the end changes nothing.
        QTest::newRow("replace out of range") << "r9" << QStringList{"a", "b", "c", "d"};
    }
    // The edited line gets a text of its own; the buffer the others refer to
    // is never written.
    void edits() {
        QFETCH(QString, edit);
        QFETCH(QStringList, lines);
        const auto buffer = MakeSharedText("a\nb\nc\nd");
        TTextLines text;
        text.Append(buffer);
        // Copied before the edit, to show that editing one object leaves its copy alone.
        const TTextLines before = text;
        const std::size_t at = edit.mid(1).toULongLong();
        if (edit[0] == 'r')
            text.ReplaceLine(at, "X");
        else if (edit[0] == 'i')
            text.InsertLine(at, "X");
        else
            text.EraseLines(at, at == 0 ? 99 : 1);
        QCOMPARE(LinesOf(text), lines);
        QCOMPARE(*buffer, std::string("a\nb\nc\nd"));
        QCOMPARE(LinesOf(before), (QStringList{"a", "b", "c", "d"}));
    }

    // Many lines over several segments: every line is found, and edits far
    // inside keep the others in place.
    void manyLines() {
        std::string text;
        // Three full segments and a part of a fourth.
        const std::size_t count = 3 * TTextLines::SegmentLines + 17;
        for (std::size_t i = 0; i < count; ++i)
            text += std::to_string(i) + (i % 2 ? "\r\n" : "\n");
        TTextLines lines;
        lines.Append(MakeSharedText(text));
        // The text ends with a break, so an empty line follows the numbered ones.
        QCOMPARE(lines.Count(), count + 1);
        for (std::size_t i :
             {std::size_t(0), TTextLines::SegmentLines - 1, TTextLines::SegmentLines, count - 1})
            QCOMPARE(std::string(lines.Line(i)), std::to_string(i));
        QVERIFY(lines.Line(count).empty());
        // About 8 bytes a line.
        QVERIFY2(lines.IndexBytes() < count * 9 + 4096, std::to_string(lines.IndexBytes()).c_str());

        const std::size_t mid = TTextLines::SegmentLines + 5;
        lines.ReplaceLine(mid, "edited");
        lines.InsertLine(mid, "inserted");
        lines.EraseLines(2, 2);
        QCOMPARE(std::string(lines.Line(mid - 2)), std::string("inserted"));
        QCOMPARE(std::string(lines.Line(mid - 1)), std::string("edited"));
        QCOMPARE(std::string(lines.Line(mid)), std::to_string(mid + 1));
        QCOMPARE(std::string(lines.Line(count - 2)), std::to_string(count - 1));
        // There were count + 1 lines; one was added and two were taken out.
        QCOMPARE(lines.Count(), count);

        TTextLines inserted;
        inserted.Append(std::string_view("p\nq"));
        lines.InsertLines(1, inserted);
        QCOMPARE(std::string(lines.Line(0)), std::string("0"));
        QCOMPARE(std::string(lines.Line(1)), std::string("p"));
        QCOMPARE(std::string(lines.Line(2)), std::string("q"));
        QCOMPARE(std::string(lines.Line(3)), std::string("1"));
    }

    // Own small texts: a copy keeps what it had while the original goes on.
    void ownTextsAfterCopy() {
        TTextLines lines;
        lines.AppendLine("one");
        TTextLines copy = lines;
        lines.AppendLine("two");
        // Both objects go on from the same "one", so neither may see what the other appends after
        // it.
        copy.AppendLine("three");
        QCOMPARE(LinesOf(lines), (QStringList{"one", "two"}));
        QCOMPARE(LinesOf(copy), (QStringList{"one", "three"}));
        // A text longer than the own buffer's usual size.
        const std::string big(200 * 1024, 'x');
        lines.AppendLine(big);
        QCOMPARE(lines.Line(2).size(), big.size());
        QCOMPARE(LinesOf(lines).mid(0, 2), (QStringList{"one", "two"}));
    }

    void find_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("splitTags");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<QString>("found"); // line:byte of each match, overlapping
        QTest::newRow("ignoring case") << "Abc\nxaBC\nab" << false << "abc" << false << "0:0 1:1";
        QTest::newRow("matching case") << "Abc\nxaBC\nabc" << false << "abc" << true << "2:0";
        QTest::newRow("not across a line break") << "ab\ncd" << false << "bc" << false << "";
        QTest::newRow("not across a CR LF") << "ab\r\ncd" << false << "b\r" << false << "";
        // The cut between the tags falls inside the needle, and a match has to lie within one
        // line.
        QTest::newRow("not across split tags") << "<a><b>" << true << "><" << false << "";
        QTest::newRow("within split tags") << "<a><b>" << true << "<b>" << false << "1:0";
        QTest::newRow("overlapping") << "aaaa" << false << "aa" << false << "0:0 0:1 0:2";
        // "@" and "`", like "[" and "{", differ in the same single bit as an upper and a lower
        // case letter. Folding that bit for all bytes would wrongly find the needle at 0:0 as
        // well.
        QTest::newRow("letters only fold") << "@[`{" << false << "`{" << false << "0:2";
        QTest::newRow("a needle of one byte") << "xXx" << false << "x" << false << "0:0 0:1 0:2";
        QTest::newRow("Greek ignoring case")
            << QString::fromUtf8("\xce\x91\xce\xb2\n\xce\xb1\xce\x92") << false
            << QString::fromUtf8("\xce\xb1\xce\xb2") << false << "0:0 1:0";
        QTest::newRow("Greek matching case")
            << QString::fromUtf8("\xce\x91\xce\xb2\n\xce\xb1\xce\xb2") << false
            << QString::fromUtf8("\xce\xb1\xce\xb2") << true << "1:0";
        // Positions are bytes: each "é" takes two, so "ETE" starts at 2 + 1 + 2 + 1 = 6. The "été"
        // before it must not match, as accents are not ignored.
        QTest::newRow("ASCII beside other letters")
            << QString::fromUtf8("\xc3\xa9t\xc3\xa9 ETE") << false << "ete" << false << "0:6";
        QTest::newRow("a long line's end")
            << QString(40, 'x') + "Needle" << false << "needle" << false << "0:40";
    }
    // Forwards and backwards, every match and nothing else.
    void find() {
        QFETCH(QString, text);
        QFETCH(bool, splitTags);
        QFETCH(QString, needle);
        QFETCH(bool, matchCase);
        QFETCH(QString, found);
        TTextLines lines;
        lines.Append(MakeSharedText(text.toStdString()), splitTags);
        const TTextSearch search(needle, matchCase);
        // Splitting an empty string would otherwise give one empty entry, and the rows without
        // matches would expect one.
        QStringList want = found.split(' ', Qt::SkipEmptyParts);
        QStringList forwards, backwards;
        for (const auto& [line, byte] : FoundForwards(lines, search))
            forwards << QString("%1:%2").arg(line).arg(byte);
        for (const auto& [line, byte] : FoundBackwards(lines, search))
            backwards << QString("%1:%2").arg(line).arg(byte);
        QCOMPARE(forwards, want);
        QCOMPARE(backwards, want);
    }

    // Many lines over several segments and their edits: what a search over a
    // segment's bytes at once finds is what a comparison at every byte finds.
    void findAgreesWithEveryByte() {
        // A fixed seed, so a failure comes back with the same text.
        QRandomGenerator random(32);
        std::string text;
        for (int i = 0; i < 3 * int(TTextLines::SegmentLines); ++i) {
            // Lengths run from 0 to 11, so empty lines occur. The letters include CR, which breaks
            // a line in the middle or joins the LF after it, so there can be more lines than
            // rounds.
            const int length = random.bounded(12);
            for (int j = 0; j < length; ++j)
                text += "abAB \r"[random.bounded(6)];
            text += '\n';
        }
        TTextLines lines;
        lines.Append(MakeSharedText(text));
        // The edits put lines with texts of their own among those that refer to the shared buffer,
        // so a segment can't be searched as one unbroken run of bytes.
        lines.ReplaceLine(5, "xaBbax");
        lines.InsertLine(TTextLines::SegmentLines + 3, "xYz");
        lines.AppendLine("abba");
        lines.EraseLines(70000, 10);
        for (const bool matchCase : {false, true})
            for (const char* needle : {"ab", "bba", "a"}) {
                const TMatches naive = NaiveMatches(lines, needle, matchCase);
                // Guards against two empty lists agreeing with each other.
                QVERIFY(!naive.empty());
                QVERIFY2(FoundForwards(lines, TTextSearch(needle, matchCase)) == naive, needle);
            }
        // Backwards each step looks through a segment: a rarer needle.
        const TMatches naive = NaiveMatches(lines, "BBBBB", true);
        QVERIFY(!naive.empty());
        QVERIFY(FoundBackwards(lines, TTextSearch("BBBBB", true)) == naive);
        // A limit line stops the search before it.
        std::size_t line = 10, byte = 0, length = 0;
        // The needle's single match is the line inserted above, since the random text has no x.
        // The limit is exclusive: SegmentLines + 3 hides that line and SegmentLines + 4 lets it be
        // found. The second call goes on with the same line and byte, so a failed search must not
        // leave them past the match.
        QVERIFY(!lines.Find(TTextSearch("xYz", true), line, byte, length,
                            TTextLines::SegmentLines + 3));
        QVERIFY(lines.Find(TTextSearch("xYz", true), line, byte, length,
                           TTextLines::SegmentLines + 4));
        QCOMPARE(line, std::size_t(TTextLines::SegmentLines + 3));
    }
};

// Runs without a GUI application, so the test needs no display.
QTEST_GUILESS_MAIN(TestTTextLines)
#include "tst_TTextLines.moc"
