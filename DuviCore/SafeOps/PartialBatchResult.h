#pragma once
// What a destructive batch reports: the items that succeeded and the first failure.
#include <optional>
#include <string>
#include <vector>

namespace duvi::SafeFileOperations {

struct PartialBatchResult {
    /// The caller's paths of the items that succeeded, in the order handled.
    std::vector<std::string> succeededURLs;
    /// The first failure's text; absent when every item succeeded.
    std::optional<std::string> failedError;

    bool operator==(const PartialBatchResult&) const = default;
};

} // namespace duvi::SafeFileOperations
