// Installed application footprints and the reset and uninstall actions.
#include "Advisors/AppUninstallerEngine.h"

#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <map>
#include <numeric>

#include "Advisors/AppUninstallerEngineWalk.h"
#include "Monitoring/PropertyList.h"
#include "Platform/DisplayName.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/PathResolution.h"
#include "SafeOps/SafeFileError.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/SafeFileOperationsTrash.h"
#include "ScanEngine/FileTreeArena.h"
#include "native/orv_native.h"

namespace duvi {

// Finds application bundles, pairs each with its leftovers in the Library folders, and moves the
// caches alone or the application with its leftovers to the Trash. The scan lists the Library
// folders once, reads the bundles, sorts them by their right to claim, and then gives each Library
// entry to at most one application through a shared set of claimed paths. The resulting footprints
// are the input of the reset and uninstall actions. Both actions check protection and running
// processes again before moving anything, because a footprint can be older than the state of the
// machine.
std::string_view rawValue(AppAssociatedItemKind kind) {
    switch (kind) {
    case AppAssociatedItemKind::cacheOrState: return "Cache / Logs / Saved State";
    case AppAssociatedItemKind::appDataAndPrefs: return "Support / Container / Preferences";
    }
    // Reached only when the value is none of the enumerators, for example after a cast from a
    // number.
    return "Cache / Logs / Saved State";
}

// Searches by comparing with rawValue, so the texts are written in one place. The match is exact,
// including letter case. A new kind must be added to this list as well, or its text yields
// nullopt.
std::optional<AppAssociatedItemKind> appAssociatedItemKindFromRawValue(std::string_view text) {
    for (const auto kind : {AppAssociatedItemKind::cacheOrState, AppAssociatedItemKind::appDataAndPrefs}) {
        if (rawValue(kind) == text) return kind;
    }
    return std::nullopt;
}

namespace {

std::int64_t sumOfKind(const std::vector<AppAssociatedItem>& items, AppAssociatedItemKind kind) {
    std::int64_t total = 0;
    for (const auto& item : items) {
        if (item.kind == kind) total += item.sizeBytes;
    }
    return total;
}

} // namespace

std::int64_t InstalledAppFootprint::cacheAndStateBytes() const {
    return sumOfKind(associatedItems, AppAssociatedItemKind::cacheOrState);
}
std::int64_t InstalledAppFootprint::appDataBytes() const {
    return sumOfKind(associatedItems, AppAssociatedItemKind::appDataAndPrefs);
}
// Each item counts under its own kind, so a bundle of 500 bytes with 30 of cache and 70 of data
// gives 600. A further kind would be missing from the total until it is added here.
std::int64_t InstalledAppFootprint::totalFootprintBytes() const {
    return bundleSizeBytes + cacheAndStateBytes() + appDataBytes();
}

namespace AppUninstallerEngine {

namespace {

// The Library folders searched for leftovers, in the order they claim entries.
struct LibraryRow {
    std::string_view folder;
    std::string_view label;
    // Copied to each item found in this folder; it decides whether a reset takes the item or only
    // an uninstall that includes application data.
    AppAssociatedItemKind kind;
    // Only the bundle identifier with this suffix is tried; empty: the
    // identifier, then the name tokens.
    std::string_view identifierSuffix;
};

// Suffixes must be in lower case, because they are looked up in maps keyed by lower-cased names. A
// row with a suffix ignores the name tokens, so a bundle without an identifier gets nothing from
// it.
constexpr std::array<LibraryRow, 8> libraryRows{{
    {"Caches", "Cache", AppAssociatedItemKind::cacheOrState, ""},
    {"Logs", "Logs", AppAssociatedItemKind::cacheOrState, ""},
    {"Saved Application State", "Saved State", AppAssociatedItemKind::cacheOrState, ".savedstate"},
    {"WebKit", "WebKit Cache", AppAssociatedItemKind::cacheOrState, ""},
    {"HTTPStorages", "HTTP Storage", AppAssociatedItemKind::cacheOrState, ""},
    {"Application Support", "Application Support", AppAssociatedItemKind::appDataAndPrefs, ""},
    {"Containers", "Sandbox Container", AppAssociatedItemKind::appDataAndPrefs, ""},
    {"Preferences", "Preferences", AppAssociatedItemKind::appDataAndPrefs, ".plist"},
}};

// Name tokens that would match leftovers of unrelated programs.
constexpr std::array<std::string_view, 45> genericNameTokens{
    "clouddocs",    "mobilesync", "addressbook",         "callhistorydb", "callhistorytransactions",
    "knowledge",    "fileprovider", "syncservices",      "crashreporter", "icdd",
    "cef",          "dock",       "spotlight",           "icloud",        "coreparuet",
    "coreduet",     "differentialprivacy", "facecore",   "homekit",       "mail",
    "messages",     "notes",      "photos",              "safari",        "siri",
    "google",       "bravesoftware", "mozilla",          "firefox",       "microsoft",
    "thebrowsercompany", "arc",   "slack",               "discord",       "spotify",
    "code",         "cursor",     "jetbrains",           "docker",        "homebrew",
    "caches",       "kestrune",   "kestrunedisk",        "orvanta",       "antigravity",
};

// What the scan learns about one bundle before leftovers are shared out. All bundles have to be
// collected first, since the claiming order depends on comparing them.
struct CandidateBundle {
    std::string appPath;
    std::string fileStem; // the bundle's file name without its extension
    std::string displayName;
    std::string bundleID;
    std::string version;
    bool isProtected = false;
    bool isRunning = false;
    std::int64_t bundleBytes = 0;
    // True for paths below /Applications/ and false for the Applications folder in the home
    // directory; it serves only the claiming order.
    bool isSystemApplications = false;
};

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// A value of another type is treated like a missing key, so a malformed property list falls back
// to the caller's default.
std::optional<std::string> stringMember(const PropertyListValue& dictionary, std::string_view key) {
    const PropertyListValue* value = dictionary.find(key);
    if (value == nullptr || value->type != PropertyListValue::Type::string) return std::nullopt;
    return value->stringValue;
}

// Cuts at the last dot only: "Editor 2.1.app" becomes "Editor 2.1". A name whose only dot is its
// first character is kept whole, so the result is not empty.
std::string withoutExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Lower-cased, with only the letters and numbers kept.
std::string normalizedToken(std::string_view token) {
    const std::string lower = UnicodeText::lowercased(token);
    std::string out;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(lower.size());
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(lower.data(), i, length, c);
        // Malformed UTF-8 gives a negative code point. U8_NEXT has already advanced past it, so
        // skipping it cannot stall the loop.
        if (c < 0) continue;
        // The bytes from start to i are one complete character, so letters of several bytes are
        // copied intact. "Foo-Bar 2!" becomes "foobar2".
        if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) out.append(lower, std::size_t(start), std::size_t(i - start));
    }
    return out;
}

// The names under which the application's leftovers may be filed, as written.
std::vector<std::string> nameTokens(const CandidateBundle& candidate) {
    std::vector<std::string> tokens;
    for (const std::string& token : {candidate.displayName, candidate.fileStem}) {
        // Display name and file stem are often equal; the second is then dropped.
        if (std::find(tokens.begin(), tokens.end(), token) != tokens.end()) continue;
        // Names under four characters are too likely to equal the folder of an unrelated program.
        if (UnicodeText::characterCount(token) < 4) continue;
        const std::string normalized = normalizedToken(token);
        // The normalized form has no dots or spaces, so "com.apple.Foo" is tested as "comapplefoo"
        // and refused here.
        if (startsWith(normalized, "comapple") || startsWith(normalized, "apple")) continue;
        // The complete normalized name must equal a list entry: "Mail" is refused, while "Mailbox"
        // passes.
        if (std::find(genericNameTokens.begin(), genericNameTokens.end(), normalized) != genericNameTokens.end()) continue;
        // The token is kept as written and not normalized, since it has to equal a real folder
        // name: "Foo Bar" is later looked up as "foo bar", not "foobar".
        tokens.push_back(token);
    }
    return tokens;
}

using LibraryFolderMap = std::map<std::string, std::string>;

// Maps lower-cased entry names to real paths, which makes the lookup independent of letter case
// while the path keeps its spelling. If two names differ only in case, the later one replaces the
// earlier. A folder that gives no listing yields an empty map.
LibraryFolderMap listLibraryFolder(const std::string& folder) {
    LibraryFolderMap map;
    if (const auto names = detail::listFolder(folder, true)) {
        for (const auto& name : *names) map[UnicodeText::lowercased(name)] = StandardPath::join(folder, name);
    }
    return map;
}

// The nearest folder at or above `path` (absolute) whose name ends in ".app"
// in any letter case.
std::optional<std::string> enclosingBundle(std::string_view path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    const auto endsInApp = [](std::string_view name) {
        constexpr std::string_view suffix = ".app";
        // The name must be longer than the suffix, so a folder called just ".app" does not count
        // as a bundle.
        if (name.size() <= suffix.size()) return false;
        for (std::size_t i = 0; i < suffix.size(); ++i) {
            const char c = name[name.size() - suffix.size() + i];
            if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != suffix[i]) return false;
        }
        return true;
    };
    std::optional<std::size_t> bundleEnd;
    // Starts at 1 to step over the leading slash. After the last component start becomes
    // path.size() + 1, which ends the loop.
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t stop = path.find('/', start);
        if (stop == std::string_view::npos) stop = path.size();
        // Each match replaces the previous one, so the deepest bundle wins:
        // /Applications/Foo.app/Helpers/Bar.app/run gives the path ending in Bar.app. The end
        // offset is stored, not the name, so the result is the full path down to the bundle.
        if (endsInApp(path.substr(start, stop - start))) bundleEnd = stop;
        start = stop + 1;
    }
    if (!bundleEnd) return std::nullopt;
    return StandardPath::standardize(path.substr(0, *bundleEnd));
}

// A process belongs to an application when its program, its working folder,
// a file its command line names (a script run by an interpreter), or a file
// it holds open or mapped lies in the bundle.
std::unordered_set<std::string> runningBundleFolders() {
    std::unordered_set<std::string> result;
    constexpr int kinds = ORV_PROCESS_EXECUTABLE | ORV_PROCESS_WORKING_FOLDER | ORV_PROCESS_ARGUMENTS |
                          ORV_PROCESS_OPEN_FILES | ORV_PROCESS_MAPPED_FILES;
    // The callback is a plain function pointer and cannot capture, so the result set travels
    // through the context argument. Paths go in standardized and lower-cased, the form in which
    // RunningProcessLookup::contains looks them up; both sides must change together.
    orv_visit_process_paths(
        kinds,
        [](void* context, std::int32_t, int, const char* path) {
            if (auto bundle = enclosingBundle(path))
                static_cast<std::unordered_set<std::string>*>(context)->insert(UnicodeText::lowercased(*bundle));
            return 1;
        },
        &result);
    return result;
}

// The root folder is refused too, although it is an absolute path.
bool isAbsoluteTarget(const std::string& path) { return !path.empty() && path.front() == '/' && path != "/"; }

// Both actions refuse a protected or running application before anything moves.
void validateNotProtectedOrRunning(const InstalledAppFootprint& footprint, const std::optional<BundleIDSet>& overrideIDs,
                                   const ProtectedPathsStore& store) {
    // The flag stored by the scan is not enough: the user may have protected the path since then,
    // so the check is repeated against the current store.
    if (footprint.isProtectedApp || isProtectedApplication(footprint.bundlePath, footprint.bundleIdentifier, store)) {
        throw SafeFileError::protectedSystemPath(footprint.bundlePath);
    }
    // The stored isRunning flag is not used. Without an override the processes are read anew, so
    // an application started after the scan is noticed.
    if (runningProcessLookup(overrideIDs).contains(footprint.bundlePath, footprint.bundleIdentifier)) {
        throw SafeFileError::operationFailed("'" + DisplayName::visible(footprint.name) + "' is currently running. Quit " +
                                             DisplayName::visible(footprint.name) +
                                             " before resetting or uninstalling it.");
    }
}

// A footprint's paths are the scan's absolute paths; anything else (an empty
// or relative text would name the working folder) is refused, never trashed.
void requireAbsoluteTargets(const std::vector<std::string>& targets) {
    // One bad path throws for the complete list, and both actions call this before their first
    // move, so a refusal leaves everything in place.
    for (const auto& target : targets) {
        if (!isAbsoluteTarget(target)) {
            throw SafeFileError::operationFailed("Refusing to move '" + target +
                                                 "' to the Trash: it is not an absolute path.");
        }
    }
}

} // namespace

std::vector<std::string> defaultApplicationDirectories() {
    return {"/Applications", StandardPath::join(PlatformPaths::homeDirectory(), "Applications")};
}

std::string defaultLibraryRoot() { return StandardPath::join(PlatformPaths::homeDirectory(), "Library"); }

// Tries the bundle path as given, then with links resolved, then the identifier. A path miss
// therefore does not end the search.
bool RunningProcessLookup::contains(std::string_view bundlePath, std::string_view bundleIdentifier) const {
    // With an identifier override the path set is empty, and this skips resolving links on disk
    // for nothing.
    if (!bundlePaths.empty()) {
        const std::string standardized = StandardPath::standardize(bundlePath);
        if (bundlePaths.count(UnicodeText::lowercased(standardized))) return true;
        // Processes report their executable with every link resolved.
        const std::string resolved = PathResolution::resolvingSymlinks(standardized);
        if (resolved != standardized && bundlePaths.count(UnicodeText::lowercased(resolved))) return true;
    }
    // An empty identifier never matches, so a bundle without one cannot be taken for running
    // through an empty entry in the set.
    return !bundleIdentifier.empty() && bundleIdentifiers.count(UnicodeText::lowercased(bundleIdentifier)) > 0;
}

// Fills one half of the lookup: identifiers from the override, or bundle paths from the live
// processes. An override that is present but empty means that nothing is running, which differs
// from nullopt.
RunningProcessLookup runningProcessLookup(const std::optional<BundleIDSet>& overrideIDs) {
    RunningProcessLookup lookup;
    if (overrideIDs) {
        for (const auto& id : *overrideIDs) lookup.bundleIdentifiers.insert(UnicodeText::lowercased(id));
        return lookup;
    }
    lookup.bundlePaths = runningBundleFolders();
    return lookup;
}

// Protected by location, by the user's own list, or by identifier. The path tests come first and
// need no identifier, so they also cover bundles that have none.
bool isProtectedApplication(std::string_view bundlePath, std::string_view bundleIdentifier,
                            const ProtectedPathsStore& store) {
    if (SafeFileOperations::isProtectedSystemPath(bundlePath)) return true;
    if (store.protectedPathConflict(bundlePath)) return true;
    const std::string id = UnicodeText::lowercased(bundleIdentifier);
    // The trailing dot belongs to the prefix: "com.apple.mail" is protected, "com.applesoft.x" is
    // not. The comparison is made in lower case, so the spelling in the bundle does not matter.
    return startsWith(id, "com.apple.") || id == "com.kestrune.duvi" || id == "com.kestrune.app";
}

// Takes the size from the scanned tree when the path is in it, which spares a walk over the disk;
// without an arena, or for a path it does not hold, the folder is measured directly.
std::int64_t directoryPhysicalSize(const std::string& path, const FileTreeArena* arena, std::stop_token cancel) {
    if (arena != nullptr) {
        if (const auto id = arena->nodeIDForPath(path)) {
            // The node was looked up before this lock was taken, so its number is checked against
            // the current count before use. If it is out of range the size is 0.
            return arena->withReadLock(
                [&]() -> std::int64_t { return *id < arena->nodeCount() ? arena->node(*id).physicalSize : 0; });
        }
    }
    return detail::allocatedTreeBytes(path, true, cancel);
}

std::vector<InstalledAppFootprint> scanInstalledApps(const std::vector<std::string>& searchDirectories,
                                                     const std::string& libraryRoot, const FileTreeArena* arena,
                                                     const std::optional<BundleIDSet>& runningBundleIDsOverride,
                                                     std::stop_token cancel, const ProtectedPathsStore& store) {
    // One snapshot of the running processes serves all bundles, so they are judged against the
    // same moment and the processes are visited once.
    const RunningProcessLookup running = runningProcessLookup(runningBundleIDsOverride);

    const std::string library = StandardPath::standardize(libraryRoot);
    std::array<LibraryFolderMap, libraryRows.size()> libraryMaps;
    for (std::size_t row = 0; row < libraryRows.size(); ++row) {
        // Each Library folder is listed once here, not once per application and key; the claiming
        // loop below then only searches these maps. The index must match the row in libraryRows.
        libraryMaps[row] = listLibraryFolder(StandardPath::join(library, libraryRows[row].folder));
    }

    std::vector<CandidateBundle> candidates;
    std::unordered_set<std::string> seenBundles;
    for (const auto& directory : searchDirectories) {
        const std::string folder = StandardPath::standardize(directory);
        const auto names = detail::listFolder(folder, false);
        // A search folder that gives no listing is skipped, and the others are still scanned.
        if (!names) continue;
        for (const auto& name : *names) {
            // A cancelled scan returns an empty list, not the part done so far, so the caller must
            // look at its own token to tell it from a scan that found nothing.
            if (cancel.stop_requested()) return {};
            // The length test guards the subtraction, which would wrap around for a shorter name.
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".app") != 0) continue;
            CandidateBundle candidate;
            candidate.appPath = StandardPath::join(folder, name);
            // Keyed by the joined path, so a directory given twice in searchDirectories adds its
            // bundles once.
            if (!seenBundles.insert(candidate.appPath).second) continue;
            candidate.fileStem = withoutExtension(name);
            // The file stem stands in when Info.plist cannot be read or has neither name key. Such
            // a bundle is still listed, with an empty identifier and version.
            candidate.displayName = candidate.fileStem;
            const auto info = PropertyList::readFile(StandardPath::join(candidate.appPath, "Contents/Info.plist"));
            if (info && info->type == PropertyListValue::Type::dictionary) {
                if (auto display = stringMember(*info, "CFBundleDisplayName")) {
                    candidate.displayName = *display;
                } else if (auto bundleName = stringMember(*info, "CFBundleName")) {
                    candidate.displayName = *bundleName;
                }
                candidate.bundleID = stringMember(*info, "CFBundleIdentifier").value_or("");
                candidate.version = stringMember(*info, "CFBundleShortVersionString").value_or("");
            }
            // This and the next step need the identifier read above, so they must stay after the
            // property list.
            candidate.isProtected = isProtectedApplication(candidate.appPath, candidate.bundleID, store);
            candidate.isRunning = running.contains(candidate.appPath, candidate.bundleID);
            candidate.bundleBytes = directoryPhysicalSize(candidate.appPath, arena, cancel);
            candidate.isSystemApplications = startsWith(candidate.appPath, "/Applications/");
            candidates.push_back(std::move(candidate));
        }
    }

    // The order in which applications claim Library entries that several match.
    std::stable_sort(candidates.begin(), candidates.end(), [](const CandidateBundle& a, const CandidateBundle& b) {
        // A small running application therefore goes before a large idle one, wherever it is
        // installed. The path comes last as the tie-breaker, so the result does not depend on the
        // listing order.
        if (a.isRunning != b.isRunning) return a.isRunning;
        if (a.isSystemApplications != b.isSystemApplications) return a.isSystemApplications;
        if (a.bundleBytes != b.bundleBytes) return a.bundleBytes > b.bundleBytes;
        return a.appPath < b.appPath;
    });

    std::vector<InstalledAppFootprint> footprints;
    // Shared by all candidates: an entry that several match goes to the first in sorted order, and
    // its bytes count in one footprint only.
    std::unordered_set<std::string> claimed;
    for (const auto& candidate : candidates) {
        const std::vector<std::string> tokens = nameTokens(candidate);
        const std::string lowerID = UnicodeText::lowercased(candidate.bundleID);
        std::vector<AppAssociatedItem> items;
        for (std::size_t row = 0; row < libraryRows.size(); ++row) {
            const LibraryRow& folderRow = libraryRows[row];
            std::vector<std::string> keys;
            if (!folderRow.identifierSuffix.empty()) {
                // For the identifier com.example.Editor the Preferences row looks for
                // "com.example.editor.plist".
                if (!lowerID.empty()) keys.push_back(lowerID + std::string(folderRow.identifierSuffix));
            } else {
                // Every key is tried, so one row can give several items: Caches may hold both
                // "com.example.editor" and "Editor", and both are claimed.
                if (!lowerID.empty()) keys.push_back(lowerID);
                for (const auto& token : tokens) keys.push_back(UnicodeText::lowercased(token));
            }
            for (const auto& key : keys) {
                if (cancel.stop_requested()) return {};
                // The complete name must match. "com.example.editor" does not take
                // "com.example.editor.helper", which may belong to another program.
                const auto found = libraryMaps[row].find(key);
                if (found == libraryMaps[row].end()) continue;
                const std::string& path = found->second;
                // Also stops a repeat within one application, when two of its keys lead to the
                // same entry.
                if (claimed.count(path)) continue;
                // A protected entry is left out of the footprint altogether, so neither its size
                // nor its path reaches the reset and uninstall actions.
                if (SafeFileOperations::isProtectedSystemPath(path) || store.protectedPathConflict(path)) continue;
                claimed.insert(path);
                items.push_back({path, std::string(folderRow.label), folderRow.kind, directoryPhysicalSize(path, arena, cancel)});
            }
        }
        std::stable_sort(items.begin(), items.end(),
                         [](const AppAssociatedItem& a, const AppAssociatedItem& b) { return a.sizeBytes > b.sizeBytes; });
        // The values are given by position, so this list must follow the field order of
        // InstalledAppFootprint.
        footprints.push_back({candidate.displayName, candidate.bundleID, candidate.appPath, candidate.version,
                              candidate.bundleBytes, std::move(items), candidate.isRunning, candidate.isProtected});
    }
    // The size measurements get the same token, so a stop requested during the last of them is
    // caught here before its figures are returned.
    if (cancel.stop_requested()) return {};

    std::stable_sort(footprints.begin(), footprints.end(), [](const InstalledAppFootprint& a, const InstalledAppFootprint& b) {
        return a.totalFootprintBytes() > b.totalFootprintBytes();
    });
    return footprints;
}

// Moves only the items of the cache kind; the bundle and the application data are not among the
// targets. The protection and running checks come first, even when there turns out to be nothing
// to move.
SafeFileOperations::PartialBatchResult resetAppCachesAndState(const InstalledAppFootprint& footprint,
                                                              const std::optional<BundleIDSet>& runningBundleIDsOverride,
                                                              const ProtectedPathsStore& store) {
    validateNotProtectedOrRunning(footprint, runningBundleIDsOverride, store);
    std::vector<std::string> targets;
    for (const auto& item : footprint.associatedItems) {
        if (item.kind == AppAssociatedItemKind::cacheOrState) targets.push_back(item.path);
    }
    // Without cache items the result is empty and carries no error.
    if (targets.empty()) return {};
    requireAbsoluteTargets(targets);
    return SafeFileOperations::moveToTrashWithPartialResult(targets, store);
}

SafeFileOperations::PartialBatchResult uninstallAppToTrash(const InstalledAppFootprint& footprint, bool includeAppData,
                                                           const std::optional<BundleIDSet>& runningBundleIDsOverride,
                                                           const ProtectedPathsStore& store) {
    validateNotProtectedOrRunning(footprint, runningBundleIDsOverride, store);
    // The bundle must stay the first target, because the code below splits it from its leftovers
    // by position.
    std::vector<std::string> targets{footprint.bundlePath};
    for (const auto& item : footprint.associatedItems) {
        // With one cache item and one preferences item, includeAppData false gives two targets,
        // the bundle and the cache; true gives three.
        if (item.kind == AppAssociatedItemKind::cacheOrState || includeAppData) targets.push_back(item.path);
    }
    requireAbsoluteTargets(targets);
    namespace ops = SafeFileOperations;
    // Every target is checked first; then the bundle moves alone, and its
    // leftovers follow only once it is in the Trash: an application that
    // stays keeps its data and settings.
    const ops::ValidatedBatch bundle = ops::validateBatch({targets.front()}, ops::BatchAction::moveToTrash, store);
    const ops::ValidatedBatch leftovers = ops::validateBatch(std::vector<std::string>(targets.begin() + 1, targets.end()),
                                                             ops::BatchAction::moveToTrash, store);
    ops::PartialBatchResult result = ops::moveValidatedToTrash(bundle);
    // The bundle is still in place, so the call ends before the leftovers are touched, and the
    // error is reworded to say so.
    if (result.failedError) {
        result.failedError = "'" + DisplayName::visible(footprint.name) + "' could not be moved to the Trash (" +
                             *result.failedError + "), so none of its files were moved.";
        return result;
    }
    ops::PartialBatchResult rest = ops::moveValidatedToTrash(leftovers);
    // The bundle's entry stays ahead of its leftovers in the combined list.
    result.succeededURLs.insert(result.succeededURLs.end(), rest.succeededURLs.begin(), rest.succeededURLs.end());
    // The bundle's own error is empty at this point, so any error reported is from the leftovers.
    // The bundle is not brought back then: the caller gets the paths that moved together with the
    // error.
    result.failedError = std::move(rest.failedError);
    return result;
}

} // namespace AppUninstallerEngine
} // namespace duvi
