// The process heap as the system sees it.
#pragma once

#include <cstddef>

namespace ky {

// Hands the heap's free pages back to the system, so that a large
// structure freed now does not keep its pages in the resident set of a
// process whose next peak lies elsewhere. No effect where the allocator
// offers no such call.
void returnFreeHeapPages();

// From now on every block of at least `bytes` is taken from the system on its
// own and handed back the moment it is freed, instead of staying in the heap
// for reuse; the allocator no longer raises that limit as large blocks come
// and go. For a process whose stages free large structures while another
// stage grows elsewhere (a planet navigated beside the next one's build),
// which would otherwise hold both. No effect where the allocator offers no
// such setting.
void giveLargeBlocksBack(size_t bytes);

}  // namespace ky
