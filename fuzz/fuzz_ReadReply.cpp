// The whole reading of a received reply into the window's values (ReadReply)
// over arbitrary replies, beside a literal model of the query cycle's steps
// built from THTTPControl's text operations: same outcome, same message, same
// fields, grid cells and comments, and the same decoded reply.
//
// The same reply read within small limits gives a prefix of that reading, and
// says what it left out.
//
// Input: the Group setting up to the first line feed, the Object setting up to
// the second, then the reply.

#include "app/exchange/QueryDocuments.h"
#include "net/THTTPControl.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

namespace {

void Check(bool Holds) {
    if (!Holds)
        std::abort();
}

struct TModel {
    TReplyOutcome Outcome = roValuesRead;
    std::string MessageText;
    std::string RepairNumber, DateOpened, DateClosed, Mileage;
    int RowCount = 2; // the header and one empty row
    std::map<std::pair<int, int>, std::string> Cells;
    std::vector<std::string> Comments;
};

// Steps 11 to 17 of the cycle, as plainly as they can be written.
TModel ReadLiterally(std::string& Reply, const std::string& Group, const std::string& Object) {
    THTTPControl http;
    TModel model;
    const auto passes = [&](const std::string& Value, TReplyOutcome Failure) {
        std::string part = http.GetElementByAttribute("Reply", Value, Reply);
        if (part.empty())
            return true;
        const std::string code = http.GetElement("ErrorCode", part);
        part = http.GetElement("ErrorMessage", part);
        if (code == "0")
            return true;
        model.Outcome = Failure;
        model.MessageText = "ErrorCode   : " + code + "\n\nErrorMessage: " + part;
        return false;
    };
    // The group's Reply element carries the group as an XML writer escapes it.
    if (!passes("Connection", roConnectionError) || !passes(EscapeAttribute(Group), roQueryError))
        return model;
    if (http.GetElement(Object, Reply).empty()) {
        model.Outcome = roNoRecord;
        model.MessageText = "No Records Found!";
        return model;
    }
    for (std::size_t at; (at = Reply.find("&amp;")) != std::string::npos;)
        Reply.erase(at + 1, 4);

    model.RepairNumber = http.GetElement("RONumber", Reply);
    model.DateOpened = THTTPControl::IsoDateToMdy(http.GetElement("DateOpened", Reply));
    model.DateClosed = THTTPControl::IsoDateToMdy(http.GetElement("DateClosed", Reply));
    model.Mileage = http.GetElement("Mileage", Reply);
    const char* lists[] = {"SAN",           "TechNumber",  "OpCode",
                           "OpDescription", "PartsAmount", "LaborAmount"};
    const auto cut = [](std::string Value) {
        const std::size_t gt = Value.find('>');
        return gt == std::string::npos ? Value : Value.substr(gt + 1);
    };
    for (int col = 0; col < 6; ++col) {
        std::string list = http.GetElement(lists[col], Reply);
        for (int row = 1;; ++row) {
            const std::string value = http.ExtractElement("V", list);
            if (value.empty())
                break;
            if (col == 0)
                ++model.RowCount;
            if (row < model.RowCount) // cells below the last row are not shown
                model.Cells[{row, col}] = cut(value);
        }
    }
    std::string comments = http.GetElement("Comments", Reply);
    for (std::string value; !(value = http.ExtractElement("V", comments)).empty();)
        model.Comments.push_back(cut(value));
    return model;
}

std::size_t Chars(std::string_view Text) {
    std::size_t count = 0;
    for (const char c : Text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

bool PrefixOf(std::string_view Part, std::string_view Whole) {
    return Whole.substr(0, Part.size()) == Part;
}

// Limited is the reading of the same reply within {5 rows, 7 lines, 9 characters}.
void CheckLimited(const TReplyReading& Full, const TReplyReading& Limited) {
    Check(Limited.Outcome == Full.Outcome);
    if (Full.Outcome != roValuesRead)
        return;
    Check(Limited.GridRows.size() == std::min<std::size_t>(Full.GridRows.size(), 5));
    Check(Limited.RowsCut == (Full.GridRows.size() > 5));
    bool fieldsCut = false;
    const auto same = [&](std::string_view Short, std::string_view Long) {
        Check(Chars(Short) <= 9 && PrefixOf(Short, Long));
        fieldsCut = fieldsCut || Short != Long;
    };
    same(Limited.RepairNumber, Full.RepairNumber);
    same(Limited.DateOpened, Full.DateOpened);
    same(Limited.DateClosed, Full.DateClosed);
    same(Limited.Mileage, Full.Mileage);
    // With rows cut, the last row is the empty bottom row, not the next record.
    const std::size_t rows = Limited.GridRows.size() - (Limited.RowsCut ? 1 : 0);
    for (std::size_t row = 0; row < rows; ++row)
        for (std::size_t col = 0; col < DetailGridColumns; ++col)
            same(Limited.GridRows[row][col], Full.GridRows[row][col]);
    if (Limited.RowsCut)
        for (const std::string_view cell : Limited.GridRows[Limited.GridRows.size() - 1])
            Check(cell.empty());
    std::size_t lines = 0;
    Check(Limited.Comments.size() <= Full.Comments.size());
    for (const std::string_view value : Limited.Comments)
        for (std::size_t at = 0;;) {
            const std::size_t brk = value.find_first_of("\r\n", at);
            Check(Chars(std::string_view(value).substr(at, brk - at)) <= 9);
            ++lines;
            if (brk == std::string_view::npos)
                break;
            at = brk + (value[brk] == '\r' && brk + 1 < value.size() && value[brk + 1] == '\n') + 1;
        }
    Check(lines <= 7);
    Check(!fieldsCut || Limited.FieldsCut);
}

std::string Line(std::string_view& Input) {
    const std::size_t end = Input.find('\n');
    const std::string line(Input.substr(0, end));
    Input.remove_prefix(end == std::string_view::npos ? Input.size() : end + 1);
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    std::string_view input(reinterpret_cast<const char*>(Data), Size);
    const std::string group = Line(input);
    const std::string object = Line(input);
    std::string reply(input);
    std::string literalReply = reply;

    std::string limitedReply = reply;
    const TReplyReading reading = ReadReply(reply, group, object);
    CheckLimited(reading, ReadReply(limitedReply, group, object, {5, 7, 9}));
    // The literal model is quadratic in the number of list values.
    if (Size > 16384)
        return 0;
    const TModel model = ReadLiterally(literalReply, group, object);

    Check(reading.Outcome == model.Outcome);
    Check(reading.MessageText == model.MessageText);
    if (model.Outcome != roValuesRead)
        return 0;
    Check(reading.RepairNumber == model.RepairNumber);
    Check(reading.DateOpened == model.DateOpened);
    Check(reading.DateClosed == model.DateClosed);
    Check(reading.Mileage == model.Mileage);
    Check(int(reading.GridRows.size()) == model.RowCount - 1);
    for (int row = 1; row < model.RowCount; ++row)
        for (int col = 0; col < 6; ++col) {
            const auto cell = model.Cells.find({row, col});
            Check(reading.GridRows[std::size_t(row - 1)][std::size_t(col)] ==
                  (cell == model.Cells.end() ? std::string() : cell->second));
        }
    Check(reading.Comments.size() == model.Comments.size());
    for (std::size_t i = 0; i < model.Comments.size() && i < reading.Comments.size(); ++i)
        Check(reading.Comments[i] == model.Comments[i]);
    return 0;
}
