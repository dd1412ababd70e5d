// The element reader over arbitrary text: every result is a piece of the
// input, ExtractElement only ever shortens its source, the list cursor agrees
// with a loop of ExtractElement calls, FindText agrees with a plain search, and
// FormatPacketLines only ever adds CR LF between "><".

#include "net/THTTPControl.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

void Check(bool Holds) {
    if (!Holds)
        std::abort();
}

bool IsPieceOf(std::string_view Piece, std::string_view Whole) {
    return Whole.find(Piece) != std::string_view::npos;
}

bool EndsWith(std::string_view Whole, std::string_view Tail) {
    return Whole.size() >= Tail.size() && Whole.substr(Whole.size() - Tail.size()) == Tail;
}

std::string FormattedByHand(const std::string& Text) {
    std::string out;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (i > 0 && Text[i] == '<' && Text[i - 1] == '>')
            out += "\r\n";
        out += Text[i];
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    FuzzedDataProvider input(Data, Size);
    const std::string tag = input.ConsumeRandomLengthString(12);
    const std::string attribute = input.ConsumeRandomLengthString(12);
    const std::size_t from = input.ConsumeIntegral<std::uint16_t>();
    const std::string source = input.ConsumeRemainingBytesAsString();
    THTTPControl http;

    // The searches run on a buffer of exactly the source's size, so that a
    // read one byte past its end is caught.
    const std::unique_ptr<char[]> exact(new char[source.size()]);
    std::memcpy(exact.get(), source.data(), source.size());
    const std::string_view view(exact.get(), source.size());
    const std::size_t expected = from <= source.size()
                                     ? std::string_view(source).find(std::string_view(tag), from)
                                     : std::string_view::npos;
    Check(FindText(view, tag, from) == expected);
    const TElementFound found = FindElement(tag, view);
    // An empty result need not point into the source.
    Check(found.Content.empty() ||
          (found.Content.data() >= view.data() &&
           found.Content.data() + found.Content.size() <= view.data() + view.size()));
    FindElementByAttribute(tag, attribute, view);

    const std::string element = http.GetElement(tag, source);
    Check(IsPieceOf(element, source));
    Check(EndsWith(source, http.ElementRest));
    Check(element.empty() || http.ElementRest.size() + element.size() < source.size());

    const std::string byAttribute = http.GetElementByAttribute(tag, attribute, source);
    Check(IsPieceOf(byAttribute, source));
    Check(EndsWith(source, http.AttributeRest));

    // ExtractElement in a loop, beside the cursor that reads the same list.
    std::string rest = source;
    TElementCursor cursor(tag, view);
    for (;;) {
        const std::size_t before = rest.size();
        const std::string value = http.ExtractElement(tag, rest);
        const std::string_view fromCursor = cursor.Extract();
        Check(rest.size() <= before);
        Check(EndsWith(source, rest));
        Check(IsPieceOf(value, source));
        Check(value == fromCursor);
        Check(cursor.Rest() == rest);
        if (value.empty())
            break;
        Check(rest.size() < before);
    }

    const std::string formatted = http.FormatPacketLines(source);
    Check(formatted == FormattedByHand(source));

    const std::string date = THTTPControl::IsoDateToMdy(source);
    Check(date.size() <= 10);
    Check(date == source.substr(std::min<std::size_t>(5, source.size()), 3) +
                      source.substr(std::min<std::size_t>(8, source.size()), 2) + "-" +
                      source.substr(0, 4));
    return 0;
}
