/*
 * Numbers names in order of first lookup: size() is read before insertion, so new names get 0, 1,
 * 2.
 */
#include "vorl/render/ParameterLayout.h"

namespace vorl {

int32_t ParameterLayout::getSlot(ky::StringRange name)
{
    std::lock_guard lock(mutex);
    auto [it, added] = slots.try_emplace(name.toString(), int32_t(slots.size()));
    return it->second;
}

int32_t ParameterLayout::size() const
{
    std::lock_guard lock(mutex);
    return int32_t(slots.size());
}

}  // namespace vorl
