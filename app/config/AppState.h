#pragma once

// What the query window keeps from one run to the next that is no setting:
// the recent numbers and the window's place. One INI file of the program's own
// (DefaultStateFile), private to the user (StateFileMode), every change one
// atomic replace through TIniFile.

#include "app/config/Settings.h"

#include <optional>
#include <string>
#include <vector>

inline constexpr unsigned StateFileMode = 0600;
// A state file larger than this is not read (nothing is kept then).
inline constexpr std::size_t MaxStateFileBytes = 64 * 1024;
inline constexpr const char* RecentNumbersSection = "RecentNumbers";
inline constexpr const char* WindowSection = "Window";

// $XDG_STATE_HOME/repair-history/state.ini, or ~/.local/state/... when the
// variable is unset or no absolute path.
std::string DefaultStateFile(const EnvLookup& GetEnv = {});

// The largest coordinate and size a display can give a window (X11 and
// Wayland carry them in 16 bits): a kept place beyond it is no place.
inline constexpr int MaxPlaceCoordinate = 32767;

// Whether Number can be kept in the state file and read back as it is: no
// line break or other control character, valid UTF-8.
bool RecentNumberKeepable(const std::string& Number);

// The window's place: its client area on the desktop when not maximised.
struct TWindowPlace {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool Maximized = false;
};

class TAppState {
public:
    explicit TAppState(std::string Path) : FPath(std::move(Path)) {}
    const std::string& Path() const { return FPath; }

    // The kept numbers, most recent first, each once (none that could not be
    // written back).
    std::vector<std::string> RecentNumbers() const;
    // Puts Number first (an earlier place of it goes) and keeps at most Limit
    // numbers; a Number that cannot be kept is left out and the others are
    // still saved. False, with a one-line Error, when the file cannot be
    // written; it is then as it was.
    bool AddRecentNumber(const std::string& Number, int Limit, std::string& Error);
    // Forgets every kept number; the file goes when nothing else is in it.
    bool ClearRecentNumbers(std::string& Error);

    // The kept place; none when it is missing, or a size or coordinate is
    // one no display gives (the window then opens at its default).
    std::optional<TWindowPlace> WindowPlace() const;
    bool SaveWindowPlace(const TWindowPlace& Place, std::string& Error);

private:
    // False, with Why, for a file that is there but no regular file or too
    // large to be ours.
    bool Usable(std::string& Why) const;
    // Runs Change on the file in one update; its folders are made first.
    template <typename F> bool Update(F Change, std::string& Error);

    std::string FPath;
};
