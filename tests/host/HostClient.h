#pragma once

// A plain socket client for the repair-history-host binary: the request exactly as the
// client program frames it, and first-occurrence searches the way it reads a reply.

#include "tests/support/HostProcess.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QXmlStreamReader>

namespace HostClient {

inline const QString HostBinary = HostProcess::Binary();
constexpr quint16 Port = 10224;
inline const QByteArray EndTag = "</quorv:reply>";

struct Login {
    QByteArray Product = "VQUNA97";
    QByteArray Server = "TEST1";
    QByteArray Password = "PLUME384";
    QByteArray Object = "MyServiceHistory";
    QByteArray Group = "T1G1";
};

} // namespace HostClient

Q_DECLARE_METATYPE(HostClient::Login)

namespace HostClient {

// The request document exactly as the client writes it, the number escaped as it escapes it.
inline QByteArray RequestDocument(const QByteArray& number, const Login& login = {}) {
    QByteArray escaped = number;
    escaped.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;");
    return "<?xml version='1.0' encoding='UTF-8'?>\r\n"
           "<quorv:Request xmlns:quorv='http://www.quorv.com/quorv' version='1.0' "
           "ShowUnknownElementErrors='Yes'>\r\n"
           "<Session>\r\n"
           "   <Connection>\r\n"
           "      <Product>" +
           login.Product +
           "</Product>\r\n"
           "      <Server>" +
           login.Server +
           "</Server>\r\n"
           "      <Password>" +
           login.Password +
           "</Password>\r\n"
           "      <Pooling>No</Pooling>\r\n"
           "   </Connection>\r\n"
           "   <GetSet>\r\n"
           "      <Object>" +
           login.Object +
           "</Object>\r\n"
           "      <Group>" +
           login.Group +
           "</Group>\r\n"
           "      <Selection>WITH ID EQ '" +
           escaped +
           "'</Selection>\r\n"
           "   </GetSet>\r\n"
           "</Session>\r\n"
           "</quorv:Request>\r\n";
}

// The client's POST framing, its odd host line included.
inline QByteArray Post(const QByteArray& body) {
    return "POST / HTTP/1.1\r\n"
           "host: 127.0.0.1: 10224\r\n"
           "content-type: text/xml\r\n"
           "Connection: Keep-Alive\r\n"
           "Keep-Alive: timeout=0\r\n"
           "content-length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

inline QByteArray Query(const QByteArray& number, const Login& login = {}) {
    return Post(RequestDocument(number, login));
}

// Reads until the host closes the connection (it does after every answer).
inline QByteArray ReadAll(QTcpSocket& socket) {
    QByteArray reply;
    QDeadlineTimer deadline(20000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        reply += socket.readAll();
    }
    return reply + socket.readAll();
}

inline QByteArray Exchange(const QString& address, const QByteArray& packet) {
    QTcpSocket socket;
    socket.connectToHost(address, Port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(packet);
    return ReadAll(socket);
}

// A TLS client that trusts only the CA certificate in caFile (PEM); no client certificate.
inline void TrustOnly(QSslSocket& socket, const QString& caFile) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(caFile));
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket.setSslConfiguration(configuration);
}

// Exchange over TLS; empty when the handshake fails.
inline QByteArray ExchangeTls(const QString& address, const QByteArray& packet,
                              const QString& caFile) {
    QSslSocket socket;
    TrustOnly(socket, caFile);
    socket.connectToHostEncrypted(address, Port);
    if (!socket.waitForEncrypted(10000))
        return {};
    socket.write(packet);
    return ReadAll(socket);
}

// A reply split into its parts; Valid is false when the framing is wrong.
struct HttpReply {
    explicit HttpReply(const QByteArray& bytes) {
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = bytes.left(end).split('\n');
        Status = lines.first().trimmed();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            Headers.insert(lines[i].left(colon).toLower(), lines[i].mid(colon + 1).trimmed());
        }
        Body = bytes.mid(end + 4);
        Valid = Headers.value("content-length") == QByteArray::number(Body.size()) &&
                Body.endsWith(EndTag);
    }

    bool Valid = false;
    QByteArray Status;
    QHash<QByteArray, QByteArray> Headers;
    QByteArray Body;
};

// Plain first-occurrence searches, the way the client reads a reply.
inline QByteArray Element(const QByteArray& tag, const QByteArray& source) {
    const QByteArray start = '<' + tag + '>';
    const qsizetype from = source.indexOf(start);
    if (from < 0)
        return {};
    const qsizetype to = source.indexOf("</" + tag + '>', from + start.size());
    return to < 0 ? QByteArray() : source.mid(from + start.size(), to - from - start.size());
}

inline QByteArray ReplyFor(const QByteArray& value, const QByteArray& source) {
    const qsizetype quoted = source.indexOf('"' + value + '"');
    if (quoted < 0 || !source.contains("<Reply"))
        return {};
    const qsizetype close = source.indexOf('>', quoted);
    const qsizetype end = source.indexOf("</Reply>", close);
    return end < 0 ? QByteArray() : source.mid(close + 1, end - close - 1);
}

inline QList<QByteArray> Values(const QByteArray& list) {
    QList<QByteArray> values;
    QByteArray rest = list;
    for (;;) {
        const qsizetype from = rest.indexOf("<V>");
        const qsizetype to = rest.indexOf("</V>", from);
        if (from < 0 || to < 0)
            return values;
        values.append(rest.mid(from + 3, to - from - 3));
        rest = rest.mid(to + 4);
    }
}

inline bool WellFormed(const QByteArray& document) {
    QXmlStreamReader xml(document);
    while (!xml.atEnd())
        xml.readNext();
    return !xml.hasError();
}
} // namespace HostClient
