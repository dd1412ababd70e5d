#pragma once

// The request document sent to the API host and the reading of its reply into
// the values the query window shows. Pure text in, values out: the window
// converts its texts to and from UTF-8 at its edge.

#include "toolkit/SharedText.h"
#include "toolkit/TTextTable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Namespace of the API's request document.
inline constexpr std::string_view QuorvNamespaceUri = "http://www.quorv.com/quorv";

// The settings and the typed repair history ID that go into one request.
struct TRequestValues {
    std::string Product;
    std::string Server;
    std::string Password;
    std::string Object;
    std::string Group;
    std::string Number;
};

// The message box text that refuses a typed number that must not be put into
// a request, or null when it may: an apostrophe would end the quoted ID inside
// the selection expression; a control character (C0, DEL, C1) would go raw
// into the request and the host's logs.
const char* NumberRefusal(std::string_view Number);
// A C0 control, DEL or a C1 control (as UTF-8) in Number.
bool HasControlChar(std::string_view Number);
inline bool NumberIsRefused(std::string_view Number) {
    return NumberRefusal(Number) != nullptr;
}

// The message box that refuses such a number.
inline constexpr const char* ApostropheRefusalText =
    "The Repair History ID Number cannot contain the character '.";
inline constexpr const char* ControlRefusalText =
    "The Repair History ID Number cannot contain a control character.";
inline constexpr const char* ApostropheRefusalCaption = "Invalid Number";

// The number with "&", "<" and ">" written as XML entities.
std::string EscapeNumber(std::string_view Number);

// A setting with "&", "<", ">", "'" and '"' written as XML entities.
std::string EscapeSetting(std::string_view Value);

// An attribute value as an XML writer puts it between double quotes: "&",
// "<", ">" and '"' written as entities. The group's Reply element is looked
// up by this form.
std::string EscapeAttribute(std::string_view Value);

// The sixteen CR LF terminated lines of the request document, the settings
// and the number escaped. Empty when the number is refused.
std::string BuildRequestDocument(const TRequestValues& Values);

// A copy of a packet for display, with the content of its Password element
// shown as eight asterisks.
std::string MaskPassword(std::string_view Packet);

// "ErrorCode   : <code>\n\nErrorMessage: <message>"
std::string ErrorReportText(std::string_view Code, std::string_view Message);

// Replaces every "&amp;" with "&", over and over, until none is left, so that
// "&amp;amp;" also ends as "&". One left-to-right pass.
void DecodeAmpersands(std::string& Text);
// The same over Size bytes at Text, in place; gives the decoded size.
std::size_t DecodeAmpersandsIn(char* Text, std::size_t Size);

// A list value as ExtractElement returns it, cut after its first '>' (the rest
// of its start tag); unchanged when it holds no '>'.
inline std::string_view ListValue(std::string_view Extracted) {
    // Nearly every value is written "<V>...": its '>' is the first byte.
    if (!Extracted.empty() && Extracted.front() == '>')
        return Extracted.substr(1);
    const std::size_t gt = Extracted.find('>');
    return gt == std::string_view::npos ? Extracted : Extracted.substr(gt + 1);
}

enum TReplyOutcome {
    roValuesRead,      // the values below are to be shown
    roConnectionError, // message box: MessageText, "Connection Error!"
    roQueryError,      // message box: MessageText, "Query Error!"
    roNoRecord,        // message box: "No Records Found!", "Attention..."
};

inline constexpr int DetailGridColumns = 6;
// The grid's header texts, column 0 to 5.
inline constexpr const char* DetailGridHeaders[DetailGridColumns] = {
    "Service Advisor Number", "Technician Number", "Op Code", "Description",
    "Parts Sale Amount",      "Labor Sale Amount"};

// What the query window shows for one reply.
struct TReplyReading {
    TReplyOutcome Outcome = roValuesRead;
    std::string MessageCaption;
    std::string MessageText;

    // Meaningful only when Outcome is roValuesRead.
    std::string RepairNumber;
    std::string DateOpened; // already reordered to mm-dd-yyyy
    std::string DateClosed;
    std::string Mileage;
    // The grid's data rows, from row 1 down; the grid's row count is
    // GridRows.size() + 1 for the header. n SAN values give n + 1 data rows,
    // the last one holding only values of lists longer than the SAN list.
    // Cells and comments are pieces of the reply itself, or of a text of the
    // values that the reading changed ("&amp;" decoded, cut to the limits).
    TTextTable GridRows{DetailGridColumns};
    // The comment values in order; a CR, LF or CR LF inside one starts a
    // further memo line.
    TTextList Comments;

    // What the limits of the reading left out (see TShowLimits).
    bool RowsCut = false;
    bool LinesCut = false;
    bool FieldsCut = false;
    bool Cut() const { return RowsCut || LinesCut || FieldsCut; }
};

// How much of a reply the window shows: the first GridRows data rows, the
// first CommentLines lines of the comments (each CR, LF or CR LF inside a
// value starts a line), and FieldLength characters of each field, cell and
// comment line. What a reply holds beyond them is left out, so that what is
// kept of a reply does not grow with the number of its pieces.
struct TShowLimits {
    std::size_t GridRows = SIZE_MAX;
    std::size_t CommentLines = SIZE_MAX;
    std::size_t FieldLength = SIZE_MAX;
};

// The box that says what the limits left out of a reading.
inline constexpr const char* ReplyCutCaption = "Reply Shown In Part";
// "The reply holds more than is shown: only the first 50000 grid rows
// (setting MaxGridRows) are shown." and the like, naming each limit reached.
std::string ReplyCutText(const TReplyReading& Reading, const TShowLimits& Limits);

// Text cut after its first Chars UTF-8 characters; Cut is set when it was.
std::string_view CutToChars(std::string_view Text, std::size_t Chars, bool& Cut);

// The grid's data rows from the values of its six lists in column order,
// each value a piece of one of Texts: the SAN list's n values give n + 1
// rows, and values of the other lists beyond the last row are dropped.
TTextTable GridRowsOf(const std::array<std::vector<TTextPiece>, DetailGridColumns>& Columns,
                      std::vector<TSharedText> Texts);

// Reads a received reply the way the query window does after a successful
// exchange: the connection reply's error code, then the group reply's (found
// by the group's escaped form), then the record's presence (the first failing
// check ends the reading with its message box); then reads the single values,
// the six grid lists and the comments with "&amp;" decoded, within Limits.
// Reply itself stays as it is: the reading refers to it. Linear in the size
// of Reply.
TReplyReading ReadReply(const TSharedText& Reply, std::string_view Group, std::string_view Object,
                        const TShowLimits& Limits = {});
// The same for a reply of its own (tests, fuzzing, benchmarks of the reading).
inline TReplyReading ReadReply(std::string Reply, std::string_view Group, std::string_view Object,
                               const TShowLimits& Limits = {}) {
    return ReadReply(MakeSharedText(std::move(Reply)), Group, Object, Limits);
}
