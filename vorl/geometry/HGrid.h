// ky::HGrid: the broad phase for objects given by a centre and a radius.
//
// Ten uniform grids, level L with cells of 2^L metres (1 to 512), hashed by
// cell. An object lives in one cell of the smallest level whose cell size is
// at least 2·radius + 0.0001 (level 9 for anything larger; above 512 the
// neighbour rule no longer covers every touching pair). Every non-empty cell
// has a bucket; when a bucket is created it is paired once with every bucket,
// of any level, close enough for their objects to touch, and the pairs live
// until one of the two buckets empties. collectPairs turns the buckets and
// their pairs into candidate pairs of objects, each unordered pair once;
// nothing is tested geometrically here.
//
// Empty buckets are dropped lazily, by collectPairs, so an object that leaves
// a cell and soon comes back recreates nothing.
//
// Threads: no locks; one thread at a time uses a grid.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ky/DListItem.h"
#include "ky/Vec.h"
#include "vorl/geometry/SwizzleTree.h"

namespace vorl { class AsyncParallelForDriver; }

namespace ky {

class HGrid {
public:
    static constexpr int kLevels = 10;

    struct CellKey {
        int32_t x = 0, y = 0, z = 0;
        int32_t level = 0;
        bool operator==(const CellKey&) const = default;
    };

    // The owner's handle. The grid allocates it in insert and frees it in
    // remove; a grid's destruction leaves the handles to their owners, who
    // then delete them.
    struct Object : DListItem<Object> {
        int32_t cellX = 0, cellY = 0, cellZ = 0;  // the cell it was last filed under
        uint8_t level = 0;                        // 0..9
        uint32_t tag = 0;                         // the owner's, laid out by listPairSources
        void* data = nullptr;                     // the owner's object, reported in pairs
    };

    HGrid();
    HGrid(const HGrid&) = delete;
    HGrid& operator=(const HGrid&) = delete;
    ~HGrid();

    Object* insert(const Vec3<float>& position, float radius, void* data);
    // Refiles the object for a new radius (possibly a new level) and position.
    void change(Object* object, const Vec3<float>& position, float radius);
    // True when the object was filed again (its cell changed).
    bool move(Object* object, const Vec3<float>& position);
    // Whether move would file the object again; it only reads the object.
    static bool refiles(const Object* object, const Vec3<float>& position);
    // Frees the handle. Its bucket, when left empty, stays until collectPairs.
    void remove(Object* object);

    // Appends (a.data, b.data) for every two objects in one bucket, then for
    // every two objects in paired buckets; drops empty buckets first.
    void collectPairs(std::vector<std::pair<void*, void*>>& out);

    // collectPairs in two steps, for a caller that takes the pairs on several
    // threads: listPairSources drops the empty buckets, lays out every
    // bucket's objects in slots, bucket after bucket and each bucket's in
    // list order (their data and tags side by side, so that taking the
    // pairs follows no handle), and returns how many sources of pairs there
    // are (the buckets, then the bucket pairs);
    // forEachPairIn calls f(a.data, b.data) for the pairs of sources
    // [lo, hi) (those that exist), in collectPairs' order. It only reads, so apart ranges may be
    // taken at once; the grid must not change between the two. With a
    // driver the buckets' objects are laid out in fixed runs of buckets
    // over its threads, into the same slots.
    size_t listPairSources(vorl::AsyncParallelForDriver* driver = nullptr);
    template <class F> void forEachPairIn(size_t lo, size_t hi, F&& f) const;
    // The same pairs in the same order as f(a, b) of the two objects' slots,
    // so that an owner can tell its objects by their tags, or by what it
    // laid out beside the slots, without reading them; returns how many
    // pairs it gave.
    template <class F> uint64_t forEachSlotPairIn(size_t lo, size_t hi, F&& f) const;
    // The same pairs again, a run at a time: f(a, from, to) stands for the
    // pairs (a, b) of every slot b in [from, to), in that order, so that an
    // owner can keep what it reads of a out of the loop over b. Each run is
    // non-empty; returns how many pairs the runs hold.
    template <class F> uint64_t forEachSlotRunIn(size_t lo, size_t hi, F&& f) const;
    // The listed objects' tags, by slot, as listPairSources read them.
    const uint32_t* listedTags() const { return tags_.data(); }
    size_t listedCount() const { return tags_.size(); }

    // The level for a radius, and the cell of a position at a level.
    static int levelForRadius(float radius);
    static CellKey cellOf(const Vec3<float>& position, int level);

    size_t bucketCount() const { return buckets.size(); }
    size_t bucketPairCount() const { return pairs.size(); }

private:
    // 64-bit FNV-1a of x, then each of y, z and level folded in as the
    // engine's composite keys are (ky/Hash.h), starting from x's hash.
    static uint64_t hashCellKey(int32_t x, int32_t y, int32_t z, int32_t level);

    struct Bucket {
        DListItem<Object> objects;  // list head, in arrival order
        SwizzleTree<Bucket>::Node* leaf = nullptr;
        AABB box;  // the cell: [c·s, c·s + s] on each axis
        bool dropped = false;  // set by collectPairs just before it frees the bucket
        uint32_t listed = 0;   // its place in listed_, set by listPairSources
    };
    struct CellKeyHash {
        size_t operator()(const CellKey& k) const { return size_t(hashCellKey(k.x, k.y, k.z, k.level)); }
    };

    void updateBucket(Object* object, const CellKey& cell);
    // Whether the object is filed under the cell.
    static bool filedAt(const Object& object, const CellKey& cell);
    // The bucket of the key, or null; a key whose occupancy slot is zero
    // is not looked up, since no bucket of the map folds to that slot.
    Bucket* findBucket(const CellKey& key) const;
    size_t occupancySlot(const CellKey& key) const;
    void noteBucketAdded(const CellKey& key);
    void noteBucketRemoved(const CellKey& key);
    // Pairs a new bucket with the buckets of `level` whose cells meet
    // `grown` by looking their keys up, where at most kMaxCellLookups cells
    // can: the buckets the level's tree would give, in another order. False
    // (nothing done) where the tree has to answer.
    bool pairByCells(Bucket* bucket, const AABB& grown, int level);
    static constexpr int64_t kMaxCellLookups = 64;
    void removeBucket(const CellKey& key, Bucket* bucket);

    std::unordered_map<CellKey, Bucket*, CellKeyHash> buckets;
    // Per slot, how many keys of `buckets` fold to it (occupancySlot): most
    // cells a new bucket looks up around itself are empty, and a zero slot
    // says so without hashing the key and walking the map's chain. A power
    // of two long, at least twice the buckets; it only skips lookups that
    // would find nothing, so it changes no answer and not the map's order.
    std::vector<uint32_t> occupancy_;
    int occupancyBits_ = 0;
    std::vector<Bucket*> listed_;  // the buckets in map order, made by listPairSources
    // With it, every listed bucket's objects in list order, bucket after
    // bucket, by their data and tags: those of listed_[i] in the slots
    // [slotStart_[i], slotStart_[i + 1]).
    std::vector<void*> data_;
    std::vector<uint32_t> tags_;
    std::vector<uint32_t> slotStart_;
    // A run of listed buckets' objects as one thread of listPairSources
    // laid them out, before they join data_ and tags_.
    struct ListedRun {
        std::vector<void*> data;
        std::vector<uint32_t> tags;
    };
    std::vector<ListedRun> runs_;
    std::vector<std::pair<Bucket*, Bucket*>> pairs;  // (newer, older): cells close enough to touch
    SwizzleTree<Bucket> trees[kLevels];               // one leaf per bucket of each level
};

template <class F> uint64_t HGrid::forEachSlotRunIn(size_t lo, size_t hi, F&& f) const
{
    const size_t own = listed_.size();
    hi = std::min(hi, own + pairs.size());
    const uint32_t* start = slotStart_.data();
    uint64_t given = 0;
    for (size_t i = lo; i < hi && i < own; ++i) {
        const uint32_t end = start[i + 1];
        for (uint32_t a = start[i]; a + 1 < end; ++a)
            f(a, a + 1, end);
        const uint64_t n = end - start[i];
        given += n * (n - 1) / 2;
    }
    for (size_t i = std::max(lo, own); i < hi; ++i) {
        const uint32_t x = pairs[i - own].first->listed, y = pairs[i - own].second->listed;
        const uint32_t from = start[y], to = start[y + 1];
        // A listed bucket holds an object, so no run is empty.
        for (uint32_t a = start[x]; a < start[x + 1]; ++a)
            f(a, from, to);
        given += uint64_t(start[x + 1] - start[x]) * (to - from);
    }
    return given;
}

template <class F> uint64_t HGrid::forEachSlotPairIn(size_t lo, size_t hi, F&& f) const
{
    return forEachSlotRunIn(lo, hi, [&f](uint32_t a, uint32_t from, uint32_t to) {
        for (uint32_t b = from; b < to; ++b)
            f(a, b);
    });
}

template <class F> void HGrid::forEachPairIn(size_t lo, size_t hi, F&& f) const
{
    void* const* data = data_.data();
    forEachSlotPairIn(lo, hi, [data, &f](uint32_t a, uint32_t b) { f(data[a], data[b]); });
}

}  // namespace ky
