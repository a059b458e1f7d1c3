/*
 * Gives each dashboard tab a title and a symbol name through two parallel switches. The title is
 * also the text by which leakTabFromRawValue finds a tab, so rewording one changes which strings
 * are recognised.
 */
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

// Follows the order of the enumerators. The size is fixed: an extra entry does not compile until
// it is raised, while a missing one would leave a second snapshotDiff, the zero value, at the end.
inline constexpr std::array<LeakTab, 9> allLeakTabs{
    LeakTab::snapshotDiff, LeakTab::liveRadar,  LeakTab::systemData,     LeakTab::ghostAndAPFS,   LeakTab::hygieneAndCold,
    LeakTab::cloudStorage, LeakTab::duplicates, LeakTab::appUninstaller, LeakTab::operationLedger};

/// The tab's title.
constexpr std::string_view rawValue(LeakTab tab) {
    switch (tab) {
    case LeakTab::snapshotDiff: return "Snapshot Δ";
    // In UTF-8 the delta takes two bytes, so this title has 10 characters but 11 bytes.
    case LeakTab::liveRadar: return "Write Radar";
    case LeakTab::systemData: return "Why Dova Is Full";
    case LeakTab::ghostAndAPFS: return "Ghost & APFS";
    case LeakTab::hygieneAndCold: return "AI & Hygiene";
    case LeakTab::cloudStorage: return "Cloud Storage";
    case LeakTab::duplicates: return "Duplicates";
    case LeakTab::appUninstaller: return "App Uninstaller";
    case LeakTab::operationLedger: return "Safe Ops Ledger";
    }
    // Only a value outside the enumeration gets here; systemImage falls back to the same tab, so
    // title and symbol still match.
    return "AI & Hygiene";
}

/// The symbol image shown beside the title in the tab strip.
constexpr std::string_view systemImage(LeakTab tab) {
    switch (tab) {
    case LeakTab::snapshotDiff: return "chart.line.uptrend.xyaxis";
    case LeakTab::liveRadar: return "waveform.path.ecg";
    case LeakTab::systemData: return "chart.pie.fill";
    case LeakTab::ghostAndAPFS: return "exclamationmark.triangle.fill";
    case LeakTab::hygieneAndCold: return "sparkles";
    case LeakTab::cloudStorage: return "icloud.and.arrow.down";
    case LeakTab::duplicates: return "doc.on.doc.fill";
    case LeakTab::appUninstaller: return "app.badge.checkmark";
    case LeakTab::operationLedger: return "checklist.checked";
    }
    return "sparkles";
}

/// Exact, case-sensitive match of a title: no trimming, no case folding.
inline std::optional<LeakTab> leakTabFromRawValue(std::string_view text) {
    // "Duplicates" gives LeakTab::duplicates, while "duplicates" gives nullopt.
    return duvi::enumFromRawValue(allLeakTabs, text);
}

} // namespace orvanta
