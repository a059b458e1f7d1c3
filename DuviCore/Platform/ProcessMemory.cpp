#include "Platform/ProcessMemory.h"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

} // namespace duvi
