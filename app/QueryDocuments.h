#pragma once

// The request document sent to the API host and the reading of its reply into
// the values the query window shows. Pure text in, values out: the window
// converts its texts to and from UTF-8 at its edge.

#include <array>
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

// True when the typed number must not be put into a request: an apostrophe
// would end the quoted ID inside the selection expression.
bool NumberIsRefused(std::string_view Number);

// The message box that refuses such a number.
inline constexpr const char* ApostropheRefusalText =
    "The Repair History ID Number cannot contain the character '.";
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

// A list value as ExtractElement returns it, cut after its first '>' (the rest
// of its start tag); unchanged when it holds no '>'.
inline std::string_view ListValue(std::string_view Extracted) {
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
    std::vector<std::array<std::string, DetailGridColumns>> GridRows;
    std::vector<std::string> Comments; // one memo line each, in order
};

// The grid's data rows from the values of its six lists in column order: the
// SAN list's n values give n + 1 rows, and values of the other lists beyond
// the last row are dropped.
void FillGridRows(const std::array<std::vector<std::string_view>, DetailGridColumns>& Columns,
                  std::vector<std::array<std::string, DetailGridColumns>>& Rows);

// Reads a received reply the way the query window does after a successful
// exchange: the connection reply's error code, then the group reply's (found
// by the group's escaped form), then the record's presence (the first failing check ends the
// reading with its message box); then decodes "&amp;" in Reply itself and reads the single values,
// the six grid lists and the comments. Linear in the size of Reply.
TReplyReading ReadReply(std::string& Reply, std::string_view Group, std::string_view Object);
