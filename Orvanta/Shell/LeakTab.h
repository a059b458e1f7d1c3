#pragma once
// The tabs of the "Leaks & Hygiene" dashboard, in tab order.
#include <array>
#include <optional>
#include <string_view>

#include "TreeLayout/RawValueLookup.h"

namespace orvanta {

enum class LeakTab {
    snapshotDiff, liveRadar, systemData, ghostAndAPFS, hygieneAndCold, cloudStorage, duplicates, appUninstaller,
    operationLedger
};

inline constexpr std::array<LeakTab, 9> allLeakTabs{
    LeakTab::snapshotDiff, LeakTab::liveRadar,  LeakTab::systemData,     LeakTab::ghostAndAPFS,   LeakTab::hygieneAndCold,
    LeakTab::cloudStorage, LeakTab::duplicates, LeakTab::appUninstaller, LeakTab::operationLedger};

/// The tab's title.
constexpr std::string_view rawValue(LeakTab tab) {
    switch (tab) {
    case LeakTab::snapshotDiff: return "Snapshot Δ";
    case LeakTab::liveRadar: return "Write Radar";
    case LeakTab::systemData: return "Why Dova Is Full";
    case LeakTab::ghostAndAPFS: return "Ghost & APFS";
    case LeakTab::hygieneAndCold: return "AI & Hygiene";
    case LeakTab::cloudStorage: return "Cloud Storage";
    case LeakTab::duplicates: return "Duplicates";
    case LeakTab::appUninstaller: return "App Uninstaller";
    case LeakTab::operationLedger: return "Safe Ops Ledger";
    }
    return "AI & Hygiene";
}

inline std::optional<LeakTab> leakTabFromRawValue(std::string_view text) {
    return duvi::enumFromRawValue(allLeakTabs, text);
}

} // namespace orvanta
