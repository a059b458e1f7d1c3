#pragma once
// For tests only: a call at the moments where the disk can change between a
// removal's checks and the removal itself, so a suite can change it there.
// Set it while no removal runs.
#include <functional>
#include <string>

namespace duvi::SafeFileOperations {

enum class PremiseStep {
    /// An item's own premise was checked on disk and holds; a removal that
    /// rests on a kept copy waits for its turn next. The path is the item's
    /// as the caller gave it.
    premiseChecked,
    /// A delete's byte comparison has compared one more chunk of the item
    /// with its kept copy; the path is the kept copy's.
    comparedChunk,
    /// A redundant copy's kept copy was checked and holds, and the item is
    /// about to be moved or removed; the path is the item's as the caller gave it.
    keptCopyChecked,
};

using PremiseStepHook = std::function<void(PremiseStep step, const std::string& path)>;

/// Replaces the hook (an empty one removes it) and returns the previous one.
PremiseStepHook replacePremiseStepHookForTesting(PremiseStepHook hook);

/// Calls the hook, when one is set.
void reachPremiseStep(PremiseStep step, const std::string& path);

} // namespace duvi::SafeFileOperations
