#pragma once
// Cloud-synced items: placeholders, upload state, and evicting local copies.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SafeOps/CloudUploadSafetyState.h"
#include "SafeOps/PartialBatchResult.h"
#include "SafeOps/SafeFileOperationsProtection.h"

namespace duvi::SafeFileOperations {

bool isDatalessCloudItem(std::string_view path);
bool isCloudUploadSafeAndUnpinned(std::string_view path,
                                  const std::optional<CloudUploadSafetyState>& overrideUploadState = std::nullopt);
/// Whether the local copy of a cloud item may be offered for removal; an
/// unknown upload state counts as unsafe.
bool isEvictableCloudItem(std::string_view path, const ProtectedPathsStore& store = ProtectedPathsStore::shared());

/// Evicts the items whose upload is complete and that are not pinned; the
/// others are skipped. `overrideUploadStates` is keyed by path.
PartialBatchResult evictLocalCloudItems(
    const std::vector<std::string>& paths,
    const std::optional<std::map<std::string, CloudUploadSafetyState>>& overrideUploadStates = std::nullopt,
    const std::function<void(const std::string&)>& evictor = {},
    const ProtectedPathsStore& store = ProtectedPathsStore::shared());

} // namespace duvi::SafeFileOperations
