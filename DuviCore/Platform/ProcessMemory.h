#pragma once

namespace duvi {

/// Hands the pages of freed heap memory back to the system. The allocator
/// keeps what a thread frees for that thread's next allocations, so the
/// working memory a scan's many threads let go of (tens of megabytes on a
/// large disk) stays resident until asked for. Takes milliseconds and briefly
/// holds each heap's lock: for a worker, never the GUI thread.
void returnFreedMemoryToSystem();

} // namespace duvi
