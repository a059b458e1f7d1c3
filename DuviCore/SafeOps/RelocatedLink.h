#pragma once
// Whether a symbolic link is what a relocation leaves behind: a link to a
// regular file or folder that lives on another drive. Loops, devices, FIFOs,
// the root folder, a folder that holds the link itself and pseudo file
// systems (/proc, /sys ...) never are, so they are never offered for restore
// nor measured.
#include <string>

namespace duvi::RelocatedLink {

enum class Verdict {
    relocated,     ///< the target is a regular file or folder on another device than the link
    sameDevice,    ///< the target is a regular file or folder on the link's own device
    targetMissing, ///< the target does not exist (the drive it names may be disconnected)
    unusable,      ///< not a link, a loop, a special file, "/", an ancestor of the link, or a pseudo file system
};

struct Judgement {
    Verdict verdict = Verdict::unusable;
    std::string resolvedTarget; ///< the target with every link resolved (relocated and sameDevice only)
    bool targetIsFolder = false;
};

/// Judges the link at `linkPath` without opening its target for reading (a
/// FIFO or device target is never waited on).
Judgement judge(const std::string& linkPath);

} // namespace duvi::RelocatedLink
