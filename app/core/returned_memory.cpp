/*
 * Calls glibc's malloc_trim with no padding; elsewhere compiles to nothing.
 */
#include "core/returned_memory.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace mossgate {

void returnFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace mossgate
