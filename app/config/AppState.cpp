/*
 * Keeps the recent numbers and the window's place in one INI file between runs. The readers,
 * RecentNumbers and WindowPlace, treat an unusable or unreadable file as holding nothing and
 * report no error. The writers all go through Update, which checks the file, makes its folders,
 * applies the change and turns an Exception into false with a text in Error. Each writer touches
 * only its own section, so numbers and place do not disturb each other.
 */
#include "app/config/AppState.h"

#include "toolkit/Exception.h"
#include "toolkit/TIniFile.h"
#include "toolkit/Utf8Text.h"

#include <QDir>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every value is quoted, so that blanks and quotes at its ends read back.
std::string Quoted(const std::string& Value) {
    return '"' + Value + '"';
}

} // namespace

// Applied both when storing and when reading back, since the file may have been edited by hand. A
// line break in a number would split its INI entry.
bool RecentNumberKeepable(const std::string& Number) {
    if (Number.empty() || !IsValidUtf8(Number))
        return false;
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // control characters, refusing every non-ASCII letter.
    return std::none_of(Number.begin(), Number.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string DefaultStateFile(const EnvLookup& GetEnv) {
    const auto env = GetEnv ? GetEnv("XDG_STATE_HOME") : []() -> std::optional<std::string> {
        const char* v = std::getenv("XDG_STATE_HOME");
        return v ? std::optional<std::string>(v) : std::nullopt;
    }();
    std::string folder;
    // Only an absolute path is taken; an unset, empty or relative value such as "state" falls back
    // to the folder under the home directory.
    if (env && !env->empty() && env->front() == '/')
        folder = *env;
    else
        folder = QDir::homePath().toStdString() + "/.local/state";
    return folder + "/repair-history/state.ini";
}

// A path that stat cannot reach counts as usable, so that a first run can create the file. A file
// of exactly MaxStateFileBytes still passes. Why is set only when the result is false.
bool TAppState::Usable(std::string& Why) const {
    struct stat st {};
    if (::stat(FPath.c_str(), &st) != 0)
        return true;
    if (!S_ISREG(st.st_mode)) {
        Why = "it is not a regular file";
        return false;
    }
    if (std::size_t(st.st_size) > MaxStateFileBytes) {
        Why = "it is larger than " + std::to_string(MaxStateFileBytes >> 10) + " KiB";
        return false;
    }
    return true;
}

std::vector<std::string> TAppState::RecentNumbers() const {
    std::vector<std::string> numbers;
    std::string why;
    if (!Usable(why))
        return numbers;
    try {
        const TIniFile file(FPath);
        // Empty or missing keys are skipped and the first of equal numbers wins: 1=A, 2=, 3=A, 4=B
        // reads as A, B.
        for (int i = 1; i <= MaxRecentNumbers; ++i) {
            std::string number = file.ReadString(RecentNumbersSection, std::to_string(i), "");
            if (RecentNumberKeepable(number) &&
                std::find(numbers.begin(), numbers.end(), number) == numbers.end())
                numbers.push_back(std::move(number));
        }
    } catch (const Exception&) {
    }
    return numbers;
}

// Change must only edit the TIniFile it is given; the write happens in UpdateFile after it
// returns. If Change throws an Exception, UpdateFile is not reached.
template <typename F> bool TAppState::Update(F Change, std::string& Error) {
    const auto fail = [&](const std::string& Why) {
        Error = "cannot write state file " + TerminalText(FPath) + ": " + Why;
        return false;
    };
    std::string why;
    if (!Usable(why) || !MakeFolders(FPath, why))
        return fail(why);
    try {
        TIniFile file(FPath);
        file.SetFileMode(StateFileMode);
        file.BeginUpdate();
        Change(file);
        file.UpdateFile();
    } catch (const Exception& e) {
        return fail(e.what());
    }
    return true;
}

bool TAppState::AddRecentNumber(const std::string& Number, int Limit, std::string& Error) {
    std::vector<std::string> numbers = RecentNumbers();
    if (RecentNumberKeepable(Number)) {
        // Removing the number first moves a repeated one to the front instead of listing it twice:
        // adding C to A, B, C with a Limit of 2 gives C, A, B and then C, A.
        std::erase(numbers, Number);
        numbers.insert(numbers.begin(), Number);
    }
    // The min keeps resize from padding a short list with empty strings. A Limit of 0 or less
    // empties the list.
    numbers.resize(std::min(numbers.size(), std::size_t(std::clamp(Limit, 0, MaxRecentNumbers))));
    return Update(
        [&](TIniFile& File) {
            // Erased first, or a list that has become shorter would leave old entries under the
            // higher keys.
            File.EraseSection(RecentNumbersSection);
            for (std::size_t i = 0; i < numbers.size(); ++i)
                File.WriteString(RecentNumbersSection, std::to_string(i + 1), Quoted(numbers[i]));
        },
        Error);
}

bool TAppState::ClearRecentNumbers(std::string& Error) {
    // Without this check, Update would go on to make folders and write a file where there is
    // nothing to clear.
    struct stat st {};
    if (::stat(FPath.c_str(), &st) != 0)
        return true;
    bool empty = false;
    if (!Update(
            [&](TIniFile& File) {
                File.EraseSection(RecentNumbersSection);
                std::vector<std::string> sections;
                File.ReadSections(sections);
                empty = sections.empty();
            },
            Error))
        return false;
    // The file is removed only when no section is left, so a saved window place keeps it. ENOENT
    // means the file is already gone, which is the result wanted.
    if (empty && ::unlink(FPath.c_str()) != 0 && errno != ENOENT) {
        Error = "cannot remove state file " + TerminalText(FPath);
        return false;
    }
    return true;
}

// All four coordinates must be valid or there is no place at all; a missing Maximized merely
// counts as not maximized.
std::optional<TWindowPlace> TAppState::WindowPlace() const {
    std::string why;
    if (!Usable(why))
        return std::nullopt;
    try {
        const TIniFile file(FPath);
        TWindowPlace place;
        // Read as text: a number too large for an int is no place, not 0.
        const auto read = [&](const char* Name, int Least, int& Value) {
            const std::string text = file.ReadString(WindowSection, Name, "");
            long long number = 0;
            const char* end = text.data() + text.size();
            // The whole text must be a number: "12px" stops before the end and is refused, while
            // 99999999999 fits a long long and then fails the upper limit.
            const auto [stop, error] = std::from_chars(text.data(), end, number);
            if (text.empty() || error != std::errc() || stop != end || number < Least ||
                number > MaxPlaceCoordinate)
                return false;
            Value = int(number);
            return true;
        };
        // Left and Top may be negative, as on a screen left of or above the main one; a width or
        // height of 0 is refused.
        if (!read("Left", -MaxPlaceCoordinate, place.Left) ||
            !read("Top", -MaxPlaceCoordinate, place.Top) || !read("Width", 1, place.Width) ||
            !read("Height", 1, place.Height))
            return std::nullopt;
        place.Maximized = file.ReadInteger(WindowSection, "Maximized", 0) != 0;
        return place;
    } catch (const Exception&) {
        return std::nullopt;
    }
}

// The values are stored as given; their ranges are checked when WindowPlace reads them.
bool TAppState::SaveWindowPlace(const TWindowPlace& Place, std::string& Error) {
    return Update(
        [&](TIniFile& File) {
            File.WriteInteger(WindowSection, "Left", Place.Left);
            File.WriteInteger(WindowSection, "Top", Place.Top);
            File.WriteInteger(WindowSection, "Width", Place.Width);
            File.WriteInteger(WindowSection, "Height", Place.Height);
            File.WriteInteger(WindowSection, "Maximized", Place.Maximized ? 1 : 0);
        },
        Error);
}
