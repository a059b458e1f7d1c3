#pragma once
// Whether the cloud holds a complete copy of an item and whether the user asked
// to keep it on this machine: the facts that decide if its local copy may be
// evicted. Linux has no cloud-provider state of its own, so the readers sit
// behind CloudPlatform, whose defaults report every upload value as absent,
// no item as dataless and no item as ubiquitous, and whose evictor refuses.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duvi {

/// The ubiquitous-item values of one item, as a provider reports them.
struct UbiquitousValues {
    struct UploadError {
        std::string localizedDescription;
        std::string description;
    };
    std::optional<bool> isUploaded;
    std::optional<bool> isUploading;
    std::optional<UploadError> uploadingError;
    std::optional<std::vector<std::string>> tagNames;
};

/// The platform readers behind the cloud tests; tests replace them.
struct CloudPlatform {
    /// The four values of an item in one read; nothing when the read fails.
    std::function<std::optional<UbiquitousValues>(const std::string& path)> readUbiquitousValues;
    /// The is-ubiquitous-item value; nothing when it cannot be read.
    std::function<std::optional<bool>(const std::string& path)> isUbiquitousItem;
    /// The item is an evicted cloud stub whose content is not on the disk.
    std::function<bool(const std::string& path)> isDataless;
    /// Removes the local copy of an item; throws on failure.
    std::function<void(const std::string& path)> evict;

    /// The Linux defaults described above.
    static CloudPlatform defaults();
    /// The readers in use (the defaults unless replaced).
    static const CloudPlatform& current();
    static void setCurrent(CloudPlatform platform);
};

/// Name of the extended attribute whose presence pins an item.
inline constexpr const char* cloudPinAttributeName = "user.com.apple.fileprovider.pinned";

struct CloudUploadSafetyState {
    std::optional<bool> isUploaded;
    std::optional<bool> isUploading;
    std::optional<std::string> uploadingError;
    bool isPinned = false;

    CloudUploadSafetyState() = default;
    CloudUploadSafetyState(std::optional<bool> isUploaded, std::optional<bool> isUploading,
                           std::optional<std::string> uploadingError, bool isPinned)
        : isUploaded(isUploaded), isUploading(isUploading), uploadingError(std::move(uploadingError)),
          isPinned(isPinned) {}

    /// Uploading, known not uploaded, or carrying an error text. Absent values
    /// do not count against the item.
    bool hasIncompleteOrFailedUpload() const;
    bool isSafeAndUnpinned() const { return !hasIncompleteOrFailedUpload() && !isPinned; }

    /// Reads the state of the item at `path`; never fails.
    static CloudUploadSafetyState inspect(const std::string& path,
                                          const std::optional<UbiquitousValues>& ubiquitousValues = std::nullopt,
                                          const std::vector<std::string>& additionalTags = {});
    /// A pin tag among `additionalTags` or the item's tags, or the pin attribute.
    static bool hasPinnedMetadata(const std::string& path, const std::vector<std::string>& additionalTags = {});
    /// One tag is "pinned" or "keep downloaded" once trimmed and lower-cased.
    static bool containsPinnedFinderTag(const std::vector<std::string>& tags);

    bool operator==(const CloudUploadSafetyState&) const = default;
};

} // namespace duvi
