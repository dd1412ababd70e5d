// TIniFile over arbitrary file contents: reading never fails or crashes, a
// value written under plain names reads back, and values under other names
// read as before.
//
// Input: a section name and a key name (each up to a line feed), then the file.

#include "fuzz/FuzzFiles.h"
#include "toolkit/Exception.h"
#include "toolkit/TIniFile.h"

#include <string>
#include <string_view>

namespace {

std::string Folder;

std::string Line(std::string_view& Input) {
    const std::size_t end = Input.find('\n');
    const std::string line(Input.substr(0, end));
    Input.remove_prefix(end == std::string_view::npos ? Input.size() : end + 1);
    return line;
}

// Names the file format can hold as they are: no brackets, "=", ";", quotes
// or line breaks, no blanks at either end.
bool Plain(const std::string& Name) {
    if (Name.empty() || Name.front() == ' ' || Name.back() == ' ')
        return false;
    for (const char c : Name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '_' || c == '.' ||
              c == '-'))
            return false;
    return true;
}

std::string Lower(std::string Text) {
    for (auto& c : Text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return Text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Folder = ScratchFolder("fuzz_TIniFile");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    std::string_view input(reinterpret_cast<const char*>(Data), Size);
    const std::string section = Line(input);
    const std::string key = Line(input);
    const std::string path = Folder + "/fuzz.ini";
    PutFile(path, input);

    const std::string none = "\x01none";
    const TIniFile before(path);
    const std::string old = before.ReadString(section, key, none);
    const int number = before.ReadInteger(section, key, -7);
    Check(before.ValueExists(section, key) == (old != none));

    const std::string value = "v" + std::to_string(number) + "_" + std::to_string(old.size());
    try {
        TIniFile(path).WriteString(section, key, value);
    } catch (const Exception&) {
        // Refused: a line break or NUL in a name, or an empty key.
        Check(section.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
              key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
              key.find_first_not_of(" \t") == std::string::npos);
        Check(TIniFile(path).ReadString(section, key, none) == old);
        return 0;
    }
    if (!Plain(section) || !Plain(key))
        return 0;

    const TIniFile after(path);
    Check(after.ReadString(section, key, none) == value);
    const char* probes[][2] = {
        {"Reject Counts", "Reject01"}, {"Reject Descriptions", "Reject01"}, {"a", "b"}, {"A", "c"}};
    for (const auto& probe : probes) {
        if (Lower(probe[0]) == Lower(section) && Lower(probe[1]) == Lower(key))
            continue;
        Check(after.ReadString(probe[0], probe[1], none) ==
              before.ReadString(probe[0], probe[1], none));
    }
    return 0;
}
