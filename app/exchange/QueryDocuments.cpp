#include "app/exchange/QueryDocuments.h"

#include "net/THTTPControl.h"

#include <algorithm>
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

// The values of a list whose content starts at From, as a loop of
// ExtractElement("V") calls over the content up to the first EndTag reads
// them, cut at their first '>'; at most Limit of them (Cut, when given, set
// when a further value was left out). One pass over the list
// finds the values and its end: "<V" and "</V>" hold no '<' but their first,
// so the first '<' that begins EndTag ends the content and nothing taken
// before it can reach past it. A list without an end tag has no values.
// Each value goes to Take as it is found; false when the list turned out to
// have no end tag (its values taken are then not to be shown).
template <typename TTake>
bool ReadListValues(std::string_view Reply, std::size_t From, std::string_view EndTag,
                    std::size_t Limit, TTake&& Take, bool* Cut = nullptr) {
    constexpr std::string_view opening = "<V";
    constexpr std::string_view close = "</V>";
    enum TStep { sFound, sListEnd, sNoEnd };
    const char* const text = Reply.data();
    const char* const end = text + Reply.size();
    const auto next = [&](std::string_view Needle, const char*& At) {
        // Neither marker begins the other, so the order of the two tests does
        // not matter; the second byte sorts out most '<' at once.
        for (At = FindByteIn(At, end, '<'); end - At > 1; At = FindByteIn(At + 1, end, '<')) {
            if (At[1] == Needle[1] && StandsAt(At, end, Needle))
                return sFound;
            if (At[1] == EndTag[1] && StandsAt(At, end, EndTag))
                return sListEnd;
        }
        return sNoEnd;
    };
    const char* at = text + From;
    for (std::size_t taken = 0;; ++taken) {
        const char* open = at;
        TStep step = next(opening, open);
        if (step == sFound) {
            at = open + opening.size();
            step = next(close, at);
        }
        if (step == sListEnd)
            return true;
        if (step == sNoEnd)
            return false;
        const std::string_view value(open + opening.size(),
                                     std::size_t(at - open) - opening.size());
        at += close.size();
        if (value.empty())
            break;
        if (taken == Limit) {
            if (Cut && FindText(Reply, EndTag, std::size_t(at - text)) != std::string_view::npos)
                *Cut = true;
            break;
        }
        Take(ListValue(value));
    }
    return FindText(Reply, EndTag, std::size_t(at - text)) != std::string_view::npos;
}

void ReadListValues(std::string_view Reply, std::size_t From, std::string_view EndTag,
                    std::size_t Limit, std::vector<std::string_view>& Values, bool* Cut = nullptr) {
    if (!ReadListValues(
            Reply, From, EndTag, Limit, [&](std::string_view Value) { Values.push_back(Value); },
            Cut))
        Values.clear();
}

// The texts a reading takes its values from: the reply (source 0) and the
// values it had to change (source 1), each changed text kept once however
// often it occurs.
class TValueTexts {
public:
    explicit TValueTexts(std::string_view Reply) : FReply(Reply) {}

    // Value (a view into the reply) with "&amp;" decoded.
    TTextPiece Decoded(std::string_view Value) {
        const char* const end = Value.data() + Value.size();
        if (FindByteIn(Value.data(), end, '&') == end)
            return FromReply(Value);
        // Service histories repeat their descriptions and comments: a small
        // table of the values decoded last finds most repeats, by their
        // bytes as received, before any decoding.
        TSeen& seen = FSeen[std::hash<std::string_view>{}(Value) % FSeen.size()];
        const std::size_t start = std::size_t(Value.data() - FReply.data());
        if (seen.RawLength == Value.size() &&
            std::memcmp(FReply.data() + seen.RawStart, Value.data(), Value.size()) == 0)
            return seen.Piece;
        const std::size_t from = FMade.size();
        FMade.append(Value);
        FMade.resize(from + DecodeAmpersandsIn(FMade.data() + from, Value.size()));
        const TTextPiece piece = MadePiece(from, FMade.size() - from);
        seen = {std::uint32_t(start), std::uint32_t(Value.size()), piece};
        return piece;
    }

    // Value decoded and cut to Limit characters.
    TTextPiece DecodedCut(std::string_view Value, std::size_t Limit, bool& Cut) {
        TTextPiece piece = Decoded(Value);
        piece.Length = std::uint32_t(CutToChars(Text(piece), Limit, Cut).size());
        return piece.Length == 0 ? TTextPiece{} : piece;
    }

    std::string_view Text(TTextPiece Piece) const {
        return (Piece.Source == 0 ? FReply : std::string_view(FMade))
            .substr(Piece.Start, Piece.Length);
    }

    // A text of the reading's own.
    TTextPiece Made(std::string_view Text) {
        const std::size_t from = FMade.size();
        FMade.append(Text);
        return MadePiece(from, Text.size());
    }

    // The texts, to be shared by the tables made of the pieces.
    std::vector<TSharedText> Shared(const TSharedText& Reply) {
        std::vector<TSharedText> texts{Reply};
        if (!FMade.empty()) {
            FMade.shrink_to_fit();
            texts.push_back(MakeSharedText(std::move(FMade)));
        }
        return texts;
    }

private:
    struct TSeen {
        std::uint32_t RawStart = 0;
        std::uint32_t RawLength = 0;
        TTextPiece Piece;
    };

    TTextPiece FromReply(std::string_view Value) const {
        if (Value.empty())
            return {};
        TTextPiece piece;
        piece.Start = std::uint32_t(Value.data() - FReply.data());
        piece.Length = std::uint32_t(std::min(Value.size(), TTextTable::MaxLength));
        piece.Source = 0;
        return piece;
    }

    static TTextPiece MadePiece(std::size_t Start, std::size_t Length) {
        if (Length == 0)
            return {};
        TTextPiece piece;
        piece.Start = std::uint32_t(Start);
        piece.Length = std::uint32_t(std::min(Length, TTextTable::MaxLength));
        piece.Source = 1;
        return piece;
    }

    std::string_view FReply;
    std::string FMade;
    std::array<TSeen, 1024> FSeen{};
};

// The comment values within Limits: a value keeps its own line breaks, each
// of its lines cut at Limits.FieldLength characters, and the lines stop at
// Limits.CommentLines. A value left whole stays a piece of its text.
void TakeCommentLines(const std::vector<std::string_view>& Values, const TShowLimits& Limits,
                      TValueTexts& Texts, std::vector<TTextPiece>& Lines, TReplyReading& Reading) {
    const bool limited = Limits.CommentLines != SIZE_MAX || Limits.FieldLength != SIZE_MAX;
    std::size_t left = Limits.CommentLines;
    std::string text;
    for (const std::string_view raw : Values) {
        if (left == 0) {
            Reading.LinesCut = true;
            return;
        }
        const TTextPiece whole = Texts.Decoded(raw);
        if (!limited) {
            Lines.push_back(whole);
            continue;
        }
        const std::string_view value = Texts.Text(whole);
        text.clear();
        bool changed = false;
        std::string_view lineBreak;
        std::size_t at = 0;
        for (;;) {
            const std::size_t brk = value.find_first_of("\r\n", at);
            const std::string_view line =
                value.substr(at, brk == std::string_view::npos ? std::string_view::npos : brk - at);
            if (at != 0) {
                if (left == 0) {
                    Reading.LinesCut = true;
                    changed = true;
                    break;
                }
                text.append(lineBreak);
            }
            const std::string_view shown = CutToChars(line, Limits.FieldLength, Reading.FieldsCut);
            changed = changed || shown.size() != line.size();
            text.append(shown);
            --left;
            if (brk == std::string_view::npos)
                break;
            const std::size_t size =
                value[brk] == '\r' && brk + 1 < value.size() && value[brk + 1] == '\n' ? 2 : 1;
            lineBreak = value.substr(brk, size);
            at = brk + size;
        }
        Lines.push_back(changed ? Texts.Made(text) : whole);
        if (Reading.LinesCut)
            return;
    }
}

} // namespace

std::string_view CutToChars(std::string_view Text, std::size_t Chars, bool& Cut) {
    if (Text.size() <= Chars)
        return Text;
    std::size_t count = 0;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        // A continuation byte belongs to the character before it.
        if ((static_cast<unsigned char>(Text[i]) & 0xC0) == 0x80)
            continue;
        if (count == Chars) {
            Cut = true;
            return Text.substr(0, i);
        }
        ++count;
    }
    return Text;
}

std::string ReplyCutText(const TReplyReading& Reading, const TShowLimits& Limits) {
    std::vector<std::string> parts;
    if (Reading.RowsCut)
        parts.push_back("the first " + std::to_string(Limits.GridRows) +
                        " grid rows (setting MaxGridRows)");
    if (Reading.LinesCut)
        parts.push_back("the first " + std::to_string(Limits.CommentLines) +
                        " lines of the comments (setting MaxCommentLines)");
    if (Reading.FieldsCut)
        parts.push_back("the first " + std::to_string(Limits.FieldLength) +
                        " characters of each field, cell and comment line (setting "
                        "MaxFieldLength)");
    std::string text = "The reply holds more than is shown: only";
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? " " : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text + " are shown.";
}

TTextTable GridRowsOf(const std::array<std::vector<TTextPiece>, DetailGridColumns>& Columns,
                      std::vector<TSharedText> Texts) {
    const std::size_t count = Columns[0].size() + 1;
    std::vector<TTextPiece> pieces(count * DetailGridColumns);
    for (std::size_t col = 0; col < DetailGridColumns; ++col) {
        const std::size_t n = std::min(Columns[col].size(), count);
        for (std::size_t row = 0; row < n; ++row)
            pieces[row * DetailGridColumns + col] = Columns[col][row];
    }
    return TTextTable(DetailGridColumns, std::move(Texts), std::move(pieces));
}

const char* NumberRefusal(std::string_view Number) {
    if (Number.find('\'') != std::string_view::npos)
        return ApostropheRefusalText;
    return HasControlChar(Number) ? ControlRefusalText : nullptr;
}

bool HasControlChar(std::string_view Number) {
    for (std::size_t i = 0; i < Number.size(); ++i) {
        const auto c = static_cast<unsigned char>(Number[i]);
        // C1 as UTF-8: C2 80 to C2 9F.
        if (c < 0x20 || c == 0x7F ||
            (c == 0xC2 && i + 1 < Number.size() &&
             static_cast<unsigned char>(Number[i + 1]) < 0xA0 &&
             static_cast<unsigned char>(Number[i + 1]) >= 0x80))
            return true;
    }
    return false;
}

namespace {

// Text with the characters of Reserved written as the predefined entities.
std::string Escape(std::string_view Text, std::string_view Reserved) {
    std::string escaped;
    escaped.reserve(Text.size());
    for (const char c : Text) {
        if (Reserved.find(c) == std::string_view::npos) {
            escaped += c;
            continue;
        }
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
        case '\'':
            escaped += "&apos;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        }
    }
    return escaped;
}

} // namespace

std::string EscapeNumber(std::string_view Number) {
    return Escape(Number, "&<>");
}

std::string EscapeSetting(std::string_view Value) {
    return Escape(Value, "&<>'\"");
}

std::string EscapeAttribute(std::string_view Value) {
    return Escape(Value, "&<>\"");
}

std::string BuildRequestDocument(const TRequestValues& Values) {
    if (NumberIsRefused(Values.Number))
        return {};
    std::string doc;
    doc.reserve(512 + 2 * (Values.Product.size() + Values.Server.size() + Values.Password.size() +
                           Values.Object.size() + Values.Group.size() + Values.Number.size()));
    AddLine(doc, {"<?xml version='1.0' encoding='UTF-8'?>"});
    AddLine(doc, {"<quorv:Request xmlns:quorv='", QuorvNamespaceUri,
                  "' version='1.0' ShowUnknownElementErrors='Yes'>"});
    AddLine(doc, {"<Session>"});
    AddLine(doc, {"   <Connection>"});
    AddLine(doc, {"      <Product>", EscapeSetting(Values.Product), "</Product>"});
    AddLine(doc, {"      <Server>", EscapeSetting(Values.Server), "</Server>"});
    AddLine(doc, {"      <Password>", EscapeSetting(Values.Password), "</Password>"});
    AddLine(doc, {"      <Pooling>No</Pooling>"});
    AddLine(doc, {"   </Connection>"});
    AddLine(doc, {"   <GetSet>"});
    AddLine(doc, {"      <Object>", EscapeSetting(Values.Object), "</Object>"});
    AddLine(doc, {"      <Group>", EscapeSetting(Values.Group), "</Group>"});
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

std::size_t DecodeAmpersandsIn(char* Text, std::size_t Size) {
    // Deleting "amp;" after the first "&amp;" can only form a new "&amp;" at
    // that same '&' (no other byte of "&amp;" is an '&'), so the repeated
    // search from the start never finds anything to the left of where it last
    // cut: one pass that swallows every "amp;" following an '&' is the same.
    const std::size_t first = FindText(std::string_view(Text, Size), "&amp;");
    if (first == std::string_view::npos)
        return Size;
    char* s = Text;
    const std::size_t n = Size;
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
    return write;
}

void DecodeAmpersands(std::string& Text) {
    Text.resize(DecodeAmpersandsIn(Text.data(), Text.size()));
}

TReplyReading ReadReply(const TSharedText& Reply, std::string_view Group, std::string_view Object,
                        const TShowLimits& Limits) {
    TReplyReading reading;
    const std::string_view reply = Reply ? std::string_view(*Reply) : std::string_view();
    if (!ReplyPasses(reply, "Connection", "Connection Error!", roConnectionError, reading))
        return reading;
    if (!ReplyPasses(reply, EscapeAttribute(Group), "Query Error!", roQueryError, reading))
        return reading;
    if (FindElement(Object, reply).Content.empty()) {
        reading.Outcome = roNoRecord;
        reading.MessageCaption = "Attention...";
        reading.MessageText = "No Records Found!";
        return reading;
    }

    // The markup holds no '&': the tags are found in the reply as received,
    // and each value has its "&amp;" decoded on its own, as a decoding of the
    // whole reply would have left it.
    // Every value is looked up from the start of the reply; the start tags are
    // all found in one pass.
    enum { eRONumber, eDateOpened, eDateClosed, eMileage, eFirstList, eComments = eFirstList + 6 };
    static constexpr std::string_view starts[] = {
        "<RONumber>",    "<DateOpened>",  "<DateClosed>", "<Mileage>",
        "<SAN>",         "<TechNumber>",  "<OpCode>",     "<OpDescription>",
        "<PartsAmount>", "<LaborAmount>", "<Comments>"};
    static constexpr std::string_view ends[] = {
        "</RONumber>",    "</DateOpened>",  "</DateClosed>", "</Mileage>",
        "</SAN>",         "</TechNumber>",  "</OpCode>",     "</OpDescription>",
        "</PartsAmount>", "</LaborAmount>", "</Comments>"};
    constexpr std::size_t count = std::size(starts);
    TNeedle needles[count];
    for (std::size_t k = 0; k < count; ++k)
        needles[k].Text = starts[k];
    FindEach(reply, needles, count);
    const auto contentStart = [&](std::size_t K) {
        return needles[K].At == std::string_view::npos ? needles[K].At
                                                       : needles[K].At + starts[K].size();
    };
    const auto single = [&](std::size_t K) {
        const std::size_t from = contentStart(K);
        const std::size_t close =
            from == std::string_view::npos ? from : FindText(reply, ends[K], from);
        std::string value(close == std::string_view::npos ? std::string_view()
                                                          : reply.substr(from, close - from));
        DecodeAmpersands(value);
        return value;
    };
    const auto date = [](const std::string& Value) { return THTTPControl::IsoDateToMdy(Value); };
    const auto field = [&](const std::string& Value) {
        return std::string(CutToChars(Value, Limits.FieldLength, reading.FieldsCut));
    };
    reading.RepairNumber = field(single(eRONumber));
    reading.DateOpened = field(date(single(eDateOpened)));
    reading.DateClosed = field(date(single(eDateClosed)));
    reading.Mileage = field(single(eMileage));

    // Each SAN value adds a grid row before it is written, and the grid starts
    // with one empty data row: the other lists fill their column from row 1
    // and whatever falls beyond the last row is not shown.
    // The SAN list's n values give n + 1 rows.
    // With rows cut, the bottom row stays empty rather than show part of the
    // next record.
    // The pieces are written row by row as the lists are read: a SAN value
    // adds a row, the other lists fill their column of the rows there are.
    TValueTexts texts(reply);
    std::vector<TTextPiece> pieces(DetailGridColumns);
    const auto take = [&](std::string_view Value) {
        return Limits.FieldLength == SIZE_MAX
                   ? texts.Decoded(Value)
                   : texts.DecodedCut(Value, Limits.FieldLength, reading.FieldsCut);
    };
    std::size_t rows = 1;
    if (const std::size_t from = contentStart(eFirstList); from != std::string_view::npos) {
        const bool ended = ReadListValues(
            reply, from, ends[eFirstList], std::max<std::size_t>(Limits.GridRows, 1) - 1,
            [&](std::string_view Value) {
                pieces[pieces.size() - DetailGridColumns] = take(Value);
                pieces.resize(pieces.size() + DetailGridColumns);
            },
            &reading.RowsCut);
        if (!ended) {
            pieces.assign(DetailGridColumns, TTextPiece{});
            reading.RowsCut = false;
        }
        rows = pieces.size() / DetailGridColumns;
    }
    for (std::size_t col = 1; col < DetailGridColumns; ++col) {
        const std::size_t from = contentStart(eFirstList + col);
        if (from == std::string_view::npos)
            continue;
        std::size_t row = 0;
        const bool ended = ReadListValues(
            reply, from, ends[eFirstList + col], rows - (reading.RowsCut ? 1 : 0),
            [&](std::string_view Value) { pieces[row++ * DetailGridColumns + col] = take(Value); });
        if (!ended)
            for (std::size_t r = 0; r < row; ++r)
                pieces[r * DetailGridColumns + col] = {};
    }

    // Every value is at least one line: no more of them than lines are read.
    std::vector<std::string_view> values;
    if (contentStart(eComments) != std::string_view::npos)
        ReadListValues(reply, contentStart(eComments), ends[eComments], Limits.CommentLines, values,
                       &reading.LinesCut);
    std::vector<TTextPiece> lines;
    lines.reserve(values.size());
    TakeCommentLines(values, Limits, texts, lines, reading);

    std::vector<TSharedText> shared = texts.Shared(Reply);
    reading.GridRows = TTextTable(DetailGridColumns, shared, std::move(pieces));
    reading.Comments = TTextList(TTextTable(1, std::move(shared), std::move(lines)));
    return reading;
}
