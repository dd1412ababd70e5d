#pragma once

#include "toolkit/SharedText.h"
#include "toolkit/TextSearch.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Lines of text that refer to shared immutable buffers instead of holding
// copies; an edited line gets a text of its own (copy on write).
//
// The index keeps, per line, a 32-bit start and length relative to its
// segment's base offset: about 8 bytes a line. Segments hold at most
// SegmentLines lines, so an edit in the middle splits little.
class TTextLines {
public:
    TTextLines() = default;
    TTextLines(const TTextLines& Other);
    TTextLines& operator=(const TTextLines& Other);
    TTextLines(TTextLines&&) noexcept = default;
    TTextLines& operator=(TTextLines&&) noexcept = default;
    ~TTextLines() = default;

    // Appends the lines of Buffer's bytes [From, From + Size): each CR LF, CR
    // or LF ends a line and is not part of it; the piece's last line ends at
    // its end (a piece that ends with a break thus adds an empty last line; an
    // empty piece adds one empty line). With SplitTags a line also ends
    // between the '>' and the '<' of every "><" (the one-tag-per-line form of
    // a reply), no byte being dropped there.
    void Append(const TSharedText& Buffer, std::size_t From, std::size_t Size,
                bool SplitTags = false);
    void Append(const TSharedText& Buffer, bool SplitTags = false); // the whole buffer
    // One line that is Buffer's bytes [From, From + Size) as they are (no
    // break is looked for).
    void AppendLine(const TSharedText& Buffer, std::size_t From, std::size_t Size);
    // A line (or, for Append, lines) of its own: small texts, kept in a buffer
    // of the object's own.
    void AppendLine(std::string_view Text);
    void Append(std::string_view Text); // splits at CR LF / CR / LF like the first Append
    std::size_t Count() const { return FCount; }
    std::string_view Line(std::size_t Index) const; // valid until the next change
    bool Empty() const { return Count() == 0; }
    void Clear();
    // Edits: the edited line gets its own text; the others keep referring to
    // their buffer.
    void ReplaceLine(std::size_t Index, std::string Text);
    void InsertLine(std::size_t Index, std::string Text);
    void EraseLines(std::size_t Index, std::size_t Count);
    // Inserts Other's lines before line Index, referring to Other's buffers.
    void InsertLines(std::size_t Index, const TTextLines& Other);
    // The bytes the index itself holds (not the shared buffers it refers to).
    std::size_t IndexBytes() const;

    // The first match of Search that starts at or after byte Byte of line
    // Line and before line EndLine (at most Count()), wholly inside one line:
    // true, with Line, Byte and Length (in bytes) set to it. A bytewise search
    // runs over each segment's bytes at once rather than line by line.
    bool Find(const TTextSearch& Search, std::size_t& Line, std::size_t& Byte, std::size_t& Length,
              std::size_t EndLine) const;
    // The last match that starts before byte Byte of line Line.
    bool FindBack(const TTextSearch& Search, std::size_t& Line, std::size_t& Byte,
                  std::size_t& Length) const;

    static constexpr std::size_t SegmentLines = 64 * 1024;

private:
    struct TSpan {
        std::uint32_t Start;
        std::uint32_t Length;
    };
    struct TSegment {
        TSharedText Buffer;
        std::size_t Base = 0;
        std::vector<TSpan> Spans;
    };

    // Adds the line Buffer[From, From + Size) to the last segment, or starts
    // a new one when the buffer differs, an offset would not fit in 32 bits,
    // or the segment is full.
    void Push(const TSharedText& Buffer, std::size_t From, std::size_t Size);
    // The segment holding line Index (Index < Count()).
    std::size_t SegmentOf(std::size_t Index) const;
    // Makes a segment start at line Index (<= Count()) and returns it.
    std::size_t SplitAt(std::size_t Index);
    void Renumber();
    // Room in the own buffer for Size more bytes; returns where they go.
    std::size_t OwnRoom(std::size_t Size);

    std::vector<TSegment> FSegments;
    std::vector<std::size_t> FFirst; // the first line of each segment
    std::size_t FCount = 0;
    // The buffer AppendLine(std::string_view) writes to: it never grows past
    // its reserved size, so what it holds never moves. A copy of the object
    // starts a buffer of its own.
    std::shared_ptr<std::string> FOwn;
};
