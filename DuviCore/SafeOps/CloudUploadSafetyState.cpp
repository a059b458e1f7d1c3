/*
 * Holds the process's one set of cloud readers and turns what they report into a state that tells
 * whether an item's local copy may go. inspect merges the caller's tags with the reported ones,
 * hasPinnedMetadata adds the item's own tags and its pin attribute, and
 * hasIncompleteOrFailedUpload judges the upload fields.
 */
#include "SafeOps/CloudUploadSafetyState.h"

#include <sys/xattr.h>

#include <mutex>
#include <stdexcept>

#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/SafeFileOperationsFileManager.h"

namespace duvi {

namespace {

std::mutex platformLock;

// Built on first use, so it depends on no order among static initialisers.
CloudPlatform& platformStorage() {
    static CloudPlatform platform = CloudPlatform::defaults();
    return platform;
}

} // namespace

CloudPlatform CloudPlatform::defaults() {
    CloudPlatform platform;
    platform.readUbiquitousValues = [](const std::string& path) -> std::optional<UbiquitousValues> {
        UbiquitousValues values;
        values.tagNames = SafeFileOperations::finderTags(path);
        return values;
    };
    platform.isUbiquitousItem = [](const std::string&) -> std::optional<bool> { return std::nullopt; };
    platform.isDataless = [](const std::string&) { return false; };
    platform.evict = [](const std::string&) {
        throw std::runtime_error("Cloud eviction is not available on this system: no cloud provider manages this item.");
    };
    return platform;
}

const CloudPlatform& CloudPlatform::current() {
    std::lock_guard guard(platformLock);
    return platformStorage();
}

void CloudPlatform::setCurrent(CloudPlatform platform) {
    std::lock_guard guard(platformLock);
    platformStorage() = std::move(platform);
}

// Comparing with a set false tells "known not uploaded" from "not known": an empty isUploaded
// passes, a false one does not. An empty error text passes too.
bool CloudUploadSafetyState::hasIncompleteOrFailedUpload() const {
    return isUploading.value_or(false) || isUploaded == std::optional<bool>(false) ||
           (uploadingError && !uploadingError->empty());
}

// The whole tag must match: " Pinned " counts, "pinned items" does not.
bool CloudUploadSafetyState::containsPinnedFinderTag(const std::vector<std::string>& tags) {
    for (const auto& tag : tags) {
        const std::string folded = UnicodeText::lowercased(UnicodeText::trimmed(tag));
        if (folded == "pinned" || folded == "keep downloaded") return true;
    }
    return false;
}

bool CloudUploadSafetyState::hasPinnedMetadata(const std::string& path, const std::vector<std::string>& additionalTags) {
    if (containsPinnedFinderTag(additionalTags)) return true;
    const std::string p = StandardPath::standardize(path);
    if (containsPinnedFinderTag(SafeFileOperations::finderTags(p))) return true;
    // A zero size asks only for the value's length, so even an empty attribute pins. A symbolic
    // link is tested itself, not its target, and a failed read counts as unpinned.
    return ::lgetxattr(p.c_str(), cloudPinAttributeName, nullptr, 0) >= 0;
}

CloudUploadSafetyState CloudUploadSafetyState::inspect(const std::string& path,
                                                       const std::optional<UbiquitousValues>& ubiquitousValues,
                                                       const std::vector<std::string>& additionalTags) {
    const std::string p = StandardPath::standardize(path);
    // Values handed in by the caller win; the platform is asked only when there are none.
    std::optional<UbiquitousValues> values = ubiquitousValues;
    if (!values) values = CloudPlatform::current().readUbiquitousValues(p);

    std::vector<std::string> tags = additionalTags;
    if (values && values->tagNames) tags.insert(tags.end(), values->tagNames->begin(), values->tagNames->end());

    CloudUploadSafetyState state;
    if (values && values->uploadingError) {
        const auto& error = *values->uploadingError;
        state.uploadingError = error.localizedDescription.empty() ? error.description : error.localizedDescription;
    }
    // Stands outside the test for values, so a pin is still found when the platform read gave
    // nothing.
    state.isPinned = hasPinnedMetadata(p, tags);
    if (values) {
        state.isUploaded = values->isUploaded;
        state.isUploading = values->isUploading;
    }
    return state;
}

} // namespace duvi
