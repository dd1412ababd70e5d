/*
 * Checks the text sent to and received from the query host: building the request document,
 * refusing numbers, masking the password, decoding entities and reading a reply into values, grid
 * rows and comments. Small builders in the unnamed namespace assemble replies from raw markup, and
 * two formatters flatten a reading into one string that a test row can state. Table tests pin
 * single rules with fixed inputs. Two seeded random tests compare the library with slow
 * step-by-step versions of the same work, where LiteralReading serves as the reference for
 * ReadReply. One test runs the real program against a host process, so request and reply also
 * cross a real connection.
 */
#include "app/exchange/QueryDocuments.h"
#include "net/THTTPControl.h"
#include "tests/support/HostProcess.h"
#include "tests/support/ProgramRun.h"
#include "toolkit/TextOps.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

namespace {

// The size is passed explicitly so that a NUL inside the text survives; built from the pointer
// alone, the array would end at the first NUL.
QByteArray B(std::string_view s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

std::string S(const QByteArray& b) {
    return b.toStdString();
}

// The request fixture was written for exactly these values, so a change here has to be matched
// there. The reply tests also repeat the group T1G1 and the object MyServiceHistory as literals.
TRequestValues DefaultValues() {
    return {"VQUNA97", "TEST1", "PLUME384", "MyServiceHistory", "T1G1", "XF301274*9929"};
}

// "a|b|c|d|e|f" per grid row, rows joined by ";".
QByteArray GridText(const TReplyReading& Reading) {
    QByteArray text;
    for (const auto& row : Reading.GridRows) {
        // The separator depends on text already being there. A row of six empty cells still gives
        // "|||||", so blank rows stay visible and countable in the expected strings.
        if (!text.isEmpty())
            text += ';';
        for (std::size_t col = 0; col < row.size(); ++col)
            text += (col ? "|" : "") + B(row[col]);
    }
    return text;
}

QByteArray CommentsText(const TReplyReading& Reading) {
    QByteArray text;
    for (const auto& line : Reading.Comments)
        text += B(line) + '\n';
    return text;
}

// The reading of a reply written as the window's steps read, with the object's
// own operations, a grid of cells and a row count, and the entity loop that
// searches again from the start after every cut.
TReplyReading LiteralReading(std::string& PacketText, const std::string& Group,
                             const std::string& Object) {
    // PacketText is cut in place while entities are decoded, so a caller that still needs the
    // reply must pass a copy. The steps stay deliberately plain and avoid DecodeAmpersands,
    // ListValue and ReadReply, because sharing them would let one mistake pass on both sides of
    // the comparison.
    THTTPControl http;
    TReplyReading reading;
    std::string replyPart, replyErrorCode, errorReport, valueText, listText;

    // The group's Reply element carries the group as an XML writer escapes it.
    const std::pair<std::string, std::string> checks[] = {{"Connection", "Connection Error!"},
                                                          {EscapeAttribute(Group), "Query Error!"}};
    // The order matters: when both Reply elements carry an error, the connection error is the one
    // reported and the group is not looked at. A missing Reply element counts as a pass.
    for (const auto& [value, caption] : checks) {
        replyPart = http.GetElementByAttribute("Reply", value, PacketText);
        if (!replyPart.empty()) {
            // The code has to be read before the next line, which overwrites replyPart with the
            // message text.
            replyErrorCode = http.GetElement("ErrorCode", replyPart);
            replyPart = http.GetElement("ErrorMessage", replyPart);
            // The code is compared as text, not as a number, so " 0", "00" and a missing code are
            // all errors.
            if (replyErrorCode != "0") {
                errorReport.clear();
                errorReport += "ErrorCode   : ";
                errorReport += replyErrorCode;
                errorReport += "\n\n";
                errorReport += "ErrorMessage: ";
                errorReport += replyPart;
                reading.Outcome = caption == "Query Error!" ? roQueryError : roConnectionError;
                reading.MessageCaption = caption;
                reading.MessageText = errorReport;
                return reading;
            }
        }
    }
    // This test comes after both checks and before decoding. An element that is present but empty
    // is treated the same as one that is absent.
    if (http.GetElement(Object, PacketText).empty()) {
        reading.Outcome = roNoRecord;
        reading.MessageCaption = "Attention...";
        reading.MessageText = "No Records Found!";
        return reading;
    }
    // Restarting from the front lets a cut form a new entity that is then cut too: "&amp;amp;"
    // becomes "&amp;" and then "&". Error texts were returned earlier, so they keep their
    // entities.
    while (Pos("&amp;", PacketText) != 0) {
        const int entityPos = Pos("&amp;", PacketText);
        // Positions count from 1. Deleting four characters after the ampersand removes "amp;" and
        // leaves the "&" itself in place.
        Delete(PacketText, entityPos + 1, 4);
    }
    // The values are searched for in the whole packet, not inside the object's element, so the
    // first match anywhere in the reply wins.
    reading.RepairNumber = http.GetElement("RONumber", PacketText);
    reading.DateOpened = http.IsoDateToMdy(http.GetElement("DateOpened", PacketText));
    reading.DateClosed = http.IsoDateToMdy(http.GetElement("DateClosed", PacketText));
    reading.Mileage = http.GetElement("Mileage", PacketText);

    // The count includes a heading row 0 and one spare row at the bottom. Three SAN values raise
    // it from 2 to 5, which leaves data rows 1 to 4 with the last one blank.
    int rowCount = 2;
    // Cells are keyed by column, then row, and collected without a limit. They can be cut to size
    // only later, when the SAN list has settled the row count.
    std::map<std::pair<int, int>, std::string> cells;
    int gridCol = 0;
    int gridRow = 1;
    for (const char* list :
         {"SAN", "TechNumber", "OpCode", "OpDescription", "PartsAmount", "LaborAmount"}) {
        listText = http.GetElement(list, PacketText);
        for (;;) {
            // The loop ends only because each call takes the element it returns out of listText.
            // The result is what follows "<V", so an empty value still arrives as ">" and does not
            // stop the loop, whereas "<V</V>" arrives empty and does.
            valueText = http.ExtractElement("V", listText);
            if (valueText.empty())
                break;
            // Only the SAN list makes the grid grow; longer lists in the other columns add no
            // rows.
            if (std::string(list) == "SAN")
                ++rowCount;
            // Drops everything up to the first ">", including attributes: " k=\"x\">7" leaves "7".
            // Without a ">" the position is 0 and nothing is removed.
            Delete(valueText, 1, Pos(">", valueText));
            cells[{gridCol, gridRow}] = valueText;
            ++gridRow;
        }
        if (std::string(list) != "LaborAmount") {
            ++gridCol;
            gridRow = 1;
        }
    }
    // The heading row is left out of the reading, so grid row 1 becomes index 0. Cells at or
    // beyond rowCount are dropped: with one SAN value the count is 3, and a third TechNumber at
    // row 3 is lost.
    reading.GridRows.SetRows(std::size_t(rowCount - 1));
    for (const auto& [at, text] : cells)
        if (at.second < rowCount)
            reading.GridRows.SetCell(std::size_t(at.second - 1), at.first, text);

    // Comments follow the same extraction rules as the grid lists but have no row limit, so each
    // value that is extracted is kept, empty ones included.
    listText = http.GetElement("Comments", PacketText);
    for (;;) {
        valueText = http.ExtractElement("V", listText);
        if (valueText.empty())
            break;
        Delete(valueText, 1, Pos(">", valueText));
        reading.Comments.push_back(valueText);
    }
    return reading;
}

// The blank line that ends the header belongs to the text, because ReadReply is given the whole
// packet, header and body together.
const char* const kHeader = "HTTP/1.1 200 OK\r\ncontent-type: text/xml\r\n\r\n";

// Inside is placed as it stands, with no escaping or balancing, which is what lets tests pass in
// broken markup.
std::string Reply(std::string_view Inside) {
    std::string reply = kHeader;
    reply += "<?xml version=\"1.0\"?><quorv:reply>";
    reply.append(Inside);
    reply += "</quorv:reply>";
    return reply;
}

// Both checks carry code 0, so the reading goes on to the record. The group name is fixed as T1G1;
// a test that asks for another group has to add its own Reply element.
std::string GoodChecks() {
    return "<Reply name=\"Connection\"><ErrorCode>0</ErrorCode><ErrorMessage>ok</ErrorMessage>"
           "</Reply><Reply name=\"T1G1\"><ErrorCode>0</ErrorCode><ErrorMessage/></Reply>";
}

// The object's tag is written without attributes because the lookup matches the bare tag only; a
// record tag with an attribute is reported as no record.
std::string Record(std::string_view Inside) {
    return GoodChecks() + "<MyServiceHistory>" + std::string(Inside) + "</MyServiceHistory>";
}

// Values are not escaped, so a caller that wants an ampersand in the data has to write the entity
// itself.
std::string List(std::string_view Name, std::initializer_list<std::string_view> Values) {
    std::string list = "<" + std::string(Name) + ">";
    for (std::string_view v : Values)
        list += "<V>" + std::string(v) + "</V>";
    return list + "</" + std::string(Name) + ">";
}

// Despite the name this also builds passing replies, when Code is "0". Value goes into a
// double-quoted attribute and must already be in its escaped form.
std::string ErrorReply(std::string_view Value, std::string_view Code, std::string_view Message) {
    return "<Reply name=\"" + std::string(Value) + "\"><ErrorCode>" + std::string(Code) +
           "</ErrorCode><ErrorMessage>" + std::string(Message) + "</ErrorMessage></Reply>";
}

// A reply assembled from pieces that are mostly right and sometimes subtly
// wrong, so that every rule of the reading gets exercised.
std::string RandomReply(QRandomGenerator& Random) {
    auto pick = [&](std::initializer_list<const char*> options) {
        return std::string(options.begin()[Random.bounded(int(options.size()))]);
    };
    // Joins zero to three pieces. Fragments such as "&" and "amp;" can meet and form an entity
    // that neither piece holds alone, and "<" or ">" can disturb the tags around them.
    auto value = [&] {
        std::string v;
        const int pieces = Random.bounded(4);
        for (int i = 0; i < pieces; ++i)
            v += pick({"7", "x", " ", "&amp;", "amp;", "&", "&lt;", ">", "&amp;amp;", "2005-06-10",
                       "<", "\r\n"});
        return v;
    };
    // Of eight equal cases, one leaves the element out, one adds an attribute, one omits the end
    // tag and the other five are well formed.
    auto element = [&](const std::string& name) {
        switch (Random.bounded(8)) {
        case 0:
            return std::string();
        case 1:
            return "<" + name + " k=\"1\">" + value() + "</" + name + ">";
        case 2:
            return "<" + name + ">" + value();
        default:
            return "<" + name + ">" + value() + "</" + name + ">";
        }
    };
    // Lists vary in length independently, from no values to five, so columns run both shorter and
    // longer than the SAN column that sets the row count. Openings such as "<V" and "<Value>" test
    // where a V element is taken to begin.
    auto list = [&](const std::string& name) {
        if (Random.bounded(6) == 0)
            return std::string();
        std::string l = "<" + name + ">";
        const int count = Random.bounded(6);
        for (int i = 0; i < count; ++i)
            l += pick({"<V>", "<V>", "<V>", "<V k=\"a\">", "<Value>", "<V", ""}) + value() +
                 pick({"</V>", "</V>", "</V>", "</Value>", ""});
        if (Random.bounded(8) != 0)
            l += "</" + name + ">";
        return l;
    };
    // Code 0 is repeated to weight the choice: 7 of the 11 picks pass. With one check in three
    // left out altogether, about 76 in 100 checks let the reading continue, and about 57 in 100
    // replies get past both.
    auto check = [&](const std::string& attr) {
        if (Random.bounded(3) == 0)
            return std::string();
        return "<Reply name=\"" + attr + "\">" +
               pick({"<ErrorCode>0</ErrorCode>", "<ErrorCode>0</ErrorCode>",
                     "<ErrorCode>0</ErrorCode>", "<ErrorCode>0</ErrorCode>",
                     "<ErrorCode>0</ErrorCode>", "<ErrorCode>0</ErrorCode>",
                     "<ErrorCode>0</ErrorCode>", "<ErrorCode> 0</ErrorCode>",
                     "<ErrorCode>00</ErrorCode>", "<ErrorCode>101</ErrorCode>", ""}) +
               "<ErrorMessage>" + value() + "</ErrorMessage></Reply>";
    };

    std::string inside = check("Connection") + check("T1G1");
    inside += pick({"<MyServiceHistory>", "<MyServiceHistory>", "<MyServiceHistory>",
                    "<MyServiceHistory a=\"1\">", ""});
    std::vector<std::string> parts;
    for (const char* name : {"RONumber", "DateOpened", "DateClosed", "Mileage"})
        parts.push_back(element(name));
    for (const char* name :
         {"SAN", "TechNumber", "OpCode", "OpDescription", "PartsAmount", "LaborAmount", "Comments"})
        parts.push_back(list(name));
    // One reply in four repeats a part, so the rule that the first match wins gets exercised. The
    // copy may be of a part that came out empty.
    if (Random.bounded(4) == 0)
        parts.push_back(parts[std::size_t(Random.bounded(int(parts.size())))]);
    // A shuffle from the end, where each part swaps with one at or before its own place. It puts
    // the elements in random order, since the reading must find them by name and not by position.
    for (std::size_t i = parts.size(); i > 1; --i)
        std::swap(parts[i - 1], parts[std::size_t(Random.bounded(int(i)))]);
    // Stray text goes between parts, blank in 6 of 15 picks. An extra "<SAN>" or "</Comments>" can
    // open or close a list early and shift which values belong to it.
    for (const auto& part : parts)
        inside +=
            part + pick({"", "", "", "", "", "", "&amp;", "<V>9</V>", "\r\n", "</V>", "</SAN>",
                         "<SAN><V>8</V>", "</Comments>", "<Mileage>", "</TechNumber>"});
    inside += pick({"</MyServiceHistory>", "</MyServiceHistory>", "</MyServiceHistory>", ""});
    return Reply(inside);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot of the same name without that ending. Each row sets up its own values, so the tests
// do not depend on their order.
class TestQueryDocuments : public QObject {
    Q_OBJECT
private slots:
    void requestDocumentForDefaultSettings() {
        QFile fixture(RH_FIXTURES_DIR "/request_default.xml");
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const QByteArray expected = fixture.readAll();
        // Guards the fixture itself: if a checkout or an editor turned its line ends into plain
        // LF, this fails with a clear cause before the byte comparison does.
        QVERIFY(expected.contains("\r\n"));
        QCOMPARE(B(BuildRequestDocument(DefaultValues())), expected);
    }

    void namespaceUri() {
        QVERIFY(QuorvNamespaceUri.starts_with("http://"));
        QVERIFY(QuorvNamespaceUri.ends_with("/quorv"));
        QCOMPARE(std::count(QuorvNamespaceUri.begin(), QuorvNamespaceUri.end(), '/'), 3);
    }

    void number_data() {
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<QByteArray>("selection");
        QTest::newRow("plain")
            << QByteArray("XF301274*9929")
            << QByteArray("      <Selection>WITH ID EQ 'XF301274*9929'</Selection>\r\n");
        // The "&" of an entity already in the number is escaped again, so "&amp;" is sent as
        // "&amp;amp;" and an XML parser gives back exactly what was typed.
        QTest::newRow("reserved characters")
            << QByteArray("A&B<C>D&amp;")
            << QByteArray(
                   "      <Selection>WITH ID EQ 'A&amp;B&lt;C&gt;D&amp;amp;'</Selection>\r\n");
        QTest::newRow("empty") << QByteArray()
                               << QByteArray("      <Selection>WITH ID EQ ''</Selection>\r\n");
        // U+00A0 lies just past the control range U+0080 to U+009F and must not be refused. The
        // literal is split because a hex escape takes in as many hex digits as follow, and would
        // swallow the "2".
        QTest::newRow("no-break space passes") << QByteArray("1\xc2\xa0"
                                                             "2")
                                               << QByteArray("      <Selection>WITH ID EQ "
                                                             "'1\xc2\xa0"
                                                             "2'</Selection>\r\n");
        // Inside element text the number keeps its double quotes, unlike the settings, where they
        // are written as an entity.
        QTest::newRow("utf-8 and quotes pass") << QByteArray("\xc3\xa9\"1")
                                               << QByteArray("      <Selection>WITH ID EQ "
                                                             "'\xc3\xa9\"1'</Selection>\r\n");
    }
    void number() {
        QFETCH(QByteArray, number);
        QFETCH(QByteArray, selection);
        TRequestValues values = DefaultValues();
        values.Number = S(number);
        QVERIFY(!NumberIsRefused(values.Number));
        const QByteArray doc = B(BuildRequestDocument(values));
        // The surrounding line ends and the closing tag pin the selection to a line of its own, at
        // the end of the GetSet block. The count of 16 shows that the number added no lines.
        QVERIFY(doc.contains("\r\n" + selection + "   </GetSet>\r\n"));
        QCOMPARE(doc.count("\r\n"), 16);
    }

    // No request is made of a number with an apostrophe or a control
    // character; each has its own box text.
    void refusedNumbers_data() {
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<bool>("apostrophe");
        QTest::newRow("apostrophe") << QByteArray("'") << true;
        // Placed in the selection, this would read WITH ID EQ 'X' OR ID NE '' and ask for far more
        // than one record.
        QTest::newRow("ends the quotes") << QByteArray("X' OR ID NE '") << true;
        QTest::newRow("apostrophe last") << QByteArray("12'") << true;
        // When both reasons apply, the apostrophe's text is the one shown.
        QTest::newRow("apostrophe and control") << QByteArray("1\x01'") << true;
        // The explicit length of 4 keeps the NUL and the "1" after it; without it the array would
        // stop at "XF". Splitting the literal prevents "\01" from being read as one octal escape.
        QTest::newRow("NUL") << QByteArray("XF\0"
                                           "1",
                                           4)
                             << false;
        QTest::newRow("tab") << QByteArray("XF\t1") << false;
        QTest::newRow("CR") << QByteArray("XF1\r") << false;
        QTest::newRow("LF") << QByteArray("\nXF1") << false;
        QTest::newRow("ESC") << QByteArray("XF\x1b[2J1") << false;
        QTest::newRow("DEL") << QByteArray("XF\x7f"
                                           "1")
                             << false;
        // A control character from the upper range, U+0085, takes two bytes in UTF-8, so a test
        // for bytes below 0x20 would not catch it.
        QTest::newRow("C1 NEL") << QByteArray("XF\xc2\x85"
                                              "1")
                                << false;
    }
    void refusedNumbers() {
        QFETCH(QByteArray, number);
        QFETCH(bool, apostrophe);
        TRequestValues values = DefaultValues();
        values.Number = S(number);
        QVERIFY(NumberIsRefused(values.Number));
        QCOMPARE(NumberRefusal(values.Number),
                 apostrophe ? ApostropheRefusalText : ControlRefusalText);
        // The builder refuses by itself and returns an empty document, so a caller that skips
        // NumberIsRefused still gets nothing to send.
        QVERIFY(BuildRequestDocument(values).empty());
    }

    // Each setting goes in with the characters XML reserves written as
    // entities; plain values stand as they are.
    void settingsEscaped_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("plain") << QByteArray("T1G1,T1G2 x") << QByteArray("T1G1,T1G2 x");
        QTest::newRow("ampersand") << QByteArray("a&b") << QByteArray("a&amp;b");
        QTest::newRow("less than") << QByteArray("a<b") << QByteArray("a&lt;b");
        QTest::newRow("greater than") << QByteArray("a>b") << QByteArray("a&gt;b");
        QTest::newRow("apostrophe") << QByteArray("a'b") << QByteArray("a&apos;b");
        QTest::newRow("quote") << QByteArray("a\"b") << QByteArray("a&quot;b");
        QTest::newRow("entity already") << QByteArray("&amp;") << QByteArray("&amp;amp;");
        // A value that spells out an end tag must stay data; unescaped, it would close the
        // Password element early and add an element of its own.
        QTest::newRow("end tag") << QByteArray("</Password><x>")
                                 << QByteArray("&lt;/Password&gt;&lt;x&gt;");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9") << QByteArray("caf\xc3\xa9");
    }
    void settingsEscaped() {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, written);
        // Pointers to members let one loop put the same value into each of the five settings in
        // turn, while the others keep their defaults. Number is left out because it follows
        // different rules.
        const struct {
            const char* Element;
            std::string TRequestValues::*Field;
        } settings[] = {{"Product", &TRequestValues::Product},
                        {"Server", &TRequestValues::Server},
                        {"Password", &TRequestValues::Password},
                        {"Object", &TRequestValues::Object},
                        {"Group", &TRequestValues::Group}};
        for (const auto& setting : settings) {
            TRequestValues values = DefaultValues();
            values.*setting.Field = S(value);
            const QByteArray doc = B(BuildRequestDocument(values));
            // The element has to fill a whole line, indentation included, so extra text beside the
            // value would fail as well as a wrong escape.
            const QByteArray line = QByteArray("\r\n      <") + setting.Element + ">" + written +
                                    "</" + setting.Element + ">\r\n";
            QVERIFY2(doc.contains(line), setting.Element);
            QCOMPARE(doc.count("\r\n"), 16);
        }
    }

    // The group's Reply element is found by the group as the host's XML
    // writer puts it in the attribute.
    void groupFoundByItsEscapedForm_data() {
        QTest::addColumn<QByteArray>("group");
        QTest::addColumn<QByteArray>("attribute");
        QTest::newRow("plain") << QByteArray("T1G1") << QByteArray("T1G1");
        // Four of the five characters change. The apostrophe stays, since the attribute is quoted
        // with double quotes, whereas the settings in a request write it as an entity.
        QTest::newRow("all five") << QByteArray("A&B<C>D'E\"F")
                                  << QByteArray("A&amp;B&lt;C&gt;D'E&quot;F");
    }
    void groupFoundByItsEscapedForm() {
        QFETCH(QByteArray, group);
        QFETCH(QByteArray, attribute);
        QCOMPARE(B(EscapeAttribute(S(group))), attribute);
        const std::string checks =
            ErrorReply("Connection", "0", "") + ErrorReply(S(attribute), "201", "Unknown group");
        // The record is empty on purpose: if the group's reply were not found, the outcome would
        // be no record instead of a query error. In the plain row Record adds a second T1G1 reply
        // with code 0, so this also shows that the first match counts.
        std::string failing = Reply(checks + Record(""));
        QCOMPARE(int(ReadReply(failing, S(group), "MyServiceHistory").Outcome), int(roQueryError));
        std::string passing =
            Reply(ErrorReply("Connection", "0", "") + ErrorReply(S(attribute), "0", "") +
                  "<MyServiceHistory><Mileage>5</Mileage></MyServiceHistory>");
        const TReplyReading reading = ReadReply(passing, S(group), "MyServiceHistory");
        QCOMPARE(int(reading.Outcome), int(roValuesRead));
        QCOMPARE(B(reading.Mileage), QByteArray("5"));
    }

    // The stand-in host reads the request with a real XML parser: log-in
    // values and a group holding every reserved character reach it intact,
    // and the group's reply is found in what it sends back.
    void reservedCharactersReachTheHost() {
        const QByteArray password = "P&w<o>r'd\"";
        const QByteArray product = "Pro&<>'\"d";
        const QByteArray group = "A&B<C>D'E\"F";
        // Declared before the host, so the host object is destroyed first and the directory is
        // removed after it.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A password in the environment takes the place of the one in the settings file, so one
        // inherited from the developer's shell would spoil the first run. The home and XDG paths
        // point into the temporary directory to keep personal settings out.
        env.remove("REPAIR_HISTORY_PASSWORD");
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_RUNTIME_DIR", home.path());
        // The host gets its own copy of the environment, so the password it expects is not visible
        // to the program, which has to take it from the settings file.
        QProcessEnvironment hostEnv = env;
        hostEnv.insert("REPAIR_HISTORY_HOST_PASSWORD", QString::fromUtf8(password));

        HostProcess host;
        QVERIFY2(host.Start("127.6.13.40",
                            {"--product", QString::fromUtf8(product), "--data",
                             RH_FIXTURES_DIR "/host_special_group.xml"},
                            hostEnv),
                 host.Log.constData());

        const QString settings = home.filePath("settings.ini");
        QFile f(settings);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The values are written raw, without quoting or escaping, so the test also relies on the
        // settings reader passing these characters on unchanged.
        f.write("[Query]\nPassword=" + password + "\nProduct=" + product + "\nGroup=" + group +
                "\n");
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

        const ProgramRun run = RunProgram(
            QStringLiteral(RH_BIN_DIR "/repair-history"),
            {"--config", settings, "--host", "127.6.13.40", "--query", "XF301274*9929", "--json"},
            env);
        QVERIFY2(run.ExitCode == 0, run.Out + run.Err + host.Pump());
        const QJsonObject o = QJsonDocument::fromJson(run.Out).object();
        QCOMPARE(o["RepairNumber"].toString(), QString("301274"));
        // Index 3 is the OpDescription column. The plain ampersand shows that the entity in the
        // host's reply was decoded on the way to the JSON output.
        QCOMPARE(o["Rows"].toArray()[0].toArray()[3].toString(), QString("Special & group"));

        // A wrong password with the same characters is refused, not garbled
        // into a bad request.
        env.insert("REPAIR_HISTORY_PASSWORD", "P&w<o>r'd\"x");
        const ProgramRun refused = RunProgram(
            QStringLiteral(RH_BIN_DIR "/repair-history"),
            {"--config", settings, "--host", "127.6.13.40", "--query", "XF301274*9929"}, env);
        // Exit code 5 together with the host's code 101 shows that the request was parsed and the
        // log-in judged, not that the XML failed to be read.
        QCOMPARE(refused.ExitCode, 5);
        QVERIFY2(refused.Out.contains("ErrorCode   : 101"), refused.Out.constData());
    }

    void maskPassword_data() {
        QTest::addColumn<QByteArray>("password");
        QTest::newRow("default") << QByteArray("PLUME384");
        QTest::newRow("short") << QByteArray("x");
        QTest::newRow("empty") << QByteArray();
        // Passwords both shorter and longer than the mask are tried, because the body changes
        // length in either direction.
        QTest::newRow("long") << QByteArray(300, 'p');
        // The tag inside the password is sent as entities, so the first literal end tag is the
        // real one and "secret" is masked with the rest.
        QTest::newRow("holding the end tag") << QByteArray("ab</Password>secret");
    }
    void maskPassword() {
        QFETCH(QByteArray, password);
        TRequestValues values = DefaultValues();
        values.Password = S(password);
        const THTTPControl http;
        const std::string packet =
            http.BuildPostPacket("host", 10224, 0, BuildRequestDocument(values));
        const std::string sent = packet;
        // The expected body comes from a request whose password is eight asterisks, so the mask
        // has the same length whatever the password's length. That packet has a content length of
        // its own, which is why only its body is compared.
        values.Password = "********";
        const std::string expected =
            http.BuildPostPacket("host", 10224, 0, BuildRequestDocument(values));
        // The display copy keeps the header of the packet sent, content length included.
        const std::string masked = MaskPassword(packet);
        // The offset found in the sent packet is used on the masked one as well; this works only
        // while masking leaves the header's length unchanged.
        const std::size_t body = packet.find("\r\n\r\n");
        QCOMPARE(B(masked.substr(0, body)), B(packet.substr(0, body)));
        QCOMPARE(B(masked.substr(body)), B(expected.substr(expected.find("\r\n\r\n"))));
        QCOMPARE(packet, sent);
    }

    void maskPasswordWithoutPasswordElement() {
        QCOMPARE(B(MaskPassword("<a>x</a>")), QByteArray("<a>x</a>"));
        // Without an end tag the mask covers all the remaining text, and no end tag is added.
        QCOMPARE(B(MaskPassword("<Password>secret")), QByteArray("<Password>********"));
    }

    void errorReportText() {
        QCOMPARE(B(ErrorReportText("101", "Bad login")),
                 QByteArray("ErrorCode   : 101\n\nErrorMessage: Bad login"));
        // Missing parts leave their labels in place, so the box text keeps its two-part shape.
        QCOMPARE(B(ErrorReportText("", "")), QByteArray("ErrorCode   : \n\nErrorMessage: "));
    }

    void decodeAmpersands_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("none") << QByteArray("a &lt; b") << QByteArray("a &lt; b");
        QTest::newRow("one") << QByteArray("A&amp;B") << QByteArray("A&B");
        QTest::newRow("escaped twice") << QByteArray("A&amp;amp;B") << QByteArray("A&B");
        QTest::newRow("chain") << QByteArray("&amp;amp;amp;amp;") << QByteArray("&");
        // Only the ampersand entity is decoded. The "&lt;" that appears afterwards stays as it is.
        QTest::newRow("entity after decoding") << QByteArray("&amp;lt;") << QByteArray("&lt;");
        QTest::newRow("several") << QByteArray("&amp;&amp;x&amp;amp;&") << QByteArray("&&x&&");
        QTest::newRow("cut short") << QByteArray("&amp") << QByteArray("&amp");
        // Only the last five characters form an entity, which leaves "amp;&&". The leading "amp;"
        // has no ampersand before it and stays.
        QTest::newRow("amp; without '&'") << QByteArray("amp;&&amp;") << QByteArray("amp;&&");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void decodeAmpersands() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        std::string s = S(text);
        DecodeAmpersands(s);
        QCOMPARE(B(s), expected);
    }

    void decodeAmpersandsMatchesRepeatedSearch() {
        QRandomGenerator random(384);
        // Single letters are among the pieces so that an entity can be completed by a cut: "&amp;"
        // followed by "a", "m", "p" and ";" first becomes "&amp;" and then "&". A single pass that
        // never looks back at its own output would miss this.
        const char* pieces[] = {"&", "amp;", "&amp;", "a", "m", "p", ";", "&amp;amp;", "x"};
        for (int round = 0; round < 50000; ++round) {
            std::string text;
            const int count = random.bounded(16);
            for (int i = 0; i < count; ++i)
                text += pieces[random.bounded(int(std::size(pieces)))];
            // The copy has to be taken before DecodeAmpersands changes text in place.
            std::string literal = text;
            while (Pos("&amp;", literal) != 0)
                Delete(literal, Pos("&amp;", literal) + 1, 4);
            DecodeAmpersands(text);
            QCOMPARE(B(text), B(literal));
        }
    }

    // The inputs have the form ExtractElement returns, which begins right after "<V". That is why
    // a plain value still starts with ">".
    void listValue_data() {
        QTest::addColumn<QByteArray>("extracted");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("plain") << QByteArray(">12") << QByteArray("12");
        QTest::newRow("attribute") << QByteArray(" k=\"x\">7") << QByteArray("7");
        QTest::newRow("empty") << QByteArray(">") << QByteArray();
        // Only the first ">" ends the tag; later ones belong to the value.
        QTest::newRow("second '>' stays") << QByteArray(">a>b") << QByteArray("a>b");
        QTest::newRow("no '>'") << QByteArray("abc") << QByteArray("abc");
    }
    void listValue() {
        QFETCH(QByteArray, extracted);
        QFETCH(QByteArray, value);
        QCOMPARE(B(ListValue(S(extracted))), value);
    }

    void readReply_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QByteArray>("caption");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("singles"); // number|opened|closed|mileage
        QTest::addColumn<QByteArray>("grid");
        QTest::addColumn<QByteArray>("comments");

        const std::string singles = "<RONumber>4711</RONumber><DateOpened>2005-06-10</DateOpened>"
                                    "<DateClosed>2005-06-12T10:00</DateClosed>"
                                    "<Mileage>52811</Mileage>";
        // Two SAN values give three data rows, the last one blank. The single OpCode leaves its
        // cell in row two empty without moving the other columns, and the time part of DateClosed
        // is dropped.
        QTest::newRow("full record")
            << B(Reply(Record(singles + List("SAN", {"1", "2"}) + List("TechNumber", {"t1", "t2"}) +
                              List("OpCode", {"o1"}) + List("OpDescription", {"d1", "d2"}) +
                              List("PartsAmount", {"p1", "p2"}) +
                              List("LaborAmount", {"l1", "l2"}) + List("Comments", {"c1", "c2"}))))
            << int(roValuesRead) << QByteArray() << QByteArray()
            << QByteArray("4711|06-10-2005|06-12-2005|52811")
            << QByteArray("1|t1|o1|d1|p1|l1;2|t2||d2|p2|l2;|||||") << QByteArray("c1\nc2\n");
        // After a successful reading a missing date shows as "-", while a missing number or
        // mileage is empty. When the reading stops early, the dates stay empty too and the grid
        // has no rows at all, not one blank row.
        QTest::newRow("no Reply elements pass")
            << B(Reply("<MyServiceHistory><Mileage>9</Mileage></MyServiceHistory>"))
            << int(roValuesRead) << QByteArray() << QByteArray() << QByteArray("|-|-|9")
            << QByteArray("|||||") << QByteArray();
        QTest::newRow("code 0 passes whatever the message")
            << B(Reply(ErrorReply("Connection", "0", "failed") + ErrorReply("T1G1", "0", "bad") +
                       "<MyServiceHistory>x</MyServiceHistory>"))
            << int(roValuesRead) << QByteArray() << QByteArray() << QByteArray("|-|-|")
            << QByteArray("|||||") << QByteArray();
        // Both replies carry errors and a record follows, yet only the connection error is
        // reported.
        QTest::newRow("connection error 101")
            << B(Reply(ErrorReply("Connection", "101", "Login failed") +
                       ErrorReply("T1G1", "7", "Group") + Record("")))
            << int(roConnectionError) << QByteArray("Connection Error!")
            << QByteArray("ErrorCode   : 101\n\nErrorMessage: Login failed") << QByteArray("|||")
            << QByteArray() << QByteArray();
        QTest::newRow("blank and zero is an error")
            << B(Reply(ErrorReply("Connection", " 0", "m") + Record(""))) << int(roConnectionError)
            << QByteArray("Connection Error!") << QByteArray("ErrorCode   :  0\n\nErrorMessage: m")
            << QByteArray("|||") << QByteArray() << QByteArray();
        QTest::newRow("two zeros in the group reply")
            << B(Reply(ErrorReply("Connection", "0", "") + ErrorReply("T1G1", "00", "No group") +
                       Record("")))
            << int(roQueryError) << QByteArray("Query Error!")
            << QByteArray("ErrorCode   : 00\n\nErrorMessage: No group") << QByteArray("|||")
            << QByteArray() << QByteArray();
        QTest::newRow("missing error code")
            << B(Reply("<Reply name=\"T1G1\"><ErrorMessage>m</ErrorMessage></Reply>" + Record("")))
            << int(roQueryError) << QByteArray("Query Error!")
            << QByteArray("ErrorCode   : \n\nErrorMessage: m") << QByteArray("|||") << QByteArray()
            << QByteArray();
        QTest::newRow("error message keeps its entities")
            << B(Reply(ErrorReply("Connection", "5", "A &amp;amp; B &lt;") + Record("")))
            << int(roConnectionError) << QByteArray("Connection Error!")
            << QByteArray("ErrorCode   : 5\n\nErrorMessage: A &amp;amp; B &lt;")
            << QByteArray("|||") << QByteArray() << QByteArray();
        QTest::newRow("record with attributes not found")
            << B(Reply(GoodChecks() + "<MyServiceHistory id=\"1\">" + singles +
                       "</MyServiceHistory>"))
            << int(roNoRecord) << QByteArray("Attention...") << QByteArray("No Records Found!")
            << QByteArray("|||") << QByteArray() << QByteArray();
        QTest::newRow("empty record")
            << B(Reply(Record(""))) << int(roNoRecord) << QByteArray("Attention...")
            << QByteArray("No Records Found!") << QByteArray("|||") << QByteArray() << QByteArray();
        QTest::newRow("empty reply")
            << QByteArray() << int(roNoRecord) << QByteArray("Attention...")
            << QByteArray("No Records Found!") << QByteArray("|||") << QByteArray() << QByteArray();
        // Four V elements give five rows. The empty one keeps its place as a blank row,
        // "&amp;amp;" decodes down to "&", and "&lt;" is left encoded.
        QTest::newRow("value forms")
            << B(Reply(Record("<SAN><V a=\"b\">7</V><V></V><V>&amp;amp;</V><V>&lt;</V></SAN>"
                              "<Comments><V></V><V>x&amp;y</V></Comments>")))
            << int(roValuesRead) << QByteArray() << QByteArray() << QByteArray("|-|-|")
            << QByteArray("7|||||;|||||;&|||||;&lt;|||||;|||||") << QByteArray("\nx&y\n");
        // The five rows in the name include the heading, which the reading does not hold, so four
        // appear here: three values and one blank.
        QTest::newRow("three SAN values give five rows")
            << B(Reply(Record(List("SAN", {"a", "b", "c"})))) << int(roValuesRead) << QByteArray()
            << QByteArray() << QByteArray("|-|-|") << QByteArray("a|||||;b|||||;c|||||;|||||")
            << QByteArray();
        // One SAN value leaves two data rows, so t2 fills the spare row while t3, l3 and l4 are
        // dropped.
        QTest::newRow("one more TechNumber fills the bottom row")
            << B(Reply(Record(List("SAN", {"a"}) + List("TechNumber", {"t1", "t2", "t3"}) +
                              List("LaborAmount", {"l1", "l2", "l3", "l4"}))))
            << int(roValuesRead) << QByteArray() << QByteArray() << QByteArray("|-|-|")
            << QByteArray("a|t1||||l1;|t2||||l2") << QByteArray();
        // With no SAN values one data row remains, so o1 is kept and o2 is dropped; the comments
        // are not affected.
        QTest::newRow("no SAN list keeps two rows")
            << B(Reply(Record(List("OpCode", {"o1", "o2"}) + List("Comments", {"c"}))))
            << int(roValuesRead) << QByteArray() << QByteArray() << QByteArray("|-|-|")
            << QByteArray("||o1|||") << QByteArray("c\n");
        QTest::newRow("values from anywhere in the reply")
            << B(Reply("<Mileage>1</Mileage>" + Record("<Mileage>2</Mileage>")))
            << int(roValuesRead) << QByteArray() << QByteArray() << QByteArray("|-|-|1")
            << QByteArray("|||||") << QByteArray();
        // The second V has no ">" before its end tag, so nothing is extracted and the list ends
        // there. The "2" after it is lost and does not count as a row.
        QTest::newRow("V list stops at a V without content")
            << B(Reply(Record("<SAN><V>1</V><V</V><V>2</V></SAN>"))) << int(roValuesRead)
            << QByteArray() << QByteArray() << QByteArray("|-|-|") << QByteArray("1|||||;|||||")
            << QByteArray();
    }
    void readReply() {
        QFETCH(QByteArray, reply);
        QFETCH(int, outcome);
        QFETCH(QByteArray, caption);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, singles);
        QFETCH(QByteArray, grid);
        QFETCH(QByteArray, comments);
        // The reply is kept in a named string because the reading refers to it and is still being
        // compared further down.
        std::string text = S(reply);
        const TReplyReading reading = ReadReply(text, "T1G1", "MyServiceHistory");
        QCOMPARE(int(reading.Outcome), outcome);
        QCOMPARE(B(reading.MessageCaption), caption);
        QCOMPARE(B(reading.MessageText), message);
        QCOMPARE(B(reading.RepairNumber) + '|' + B(reading.DateOpened) + '|' +
                     B(reading.DateClosed) + '|' + B(reading.Mileage),
                 singles);
        QCOMPARE(GridText(reading), grid);
        QCOMPARE(CommentsText(reading), comments);
        // The reply is left as received: the values refer to it, and only a
        // value that decoding changed is a text of its own.
        QCOMPARE(B(text), reply);
    }

    void readReplyUsesGroupAndObject() {
        // T1G1 fails and G2 passes in the same reply, so each outcome depends on the names passed
        // in. Asking for G2 ignores the other group's error, and a record under another object's
        // name does not count.
        std::string reply =
            Reply(ErrorReply("T1G1", "9", "other group") + ErrorReply("G2", "0", "") +
                  "<MyServiceHistory>x</MyServiceHistory><Repairs><Mileage>3</Mileage></Repairs>");
        QCOMPARE(int(ReadReply(reply, "G2", "Repairs").Outcome), int(roValuesRead));
        QCOMPARE(int(ReadReply(reply, "T1G1", "Repairs").Outcome), int(roQueryError));
        QCOMPARE(int(ReadReply(reply, "G2", "Missing").Outcome), int(roNoRecord));
    }

    // The whole reading against the steps written out literally, on replies
    // with pieces missing, doubled, unterminated and escaped.
    void readReplyMatchesLiteralSteps() {
        // The fixed seed repeats the same replies from run to run, so a mismatch can be
        // reproduced.
        QRandomGenerator random(52811);
        int read = 0;
        for (int round = 0; round < 4000; ++round) {
            const std::string reply = RandomReply(random);
            // Each reading gets its own copy, because LiteralReading cuts its text while decoding;
            // reply stays untouched for the check that ReadReply changed nothing.
            std::string literalText = reply;
            std::string ourText = reply;
            const TReplyReading expected = LiteralReading(literalText, "T1G1", "MyServiceHistory");
            const TReplyReading ours = ReadReply(ourText, "T1G1", "MyServiceHistory");
            QCOMPARE(B(ourText), B(reply));
            QCOMPARE(int(ours.Outcome), int(expected.Outcome));
            QCOMPARE(B(ours.MessageCaption), B(expected.MessageCaption));
            QCOMPARE(B(ours.MessageText), B(expected.MessageText));
            QCOMPARE(B(ours.RepairNumber), B(expected.RepairNumber));
            QCOMPARE(B(ours.DateOpened), B(expected.DateOpened));
            QCOMPARE(B(ours.DateClosed), B(expected.DateClosed));
            QCOMPARE(B(ours.Mileage), B(expected.Mileage));
            QCOMPARE(GridText(ours), GridText(expected));
            QCOMPARE(CommentsText(ours), CommentsText(expected));
            read += ours.Outcome == roValuesRead;
        }
        // Enough of the replies got past the checks to test the reading itself.
        QVERIFY2(read > 800, QByteArray::number(read));
    }
};

// Runs the tests with a core application, so no display is needed. The moc include below it
// supplies the meta-object code, which a Q_OBJECT class defined in a source file needs.
QTEST_GUILESS_MAIN(TestQueryDocuments)
#include "tst_QueryDocuments.moc"
