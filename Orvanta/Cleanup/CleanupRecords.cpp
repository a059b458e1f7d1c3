// The texts, measurements and ledger records the cleanup flows share.
#include "Cleanup/CleanupFlowInternal.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "Platform/DisplayName.h"
#include "Platform/StandardPath.h"

namespace orvanta::cleanup {

using namespace duvi;

namespace {

// Items past the limit are dropped without a mark: three paths with a limit of 2 give the first
// two and one separator. An empty list gives an empty text.
std::string joined(const std::vector<std::string>& items, std::size_t limit, const char* separator) {
    std::string text;
    for (std::size_t i = 0; i < items.size() && i < limit; ++i) text += (i == 0 ? "" : separator) + items[i];
    return text;
}

} // namespace

// Builds one part for each kind of block that has entries, in a fixed order, and joins them with
// bullets. A check without blocks would yield the bare prefix, so callers test for hard blocks
// first.
std::string hardBlockMessage(const SafeFileOperations::PreflightCheckResult& check) {
    std::vector<std::string> parts;
    if (!check.blockedProtectedPaths.empty()) {
        parts.push_back("System path protected: " + joined(check.blockedProtectedPaths, 2, ", "));
    }
    if (!check.blockedUserProtectedPaths.empty()) {
        parts.push_back("Sacred Folder locked: " + joined(check.blockedUserProtectedPaths, 2, ", "));
    }
    if (!check.blockedTrashPaths.empty()) {
        std::vector<std::string> shown;
        for (const std::string& path : check.blockedTrashPaths) shown.push_back(DisplayName::visible(path));
        parts.push_back("In the Trash (restore first): " + joined(shown, 2, ", "));
    }
    if (!check.runningAppConflicts.empty()) {
        // The count doubles as the limit, so every running app is named, unlike the path lists,
        // which stop at two.
        const std::size_t apps = check.runningAppConflicts.size();
        parts.push_back((apps == 1 ? "Running app: " : "Running apps: ") + joined(check.runningAppConflicts, apps, ", ") +
                        " \u2014 quit first");
    }
    return "Blocked by Pre-Flight Safety Check: " + joined(parts, parts.size(), " \u2022 ");
}

SizeMap measureAllocatedBytes(const TextList& paths) {
    SizeMap sizes;
    for (const std::string& path : paths) {
        struct stat info {};
        // A path that can't be read or is a folder gets no entry, and ledgerEntry then adds no
        // bytes for it. As lstat doesn't follow links, a symbolic link counts with its own blocks,
        // not its target's.
        if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
        // st_blocks counts units of 512 bytes, so 8 blocks give 4096 whatever the file's length.
        // The key is standardised because ledgerEntry looks sizes up that way.
        sizes[StandardPath::standardize(path)] = std::max<std::int64_t>(0, static_cast<std::int64_t>(info.st_blocks) * 512);
    }
    return sizes;
}

OperationLedgerEntry ledgerEntry(SafeOperationKind kind, std::string summary, const TextList& succeeded,
                                 const SizeMap& sizes, std::chrono::system_clock::time_point now) {
    // An item inside a measured folder of the same operation went with it, and
    // its bytes are already in the folder's.
    std::unordered_set<std::string> measured;
    for (const std::string& path : succeeded) {
        if (std::string key = StandardPath::standardize(path); sizes.count(key) > 0) measured.insert(std::move(key));
    }
    const auto insideMeasured = [&measured](const std::string& path) {
        // Climbs from the parent, so a path never counts as inside itself; the walk ends before
        // testing the root.
        for (std::string folder = StandardPath::parentPath(path); folder.size() > 1; folder = StandardPath::parentPath(folder)) {
            if (measured.count(folder) > 0) return true;
        }
        return false;
    };
    std::int64_t bytes = 0;
    std::unordered_set<std::string> counted;
    for (const std::string& path : succeeded) {
        std::string key = StandardPath::standardize(path);
        const auto found = sizes.find(key);
        // The insert comes last because it moves the key, which the tests before it still read.
        // With sizes of 100 for /a and 30 for /a/b, both succeeded, the sum is 100; a path listed
        // twice adds its bytes once.
        if (found == sizes.end() || insideMeasured(key) || !counted.insert(std::move(key)).second) continue;
        bytes += found->second;
    }
    // Counts the list as given, so nested, repeated and unmeasured items are included even where
    // they add no bytes.
    std::int64_t itemCount = static_cast<std::int64_t>(succeeded.size());
    return OperationLedgerEntry(LedgerUUID::random(), std::chrono::time_point_cast<std::chrono::seconds>(now), kind,
                                std::move(summary), itemCount, bytes, succeeded, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt);
}

std::vector<OperationLedgerEntry> record(OperationLedgerStore& store, const OperationLedgerEntry& entry,
                                         std::optional<std::string>& failure) {
    // A failed append doesn't end the call: the text goes to the caller and the ledger is still
    // read back. On success the failure keeps the value it came with.
    try {
        store.append(entry);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    return store.loadEntries();
}

SafeFileOperations::RelocationLedgerNote relocationNote(OperationLedgerStore& store, const WallClock& clock,
                                                        std::function<std::string(const RelocatedItemRecord&)> summaryFor) {
    // The note holds the store by address, so the store must outlive it, while the clock and the
    // summary maker are copied in. The time is read when the entry is made, not when the note is.
    return {&store, [clock, summaryFor = std::move(summaryFor)](const RelocatedItemRecord& record) {
                const auto now = std::chrono::time_point_cast<std::chrono::seconds>(clock());
                return OperationLedgerEntry(LedgerUUID::random(), now, SafeOperationKind::symlinkRelocate,
                                            summaryFor(record), 1, record.bytesMoved,
                                            {record.symlinkPath, record.targetPath}, std::nullopt, record, std::nullopt,
                                            std::nullopt);
            }};
}

SafeFileOperations::RestoreLedgerNote restoreNote(OperationLedgerStore& store, const LedgerUUID& id,
                                                  const WallClock& clock) {
    return {&store, id, [clock] { return std::chrono::time_point_cast<std::chrono::seconds>(clock()); }};
}

} // namespace orvanta::cleanup
