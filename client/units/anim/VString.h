// ky::VString<Tag>: an interned name. Equal texts give the same entry, so
// names compare and hash by pointer; the entry keeps its text and the text's
// 64-bit FNV-1a hash, computed once. Each tag type has its own process-wide
// table, whose entries live until the program ends.
//
// Threads: any. Making a name from a non-empty text locks its tag's table;
// the empty name is one shared entry (hash 0) and takes no lock. Copies and
// comparisons never lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ky/StringRange.h"

namespace ky {

struct VStringEntry {
    std::string text;
    uint64_t hash = 0;
};

// FNV-1a over the bytes (offset basis 14695981039346656037, prime
// 1099511628211; each byte xored in before the multiplication).
uint64_t fnv1a64(StringRange text);

// One tag's table. Not for direct use: VString reaches it.
class VStringTable {
public:
    VStringTable();
    VStringTable(const VStringTable&) = delete;
    VStringTable& operator=(const VStringTable&) = delete;

    const VStringEntry* intern(StringRange text);
    static const VStringEntry* empty();

    struct State;

private:
    State* state;  // never freed: names outlive every user, also static ones
};

template <class Tag>
class VString {
public:
    VString() : entry(VStringTable::empty()) {}
    explicit VString(StringRange text) : entry(text.empty() ? VStringTable::empty() : table().intern(text)) {}

    const std::string& str() const { return entry->text; }
    uint64_t hash() const { return entry->hash; }
    bool empty() const { return entry == VStringTable::empty(); }
    const VStringEntry* get() const { return entry; }

    friend bool operator==(VString a, VString b) { return a.entry == b.entry; }

private:
    static VStringTable& table()
    {
        static VStringTable t;
        return t;
    }

    const VStringEntry* entry;
};

}  // namespace ky

template <class Tag>
struct std::hash<ky::VString<Tag>> {
    size_t operator()(ky::VString<Tag> v) const noexcept { return size_t(v.hash()); }
};
