// Evicting local copies of downloaded cloud files. Every item is checked again
// just before its eviction: protection first, then its recorded state, then
// its live metadata. Only a file whose upload the provider confirms now goes
// to the evictor; nothing is ever deleted.
#include "Platform/StandardPath.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileError.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SpaceFinders/CloudStorageInspector.h"

namespace duvi::CloudStorageInspector {

namespace {

// Evicts a batch of items one by one and sorts each outcome into the result: evicted, skipped as
// unsynced, or failed with an error and advice. evictItems passes each item through a chain of
// checks that runs from recorded facts to a fresh probe, and the first check that refuses decides
// how the item is reported. Items already without local data are passed over and appear in no
// list. A failure ends only its own item, so the batch runs to its end.
constexpr const char* systemPathGuidance = "System-protected paths cannot be evicted.";
constexpr const char* recordedProtectionGuidance = "Unpin or unlock this item before evicting its local copy.";
constexpr const char* pinnedError = "Item is pinned (Keep Downloaded).";
constexpr const char* pinnedGuidance = "Unpin or turn off Keep Downloaded in Finder before evicting this file.";
constexpr const char* missingError = "File does not exist or could not be inspected.";
constexpr const char* notRegularError = "Only regular locally downloaded cloud files can be evicted.";

std::string sacredFolderGuidance(const std::string& folder) {
    return "Unlock Sacred Folder '" + folder + "' in Settings -> Safety before evicting files inside it.";
}

} // namespace

// An empty metadataProbe or evictor selects the default probe or the platform's own eviction. The
// result's lists keep the order of items.
CloudEvictionBatchResult evictItems(const std::vector<CloudHydratedFileItem>& items,
                                    const ProtectedPathsStore& protectedStore, const MetadataProbe& metadataProbe,
                                    const Evictor& evictor) {
    CloudEvictionBatchResult result;
    const MetadataProbe probe = metadataProbe ? metadataProbe : MetadataProbe(defaultMetadataProbe);
    for (const CloudHydratedFileItem& item : items) {
        // With no guidance given, the failure record falls back to manualEvictionGuidance for the
        // item's provider.
        auto fail = [&](std::string error, std::optional<std::string> guidance = std::nullopt) {
            result.failures.emplace_back(item.fullPath, item.provider, std::move(error), std::move(guidance));
        };
        const std::string& url = item.fullPath;
        const std::string path = StandardPath::standardize(url);

        if (SafeFileOperations::isProtectedSystemPath(url)) {
            // The error object is a temporary, but it lives until the call ends, by which time its
            // text has been copied into the string parameter.
            fail(SafeFileError::protectedSystemPath(path).what(), systemPathGuidance);
            continue;
        }
        if (const auto folder = protectedStore.protectedPathConflict(path)) {
            fail(SafeFileError::userProtectedPath(path, *folder).what(), sacredFolderGuidance(*folder));
            continue;
        }
        // Inside this switch, continue moves on to the next item, while break only leaves the
        // switch and lets the item go on to the live checks.
        switch (item.safetyState.kind) {
        case CloudSyncSafetyState::Kind::uploadError:
        case CloudSyncSafetyState::Kind::unsyncedPendingUpload:
            result.skippedUnsyncedPaths.push_back(item.fullPath);
            continue;
        case CloudSyncSafetyState::Kind::sacredOrPinned:
            fail(item.safetyState.text, recordedProtectionGuidance);
            continue;
        // Nothing is stored locally, so there is nothing to free and nothing to report.
        case CloudSyncSafetyState::Kind::cloudOnlyDataless:
            continue;
        case CloudSyncSafetyState::Kind::syncedAndEvictable:
            break;
        }

        const std::optional<CloudItemMetadataSnapshot> snapshot = probe(url);
        if (!snapshot) {
            fail(missingError);
            continue;
        }
        // Comes before the pin check, so an item that is both pinned and still uploading is listed
        // as unsynced, not as a failure.
        if (snapshot->uploadSafetyState().hasIncompleteOrFailedUpload()) {
            result.skippedUnsyncedPaths.push_back(item.fullPath);
            continue;
        }
        if (snapshot->isPinned) {
            fail(pinnedError, pinnedGuidance);
            continue;
        }
        // Must precede the check for a confirmed upload: probeMetadata reads no upload state for a
        // dataless file, which would otherwise be listed as unsynced.
        if (snapshot->isDataless) continue;
        // Likewise placed before the upload check, so a folder or link gets its own error instead
        // of being taken for an unsynced file.
        if (snapshot->isSymlink || snapshot->isDirectory || !snapshot->isRegularFile) {
            fail(notRegularError);
            continue;
        }
        // The upload must be confirmed now, not merely not known to be incomplete.
        if (snapshot->ubiquitousIsUploaded != std::optional<bool>(true)) {
            result.skippedUnsyncedPaths.push_back(item.fullPath);
            continue;
        }
        try {
            if (evictor) {
                evictor(url);
            } else {
                CloudPlatform::current().evict(url);
            }
        } catch (const std::exception& error) {
            // The item is left out of evictedURLs and bytesReclaimed, and the next one is tried.
            fail(error.what());
            continue;
        } catch (...) {
            fail("The cloud provider refused to evict this item.");
            continue;
        }
        result.evictedURLs.push_back(url);
        // The snapshot was taken before the eviction, so its size still describes the local copy.
        // A recorded size of 0 with 8192 in the snapshot adds 8192.
        result.bytesReclaimed += item.localAllocatedBytes >= 1 ? item.localAllocatedBytes
                                                               : std::max<std::int64_t>(0, snapshot->localAllocatedBytes);
    }
    return result;
}

} // namespace duvi::CloudStorageInspector
