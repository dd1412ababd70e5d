#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// An INI file read and written like the Windows profile functions:
// - section and key names match without regard to letter case, and blanks
//   around names and values are ignored; lines starting with ";" are comments;
//   CR LF and LF line ends both read; a value in matching quotes loses them;
//   a UTF-8 byte order mark at the start of the file is no part of its first
//   line (and stays in the file when it is written);
// - the first section of a name and the first key of a name in it count;
// - a bare file name (no folder) lives in the per-user configuration folder
//   "repair-history" (~/.config/repair-history/ unless XDG_CONFIG_HOME says
//   otherwise), which is created when needed; this plays the part of the
//   Windows folder.
//
// The file is read once, when the object is made; a missing file reads as
// empty. A file that exists but cannot be read, or a folder that cannot be
// made for a bare name, raises Exception.
//
// Every write goes straight to the file: it reads the file again (so changes
// made meanwhile by others are kept), changes the one line, and replaces the
// file atomically (temporary file in the same folder, fsync, rename), keeping
// every other line as it was. A missing section is added at the end. A failed
// write raises Exception("Unable to write to " + path).
//
// Writers take an advisory lock on the file (flock) from that reading until
// the rename, so that two writers never lose each other's change. A writer
// that waits longer than LockWaitMs for it gives up with that exception.
// An object made with Held takes the lock when it reads the file and keeps it
// to its end: its writes then need no second reading, and each one also syncs
// the folder. Another object writing the same file from the same process
// waits for it, so keep such an object for one read-modify-write only. When
// there is no file yet there is nothing to hold, and writes read it again.
//
// The temporary file has the replaced file's access rights (or those set by
// SetFileMode) before any data goes into it; a new file without SetFileMode
// gets 0666 less the umask.
class TIniFile {
public:
    explicit TIniFile(const std::string& FileName);
    // Reads the file from Fd, open on FileName already (and checked there by
    // the caller), rather than opening FileName again; writes go to FileName
    // as usual. Fd stays open.
    TIniFile(const std::string& FileName, int Fd);
    struct THeld {};
    static constexpr THeld Held{};
    TIniFile(const std::string& FileName, THeld);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    static constexpr int LockWaitMs = 10000;

    // The path used, after a bare name has been placed in its folder.
    const std::string& FileName() const { return FPath; }

    std::string ReadString(const std::string& Section, const std::string& Ident,
                           const std::string& Default) const;
    // Decimal, or hexadecimal after "0x"/"0X" (up to 32 bits); anything else
    // gives Default.
    int ReadInteger(const std::string& Section, const std::string& Ident, int Default) const;
    bool ValueExists(const std::string& Section, const std::string& Ident) const;

    // The section names in file order, as the file spells them; a name that
    // comes again is listed once (its first section counts).
    void ReadSections(std::vector<std::string>& Strings) const;
    // The key names of a section in file order, as the file spells them, each
    // once; none for a missing section.
    void ReadSection(const std::string& Section, std::vector<std::string>& Strings) const;
    // The 1-based line of a section's header, or of one of its keys when
    // Ident is not empty; 0 when there is none.
    std::size_t LineNumber(const std::string& Section, const std::string& Ident = {}) const;

    // Lines that are neither blank nor comments, yet give no section or key
    // that counts. Of a repeated section only its header is listed.
    enum TIgnoredKind {
        ikNotKeyValue,     // no "=", or nothing before it
        ikOutsideSection,  // a key before the first section
        ikRepeatedKey,     // a key its section holds already
        ikRepeatedSection, // a section the file holds already
    };
    struct TIgnoredLine {
        std::size_t Line; // 1-based
        TIgnoredKind Kind;
        std::string Name;    // the key or section, as spelled; empty for ikNotKeyValue
        std::string Section; // the section the line stands in, as spelled; empty before any
    };
    const std::vector<TIgnoredLine>& IgnoredLines() const { return FIgnored; }

    void WriteString(const std::string& Section, const std::string& Ident,
                     const std::string& Value);
    void WriteInteger(const std::string& Section, const std::string& Ident, int Value);
    // Removes the key's line, and also the lines that give it again in the
    // section or in a repeated section of that name, so that no copy of its
    // value stays in the file. Nothing changes when the file has none.
    void DeleteKey(const std::string& Section, const std::string& Ident);
    // Removes the section: its header and every line up to the next section
    // (every section of that name when the file repeats it). Written like a
    // write; nothing for a missing section.
    void EraseSection(const std::string& Section);

    // Several writes as one: between BeginUpdate and UpdateFile, writes change
    // only this object (reads see them). UpdateFile reads the file again,
    // applies them all in their order, and replaces the file once, then syncs
    // its folder so that the rename itself survives a crash. When that fails,
    // the file stays as it was, the writes are dropped and Exception is raised.
    // CancelUpdate, or the end of the object, drops them.
    void BeginUpdate();
    void UpdateFile();
    void CancelUpdate();
    bool Updating() const { return FUpdating; }

    // The access rights of the file from the next write on, also when it is
    // created (0600 for a file that holds a password); the umask plays no part.
    void SetFileMode(unsigned Mode);

    // The folder that holds bare file names.
    static std::string ConfigFolder();

private:
    struct TLine {
        std::string Text; // without its line end
        // "\r\n" or "\n"; for a last line without LF, "\r" or "".
        std::string End;
    };
    // Whether another line may follow this one as it stands.
    static bool EndsLine(const TLine& Line) { return !Line.End.empty() && Line.End.back() == '\n'; }
    // Gives the file's last line, which has none yet, the line end End.
    static void EndLine(TLine& Line, const std::string& End);
    struct TKey {
        std::size_t Line;
        std::string Value;
    };
    struct TSection {
        std::string Name; // lower case
        std::size_t Header;
        std::size_t Last;                           // last line that holds the header or a key
        std::unordered_map<std::string, TKey> Keys; // by lower-case name
        std::vector<std::size_t> KeyLines;          // of the keys that count, in file order
        bool Repeated = false;                      // a section of this name came before
    };

    void PlaceBareName();
    bool Load(int Fd = -1);
    // Opens the file and takes its lock: -1 with errno ENOENT when there is
    // no file, -1 with another errno when it cannot be opened or locked.
    int OpenLocked() const;
    void Index();
    // A line's text as it is read: the first without a byte order mark.
    std::string_view LineText(std::size_t Line) const;
    const TSection* FindSection(const std::string& Name) const;
    const TKey* FindKey(const std::string& Section, const std::string& Ident) const;
    // Changes the lines held for one write; Exception for a name or value
    // the file cannot hold.
    void Apply(const std::string& Section, const std::string& Ident, const std::string& Value);
    void Erase(const std::string& Section, const std::string& Ident);
    // Writes one change to the file at once, or stages it during an update.
    template <typename F> void Change(F&& Edit);
    void ApplyErase(const std::string& Section);
    // LockedFd: the locked file being replaced, when there is one. A held
    // object's lock passes to the new file.
    void Save(bool SyncFolder, int LockedFd = -1);

    struct TWrite {
        std::string Section, Ident, Value;
        bool Delete = false;       // DeleteKey
        bool WholeSection = false; // EraseSection
    };

    std::string FPath;
    int FHeldFd = -1; // the locked file of a Held object
    bool FSyncEachWrite = false;
    bool FReindex = true; // cleared by a write that changes one value in place
    bool FUpdating = false;
    std::vector<TWrite> FStaged;
    std::vector<TLine> FAtBegin; // the lines when BeginUpdate came
    bool FModeSet = false;
    unsigned FMode = 0;
    std::vector<TLine> FLines;
    std::vector<TSection> FSections;
    std::vector<TIgnoredLine> FIgnored;
};
