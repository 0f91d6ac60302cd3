// Closing the gaps of a list that marks removed entries null, so that a
// removal costs only itself: the entries left keep their order, and each is
// told its new index (the place a later removal finds it by).
#pragma once

#include <cstddef>
#include <vector>

namespace ky {

template <class T, class SetIndex> void closeGaps(std::vector<T*>& items, SetIndex&& setIndex)
{
    size_t kept = 0;
    for (T* item : items) {
        if (!item)
            continue;
        setIndex(*item, kept);
        items[kept++] = item;
    }
    items.resize(kept);
}

}  // namespace ky
