// The settings file reader over arbitrary file contents: it never fails but
// for a value that does not fit its setting, every warning is one line that
// names the file and holds no control character, every value is valid UTF-8,
// and what the keys give, written back through TIniFile, reads back the same.
//
// Input: the file's bytes.

#include "app/config/Settings.h"
#include "fuzz/FuzzFiles.h"
#include "toolkit/Exception.h"
#include "toolkit/TIniFile.h"
#include "toolkit/Utf8Text.h"

#include <string>
#include <string_view>

namespace {

std::string Folder;

std::string Joined(const QuerySettings& S) {
    std::string all;
    for (const TSettingKey& key : SettingKeys())
        all += key.Give(S) + '\n';
    return all;
}

bool WellFormed(const SettingsResult& R, const std::string& Path) {
    for (const std::string& w : R.Warnings) {
        if (w.rfind(Path + ":", 0) != 0)
            return false;
        for (const char c : w)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Folder = ScratchFolder("fuzz_Settings");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view input(reinterpret_cast<const char*>(Data), Size);
    const std::string path = Folder + "/settings.ini";
    PutFile(path, input);

    SettingsResult first;
    ReadSettingsFile(path, first);
    Check(WellFormed(first, path));
    if (!first.Ok) {
        // Only a value that does not fit its setting: a number out of its
        // range (MaxReplyMB, the shown limits, RecentNumbers), a TLS or
        // OfferKeyring that is neither yes nor no, or a control character.
        Check(first.Error.find(" must be ") != std::string::npos ||
              first.Error.find("holds the control character") != std::string::npos);
        return 0;
    }
    for (const TSettingKey& key : SettingKeys())
        Check(IsValidUtf8(key.Give(first.Settings)));

    // Written back key by key, the values read as they were; nothing else
    // of the file changes what they are.
    try {
        TIniFile ini(path);
        for (const TSettingKey& key : SettingKeys())
            ini.WriteString(SettingsSection, key.Name, key.Give(first.Settings));
    } catch (const Exception&) {
        // A value with a line break cannot be written: nothing to compare.
        return 0;
    }
    SettingsResult second;
    ReadSettingsFile(path, second);
    Check(second.Ok);
    Check(WellFormed(second, path));
    Check(Joined(second.Settings) == Joined(first.Settings));
    return 0;
}
