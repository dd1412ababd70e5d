/*
 * Counts rejects by number in an INI file and ranks the five highest. Each public operation opens
 * the file anew through OpenStore; Rank refills the table and top-five arrays, and runs only from
 * IncrementReject and ComputeTop5Rejects.
 */
#include "components/data/TRejectsSystem.h"

#include "toolkit/Exception.h"
#include "toolkit/TIniFile.h"

#include <cstdio>
#include <utility>

namespace {

const std::string CountsSection = "Reject Counts";
const std::string DescriptionsSection = "Reject Descriptions";

std::string RejectKey(int Number) {
    // Two digits are a minimum: 7 gives Reject07, 100 gives Reject100.
    char key[32];
    std::snprintf(key, sizeof key, "Reject%02d", Number);
    return key;
}

} // namespace

TRejectsSystem::TRejectsSystem(QObject* Owner) : TComponent(Owner) {}

TRejectsSystem::~TRejectsSystem() = default;

std::unique_ptr<TIniFile> TRejectsSystem::OpenStore(bool Held) {
    // The path is joined as it stands, so it must end with its separator. The name is set before
    // the attempt because the error text quotes it.
    FRejectsIniFile = FRejectsPath + "RejectsSystem.ini";
    try {
        if (Held)
            return std::make_unique<TIniFile>(FRejectsIniFile, TIniFile::Held);
        return std::make_unique<TIniFile>(FRejectsIniFile);
    } catch (...) {
        throw Exception("Exception Error!!!\n\nThe file:\n\n" + FRejectsIniFile +
                        "\n\ndoes not exist...");
    }
}

void TRejectsSystem::ClearAllRejectTotals() {
    const auto ini = OpenStore();
    for (int n = 1; n <= 99; ++n) {
        FLastRejectCount = ini->ReadInteger(CountsSection, RejectKey(n), 0);
        // Keys that are absent or already zero are not written.
        if (FLastRejectCount > 0)
            ini->WriteInteger(CountsSection, RejectKey(n), 0);
    }
}

// One reading of the file serves the count, the write and the ranking: the
// file stays locked from the reading to the end, so no other writer's change
// can fall in between, and two increments at once both count.
void TRejectsSystem::IncrementReject(int Number) {
    const auto ini = OpenStore(true);
    FLastRejectCount = ini->ReadInteger(CountsSection, RejectKey(Number), 0) + 1;
    ini->WriteInteger(CountsSection, RejectKey(Number), FLastRejectCount);
    Rank(*ini);
}

int TRejectsSystem::GetRejectCount(int Number) {
    const auto ini = OpenStore();
    FLastRejectCount = ini->ReadInteger(CountsSection, RejectKey(Number), 0);
    return FLastRejectCount;
}

std::string TRejectsSystem::GetRejectDescription(int Number) {
    const auto ini = OpenStore();
    FLastRejectDescription = ini->ReadString(DescriptionsSection, RejectKey(Number), "Unknown");
    return FLastRejectDescription;
}

void TRejectsSystem::ComputeTop5Rejects() {
    // Clearing before the file is opened means a failed open leaves an empty ranking instead of
    // the previous one.
    FTop5Count.fill(0);
    FTop5Description.fill(std::string());
    Rank(*OpenStore());
}

// Sorts by descending total, each number moving with its count: totals 2, 5, 3 become 5, 2, 3
// after the second outer pass and 5, 3, 2 after the third.
void TRejectsSystem::Rank(const TIniFile& Ini) {
    for (int i = 1; i <= 99; ++i)
        FRejectTable[i] = {i, Ini.ReadInteger(CountsSection, RejectKey(i), 0)};
    // This exchange fixes the order of equal counts; hosts see that order.
    for (int i = 1; i <= 99; ++i)
        for (int j = 1; j <= 99; ++j)
            if (FRejectTable[j].RejectTotal < FRejectTable[i].RejectTotal)
                std::swap(FRejectTable[i], FRejectTable[j]);
    // With fewer than five counted rejects, the remaining places show numbers whose total is 0.
    for (int i = 1; i <= 5; ++i) {
        FTop5Count[i] = FRejectTable[i].RejectTotal;
        FTop5Description[i] =
            Ini.ReadString(DescriptionsSection, RejectKey(FRejectTable[i].RejectNumber), "Unknown");
    }
}
