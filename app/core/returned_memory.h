#pragma once

namespace mossgate {

// Hands the allocator's free pages back to the system. glibc keeps the
// memory of freed blocks for reuse, in the main heap and in one arena per
// thread that allocated, and returns it only from the top of the main heap
// by itself. So memory freed in the middle (the parse tree of a large
// manifest, the buffers of a finished track's decoding threads) would stay
// resident, and a process playing for hours would grow with every track.
// Costs a few milliseconds; does nothing where the C library has no such call.
void returnFreedMemory();

} // namespace mossgate
