#pragma once

#include <cstddef>

namespace duvi {

/// Hands the pages of freed heap memory back to the system. The allocator
/// keeps what a thread frees for that thread's next allocations, so the
/// working memory a scan's many threads let go of (tens of megabytes on a
/// large disk) stays resident until asked for. Takes milliseconds and briefly
/// holds each heap's lock: for a worker, never the GUI thread.
void returnFreedMemoryToSystem();

/// Lets all the threads of the process share at most `count` heaps. By
/// default the allocator gives each thread a heap of its own, up to eight per
/// processor, and each heap keeps megabytes of freed memory at its end, which
/// no trim returns: after a cold scan with its hundred read-ahead threads,
/// 60 to 80 MB more stayed resident. Call it first in `main`, before any
/// thread starts: the limit is fixed when the first thread asks for a heap.
void limitHeapCount(int count);

/// Maps every page of `[address, address + bytes)` ready for writing without
/// writing to it, as a first write to each would: contents stay as they are.
/// A thread that is about to fill a large new buffer is spared a page fault
/// for each of its pages when another thread has done this first. Returns
/// false where the system cannot (before Linux 5.14) or the range is not
/// writable memory of this process.
bool mapPagesForWriting(const void* address, std::size_t bytes);

} // namespace duvi
