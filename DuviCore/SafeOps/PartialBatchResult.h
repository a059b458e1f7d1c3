#pragma once
// What a destructive batch reports: the items that succeeded, the first
// failure, and the items refused because their finding no longer holds.
#include <optional>
#include <string>
#include <vector>

namespace duvi::SafeFileOperations {

/// An item left in place because the finding it was chosen by no longer
/// holds on disk (FindingPremise).
struct RefusedItem {
    std::string path;   ///< the caller's path
    std::string reason; ///< the sentence naming the item
    bool operator==(const RefusedItem&) const = default;
};

struct PartialBatchResult {
    /// The caller's paths of the items that succeeded, in the order handled.
    std::vector<std::string> succeededURLs;
    /// The first failure's text; absent when every item succeeded.
    std::optional<std::string> failedError;
    /// The items whose premise no longer held, in the order handled; each is
    /// also a failure (the first one's reason may be `failedError`).
    std::vector<RefusedItem> refused;

    bool operator==(const PartialBatchResult&) const = default;
};

} // namespace duvi::SafeFileOperations
