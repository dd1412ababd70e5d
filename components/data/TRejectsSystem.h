#pragma once

#include "toolkit/TComponent.h"

#include <array>
#include <memory>
#include <string>

class TIniFile;

struct TRejectEntry {
    int RejectNumber = 0;
    int RejectTotal = 0;
};

// Numbered reject counters and their descriptions, kept in the INI file
// RejectsPath + "RejectsSystem.ini" (sections "Reject Counts" and "Reject
// Descriptions", keys "Reject%02d"), with a top-five ranking. Nothing is kept
// between operations: each one opens the file, reads or writes, and lets it go.
// An empty RejectsPath gives the bare file name, which the INI layer places in
// the per-user configuration folder (see TIniFile).
//
// When the store cannot be opened (the file exists but cannot be read, or the
// folder for a bare name cannot be made) an operation raises Exception
// "Exception Error!!!\n\nThe file:\n\n" + RejectsIniFile + "\n\ndoes not exist...".
// A failed write raises the INI layer's "Unable to write to " + path.
class TRejectsSystem : public TComponent {
public:
    explicit TRejectsSystem(QObject* Owner);
    ~TRejectsSystem() override;

    void ClearAllRejectTotals();
    void IncrementReject(int Number);
    int GetRejectCount(int Number);
    std::string GetRejectDescription(int Number);
    void ComputeTop5Rejects();

    // The component never assigns the path itself; the host may.
    const std::string& RejectsPath() const { return FRejectsPath; }
    void SetRejectsPath(const std::string& Path) { FRejectsPath = Path; }

    const std::string& RejectsIniFile() const { return FRejectsIniFile; }
    int LastRejectCount() const { return FLastRejectCount; }
    const std::string& LastRejectDescription() const { return FLastRejectDescription; }
    // Entries 1 to 99; entry 0 is unused.
    const std::array<TRejectEntry, 100>& RejectTable() const { return FRejectTable; }
    // Positions 1 to 5; position 0 is always 0 and the empty text.
    const std::array<int, 6>& Top5Count() const { return FTop5Count; }
    const std::array<std::string, 6>& Top5Description() const { return FTop5Description; }

private:
    // Held: the file stays locked for the object's life (see TIniFile).
    std::unique_ptr<TIniFile> OpenStore(bool Held = false);
    void Rank(const TIniFile& Ini);

    std::string FRejectsPath;
    std::string FRejectsIniFile;
    int FLastRejectCount = 0;
    std::string FLastRejectDescription;
    std::array<TRejectEntry, 100> FRejectTable{};
    std::array<int, 6> FTop5Count{};
    std::array<std::string, 6> FTop5Description;
};
