// The process heap as the system sees it.
#pragma once

namespace ky {

// Hands the heap's free pages back to the system, so that a large
// structure freed now does not keep its pages in the resident set of a
// process whose next peak lies elsewhere. No effect where the allocator
// offers no such call.
void returnFreeHeapPages();

}  // namespace ky
