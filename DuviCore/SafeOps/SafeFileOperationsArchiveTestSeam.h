#pragma once
// For tests only: a call at the two moments where an item being archived can
// change under the archive, so a suite can change it there. Set it while no
// archive is written.
#include <functional>
#include <string>

namespace duvi::SafeFileOperations {

enum class ArchiveStep {
    /// A file's status has been taken (its size declared) and its bytes are
    /// about to be read; the path is the file's.
    beforeReadingFile,
    /// The archive is complete and in place, and the items are about to go to
    /// the Trash; the path is the archive's.
    beforeTrashing,
};

using ArchiveStepHook = std::function<void(ArchiveStep step, const std::string& path)>;

/// Replaces the hook (an empty one removes it) and returns the previous one.
ArchiveStepHook replaceArchiveStepHookForTesting(ArchiveStepHook hook);

} // namespace duvi::SafeFileOperations
