#pragma once

namespace duvi {

/// The processors this process may run on: the count of its CPU affinity mask
/// (what `nproc` reports, and less than the machine's count inside a cpuset),
/// or the online count where the mask cannot be read. At least 1.
unsigned availableProcessorCount();

/// Runs the calling thread `steps` nice levels below where it runs now (at
/// most to the lowest level): bulk work started for the user that must not
/// keep an interactive thread, or the display server drawing its window,
/// waiting for a processor. Best effort; a refusal changes nothing.
void lowerCurrentThreadPriority(int steps);

} // namespace duvi
