#include "app/QueryDocuments.h"

#include "net/THTTPControl.h"

#include <cstring>

namespace {

constexpr std::string_view kCrLf = "\r\n";

void AddLine(std::string& Document, std::initializer_list<std::string_view> Pieces) {
    for (std::string_view piece : Pieces)
        Document.append(piece);
    Document.append(kCrLf);
}

// Checks one Reply element of the reply; false, with the message box filled
// in, when it is present and its error code is not exactly "0".
bool ReplyPasses(std::string_view Reply, std::string_view AttributeValue, const char* Caption,
                 TReplyOutcome Failure, TReplyReading& Reading) {
    const std::string_view part = FindElementByAttribute("Reply", AttributeValue, Reply).Content;
    if (part.empty())
        return true;
    const std::string_view code = FindElement("ErrorCode", part).Content;
    if (code == "0")
        return true;
    Reading.Outcome = Failure;
    Reading.MessageCaption = Caption;
    Reading.MessageText = ErrorReportText(code, FindElement("ErrorMessage", part).Content);
    return false;
}

} // namespace

void FillGridRows(const std::array<std::vector<std::string_view>, DetailGridColumns>& Columns,
                  std::vector<std::array<std::string, DetailGridColumns>>& Rows) {
    // Row by row, so that each row is written while it is in the cache.
    const std::size_t count = Columns[0].size() + 1;
    Rows.clear();
    Rows.reserve(count);
    for (std::size_t row = 0; row < count; ++row) {
        auto& cells = Rows.emplace_back();
        for (std::size_t col = 0; col < Columns.size(); ++col)
            if (row < Columns[col].size())
                cells[col] = Columns[col][row];
    }
}

bool NumberIsRefused(std::string_view Number) {
    return Number.find('\'') != std::string_view::npos;
}

std::string EscapeNumber(std::string_view Number) {
    std::string escaped;
    escaped.reserve(Number.size());
    for (char c : Number) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string BuildRequestDocument(const TRequestValues& Values) {
    if (NumberIsRefused(Values.Number))
        return {};
    std::string doc;
    doc.reserve(512 + Values.Product.size() + Values.Server.size() + Values.Password.size() +
                Values.Object.size() + Values.Group.size() + 2 * Values.Number.size());
    AddLine(doc, {"<?xml version='1.0' encoding='UTF-8'?>"});
    AddLine(doc, {"<quorv:Request xmlns:quorv='", QuorvNamespaceUri,
                  "' version='1.0' ShowUnknownElementErrors='Yes'>"});
    AddLine(doc, {"<Session>"});
    AddLine(doc, {"   <Connection>"});
    AddLine(doc, {"      <Product>", Values.Product, "</Product>"});
    AddLine(doc, {"      <Server>", Values.Server, "</Server>"});
    AddLine(doc, {"      <Password>", Values.Password, "</Password>"});
    AddLine(doc, {"      <Pooling>No</Pooling>"});
    AddLine(doc, {"   </Connection>"});
    AddLine(doc, {"   <GetSet>"});
    AddLine(doc, {"      <Object>", Values.Object, "</Object>"});
    AddLine(doc, {"      <Group>", Values.Group, "</Group>"});
    AddLine(doc, {"      <Selection>WITH ID EQ '", EscapeNumber(Values.Number), "'</Selection>"});
    AddLine(doc, {"   </GetSet>"});
    AddLine(doc, {"</Session>"});
    AddLine(doc, {"</quorv:Request>"});
    return doc;
}

std::string MaskPassword(std::string_view Packet) {
    // From the first start tag to the last end tag: a password that itself
    // holds "</Password>" is then hidden whole instead of showing its tail.
    constexpr std::string_view start = "<Password>";
    constexpr std::string_view end = "</Password>";
    const std::size_t open = FindText(Packet, start);
    if (open == std::string_view::npos)
        return std::string(Packet);
    const std::size_t from = open + start.size();
    std::size_t close = Packet.rfind(end);
    if (close == std::string_view::npos || close < from)
        close = Packet.size();
    std::string masked;
    masked.reserve(Packet.size() + 8);
    masked.append(Packet.substr(0, from)).append("********").append(Packet.substr(close));
    return masked;
}

std::string ErrorReportText(std::string_view Code, std::string_view Message) {
    std::string report = "ErrorCode   : ";
    report.append(Code).append("\n\nErrorMessage: ").append(Message);
    return report;
}

void DecodeAmpersands(std::string& Text) {
    // Deleting "amp;" after the first "&amp;" can only form a new "&amp;" at
    // that same '&' (no other byte of "&amp;" is an '&'), so the repeated
    // search from the start never finds anything to the left of where it last
    // cut: one pass that swallows every "amp;" following an '&' is the same.
    const std::size_t first = FindText(Text, "&amp;");
    if (first == std::string::npos)
        return;
    char* s = Text.data();
    const std::size_t n = Text.size();
    std::size_t read = first;
    std::size_t write = first;
    while (read < n) {
        const void* amp = std::memchr(s + read, '&', n - read);
        const std::size_t next = amp ? std::size_t(static_cast<const char*>(amp) - s) : n;
        if (write != read)
            std::memmove(s + write, s + read, next - read);
        write += next - read;
        read = next;
        if (read == n)
            break;
        s[write++] = '&';
        ++read;
        while (n - read >= 4 && std::memcmp(s + read, "amp;", 4) == 0)
            read += 4;
    }
    Text.resize(write);
}

TReplyReading ReadReply(std::string& Reply, std::string_view Group, std::string_view Object) {
    TReplyReading reading;
    if (!ReplyPasses(Reply, "Connection", "Connection Error!", roConnectionError, reading))
        return reading;
    if (!ReplyPasses(Reply, Group, "Query Error!", roQueryError, reading))
        return reading;
    if (FindElement(Object, Reply).Content.empty()) {
        reading.Outcome = roNoRecord;
        reading.MessageCaption = "Attention...";
        reading.MessageText = "No Records Found!";
        return reading;
    }

    DecodeAmpersands(Reply);
    const std::string_view reply = Reply;
    const auto date = [](std::string_view Value) {
        return THTTPControl::IsoDateToMdy(std::string(Value));
    };
    reading.RepairNumber = FindElement("RONumber", reply).Content;
    reading.DateOpened = date(FindElement("DateOpened", reply).Content);
    reading.DateClosed = date(FindElement("DateClosed", reply).Content);
    reading.Mileage = FindElement("Mileage", reply).Content;

    // Each SAN value adds a grid row before it is written, and the grid starts
    // with one empty data row: the other lists fill their column from row 1
    // and whatever falls beyond the last row is not shown.
    static constexpr std::string_view lists[DetailGridColumns] = {
        "SAN", "TechNumber", "OpCode", "OpDescription", "PartsAmount", "LaborAmount"};
    std::array<std::vector<std::string_view>, DetailGridColumns> columns;
    for (int col = 0; col < DetailGridColumns; ++col) {
        std::vector<std::string_view>& values = columns[std::size_t(col)];
        TElementCursor list("V", FindElement(lists[col], reply).Content);
        for (std::string_view value = list.Extract(); !value.empty(); value = list.Extract()) {
            if (col > 0 && values.size() > columns[0].size())
                break;
            values.push_back(ListValue(value));
        }
    }
    FillGridRows(columns, reading.GridRows);

    TElementCursor comments("V", FindElement("Comments", reply).Content);
    for (std::string_view value = comments.Extract(); !value.empty(); value = comments.Extract())
        reading.Comments.emplace_back(ListValue(value));
    return reading;
}
