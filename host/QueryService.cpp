/*
 * Turns a request body into a complete HTTP reply and a text for the log. Answer checks the
 * document, the log-in, the group and the object name in that order, and the first failure decides
 * the reply. Values from the caller pass through LogValue on their way to the log, so a line break
 * in them cannot start a new log line.
 */
#include "QueryService.h"

#include "ReplyDocument.h"
#include "RequestDocument.h"

namespace {

// Error codes of the API's replies.
constexpr int LoginRefused = 101;
constexpr int UnknownGroup = 201;
constexpr int UnknownObject = 202;

} // namespace

namespace {

// Characters that change how the log shows without showing themselves: C1
// controls, bidirectional controls, zero-width characters, line and paragraph
// separators, the byte order mark and the noncharacters.
bool HiddenInLog(char32_t c) {
    // The last test matches the final two code points of every plane, for example U+FFFE, U+FFFF
    // and U+1FFFE.
    return (c >= 0x80 && c < 0xA0) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF ||
           (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

} // namespace

QString LogValue(const QString& value) {
    QString out = QStringLiteral("\"");
    for (const char32_t c : value.toUcs4()) {
        // The backslash is escaped as well, so that typed text such as \x0a differs from a real
        // escape.
        if (c == u'"' || c == u'\\') {
            out += u'\\';
            out += QChar(c);
        } else if (c < 0x20 || c == 0x7f) {
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        } else if (HiddenInLog(c)) {
            out += c > 0xFFFF ? QStringLiteral("\\U%1").arg(uint(c), 8, 16, QLatin1Char('0'))
                              : QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        } else {
            out += QString::fromUcs4(&c, 1);
        }
    }
    return out + u'"';
}

QByteArray QueryService::Answer(const QByteArray& body, QString& logFields) const {
    RequestDocument request;
    QString error;
    if (!RequestDocument::Parse(body, request, error)) {
        logFields = QStringLiteral("outcome=bad-request reason=") + LogValue(error);
        return ReplyDocument::BadRequest(ReplyDocument::BadRequestCode,
                                         QStringLiteral("Bad request: ") + error);
    }

    // A single arg call fills all five places in one pass, so a value that contains %1 is not
    // substituted again. The text ends in an open "outcome=", which every path below completes
    // with one word.
    logFields = QStringLiteral("product=%1 server=%2 group=%3 object=%4 id=%5 outcome=")
                    .arg(LogValue(request.Product), LogValue(request.Server),
                         LogValue(request.Group), LogValue(request.Object), LogValue(request.Id));

    ReplyDocument reply;
    const QString connection = QStringLiteral("Connection");
    const QString type = QStringLiteral("Type");
    const QString group = QStringLiteral("Group");
    // One message for all three so that a caller cannot probe which value was wrong.
    if (request.Product != FCredentials.Product || request.Server != FCredentials.Server ||
        request.Password != FCredentials.Password) {
        logFields += QStringLiteral("login-refused");
        reply.AddReply(type, connection, LoginRefused,
                       QStringLiteral("Log-in refused: product, server or password not valid"));
        return reply.HttpReply(200);
    }
    // Entries add up: an unknown group yields this one with code 0, then a Group entry with 201,
    // still under HTTP status 200.
    reply.AddReply(type, connection, 0, QStringLiteral("Connected"));

    if (!FData.HasGroup(request.Group)) {
        logFields += QStringLiteral("unknown-group");
        reply.AddReply(group, request.Group, UnknownGroup,
                       QStringLiteral("Unknown group: ") + request.Group);
        return reply.HttpReply(200);
    }
    if (request.Object != FData.ObjectName()) {
        logFields += QStringLiteral("unknown-object");
        reply.AddReply(group, request.Group, UnknownObject,
                       QStringLiteral("Unknown object: ") + request.Object);
        return reply.HttpReply(200);
    }
    reply.AddReply(group, request.Group, 0, QString());

    const RepairOrder* order = FData.Find(request.Group, request.Id);
    if (order)
        reply.AddRecord(FData.ObjectName(), *order);
    // An unknown id is no error to the caller: both entries carry code 0 and the record is simply
    // absent.
    logFields += order ? QStringLiteral("found") : QStringLiteral("not-found");
    return reply.HttpReply(200);
}
