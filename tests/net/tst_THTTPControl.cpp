/*
 * Checks a POST packet builder, readers that pull tagged elements out of text, a line-break
 * formatter, a date converter and substring searches for one or several needles. Fixed rows pin
 * exact bytes, while seeded random texts are compared with a simple model: the Literal functions
 * for the readers, std::string_view::find for the searches. Row data arrives as QByteArray, goes
 * through S into the call and comes back through B for the comparison. GetElement and
 * GetElementByAttribute leave the unread text in separate fields of the THTTPControl object,
 * whereas ExtractElement cuts the caller's string and TElementCursor hands out its remainder
 * through Rest.
 */
#include "net/THTTPControl.h"
#include "toolkit/TextOps.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

// Passes the length explicitly, so NUL bytes inside a result survive and take part in the
// comparison instead of ending it.
QByteArray B(std::string_view s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

// toStdString copies by length, so rows holding NUL or high bytes reach the code under test
// unchanged.
std::string S(const QByteArray& b) {
    return b.toStdString();
}

// The reader operations written exactly as their definitions read, with the
// 1-based text operations and a working copy that is cut from the front.
std::string LiteralGetElement(const std::string& Tag, const std::string& Source,
                              std::string& Rest) {
    // Cleared before the first early return, so a failed read leaves an empty Rest and not the one
    // from a previous call.
    Rest.clear();
    const std::string start = "<" + Tag + ">";
    const std::string end = "</" + Tag + ">";
    // Pos counts from 1 and gives 0 for no match. With tag V and source a<V>1</V>b it gives 2.
    const int at = Pos(start, Source);
    if (at == 0)
        return {};
    std::string work = Source;
    // Removes everything through the start tag: at 2 with a three-byte tag deletes 2 + 3 - 1 = 4
    // bytes and leaves 1</V>b. Searching for the end tag only in what is left means an end tag
    // standing before the start tag cannot match.
    Delete(work, 1, at + int(start.size()) - 1);
    const int close = Pos(end, work);
    if (close == 0)
        return {};
    const std::string result = Copy(work, 1, close - 1);
    // The count is the whole length of work, more than can remain, and Copy stops at the end of
    // the text. In the example close is 2 and the end tag has 4 bytes, so the copy starts at 6 and
    // yields b.
    Rest = Copy(work, close + int(end.size()), int(work.size()));
    return result;
}

// Works on the caller's string and matches the opening without its '>'. The result therefore
// begins with whatever is left of the start tag, and a longer name with the same beginning matches
// too.
std::string LiteralExtractElement(const std::string& Tag, std::string& Source) {
    const std::string opening = "<" + Tag;
    const std::string end = "</" + Tag + ">";
    const int at = Pos(opening, Source);
    if (at == 0)
        return {};
    // The cut happens before the end tag is looked for, so a missing end tag still costs the
    // caller the text through the opening: <V>1 becomes >1 and the result is empty. Only a missing
    // opening leaves Source as it was.
    Delete(Source, 1, at + int(opening.size()) - 1);
    const int close = Pos(end, Source);
    if (close == 0)
        return {};
    const std::string result = Copy(Source, 1, close - 1);
    Delete(Source, 1, close + int(end.size()) - 1);
    return result;
}

// The tag opening and the quoted value are looked up independently, each from the start of Source.
// Nothing ties the value to an attribute of that tag, and the rows of getElementByAttribute_data
// pin this.
std::string LiteralGetElementByAttribute(const std::string& Tag, const std::string& Value,
                                         const std::string& Source, std::string& Rest) {
    Rest.clear();
    if (Pos("<" + Tag, Source) == 0)
        return {};
    int at = Pos("\"" + Value + "\"", Source);
    if (at == 0)
        return {};
    // Moves from the opening quote to the next '>', with at staying 1-based, hence the index at -
    // 1. Without a '>' it stops on the last byte; the Delete below then empties work, and the end
    // tag search fails.
    while (at < int(Source.size()) && Source[std::size_t(at - 1)] != '>')
        ++at;
    std::string work = Source;
    Delete(work, 1, at);
    const std::string end = "</" + Tag + ">";
    const int close = Pos(end, work);
    if (close == 0)
        return {};
    const std::string result = Copy(work, 1, close - 1);
    Rest = Copy(work, close + int(end.size()), int(work.size()));
    return result;
}

// Joins between 0 and MaxPieces randomly picked pieces, so the empty text occurs as well. Pieces
// must not be empty, since its size is the bound for the pick.
std::string RandomText(QRandomGenerator& Random, const std::vector<std::string>& Pieces,
                       int MaxPieces) {
    // Whole fragments are joined instead of single random bytes, because complete tags and near
    // misses would otherwise turn up too rarely to exercise the readers.
    std::string text;
    const int count = Random.bounded(MaxPieces + 1);
    for (int i = 0; i < count; ++i)
        text += Pieces[std::size_t(Random.bounded(int(Pieces.size())))];
    return text;
}

} // namespace

// Qt Test calls the private slots in order, and a slot with a _data partner once for each of its
// rows. The slots share no members: those that need a THTTPControl create their own, so fields
// left by one case cannot reach the next.
class TestTHTTPControl : public QObject {
    Q_OBJECT
private slots:
    void construction() {
        THTTPControl http;
        QCOMPARE(QByteArray(http.Base64Alphabet),
                 QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"));
        // Later slots rely on these empty starting values: getElement expects AttributeRest to be
        // empty and getElementByAttribute expects the same of ElementRest, without setting them
        // first.
        QVERIFY(http.ElementRest.empty());
        QVERIFY(http.AttributeRest.empty());
        QVERIFY(http.SpareText.empty());
    }

    void buildPostPacket_data() {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("expected");
        // The expected length of 6 is the four bytes of the element plus its CR and LF. The blank
        // between the colon and the port is part of the expected host line.
        QTest::newRow("window values")
            << QByteArray("192.0.2.7") << 10224 << 0 << QByteArray("<a/>\r\n")
            << QByteArray("POST / HTTP/1.1\r\nhost: 192.0.2.7: 10224\r\ncontent-type: text/xml\r\n"
                          "Connection: Keep-Alive\r\nKeep-Alive: timeout=0\r\n"
                          "content-length: 6\r\n\r\n<a/>\r\n");
        // Even without a body the header must close with an empty line, so the packet ends in two
        // CRLF pairs.
        QTest::newRow("empty body ends with the empty line")
            << QByteArray("h") << 80 << 0 << QByteArray()
            << QByteArray("POST / HTTP/1.1\r\nhost: h: 80\r\ncontent-type: text/xml\r\n"
                          "Connection: Keep-Alive\r\nKeep-Alive: timeout=0\r\n"
                          "content-length: 0\r\n\r\n");
        QTest::newRow("empty host")
            << QByteArray() << 10224 << 0 << QByteArray("x")
            << QByteArray("POST / HTTP/1.1\r\nhost: : 10224\r\ncontent-type: text/xml\r\n"
                          "Connection: Keep-Alive\r\nKeep-Alive: timeout=0\r\n"
                          "content-length: 1\r\n\r\nx");
        // The body is a NUL and a high byte, so both places give the length 2: built from the bare
        // literal, the QByteArray would end at the NUL. For the same reason the expected body is
        // appended separately and not written into the header literal.
        QTest::newRow("negative timeout, host and body unchecked")
            << QByteArray(" a\r\nb ") << -5 << -1 << QByteArray("\0\xff", 2)
            << QByteArray("POST / HTTP/1.1\r\nhost:  a\r\nb : -5\r\ncontent-type: text/xml\r\n"
                          "Connection: Keep-Alive\r\nKeep-Alive: timeout=-1\r\n"
                          "content-length: 2\r\n\r\n") +
                   QByteArray("\0\xff", 2);
        // An IPv6 literal goes in brackets, its zone left out; anything that is
        // not one stays as it came.
        const auto hostLine = [](const char* Line) {
            // Fixes timeout 0 and an empty body in the expected packet, so the rows using it must
            // pass those two values; only the host line varies.
            return QByteArray("POST / HTTP/1.1\r\nhost: ") + Line +
                   "\r\ncontent-type: text/xml\r\nConnection: Keep-Alive\r\n"
                   "Keep-Alive: timeout=0\r\ncontent-length: 0\r\n\r\n";
        };
        QTest::newRow("IPv6 literal")
            << QByteArray("::1") << 10224 << 0 << QByteArray() << hostLine("[::1]: 10224");
        // Brackets that are already there are kept and not doubled, so this row expects the same
        // line as the one before it.
        QTest::newRow("IPv6 literal in brackets")
            << QByteArray("[::1]") << 10224 << 0 << QByteArray() << hostLine("[::1]: 10224");
        QTest::newRow("IPv6 literal with a zone") << QByteArray("fe80::1%eth0") << 10224 << 0
                                                  << QByteArray() << hostLine("[fe80::1]: 10224");
        QTest::newRow("IPv4-mapped IPv6") << QByteArray("::ffff:192.0.2.7") << 10224 << 0
                                          << QByteArray() << hostLine("[::ffff:192.0.2.7]: 10224");
        // The closing bracket is missing, so the host does not count as a literal and is neither
        // completed nor wrapped.
        QTest::newRow("not an IPv6 literal")
            << QByteArray("[::1") << 10224 << 0 << QByteArray() << hostLine("[::1: 10224");
    }
    void buildPostPacket() {
        QFETCH(QByteArray, host);
        QFETCH(int, port);
        QFETCH(int, timeout);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, expected);
        const THTTPControl http;
        QCOMPARE(B(http.BuildPostPacket(S(host), port, timeout, S(body))), expected);
    }

    // Guards against a length that counts characters or lines, or that leaves out the line ends of
    // the body.
    void buildPostPacketCountsBodyBytes() {
        std::string body;
        // Each pass adds 48 + 2 = 50 bytes, so 14 passes land exactly on 700. The check below
        // catches a changed line width, which would overshoot.
        while (body.size() < 700)
            body += std::string(48, 'x') + "\r\n";
        QCOMPARE(body.size(), std::size_t(700));
        const THTTPControl http;
        const std::string packet = http.BuildPostPacket("host", 10224, 0, body);
        QVERIFY(packet.find("\r\ncontent-length: 700\r\n\r\n") != std::string::npos);
        // The first empty line is the end of the header, because the body has text between its
        // line ends. Skipping its 4 bytes leaves the body alone to be counted.
        QCOMPARE(packet.size() - packet.find("\r\n\r\n") - 4, std::size_t(700));
    }

    // The second body is shorter than the first, 3 bytes against 9, so a buffer reused without
    // being emptied would show up as leftover text.
    void buildPostPacketCallsAreIndependent() {
        const THTTPControl http;
        const std::string first = http.BuildPostPacket("h", 1, 0, "FIRSTBODY");
        const std::string second = http.BuildPostPacket("h", 1, 0, "2nd");
        QVERIFY(first.ends_with("content-length: 9\r\n\r\nFIRSTBODY"));
        QVERIFY(second.ends_with("content-length: 3\r\n\r\n2nd"));
        QVERIFY(second.find("FIRST") == std::string::npos);
        QCOMPARE(second.find("POST"), std::size_t(0));
        // The first and the last occurrence of POST both at 0 prove that the packet holds a single
        // request.
        QCOMPARE(second.rfind("POST"), std::size_t(0));
    }

    void getElement_data() {
        QTest::addColumn<QByteArray>("tag");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QByteArray>("rest");
        QTest::newRow("value and rest")
            << QByteArray("Mileage") << QByteArray("<a><Mileage>52811</Mileage><b/></a>")
            << QByteArray("52811") << QByteArray("<b/></a>");
        QTest::newRow("first of two") << QByteArray("M") << QByteArray("<M>1</M><M>2</M>")
                                      << QByteArray("1") << QByteArray("<M>2</M>");
        // An element that is present but empty gives the same empty result as a missing one. Here
        // only the rest, x, tells them apart.
        QTest::newRow("empty content")
            << QByteArray("M") << QByteArray("<M></M>x") << QByteArray() << QByteArray("x");
        QTest::newRow("missing start tag") << QByteArray("Mileage") << QByteArray("52811</Mileage>")
                                           << QByteArray() << QByteArray();
        QTest::newRow("start tag without end tag")
            << QByteArray("Mileage") << QByteArray("<Mileage>52811") << QByteArray()
            << QByteArray();
        QTest::newRow("end tag only before start tag")
            << QByteArray("M") << QByteArray("</M><M>1") << QByteArray() << QByteArray();
        // Nesting is not tracked: the first end tag after the start tag closes the element, so the
        // inner start tag ends up in the value and the outer end tag in the rest.
        QTest::newRow("nested same name ends early")
            << QByteArray("a") << QByteArray("<a><a>x</a></a>") << QByteArray("<a>x")
            << QByteArray("</a>");
        // The start tag is matched as one literal string including its '>', so an attribute or
        // even a blank before the '>' prevents a match.
        QTest::newRow("start tag with attributes not found")
            << QByteArray("M") << QByteArray("<M k=\"1\">7</M>") << QByteArray() << QByteArray();
        QTest::newRow("start tag with blank not found")
            << QByteArray("M") << QByteArray("<M >7</M>") << QByteArray() << QByteArray();
        QTest::newRow("case-sensitive")
            << QByteArray("m") << QByteArray("<M>7</M>") << QByteArray() << QByteArray();
        // The same literal '>' keeps V from matching inside Value; compare the row of this kind in
        // extractElement_data, where the longer name does match.
        QTest::newRow("longer name does not match")
            << QByteArray("V") << QByteArray("<Value>9</Value><V>1</V>") << QByteArray("1")
            << QByteArray();
        QTest::newRow("content holding other elements")
            << QByteArray("R") << QByteArray("<R><E>0</E>\r\n<F/></R>")
            << QByteArray("<E>0</E>\r\n<F/>") << QByteArray();
    }
    void getElement() {
        QFETCH(QByteArray, tag);
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, rest);
        THTTPControl http;
        // A value that no row expects, so the rows that find nothing also prove that the field is
        // emptied and not just left alone.
        http.ElementRest = "stale";
        const std::string src = S(source);
        QCOMPARE(B(http.GetElement(S(tag), src)), expected);
        QCOMPARE(B(http.ElementRest), rest);
        QCOMPARE(B(src), source);
        QVERIFY(http.AttributeRest.empty());
    }

    void getElementOnItsOwnRest() {
        THTTPControl http;
        QCOMPARE(B(http.GetElement("V", "<V>1</V><V>2</V><V>3</V>")), QByteArray("1"));
        // The source is the very field the call overwrites. It has to be read before that field is
        // cleared or replaced, or the second value would be lost. The field goes from
        // <V>2</V><V>3</V> to <V>3</V>.
        QCOMPARE(B(http.GetElement("V", http.ElementRest)), QByteArray("2"));
        QCOMPARE(B(http.ElementRest), QByteArray("<V>3</V>"));
        QCOMPARE(B(http.GetElementByAttribute("R", "x", "<R \"x\">a</R>tail")), QByteArray("a"));
        // The rest is now tail, which holds no tag opening, so this call finds nothing and must
        // also empty the field it was reading from.
        QCOMPARE(B(http.GetElementByAttribute("R", "x", http.AttributeRest)), QByteArray());
        QVERIFY(http.AttributeRest.empty());
    }

    void extractElement_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QByteArray>("left");
        QTest::newRow("plain") << QByteArray("a<V>1</V>b") << QByteArray(">1") << QByteArray("b");
        QTest::newRow("no tag opening leaves the source")
            << QByteArray("<W>1</W>") << QByteArray() << QByteArray("<W>1</W>");
        // Here the source changes although the result is empty, unlike in the row above, where the
        // opening itself is missing.
        QTest::newRow("no end tag leaves the rest of the start tag")
            << QByteArray("<V>1") << QByteArray() << QByteArray(">1");
        // The opening <V is also the start of <Value>. The end tag </V> does not fit </Value>, so
        // the match runs on to the end of the second element and swallows both.
        QTest::newRow("longer name matches first")
            << QByteArray("<Value>9</Value><V>1</V>") << QByteArray("alue>9</Value><V>1")
            << QByteArray();
        QTest::newRow("attribute")
            << QByteArray("<V k=\"x\">7</V>") << QByteArray(" k=\"x\">7") << QByteArray();
        QTest::newRow("empty element")
            << QByteArray("<V></V><V>2</V>") << QByteArray(">") << QByteArray("<V>2</V>");
        // The result is empty although an element was consumed, so a caller cannot take an empty
        // result as proof that the list is finished.
        QTest::newRow("nothing between opening and end tag")
            << QByteArray("<V</V><V>2</V>") << QByteArray() << QByteArray("<V>2</V>");
        QTest::newRow("nested same name")
            << QByteArray("<V><V>x</V></V>") << QByteArray("><V>x") << QByteArray("</V>");
        QTest::newRow("empty source") << QByteArray() << QByteArray() << QByteArray();
    }
    void extractElement() {
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, left);
        THTTPControl http;
        // Marker values: ExtractElement reports its remainder through the source argument alone,
        // and both fields must come out untouched.
        http.ElementRest = "e";
        http.AttributeRest = "a";
        std::string src = S(source);
        QCOMPARE(B(http.ExtractElement("V", src)), expected);
        QCOMPARE(B(src), left);
        QCOMPARE(B(http.ElementRest), QByteArray("e"));
        QCOMPARE(B(http.AttributeRest), QByteArray("a"));

        // src has been cut by now, so the cursor needs a fresh copy. The copy is a named variable
        // so that it stays alive as long as the cursor may look at it.
        const std::string original = S(source);
        TElementCursor cursor("V", original);
        QCOMPARE(B(cursor.Extract()), expected);
        QCOMPARE(B(cursor.Rest()), left);
    }

    void extractElementLoop() {
        const THTTPControl http;
        std::string list = "<V>1</V><V>2</V>";
        QCOMPARE(B(http.ExtractElement("V", list)), QByteArray(">1"));
        QCOMPARE(B(list), QByteArray("<V>2</V>"));
        QCOMPARE(B(http.ExtractElement("V", list)), QByteArray(">2"));
        QVERIFY(list.empty());
        // A further call on the emptied list must be harmless, as the usual loop makes one call
        // more than there are elements.
        QCOMPARE(B(http.ExtractElement("V", list)), QByteArray());
        QVERIFY(list.empty());
    }

    void getElementByAttribute_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QByteArray>("rest");
        QTest::newRow("connection reply")
            << QByteArray("Connection")
            << QByteArray("<Reply name=\"Connection\"><ErrorCode>0</ErrorCode></Reply><x/>")
            << QByteArray("<ErrorCode>0</ErrorCode>") << QByteArray("<x/>");
        // The quoted value is there and so is the end tag, but </Reply> does not contain the
        // opening <Reply, so nothing is found.
        QTest::newRow("quoted value without tag opening")
            << QByteArray("Connection") << QByteArray("<R name=\"Connection\">0</Reply>")
            << QByteArray() << QByteArray();
        // The first quoted match lies in the text of Note, and the next '>' is the one ending
        // </Note>. Reading starts there, so the whole Reply start tag becomes part of the value.
        QTest::newRow("quoted value found in text elsewhere first")
            << QByteArray("T1G1")
            << QByteArray("<Note>\"T1G1\" is ours</Note><Reply g=\"T1G1\">0</Reply>")
            << QByteArray("<Reply g=\"T1G1\">0") << QByteArray();
        // The value belongs to A, and the only Reply opening comes later, yet both lookups
        // succeed. The quote is at 6 and the '>' at 9, which leaves x</Reply><Reply> to read from.
        QTest::newRow("tag opening after the quoted value")
            << QByteArray("v") << QByteArray("<A k=\"v\">x</Reply><Reply>") << QByteArray("x")
            << QByteArray("<Reply>");
        QTest::newRow("unquoted value")
            << QByteArray("Connection") << QByteArray("<Reply name=Connection>0</Reply>")
            << QByteArray() << QByteArray();
        QTest::newRow("no '>' after the quoted value")
            << QByteArray("v") << QByteArray("<Reply </Reply> \"v\"") << QByteArray()
            << QByteArray();
        QTest::newRow("missing end tag")
            << QByteArray("v") << QByteArray("<Reply k=\"v\">0") << QByteArray() << QByteArray();
        QTest::newRow("empty content") << QByteArray("v") << QByteArray("<Reply k=\"v\"></Reply>")
                                       << QByteArray() << QByteArray();
        // Quotes are not followed while looking for '>', so the one inside a>b ends the start tag
        // early and the value begins with b.
        QTest::newRow("'>' inside a later attribute value")
            << QByteArray("v") << QByteArray("<Reply k=\"v\" j=\"a>b\">c</Reply>")
            << QByteArray("b\">c") << QByteArray();
    }
    void getElementByAttribute() {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, rest);
        THTTPControl http;
        http.AttributeRest = "stale";
        QCOMPARE(B(http.GetElementByAttribute("Reply", S(value), S(source))), expected);
        QCOMPARE(B(http.AttributeRest), rest);
        QVERIFY(http.ElementRest.empty());
    }

    void formatPacketLines_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("nested") << QByteArray("<a><b>x</b></a>")
                                << QByteArray("<a>\r\n<b>x</b>\r\n</a>");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("separated tags stay")
            << QByteArray("<a> <b>\r\n<c>") << QByteArray("<a> <b>\r\n<c>");
        // A break goes only between a '>' and a '<' directly after it. Of these five bytes just
        // the last two form such a pair; the doubled brackets before them do not.
        QTest::newRow("first character") << QByteArray("<<>><") << QByteArray("<<>>\r\n<");
        QTest::newRow("pairs back to back")
            << QByteArray("><><>", 5) << QByteArray(">\r\n<>\r\n<>");
        // Both lengths include the NUL that ends the literal, so 12 and 14 differ by the one
        // inserted CRLF. The NUL after the first tag separates its '>' from the next '<', so no
        // break goes there.
        QTest::newRow("NUL bytes kept")
            << QByteArray("<a>\0<b><c>\0", 12) << QByteArray("<a>\0<b>\r\n<c>\0", 14);
        QTest::newRow("header and document")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\n<?xml?><r/>")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\n<?xml?>\r\n<r/>");
    }
    void formatPacketLines() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        const THTTPControl http;
        QCOMPARE(B(http.FormatPacketLines(S(text))), expected);
    }

    void isoDateToMdy_data() {
        QTest::addColumn<QByteArray>("date");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("date") << QByteArray("2005-06-10") << QByteArray("06-10-2005");
        QTest::newRow("date and time")
            << QByteArray("2005-06-10T08:15:00") << QByteArray("06-10-2005");
        // The separator is written even when both pieces are empty.
        QTest::newRow("empty") << QByteArray() << QByteArray("-");
        // The pieces are cut by position, not at the dashes: the first four bytes are the year and
        // up to five bytes from the sixth on are month and day. For 2005-6-1 these are 2005 and
        // 6-1.
        QTest::newRow("short pieces") << QByteArray("2005-6-1") << QByteArray("6-1-2005");
        QTest::newRow("year only") << QByteArray("2005") << QByteArray("-2005");
        QTest::newRow("cut month") << QByteArray("2005-0") << QByteArray("0-2005");
        // The same positions give abcd and fghij; the fifth byte is dropped whatever it is.
        QTest::newRow("nothing checked") << QByteArray("abcdefghij") << QByteArray("fghij-abcd");
    }
    void isoDateToMdy() {
        QFETCH(QByteArray, date);
        QFETCH(QByteArray, expected);
        QCOMPARE(B(THTTPControl::IsoDateToMdy(S(date))), expected);
    }

    // The reader operations and the cursor against their literal definitions.
    void readersMatchLiteralDefinitions() {
        // The fixed seed yields the same texts in each run, so a failing round can be reproduced.
        QRandomGenerator random(20050610);
        const std::vector<std::string> pieces = {
            "<",      ">",        "/",     "V",           "a",
            "\"",     "<V>",      "</V>",  "<V",          "</",
            "</V",    "<Va>",     "</Va>", "<V k=\"v\">", "\"v\"",
            "<Reply", "</Reply>", "x",     "\r\n",        "<Reply k=\"v\">",
            "<a>",    "</a>",     "v",     " ",           "<V></V>"};
        for (int round = 0; round < 20000; ++round) {
            const std::string source = RandomText(random, pieces, 12);
            // The tag rotates with the round: a, V, Reply. The pieces hold tags for all three, and
            // Va gives a longer name that begins like V.
            const std::string tag = round % 3 == 0 ? "a" : round % 3 == 1 ? "V" : "Reply";
            THTTPControl http;
            std::string rest;
            const std::string expected = LiteralGetElement(tag, source, rest);
            QCOMPARE(B(http.GetElement(tag, source)), B(expected));
            QCOMPARE(B(http.ElementRest), B(rest));

            // rest still holds the result of GetElement here; the comparison is only valid because
            // the Literal function clears it first.
            const std::string byAttr = LiteralGetElementByAttribute(tag, "v", source, rest);
            QCOMPARE(B(http.GetElementByAttribute(tag, "v", source)), B(byAttr));
            QCOMPARE(B(http.AttributeRest), B(rest));

            // Each extractor cuts its own copy, while source stays whole for the cursor.
            std::string literal = source;
            std::string ours = source;
            TElementCursor cursor(tag, source);
            // A text has at most 12 pieces, and no piece contains more than one opening of a tag,
            // so 15 calls go past the last element and also compare the behaviour once nothing is
            // left.
            for (int i = 0; i < 15; ++i) {
                const std::string value = LiteralExtractElement(tag, literal);
                QCOMPARE(B(http.ExtractElement(tag, ours)), B(value));
                QCOMPARE(B(ours), B(literal));
                QCOMPARE(B(cursor.Extract()), B(value));
                QCOMPARE(B(cursor.Rest()), B(literal));
            }
        }
    }

    void cursorMatchesExtractOnTextFullOfTagOpenings() {
        // A long tag over a text where every byte starts a near match.
        const std::string tag = std::string(30, '<') + "x";
        // The opening is 31 '<' and an x. It matches only at offset 3000, after 3000 positions
        // that fail on their last byte, and the 500 bytes at the end hold near matches without a
        // hit.
        const std::string source =
            std::string(3000, '<') + "<" + tag + ">1</" + tag + ">" + std::string(500, '<');
        const THTTPControl http;
        std::string literal = source;
        TElementCursor cursor(tag, source);
        // The first pass returns >1 and leaves the 500 '<'; the next two find no opening and must
        // leave that remainder as it is.
        for (int i = 0; i < 3; ++i) {
            const std::string value = http.ExtractElement(tag, literal);
            QCOMPARE(B(cursor.Extract()), B(value));
            QCOMPARE(B(cursor.Rest()), B(literal));
        }
    }

    void findTextMatchesStringFind() {
        QRandomGenerator random(1274);
        const std::vector<std::string> pieces = {"<", ">", "/", "a", "b", "<a>", "</a>", "ab"};
        for (int round = 0; round < 20000; ++round) {
            const std::string text = RandomText(random, pieces, round % 10 == 0 ? 200 : 40);
            // Zero pieces are possible, so the empty needle is covered: it matches at from itself
            // as long as from is not past the end.
            const std::string needle = RandomText(random, pieces, 3);
            // Ranges from 0 to one past the text size, so the start at the very end and the one
            // beyond it, where find gives npos, are both included.
            const std::size_t from = std::size_t(random.bounded(int(text.size()) + 2));
            QCOMPARE(FindText(text, needle, from), std::string_view(text).find(needle, from));
        }
    }

    void findEachMatchesFindText() {
        QRandomGenerator random(97);
        const std::vector<std::string> pieces = {
            "<",    ">",   "/",      "<a>",    "</a>",   "<ab>",  "</ab>", "<b>",
            "</b>", "x",   "<V>",    "</V>",   "<\xe9>", "<~>",   "<0>",   "<A>",
            "<p>",  "<Z>", "<\x85>", "<\x01>", "< >",    "<\x99>"};
        const std::vector<std::string> starts = {"<a>", "<ab>", "<b>", "<V>", "<x"};
        const std::vector<std::string> ends = {"</a>", "</ab>", "</b>"};
        // Second bytes with more than eight different high nibbles.
        const std::vector<std::string> mixed = {"<a>",    "<\xe9>", "<~>", "<0>",    "<A>",
                                                "<p>",    "<Z>",    "<1>", "<}>",    "<\x7f>",
                                                "<\x85>", "<\x01>", "< >", "<\x99>", "<\xb0>"};
        for (int round = 0; round < 6000; ++round) {
            const std::string text = RandomText(random, pieces, round % 7 == 0 ? 300 : 30);
            const auto& set = round % 3 == 0 ? starts : round % 3 == 1 ? ends : mixed;
            std::vector<TNeedle> needles;
            // Each needle is kept with a chance of two in three, so the list varies in size and
            // can be empty. Those kept get separate start offsets, again up to one past the end.
            for (const auto& needle : set)
                if (random.bounded(3) != 0)
                    needles.push_back({needle, std::size_t(random.bounded(int(text.size()) + 2))});
            FindEach(text, needles.data(), needles.size());
            // The expected value is computed from Text and From after the call, so FindEach has to
            // leave both as they were and write only At.
            for (const TNeedle& needle : needles)
                QCOMPARE(needle.At, std::string_view(text).find(needle.Text, needle.From));
        }
        // Needles that do not begin with '<' are searched one by one.
        TNeedle loose[] = {{"b", 0}, {"<a", 0}};
        // The list mixes a needle without a leading '<' with one that has it. Offsets count from
        // 0, and each result stays with its needle: 3 for b and 1 for <a, not sorted by position.
        FindEach("x<ab", loose, 2);
        QCOMPARE(loose[0].At, std::size_t(3));
        QCOMPARE(loose[1].At, std::size_t(1));
    }

    void findEachOverBudget() {
        // Every '<' is a candidate that fails late, for every needle.
        const std::string long1 = std::string(40, '<') + "x";
        const std::string long2 = std::string(40, '<') + "y";
        std::string text(100000, '<');
        // long2 goes in first, so it matches at 100000 and long1 at 100041, the reverse of their
        // order in the list. A search that stopped at its first hit would miss long1.
        text += long2 + long1;
        TNeedle needles[] = {{long1, 0}, {long2, 5}};
        FindEach(text, needles, 2);
        QCOMPARE(needles[0].At, text.find(long1));
        QCOMPARE(needles[1].At, text.find(long2, 5));
    }

    void findTextStaysLinearOnRepetitiveText() {
        // Every position is a candidate for the first and last byte of this
        // needle, but none matches until the very end.
        const std::string needle = std::string(40, 'a') + "b" + std::string(40, 'a');
        std::string text(400000, 'a');
        // The text holds no b at all, so each candidate has to be rejected on its middle byte.
        QCOMPARE(FindText(text, needle), std::string::npos);
        text += needle;
        QCOMPARE(FindText(text, needle), std::size_t(400000));
        QCOMPARE(FindText(text, needle, 399999), std::size_t(400000));
        // From 400001 only 80 bytes remain, one fewer than the needle's 81, so the match at 400000
        // must not be reported.
        QCOMPARE(FindText(text, needle, 400001), std::string::npos);
    }
};

// Supplies a main with a QCoreApplication, so the tests run without a display. The moc file is
// included after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestTHTTPControl)
#include "tst_THTTPControl.moc"
