#include "HttpRequestReader.h"

#include <QList>

namespace {

bool IsTokenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool IsToken(QByteArrayView text) {
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (!IsTokenChar(c))
            return false;
    return true;
}

// Whether the text so far can be the start of a request line: a method token, then a blank.
bool CouldStartRequestLine(QByteArrayView text) {
    for (char c : text) {
        if (c == ' ')
            return true;
        if (!IsTokenChar(c))
            return false;
    }
    return true;
}

} // namespace

HttpRequestReader::State HttpRequestReader::Feed(const QByteArray& bytes) {
    if (FState != State::NeedMore)
        return FState;
    if (FBuffer.size() + bytes.size() > MaxRequest)
        return Fail(QStringLiteral("request larger than %1 bytes").arg(MaxRequest));
    const qsizetype searchFrom = qMax<qsizetype>(0, FBuffer.size() - 3);
    FBuffer.append(bytes);

    if (FHeaderEnd < 0) {
        // A garbled request line is refused as soon as it is in, without waiting for more;
        // bytes that cannot start a method (a TLS handshake, binary noise) even sooner.
        const qsizetype lineEnd = FBuffer.indexOf("\r\n");
        if (lineEnd >= 0 && !CheckRequestLine(FBuffer.left(lineEnd)))
            return FState;
        if (lineEnd < 0 && !CouldStartRequestLine(FBuffer))
            return Fail(QStringLiteral("not an HTTP/1.x request line"));
        if (lineEnd < 0 && FBuffer.size() > MaxHeaderBlock)
            return Fail(QStringLiteral("request line too long"));

        const qsizetype blockEnd = FBuffer.indexOf("\r\n\r\n", searchFrom);
        if (blockEnd < 0) {
            if (FBuffer.size() > MaxHeaderBlock)
                return Fail(
                    QStringLiteral("header block larger than %1 bytes").arg(MaxHeaderBlock));
            return FState;
        }
        if (blockEnd + 4 > MaxHeaderBlock)
            return Fail(QStringLiteral("header block larger than %1 bytes").arg(MaxHeaderBlock));
        if (!ParseHeaders(FBuffer.left(blockEnd + 2)))
            return FState;
        FHeaderEnd = blockEnd + 4;
        if (FHeaderEnd + FContentLength > MaxRequest)
            return Fail(QStringLiteral("request larger than %1 bytes").arg(MaxRequest));
        // The whole request in one allocation: growing by doubling could take twice the
        // bytes that the host counts against its limit on held bytes.
        FBuffer.reserve(FHeaderEnd + FContentLength);
    }

    if (FBuffer.size() - FHeaderEnd < FContentLength)
        return FState;
    // Bytes after the body are ignored: one request per connection.
    FBody = FBuffer.mid(FHeaderEnd, FContentLength);
    FBuffer.clear();
    FState = State::Complete;
    return FState;
}

HttpRequestReader::State HttpRequestReader::Fail(const QString& reason) {
    FError = reason;
    FBuffer.clear();
    FState = State::Bad;
    return FState;
}

bool HttpRequestReader::CheckRequestLine(const QByteArray& line) {
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || !IsToken(parts[0]) || !parts[1].startsWith('/') ||
        !(parts[2] == "HTTP/1.1" || parts[2] == "HTTP/1.0")) {
        Fail(QStringLiteral("not an HTTP/1.x request line"));
        return false;
    }
    if (parts[0] != "POST") {
        Fail(QStringLiteral("method %1 not supported; send a POST")
                 .arg(QString::fromLatin1(parts[0])));
        return false;
    }
    return true;
}

bool HttpRequestReader::ParseHeaders(const QByteArray& block) {
    // The block ends in CR LF, so the last piece of the split is empty.
    const QList<QByteArray> lines = block.split('\n');
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (!line.endsWith('\r')) {
            Fail(QStringLiteral("header line without CR LF"));
            return false;
        }
        line.chop(1);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !IsToken(QByteArrayView(line).first(colon))) {
            Fail(QStringLiteral("malformed header line"));
            return false;
        }
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "transfer-encoding") {
            Fail(QStringLiteral("transfer-encoding not supported; send a content-length"));
            return false;
        }
        if (name != "content-length")
            continue;
        bool digits = !value.isEmpty();
        for (char c : value)
            digits = digits && c >= '0' && c <= '9';
        if (!digits) {
            Fail(QStringLiteral("content-length is not a number"));
            return false;
        }
        // However many digits it has, a length past the limit gets the limit's answer.
        qsizetype firstDigit = 0;
        while (firstDigit + 1 < value.size() && value[firstDigit] == '0')
            ++firstDigit;
        const QByteArrayView significant = QByteArrayView(value).sliced(firstDigit);
        if (significant.size() > 18 || significant.toLongLong() > MaxRequest) {
            Fail(QStringLiteral("request larger than %1 bytes").arg(MaxRequest));
            return false;
        }
        const qsizetype length = significant.toLongLong();
        if (FContentLength >= 0 && FContentLength != length) {
            Fail(QStringLiteral("conflicting content-length headers"));
            return false;
        }
        FContentLength = length;
    }
    if (FContentLength < 0) {
        Fail(QStringLiteral("content-length missing"));
        return false;
    }
    return true;
}
