#include "vorl/geometry/HGrid.h"

#include <algorithm>
#include <cmath>

#include "ky/Hash.h"
#include "ky/Probe.h"
#include "vorl/threads/ParallelChunks.h"

namespace ky {

namespace {

// Added to the diameter before a level is chosen, and taken off the neighbour
// reach, so that objects exactly one cell wide stay clear of the edge cases.
constexpr float kMargin = 0.0001f;

float cellSize(int level) { return float(1 << level); }

// floor(v) as a signed 32-bit cell coordinate. Beyond that range (and for
// NaN) the plain conversion would be undefined; such positions get the edge
// cell instead.
int32_t cellCoordinate(float v)
{
    float f = std::floor(v);
    if (f >= 2147483648.0f)
        return INT32_MAX;
    if (!(f >= -2147483648.0f))
        return INT32_MIN;
    return int32_t(f);
}

}  // namespace

HGrid::HGrid() : buckets(8)
{
    buckets.max_load_factor(1.0f);
}

HGrid::~HGrid()
{
    for (int i = 0; i < kLevels; ++i)
        trees[i].clear();
    pairs.clear();
    for (auto& [key, bucket] : buckets) {
        bucket->objects.unlink();
        delete bucket;
    }
}

uint64_t HGrid::hashCellKey(int32_t x, int32_t y, int32_t z, int32_t level)
{
    uint64_t h = fnv1a64(&x, sizeof x);
    h = hashFold(h, fnv1a64(&y, sizeof y));
    h = hashFold(h, fnv1a64(&z, sizeof z));
    return hashFold(h, fnv1a64(&level, sizeof level));
}

int HGrid::levelForRadius(float radius)
{
    float diameter = 2.0f * radius + kMargin;
    for (int level = 0; level < kLevels - 1; ++level)
        if (cellSize(level) >= diameter)
            return level;
    return kLevels - 1;
}

HGrid::CellKey HGrid::cellOf(const Vec3<float>& position, int level)
{
    float inv = 1.0f / cellSize(level);  // exact: a power of two
    return {cellCoordinate(position.x * inv), cellCoordinate(position.y * inv), cellCoordinate(position.z * inv),
            level};
}

HGrid::Object* HGrid::insert(const Vec3<float>& position, float radius, void* data)
{
    Object* object = new Object;
    object->level = uint8_t(levelForRadius(radius));
    object->data = data;
    updateBucket(object, cellOf(position, object->level));
    return object;
}

void HGrid::change(Object* object, const Vec3<float>& position, float radius)
{
    static const uint32_t zone = probe::registerZoneName("ky::HGrid::change");
    probe::ScopedZone scope(zone);
    int level = levelForRadius(radius);
    if (level != object->level) {
        object->unlink();
        object->level = uint8_t(level);
    }
    move(object, position);
}

bool HGrid::filedAt(const Object& object, const CellKey& cell)
{
    return object.isLinked() && cell.x == object.cellX && cell.y == object.cellY && cell.z == object.cellZ;
}

bool HGrid::refiles(const Object* object, const Vec3<float>& position)
{
    return !filedAt(*object, cellOf(position, object->level));
}

bool HGrid::move(Object* object, const Vec3<float>& position)
{
    CellKey cell = cellOf(position, object->level);
    if (filedAt(*object, cell))
        return false;
    updateBucket(object, cell);
    return true;
}

void HGrid::remove(Object* object)
{
    object->unlink();
    delete object;
}

size_t HGrid::occupancySlot(const CellKey& key) const
{
    uint64_t h = uint64_t(uint32_t(key.x)) * 0x9e3779b97f4a7c15ull;
    h ^= uint64_t(uint32_t(key.y)) * 0xc2b2ae3d27d4eb4full;
    h ^= uint64_t(uint32_t(key.z)) * 0x165667b19e3779f9ull;
    h ^= uint64_t(uint32_t(key.level)) * 0x85ebca77c2b2ae63ull;
    h ^= h >> 29;
    return size_t((h * 0xbf58476d1ce4e5b9ull) >> (64 - occupancyBits_));
}

HGrid::Bucket* HGrid::findBucket(const CellKey& key) const
{
    if (occupancy_.empty() || occupancy_[occupancySlot(key)] == 0)
        return nullptr;
    auto found = buckets.find(key);
    return found != buckets.end() ? found->second : nullptr;
}

void HGrid::noteBucketAdded(const CellKey& key)
{
    if (buckets.size() * 2 > occupancy_.size()) {
        // Refolded from the map: each of its keys counts once.
        occupancyBits_ = std::max(occupancyBits_ + 1, 12);
        occupancy_.assign(size_t(1) << occupancyBits_, 0);
        for (const auto& entry : buckets)
            ++occupancy_[occupancySlot(entry.first)];
        return;  // the new key is in the map already
    }
    ++occupancy_[occupancySlot(key)];
}

void HGrid::noteBucketRemoved(const CellKey& key) { --occupancy_[occupancySlot(key)]; }

void HGrid::updateBucket(Object* object, const CellKey& cell)
{
    static const uint32_t zone = probe::registerZoneName("ky::HGrid::updateBucket");
    probe::ScopedZone scope(zone);
    if (object->isLinked() && cell.x == object->cellX && cell.y == object->cellY && cell.z == object->cellZ)
        return;
    object->cellX = cell.x;
    object->cellY = cell.y;
    object->cellZ = cell.z;
    CellKey key{cell.x, cell.y, cell.z, object->level};
    if (Bucket* found = findBucket(key)) {
        object->unlink();
        object->insertBefore(&found->objects);
        return;
    }

    static const uint32_t createZone = probe::registerZoneName("ky::HGrid::updateBucket create new bucket");
    probe::ScopedZone createScope(createZone);
    int level = key.level;
    float s = cellSize(level);
    Bucket* bucket = new Bucket;
    bucket->box = {{float(cell.x) * s, float(cell.y) * s, float(cell.z) * s},
                   {float(cell.x) * s + s, float(cell.y) * s + s, float(cell.z) * s + s}};
    buckets.emplace(key, bucket);
    noteBucketAdded(key);

    // The bucket is not in its tree yet, so it never pairs with itself.
    for (int i = 0; i < kLevels; ++i) {
        if (trees[i].empty())
            continue;
        float reach = (cellSize(i) + s) * 0.5f - kMargin;
        AABB grown = {bucket->box.min - Vec3<float>{reach, reach, reach}, bucket->box.max + Vec3<float>{reach, reach, reach}};
        if (pairByCells(bucket, grown, i))
            continue;
        trees[i].queryBox(
            grown,
            [this, bucket](Bucket* other) {
                pairs.emplace_back(bucket, other);
                return true;
            },
            ~0u);
    }
    bucket->leaf = trees[level].insert(bucket->box, bucket, ~0u);
    object->unlink();
    object->insertBefore(&bucket->objects);
}

bool HGrid::pairByCells(Bucket* bucket, const AABB& grown, int level)
{
    // Within 2^23 cells of the origin a cell's box, n·t to n·t + t, is exact,
    // so the cells whose boxes meet the grown box are the n with
    // n·t + t >= min and n·t <= max on each axis, found here exactly.
    constexpr double kExact = double(1 << 23);
    const float t = cellSize(level);
    int32_t lo[3], hi[3];
    int64_t cells = 1;
    for (int a = 0; a < 3; ++a) {
        const float gmin = grown.min[a], gmax = grown.max[a];
        const double l = std::floor(double(gmin) / t) - 1, h = std::floor(double(gmax) / t) + 1;
        if (!(l >= -kExact && h <= kExact))
            return false;  // far out or not finite: the tree decides
        lo[a] = int32_t(l);
        hi[a] = int32_t(h);
        while (lo[a] <= hi[a] && !(float(lo[a]) * t + t >= gmin))
            ++lo[a];
        while (hi[a] >= lo[a] && !(gmax >= float(hi[a]) * t))
            --hi[a];
        cells *= int64_t(hi[a]) - lo[a] + 1;
    }
    if (cells > kMaxCellLookups)
        return false;
    for (int32_t z = lo[2]; z <= hi[2]; ++z)
        for (int32_t y = lo[1]; y <= hi[1]; ++y)
            for (int32_t x = lo[0]; x <= hi[0]; ++x) {
                Bucket* found = findBucket(CellKey{x, y, z, level});
                if (found && found != bucket)
                    pairs.emplace_back(bucket, found);
            }
    return true;
}

void HGrid::removeBucket(const CellKey& key, Bucket* bucket)
{
    trees[key.level].remove(bucket->leaf);
    bucket->leaf = nullptr;
    bucket->dropped = true;  // its pairs go in one pass, in collectPairs
}

void HGrid::collectPairs(std::vector<std::pair<void*, void*>>& out)
{
    forEachPairIn(0, listPairSources(), [&out](void* a, void* b) { out.emplace_back(a, b); });
}

size_t HGrid::listPairSources(vorl::AsyncParallelForDriver* driver)
{
    std::vector<Bucket*> dropped;
    listed_.clear();
    listed_.reserve(buckets.size());
    for (auto it = buckets.begin(); it != buckets.end();) {
        Bucket* bucket = it->second;
        if (bucket->objects.empty()) {
            removeBucket(it->first, bucket);
            noteBucketRemoved(it->first);
            dropped.push_back(bucket);
            it = buckets.erase(it);
            continue;
        }
        listed_.push_back(bucket);
        ++it;
    }
    // Removing every dropped bucket's pairs at once keeps the others in order,
    // exactly as removing them bucket by bucket would.
    if (!dropped.empty())
        std::erase_if(pairs, [](const std::pair<Bucket*, Bucket*>& p) { return p.first->dropped || p.second->dropped; });
    for (Bucket* b : dropped)
        delete b;
    const size_t n = listed_.size();
    slotStart_.resize(n + 1);
    // Each run of buckets walks its objects into a list of its own, each
    // bucket's slots counted from the run's start; the runs then join in
    // order and their buckets' starts move up by what came before, so the
    // slots are the ones a walk of every bucket in order gives. The walk
    // waits on each object's line, one after the other along a bucket's
    // list: the runs wait side by side.
    constexpr size_t kRunBuckets = 512;
    runs_.resize(std::max(runs_.size(), chunkCount(n, kRunBuckets)));
    auto layOut = [this](size_t run, size_t begin, size_t end) {
        ListedRun& out = runs_[run];
        out.data.clear();
        out.tags.clear();
        for (size_t i = begin; i < end; ++i) {
            Bucket* bucket = listed_[i];
            bucket->listed = uint32_t(i);
            slotStart_[i] = uint32_t(out.data.size());
            for (auto* o = bucket->objects.nextItem(); o != &bucket->objects; o = o->nextItem()) {
                out.data.push_back(o->item()->data);
                out.tags.push_back(o->item()->tag);
            }
        }
    };
    forEachChunk(driver, n, kRunBuckets, layOut);
    size_t slots = 0;
    for (size_t r = 0, runCount = chunkCount(n, kRunBuckets); r < runCount; ++r)
        slots += runs_[r].data.size();
    data_.resize(slots);
    tags_.resize(slots);
    size_t at = 0;
    for (size_t r = 0, runCount = chunkCount(n, kRunBuckets); r < runCount; ++r) {
        const ListedRun& run = runs_[r];
        for (size_t i = r * kRunBuckets, end = std::min(n, i + kRunBuckets); i < end; ++i)
            slotStart_[i] += uint32_t(at);
        std::copy(run.data.begin(), run.data.end(), data_.begin() + ptrdiff_t(at));
        std::copy(run.tags.begin(), run.tags.end(), tags_.begin() + ptrdiff_t(at));
        at += run.data.size();
    }
    slotStart_[n] = uint32_t(at);
    return n + pairs.size();
}

}  // namespace ky
