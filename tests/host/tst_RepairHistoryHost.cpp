// Drives the real repair-history-host binary over loopback with a plain socket client.

#include "tests/host/HostClient.h"
#include "tests/support/Listen.h"
#include "tests/support/OpenSslPeer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestCertificates.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>

using namespace HostClient;
using Host = HostProcess;

// Runs the host program as a child process and judges it from outside, by its replies, exit codes
// and log. initTestCase starts a plain and a TLS host that many tests share; tests that need their
// own limits, data, credentials or certificates start a local Host on another loopback address or
// a free port, so that the fixed port does not clash. Qt Test runs the private slots in the order
// they are declared and feeds each one the rows of its _data function. The shared hosts' logs grow
// along the way, so a few later tests rely on requests that earlier ones sent.
class TestRepairHistoryHost : public QObject {
    Q_OBJECT
private:
    // The shared host with the built-in data and the default log-in.
    const QString Address = QStringLiteral("127.5.0.1");
    // Stays up from initTestCase to the end of the run. tlsLogSaysTls and passwordNeverLogged look
    // in its log for lines that requests of earlier slots left there, so moving either of them to
    // the front would break it.
    Host Main;
    // The same host over TLS, with a certificate for its address signed by the test CA.
    const QString TlsAddress = QStringLiteral("127.5.2.1");
    // Make must have succeeded before the file paths in here are read. The _data functions may
    // read them because Qt Test calls those after initTestCase, just before the test they belong
    // to.
    TestCertificates Certificates;
    Host Tls;
    // The TLS host with an RSA key, which static RSA and DHE-RSA suites would need.
    const QString RsaTlsAddress = QStringLiteral("127.5.2.8");
    // Started by the first tlsSuites row that runs and then kept, so a run that leaves tlsSuites
    // out does not need the RSA certificate.
    Host RsaTls;

    // Called as the last step of a test. A failing QVERIFY here returns from this helper and marks
    // the test as failed, but does not stop the caller, so checks placed after the call would
    // still run.
    void CheckStillServes() {
        const HttpReply reply(Exchange(Address, Query("XF301274*9929")));
        QVERIFY(reply.Valid);
        QCOMPARE(reply.Status, QByteArray("HTTP/1.1 200 OK"));
        QVERIFY(!Element("MyServiceHistory", reply.Body).isEmpty());
    }

private slots:
    // A failure in here makes Qt Test skip the tests, so they can count on Main, Certificates and
    // Tls being ready. The certificates have to be made before the TLS host starts, as their file
    // names go on its command line.
    void initTestCase() {
        QVERIFY2(QFileInfo::exists(HostBinary), qPrintable(HostBinary));
        QVERIFY2(Main.Start(Address), Main.Log.constData());
        QString error;
        QVERIFY2(Certificates.Make(error), qPrintable(error));
        QString cert;
        QString key;
        QVERIFY2(Certificates.MakeServer("tls-host", "IP:" + TlsAddress, cert, key, error),
                 qPrintable(error));
        // The limit of 2000 ms keeps the rows that wait for a timeout on this host short: the
        // silent client in plainClientAtTlsHost and the single byte in brokenHandshake. Both allow
        // 20 s for the close.
        QVERIFY2(Tls.Start(TlsAddress, {"--tls-cert", cert, "--tls-key", key, "--timeout", "2000"}),
                 Tls.Log.constData());
    }

    // Asked by openssl s_client for one suite at a time, the host agrees only to TLS 1.3 or
    // TLS 1.2 with ECDHE and AES-GCM or ChaCha20-Poly1305, and ends the handshake of any
    // other.
    void tlsSuites_data() {
        QTest::addColumn<bool>("rsa"); // the host with the RSA key, else the one with EC
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("protocol"); // empty: refused
        QTest::addColumn<QString>("cipher");

        // openssl takes suites up to TLS 1.2 through -cipher and those of TLS 1.3 through
        // -ciphersuites, hence two helpers. The version flag pins the protocol, so a refused suite
        // cannot be hidden by a handshake in another version.
        const auto tls12 = [](const QString& suite) {
            return QStringList{"-tls1_2", "-cipher", suite};
        };
        const auto tls13 = [](const QString& suite) {
            return QStringList{"-tls1_3", "-ciphersuites", suite};
        };
        // Works out the expected protocol from the other arguments, which is why the version flag
        // must be the first option. With a cipher and "-tls1_3" it is TLSv1.3, with a cipher and
        // any other flag TLSv1.2; an empty cipher gives an empty protocol, which tlsSuites reads
        // as a refusal.
        const auto row = [](const char* name, bool rsa, const QStringList& options,
                            const QString& cipher) {
            const QString protocol = cipher.isEmpty()               ? QString()
                                     : options.first() == "-tls1_3" ? "TLSv1.3"
                                                                    : "TLSv1.2";
            QTest::newRow(name) << rsa << options << protocol << cipher;
        };
        // A TLS 1.2 suite names the kind of key the server signs with, so ECDHE-RSA rows go to the
        // RSA host and ECDHE-ECDSA rows to the EC one. Sent to the wrong host, a suite would fail
        // for lack of a fitting key, and a refusal row would say nothing about the suites the host
        // allows.
        for (const char* suite : {"ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES256-GCM-SHA384",
                                  "ECDHE-RSA-CHACHA20-POLY1305"})
            row(suite, true, tls12(suite), suite);
        for (const char* suite : {"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384",
                                  "ECDHE-ECDSA-CHACHA20-POLY1305"})
            row(suite, false, tls12(suite), suite);
        // TLS 1.3 suite names leave the key type open, so either host could serve these rows.
        for (const char* suite :
             {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256"})
            row(suite, true, tls13(suite), suite);
        row("static RSA, CBC (AES256-SHA)", true, tls12("AES256-SHA"), "");
        row("static RSA, CBC (AES128-SHA)", true, tls12("AES128-SHA"), "");
        row("static RSA, GCM", true, tls12("AES128-GCM-SHA256"), "");
        row("DHE, GCM", true, tls12("DHE-RSA-AES128-GCM-SHA256"), "");
        row("DHE, ChaCha20", true, tls12("DHE-RSA-CHACHA20-POLY1305"), "");
        row("ECDHE-RSA, CBC with SHA-1", true, tls12("ECDHE-RSA-AES128-SHA"), "");
        row("ECDHE-RSA, CBC with SHA-384", true, tls12("ECDHE-RSA-AES256-SHA384"), "");
        row("ECDHE-ECDSA, CBC with SHA-1", false, tls12("ECDHE-ECDSA-AES256-SHA"), "");
        row("ECDHE-ECDSA, CBC with SHA-256", false, tls12("ECDHE-ECDSA-AES128-SHA256"), "");
        row("TLS 1.3, AES-CCM", true, tls13("TLS_AES_128_CCM_SHA256"), "");
        // Here the suite is left to openssl and the key exchange is narrowed instead: the client
        // offers one finite-field group, so a host that insists on elliptic curves finds nothing
        // in common with it. The options are written out because tls13 would add a suite list.
        row("TLS 1.3, finite-field groups only", true, {"-tls1_3", "-groups", "ffdhe2048"}, "");
        // At its higher security levels openssl may decline to speak TLS 1.1 or 1.0 itself. Level
        // 0 lets the hello go out, which the check for written bytes in tlsSuites depends on.
        row("TLS 1.1", true, {"-tls1_1", "-cipher", "ALL:@SECLEVEL=0"}, "");
        row("TLS 1.0", true, {"-tls1", "-cipher", "ALL:@SECLEVEL=0"}, "");
    }
    void tlsSuites() {
        QFETCH(bool, rsa);
        QFETCH(QStringList, options);
        QFETCH(QString, protocol);
        QFETCH(QString, cipher);
        // Rows share the RSA host: the first one finds it not running, makes the certificate and
        // starts it, and later rows skip this block. It has to be a member for that, as a local
        // Host would be gone after each row.
        if (RsaTls.Process.state() != QProcess::Running) {
            QString error, cert, key;
            QVERIFY2(
                Certificates.MakeRsaServer("tls-rsa-host", "IP:" + RsaTlsAddress, cert, key, error),
                qPrintable(error));
            QVERIFY2(RsaTls.Start(RsaTlsAddress, {"--tls-cert", cert, "--tls-key", key}),
                     RsaTls.Log.constData());
        }
        const OpenSslHandshake got = OpenSslClient(rsa ? RsaTlsAddress : TlsAddress, Port, options);
        if (protocol.isEmpty()) {
            // A refused row needs both this and the byte counts below. The counts ask for zero
            // bytes read, so a host that answered with even a TLS alert before closing would fail
            // the row as well.
            QVERIFY2(!got.Done, qPrintable(got.Output));
            // Refused by the host, not by openssl before it asked.
            QVERIFY2(got.Output.contains(QRegularExpression("handshake has read 0 bytes and "
                                                            "written [1-9]")),
                     qPrintable(got.Output));
            return;
        }
        QVERIFY2(got.Done, qPrintable(got.Output));
        QCOMPARE(got.Protocol, protocol);
        QCOMPARE(got.Cipher, cipher);
    }

    // Follows the reply in the order a client reads it: the log-in result, the group result, then
    // the fields of the record.
    void knownRecord() {
        const HttpReply reply(Exchange(Address, Query("XF301274*9929")));
        QVERIFY(reply.Valid);
        QCOMPARE(reply.Status, QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(reply.Headers.value("content-type"), QByteArray("text/xml"));
        QVERIFY(WellFormed(reply.Body));

        const QByteArray& body = reply.Body;
        // Both replies carry an ErrorCode, and Element returns the first one it meets. Cutting out
        // the part for "Connection" or "T1G1" beforehand makes sure that the code belongs to the
        // right reply.
        const QByteArray connection = ReplyFor("Connection", body);
        QCOMPARE(Element("ErrorCode", connection), QByteArray("0"));
        QCOMPARE(Element("ErrorCode", ReplyFor("T1G1", body)), QByteArray("0"));

        // Nothing the client searches for may come before the record.
        const qsizetype record = body.indexOf("<MyServiceHistory>");
        QVERIFY(record > 0);
        // The pattern has no closing bracket, so any element whose name starts with V would fail
        // the check if it stood before the record, not just a V element.
        QVERIFY(body.indexOf("<V") > record);
        QVERIFY(body.indexOf("<RONumber>") > record);

        QCOMPARE(Element("RONumber", body), QByteArray("301274"));
        QCOMPARE(Element("DateOpened", body), QByteArray("2005-06-10"));
        QCOMPARE(Element("DateClosed", body), QByteArray("2005-06-13"));
        QCOMPARE(Element("Mileage", body), QByteArray("52811"));
        const char* const lists[] = {"SAN",           "TechNumber",  "OpCode",
                                     "OpDescription", "PartsAmount", "LaborAmount"};
        // This order has three lines, and each list carries one V per line. Entries at the same
        // position belong together, so a list that came out shorter would shift its values onto
        // the wrong lines.
        for (const char* list : lists)
            QCOMPARE(Values(Element(list, body)).size(), 3);
        QCOMPARE(Values(Element("OpCode", body)).first(), QByteArray("01LOFZ"));
        // Element and Values cut raw bytes out of the reply and decode nothing, so the expected
        // text keeps its XML escape.
        QCOMPARE(Values(Element("OpDescription", body)).first(),
                 QByteArray("Lube, oil &amp; filter change"));
        // Comments belong to the order and not to its lines, so their number is independent of the
        // three above.
        QCOMPARE(Values(Element("Comments", body)).size(), 2);
    }

    void openOrderHasNoDateClosed() {
        const HttpReply reply(Exchange(Address, Query("XF301355*9929")));
        QVERIFY(reply.Valid);
        QCOMPARE(Element("RONumber", reply.Body), QByteArray("301355"));
        // Searches for the bare name, without brackets, so an empty or self-closing element would
        // fail too. An open order has to leave the field out altogether.
        QVERIFY(!reply.Body.contains("DateClosed"));
    }

    // The two flags say how far the host gets: loggedIn whether the connection reply has code 0,
    // groupFound whether the group reply does. The login object is reused, and setting it back to
    // the defaults keeps each row to a single wrong field.
    void apiErrors_data() {
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<Login>("login");
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<bool>("groupFound");

        Login login;
        login.Product = "VQUNA98";
        QTest::newRow("wrong product") << QByteArray("XF301274*9929") << login << false << false;
        login = {};
        // Differs from the default TEST1 in case alone, so the host has to compare the server name
        // exactly.
        login.Server = "test1";
        QTest::newRow("wrong server") << QByteArray("XF301274*9929") << login << false << false;
        login = {};
        login.Password = "PLUME385";
        QTest::newRow("wrong password") << QByteArray("XF301274*9929") << login << false << false;
        login.Password = "";
        QTest::newRow("empty password") << QByteArray("XF301274*9929") << login << false << false;
        login = {};
        login.Group = "T9G9";
        QTest::newRow("unknown group") << QByteArray("XF301274*9929") << login << true << false;
        // RequestDocument escapes the number but inserts the login fields as they are, so a group
        // holding an ampersand must be given already escaped. The host reads it as T1, an
        // ampersand, a quote and G1.
        login.Group = "T1&amp;\"G1";
        QTest::newRow("group with quote") << QByteArray("XF301274*9929") << login << true << false;
        login = {};
        // The group exists here, yet groupFound is false: an unknown object is reported through
        // the error code of the group's reply.
        login.Object = "MyOtherHistory";
        QTest::newRow("unknown object") << QByteArray("XF301274*9929") << login << true << false;
        login = {};
        // An id without a record is no error. Both codes stay 0 and the record is simply missing,
        // so a client can tell the case apart only by that. The same holds for the three rows that
        // follow.
        QTest::newRow("unknown id") << QByteArray("XF999999*0000") << login << true << true;
        QTest::newRow("empty id") << QByteArray("") << login << true << true;
        QTest::newRow("id of another group")
            << QByteArray("YK220918*4410") << login << true << true;
        QTest::newRow("escaped id") << QByteArray("A&B<C>") << login << true << true;
    }

    // Checks requests that are sound in form but ask for something wrong. They are answered with
    // status 200 and the fault is told in the XML; status 400 is for requests the host cannot
    // read, see malformed.
    void apiErrors() {
        QFETCH(QByteArray, number);
        QFETCH(Login, login);
        QFETCH(bool, loggedIn);
        QFETCH(bool, groupFound);

        const HttpReply reply(Exchange(Address, Query(number, login)));
        QVERIFY(reply.Valid);
        QCOMPARE(reply.Status, QByteArray("HTTP/1.1 200 OK"));
        QVERIFY(WellFormed(reply.Body));
        const QByteArray connection = ReplyFor("Connection", reply.Body);
        QVERIFY(!connection.isEmpty());
        // Compares two truth values: whether the code is 0, and whether it should be. A missing
        // ErrorCode reads as empty and so counts as a refusal, which is why the part is first
        // checked not to be empty.
        QCOMPARE(Element("ErrorCode", connection) == "0", loggedIn);
        QVERIFY(!Element("ErrorMessage", connection).isEmpty());
        QVERIFY(!reply.Body.contains("<MyServiceHistory>"));
        QVERIFY(!reply.Body.contains("<RONumber>"));
        QVERIFY(!reply.Body.contains("<V>"));

        // The request's group text already has & as &amp;; the host adds &quot; for a quote.
        const QByteArray groupAttribute = QByteArray(login.Group).replace("\"", "&quot;");
        // ReplyFor matches raw bytes between quotes, so it needs the group as it stands in the
        // reply's attribute. For T1G1 the text is unchanged; for the row with a quote, the quote
        // has to be looked for in its escaped form.
        const QByteArray group = ReplyFor(groupAttribute, reply.Body);
        if (!loggedIn) {
            // A refused log-in looks nothing up.
            QVERIFY(!reply.Body.contains("Group="));
            return;
        }
        QVERIFY(!group.isEmpty());
        QCOMPARE(Element("ErrorCode", group) == "0", groupFound);
        if (!groupFound)
            QVERIFY(!Element("ErrorMessage", group).isEmpty());
    }

    // Most rows take the request that knownRecord gets answered and spoil one thing in it, so the
    // refusal can be traced to that one change. The last rows are packets of their own.
    void malformed_data() {
        QTest::addColumn<QByteArray>("packet");

        const QByteArray good = RequestDocument("XF301274*9929");
        // Changes the document before Post measures it, so content-length still fits and the fault
        // lies in the XML alone. All occurrences are replaced, which the wrong root row needs:
        // start and end tag change together and the document stays well-formed.
        auto replaced = [&good](const char* from, const char* to) {
            return Post(QByteArray(good).replace(from, to));
        };
        QTest::newRow("bad xml") << replaced("</Product>", "</Produc>");
        // The document ends in an end tag of 16 bytes and a line break of 2. Dropping 10 of these
        // 18 bytes leaves the tag cut off after its prefix. The content-length matches the
        // shortened text, so the host has a complete body and does not wait for more.
        QTest::newRow("truncated xml") << Post(good.left(good.size() - 10));
        QTest::newRow("not xml") << Post("hello host");
        QTest::newRow("empty body") << Post("");
        QTest::newRow("wrong root") << replaced("quorv:Request", "quorv:Requests");
        // Turns the prefixed namespace into the default one, so to an XML parser the root still
        // has the same namespace and local name. The host insists on the prefix as written.
        QTest::newRow("root without prefix")
            << Post(QByteArray(good)
                        .replace("quorv:Request xmlns:quorv", "Request xmlns")
                        .replace("</quorv:Request>", "</Request>"));
        QTest::newRow("missing password") << replaced("<Password>PLUME384</Password>", "");
        QTest::newRow("missing selection")
            << replaced("<Selection>WITH ID EQ 'XF301274*9929'</Selection>", "");
        // Both passwords are the right one, and the request is refused all the same: a repeated
        // element counts as an error, not as a choice between two values.
        QTest::newRow("password twice")
            << replaced("<Pooling>", "<Password>PLUME384</Password><Pooling>");
        QTest::newRow("element inside value")
            << replaced("<Group>T1G1</Group>", "<Group><b>T1G1</b></Group>");
        QTest::newRow("bad selection keyword") << replaced("WITH ID EQ", "WITH ID =");
        QTest::newRow("selection without quotes") << replaced("'XF301274*9929'", "XF301274*9929");
        // The apostrophe closes the quoted id after XF30 and leaves text behind it, which is no
        // valid selection.
        QTest::newRow("apostrophe in selection") << replaced("XF301274*9929", "XF30'1274");
        // The document type is legal XML and its entity is not used anywhere, so the refusal is
        // for having a document type at all.
        QTest::newRow("doctype") << replaced("<quorv:Request ",
                                             "<!DOCTYPE x [<!ENTITY a 'b'>]><quorv:Request ");
        // From here on the edits are made after Post, so the XML is intact and the HTTP framing is
        // at fault.
        QTest::newRow("missing content-length")
            << QByteArray(Post(good)).replace("content-length:", "x-length:");
        // Puts 1e3 in front of the real length, so the value starts with a digit but is no plain
        // number. A reader that stopped at the first non-digit would take it for 1.
        QTest::newRow("content-length not a number")
            << QByteArray(Post(good)).replace("content-length: ", "content-length: 1e3");
        // The added header is written with capitals and says 3, while the client's own gives the
        // true size. It counts as the same header since names are compared without regard to case.
        QTest::newRow("conflicting content-length")
            << QByteArray(Post(good))
                   .replace("content-type:", "Content-Length: 3\r\ncontent-type:");
        QTest::newRow("chunked") << QByteArray(Post(good))
                                        .replace("content-type:",
                                                 "Transfer-Encoding: chunked\r\ncontent-type:");
        QTest::newRow("header without colon")
            << QByteArray(Post(good)).replace("content-type:", "content-type");
        QTest::newRow("get") << QByteArray("GET / HTTP/1.1\r\nhost: x\r\n\r\n");
        // The length is passed because the data begins with a zero byte, at which a plain C string
        // would end. The next row holds zero bytes too.
        QTest::newRow("garbage bytes") << QByteArray("\x00\xff\x13\x80 garbage\r\n", 15);
        QTest::newRow("tls client hello")
            << QByteArray("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11) +
                   QByteArray(32, '\x5a');
        // Announces 2,000,000 bytes and sends one, so the answer has to come from the announced
        // length. A host that waited for the body would end in a timeout, which has status 408 and
        // not 400.
        QTest::newRow("oversized content-length")
            << QByteArray("POST / HTTP/1.1\r\ncontent-length: 2000000\r\n\r\n<");
        // Sends 71,680 bytes in one header without the blank line that ends the block. The row
        // after it does the same within the request line. The host has to give up on size, as the
        // end it looks for does not come.
        QTest::newRow("oversized header block")
            << "POST / HTTP/1.1\r\nx-filler: " + QByteArray(70 * 1024, 'a');
        QTest::newRow("endless request line") << QByteArray(70 * 1024, 'P');
    }

    void malformed() {
        QFETCH(QByteArray, packet);
        const HttpReply reply(Exchange(Address, packet));
        QVERIFY(reply.Valid);
        QCOMPARE(reply.Status, QByteArray("HTTP/1.1 400 Bad Request"));
        QVERIFY(WellFormed(reply.Body));
        const QByteArray connection = ReplyFor("Connection", reply.Body);
        const QByteArray code = Element("ErrorCode", connection);
        // Element returns nothing when the tag is missing, and nothing also differs from 0.
        // Without the first condition, a reply that had no code at all would pass.
        QVERIFY(!code.isEmpty() && code != "0");
        QVERIFY(!Element("ErrorMessage", connection).isEmpty());
        QVERIFY(!reply.Body.contains("<MyServiceHistory>"));
        // Runs after each packet, so if one of them harms the shared host, the failure shows in
        // that row and not in some later test.
        CheckStillServes();
    }

    void oversizedStream() {
        // More than the host accepts, sent without pause: refused, and the host lives on.
        QTcpSocket socket;
        socket.connectToHost(Address, Port);
        QVERIFY(socket.waitForConnected(5000));
        // The announced 1,000,000 bytes are below the limit of 1,048,576, so the header alone
        // gives no reason to refuse. The 2,097,152 bytes that follow go past both figures, and the
        // refusal has to come from what really arrives.
        socket.write("POST / HTTP/1.1\r\ncontent-length: 1000000\r\n\r\n");
        socket.write(QByteArray(2 * 1024 * 1024, 'x'));
        const HttpReply reply(ReadAll(socket));
        QCOMPARE(reply.Status, QByteArray("HTTP/1.1 400 Bad Request"));
        QVERIFY(reply.Valid);
        CheckStillServes();
    }

    // The rows probe where a number parser could slip. The limit is 1,048,576, so the first is one
    // too many; 2^63 no longer fits a signed 64-bit integer, and the 23 digits fit no 64-bit
    // integer at all. The zeros in the last row do not change its value, which is 2,000,000.
    void oversizedContentLength_data() {
        QTest::addColumn<QByteArray>("length");
        QTest::newRow("one past the limit") << QByteArray("1048577");
        QTest::newRow("ten digits") << QByteArray("1000000000");
        QTest::newRow("2^63") << QByteArray("9223372036854775808");
        QTest::newRow("past 2^64") << QByteArray("99999999999999999999999");
        QTest::newRow("leading zeros") << QByteArray("000000000000000000002000000");
    }

    void oversizedContentLength() {
        // Answered like a body that is too large, whatever the number's size.
        QFETCH(QByteArray, length);
        const HttpReply reply(
            Exchange(Address, "POST / HTTP/1.1\r\ncontent-length: " + length + "\r\n\r\n<"));
        QVERIFY(reply.Valid);
        QCOMPARE(reply.Status, QByteArray("HTTP/1.1 400 Bad Request"));
        const QByteArray message = Element("ErrorMessage", ReplyFor("Connection", reply.Body));
        // The text is checked as well, since status 400 alone would also fit a host that called
        // the number invalid. A length that overflowed and wrapped round to something small would
        // not lead to this message.
        QVERIFY2(message.contains("request larger than 1048576 bytes"), message.constData());
    }

    // The counterpart to the oversized rows: the value stays right however many digits it has, so
    // a host that judged the length by its digit count would wrongly refuse this request.
    void contentLengthWithLeadingZeros() {
        QByteArray packet = Query("XF301274*9929");
        packet.replace("content-length: ", "content-length: 0000000000000000000000");
        const HttpReply reply(Exchange(Address, packet));
        QVERIFY(reply.Valid);
        QCOMPARE(Element("RONumber", reply.Body), QByteArray("301274"));
    }

    void requestInPieces() {
        const QByteArray packet = Query("XF301274*9929");
        QTcpSocket socket;
        socket.connectToHost(Address, Port);
        QVERIFY(socket.waitForConnected(5000));
        // Cuts inside the request line, inside CR LF CR LF and inside the body.
        const qsizetype cuts[] = {3, packet.indexOf("\r\n\r\n") + 1, packet.size() - 20,
                                  packet.size()};
        qsizetype from = 0;
        // Each pass sends the bytes from the last cut up to the next: first "POS", then everything
        // up to the first CR of the blank line, then all but the last 20 bytes, then those 20.
        for (qsizetype cut : cuts) {
            socket.write(packet.mid(from, cut - from));
            QVERIFY(socket.waitForBytesWritten(5000));
            from = cut;
            // Silence for 100 ms shows that the host does not answer a part of a request, and the
            // pause helps to keep the pieces apart on their way. The last piece is left out since
            // its reply is due.
            if (cut < packet.size())
                QVERIFY(!socket.waitForReadyRead(100));
        }
        const HttpReply reply(ReadAll(socket));
        QVERIFY(reply.Valid);
        QCOMPARE(Element("RONumber", reply.Body), QByteArray("301274"));
    }

    void stalledClientDoesNotBlockOthers() {
        // The two clients ask for different orders, 301311 and 301274, so a host that mixed up the
        // data of its connections would return the wrong number.
        const QByteArray packet = Query("XF301311*9929");
        QTcpSocket stalled;
        stalled.connectToHost(Address, Port);
        QVERIFY(stalled.waitForConnected(5000));
        stalled.write(packet.left(packet.size() / 2));
        QVERIFY(stalled.waitForBytesWritten(5000));

        // Exchange returns once the host has answered and closed, while the other request is still
        // half sent. A host that finished one client before turning to the next could not answer
        // here.
        const HttpReply other(Exchange(Address, Query("XF301274*9929")));
        QVERIFY(other.Valid);
        QCOMPARE(Element("RONumber", other.Body), QByteArray("301274"));

        QCOMPARE(stalled.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(stalled.bytesAvailable(), qint64(0));
        stalled.write(packet.mid(packet.size() / 2));
        const HttpReply late(ReadAll(stalled));
        QVERIFY(late.Valid);
        QCOMPARE(Element("RONumber", late.Body), QByteArray("301311"));
    }

    void manyClientsAtOnce() {
        const QByteArray numbers[] = {"XF301274*9929", "XF301311*9929", "XF301355*9929",
                                      "XF301402*9929"};
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        // Sized in advance, as the handlers below keep references to the elements. If the vector
        // grew later, it could move them and leave those references dangling.
        std::vector<QByteArray> replies(24);
        for (size_t i = 0; i < replies.size(); ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            connect(socket.get(), &QTcpSocket::readyRead, this,
                    [s = socket.get(), &r = replies[i]] { r += s->readAll(); });
            socket->connectToHost(Address, Port);
            // Moving the pointer into the vector leaves the socket object where it is, so the raw
            // pointer held by its handler stays valid.
            sockets.push_back(std::move(socket));
        }
        // All are connected before any request goes out, so the host holds them together.
        for (auto& socket : sockets)
            QVERIFY(socket->waitForConnected(5000));
        // The four numbers are dealt out in turn. Socket 5 gets numbers[1], XF301311*9929, and
        // must receive 301311, the six characters after the first two. A reply sent to the wrong
        // neighbour is noticed that way.
        for (size_t i = 0; i < sockets.size(); ++i)
            sockets[i]->write(Query(numbers[i % 4]));
        // This wait runs the event loop, in which the readyRead handlers collect the replies.
        // Blocking waits on one socket after another would not show that all of them are served
        // side by side.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(replies.begin(), replies.end(),
                        [](const QByteArray& r) { return r.endsWith(EndTag); }),
            20000);
        for (size_t i = 0; i < replies.size(); ++i) {
            const HttpReply reply(replies[i]);
            QVERIFY(reply.Valid);
            QCOMPARE(Element("RONumber", reply.Body), numbers[i % 4].mid(2, 6));
        }
    }

    void idleClientIsDropped_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("nothing") << QByteArray();
        // The first 100 bytes end just after the name and colon of the Keep-Alive header, so the
        // host has begun to read a request but has not seen the end of the header block.
        QTest::newRow("half a request") << Query("XF301274*9929").left(100);
    }

    void idleClientIsDropped() {
        QFETCH(QByteArray, sent);
        // Has its own host because the time limit is set to 300 ms, which would be too short for
        // the slower tests that share Main.
        Host host;
        QVERIFY2(host.Start("127.5.0.2", {"--timeout", "300"}), host.Log.constData());
        QTcpSocket socket;
        socket.connectToHost("127.5.0.2", Port);
        QVERIFY(socket.waitForConnected(5000));
        socket.write(sent);
        QByteArray received;
        connect(&socket, &QTcpSocket::readyRead, this, [&] { received += socket.readAll(); });
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 20000);
        // Takes what arrived together with the close and was not yet picked up by the handler. The
        // client that is dropped still gets a complete reply, so the framing is checked as usual.
        received += socket.readAll();
        const HttpReply reply(received);
        QVERIFY(reply.Valid);
        QCOMPARE(reply.Status, QByteArray("HTTP/1.1 408 Request Timeout"));
        QVERIFY(Element("ErrorCode", ReplyFor("Connection", reply.Body)) != "0");
        QVERIFY(host.Pump().contains("outcome=timeout"));
    }

    void ownSettingsAndData() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile data(dir.filePath("orders.xml"));
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.write("<?xml version='1.0' encoding='UTF-8'?>\n"
                   "<RepairHistory object='ShopHistory'>\n"
                   "  <Group name='G7'>\n"
                   "    <RepairOrder id='R&amp;D&lt;1&gt;'>\n"
                   "      <RONumber>77</RONumber><DateOpened>2024-02-29</DateOpened>\n"
                   "      <Mileage>5</Mileage>\n"
                   "      <Line><SAN>1</SAN><OpDescription>Bolts &lt;M8&gt; &amp; nuts"
                   "</OpDescription></Line>\n"
                   "      <Line><TechNumber>9</TechNumber></Line>\n"
                   "      <Comment>Caf\xc3\xa9 \"quoted\"</Comment>\n"
                   "    </RepairOrder>\n"
                   "  </Group>\n"
                   "</RepairHistory>\n");
        // Closing writes the buffered text out. The host is a separate process and would otherwise
        // find an empty or partial file.
        data.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The password is passed in the environment and not as an argument. Its space and its
        // markup characters test that the host compares the decoded text of the request with the
        // value exactly as set.
        const QByteArray password = "s3cret pw&<x>";
        environment.insert("REPAIR_HISTORY_HOST_PASSWORD", QString::fromUtf8(password));
        Host host;
        QVERIFY2(host.Start("127.5.0.3",
                            {"--data", data.fileName(), "--product", "P1", "--server", "S1"},
                            environment),
                 host.Log.constData());

        Login login;
        login.Product = "P1";
        login.Server = "S1";
        // Written already escaped, because RequestDocument inserts login fields unchanged. The id
        // passed to Query below is plain text, as that one does get escaped.
        login.Password = "s3cret pw&amp;&lt;x&gt;";
        login.Object = "ShopHistory";
        login.Group = "G7";
        const HttpReply reply(Exchange("127.5.0.3", Query("R&D<1>", login)));
        QVERIFY(reply.Valid);
        QVERIFY(WellFormed(reply.Body));
        QCOMPARE(Element("ErrorCode", ReplyFor("Connection", reply.Body)), QByteArray("0"));
        QCOMPARE(Element("ErrorCode", ReplyFor("G7", reply.Body)), QByteArray("0"));
        const QByteArray record = Element("ShopHistory", reply.Body);
        QVERIFY(!record.isEmpty());
        QCOMPARE(Element("RONumber", record), QByteArray("77"));
        QVERIFY(!record.contains("<DateClosed>"));
        // The first line of the order has a SAN and no TechNumber, the second the reverse. The
        // host fills each gap with an empty V, giving "1" and "" here and "" and "9" below, so
        // that the positions still match the lines.
        QCOMPARE(Values(Element("SAN", record)), (QList<QByteArray>{"1", ""}));
        QCOMPARE(Values(Element("TechNumber", record)), (QList<QByteArray>{"", "9"}));
        QCOMPARE(Values(Element("OpDescription", record)),
                 (QList<QByteArray>{"Bolts &lt;M8&gt; &amp; nuts", ""}));
        QCOMPARE(Values(Element("Comments", record)), QList<QByteArray>{"Caf\xc3\xa9 \"quoted\""});

        // The defaults are not accepted by this host.
        Login defaults;
        defaults.Object = "ShopHistory";
        defaults.Group = "G7";
        const HttpReply refused(Exchange("127.5.0.3", Query("R&D<1>", defaults)));
        QVERIFY(Element("ErrorCode", ReplyFor("Connection", refused.Body)) != "0");

        host.Stop();
        // The log shows the id decoded, as the client meant it, and not in the escaped form that
        // was sent.
        QVERIFY(host.Log.contains("id=\"R&D<1>\" outcome=found"));
        QVERIFY(host.Log.contains("outcome=login-refused"));
        QVERIFY(!host.Log.contains("s3cret"));
        // Covers the refused attempt: the password that a client tried in vain must stay out of
        // the log just like the one that is set.
        QVERIFY(!host.Log.contains("PLUME384"));
    }

    void badOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("dataFile");

        // An address no other test uses. If the host accepted bad options by mistake, it would
        // start up and fail the wait in badOptions, instead of running into Main's address and
        // exiting for that reason.
        const QStringList here{"--listen", "127.5.0.4"};
        QTest::newRow("unknown option") << (here + QStringList{"--verbose"}) << QByteArray();
        QTest::newRow("argument") << (here + QStringList{"extra"}) << QByteArray();
        QTest::newRow("missing value") << (here + QStringList{"--port"}) << QByteArray();
        QTest::newRow("port not a number") << (here + QStringList{"--port", "ab"}) << QByteArray();
        // One more than the highest port, 65535; cut down to 16 bits it would turn into 0.
        QTest::newRow("port too big") << (here + QStringList{"--port", "65536"}) << QByteArray();
        QTest::newRow("negative port") << (here + QStringList{"--port", "-1"}) << QByteArray();
        QTest::newRow("bad address") << QStringList{"--listen", "localhost:1"} << QByteArray();
        QTest::newRow("zero timeout") << (here + QStringList{"--timeout", "0"}) << QByteArray();
        QTest::newRow("zero handshake timeout")
            << (here + QStringList{"--handshake-timeout", "0"}) << QByteArray();
        QTest::newRow("zero connections")
            << (here + QStringList{"--max-connections", "0"}) << QByteArray();
        QTest::newRow("connections not a number")
            << (here + QStringList{"--max-connections", "many"}) << QByteArray();
        QTest::newRow("zero buffered")
            << (here + QStringList{"--max-buffered-mb", "0"}) << QByteArray();
        QTest::newRow("buffered too big")
            << (here + QStringList{"--max-buffered-mb", "1048577"}) << QByteArray();
        QTest::newRow("missing data file")
            << (here + QStringList{"--data", "/nonexistent/orders.xml"}) << QByteArray();
        QTest::newRow("empty data file name") << (here + QStringList{"--data", ""}) << QByteArray();
        QTest::newRow("data not xml") << here << QByteArray("no xml here");
        QTest::newRow("data wrong root") << here << QByteArray("<Orders/>");
        QTest::newRow("data without groups") << here << QByteArray("<RepairHistory/>");
        // The date names a real day but is not in the year-month-day form that the other rows and
        // ownSettingsAndData use.
        QTest::newRow("data bad date")
            << here
            << QByteArray("<RepairHistory><Group name='G'><RepairOrder id='1'>"
                          "<DateOpened>10/06/2005</DateOpened></RepairOrder></Group>"
                          "</RepairHistory>");
        QTest::newRow("data unknown element")
            << here
            << QByteArray("<RepairHistory><Group name='G'><Order/></Group></RepairHistory>");
        QTest::newRow("data duplicate id")
            << here
            << QByteArray("<RepairHistory><Group name='G'>"
                          "<RepairOrder id='1'><DateOpened>2005-06-10</DateOpened></RepairOrder>"
                          "<RepairOrder id='1'><DateOpened>2005-06-10</DateOpened></RepairOrder>"
                          "</Group></RepairHistory>");
    }

    void badOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, dataFile);
        QTemporaryDir dir;
        if (!dataFile.isEmpty()) {
            QFile file(dir.filePath("orders.xml"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(dataFile);
            // The file object ends with this block, which closes the file and writes it out before
            // the host starts. An empty dataFile means that the row needs no file.
            arguments << "--data" << file.fileName();
        }
        QProcess process;
        process.start(HostBinary, arguments);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // Exit code 2 stands for options or files the host cannot work with. An address it cannot
        // listen on gives 1, see addressInUse.
        QCOMPARE(process.exitCode(), 2);
        const QByteArray error = process.readAllStandardError();
        // Requires exactly one line on standard error that starts with the program's name, so a
        // usage text or a second message would fail the row.
        QVERIFY2(error.startsWith("repair-history-host: ") && error.count('\n') == 1,
                 error.constData());
        QVERIFY(process.readAllStandardOutput().isEmpty());
    }

    void help() {
        QProcess process;
        process.start(HostBinary, {"--help"});
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 0);
        const QByteArray usage = process.readAllStandardOutput();
        for (const char* option : {"--listen", "--port", "--data", "--product", "--server",
                                   "--timeout", "--max-connections", "--max-buffered-mb",
                                   "--tls-cert", "--tls-key", "REPAIR_HISTORY_HOST_PASSWORD"})
            QVERIFY2(usage.contains(option), option);
        // The host has a built-in default password, and the help must not give it away.
        QVERIFY(!usage.contains("PLUME384"));
    }

    // The second host gets the address of Main and no port, so both want the same default port and
    // the second one has to give up.
    void addressInUse() {
        QProcess second;
        second.start(HostBinary, {"--listen", Address});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(second.readAllStandardError().contains("cannot listen"));
    }

    void stopsOnSignal_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void stopsOnSignal() {
        QFETCH(int, signal);
        Host host;
        QVERIFY2(host.Start("127.5.0.5"), host.Log.constData());
        // A client in the middle of its request does not hold up the stop.
        QTcpSocket pending;
        pending.connectToHost("127.5.0.5", Port);
        QVERIFY(pending.waitForConnected(5000));
        pending.write("POST / HTTP/1.1\r\n");
        QVERIFY(pending.waitForBytesWritten(5000));
        QVERIFY(SignalProgram(host.Process, signal));
        QVERIFY(host.Process.waitForFinished(20000));
        // A signal the host did not handle would kill it and count as a crash exit. A normal exit
        // with code 0 shows that it caught the signal and shut down by itself.
        QCOMPARE(host.Process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.Process.exitCode(), 0);
    }

    void tlsAnswersLikePlain_data() {
        QTest::addColumn<QByteArray>("packet");
        Login wrongPassword;
        wrongPassword.Password = "PLUME385";
        QTest::newRow("known record") << Query("XF301274*9929");
        QTest::newRow("open order") << Query("XF301355*9929");
        QTest::newRow("unknown number") << Query("XF999999*0000");
        QTest::newRow("wrong password") << Query("XF301274*9929", wrongPassword);
        QTest::newRow("bad xml") << Post("hello host");
        QTest::newRow("get") << QByteArray("GET / HTTP/1.1\r\nhost: x\r\n\r\n");
    }

    // Main and Tls use the same built-in data and log-in, so their replies must agree byte for
    // byte. This also means that a reply may hold nothing that changes between two requests, such
    // as the time.
    void tlsAnswersLikePlain() {
        QFETCH(QByteArray, packet);
        const QByteArray overTls = ExchangeTls(TlsAddress, packet, Certificates.CaCert);
        // Has to come before the comparison: ExchangeTls returns nothing when the handshake fails,
        // and two empty replies would count as equal.
        QVERIFY(overTls.endsWith(EndTag));
        QCOMPARE(overTls, Exchange(Address, packet));
    }

    void tlsLogSaysTls() {
        QVERIFY(
            ExchangeTls(TlsAddress, Query("XF301311*9929"), Certificates.CaCert).endsWith(EndTag));
        // Waits because the log reaches the test through another channel than the reply and may
        // arrive after it.
        QTRY_VERIFY_WITH_TIMEOUT(
            Tls.Pump().contains("transport=tls product=\"VQUNA97\" server=\"TEST1\" group=\"T1G1\" "
                                "object=\"MyServiceHistory\" id=\"XF301311*9929\" outcome=found"),
            20000);
        QVERIFY(Main.Pump().contains("transport=plain product="));
        QVERIFY(!Tls.Log.contains("PLUME"));
    }

    void plainClientAtTlsHost_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("a request")
            << Query("XF301274*9929") << QByteArray("HTTP/1.1 400 Bad Request")
            << QByteArray("transport=plain outcome=bad-request reason=\"not "
                          "a TLS handshake; this host speaks TLS only\"");
        // A client that sends nothing cannot be told from a plain one, so it gets the timeout
        // reply in plain text. It takes the 2000 ms that Tls was started with.
        QTest::newRow("nothing") << QByteArray() << QByteArray("HTTP/1.1 408 Request Timeout")
                                 << QByteArray("transport=plain outcome=timeout");
    }

    void plainClientAtTlsHost() {
        // Told in plain text and closed within the host's time limit; the host lives on.
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, logged);
        QTcpSocket socket;
        QByteArray received;
        connect(&socket, &QTcpSocket::readyRead, this, [&] { received += socket.readAll(); });
        socket.connectToHost(TlsAddress, Port);
        QVERIFY(socket.waitForConnected(5000));
        socket.write(sent);
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 20000);
        received += socket.readAll();
        const HttpReply reply(received);
        QVERIFY(reply.Valid);
        QCOMPARE(reply.Status, status);
        QVERIFY(Element("ErrorCode", ReplyFor("Connection", reply.Body)) != "0");
        QTRY_VERIFY_WITH_TIMEOUT(Tls.Pump().contains(logged), 20000);
        QVERIFY(
            ExchangeTls(TlsAddress, Query("XF301274*9929"), Certificates.CaCert).endsWith(EndTag));
    }

    void brokenHandshake_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("logged");
        // One byte is enough for the host to treat the client as TLS. The timeout is then logged
        // as an unfinished handshake, while a client that sent nothing is logged as a plain one.
        QTest::newRow("first byte, then silence")
            << QByteArray("\x16")
            << QByteArray("outcome=timeout reason=\"TLS handshake not finished\"");
        QTest::newRow("a record that is no handshake")
            << QByteArray("\x16\x03\x01\x00\x05hello", 10)
            << QByteArray("transport=tls outcome=tls-failed reason=");
    }

    void brokenHandshake() {
        // Closed without an answer (there is no channel to answer over) and logged.
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, logged);
        QTcpSocket socket;
        socket.connectToHost(TlsAddress, Port);
        QVERIFY(socket.waitForConnected(5000));
        socket.write(sent);
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(Tls.Pump().contains(logged), 20000);
        QVERIFY(
            ExchangeTls(TlsAddress, Query("XF301274*9929"), Certificates.CaCert).endsWith(EndTag));
    }

    void tlsClientAtPlainHost() {
        // The plain host reads the client's hello as a bad request line at once and closes;
        // the client's handshake fails without waiting for any time limit.
        QSslSocket socket;
        TrustOnly(socket, Certificates.CaCert);
        socket.connectToHostEncrypted(Address, Port);
        QVERIFY(!socket.waitForEncrypted(20000));
        // waitForEncrypted also returns false when its time runs out, so the kind of error is
        // checked to make sure that the handshake really broke.
        QCOMPARE(socket.error(), QAbstractSocket::SslHandshakeFailedError);
        QTRY_VERIFY_WITH_TIMEOUT(
            Main.Pump().contains("outcome=bad-request reason=\"not an HTTP/1.x request line\""),
            20000);
        CheckStillServes();
    }

    // The error is kept as an int, and NoError marks the row in which the handshake must succeed.
    void certificatesAsServed_data() {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("error");
        QTest::newRow("signed by the CA")
            << Certificates.ServerCert << Certificates.ServerKey << int(QSslError::NoError);
        QTest::newRow("expired") << Certificates.ExpiredCert << Certificates.ExpiredKey
                                 << int(QSslError::CertificateExpired);
        QTest::newRow("another name") << Certificates.OtherNameCert << Certificates.OtherNameKey
                                      << int(QSslError::HostNameMismatch);
        QTest::newRow("self-signed") << Certificates.SelfSignedCert << Certificates.SelfSignedKey
                                     << int(QSslError::SelfSignedCertificate);
    }

    void certificatesAsServed() {
        // The host serves whatever it is given; a client trusting the test CA tells them apart.
        // These certificates are for 127.0.0.1, where tests take a free port.
        QFETCH(QString, cert);
        QFETCH(QString, key);
        QFETCH(int, error);
        Host host;
        // Port 0 lets the system choose a free port, so the test has to learn the number from the
        // host's log.
        QVERIFY2(host.Start("127.0.0.1", {"--port", "0", "--tls-cert", cert, "--tls-key", key}),
                 host.Log.constData());
        const QByteArray listening = "listening on 127.0.0.1 port ";
        const qsizetype at = host.Log.indexOf(listening) + listening.size();
        // Takes the text behind "port " up to the next space and trims a line end. For "port
        // 40123" that gives 40123; text that is no number gives 0, which the next check catches.
        const quint16 port = host.Log.mid(at).split(' ').first().trimmed().toUShort();
        QVERIFY(port != 0);
        QSslSocket socket;
        TrustOnly(socket, Certificates.CaCert);
        QList<QSslError::SslError> errors;
        // Collects the errors without ignoring them, so a bad certificate still ends the
        // handshake.
        connect(&socket, &QSslSocket::sslErrors, this, [&](const QList<QSslError>& list) {
            for (const QSslError& e : list)
                errors.append(e.error());
        });
        socket.connectToHostEncrypted("127.0.0.1", port);
        const bool encrypted = socket.waitForEncrypted(20000);
        if (error == QSslError::NoError) {
            QVERIFY2(encrypted, qPrintable(socket.errorString()));
            QVERIFY(errors.isEmpty());
            socket.write(Query("XF301274*9929"));
            QVERIFY(ReadAll(socket).endsWith(EndTag));
        } else {
            QVERIFY(!encrypted);
            // Asks whether the expected error is among those reported, since one certificate can
            // raise several at once.
            QVERIFY2(errors.contains(QSslError::SslError(error)), qPrintable(socket.errorString()));
        }
    }

    void tlsBadFiles_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("keyMode"); // of a copy of the server key, 0 for none

        const QString cert = Certificates.ServerCert;
        const QString key = Certificates.ServerKey;
        QTest::newRow("certificate without key") << QStringList{"--tls-cert", cert} << 0;
        QTest::newRow("key without certificate") << QStringList{"--tls-key", key} << 0;
        QTest::newRow("no certificate file")
            << QStringList{"--tls-cert", "/nonexistent/host.crt", "--tls-key", key} << 0;
        QTest::newRow("no key file")
            << QStringList{"--tls-cert", cert, "--tls-key", "/nonexistent/host.key"} << 0;
        QTest::newRow("certificate file holds a key")
            << QStringList{"--tls-cert", key, "--tls-key", key} << 0;
        QTest::newRow("key file holds a certificate")
            << QStringList{"--tls-cert", cert, "--tls-key", cert} << 0;
        QTest::newRow("key of another certificate")
            << QStringList{"--tls-cert", cert, "--tls-key", Certificates.OtherNameKey} << 0;
        // The key option is left out in the rows with a mode, because tlsBadFiles adds it itself,
        // pointing to a copy with that mode. The copy keeps the shared key as it is for the other
        // tests.
        QTest::newRow("key readable by others") << QStringList{"--tls-cert", cert} << 0644;
        QTest::newRow("key writable by its group") << QStringList{"--tls-cert", cert} << 0660;
    }

    void tlsBadFiles() {
        QFETCH(QStringList, arguments);
        QFETCH(int, keyMode);
        QTemporaryDir dir;
        if (keyMode != 0) {
            const QString copy = dir.filePath("open.key");
            QVERIFY(QFile::copy(Certificates.ServerKey, copy));
            // QFile::copy takes over the permissions of the original, so the mode has to be set
            // afterwards.
            QVERIFY(::chmod(QFile::encodeName(copy).constData(), mode_t(keyMode)) == 0);
            arguments << "--tls-key" << copy;
        }
        QProcess process;
        process.start(HostBinary, QStringList{"--listen", "127.5.2.3"} + arguments);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 2);
        const QByteArray error = process.readAllStandardError();
        QVERIFY2(error.startsWith("repair-history-host: ") && error.count('\n') == 1,
                 error.constData());
        // The message has to name a TLS option, so that whoever starts the host knows which file
        // to look at.
        QVERIFY(error.contains("--tls-"));
        QVERIFY(process.readAllStandardOutput().isEmpty());
    }

    // The host's files are opened once and checked on that descriptor: what is no regular
    // file, or is larger than its bound, is refused at once (exit 2) instead of holding the
    // start up or filling the memory.
    void specialFilesRefused_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("bound"); // for "large"
        QTest::addColumn<QByteArray>("reason");
        const struct {
            const char* Option;
            qint64 Bound;
        } options[] = {{"--tls-cert", qint64(10) << 20},
                       {"--tls-key", qint64(1) << 20},
                       {"--data", qint64(64) << 20}};
        // Bounds are kept in bytes, and shifting right by 20 turns them back into MiB for the
        // message: 10 shifted left by 20 is 10,485,760, and back again 10.
        for (const auto& o : options) {
            const QString option = o.Option;
            QTest::addRow("%s FIFO", o.Option)
                << option << "fifo" << o.Bound << QByteArray("it is not a regular file");
            // This device yields bytes without end and reports no size, so a limit that relied on
            // the reported size would not stop a host reading it.
            QTest::addRow("%s /dev/zero", o.Option)
                << option << "/dev/zero" << o.Bound << QByteArray("it is not a regular file");
            QTest::addRow("%s directory", o.Option)
                << option << "directory" << o.Bound << QByteArray("it is a directory");
            QTest::addRow("%s too large", o.Option)
                << option << "large" << o.Bound
                << QByteArray("it is larger than ") + QByteArray::number(o.Bound >> 20) + " MiB";
        }
    }

    void specialFilesRefused() {
        QFETCH(QString, option);
        QFETCH(QString, kind);
        QFETCH(qint64, bound);
        QFETCH(QByteArray, reason);
        QTemporaryDir dir;
        // For the /dev/zero rows the kind is the path itself; the other kinds are made in the
        // temporary directory.
        QString path = kind;
        if (kind == "fifo") {
            path = dir.filePath("file");
            // Opening a FIFO for reading normally blocks until someone opens it for writing.
            // Nobody does here, so a host that opened it the usual way would hang.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "directory") {
            path = dir.filePath("folder");
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "large") {
            path = dir.filePath("file");
            QFile big(path);
            QVERIFY(big.open(QIODevice::WriteOnly));
            // One byte over the bound, for example 10,485,761 for the certificate. Resizing sets
            // the length without writing that much data.
            QVERIFY(big.resize(bound + 1));
            big.close();
            // Without this, a key file too open to others could be refused for its permissions,
            // and the size check would go untested.
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
        }
        QStringList arguments{"--listen", "127.5.2.5"};
        // Each TLS option needs its partner, so the other one gets a good file and the tested file
        // is the sole reason to refuse.
        if (option == "--tls-cert")
            arguments << "--tls-cert" << path << "--tls-key" << Certificates.ServerKey;
        else if (option == "--tls-key")
            arguments << "--tls-cert" << Certificates.ServerCert << "--tls-key" << path;
        else
            arguments << option << path;
        QProcess process;
        QElapsedTimer took;
        took.start();
        process.start(HostBinary, arguments);
        QVERIFY(process.waitForFinished(20000));
        // Stricter than the 20 s wait above it: the refusal must be quick, not merely come in the
        // end.
        QVERIFY2(took.elapsed() < 10000, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 2);
        const QByteArray error = process.readAllStandardError();
        QVERIFY2(error.startsWith("repair-history-host: " + option.toLatin1()) &&
                     error.contains(reason) && error.count('\n') == 1,
                 error.constData());
    }

    // Clients that start a TLS handshake and never end it hold their slots for the
    // handshake time limit only, and may not take every slot: a real client gets its answer
    // long before its own limit of 20 s.
    void halfOpenHandshakesDoNotHoldTheHost() {
        QString cert, key, error;
        QVERIFY2(Certificates.MakeServer("half-open", "IP:127.5.2.6", cert, key, error),
                 qPrintable(error));
        Host host;
        // The two limits are far apart on purpose of the check: slots freed after 1000 ms let the
        // real client in, while slots held for the general 60,000 ms would keep it out well past
        // the 15 s allowed below.
        QVERIFY2(
            host.Start("127.5.2.6", {"--tls-cert", cert, "--tls-key", key, "--max-connections", "8",
                                     "--handshake-timeout", "1000", "--timeout", "60000"}),
            host.Log.constData());
        std::vector<std::unique_ptr<QTcpSocket>> halfOpen;
        // Thirty clients for eight slots, so the slots are used up several times over. Freed at
        // 1000 ms a round, even four full rounds take about 4 s. The vector keeps the sockets open
        // until the test ends.
        for (int i = 0; i < 30; ++i) {
            auto& socket = halfOpen.emplace_back(std::make_unique<QTcpSocket>());
            socket->connectToHost("127.5.2.6", Port);
            QVERIFY(socket->waitForConnected(5000));
            socket->write(QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
            // write only fills the socket's buffer, and no event loop runs in this loop to empty
            // it. Without the flush the host might see silent connections instead of begun
            // handshakes.
            socket->flush();
        }
        QElapsedTimer took;
        took.start();
        QVERIFY(
            ExchangeTls("127.5.2.6", Query("XF301274*9929"), Certificates.CaCert).endsWith(EndTag));
        QVERIFY2(took.elapsed() < 15000, qPrintable(QString::number(took.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(
            host.Pump().contains("outcome=timeout reason=\"TLS handshake not finished\""), 10000);
    }

    // A client that sends nothing and never closes holds its slot for the time limit
    // once: with one slot, the next client is answered soon after that limit, not twice it.
    void idleClientHoldsItsSlotOnce() {
        Host host;
        QVERIFY2(host.Start("127.5.2.7", {"--max-connections", "1", "--timeout", "3000"}),
                 host.Log.constData());
        QTcpSocket idle;
        idle.connectToHost("127.5.2.7", Port);
        QVERIFY(idle.waitForConnected(5000));
        // Gives the host time to accept the idle client, so that it really holds the one slot when
        // the next client arrives.
        QTest::qWait(200);
        QElapsedTimer took;
        took.start();
        const HttpReply reply(Exchange("127.5.2.7", Query("XF301274*9929")));
        QVERIFY(reply.Valid);
        QCOMPARE(reply.Status, QByteArray("HTTP/1.1 200 OK"));
        // With the 200 ms head start, one limit of 3000 ms leaves about 2800 ms to wait and two
        // limits about 5800 ms. The bound of 5500 ms lies between them and still allows for a slow
        // machine.
        QVERIFY2(took.elapsed() < 5500, qPrintable(QString::number(took.elapsed())));
    }

    // Last, so that it sees the log of every request above.
    void passwordNeverLogged() {
        const QByteArray log = Main.Pump();
        QVERIFY(log.contains("outcome=found"));
        QVERIFY(log.contains("outcome=login-refused"));
        QVERIFY(log.contains("outcome=bad-request"));
        // Leaves out the digits, so it finds the right password as well as the wrong one,
        // PLUME385, that apiErrors sent.
        QVERIFY(!log.contains("PLUME"));
        // Each line must begin with the program's name or a client's loopback address. Text from a
        // request that broke a log line in two would show up as a line with neither.
        for (const QByteArray& line : log.split('\n'))
            QVERIFY2(line.isEmpty() || line.startsWith("repair-history-host: ") ||
                         line.startsWith("127."),
                     line.constData());
    }

    // On an IPv6 address the host answers IPv6 clients; on "::" IPv4 clients as well
    // (dual-stack, whatever the system's default). The log writes an IPv6 peer in
    // brackets and an IPv4 one as IPv4. Free ports: ::1 is shared by every test.
    void listensOnIPv6_data() {
        QTest::addColumn<QString>("listen");
        QTest::addColumn<QString>("client");
        QTest::addColumn<bool>("answered");
        // The peer as the log line begins (an IPv4 client's own address is 127.0.0.1).
        QTest::addColumn<QString>("logged");
        QTest::newRow("::1, IPv6 client") << "::1"
                                          << "::1" << true << "[::1]:";
        QTest::newRow("[::1], IPv6 client") << "[::1]"
                                            << "::1" << true << "[::1]:";
        QTest::newRow("::1, IPv4 client") << "::1"
                                          << "127.5.3.1" << false << "";
        QTest::newRow("::, IPv6 client") << "::"
                                         << "::1" << true << "[::1]:";
        QTest::newRow("::, IPv4 client") << "::"
                                         << "127.5.3.2" << true << "127.0.0.1:";
    }
    void listensOnIPv6() {
        QFETCH(QString, listen);
        QFETCH(QString, client);
        QFETCH(bool, answered);
        QFETCH(QString, logged);
        // Checked before the host starts, as even the row with an IPv4 client needs the host to
        // listen on ::1.
        if (!HaveIPv6Loopback())
            QSKIP("This machine has no IPv6 loopback address (::1).");
        Host host;
        QVERIFY2(host.Start(listen, {"--port", "0"}), host.Log.constData());
        const QRegularExpressionMatch listening =
            QRegularExpression("listening on \\S+ port (\\d+)").match(QString::fromUtf8(host.Log));
        QVERIFY2(listening.hasMatch(), host.Log.constData());
        const quint16 port = quint16(listening.captured(1).toUInt());
        // A port different from the default shows that the host took 0 as a request for a free
        // port and did not fall back to its usual one.
        QVERIFY(port != 0 && port != Port);

        QTcpSocket socket;
        socket.connectToHost(client, port);
        if (!answered) {
            QVERIFY(!socket.waitForConnected(5000));
            return;
        }
        QVERIFY2(socket.waitForConnected(5000), qPrintable(socket.errorString()));
        socket.write(Query("XF301274*9929"));
        const HttpReply reply(ReadAll(socket));
        QVERIFY(reply.Valid);
        QCOMPARE(reply.Status, QByteArray("HTTP/1.1 200 OK"));
        // The peer has to stand at the start of a line: after a line break, or at the very
        // beginning of the log. Pump comes first, so the Log read in the second half is already up
        // to date.
        QTRY_VERIFY2(host.Pump().contains("\n" + logged.toUtf8()) ||
                         host.Log.startsWith(logged.toUtf8()),
                     host.Log.constData());
    }
};

// Runs with a core application, so no display is needed. The application is still required, for
// the event loop behind the sockets and processes.
QTEST_GUILESS_MAIN(TestRepairHistoryHost)
#include "tst_RepairHistoryHost.moc"
