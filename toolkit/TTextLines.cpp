/*
 * Keeps a text as lines that are spans of shared buffers, and appends, edits and searches them
 * without copying the bytes of lines already there. Appending finds the line breaks and adds spans
 * to the last segment, opening a new one when that can't take them. An edit first splits a segment
 * so that the edited place lies between two, then inserts or erases whole segments and renumbers.
 * Reading and searching look a segment up by the number of its first line, so FFirst and FCount
 * have to match the segments again when an edit ends.
 */
#include "toolkit/TTextLines.h"

#include <algorithm>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Small texts share own buffers of this size.
constexpr std::size_t OwnBufferBytes = 64 * 1024;
// The largest start or length a span's 32-bit field holds, 4294967295.
constexpr std::size_t MaxOffset = std::numeric_limits<std::uint32_t>::max();

// Continuation bytes have the form 10xxxxxx: of the bytes C3 A9, A9 & C0 gives 80 and matches,
// while C3 & C0 gives C0 and doesn't.
bool Utf8Continuation(char C) {
    return (static_cast<unsigned char>(C) & 0xC0) == 0x80;
}

} // namespace

TTextLines::TTextLines(const TTextLines& Other)
    : FSegments(Other.FSegments), FFirst(Other.FFirst), FCount(Other.FCount) {}

TTextLines& TTextLines::operator=(const TTextLines& Other) {
    if (this != &Other) {
        FSegments = Other.FSegments;
        FFirst = Other.FFirst;
        FCount = Other.FCount;
        // The segments that came with Other don't refer to the old own buffer; the next text of
        // its own starts a fresh one.
        FOwn.reset();
    }
    return *this;
}

void TTextLines::Push(const TSharedText& Buffer, std::size_t From, std::size_t Size) {
    // A line longer than a 32-bit length goes on in further lines, cut
    // between UTF-8 sequences.
    while (Size > MaxOffset) {
        std::size_t cut = MaxOffset;
        // A sequence has at most three continuation bytes, so three steps back reach its first
        // byte, and malformed bytes can't pull the cut back further. From + cut is still inside
        // the line, as Size is greater than cut.
        for (int i = 0; i < 3 && Utf8Continuation((*Buffer)[From + cut]); ++i)
            --cut;
        // This call doesn't enter the loop again, since cut is at most MaxOffset.
        Push(Buffer, From, cut);
        From += cut;
        Size -= cut;
    }
    // A segment's spans stay in ascending order, so a search may run over
    // its bytes at once.
    const auto behind = [&] {
        const TSegment& last = FSegments.back();
        return !last.Spans.empty() &&
               From < last.Base + last.Spans.back().Start + last.Spans.back().Length;
    };
    // The test of From against Base comes before the subtraction, which would wrap for a smaller
    // From. A line starting exactly where the last one ends, as after a split between tags, still
    // joins the segment.
    if (FSegments.empty() || FSegments.back().Buffer != Buffer || From < FSegments.back().Base ||
        behind() || From + Size - FSegments.back().Base > MaxOffset ||
        FSegments.back().Spans.size() >= SegmentLines) {
        TSegment segment;
        segment.Buffer = Buffer;
        segment.Base = From;
        FSegments.push_back(std::move(segment));
        // FCount isn't raised yet, so it is the number of the line about to be added.
        FFirst.push_back(FCount);
    }
    TSegment& segment = FSegments.back();
    if (segment.Spans.size() == segment.Spans.capacity())
        segment.Spans.reserve(
            std::min(SegmentLines, std::max<std::size_t>(4, 2 * segment.Spans.size())));
    segment.Spans.push_back({std::uint32_t(From - segment.Base), std::uint32_t(Size)});
    ++FCount;
}

void TTextLines::Append(const TSharedText& Buffer, std::size_t From, std::size_t Size,
                        bool SplitTags) {
    if (!Buffer)
        return;
    // From is clamped first, so that the size left after it can't wrap.
    From = std::min(From, Buffer->size());
    Size = std::min(Size, Buffer->size() - From);
    const char* const data = Buffer->data();
    const char* const end = data + From + Size;
    const char* line = data + From;
    // Lines go straight into the last segment while it has room; Push starts
    // the next one.
    TSegment* segment = nullptr;
    const auto push = [&](const char* To) {
        const std::size_t from = std::size_t(line - data), size = std::size_t(To - line);
        // The pointer is set only after a Push of this same Buffer, and lines go forward, so only
        // room and the 32-bit range need a test here. The first line goes through Push, which may
        // join it to a segment from an earlier call.
        if (segment && segment->Spans.size() < SegmentLines &&
            from + size - segment->Base <= MaxOffset) {
            // Growing, a segment stops at its full size.
            if (segment->Spans.size() == segment->Spans.capacity())
                segment->Spans.reserve(std::min(SegmentLines, 2 * segment->Spans.size()));
            segment->Spans.push_back({std::uint32_t(from - segment->Base), std::uint32_t(size)});
            ++FCount;
        } else {
            Push(Buffer, from, size);
            // Push may have moved the segments in memory, so the pointer is taken anew.
            segment = &FSegments.back();
            // A new segment gets room for the lines the rest of the piece may
            // hold, at most a segment's worth: no regrowing while a long text
            // is indexed.
            if (segment->Spans.size() == 1)
                segment->Spans.reserve(
                    std::min<std::size_t>(SegmentLines, std::size_t(end - To) / 8 + 1));
        }
    };
    // One break character at C: a line ends there (or after it, for "><").
    const auto breakAt = [&](const char* C) {
        if (C < line)
            return; // the LF of a CR LF already taken
        // In "<a><b>" the '>' at 2 ends the line "<a>" and the next starts at 3; the '>' at 5 has
        // no '<' after it and splits nothing.
        if (*C == '>') {
            if (C + 1 < end && C[1] == '<') {
                push(C + 1);
                line = C + 1;
            }
            return;
        }
        push(C);
        line = C + 1;
        // In "a\r\nb" the CR ends "a" and line moves on to 3, so the LF at 2 is behind it and adds
        // no empty line.
        if (*C == '\r' && line < end && *line == '\n')
            ++line;
    };
    const char* p = line;
#if defined(__SSE2__)
    // Sixteen bytes at a time: a mask of the break characters in them.
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    // Without SplitTags the third comparison repeats the one for LF, so a '>' never gets into the
    // mask.
    const __m128i gt = _mm_set1_epi8(SplitTags ? '>' : '\n');
    // Fewer than 16 bytes are left to the plain loop below, which keeps the load inside the piece.
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned mask = unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)),
                         _mm_cmpeq_epi8(bytes, gt))));
        while (mask != 0) {
            // The lowest set bit is the earliest byte, so breaks are taken in text order, as
            // breakAt needs; the next statement clears that bit.
            breakAt(p + __builtin_ctz(mask));
            mask &= mask - 1;
        }
    }
#endif
    for (; p < end; ++p)
        if (*p == '\n' || *p == '\r' || (SplitTags && *p == '>'))
            breakAt(p);
    push(end);
}

void TTextLines::Append(const TSharedText& Buffer, bool SplitTags) {
    if (Buffer)
        Append(Buffer, 0, Buffer->size(), SplitTags);
}

// A From past the end still adds a line, an empty one at the buffer's end.
void TTextLines::AppendLine(const TSharedText& Buffer, std::size_t From, std::size_t Size) {
    if (!Buffer)
        return;
    From = std::min(From, Buffer->size());
    Push(Buffer, From, std::min(Size, Buffer->size() - From));
}

// A text that doesn't fit the room left starts a new buffer: with 6 bytes left, one of 10 bytes
// does. The full buffer lives on through the segments that refer to it.
std::size_t TTextLines::OwnRoom(std::size_t Size) {
    if (!FOwn || FOwn->capacity() - FOwn->size() < Size) {
        FOwn = std::make_shared<std::string>();
        FOwn->reserve(std::max(Size, OwnBufferBytes));
    }
    const std::size_t at = FOwn->size();
    return at;
}

void TTextLines::AppendLine(std::string_view Text) {
    const std::size_t at = OwnRoom(Text.size());
    FOwn->append(Text);
    Push(FOwn, at, Text.size());
}

void TTextLines::Append(std::string_view Text) {
    const std::size_t at = OwnRoom(Text.size());
    FOwn->append(Text);
    Append(FOwn, at, Text.size());
}

std::size_t TTextLines::SegmentOf(std::size_t Index) const {
    return std::size_t(std::upper_bound(FFirst.begin(), FFirst.end(), Index) - FFirst.begin()) - 1;
}

std::string_view TTextLines::Line(std::size_t Index) const {
    if (Index >= FCount)
        return {};
    const std::size_t s = SegmentOf(Index);
    const TSegment& segment = FSegments[s];
    const TSpan span = segment.Spans[Index - FFirst[s]];
    return std::string_view(segment.Buffer->data() + segment.Base + span.Start, span.Length);
}

void TTextLines::Clear() {
    FSegments.clear();
    FFirst.clear();
    FCount = 0;
    FOwn.reset();
}

// Rebuilds FFirst and FCount from the span counts. It must follow each insertion or removal of
// whole segments, or SegmentOf would search stale numbers.
void TTextLines::Renumber() {
    FFirst.resize(FSegments.size());
    std::size_t first = 0;
    for (std::size_t s = 0; s < FSegments.size(); ++s) {
        FFirst[s] = first;
        first += FSegments[s].Spans.size();
    }
    FCount = first;
}

std::size_t TTextLines::SplitAt(std::size_t Index) {
    if (Index >= FCount)
        return FSegments.size();
    const std::size_t s = SegmentOf(Index);
    const std::size_t at = Index - FFirst[s];
    if (at == 0)
        return s;
    TSegment tail;
    tail.Buffer = FSegments[s].Buffer;
    tail.Base = FSegments[s].Base;
    auto& spans = FSegments[s].Spans;
    tail.Spans.assign(spans.begin() + std::ptrdiff_t(at), spans.end());
    spans.erase(spans.begin() + std::ptrdiff_t(at), spans.end());
    spans.shrink_to_fit();
    FSegments.insert(FSegments.begin() + std::ptrdiff_t(s + 1), std::move(tail));
    FFirst.insert(FFirst.begin() + std::ptrdiff_t(s + 1), Index);
    return s + 1;
}

// An Index past the last line changes nothing here, whereas InsertLine takes it as the end.
void TTextLines::ReplaceLine(std::size_t Index, std::string Text) {
    if (Index >= FCount)
        return;
    InsertLine(Index, std::move(Text));
    EraseLines(Index + 1, 1);
}

void TTextLines::InsertLine(std::size_t Index, std::string Text) {
    Index = std::min(Index, FCount);
    // An edited line is a segment of one line over a text of its own.
    const std::size_t size = Text.size();
    if (size > MaxOffset) {
        // Too long for one span: kept as lines of the appended kind.
        TTextLines rest;
        rest.AppendLine(MakeSharedText(std::move(Text)), 0, size);
        const std::size_t s = SplitAt(Index);
        FSegments.insert(FSegments.begin() + std::ptrdiff_t(s),
                         std::make_move_iterator(rest.FSegments.begin()),
                         std::make_move_iterator(rest.FSegments.end()));
        // The segments from rest were numbered from 0 in their own object.
        Renumber();
        return;
    }
    TSegment segment;
    segment.Buffer = MakeSharedText(std::move(Text));
    // The whole text is one span; a break inside it is not looked for.
    segment.Spans.push_back({0, std::uint32_t(size)});
    const std::size_t s = SplitAt(Index);
    FSegments.insert(FSegments.begin() + std::ptrdiff_t(s), std::move(segment));
    Renumber();
}

void TTextLines::EraseLines(std::size_t Index, std::size_t Count) {
    if (Index >= FCount || Count == 0)
        return;
    // Clamped against what is left, so Index + Count can't overflow even for a huge Count.
    Count = std::min(Count, FCount - Index);
    const std::size_t first = SplitAt(Index);
    // The second split lies behind the first, so it can only add a segment after first, which
    // stays a valid position.
    const std::size_t last = SplitAt(Index + Count);
    FSegments.erase(FSegments.begin() + std::ptrdiff_t(first),
                    FSegments.begin() + std::ptrdiff_t(last));
    Renumber();
}

std::size_t TTextLines::IndexBytes() const {
    std::size_t bytes = sizeof(*this) + FSegments.capacity() * sizeof(TSegment) +
                        FFirst.capacity() * sizeof(std::size_t);
    for (const TSegment& segment : FSegments)
        bytes += segment.Spans.capacity() * sizeof(TSpan);
    // Only the own buffer now being filled is counted; earlier full ones are held by segments
    // alone.
    if (FOwn)
        bytes += FOwn->capacity();
    return bytes;
}

// Copies Other's span tables, not its texts. Other has to be a different object, as FSegments
// changes while Other's is read.
void TTextLines::InsertLines(std::size_t Index, const TTextLines& Other) {
    if (Other.FSegments.empty())
        return;
    const std::size_t s = SplitAt(std::min(Index, FCount));
    FSegments.insert(FSegments.begin() + std::ptrdiff_t(s), Other.FSegments.begin(),
                     Other.FSegments.end());
    Renumber();
}

// After a miss Line is not to be relied on: the line by line search leaves it at EndLine, the
// bytewise one leaves it as it was.
bool TTextLines::Find(const TTextSearch& Search, std::size_t& Line, std::size_t& Byte,
                      std::size_t& Length, std::size_t EndLine) const {
    EndLine = std::min(EndLine, FCount);
    if (Search.Empty() || Line >= EndLine)
        return false;
    if (!Search.Bytewise()) {
        for (std::size_t from = Byte; Line < EndLine; ++Line, from = 0) {
            const std::size_t at = Search.FindIn(this->Line(Line), from, Length);
            if (at != std::string_view::npos) {
                Byte = at;
                return true;
            }
        }
        return false;
    }
    for (std::size_t s = SegmentOf(Line); s < FSegments.size() && FFirst[s] < EndLine; ++s) {
        const TSegment& segment = FSegments[s];
        const std::vector<TSpan>& spans = segment.Spans;
        if (spans.empty())
            continue;
        // In segments after the first one searched, Line is still the caller's and lies before
        // FFirst[s], so the search starts at their first byte.
        const std::size_t first = Line > FFirst[s] ? Line - FFirst[s] : 0;
        const std::size_t last = std::min(spans.size(), EndLine - FFirst[s]) - 1;
        const char* const base = segment.Buffer->data() + segment.Base;
        const char* p = base + spans[first].Start +
                        (Line >= FFirst[s] ? std::min<std::size_t>(Byte, spans[first].Length) : 0);
        const char* const end = base + spans[last].Start + spans[last].Length;
        std::size_t index = first;
        while (p < end) {
            const char* hit = Search.Find(p, end);
            if (hit == end)
                break;
            const auto offset = std::uint32_t(hit - base);
            // The line holding the hit: spans ascend, and hits come in order.
            while (index + 1 <= last && spans[index + 1].Start <= offset)
                ++index;
            // A hit must lie wholly in one span. In "<a><b>" split after byte 3, "><" is found at
            // 2 but ends at 4, so it is passed over.
            if (offset + Search.Size() <= std::size_t(spans[index].Start) + spans[index].Length &&
                offset >= spans[index].Start) {
                Line = FFirst[s] + index;
                Byte = offset - spans[index].Start;
                Length = Search.Size();
                return true;
            }
            // Only one byte further, as a good match may overlap the rejected one.
            p = hit + 1;
        }
    }
    return false;
}

bool TTextLines::FindBack(const TTextSearch& Search, std::size_t& Line, std::size_t& Byte,
                          std::size_t& Length) const {
    if (Search.Empty() || FCount == 0)
        return false;
    // A Line past the end means searching back from the end of the text.
    if (Line >= FCount) {
        Line = FCount - 1;
        Byte = std::string_view::npos;
    }
    // Segment by segment backwards; in each, the last match found going
    // forwards (a segment is at most SegmentLines lines).
    std::size_t endLine = Line + 1;
    std::size_t endByte = Byte;
    for (std::size_t s = SegmentOf(Line) + 1; s-- > 0;) {
        std::size_t line = FFirst[s], byte = 0, length = 0;
        bool found = false;
        std::size_t foundLine = 0, foundByte = 0, foundLength = 0;
        while (Find(Search, line, byte, length, endLine)) {
            if (line + 1 == endLine && byte >= endByte)
                break;
            found = true;
            foundLine = line, foundByte = byte, foundLength = length;
            // On from the next character: overlapping matches count too.
            const std::string_view text = this->Line(line);
            for (++byte; byte < text.size() && Utf8Continuation(text[byte]);)
                ++byte;
        }
        if (found) {
            Line = foundLine, Byte = foundByte, Length = foundLength;
            return true;
        }
        // Earlier segments are searched up to their end, without a byte limit.
        endLine = FFirst[s];
        endByte = std::string_view::npos;
    }
    return false;
}
