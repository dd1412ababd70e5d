/*
 * Builds the reply text in memory and wraps it in HTTP. Callers add replies and records in the
 * order they should appear, and each addition goes onto the end of the same content buffer. The
 * XML declaration, the root element and the HTTP headers are put around that buffer only when the
 * result is asked for, so asking doesn't change it. Values pass through the escaping step on their
 * way in, while element and attribute names are written as given.
 */
#include "ReplyDocument.h"

#include "RepairData.h"

namespace {

// A status without a case here still gets a valid status line, with the phrase "Error".
const char* ReasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 408:
        return "Request Timeout";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

// The name goes in unescaped and must be a valid element name. An empty value still gives a start
// and an end tag.
void AppendElement(QByteArray& out, const char* name, const QString& value) {
    out += '<';
    out += name;
    out += '>';
    out += ReplyDocument::Escape(value);
    out += "</";
    out += name;
    out += '>';
}

// Writes one column of the repair lines: pick chooses the field, and each line adds a V even when
// that field is empty. The nth V of each list therefore belongs to the same repair line. Two lines
// with OpCode A and an empty one give <OpCode><V>A</V><V></V></OpCode>.
template <typename Pick>
void AppendList(QByteArray& out, const char* name, const QList<RepairLine>& lines, Pick pick) {
    out += '<';
    out += name;
    out += '>';
    for (const RepairLine& line : lines)
        AppendElement(out, "V", pick(line));
    out += "</";
    out += name;
    out += '>';
}

} // namespace

// Works byte by byte on UTF-8, which is sound because the bytes of a multi-byte character are all
// 0x80 or above and can't match the ASCII cases. For example, A&B becomes A&amp;B.
QByteArray ReplyDocument::Escape(const QString& text, bool inAttribute) {
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    // A lower bound only; entities make the output longer and the array then grows.
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += inAttribute ? "&quot;" : "\"";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The attribute name is written as is; only its value is escaped, with quotes included because the
// value stands between double quotes.
void ReplyDocument::AddReply(const QString& attribute, const QString& value, int errorCode,
                             const QString& errorMessage) {
    FContent += "<Reply " + attribute.toUtf8() + "=\"" + Escape(value, true) + "\">";
    AppendElement(FContent, "ErrorCode", QString::number(errorCode));
    AppendElement(FContent, "ErrorMessage", errorMessage);
    FContent += "</Reply>\r\n";
}

void ReplyDocument::AddRecord(const QString& objectName, const RepairOrder& order) {
    const QByteArray name = objectName.toUtf8();
    FContent += '<' + name + '>';
    AppendElement(FContent, "RONumber", order.RONumber);
    AppendElement(FContent, "DateOpened", order.DateOpened);
    // An open order has no DateClosed element at all, rather than an empty one.
    if (!order.DateClosed.isEmpty())
        AppendElement(FContent, "DateClosed", order.DateClosed);
    AppendElement(FContent, "Mileage", order.Mileage);
    FContent += "\r\n";
    AppendList(FContent, "SAN", order.Lines, [](const RepairLine& l) { return l.SAN; });
    AppendList(FContent, "TechNumber", order.Lines,
               [](const RepairLine& l) { return l.TechNumber; });
    AppendList(FContent, "OpCode", order.Lines, [](const RepairLine& l) { return l.OpCode; });
    AppendList(FContent, "OpDescription", order.Lines,
               [](const RepairLine& l) { return l.OpDescription; });
    AppendList(FContent, "PartsAmount", order.Lines,
               [](const RepairLine& l) { return l.PartsAmount; });
    AppendList(FContent, "LaborAmount", order.Lines,
               [](const RepairLine& l) { return l.LaborAmount; });
    // Without comments this leaves an empty Comments element, so the element is there either way.
    FContent += "<Comments>";
    for (const QString& comment : order.Comments)
        AppendElement(FContent, "V", comment);
    FContent += "</Comments>\r\n</" + name + ">\r\n";
}

QByteArray ReplyDocument::Document() const {
    return "<?xml version='1.0' encoding='UTF-8'?>\r\n"
           "<quorv:reply xmlns:quorv='http://www.quorv.com/quorv'>\r\n" +
           FContent + "</quorv:reply>";
}

// The document is built once and used for both the length and the body, so the two agree.
// Content-Length counts UTF-8 bytes, not characters.
QByteArray ReplyDocument::HttpReply(int status) const {
    const QByteArray document = Document();
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + ReasonPhrase(status) +
           "\r\n"
           "Content-Type: text/xml\r\n"
           "Content-Length: " +
           QByteArray::number(document.size()) +
           "\r\n"
           "Connection: close\r\n"
           "\r\n" +
           document;
}

// The status appears twice: in the status line and as the ErrorCode of a Reply whose Type is
// Connection. With 503 the client gets "503 Service Unavailable" and <ErrorCode>503</ErrorCode>.
QByteArray ReplyDocument::BadRequest(int status, const QString& reason) {
    ReplyDocument reply;
    reply.AddReply(QStringLiteral("Type"), QStringLiteral("Connection"), status, reason);
    return reply.HttpReply(status);
}
