// The one decoding of the reply: by the encoding its XML declaration names,
// invalid sequences replaced, and then the same text everywhere: the
// window's fields, grid, comments and viewer, query mode's text and JSON.
// Hostile replies come from a scripted host on loopback.

#include "app/AppWindows.h"
#include "app/QueryMode.h"
#include "app/config/Settings.h"
#include "app/exchange/ReplyDecoding.h"
#include "app/record/RecordText.h"
#include "app/windows/PopupMessage.h"
#include "app/windows/Unit1.h"
#include "app/windows/Unit2.h"
#include "net/TQuickMsg.h"
#include "tests/app/WindowJson.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ReplyText.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/TAdvStringGrid.h"
#include "toolkit/Utf8Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace ReplyText;

namespace {

// FHost listens on this address, and both the window's settings and the program's --host argument
// name it, so the two kinds of client reach the same scripted host.
const char* const HostileAddress = "127.6.13.1";

// The length is passed explicitly, so a NUL inside the text does not end it; several rows compare
// text that holds NUL bytes.
QByteArray B(std::string_view s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

// A reply whose document declares Declaration (none when empty) and carries
// Value as the repair order number, a description and a comment.
std::string HostileReply(const std::string& Declaration, const std::string& Value) {
    // Value goes in raw, without XML escaping, so a row's bytes reach the decoder exactly as
    // written. It therefore must not hold markup. The second comment, "end", shows that the text
    // after a damaged value is still read.
    const std::string record = "<MyServiceHistory><RONumber>" + Value + "</RONumber>" +
                               List("SAN", {"1"}) + List("OpDescription", {Value}) +
                               List("Comments", {Value, "end"}) + "</MyServiceHistory>";
    // With an empty Declaration the body starts with CR LF and then the root element, which is how
    // a reply without a declaration is made.
    const std::string xml =
        Declaration + "\r\n<quorv:reply xmlns:quorv='http://www.quorv.com/quorv'>\r\n" +
        Reply("Connection", "0", "") + Reply("T1G1", "0", "", record) + "</quorv:reply>";
    // The length counts bytes, not characters, so it stays right for invalid sequences and for
    // single-byte encodings alike.
    return "HTTP/1.1 200 OK\r\ncontent-type: text/xml\r\ncontent-length: " +
           std::to_string(xml.size()) + "\r\n\r\n" + xml;
}

// 24 MiB of a reply that never ends: far more than a bound of 1 MiB.
std::string EndlessReply() {
    // There is no content-length and no closing tag, so nothing in the reply says where it ends. A
    // caller that wants it to end appends "</quorv:reply>" itself.
    return "HTTP/1.1 200 OK\r\n\r\n<?xml version='1.0'?><quorv:reply>" +
           std::string(std::size_t(24) << 20, 'x');
}

// The label goes in as given, known or not, so the same helper serves every encoding a row wants
// to declare.
std::string Declaring(const char* Label) {
    return std::string("<?xml version='1.0' encoding='") + Label + "'?>";
}

// Bytes a terminal would act on: C0 but tab and line feed, DEL, and C1 in
// its UTF-8 form.
bool TerminalSafe(const QByteArray& Out) {
    // A carriage return counts as unsafe here, because only tab and line feed are let through. The
    // cast to unsigned char matters: where char is signed, bytes from 0x80 up would be negative
    // and would all pass for C0 controls.
    for (qsizetype i = 0; i < Out.size(); ++i) {
        const auto c = static_cast<unsigned char>(Out[i]);
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
            return false;
        // U+0080 to U+009F are encoded as C2 80 to C2 9F, so C2 9B is caught while C2 A0, the
        // no-break space, passes. The test relies on valid UTF-8, which the callers check first.
        if (c == 0xC2 && i + 1 < Out.size() && static_cast<unsigned char>(Out[i + 1]) < 0xA0)
            return false;
    }
    return true;
}

} // namespace

// Qt Test runs initTestCase first, then each private slot as a test, once for each row of the
// _data slot of the same name. Tests that need the network share FHost and give it a new script
// before they connect; the others call the decoding and printing functions directly.
class TestReplyDecoding : public QObject {
    Q_OBJECT

    std::unique_ptr<LoopbackServer> FHost;
    // Removed with everything in it when the test object goes, so what the started programs write
    // below it does not outlive the run.
    QTemporaryDir FHome;

    // Built anew for each call from the path of FHome; the programs started with RunProgram get
    // it, while the window runs in this process with its own environment.
    QProcessEnvironment Environment() const { return IsolatedEnvironment(FHome.path()); }

    // The real window in this process after one press of "Query Data...",
    // read from its widgets in the shape of query mode's JSON; the viewer's
    // text goes to Viewer.
    QJsonObject Window(const QuerySettings& Settings, QString& Viewer) {
        // Returns an empty object when the cycle does not end within 60 seconds, so callers must
        // check for that or compare the whole result. Otherwise the object holds the widgets'
        // state and the message boxes collected in boxes.
        std::vector<std::pair<std::string, std::string>> boxes;
        DialogSeam::SetMessageBoxHandler([&](const std::string& Text, const std::string& Caption) {
            boxes.emplace_back(Caption, Text);
        });
        // A local object, so it is gone when this method returns. Everything wanted from Form1 and
        // XMLViewDlg is therefore copied into the result and Viewer before that.
        AppWindows windows;
        Form1->ApplySettings(Settings);
        // The wait below takes a non-empty Timing as the sign that the exchange is over, so a text
        // left there would end it at once.
        Form1->Timing->clear();
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        // The cycle has ended when the exchange time is in and the popup gone.
        if (!QTest::qWaitFor(
                [] { return !Form1->Timing->text().isEmpty() && !PopupMessageDlg->isVisible(); },
                60000))
            return {};
        DialogSeam::SetMessageBoxHandler({});

        QJsonObject o = WindowJson(boxes);
        Viewer = XMLViewDlg->Text();
        return o;
    }

private slots:
    // If a check in here fails, Qt Test runs none of the tests, so they can count on a valid home
    // directory and a listening host.
    void initTestCase() {
        QVERIFY(FHome.isValid());
        // This call to mkpath takes no permissions, so the directory is narrowed to its owner in a
        // second step.
        QDir().mkpath(FHome.filePath("runtime"));
        QFile::setPermissions(FHome.filePath("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        InstallFontSubstitutions();
        FHost = std::make_unique<LoopbackServer>(HostileAddress);
        QVERIFY2(FHost->Listening(), FHost->ListenError().c_str());
    }
    void cleanupTestCase() { FHost.reset(); }

    // The encoding travels as int and is cast the same way in declaredEncoding. Known is false
    // only where a label was found but not recognised; a missing declaration or label counts as
    // known UTF-8 with an empty label.
    void declaredEncoding_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<bool>("known");
        QTest::addColumn<QByteArray>("label");
        // The function gets the whole reply, HTTP headers included, so it has to find the start of
        // the document itself.
        const QByteArray head = "HTTP/1.1 200 OK\r\n\r\n";
        QTest::newRow("none") << head + "<quorv:reply/>" << int(teUtf8) << true << QByteArray();
        QTest::newRow("no encoding")
            << head + "<?xml version='1.0'?><r/>" << int(teUtf8) << true << QByteArray();
        QTest::newRow("UTF-8") << head + "<?xml version='1.0' encoding='UTF-8'?>" << int(teUtf8)
                               << true << QByteArray("UTF-8");
        QTest::newRow("ISO-8859-1, double quotes")
            << head + "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" << int(teLatin1) << true
            << QByteArray("ISO-8859-1");
        QTest::newRow("latin1, blanks around =")
            << head + "<?xml version='1.0' encoding = 'latin1' ?>" << int(teLatin1) << true
            << QByteArray("latin1");
        // Labels are matched without regard to case, but reported as the reply spells them:
        // capitals in, capitals out.
        QTest::newRow("windows-1252 in capitals")
            << head + "<?xml version='1.0' encoding='WINDOWS-1252'?>" << int(teWindows1252) << true
            << QByteArray("WINDOWS-1252");
        // A line feed is enough to separate the name from the attribute, and the version may be
        // missing.
        QTest::newRow("cp1252") << head + "<?xml\nencoding='cp1252'?>" << int(teWindows1252) << true
                                << QByteArray("cp1252");
        QTest::newRow("US-ASCII is UTF-8") << head + "<?xml version='1.0' encoding='US-ASCII'?>"
                                           << int(teUtf8) << true << QByteArray("US-ASCII");
        // The unknown label is still reported, with Known false, so a caller can tell this
        // fallback from a reply that really declares UTF-8.
        QTest::newRow("unknown label read as UTF-8")
            << head + "<?xml version='1.0' encoding='Shift_JIS'?>" << int(teUtf8) << false
            << QByteArray("Shift_JIS");
        // A declaration counts only as the very first markup. Here an element comes before it, so
        // its label is ignored altogether.
        QTest::newRow("not the first markup")
            << head + "<r/><?xml version='1.0' encoding='ISO-8859-1'?>" << int(teUtf8) << true
            << QByteArray();
        QTest::newRow("a processing instruction of another name")
            << head + "<?xml-stylesheet encoding='ISO-8859-1'?>" << int(teUtf8) << true
            << QByteArray();
        // The attribute name has to match as a whole; a plain search for "encoding=" would find it
        // inside "xencoding=" and wrongly choose Latin-1.
        QTest::newRow("encoding as part of another name")
            << head + "<?xml version='1.0' xencoding='ISO-8859-1'?>" << int(teUtf8) << true
            << QByteArray();
        // Both the closing quote and the "?>" are missing, so the label is not taken even though
        // all its letters have arrived.
        QTest::newRow("declaration cut short") << head + "<?xml version='1.0' encoding='ISO-8859-1"
                                               << int(teUtf8) << true << QByteArray();
        // The three bytes of the mark are skipped, and the declaration after them wins: the mark
        // alone does not make the reply UTF-8.
        QTest::newRow("after a byte order mark")
            << head + "\xEF\xBB\xBF<?xml version='1.0' encoding='iso-8859-1'?>" << int(teLatin1)
            << true << QByteArray("iso-8859-1");
        QTest::newRow("empty") << QByteArray() << int(teUtf8) << true << QByteArray();
    }
    void declaredEncoding() {
        QFETCH(QByteArray, reply);
        QFETCH(int, encoding);
        QFETCH(bool, known);
        QFETCH(QByteArray, label);
        const TDeclaredEncoding declared = DeclaredEncoding(reply.toStdString());
        QCOMPARE(int(declared.Encoding), encoding);
        QCOMPARE(declared.Known, known);
        QCOMPARE(B(declared.Label), label);
    }

    // Text is what stands between <V> and </V> in the reply, expected is the same place after
    // decoding. Some literals are split in two because a hex escape in C++ takes every hex digit
    // that follows: "\xbfb" would be one escape, not a byte and a letter.
    void decodeReply_data() {
        QTest::addColumn<QByteArray>("declaration");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray utf8 = "<?xml version='1.0' encoding='UTF-8'?>";
        const QByteArray latin1 = "<?xml version='1.0' encoding='ISO-8859-1'?>";
        const QByteArray cp1252 = "<?xml version='1.0' encoding='windows-1252'?>";
        QTest::newRow("ASCII") << utf8 << QByteArray("plain text") << QByteArray("plain text");
        QTest::newRow("valid UTF-8")
            << utf8 << QByteArray("Bremsbel\xc3\xa4ge \xe2\x82\xac \xf0\x9f\x94\xa7")
            << QByteArray("Bremsbel\xc3\xa4ge \xe2\x82\xac \xf0\x9f\x94\xa7");
        // Latin-1 maps each byte to the code point of the same number, so E4 becomes C3 A4, FF
        // becomes C3 BF, and 80 becomes the control U+0080 (C2 80), not the euro sign.
        QTest::newRow("Latin-1 declared")
            << latin1 << QByteArray("Bremsbel\xe4ge \xa0\xff\x80")
            << QByteArray("Bremsbel\xc3\xa4ge \xc2\xa0\xc3\xbf\xc2\x80");
        QTest::newRow("Latin-1 declared, ASCII only")
            << latin1 << QByteArray("plain") << QByteArray("plain");
        // Here 80 is the euro sign and 93 and 94 are curly quotes, unlike in Latin-1. 81 has no
        // character in windows-1252 and falls back to the code point of the same number, U+0081.
        // E4 is the same in both encodings.
        QTest::newRow("windows-1252 declared")
            << cp1252 << QByteArray("\x80 5 \x93ok\x94 \x81 \xe4")
            << QByteArray("\xe2\x82\xac 5 \xe2\x80\x9cok\xe2\x80\x9d \xc2\x81 \xc3\xa4");
        QTest::newRow("Latin-1 undeclared")
            << utf8 << QByteArray("Bremsbel\xe4ge") << QByteArray("Bremsbel\xef\xbf\xbdge");
        QTest::newRow("Latin-1, no declaration")
            << QByteArray() << QByteArray("Bremsbel\xe4ge") << QByteArray("Bremsbel\xef\xbf\xbdge");
        // With an unknown label the bytes are read as UTF-8. C1 never occurs there, and C2 lacks
        // its continuation byte because "<" follows, so two replacements come out.
        QTest::newRow("unknown label")
            << QByteArray("<?xml version='1.0' encoding='koi8-r'?>") << QByteArray("\xc1\xc2")
            << QByteArray("\xef\xbf\xbd\xef\xbf\xbd");
        // One U+FFFD for each maximal subpart of an ill-formed sequence.
        QTest::newRow("lone continuation bytes") << utf8
                                                 << QByteArray("a\x80\xbf"
                                                               "b")
                                                 << QByteArray("a\xef\xbf\xbd\xef\xbf\xbd"
                                                               "b");
        // C0 is never a lead byte, E0 needs A0 to BF next and F0 needs 90 to BF next. None of the
        // three prefixes can therefore begin a valid character, and each byte is replaced on its
        // own: 2, 3 and 4 replacements.
        QTest::newRow("overlong slash")
            << utf8 << QByteArray("\xc0\xaf|\xe0\x80\xaf|\xf0\x80\x80\xaf")
            << QByteArray("\xef\xbf\xbd\xef\xbf\xbd|\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd|"
                          "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
        // After ED only 80 to 9F may follow, since A0 and up would encode a surrogate. ED
        // therefore stands alone, and the two bytes after it are lone continuation bytes.
        QTest::newRow("surrogate") << utf8 << QByteArray("\xed\xa0\x80")
                                   << QByteArray("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
        // F4 allows only 80 to 8F next, so F4 90 80 80 breaks after its first byte and gives four
        // replacements; F5 is never a lead byte, so F5 80 gives two.
        QTest::newRow("above U+10FFFF")
            << utf8 << QByteArray("\xf4\x90\x80\x80|\xf5\x80")
            << QByteArray(
                   "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd|\xef\xbf\xbd\xef\xbf\xbd");
        // These are proper beginnings that merely stop early, so each is one replacement however
        // many bytes it has: E2 82 gives one, F0 9F 94 gives one, C3 gives one. The "<" and the
        // blank that cut them short are kept.
        QTest::newRow("cut sequences") << utf8 << QByteArray("\xe2\x82<\xf0\x9f\x94 \xc3")
                                       << QByteArray("\xef\xbf\xbd<\xef\xbf\xbd \xef\xbf\xbd");
        QTest::newRow("bytes never in UTF-8")
            << utf8 << QByteArray("\xfe\xff") << QByteArray("\xef\xbf\xbd\xef\xbf\xbd");
        // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
        QTest::newRow("standard's example")
            << utf8 << QByteArray("\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64")
            << QByteArray("a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
                          "b\xef\xbf\xbd"
                          "c"
                          "\xef\xbf\xbd\xef\xbf\xbd"
                          "d");
        // The length of 9 is given because the constructor would otherwise stop at the NUL.
        // Decoding leaves controls alone; making them visible is left to TerminalText at output.
        QTest::newRow("NUL and controls kept")
            << utf8 << QByteArray("a\0b\x1b[31m\x7f", 9) << QByteArray("a\0b\x1b[31m\x7f", 9);
    }
    void decodeReply() {
        QFETCH(QByteArray, declaration);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        // The text is followed by "</V>", so a sequence cut at its end meets "<" and not the end
        // of the reply, and the comparison shows that this tag is not swallowed.
        const QByteArray head = "HTTP/1.1 200 OK\r\n\r\n" + declaration + "<V>";
        std::string reply = (head + text + "</V>").toStdString();
        DecodeReply(reply);
        // The headers and the declaration come out unchanged: a reply declared as ISO-8859-1 still
        // says so after its text has become UTF-8. Decoding such a result a second time by its
        // declaration would garble it.
        QCOMPARE(B(reply), head + expected + "</V>");
        QVERIFY(IsValidUtf8(reply));
        QCOMPARE(B(ValidUtf8(reply)), B(reply));
    }

    // The common case costs no copy: a reply that is valid UTF-8 stays where
    // it is.
    void validReplyStaysInPlace() {
        std::string reply = HostileReply(Declaring("UTF-8"), "caf\xc3\xa9");
        // An unchanged buffer address is the evidence that nothing was reallocated or swapped in;
        // the separate copy is compared as well, to show that the bytes in the buffer were not
        // altered either.
        const char* before = reply.data();
        const std::string copy = reply;
        DecodeReply(reply);
        QCOMPARE(reply.data(), before);
        QCOMPARE(reply, copy);
    }

    // Arbitrary bytes: the result is always valid UTF-8, valid input stays as
    // it is, and Latin-1 input reads back byte for byte.
    void arbitraryBytes() {
        // A fixed seed gives the same sequences in every run, so a failing round can be repeated.
        QRandomGenerator random(1252);
        for (int round = 0; round < 3000; ++round) {
            // Lengths run from 0 to 39, so empty input is covered too.
            std::string bytes(std::size_t(random.bounded(40)), '\0');
            for (char& c : bytes) {
                // Mostly the bytes that start and continue sequences.
                const int pick = random.bounded(4);
                // Each of the four kinds is equally likely: any byte, a continuation byte (80 to
                // BF), a byte from C0 to FF, or ASCII. Purely uniform bytes would seldom form long
                // or nearly complete sequences.
                c = char(pick == 0   ? random.bounded(256)
                         : pick == 1 ? 0x80 + random.bounded(64)
                         : pick == 2 ? 0xC0 + random.bounded(64)
                                     : random.bounded(128));
            }
            // The declaration is complete and names no encoding, so the random bytes after it are
            // read as UTF-8 and cannot change that choice.
            std::string asUtf8 = "<?xml version='1.0'?>" + bytes;
            DecodeReply(asUtf8);
            QVERIFY(IsValidUtf8(asUtf8));
            if (IsValidUtf8(bytes))
                QCOMPARE(asUtf8, "<?xml version='1.0'?>" + bytes);
            // Every character that is valid stays; each invalid subpart is one U+FFFD.
            std::size_t characters = 0;
            // FrontChar gives the size of the first character or of the first invalid subpart, so
            // this loop counts what the decoded text should hold. For E2 82 41 it counts two: one
            // replacement and the "A".
            for (std::string_view rest = bytes; !rest.empty(); ++characters)
                rest.remove_prefix(FrontChar(rest).Size);
            // The 21 are the characters of "<?xml version='1.0'?>". The comparison is in UCS-4,
            // because a character above U+FFFF would count as two in a QString.
            QCOMPARE(std::size_t(QString::fromUtf8(B(asUtf8)).toUcs4().size()), characters + 21);

            std::string asLatin1 = "<?xml version='1.0' encoding='ISO-8859-1'?>" + bytes;
            DecodeReply(asLatin1);
            // Qt's own Latin-1 conversion serves as the independent reference. Every byte has a
            // meaning in Latin-1, so no replacement character may appear, whatever the random
            // bytes are.
            QCOMPARE(QString::fromUtf8(B(asLatin1)),
                     QString::fromLatin1(B("<?xml version='1.0' encoding='ISO-8859-1'?>" + bytes)));
        }
    }

    // Shown is what TerminalText makes of the text. With keepLineFeeds false a line feed is
    // escaped like any other control; with true it passes and nothing else changes.
    void terminalText_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("keepLineFeeds");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("plain") << QByteArray("Lube, oil & filter") << false
                               << QByteArray("Lube, oil & filter");
        QTest::newRow("UTF-8 kept") << QByteArray("Bremsbel\xc3\xa4ge \xe2\x82\xac") << false
                                    << QByteArray("Bremsbel\xc3\xa4ge \xe2\x82\xac");
        QTest::newRow("colour") << QByteArray("\x1b[31mred\x1b[0m") << false
                                << QByteArray("\\x1b[31mred\\x1b[0m");
        QTest::newRow("title") << QByteArray("\x1b]0;owned\x07") << false
                               << QByteArray("\\x1b]0;owned\\x07");
        // The length of 5 keeps the NUL in the input. Controls below 0x80 come out as \x and two
        // digits.
        QTest::newRow("NUL, BEL, DEL")
            << QByteArray("a\0b\x07\x7f", 5) << false << QByteArray("a\\x00b\\x07\\x7f");
        // Tab and line feed are escaped as well, because the text output separates cells by tabs
        // and records by lines; a raw one in a value would look like another cell or row.
        QTest::newRow("tab, CR, LF")
            << QByteArray("a\tb\rc\nd") << false << QByteArray("a\\x09b\\x0dc\\x0ad");
        QTest::newRow("line feeds kept")
            << QByteArray("a\n\nb\r") << true << QByteArray("a\n\nb\\x0d");
        QTest::newRow("C1 controls") << QByteArray("\xc2\x9b"
                                                   "2J\xc2\x85\xc2\x9f\xc2\xa0")
                                     << false << QByteArray("\\u009b2J\\u0085\\u009f\xc2\xa0");
        // The input is a backslash followed by the letters x1b, not an escape character. Doubling
        // the backslash keeps the two apart: an escape character shows as \x1b, this text as
        // \\x1b.
        QTest::newRow("backslash doubled")
            << QByteArray("C:\\x1b") << false << QByteArray("C:\\\\x1b");
        // E4 9B is the start of a three-byte character and gives one replacement; the lone 9B
        // gives another. The raw byte 9B must not get out, since a terminal in an 8-bit mode takes
        // it as a control.
        QTest::newRow("invalid UTF-8")
            << QByteArray("\xe4\x9b|\x9b") << false << QByteArray("\xef\xbf\xbd|\xef\xbf\xbd");
        // Characters that reorder or hide the text around them.
        QTest::newRow("bidirectional overrides")
            << QByteArray("txt\xe2\x80\xae"
                          "exe.\xe2\x80\xac\xe2\x80\xaa")
            << false << QByteArray("txt\\u202eexe.\\u202c\\u202a");
        QTest::newRow("isolates and marks")
            << QByteArray("\xe2\x81\xa6"
                          "a\xe2\x81\xa9\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c")
            << false << QByteArray("\\u2066a\\u2069\\u200e\\u200f\\u061c");
        QTest::newRow("zero-width and separators")
            << QByteArray("a\xe2\x80\x8b"
                          "b\xe2\x80\x8d\xef\xbb\xbf\xe2\x80\xa8\xe2\x80\xa9")
            << false << QByteArray("a\\u200bb\\u200d\\ufeff\\u2028\\u2029");
        QTest::newRow("noncharacters")
            << QByteArray("\xef\xb7\x90\xef\xbf\xbe\xf0\x9f\xbf\xbf\xf4\x8f\xbf\xbf") << false
            << QByteArray("\\ufdd0\\ufffe\\U0001ffff\\U0010ffff");
        // These sit directly beside escaped ranges and guard their edges: U+200A before U+200B,
        // U+202F after U+202E, U+FFFD before U+FFFE, and U+FDF0 after the noncharacters that end
        // at U+FDEF.
        QTest::newRow("visible neighbours kept")
            << QByteArray("\xe2\x80\x8a\xe2\x80\xaf\xef\xbf\xbd\xef\xb7\xb0") << false
            << QByteArray("\xe2\x80\x8a\xe2\x80\xaf\xef\xbf\xbd\xef\xb7\xb0");
    }
    void terminalText() {
        QFETCH(QByteArray, text);
        QFETCH(bool, keepLineFeeds);
        QFETCH(QByteArray, shown);
        QCOMPARE(B(TerminalText(text.toStdString(), keepLineFeeds)), shown);
    }

    // Query mode's output is valid UTF-8 and harmless on a terminal whatever
    // the outcome holds; JSON parses back to the same text.
    void printedOutcome() {
        // The 17 bytes include a NUL, hence the explicit length. They mix C0 controls, DEL, a C1
        // control, the invalid byte FF, a quote and a backslash, so one value exercises every kind
        // of escape in both outputs.
        const std::string hostile = std::string("a\x1b[2J\x07\0\x7f\xc2\x9b\tb\r\n\xff\"\\", 17);
        QueryOutcome outcome;
        outcome.RepairNumber = hostile;
        outcome.DateOpened = "\xe4";
        outcome.Rows = {{hostile, "x", "", "", "", ""}};
        outcome.Comments = {hostile};
        outcome.Timing = "12";
        outcome.Message =
            QueryOutcome::Box{"Caption\x1b", "ErrorCode   : 1\n\nErrorMessage: " + hostile};

        const QByteArray text = B(QueryOutcomeText(outcome));
        QVERIFY(IsValidUtf8(text.toStdString()));
        QVERIFY(TerminalSafe(text));
        // The quote stays plain in the text output and only the backslash is doubled; the invalid
        // FF appears as a real U+FFFD and not as an escape.
        const QByteArray shown =
            "a\\x1b[2J\\x07\\x00\\x7f\\u009b\\x09b\\x0d\\x0a\xef\xbf\xbd\"\\\\";
        QVERIFY2(text.contains("Repair Order Number: " + shown + "\n"), text.constData());
        // Six cells give five tabs, the last four of them around empty cells. The tab and the line
        // feed inside the first cell must not add to them.
        QVERIFY(text.contains("\n" + shown + "\tx\t\t\t\t\n"));
        // The line feeds of the message text pass through here, whereas those in the order number
        // and the grid are escaped.
        QVERIFY(text.contains("Message: Caption\\x1b\nErrorCode   : 1\n\nErrorMessage: a\\x1b"));

        const QByteArray json = B(QueryOutcomeJson(outcome));
        QVERIFY(IsValidUtf8(json.toStdString()));
        QVERIFY(TerminalSafe(json));
        // The only raw line feed is the one that ends the output, so the whole outcome is one line
        // whatever its values hold.
        QCOMPARE(json.count('\n'), 1);
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(json, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        // The parsed JSON gives back the control characters themselves, not the visible escapes of
        // the text output. Only the invalid byte differs from the input, having become U+FFFD.
        const QString expected = QString::fromUtf8(B(ValidUtf8(hostile)));
        QCOMPARE(o["RepairNumber"].toString(), expected);
        QCOMPARE(o["DateOpened"].toString(), QString(QChar(0xFFFD)));
        QCOMPARE(o["Rows"].toArray()[0].toArray()[0].toString(), expected);
        QCOMPARE(o["Comments"].toArray()[0].toString(), expected);
        QVERIFY(
            json.contains("\\u001b[2J\\u0007\\u0000\\u007f\\u009b\\tb\\r\\n\xef\xbf\xbd\\\"\\\\"));
    }

    // Hostile replies from a loopback host, each through the window and
    // through query mode: the same text in every view, --json always valid
    // UTF-8 JSON, nothing a terminal would act on in the text output; and a
    // host that sends more than the bound, without the end tag, cut off at
    // once with "HTTP POST Error!" and the reply-too-large text, the
    // connection closed long before the host could send all it meant to.
    void hostileReplies_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("maxReplyMB");
        QTest::addColumn<QString>("shown");      // the value as every view shows it
        QTest::addColumn<QByteArray>("printed"); // the value in the text output
        QTest::addColumn<QString>("message");    // the message box's text, if one comes up
        // Rows made here expect success: the default bound on the size and an empty message, which
        // hostileReplies takes as the sign that a record must be shown.
        const auto row = [](const char* Name, const std::string& Declaration,
                            const QByteArray& Value, const QString& Shown,
                            const QByteArray& Printed) {
            QTest::newRow(Name) << B(HostileReply(Declaration, Value.toStdString()))
                                << DefaultMaxReplyMB << Shown << Printed << QString();
        };
        const QString latin = QString::fromUtf8("Bremsbel\xc3\xa4ge");
        const QString replaced = QString::fromUtf8("Bremsbel\xef\xbf\xbdge");
        row("Latin-1 declared", Declaring("ISO-8859-1"), "Bremsbel\xe4ge", latin, latin.toUtf8());
        row("windows-1252 declared", Declaring("windows-1252"), "\x80 5 \x93ok\x94",
            QString::fromUtf8("\xe2\x82\xac 5 \xe2\x80\x9cok\xe2\x80\x9d"),
            "\xe2\x82\xac 5 \xe2\x80\x9cok\xe2\x80\x9d");
        row("Latin-1 undeclared", Declaring("UTF-8"), "Bremsbel\xe4ge", replaced,
            replaced.toUtf8());
        row("Latin-1 without a declaration", "", "Bremsbel\xe4ge", replaced, replaced.toUtf8());
        row("invalid UTF-8", Declaring("UTF-8"),
            "a\xff"
            "b\xe2\x82",
            QString::fromUtf8("a\xef\xbf\xbd"
                              "b\xef\xbf\xbd"),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd");
        // C0 AF gives two replacements and E0 80 AF three, as in decodeReply_data, now seen
        // through the whole path from the socket to the views.
        row("overlong sequences", Declaring("UTF-8"), "\xc0\xaf.\xe0\x80\xaf",
            QString(2, QChar(0xFFFD)) + "." + QString(3, QChar(0xFFFD)),
            QString(2, QChar(0xFFFD)).toUtf8() + "." + QString(3, QChar(0xFFFD)).toUtf8());
        // Window and JSON keep the raw characters, so shown equals the value sent; only the text
        // output carries the escapes in printed.
        row("control characters", Declaring("UTF-8"),
            "\x1b[31mred\x1b[0m \x1b]0;owned\x07 \x7f\xc2\x9b"
            "2J\tz",
            QString::fromUtf8("\x1b[31mred\x1b[0m \x1b]0;owned\x07 \x7f\xc2\x9b"
                              "2J\tz"),
            "\\x1b[31mred\\x1b[0m \\x1b]0;owned\\x07 \\x7f\\u009b2J\\x09z");
        // A bound of 1 MB against 24 MiB of data. Shown and printed stay empty because no record
        // comes of it.
        QTest::newRow("over the bound without an end tag")
            << B(EndlessReply()) << 1 << QString() << QByteArray()
            << QString::fromStdString(TQuickMsg::ErrorMessage(TQuickMsg::ErrReplyTooLarge));
    }
    void hostileReplies() {
        QFETCH(QByteArray, reply);
        QFETCH(int, maxReplyMB);
        QFETCH(QString, shown);
        QFETCH(QByteArray, printed);
        QFETCH(QString, message);
        // The host sends its reply and then stays, so that only the client
        // ends the connection.
        FHost->SetScript(
            LoopbackServer::Script().ReadUntil(RequestEnd).Send(reply.toStdString()).HoldOpen());
        // Captures the connection by number, because each client run below makes a new one. As the
        // host holds its end open, a client that failed to close would make this wait run out
        // after 30 seconds.
        const auto closedByTheClient = [&](int Connection) {
            return QTest::qWaitFor([&] { return FHost->Connection(Connection).Finished; }, 30000);
        };

        QuerySettings settings;
        settings.Host = HostileAddress;
        settings.MaxReplyMB = maxReplyMB;
        QString viewer;
        // Taken before the client starts: connections are numbered from 0, so the count so far is
        // the number the next one will get.
        int connection = FHost->Connections();
        const QJsonObject window = Window(settings, viewer);
        QVERIFY(!window.isEmpty());
        QVERIFY(closedByTheClient(connection));
        if (message.isEmpty()) {
            QCOMPARE(window["Message"], QJsonValue(QJsonValue::Null));
            QCOMPARE(window["RepairNumber"].toString(), shown);
            // The description is the fourth of the six cells in a row; the text output below shows
            // the same place as three tabs after the "1".
            QCOMPARE(window["Rows"].toArray()[0].toArray()[3].toString(), shown);
            QCOMPARE(window["Comments"].toArray(), (QJsonArray{shown, "end"}));
            QVERIFY(viewer.contains("<RONumber>" + shown + "</RONumber>"));
        } else {
            QCOMPARE(window["Message"].toObject()["Caption"].toString(),
                     QString("HTTP POST Error!"));
            // The cause first, the component's text below it.
            QCOMPARE(window["Message"].toObject()["Text"].toString(),
                     window["Cause"].toString() + "\n\n" + message);
            // The viewer must not present a reply section when the exchange was cut off.
            QVERIFY(!viewer.contains("XML REPLY Packet..."));
        }

        const QStringList args = {"--host",         HostileAddress,
                                  "--max-reply-mb", QString::number(maxReplyMB),
                                  "--query",        "XF301274*9929"};
        // Exit code 4 goes with the failed exchange, 0 with a record that was shown.
        const int exitCode = message.isEmpty() ? 0 : 4;
        connection = FHost->Connections();
        const ProgramRun json = RunProgram(QStringLiteral(RH_BIN_DIR "/repair-history"),
                                           args + QStringList{"--json"}, Environment());
        QVERIFY2(json.ExitCode == exitCode, json.Out + json.Err);
        QVERIFY(closedByTheClient(connection));
        QVERIFY(IsValidUtf8(json.Out.toStdString()));
        QVERIFY(TerminalSafe(json.Out));
        QJsonParseError error;
        QJsonObject printedJson = QJsonDocument::fromJson(json.Out, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        // The time differs from run to run, so it is taken out; everything else must equal what
        // the window showed, including the message and its cause.
        printedJson.remove("Timing");
        QCOMPARE(printedJson, window);

        connection = FHost->Connections();
        const ProgramRun text =
            RunProgram(QStringLiteral(RH_BIN_DIR "/repair-history"), args, Environment());
        QVERIFY2(text.ExitCode == exitCode, text.Out + text.Err);
        QVERIFY(closedByTheClient(connection));
        QVERIFY(IsValidUtf8(text.Out.toStdString()));
        QVERIFY2(TerminalSafe(text.Out), text.Out.constData());
        if (!message.isEmpty()) {
            // The cause first, the component's text below it.
            QVERIFY2(text.Out.contains("\nMessage: HTTP POST Error!\n" +
                                       window["Cause"].toString().toUtf8() + "\n\n" +
                                       message.toUtf8()),
                     text.Out.constData());
            // A failed exchange has no order number, rows or comments, so the checks below do not
            // apply.
            return;
        }
        QVERIFY2(text.Out.startsWith("Repair Order Number: " + printed + "\n"),
                 text.Out.constData());
        // The "1" is the SAN that HostileReply sends; the empty cells around the description are
        // values it leaves out.
        QVERIFY(text.Out.contains("\n1\t\t\t" + printed + "\t\t\n"));
        QVERIFY(text.Out.contains("Comments: 2 lines\n" + printed + "\nend\n"));
    }

    // Replies with non-ASCII text, entities, a Latin-1 declaration and CR LF
    // line ends: the window's fields, grid cells and comment lines and the
    // viewer's text, and query mode's --json, are exactly what they were
    // when the window held copies of the reply in widgets of their own (the
    // .shown.json and .viewer.txt beside each reply were recorded then).
    void shownAsBefore_data() {
        QTest::addColumn<QString>("name");
        for (const char* name : {"non-ascii", "entities", "latin-1", "crlf"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void shownAsBefore() {
        QFETCH(QString, name);
        const QDir fixtures(QStringLiteral(RH_FIXTURES_DIR "/replies"));
        // A file that cannot be opened reads as empty, which the check on all three contents below
        // turns into a failure instead of a comparison of nothing with nothing.
        const auto read = [&](const QString& File) {
            QFile file(fixtures.filePath(File));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray reply = read(name + ".reply");
        const QJsonObject shown = QJsonDocument::fromJson(read(name + ".shown.json")).object();
        const QString shownViewer = QString::fromUtf8(read(name + ".viewer.txt"));
        QVERIFY(!reply.isEmpty() && !shown.isEmpty() && !shownViewer.isEmpty());
        FHost->SetScript(
            LoopbackServer::Script().ReadUntil(RequestEnd).Send(reply.toStdString()).HoldOpen());

        QuerySettings settings;
        settings.Host = HostileAddress;
        QString viewer;
        // The whole object is compared, so a timeout in Window, which returns an empty one, fails
        // here as well; shown is known not to be empty.
        QCOMPARE(Window(settings, viewer), shown);
        QCOMPARE(viewer, shownViewer);

        const ProgramRun json = RunProgram(
            QStringLiteral(RH_BIN_DIR "/repair-history"),
            {"--host", HostileAddress, "--query", "XF301274*9929", "--json"}, Environment());
        QVERIFY2(json.ExitCode == 0, json.Out + json.Err);
        QJsonObject printed = QJsonDocument::fromJson(json.Out).object();
        printed.remove("Timing");
        QCOMPARE(printed, shown);
    }

    // Below the bound every byte is kept: the same 24 MiB with the end tag
    // after them are all taken and read (there is no record in them).
    void replyBelowTheBoundIsKept() {
        // The host keeps the connection open after sending, so the client has to recognise the end
        // by the closing tag. No --max-reply-mb is passed, so the program's default bound applies.
        FHost->SetScript(LoopbackServer::Script()
                             .ReadUntil(RequestEnd)
                             .Send(EndlessReply() + "</quorv:reply>")
                             .HoldOpen());
        const ProgramRun run = RunProgram(
            QStringLiteral(RH_BIN_DIR "/repair-history"),
            {"--host", HostileAddress, "--query", "XF301274*9929", "--json"}, Environment());
        // The exit code 7 and the message together show that the reply was accepted and searched;
        // a reply cut off at the bound would end with 4, as in hostileReplies.
        QCOMPARE(run.ExitCode, 7);
        QCOMPARE(QJsonDocument::fromJson(run.Out).object()["Message"].toObject()["Text"].toString(),
                 QString("No Records Found!"));
    }
};

// The include of the .moc file has to follow because the class with Q_OBJECT is defined in this
// source file and not in a header; without it the meta-object code would be missing at link time.
QTEST_MAIN(TestReplyDecoding)
#include "tst_ReplyDecoding.moc"
