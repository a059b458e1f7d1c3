#pragma once

namespace duvi {

/// The processors this process may run on: the count of its CPU affinity mask
/// (what `nproc` reports, and less than the machine's count inside a cpuset),
/// or the online count where the mask cannot be read. At least 1.
unsigned availableProcessorCount();

} // namespace duvi
