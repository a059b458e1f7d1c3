/*
 * Wraps glibc and Linux memory calls behind compile-time checks; where a call is not available,
 * trimming and the heap limit do nothing and page mapping reports false.
 */
#include "Platform/ProcessMemory.h"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>

namespace duvi {

void returnFreedMemoryToSystem() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

void limitHeapCount(int count) {
#if defined(__GLIBC__)
    if (count > 0) ::mallopt(M_ARENA_MAX, count);
#else
    (void)count;
#endif
}

bool mapPagesForWriting(const void* address, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
    if (!address || bytes == 0) return true;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start, so the range grows outwards: with 4096-byte pages, 100
    // bytes at 5000 become 4096 to 8192.
    const auto first = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(address) + bytes + page - 1) & ~(page - 1);
    return ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0;
#else
    (void)address;
    (void)bytes;
    return false;
#endif
}

} // namespace duvi
