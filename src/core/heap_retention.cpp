#include "core/heap_retention.h"

#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void limit_heap_retention() {
#if defined(__GLIBC__)
    // A fixed threshold also stops glibc from raising it after a large free.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_ARENA_MAX, 2);
#endif
}
