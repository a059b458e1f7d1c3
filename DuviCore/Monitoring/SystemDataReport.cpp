/*
 * Completes the values a System Data report is made of, and turns its enums into text and back.
 * The constructors derive whatever the caller leaves out from the other arguments, and the byte
 * figures of a volume's layers are kept at zero or above. Reading a value back compares the text
 * with what toString returns, so changing one of those texts also changes what is accepted as
 * input. Nothing here keeps state or touches the file system.
 */
#include "Monitoring/SystemDataReport.h"

#include <algorithm>

#include "Platform/UnicodeText.h"

namespace duvi {

namespace {

std::int64_t clampZero(std::int64_t value) {
    return std::max<std::int64_t>(value, 0);
}

// Ignores case but not spacing: "com.apple.TimeMachine.local" matches, "Time Machine" does not.
bool containsTimeMachine(const std::string& name) {
    return UnicodeText::lowercased(name).find("timemachine") != std::string::npos;
}

// Tries the listed cases in turn and needs an exact match, case included; other text gives
// nothing. A value missing from the list can be written by toString but not read back.
template <typename Enum, std::size_t N>
std::optional<Enum> fromText(std::string_view text, const std::array<Enum, N>& cases) {
    for (Enum value : cases) {
        if (toString(value) == text) return value;
    }
    return std::nullopt;
}

} // namespace

// A figure passed in wins over the derived one, and both are clamped. With total 500, free 100,
// important availability 130 and reserve 20, the purgeable part is 130 - 100 = 30 and the used
// part 500 - 100 - 20 = 380. Availability below the free figure gives 0 purgeable, not a negative
// amount. In the initialisers the bare names mean the parameters, so no derived figure depends on
// the order in which the members are set.
VolumeSpaceLayers::VolumeSpaceLayers(std::string volumeName, std::string mountPath, std::string fileSystemFormat,
                                     std::int64_t totalBytes, std::int64_t freeImmediateBytes,
                                     std::int64_t availableImportantBytes, std::int64_t availableOpportunisticBytes,
                                     std::optional<std::int64_t> purgeableImportantBytes,
                                     std::optional<std::int64_t> purgeableOpportunisticBytes,
                                     std::optional<std::int64_t> usedBytes, std::int64_t reservedBytes)
    : volumeName(std::move(volumeName)), mountPath(std::move(mountPath)), fileSystemFormat(std::move(fileSystemFormat)),
      totalBytes(clampZero(totalBytes)), freeImmediateBytes(clampZero(freeImmediateBytes)),
      availableImportantBytes(clampZero(availableImportantBytes)),
      availableOpportunisticBytes(clampZero(availableOpportunisticBytes)),
      purgeableImportantBytes(clampZero(purgeableImportantBytes.value_or(availableImportantBytes - freeImmediateBytes))),
      purgeableOpportunisticBytes(
          clampZero(purgeableOpportunisticBytes.value_or(availableOpportunisticBytes - freeImmediateBytes))),
      usedBytes(clampZero(usedBytes.value_or(totalBytes - freeImmediateBytes - clampZero(reservedBytes)))),
      reservedBytes(clampZero(reservedBytes)) {}

// Without an id, the mount path and name form one: "/" and "snap" give "/::snap", so equal names
// on two volumes stay distinct. Members are set in their order of declaration, so id must be
// declared before name and mountPath, whose parameters are moved from. For the same reason the
// Time Machine test reads this->name, the member, which must be declared before isTimeMachine. An
// explicit flag, even false, overrides the test on the name.
SnapshotDetail::SnapshotDetail(std::optional<std::string> id, std::string name, std::string mountPath,
                               std::optional<std::string> creationDateLabel, std::optional<std::string> xid,
                               std::optional<std::int64_t> purgeableBytes, std::optional<bool> isTimeMachine)
    : id(id.value_or(mountPath + "::" + name)), name(std::move(name)), mountPath(std::move(mountPath)),
      creationDateLabel(std::move(creationDateLabel)), xid(std::move(xid)), purgeableBytes(purgeableBytes),
      isTimeMachine(isTimeMachine.value_or(containsTimeMachine(this->name))) {}

// These titles serve both for display and as the keys of systemDataCategoryKindFromString. The
// switch has no default, so compilers that check enum switches can point out a kind added without
// a title; a value outside the enum gives an empty text.
std::string_view toString(SystemDataCategoryKind kind) {
    switch (kind) {
    case SystemDataCategoryKind::apfsSnapshots: return "APFS Local Snapshots & Time Machine";
    case SystemDataCategoryKind::purgeableSpace: return "macOS Purgeable & Auto-Evictable Space";
    case SystemDataCategoryKind::appleAppBloat: return "Apple App Bloat (Messages, Mail, Photos, Simulators, Backups)";
    case SystemDataCategoryKind::systemCachesAndVM: return "Caches, Logs, Temp & macOS Swap/Sleepimage";
    case SystemDataCategoryKind::ghostOpenFiles: return "Ghost Space (Unlinked Open Files)";
    case SystemDataCategoryKind::tccUnscannedGap: return "Protected / Unscanned System & TCC Space";
    }
    return {};
}

// Kept apart from toString, so this wording can change without affecting how a kind is read back.
std::string_view systemDataExplanation(SystemDataCategoryKind kind) {
    switch (kind) {
    case SystemDataCategoryKind::apfsSnapshots:
        return "macOS keeps local APFS snapshots for Time Machine and updates. Deleted files stay pinned inside snapshots "
               "until thinned or expired.";
    case SystemDataCategoryKind::purgeableSpace:
        return "Cached files, local iCloud copies, and APFS reclaimable blocks that macOS evicts automatically when apps "
               "request disk space. Overlaps with Used Space.";
    case SystemDataCategoryKind::appleAppBloat:
        return "Messages attachments, Mail downloads, Photos caches, iOS device backups, and Xcode Simulator/DerivedData "
               "are grouped under macOS System Data.";
    case SystemDataCategoryKind::systemCachesAndVM:
        return "User caches, diagnostic logs, temporary Darwin directories, and macOS virtual memory swap/sleepimage "
               "files.";
    case SystemDataCategoryKind::ghostOpenFiles:
        return "Files deleted in Finder while a running process still holds an open file descriptor (nlink == 0). "
               "Blocks free up as soon as that process closes or restarts.";
    case SystemDataCategoryKind::tccUnscannedGap:
        return "Sealed macOS system volumes, Spotlight/TCC-restricted folders, and storage outside the current scan "
               "scope.";
    }
    return {};
}

// Searches allSystemDataCategoryKinds, so a new kind must be in that list to be readable.
std::optional<SystemDataCategoryKind> systemDataCategoryKindFromString(std::string_view text) {
    return fromText(text, allSystemDataCategoryKinds);
}

std::string_view toString(SystemDataSafetyLevel level) {
    switch (level) {
    case SystemDataSafetyLevel::safeRebuildable: return "Safe Rebuildable";
    case SystemDataSafetyLevel::reviewRequired: return "Review Required";
    case SystemDataSafetyLevel::readOnlySystem: return "Read-Only System";
    }
    return {};
}

// The levels are listed by hand: a new one needs an entry here as well as a case in toString.
std::optional<SystemDataSafetyLevel> systemDataSafetyLevelFromString(std::string_view text) {
    return fromText(text, std::array{SystemDataSafetyLevel::safeRebuildable, SystemDataSafetyLevel::reviewRequired,
                                     SystemDataSafetyLevel::readOnlySystem});
}

// Unlike the titles of kinds and levels, these texts are plain identifiers spelled like the enum
// values.
std::string_view toString(SystemDataAction action) {
    switch (action) {
    case SystemDataAction::thinSnapshots: return "thinSnapshots";
    case SystemDataAction::openInFinder: return "openInFinder";
    case SystemDataAction::stageSafeCache: return "stageSafeCache";
    case SystemDataAction::openFullDuviAccess: return "openFullDuviAccess";
    case SystemDataAction::quitProcessHint: return "quitProcessHint";
    case SystemDataAction::none: return "none";
    }
    return {};
}

// The text "none" gives SystemDataAction::none, while unknown text gives an empty optional;
// callers must keep the two apart.
std::optional<SystemDataAction> systemDataActionFromString(std::string_view text) {
    return fromText(text, std::array{SystemDataAction::thinSnapshots, SystemDataAction::openInFinder,
                                     SystemDataAction::stageSafeCache, SystemDataAction::openFullDuviAccess,
                                     SystemDataAction::quitProcessHint, SystemDataAction::none});
}

} // namespace duvi
