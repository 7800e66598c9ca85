// Keeps a machine image that someone truncates from killing kxboard. An access beyond the
// end of a shrunken file raises SIGBUS; for a watched mapping the handler maps anonymous
// memory over the whole of it, so the access completes (on zeros) and the board goes on
// until its owner's next check finds the image truncated and stops it.
#pragma once

#include <cstddef>

namespace kxemu::guard {

// Starts watching [start, start + size); returns a slot, or -1 when every slot is taken
// (the mapping is then unguarded).
int watch(void* start, size_t size);
// Stops watching; call before the mapping is unmapped.
void unwatch(int slot);
// Whether an access to the slot's mapping has faulted since watch().
bool faulted(int slot);

}  // namespace kxemu::guard
