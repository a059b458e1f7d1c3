#pragma once
// What a destructive batch reports: the items that succeeded, the first
// failure, the items refused because their finding no longer holds, and the
// items whose action failed.
#include <optional>
#include <string>
#include <vector>

namespace duvi::SafeFileOperations {

/// An item a batch left in place, and why.
struct ItemLeftInPlace {
    std::string path;   ///< the caller's path
    std::string reason; ///< the sentence naming the item
    bool operator==(const ItemLeftInPlace&) const = default;
};
/// An item left in place because the finding it was chosen by no longer
/// holds on disk (FindingPremise).
using RefusedItem = ItemLeftInPlace;
/// An item whose action was tried and failed ("'c.bin' could not be moved to
/// the Trash: Invalid argument.").
using FailedItem = ItemLeftInPlace;

struct PartialBatchResult {
    /// The caller's paths of the items that succeeded, in the order handled.
    std::vector<std::string> succeededURLs;
    /// The first failure's text; absent when every item succeeded.
    std::optional<std::string> failedError;
    /// The items whose premise no longer held, in the order handled; each is
    /// also a failure (the first one's reason may be `failedError`).
    std::vector<RefusedItem> refused;
    /// The items that failed for any other reason, in the order handled; the
    /// first one's failure may be `failedError`, in the batch's own words.
    std::vector<FailedItem> failed;

    bool operator==(const PartialBatchResult&) const = default;
};

} // namespace duvi::SafeFileOperations
