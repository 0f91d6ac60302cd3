/*
 * Interns texts: under the table's mutex a text is looked up by its bytes, and only a miss makes
 * an entry.
 */
#include "client/units/anim/VString.h"

#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace ky {

struct VStringTable::State {
    std::mutex mutex;
    std::unordered_map<std::string_view, std::unique_ptr<VStringEntry>> entries;  // keys view the entries' texts
};

uint64_t fnv1a64(StringRange text)
{
    uint64_t h = 14695981039346656037ull;
    for (char c : text.view()) {
        // Through uint8_t, since a signed char from 0x80 up would sign-extend and flip the upper
        // 56 bits too.
        h ^= uint64_t(uint8_t(c));
        h *= 1099511628211ull;
    }
    return h;
}

VStringTable::VStringTable() : state(new State) {}

const VStringEntry* VStringTable::empty()
{
    // Its hash stays 0, whereas fnv1a64 of no bytes returns the offset basis.
    static const VStringEntry e;
    return &e;
}

const VStringEntry* VStringTable::intern(StringRange text)
{
    State* s = state;
    std::lock_guard<std::mutex> hold(s->mutex);
    auto it = s->entries.find(text.view());
    if (it != s->entries.end())
        return it->second.get();
    auto e = std::make_unique<VStringEntry>();
    e->text = text.toString();
    e->hash = fnv1a64(text);
    const VStringEntry* out = e.get();
    // The key views the heap entry's own text, not the caller's range, so it stays valid after the
    // call and across rehashes.
    s->entries.emplace(std::string_view(out->text), std::move(e));
    return out;
}

}  // namespace ky
