/*
 * Turns an INI file into query settings and back, and judges whether a text can be a host. One
 * table pairs each key's name with a function that takes a text into QuerySettings and one that
 * gives it out again, and both reading and saving go through it. Reading opens the file once,
 * checks type, size, owner and mode on that descriptor, and then takes the keys in turn. Saving
 * checks its arguments and the target first, gathers its changes in one update, and tests each
 * changed value against the reading rules before the update is written. The host check stands
 * apart and sends the text to the IPv6, IPv4 or host name rules.
 */
#include "app/config/Settings.h"

#include "toolkit/Exception.h"
#include "toolkit/SocketAddress.h"
#include "toolkit/TIniFile.h"
#include "toolkit/Utf8Text.h"

#include <QDir>
#include <QStandardPaths>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

bool SameName(const std::string& A, const char* B) {
    // The lengths are compared first, so a beginning such as "Hos" does not match "Host"; after
    // that strncasecmp sees two texts of equal length.
    return A.size() == std::strlen(B) && ::strncasecmp(A.c_str(), B, A.size()) == 0;
}

// A value as the file must hold it to read back as it is: the INI rules trim
// blanks and take off matching quotes, so such a value is quoted once more.
std::string IniValue(const std::string& Value) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // A pair of quotes takes two characters, so a value that is one lone quote does not count as
    // quoted.
    const bool quoted = Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') &&
                        Value.back() == Value.front();
    // The test for empty must come first, since front() and back() need a character. "abc" in
    // quotes gets a second pair around it, of which the reader takes off one; a text with blanks
    // only in its middle goes out unchanged.
    if (Value.empty() || (!quoted && !blank(Value.front()) && !blank(Value.back())))
        return Value;
    return '"' + Value + '"';
}

// The member is a template argument, so the lambdas capture nothing and one body serves all the
// text settings. The first lambda takes a value from the file, the second gives it back in the
// form the file must hold.
template <std::string QuerySettings::*Field> constexpr TSettingKey TextKey(const char* Name) {
    return {Name,
            [](QuerySettings& Settings, const std::string& Value, std::string&) {
                Settings.*Field = Value;
                return true;
            },
            [](const QuerySettings& Settings) { return IniValue(Settings.*Field); }};
}

// yes or no, in any letter case.
template <bool QuerySettings::*Field> constexpr TSettingKey YesNoKey(const char* Name) {
    return {
        Name,
        [](QuerySettings& Settings, const std::string& Value, std::string& Why) {
            const bool yes = SameName(Value, "yes");
            if (!yes && !SameName(Value, "no")) {
                Why = "must be yes or no";
                return false;
            }
            // Set only after the value has passed, so a refused one leaves the setting as it was.
            Settings.*Field = yes;
            return true;
        },
        [](const QuerySettings& Settings) { return std::string(Settings.*Field ? "yes" : "no"); }};
}

// For limits that must be at least 1. The field changes only when WholeNumber accepts the text;
// otherwise Why gets the rule, worded to follow the key's name in the error.
template <int QuerySettings::*Field> constexpr TSettingKey CountKey(const char* Name) {
    return {Name,
            [](QuerySettings& Settings, const std::string& Value, std::string& Why) {
                const auto n = WholeNumber(Value, 1, MaxShownLimit);
                if (n)
                    Settings.*Field = *n;
                else
                    Why = "must be a whole number from 1 to " + std::to_string(MaxShownLimit);
                return n.has_value();
            },
            [](const QuerySettings& Settings) { return std::to_string(Settings.*Field); }};
}

// FindSettingKey hands out pointers into this table and SettingKeys a view of it; both stay valid
// because it lives as long as the program. The names here are the spelling that messages show and
// that a save writes.
const TSettingKey Keys[] = {
    TextKey<&QuerySettings::Host>("Host"),
    TextKey<&QuerySettings::Product>("Product"),
    TextKey<&QuerySettings::Server>("Server"),
    TextKey<&QuerySettings::Password>("Password"),
    TextKey<&QuerySettings::Group>("Group"),
    TextKey<&QuerySettings::Object>("Object"),
    {"MaxReplyMB",
     [](QuerySettings& Settings, const std::string& Value, std::string& Why) {
         const auto mb = WholeNumber(Value, 1, MaxReplyMBLimit);
         if (mb)
             Settings.MaxReplyMB = *mb;
         else
             Why = "must be " + MaxReplyMBRule();
         return mb.has_value();
     },
     [](const QuerySettings& Settings) { return std::to_string(Settings.MaxReplyMB); }},
    YesNoKey<&QuerySettings::Tls>("TLS"),
    TextKey<&QuerySettings::CAFile>("CAFile"),
    YesNoKey<&QuerySettings::OfferKeyring>("OfferKeyring"),
    CountKey<&QuerySettings::MaxGridRows>("MaxGridRows"),
    CountKey<&QuerySettings::MaxCommentLines>("MaxCommentLines"),
    CountKey<&QuerySettings::MaxFieldLength>("MaxFieldLength"),
    {"RecentNumbers",
     [](QuerySettings& Settings, const std::string& Value, std::string& Why) {
         // Zero is allowed here, unlike for the counts above, because it turns the feature off.
         const auto count = WholeNumber(Value, 0, MaxRecentNumbers);
         if (count)
             Settings.RecentNumbers = *count;
         else
             Why = "must be a whole number from 0 (off) to " + std::to_string(MaxRecentNumbers);
         return count.has_value();
     },
     [](const QuerySettings& Settings) { return std::to_string(Settings.RecentNumbers); }},
};

// Closes a file descriptor on every exit.
struct TFd {
    int fd;
    explicit TFd(int F) : fd(F) {}
    ~TFd() {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor twice, and by the second time the number could belong
    // to another file.
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
};

// Keeps the twelve permission bits and drops the file type, so a regular file's 0100644 becomes
// "0644". Four digits and the final null fit the buffer.
std::string Octal(unsigned Mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", Mode & 07777);
    return text;
}

} // namespace

// Takes plain decimal digits: no sign, blank or unit, and nothing for an empty text. Leading zeros
// pass ("007" gives 7) but count towards the length.
std::optional<int> WholeNumber(const std::string& Text, int Low, int High) {
    // Nine digits give at most 999999999, which fits a 32-bit int, so the sum below cannot
    // overflow and the range can be tested after the loop.
    if (Text.empty() || Text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const char c : Text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < Low || value > High)
        return std::nullopt;
    return value;
}

std::string MaxReplyMBRule() {
    return "a whole number of MiB from 1 to " + std::to_string(MaxReplyMBLimit);
}

// Empty when the value may be used; otherwise the end of a sentence that starts with the key's
// name. A tab is allowed, and the first offending byte is the one reported.
std::string ControlCharRefusal(const std::string& Value) {
    // The parameter must be unsigned: where char is signed, the bytes of a UTF-8 character above
    // 0x7F would be negative, fall below 0x20 and be refused.
    const auto control = std::find_if(Value.begin(), Value.end(), [](unsigned char c) {
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
    if (control == Value.end())
        return {};
    static constexpr char hex[] = "0123456789abcdef";
    const auto c = static_cast<unsigned char>(*control);
    // Two hex digits, high half first: byte 0x0B gives "0x0b".
    return std::string("holds the control character 0x") + hex[c >> 4] + hex[c & 0xF] +
           ", which no setting may hold";
}

// Ignores letter case, so "tls" finds TLS. Null for a name that is not in the table, which callers
// must test for.
const TSettingKey* FindSettingKey(const std::string& Name) {
    for (const TSettingKey& key : Keys)
        if (SameName(Name, key.Name))
            return &key;
    return nullptr;
}

std::span<const TSettingKey> SettingKeys() {
    return Keys;
}

// Gives the path alone, usually under ~/.config or $XDG_CONFIG_HOME; nothing is created here,
// since a save makes the folders it needs.
std::string DefaultSettingsFile() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(dir).filePath(QStringLiteral("repair-history/repair-history.ini")).toStdString();
}

// Sets Result.Ok to false on failure but never to true, so the caller passes in a Result that
// starts out good. Keys taken before a bad value stay in Result.Settings, so after a failure the
// settings may be half read.
void ReadSettingsFile(const std::string& Path, SettingsResult& Result) {
    const std::string shown = TerminalText(Path);
    const auto fail = [&](const std::string& Why) {
        Result.Ok = false;
        Result.Error = "cannot read settings file " + shown + ": " + Why;
    };
    // Not blocking: a FIFO in the file's place must not hold the start up.
    const TFd file(::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // When open fails, the fstat is skipped and errno is still the one open set.
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
        if (errno == ENOENT)
            return fail("no such file");
        std::string why = std::strerror(errno);
        // The system's text follows a colon in the message, so "Permission denied" becomes
        // "permission denied".
        why[0] = char(std::tolower(static_cast<unsigned char>(why[0])));
        return fail(why);
    }
    if (S_ISDIR(st.st_mode))
        return fail("it is a directory");
    if (!S_ISREG(st.st_mode))
        return fail("it is not a regular file");
    if (std::size_t(st.st_size) > MaxSettingsFileBytes)
        return fail("it is larger than " + std::to_string(MaxSettingsFileBytes >> 10) + " KiB");
    // Whoever can change the file can point Host at their own server and
    // collect the password: such a file is not used, as ssh refuses its own.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        Result.Ok = false;
        Result.Error = "settings file " + shown + " belongs to another user (uid " +
                       std::to_string(st.st_uid) + "); not using it";
        return;
    }
    // Mode 0664 stops here. Mode 0644 goes on, and is only warned about further down if the file
    // holds the password.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        Result.Ok = false;
        Result.Error = "settings file " + shown + " can be changed by other users (mode " +
                       Octal(st.st_mode) + "); not using it: run chmod 600 " + shown;
        return;
    }

    // Read from the descriptor just checked: the path may point elsewhere by
    // now (a symlink swapped in a folder others can write).
    const std::string path = Path.find('/') == std::string::npos ? "./" + Path : Path;
    // Optional because the object is built inside the try block but used long after it.
    std::optional<TIniFile> ini;
    try {
        ini.emplace(path, file.fd);
    } catch (const Exception&) {
        return fail("it cannot be read");
    }

    // In the order of their lines; those about the whole file last.
    std::vector<std::pair<std::size_t, std::string>> warnings;
    const auto warn = [&](std::size_t Line, const std::string& What) {
        warnings.emplace_back(Line ? Line : SIZE_MAX,
                              shown + (Line ? ":" + std::to_string(Line) : std::string()) + ": " +
                                  What);
    };

    // Zero when the file has no such section, which the test further down relies on.
    const std::size_t queryLine = ini->LineNumber(SettingsSection);
    for (const TIniFile::TIgnoredLine& line : ini->IgnoredLines()) {
        const std::string name = TerminalText(line.Name);
        switch (line.Kind) {
        case TIniFile::ikNotKeyValue:
            warn(line.Line, "not a key=value line; ignored");
            break;
        case TIniFile::ikOutsideSection:
            warn(line.Line, "key " + name + " stands before any section; ignored");
            break;
        case TIniFile::ikRepeatedKey:
            // Keys of other sections are ignored with their section.
            if (SameName(line.Section, SettingsSection))
                warn(line.Line, "key " + name + " given again; the one on line " +
                                    std::to_string(ini->LineNumber(SettingsSection, line.Name)) +
                                    " counts");
            break;
        case TIniFile::ikRepeatedSection:
            if (SameName(line.Name, SettingsSection))
                warn(line.Line, "section [" + name + "] given again; the one on line " +
                                    std::to_string(queryLine) + " counts");
            break;
        }
    }
    std::vector<std::string> sections;
    ini->ReadSections(sections);
    for (const std::string& section : sections)
        if (!SameName(section, SettingsSection))
            warn(ini->LineNumber(section),
                 "unknown section [" + TerminalText(section) + "]; its keys are ignored");
    // A file with no sections and no ignored lines, such as an empty one, passes without this
    // warning; it simply changes no setting.
    if (queryLine == 0 && (!sections.empty() || !ini->IgnoredLines().empty()))
        warn(0, std::string("no [") + SettingsSection + "] section; the file gives no settings");

    std::vector<std::string> names;
    ini->ReadSection(SettingsSection, names);
    for (const std::string& name : names) {
        const std::size_t line = ini->LineNumber(SettingsSection, name);
        const TSettingKey* key = FindSettingKey(name);
        if (!key) {
            warn(line, "unknown key " + TerminalText(name) + "; ignored");
            continue;
        }
        std::string value = ini->ReadString(SettingsSection, name, "");
        // Bad UTF-8 is repaired with a warning, not refused. This comes before the checks below so
        // that they see the text that will really be used.
        if (!IsValidUtf8(value)) {
            warn(line, std::string("the value of ") + key->Name +
                           " is not UTF-8; its invalid bytes are taken as U+FFFD");
            value = ValidUtf8(value);
        }
        std::string why = ControlCharRefusal(value);
        // Take runs only if no control character was found, and it puts its own reason in why. The
        // result reads like "file.ini:7: TLS must be yes or no, not 'maybe'".
        if (!why.empty() || !key->Take(Result.Settings, value, why)) {
            Result.Ok = false;
            Result.Error = shown + ":" + std::to_string(line) + ": " + key->Name + " " + why;
            // A password is never shown.
            if (!SameName(name, "Password"))
                Result.Error += ", not '" + TerminalText(value) + "'";
            // The first bad value ends the reading of keys, but the warnings gathered so far are
            // still sorted and handed over below.
            break;
        }
        if (SameName(name, "Password"))
            Result.Origin.PasswordSource = psFile;
        if (SameName(name, "Password") && (st.st_mode & (S_IRGRP | S_IROTH)))
            warn(line, "holds the password and other users can read the file (mode " +
                           Octal(st.st_mode) + "): run chmod 600 " + shown);
    }

    // The warnings were gathered by kind, not by place. A stable sort keeps those with the same
    // line, or with none, in the order they were found.
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const auto& A, const auto& B) { return A.first < B.first; });
    for (auto& w : warnings)
        Result.Warnings.push_back(std::move(w.second));
}

// Compares the key exactly, letter case included, unlike FindSettingKey. The pointer leads into
// Overrides, so it must not be used after that list changes, as DropOverride may do.
const TSettingOverride* TSettingsOrigin::Override(const std::string& Key) const {
    for (const TSettingOverride& o : Overrides)
        if (o.Key == Key)
            return &o;
    return nullptr;
}

void TSettingsOrigin::DropOverride(const std::string& Key) {
    std::erase_if(Overrides, [&](const TSettingOverride& o) { return o.Key == Key; });
}

namespace {

std::string SystemText(int Code) {
    std::string why = std::strerror(Code);
    why[0] = char(std::tolower(static_cast<unsigned char>(why[0])));
    return why;
}

} // namespace

// Makes the folders above the last slash, outermost first, and never the last part itself:
// "/a/b/c.ini" makes "/a" and then "/a/b". The search starts at 1 to pass over the root's slash,
// and a bare file name needs no folder. Folders already made stay if a later one fails.
bool MakeFolders(const std::string& Path, std::string& Why) {
    for (std::size_t slash = Path.find('/', 1); slash != std::string::npos;
         slash = Path.find('/', slash + 1)) {
        const std::string folder = Path.substr(0, slash);
        // New folders are open to the user alone; those already there keep their mode.
        if (::mkdir(folder.c_str(), 0700) == 0)
            continue;
        if (errno != EEXIST) {
            Why = "cannot make folder " + TerminalText(folder) + ": " + SystemText(errno);
            return false;
        }
        // EEXIST also comes for a plain file of that name. stat follows links, so a link to a
        // folder is accepted.
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            Why = TerminalText(folder) + " is no folder";
            return false;
        }
    }
    return true;
}

bool SaveSettingsFile(const std::string& Path, const QuerySettings& Values,
                      const std::vector<std::string>& Keys, std::string& Error) {
    return SaveSettingsFile(Path, Values, Keys, {}, Error);
}

bool SaveSettingsFile(const std::string& Path, const QuerySettings& Values,
                      const std::vector<std::string>& Keys, const std::vector<std::string>& Removed,
                      std::string& Error) {
    const std::string shown = TerminalText(Path);
    const auto fail = [&](const std::string& Why) {
        Error = "cannot save settings file " + shown + ": " + Why;
        return false;
    };
    std::vector<const TSettingKey*> keys;
    // Keys is the parameter here and hides the table of the same name. All names and values are
    // checked before anything on disk is touched, so a bad one leaves no new folder behind.
    for (const std::string& name : Keys) {
        const TSettingKey* key = FindSettingKey(name);
        if (!key)
            return fail("no setting " + TerminalText(name));
        // The length 3 is given so that the null character counts as one of those searched for;
        // without it the set would end before it.
        if (key->Give(Values).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return fail(std::string(key->Name) + " holds a line break, which the file cannot hold");
        keys.push_back(key);
    }

    // A link (as dotfile managers keep the file) stays one: its target is
    // replaced, from a temporary file in the target's own folder.
    std::string target = Path;
    std::string folderRefusal;
    struct stat st {};
    if (::lstat(Path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = ::realpath(Path.c_str(), nullptr);
        if (!real)
            return fail("it is a symbolic link that leads to no file (" + SystemText(errno) + ")");
        // realpath allocated this text, so it is copied before it is freed.
        target = real;
        std::free(real);
        // At least one character is kept, so for "/x.ini" the folder is "/" and not an empty text.
        const std::string folder = target.substr(0, std::max<std::size_t>(target.rfind('/'), 1));
        // Worded before the access test and kept when that passes, because a later failure to
        // write through the link reports it too.
        folderRefusal = "it is a symbolic link to " + TerminalText(target) + ", whose folder " +
                        TerminalText(folder) + " cannot be written";
        if (::access(folder.c_str(), W_OK) != 0)
            return fail(folderRefusal + " (" + SystemText(errno) + ")");
    }

    // TIniFile would wait for a writer on a FIFO, and read any size.
    std::size_t size = 0;
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return fail("it is not a regular file");
        if (std::size_t(st.st_size) > MaxSettingsFileBytes)
            return fail("it is larger than " + std::to_string(MaxSettingsFileBytes >> 10) + " KiB");
        // A load would refuse it: another user's file is not taken over.
        if (st.st_uid != ::geteuid() && st.st_uid != 0)
            return fail("it belongs to another user (uid " + std::to_string(st.st_uid) + ")");
        // The starting point for the size check below; it stays 0 when there is no file yet.
        size = std::size_t(st.st_size);
    } else if (errno == ENOENT || errno == ENOTDIR) {
        std::string why;
        if (!MakeFolders(target, why))
            return fail(why);
    }

    const std::string path = target.find('/') == std::string::npos ? "./" + target : target;
    std::optional<TIniFile> ini;
    try {
        ini.emplace(path);
    } catch (const Exception&) {
        return fail("it cannot be read");
    }
    try {
        ini->SetFileMode(SettingsFileMode);
        // From here the changes are gathered until UpdateFile. Each refusal on the way calls
        // CancelUpdate first, so that no part of the save is written.
        ini->BeginUpdate();
        for (const TSettingKey* key : keys) {
            // What the file gives now, taken as ReadSettingsFile takes it.
            QuerySettings now;
            std::string why;
            if (ini->ValueExists(SettingsSection, key->Name))
                key->Take(now, ini->ReadString(SettingsSection, key->Name, ""), why);
            const std::string value = key->Give(Values);
            // A key missing from the file leaves the default in now, so a value equal to the
            // default is not added. Values that already match are not rewritten.
            if (key->Give(now) == value)
                continue;
            ini->WriteString(SettingsSection, key->Name, value);
            // An estimate that adds the name, the value and two characters more: TLS with yes adds
            // 8. What the old line took is not subtracted, so replacing a value counts both.
            size += std::strlen(key->Name) + value.size() + 2;
            // Read back as a load reads it: what a load would refuse, or
            // take otherwise, is not written.
            const std::string back = ini->ReadString(SettingsSection, key->Name, "");
            // A fresh object, so the comparison below sees what this text gives and nothing left
            // over from now. A limit of 0, for instance, is written as "0", refused by Take, and
            // the whole save is cancelled with the key's own rule as the reason.
            QuerySettings taken;
            why = ControlCharRefusal(back);
            if (why.empty() && !IsValidUtf8(back))
                why = "is not UTF-8";
            if (why.empty() && !key->Take(taken, back, why))
                why = why.empty() ? "cannot be read back" : why;
            // Catches a value that is accepted but comes back different, by comparing both in the
            // form the file holds.
            if (why.empty() && key->Give(taken) != value)
                why = "would not read back as it is";
            if (!why.empty()) {
                ini->CancelUpdate();
                return fail(std::string(key->Name) + " " + why);
            }
        }
        // Tested after all the writes and before the update is written, because a file over the
        // limit would be refused at the next load.
        if (size > MaxSettingsFileBytes) {
            ini->CancelUpdate();
            return fail("it would be larger than " + std::to_string(MaxSettingsFileBytes >> 10) +
                        " KiB");
        }
        // Deleted after the writes, so a name given in both lists ends up removed. These names are
        // not looked up in the table.
        for (const std::string& name : Removed)
            ini->DeleteKey(SettingsSection, name);
        ini->UpdateFile();
    } catch (const Exception&) {
        return fail(folderRefusal.empty() ? "it or its folder cannot be written" : folderRefusal);
    }
    return true;
}

// Returns an empty text for a host that can be used, otherwise a full sentence for the user. It
// judges the form alone and looks nothing up.
std::string HostRefusal(const std::string& Host) {
    if (Host.empty())
        return "Host is empty: enter the API host's name or its dotted IPv4 address.";
    const auto refused = [&](const char* Why) {
        return "Host \"" + TerminalText(Host) +
               "\" is neither a host name such as api.example.com nor a dotted IPv4 address "
               "such as 10.0.0.5: " +
               Why + ".";
    };
    // No name holds a colon or a bracket: such a text is an IPv6 literal or
    // nothing.
    if (LooksLikeIPv6(Host)) {
        if (const std::string why = IPv6Refusal(Host); !why.empty())
            return "Host \"" + TerminalText(Host) +
                   "\" is not an IPv6 address such as ::1, [::1] or fe80::1%eth0: " + why + ".";
        return {};
    }
    bool letter = false;
    for (const char c : Host)
        letter = letter || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // What ends in a number is an address, also with letters in it (0x7f.0.0.1):
    // only the dotted form is taken, as the socket layer takes it.
    if (!letter || LooksLikeIPv4(Host)) {
        if (IPv4Refusal(Host).empty())
            return {};
        return refused("an address is four numbers from 0 to 255 with dots between; "
                       "hexadecimal, octal and shortened forms such as 127.1 are not taken");
    }
    // Counts the whole text, dots included.
    if (Host.size() > 253)
        return refused("a host name has 253 characters at most");
    std::size_t start = 0;
    // Goes through the parts between dots. In "api.example.com" they are 0 to 3, 4 to 11 and 12 to
    // 15, and 15 is the size, which ends the loop. A dot at the start or end, or two together,
    // gives an empty part and is refused.
    for (;;) {
        const std::size_t dot = std::min(Host.find('.', start), Host.size());
        const std::string_view label(Host.data() + start, dot - start);
        if (label.empty())
            return refused("a part between dots is empty");
        if (label.size() > 63)
            return refused("a part between dots has more than 63 characters");
        // Compares ASCII ranges, so the result does not depend on the locale and the bytes of an
        // accented letter are refused.
        for (const char c : label)
            if (!(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9') &&
                c != '-')
                return refused("a host name holds only letters, digits, hyphens and dots");
        // front() and back() are valid because an empty part has already been refused.
        if (label.front() == '-' || label.back() == '-')
            return refused("a part between dots starts or ends with a hyphen");
        if (dot == Host.size())
            return {};
        start = dot + 1;
    }
}
