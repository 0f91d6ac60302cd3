// The process heap as the system sees it.
#pragma once

#include <cstddef>
#include <vector>

namespace ky {

// Hands the heap's free pages back to the system, so that a large
// structure freed now does not keep its pages in the resident set of a
// process whose next peak lies elsewhere. No effect where the allocator
// offers no such call.
void returnFreeHeapPages();

// Asks the system to back the whole 2 MiB pages inside [data, data + bytes)
// with huge pages when they are first touched: a large fresh buffer then
// costs one page fault per 2 MiB instead of one per 4 KiB. Call it before
// the buffer is filled; pages already touched stay as they are. Buffers
// under 32 MiB are left alone: the heap keeps those inside mappings it
// shares with others, where the advice splits the mapping and outlives the
// buffer, and marking them made a system build no quicker. Systems without
// such a call are left alone too. Contents never change.
void adviseHugePages(void* data, size_t bytes);

// The same for a vector's whole capacity.
template <class T> void adviseHugePages(std::vector<T>& v)
{
    adviseHugePages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace ky
