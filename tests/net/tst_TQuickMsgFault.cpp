// ZORExchangeWithHost against hosts that misbehave: a reset in the middle of
// the reply, silence after the header, a stream that never ends, binary
// garbage, more than the reply may hold. Each gives its code, keeps exactly
// the bytes that arrived (or, over the bound, none), and leaves no file
// descriptor open.

#include "net/TQuickMsg.h"
#include "tests/support/LoopbackServer.h"
#include "toolkit/SocketPoll.h"

#include <QDir>
#include <QtTest>

#include <memory>
#include <random>
#include <string>

namespace {

using Script = LoopbackServer::Script;

// Doubles as the marker the scripted host waits for. It is 10 characters long, which the
// content-length in Request has to match.
const std::string RequestEnd = "<request/>";
const std::string Request = "POST / HTTP/1.1\r\ncontent-length: 10\r\n\r\n" + RequestEnd;
const std::string Header = "HTTP/1.1 200 OK\r\ncontent-type: text/xml\r\n\r\n";
const std::string EndTag = "</quorv:reply>";
constexpr int TimeLimit = 400;

// Sockets and pipes appear in /proc/self/fd as links without a real target, which QDir lists only
// with the System filter. Reading the folder may itself take a descriptor, so only the difference
// between two counts means anything.
int OpenDescriptors() {
    return int(QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size());
}

// Fills the string from the low 8 bits of each draw. The standard fixes the sequence of mt19937
// for a given seed, so a failing run can be repeated with the very same bytes.
std::string Garbage(std::size_t Size, unsigned Seed) {
    std::mt19937 random(Seed);
    std::string bytes(Size, '\0');
    for (auto& b : bytes)
        b = char(random() & 0xff);
    return bytes;
}

// A body that keeps the reply's shape without its end tag.
std::string Body(std::size_t Size) {
    // The result is at least Size bytes and can run over, as it grows by 17 at a time from an
    // opening of 34: Body(1000) gives 34 + 57 * 17 = 1003. Callers that need an exact length cut
    // it themselves.
    std::string body = "<?xml version=\"1.0\"?><quorv:reply>";
    while (body.size() < Size)
        body += "<V>0123456789</V>";
    return body;
}

} // namespace

// The rows listen on different 127.8.x.y addresses at one port, so a connection left over from one
// row cannot disturb the next. New rows need an address not used yet.
class TestQuickMsgFault : public QObject {
    Q_OBJECT
private slots:
    // The host column picks the script in misbehavingHosts. Code 105 covers both a connection that
    // ends too early and one that stays silent, and the detail tells the two apart.
    void misbehavingHosts_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("detail");

        // %1 stands for the bytes received.
        const QString closed = "The host closed the connection after %1 bytes, before the end "
                               "of the reply.";
        // The 400 is TimeLimit spelt out, so a change of that constant has to change this text
        // too.
        const QString silent = "No complete reply within 400 ms (%1 bytes received).";
        QTest::newRow("reset mid-reply") << "127.8.1.1"
                                         << "reset" << 105 << closed;
        QTest::newRow("stall after header") << "127.8.1.2"
                                            << "stall" << 105 << silent;
        QTest::newRow("bytes for the whole time limit, no end tag") << "127.8.1.3"
                                                                    << "endless" << 105 << silent;
        QTest::newRow("binary garbage, then close") << "127.8.1.4"
                                                    << "garbage" << 105 << closed;
        // The bytes hold no HTTP header and no XML, yet the exchange succeeds: the end tag alone
        // decides that a reply is complete.
        QTest::newRow("binary garbage holding the end tag") << "127.8.1.5"
                                                            << "garbage with tag" << 0 << "";
        QTest::newRow("end tag cut off by a reset") << "127.8.1.6"
                                                    << "cut tag" << 105 << closed;
    }
    void misbehavingHosts() {
        QFETCH(QString, address);
        QFETCH(QString, host);
        QFETCH(int, code);
        QFETCH(QString, detail);

        // What the host sends, in order; "streamed" is how much of it can
        // arrive at most.
        Script script;
        // Answering only after the whole request has come in keeps the reset from hitting the
        // client while it still sends, and lets the check of Received further down expect the full
        // text.
        script.ReadUntil(RequestEnd);
        std::string streamed;
        if (host == "reset") {
            streamed = Header + Body(300000);
            // A reset can drop bytes the host's side has not yet delivered. The pause gives the
            // 150000 bytes time to arrive, and the check below still accepts fewer.
            script.Send(streamed.substr(0, 150000)).Pause(50).Reset();
            streamed.resize(150000);
        } else if (host == "stall") {
            streamed = Header;
            script.Send(Header).HoldOpen();
        } else if (host == "endless") {
            // Twice the time limit of bytes, a piece every 10 ms.
            streamed = Header;
            script.Send(Header);
            // 2 * 400 / 10 makes 80 pieces of 2000 bytes, spread over at least 800 ms. Since data
            // keeps coming, the row fails if the client starts its time limit afresh with each
            // piece.
            for (int i = 0; i < 2 * TimeLimit / 10; ++i) {
                const std::string piece = Body(2000).substr(0, 2000);
                streamed += piece;
                script.Pause(10).Send(piece);
            }
            script.HoldOpen();
        } else if (host == "garbage") {
            // Sends 13 of the 14 characters of the end tag, so that a near match at the very end
            // must not pass for a complete reply.
            streamed = Garbage(100000, 1) + EndTag.substr(0, EndTag.size() - 1);
            script.Send(streamed).Close();
        } else if (host == "garbage with tag") {
            // The 50000 bytes after the tag may arrive partly in the same piece as the tag, which
            // is why the check below asks for a matching prefix and not for an exact length.
            streamed = Garbage(50000, 2) + EndTag + Garbage(50000, 3);
            script.Send(streamed).HoldOpen();
        } else if (host == "cut tag") {
            // The first 7 characters of the end tag are "</quorv".
            streamed = Header + Body(1000) + EndTag.substr(0, 7);
            script.Send(streamed).Pause(50).Reset();
        }

        LoopbackServer server(address.toStdString(), LoopbackServer::DefaultPort, script);
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        // Counted once the server listens, so its listening socket is in both counts and only what
        // the exchange opened can make a difference.
        const int before = OpenDescriptors();
        {
            // The enclosing block destroys the client before the descriptors are counted again.
            TQuickMsg client(nullptr);
            client.SetActive(true);
            client.SetBypassPing(true);
            client.SetFSocketPort(LoopbackServer::DefaultPort);
            client.SetFAddress(address.toStdString());
            client.SetTimeoutTime(TimeLimit);

            // One string serves both ways: it carries the request in and holds the received bytes
            // afterwards.
            std::string data = Request;
            QCOMPARE(client.ZORExchangeWithHost(data), code);
            QCOMPARE(client.Error(), code);
            QCOMPARE(client.ErrorMsg(), TQuickMsg::ErrorMessage(code));
            // The expected text takes its number from the bytes left in data, so message and kept
            // bytes have to agree. QString::arg warns when there is no %1 to replace, hence the
            // test for it.
            QCOMPARE(QString::fromStdString(client.ErrorDetail()),
                     detail.contains("%1") ? detail.arg(data.size()) : detail);
            QVERIFY(!client.TClientSocket::Active());
            if (host == "garbage with tag") {
                // Collection stops with the piece that completed the tag.
                QVERIFY(data.find(EndTag) != std::string::npos);
                QCOMPARE(streamed.substr(0, data.size()), data);
            } else if (host == "endless") {
                // Cut off at the deadline while the host was still sending.
                QVERIFY(data.size() < streamed.size());
                QCOMPARE(streamed.substr(0, data.size()), data);
            } else if (host != "garbage" && host != "stall") {
                // After a reset the tail may be missing, so any prefix of what was sent will do.
                QVERIFY(data.size() <= streamed.size());
                QCOMPARE(streamed.substr(0, data.size()), data);
            } else {
                // These two hosts end with an orderly close or keep the connection open, so
                // nothing may be lost and the whole stream has to be there.
                QCOMPARE(data.size(), streamed.size());
                QVERIFY(data == streamed);
            }
        }
        // The host finishes its side in its own time, so this polls. The count is tested first, so
        // that Connection(0) is not asked for before it exists, and the wait lets the host's
        // socket close before the last count.
        QTRY_VERIFY(server.Connections() == 1 && server.Connection(0).Finished);
        QCOMPARE(server.Received(0), Request);
        QCOMPARE(OpenDescriptors(), before);
    }

    // The reply may hold up to MaxReplySize bytes: a host that sends more is
    // cut off at once, its sending stopped long before it is done, and
    // nothing of its reply kept; up to the bound every byte arrives.
    void replyBound_data() {
        // The "endless" and "burst" hosts ignore overBound; it shapes the "reply" rows alone,
        // giving 1048576, 1048577 and 1048575 bytes against a bound of 1048576.
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("bound");
        QTest::addColumn<int>("overBound"); // reply size less the bound
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("detail");

        const int mib = 1 << 20;
        const QString overMib = "The reply exceeded the limit of 1 MiB.";
        QTest::newRow("endless stream, no end tag") << "127.8.3.1"
                                                    << "zor"
                                                    << "endless" << mib << 0 << 108 << overMib;
        // The text exchange ends at its first short piece, so its host sends
        // more than the bound in one go.
        QTest::newRow("text exchange")
            << "127.8.3.2"
            << "text"
            << "burst" << 1000 << 0 << 108 << "The reply exceeded the limit of 1000 bytes.";
        QTest::newRow("exactly the bound, with the end tag") << "127.8.3.3"
                                                             << "zor"
                                                             << "reply" << mib << 0 << 0 << "";
        QTest::newRow("one byte over, with the end tag") << "127.8.3.4"
                                                         << "zor"
                                                         << "reply" << mib << 1 << 108 << overMib;
        QTest::newRow("one byte under, with the end tag") << "127.8.3.5"
                                                          << "zor"
                                                          << "reply" << mib << -1 << 0 << "";
    }
    void replyBound() {
        QFETCH(QString, address);
        QFETCH(QString, op);
        QFETCH(QString, host);
        QFETCH(int, bound);
        QFETCH(int, overBound);
        QFETCH(int, code);
        QFETCH(QString, detail);
        constexpr std::size_t piece = 65536;
        constexpr std::size_t pieces = 4096; // 256 MiB, far beyond the bound

        Script script;
        script.ReadUntil(RequestEnd);
        std::string reply;
        if (host == "endless") {
            // The piece is cut to exactly 65536 bytes, so that the amount sent can be measured
            // against pieces * piece below.
            script.Send(Header).Stream(Body(piece).substr(0, piece), pieces).HoldOpen();
        } else if (host == "burst") {
            script.Send(Header + Body(100000)).HoldOpen();
        } else {
            // Header and body together exceed the target, so resize only ever shortens and pads
            // nothing. With a bound of 1048576 and overBound 1 it cuts to 1048563, and the 14
            // characters of the end tag bring the reply to 1048577. The header counts towards the
            // bound.
            reply = Header + Body(std::size_t(bound));
            reply.resize(std::size_t(bound + overBound) - EndTag.size());
            reply += EndTag;
            script.Send(reply).HoldOpen();
        }
        LoopbackServer server(address.toStdString(), LoopbackServer::DefaultPort, script);
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        const int before = OpenDescriptors();
        {
            TQuickMsg client(nullptr);
            client.SetActive(true);
            client.SetBypassPing(true);
            client.SetFSocketPort(LoopbackServer::DefaultPort);
            client.SetFAddress(address.toStdString());
            // Far above the 10 seconds tested below, so that running out of time cannot pass for
            // being stopped by the bound.
            client.SetTimeoutTime(60000);
            client.SetMaxReplySize(std::size_t(bound));
            QCOMPARE(client.MaxReplySize(), std::size_t(bound));

            std::string data = Request;
            const std::int64_t start = SteadyMs();
            const int result =
                op == "zor" ? client.ZORExchangeWithHost(data) : client.ExchangeWithHost(data);
            const std::int64_t took = SteadyMs() - start;
            QCOMPARE(result, code);
            QCOMPARE(client.Error(), code);
            QCOMPARE(client.ErrorMsg(), TQuickMsg::ErrorMessage(code));
            QVERIFY(!client.TClientSocket::Active());
            QCOMPARE(QString::fromStdString(client.ErrorDetail()), detail);
            if (code == 108) {
                QVERIFY(data.empty());
                // Clearing a string usually keeps its buffer. The small capacity shows that the
                // memory of the refused reply was given back as well.
                QVERIFY2(data.capacity() < 1024, qPrintable(QString::number(data.capacity())));
                // Stopped at once, not at the time limit.
                QVERIFY2(took < 10000, qPrintable(QString("%1 ms").arg(took)));
            } else {
                QCOMPARE(data.size(), reply.size());
                QVERIFY(data == reply);
            }
        }
        QTRY_VERIFY(server.Connections() == 1 && server.Connection(0).Finished);
        // A quarter of the stream is 64 MiB. That leaves ample room above the 1 MiB bound for
        // bytes that sat in socket buffers and were never read by the client.
        if (host == "endless")
            QVERIFY2(server.Connection(0).Sent < pieces * piece / 4,
                     qPrintable(QString::number(server.Connection(0).Sent)));
        QCOMPARE(server.Received(0), Request);
        QCOMPARE(OpenDescriptors(), before);
    }

    // Many failed exchanges in a row on one component leave nothing behind.
    void repeatedFailuresLeakNothing() {
        LoopbackServer server("127.8.2.1", LoopbackServer::DefaultPort,
                              Script().ReadUntil(RequestEnd).Send(Header).Reset());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        TQuickMsg client(nullptr);
        client.SetActive(true);
        client.SetBypassPing(true);
        client.SetFSocketPort(LoopbackServer::DefaultPort);
        client.SetFAddress("127.8.2.1");
        client.SetTimeoutTime(TimeLimit);
        // Server and client both outlive the second count, so a descriptor kept by the client
        // shows up here and is not hidden by its destructor.
        const int before = OpenDescriptors();
        for (int i = 0; i < 20; ++i) {
            std::string data = Request;
            QCOMPARE(client.ZORExchangeWithHost(data), 105);
        }
        // Nothing listens here: every connection attempt fails.
        client.SetFAddress("127.8.2.2");
        for (int i = 0; i < 20; ++i) {
            // Filled anew in each round, because the exchange replaces its content. A failed
            // connect leaves it empty, while a reply cut short keeps the bytes received.
            std::string data = Request;
            QCOMPARE(client.ZORExchangeWithHost(data), 3);
            QVERIFY(data.empty());
        }
        // The second loop reaches a different address, so this server still counts 20 connections,
        // the last at index 19.
        QTRY_VERIFY(server.Connections() == 20 && server.Connection(19).Finished);
        QCOMPARE(OpenDescriptors(), before);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestQuickMsgFault)
#include "tst_TQuickMsgFault.moc"
