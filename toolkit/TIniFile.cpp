/*
 * Holds an INI file as a list of raw lines, FLines, with an index over it, FSections, that lookups
 * use. Load fills the lines and Index derives sections, keys and ignored lines from them; the
 * index holds line numbers, so it must be rebuilt whenever lines come or go. A single write runs
 * through Change, which locks and reloads the file, edits the lines and calls Save. Between
 * BeginUpdate and UpdateFile, writes edit the lines in memory and are also staged, then replayed
 * on a fresh reading. Failed writes put the object back to a readable state before the exception
 * goes on.
 */
#include "toolkit/TIniFile.h"

#include "toolkit/Exception.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <type_traits>
#include <unistd.h>
#include <unordered_set>

namespace {

// Gives a view into the caller's text, so the result lives no longer than that text. Only spaces
// and tabs count as blanks.
std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Folds ASCII letters only, whatever the locale, so the bytes of UTF-8 names pass through
// unchanged.
std::string Lower(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return r;
}

// The name in a section header line: up to its "]", or the rest of the line.
std::string_view SectionName(std::string_view Header) {
    // The caller passes a trimmed line that starts with "[". For "[ Main ] x" this gives "Main";
    // what follows the bracket is dropped.
    std::string_view name = Header.substr(1);
    if (const auto close = name.find(']'); close != std::string_view::npos)
        name = name.substr(0, close);
    return Trim(name);
}

// The key name of a line that holds one.
std::string_view KeyName(std::string_view Line) {
    return Trim(Line.substr(0, Line.find('=')));
}

// Takes off one pair at most, and only when both ends carry the same quote. The length test keeps
// a lone quote from being taken as both ends.
std::string Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

// Out is set only on success. Hexadecimal is read as a 32-bit pattern, so 0xFFFFFFFF gives -1, and
// a sign before "0x" is refused.
bool ParseInteger(std::string_view s, int& Out) {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        // Leading zeros count too. Eight digits fill 32 bits exactly, so the sum below cannot
        // overflow.
        if (s.size() > 8)
            return false;
        std::uint32_t v = 0;
        for (char c : s) {
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return false;
            v = v * 16 + std::uint32_t(d);
        }
        Out = static_cast<int>(v);
        return true;
    }
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return false;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
        // Stopping inside the loop keeps v far from the 64-bit limit however long the text is. The
        // extra 1 lets 2147483648 through for the sake of -2147483648; without the minus sign the
        // range test below refuses it.
        if (v > std::int64_t(INT32_MAX) + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    Out = static_cast<int>(v);
    return true;
}

// Closes a file descriptor on every exit.
struct TFd {
    // A negative value means there is nothing to close; setting it to -1 hands the descriptor over
    // to someone else.
    int fd = -1;
    explicit TFd(int f) : fd(f) {}
    ~TFd() {
        if (fd >= 0)
            ::close(fd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
};

// write may take only part of the data, so the loop goes on from where it stopped. A signal that
// interrupts it is no failure.
bool WriteAll(int fd, const std::string& Data) {
    std::size_t done = 0;
    while (done < Data.size()) {
        const ssize_t n = ::write(fd, Data.data() + done, Data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// Takes the lock on Fd, trying again after pauses that double from 1 ms to
// 20 ms: writers hold it for one write, so the wait is short unless one hangs.
bool TakeLock(int Fd) {
    // Sums the pauses asked for, not the time that passed. They run 1, 2, 4, 8, 16 and then 20 ms,
    // so with a limit of 10000 the last try comes at a sum of 31 + 499 * 20 = 10011.
    int waited = 0;
    int pause = 1;
    for (;;) {
        if (::flock(Fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || waited >= TIniFile::LockWaitMs)
            return false;
        const timespec ts{0, long(pause) * 1000000L};
        ::nanosleep(&ts, nullptr);
        waited += pause;
        pause = std::min(pause * 2, 20);
    }
}

// The explicit length of 3 takes the NUL into the set; as a plain C string the set would end
// before it.
bool Unsafe(const std::string& s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

} // namespace

std::string TIniFile::ConfigFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString() +
           "/repair-history";
}

// A name with a slash anywhere, even a relative one, is used as given. mkpath also succeeds when
// the folder exists already.
void TIniFile::PlaceBareName() {
    if (FPath.find('/') != std::string::npos)
        return;
    const std::string folder = ConfigFolder();
    if (!QDir().mkpath(QString::fromStdString(folder)))
        throw Exception("Unable to create folder " + folder);
    FPath = folder + "/" + FPath;
}

TIniFile::TIniFile(const std::string& FileName) : FPath(FileName) {
    PlaceBareName();
    if (!Load())
        throw Exception("Unable to read " + FPath);
}

// With no file there is no descriptor to hold, and the object goes on with FHeldFd at -1. Change
// then takes its path for objects without a held lock, where FSyncEachWrite still gets the folder
// synced.
TIniFile::TIniFile(const std::string& FileName, THeld) : FPath(FileName), FSyncEachWrite(true) {
    PlaceBareName();
    FHeldFd = OpenLocked();
    if (FHeldFd < 0 && errno != ENOENT && errno != ENOTDIR)
        throw Exception("Unable to read " + FPath);
    // The destructor does not run for an object whose constructor throws, so the descriptor has to
    // be closed here.
    if (!Load(FHeldFd)) {
        ::close(FHeldFd);
        throw Exception("Unable to read " + FPath);
    }
}

// Closing the descriptor also releases its lock. Staged writes that never reached UpdateFile are
// lost with the object.
TIniFile::~TIniFile() {
    if (FHeldFd >= 0)
        ::close(FHeldFd);
}

int TIniFile::OpenLocked() const {
    // A writer replaces the file while it holds the lock of the one it
    // replaces: a lock taken meanwhile is then the old file's, and the one
    // that stands at the path now is locked instead.
    for (int attempt = 0; attempt < 100; ++attempt) {
        TFd f(::open(FPath.c_str(), O_RDONLY | O_CLOEXEC));
        if (f.fd < 0)
            return -1;
        if (!TakeLock(f.fd)) {
            // Callers take ENOENT and ENOTDIR to mean that there is no file, so a lock that cannot
            // be had must report something else.
            errno = EWOULDBLOCK;
            return -1;
        }
        struct stat held {
        }, now{};
        if (::fstat(f.fd, &held) != 0)
            return -1;
        // The file can vanish between opening and this check. The next round's open then decides
        // whether there is a new file or none.
        if (::stat(FPath.c_str(), &now) != 0) {
            if (errno == ENOENT)
                continue;
            return -1;
        }
        // An inode number is unique only within its device, so both must match to prove that the
        // locked file is the one at the path.
        if (held.st_ino == now.st_ino && held.st_dev == now.st_dev) {
            const int fd = f.fd;
            // The caller owns the descriptor, and with it the lock, from here on; f must not close
            // it.
            f.fd = -1;
            return fd;
        }
    }
    // The file was replaced under every attempt. This counts as a busy lock, so callers raise an
    // exception rather than start from an empty file.
    errno = EWOULDBLOCK;
    return -1;
}

TIniFile::TIniFile(const std::string& FileName, int Fd) : FPath(FileName) {
    if (!Load(Fd))
        throw Exception("Unable to read " + FPath);
}

// Only the view skips the mark. FLines keeps it, so Save writes it back.
std::string_view TIniFile::LineText(std::size_t Line) const {
    std::string_view text = FLines[Line].Text;
    if (Line == 0 && text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return text;
}

// Rebuilds lines and index from Fd, or from the path when Fd is negative. The old lines are gone
// even when it returns false, so a caller that goes on using the object must restore them.
bool TIniFile::Load(int Fd) {
    FLines.clear();
    FSections.clear();
    std::string content;
    {
        // Owns only a descriptor opened here; one passed in stays open for its owner.
        TFd f(Fd >= 0 ? -1 : ::open(FPath.c_str(), O_RDONLY | O_CLOEXEC));
        const int fd = Fd >= 0 ? Fd : f.fd;
        if (fd < 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                return false;
            Index();
            return true;
        }
        // From the start whatever the descriptor's position (a held file is
        // read again after a failed write); a pipe is read as it comes.
        char buffer[65536];
        bool seekable = true;
        for (;;) {
            // The number of bytes read so far is also the offset of the next read.
            ssize_t n = seekable ? ::pread(fd, buffer, sizeof buffer, off_t(content.size()))
                                 : ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == ESPIPE && seekable) {
                seekable = false;
                continue;
            }
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (n == 0)
                break;
            content.append(buffer, std::size_t(n));
        }
    }
    std::size_t at = 0;
    while (at < content.size()) {
        // A line ends at LF or CR LF; a CR at the very end of the file (one
        // cut between the two) ends the last line too.
        const std::size_t lf = content.find('\n', at);
        // Text and End together hold every byte, which lets Save reproduce untouched lines
        // exactly. For "a=1\r\nb=2", lf is 4, so the first line is "a=1" with end "\r\n" and the
        // next starts at 5; the second is "b=2" with an empty end.
        const std::size_t next = lf == std::string::npos ? content.size() : lf + 1;
        std::size_t end = lf == std::string::npos ? content.size() : lf;
        if (end > at && content[end - 1] == '\r')
            --end;
        FLines.push_back(
            {std::string(content, at, end - at), std::string(content, end, next - end)});
        at = next;
    }
    Index();
    return true;
}

void TIniFile::Index() {
    FSections.clear();
    FIgnored.clear();
    std::unordered_set<std::string> names;
    // Points into FSections, which may move its elements when it grows; that is why it is set
    // again after each push_back.
    TSection* current = nullptr;
    // A view into FLines, which must not change during this loop.
    std::string_view currentName;
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        const std::string_view line = Trim(LineText(i));
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            std::string name = Lower(SectionName(line));
            const bool repeated = !names.insert(name).second;
            currentName = SectionName(line);
            if (repeated)
                FIgnored.push_back(
                    {i + 1, ikRepeatedSection, std::string(currentName), std::string(currentName)});
            // Repeated sections are kept as well: their headers mark where the section before them
            // ends, and ApplyErase has to find them. Last starts at the header, so a section
            // without keys still has a place for its first one.
            FSections.push_back({std::move(name), i, i, {}, {}, repeated});
            current = &FSections.back();
            continue;
        }
        // The first "=" divides the line: "a = b=c" gives key "a" and value "b=c".
        const auto eq = line.find('=');
        const std::string_view key = eq == std::string_view::npos ? "" : Trim(line.substr(0, eq));
        if (key.empty()) {
            FIgnored.push_back({i + 1, ikNotKeyValue, {}, std::string(currentName)});
            continue;
        }
        if (!current) {
            FIgnored.push_back({i + 1, ikOutsideSection, std::string(key), {}});
            continue;
        }
        // try_emplace leaves an existing entry alone, which is how the first key of a name wins.
        if (!current->Keys.try_emplace(Lower(key), TKey{i, Unquote(Trim(line.substr(eq + 1)))})
                 .second) {
            if (!current->Repeated)
                FIgnored.push_back(
                    {i + 1, ikRepeatedKey, std::string(key), std::string(currentName)});
            continue;
        }
        current->KeyLines.push_back(i);
        current->Last = i;
    }
}

// Searches in file order, so the first section of a repeated name is found. The pointer, like the
// one from FindKey, is good only until the next Index.
const TIniFile::TSection* TIniFile::FindSection(const std::string& Name) const {
    const std::string name = Lower(Trim(Name));
    for (const auto& s : FSections)
        if (s.Name == name)
            return &s;
    return nullptr;
}

const TIniFile::TKey* TIniFile::FindKey(const std::string& Section,
                                        const std::string& Ident) const {
    const TSection* s = FindSection(Section);
    if (!s)
        return nullptr;
    const auto k = s->Keys.find(Lower(Trim(Ident)));
    return k == s->Keys.end() ? nullptr : &k->second;
}

// A key that is there with nothing after its "=" gives an empty string, not Default.
std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const {
    const TKey* k = FindKey(Section, Ident);
    return k ? k->Value : Default;
}

int TIniFile::ReadInteger(const std::string& Section, const std::string& Ident, int Default) const {
    const TKey* k = FindKey(Section, Ident);
    int value = Default;
    if (!k || !ParseInteger(k->Value, value))
        return Default;
    return value;
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Ident) const {
    return FindKey(Section, Ident) != nullptr;
}

// The stored names are lower case, so the spelling is taken from the header lines themselves.
void TIniFile::ReadSections(std::vector<std::string>& Strings) const {
    Strings.clear();
    for (const auto& s : FSections)
        if (!s.Repeated)
            Strings.emplace_back(SectionName(Trim(LineText(s.Header))));
}

void TIniFile::ReadSection(const std::string& Section, std::vector<std::string>& Strings) const {
    Strings.clear();
    if (const TSection* s = FindSection(Section))
        for (const std::size_t line : s->KeyLines)
            Strings.emplace_back(KeyName(Trim(LineText(line))));
}

std::size_t TIniFile::LineNumber(const std::string& Section, const std::string& Ident) const {
    if (Ident.empty()) {
        const TSection* s = FindSection(Section);
        return s ? s->Header + 1 : 0;
    }
    const TKey* k = FindKey(Section, Ident);
    return k ? k->Line + 1 : 0;
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int Value) {
    WriteString(Section, Ident, std::to_string(Value));
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value) {
    // Apply comes first: a name or value it refuses raises before anything is staged. Index then
    // lets reads and later staged writes see the change.
    if (FUpdating) {
        Apply(Section, Ident, Value);
        Index();
        FStaged.push_back({Section, Ident, Value});
        return;
    }
    Change([&] { Apply(Section, Ident, Value); });
}

void TIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
    if (FUpdating) {
        Erase(Section, Ident);
        Index();
        FStaged.push_back({Section, Ident, {}, true});
        return;
    }
    Change([&] { Erase(Section, Ident); });
}

// An Edit that gives a bool says whether it changed anything to write.
template <typename F> void TIniFile::Change(F&& Edit) {
    const auto edit = [&](int LockedFd, bool SyncFolder) {
        if constexpr (std::is_same_v<decltype(Edit()), bool>) {
            if (Edit())
                Save(SyncFolder, LockedFd);
        } else {
            Edit();
            Save(SyncFolder, LockedFd);
        }
    };
    // Reindexing is the rule; Apply clears the flag when it has updated the index itself.
    FReindex = true;
    if (FHeldFd >= 0) {
        // Nobody has changed the file since it was read: it is still locked.
        try {
            edit(FHeldFd, true);
        } catch (...) {
            // Undoes the edit by reading the held file again. If that fails too, the object is
            // left empty rather than showing a change that was not written.
            if (!Load(FHeldFd))
                FLines.clear();
            Index();
            throw;
        }
        if (FReindex)
            Index();
        return;
    }
    // Without a held lock the file may be unreadable by the time a write fails, so the way back is
    // a copy in memory.
    const std::vector<TLine> before = FLines;
    try {
        // Lives to the end of the try block, so the lock outlasts the Save in edit.
        const TFd locked(OpenLocked());
        if (locked.fd < 0 && errno != ENOENT && errno != ENOTDIR)
            throw Exception("Unable to write to " + FPath);
        if (!Load(locked.fd))
            throw Exception("Unable to write to " + FPath);
        edit(locked.fd, FSyncEachWrite);
    } catch (...) {
        FLines = before;
        Index();
        throw;
    }
    if (FReindex)
        Index();
}

// Goes through the lines rather than the index, since the index knows only the first key of a name
// and repeated ones must go too. inSection is set anew at each header, so repeated sections are
// covered.
void TIniFile::Erase(const std::string& Section, const std::string& Ident) {
    const std::string section = Lower(Trim(Section));
    const std::string ident = Lower(Trim(Ident));
    bool inSection = false;
    std::erase_if(FLines, [&](const TLine& Line) {
        const std::string_view line = Trim(Line.Text);
        if (line.empty() || line.front() == ';')
            return false;
        if (line.front() == '[') {
            inSection = Lower(SectionName(line)) == section;
            return false;
        }
        const auto eq = line.find('=');
        return inSection && eq != std::string_view::npos &&
               Lower(Trim(line.substr(0, eq))) == ident;
    });
}

void TIniFile::EraseSection(const std::string& Section) {
    if (FUpdating) {
        ApplyErase(Section);
        Index();
        FStaged.push_back({Section, {}, {}, false, true});
        return;
    }
    // The result tells Change whether lines went; when none did, the file is not replaced.
    Change([&] {
        const std::size_t lines = FLines.size();
        ApplyErase(Section);
        return FLines.size() != lines;
    });
}

void TIniFile::ApplyErase(const std::string& Section) {
    const std::string name = Lower(Trim(Section));
    // Back to front, so that the line numbers of the sections before stay.
    for (std::size_t i = FSections.size(); i-- > 0;) {
        if (FSections[i].Name != name)
            continue;
        const std::size_t end = i + 1 < FSections.size() ? FSections[i + 1].Header : FLines.size();
        FLines.erase(FLines.begin() + std::ptrdiff_t(FSections[i].Header),
                     FLines.begin() + std::ptrdiff_t(end));
    }
}

// For a last line read as "k=v\r" with end "\r", a lone LF would read back as "k=v"; with CR LF
// the value keeps its CR.
void TIniFile::EndLine(TLine& Line, const std::string& End) {
    // Before a lone LF, a CR that ends the text would read as part of a CR LF
    // line end and be lost to the value.
    Line.End = !Line.Text.empty() && Line.Text.back() == '\r' ? "\r\n" : End;
}

void TIniFile::Apply(const std::string& Section, const std::string& Ident,
                     const std::string& Value) {
    // A line break in a name or value would add lines of its own to the file.
    if (Unsafe(Section) || Unsafe(Ident) || Unsafe(Value) || Trim(Ident).empty())
        throw Exception("Unable to write to " + FPath);

    // New lines take the line end the file already uses.
    std::string end = "\n";
    // The first line that ends in LF decides, also for a file with mixed ends. A file with no such
    // line gets LF.
    for (const auto& l : FLines)
        if (EndsLine(l)) {
            end = l.End;
            break;
        }

    const std::string line = std::string(Trim(Ident)) + "=" + Value;
    if (const TKey* k = FindKey(Section, Ident)) {
        // Keep the key as the file spells it.
        auto& text = FLines[k->Line].Text;
        const auto eq = text.find('=');
        // Blanks before the key stay, those before the "=" go: "  Size = 10" set to 12 becomes "
        // Size=12".
        std::string_view head(text.data(), eq);
        while (!head.empty() && (head.back() == ' ' || head.back() == '\t'))
            head.remove_suffix(1);
        text = std::string(head) + "=" + Value;
        // The lines stand where they stood: only this value changes.
        const_cast<TKey*>(k)->Value = Unquote(Trim(Value));
        FReindex = false;
    } else if (const TSection* s = FindSection(Section)) {
        // The new key goes right after the last one that counts, ahead of blank lines or comments
        // that lead to the next section. A line without an end must get one first, or the two
        // would run together.
        const std::size_t after = s->Last;
        if (!EndsLine(FLines[after]))
            EndLine(FLines[after], end);
        FLines.insert(FLines.begin() + std::ptrdiff_t(after + 1), TLine{line, end});
    } else {
        if (!FLines.empty() && !EndsLine(FLines.back()))
            EndLine(FLines.back(), end);
        std::string header = "[";
        header.append(Trim(Section)).append("]");
        FLines.push_back({header, end});
        FLines.push_back({line, end});
    }
}

// A second call during an update keeps the first snapshot, and one UpdateFile or CancelUpdate ends
// them all.
void TIniFile::BeginUpdate() {
    if (!FUpdating)
        FAtBegin = FLines;
    FUpdating = true;
}

void TIniFile::CancelUpdate() {
    if (!FUpdating)
        return;
    FUpdating = false;
    FStaged.clear();
    FLines = std::move(FAtBegin);
    FAtBegin.clear();
    Index();
}

void TIniFile::UpdateFile() {
    if (!FUpdating)
        return;
    // The update is over from here, whatever happens below: the staged writes move to locals, so a
    // failure cannot leave them for a later call.
    std::vector<TWrite> staged;
    staged.swap(FStaged);
    std::vector<TLine> atBegin;
    atBegin.swap(FAtBegin);
    FUpdating = false;
    try {
        TFd locked(-1);
        if (FHeldFd < 0) {
            locked.fd = OpenLocked();
            if (locked.fd < 0 && errno != ENOENT && errno != ENOTDIR)
                throw Exception("Unable to write to " + FPath);
        }
        const int fd = FHeldFd >= 0 ? FHeldFd : locked.fd;
        // Replaces the lines edited in memory with what the file holds now; the staged writes are
        // then made again on top of that.
        if (!Load(fd))
            throw Exception("Unable to write to " + FPath);
        for (const TWrite& w : staged) {
            if (w.Delete)
                Erase(w.Section, w.Ident);
            else if (w.WholeSection)
                ApplyErase(w.Section);
            else
                Apply(w.Section, w.Ident, w.Value);
            // The next write looks up its place in the index. Two keys for a new section depend on
            // it: the second must find the section that the first one added.
            Index();
        }
        Save(true, fd);
    } catch (...) {
        // The object reads the file as it is, or failing that as it was.
        if (!Load(FHeldFd))
            FLines = std::move(atBegin);
        Index();
        throw;
    }
}

// Only notes the rights, cut to the permission and special bits; the file on disk keeps its own
// until a Save.
void TIniFile::SetFileMode(unsigned Mode) {
    FModeSet = true;
    FMode = Mode & 07777;
}

void TIniFile::Save(bool SyncFolder, int LockedFd) {
    std::string content;
    std::size_t size = 0;
    for (const auto& l : FLines)
        size += l.Text.size() + l.End.size();
    content.reserve(size);
    for (const auto& l : FLines) {
        content += l.Text;
        content += l.End;
    }

    // The rights the file will have, known before the temporary file exists.
    struct stat st {};
    bool setMode = FModeSet;
    unsigned mode = FMode;
    // Asks the locked descriptor where there is one, so the rights come from the very file being
    // replaced. When this fails, as for a missing file, setMode stays false.
    if (!setMode && (LockedFd >= 0 ? ::fstat(LockedFd, &st) : ::stat(FPath.c_str(), &st)) == 0) {
        setMode = true;
        mode = st.st_mode & 07777;
    }

    // Shared by all objects in the process, and atomic so that two threads do not draw the same
    // number. The process id keeps other processes apart, and O_EXCL refuses a name left over from
    // an earlier run, after which the next number is tried.
    static std::atomic<unsigned> counter{0};
    const auto fail = [this]() { throw Exception("Unable to write to " + FPath); };
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = FPath + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
        // Private until its rights are set; a new file without set rights
        // takes the umask's.
        fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, setMode ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        fail();
    TFd f(fd);
    // A held object holds the new file from the moment it stands at the path.
    const bool held = LockedFd >= 0 && LockedFd == FHeldFd;
    // The order matters. Rights come before data, and fsync before the rename, so that after a
    // crash the path does not name a file whose data never reached the disk. A held object locks
    // the new file while only its temporary name exists, before other writers can open it by the
    // path.
    const bool ok = (!setMode || ::fchmod(f.fd, mode) == 0) && WriteAll(f.fd, content) &&
                    ::fsync(f.fd) == 0 && (!held || ::flock(f.fd, LOCK_EX | LOCK_NB) == 0);
    if (!ok || ::rename(temp.c_str(), FPath.c_str()) != 0) {
        ::unlink(temp.c_str());
        fail();
    }
    // Closing the old file frees writers waiting on its lock; OpenLocked then shows them that
    // another file stands at the path. Clearing f.fd keeps the new descriptor open.
    if (held) {
        ::close(FHeldFd);
        FHeldFd = f.fd;
        f.fd = -1;
    }
    if (SyncFolder) {
        const auto slash = FPath.rfind('/');
        // For a file right in the root folder, cutting at the slash would leave an empty name.
        const std::string folder = slash == 0 ? "/" : FPath.substr(0, slash);
        // The file is in place already; a folder that cannot be synced
        // (some file systems refuse) leaves it there.
        const TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.fd >= 0)
            ::fsync(dir.fd);
    }
}
