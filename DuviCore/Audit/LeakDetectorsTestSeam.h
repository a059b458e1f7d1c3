#pragma once
// For tests only: replaces the check of the storage-hygiene scan that stats a
// symbolic link's target, so a suite can watch when the scan makes it. Set it
// while no scan runs.
#include <functional>
#include <string>

namespace duvi::LeakDetectors {

/// True when the target of the link at `path` is known to be missing.
using LinkTargetProbe = std::function<bool(const std::string& path)>;

/// Replaces the probe (an empty one restores the stat) and returns the previous one.
LinkTargetProbe replaceLinkTargetProbeForTesting(LinkTargetProbe probe);

} // namespace duvi::LeakDetectors
