#pragma once
// The state of the whole Ollama model store: where it is, how much it holds,
// whether it was moved to another drive, and whether it may be moved now.
#include <cstdint>
#include <string>
#include <vector>

#include "Advisors/AIModelEntry.h"

namespace duvi {

struct OllamaStoreStatus {
    /// The standardised store path that was inspected.
    std::string storeURL;
    /// Something is at the store path, possibly a link whose target is away.
    bool existsOrIsSymlink = false;
    /// Allocated bytes of every regular file of the store (shared blobs once).
    std::int64_t totalBytes = 0;
    int modelCount = 0;
    AIModelOffloadState offloadState;
    /// What keeps the store busy, in the blocking detection's words.
    std::vector<std::string> blockingProcesses;
    /// Whether moving or restoring the whole store may start now.
    bool canMutateStore = false;

    bool operator==(const OllamaStoreStatus&) const = default;
};

} // namespace duvi
