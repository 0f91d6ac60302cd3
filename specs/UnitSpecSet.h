// UnitSpecIndex and UnitSpecSet: the numbering of the unit specs one
// unit-type database knows, and the bit sets over it that the database
// answers with. Membership of a spec is one locked hash lookup of its
// pointer plus one bit test.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ky/BitVec.h"

class UnitSpec;

// Positions in registration order. Membership tests on the sim thread and
// the AI's workers may append a spec not seen before, so every access takes
// the index's own mutex; positions never change once given.
class UnitSpecIndex {
public:
    UnitSpecIndex() = default;
    UnitSpecIndex(const UnitSpecIndex& other);
    UnitSpecIndex& operator=(const UnitSpecIndex&) = delete;

    // The spec's position; a spec not yet in the index is appended and gets
    // the old element count.
    uint32_t indexOf(const UnitSpec* spec);
    // The spec at a position, or null beyond the end.
    const UnitSpec* specAt(uint32_t position) const;
    uint32_t size() const;

private:
    mutable std::mutex mutex;
    std::vector<const UnitSpec*> specs;  // borrowed: the spec library owns them
    std::unordered_map<const UnitSpec*, uint32_t> positions;
};

// Bit i: the spec at position i of `index` is in the set. Missing words
// count as zero. Copies share the index and keep it alive, so a copy kept
// past a reload of its database still answers (with its own generation's
// numbering) after the database has freed that generation.
struct UnitSpecSet {
    std::shared_ptr<UnitSpecIndex> index;
    ky::BitVec bits;

    bool contains(const UnitSpec* spec) const;
    bool containsPosition(uint32_t position) const;
    // Any bit set.
    bool any() const;
    int64_t count() const { return bits.countSetBits(); }
    void insertPosition(uint32_t position);

    // The expression evaluator's operations, on 32-bit words: union grows
    // this set by doubling to the other's words; intersection zeroes this
    // set's words beyond the other's; difference leaves them.
    void unite(const UnitSpecSet& other);
    void intersect(const UnitSpecSet& other);
    void subtract(const UnitSpecSet& other);
};
