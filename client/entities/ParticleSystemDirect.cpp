/*
 * Collects particle records in memory and copies them into the renderer's groups on commit. A
 * ParticleSystemDirect maps a key of material, technique, record type and mode to one group, and
 * the map does not own what it points at. A group holds records in one plain list and in lanes,
 * with a bit in usedLanes for each lane that has runs. Commit writes the list first, then the
 * lanes' runs merged by place. It leaves the records staged, so clear has to run before the next
 * set is staged or the old ones are written again.
 */
#include "client/entities/ParticleSystemDirect.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

#include "ky/Hash.h"

namespace vorl {

namespace {
constexpr float kFarthest = std::numeric_limits<float>::max();
constexpr int32_t kStatusMode = 3;
constexpr int32_t kIconMode = 2;
}  // namespace

// The owner's map holds a plain pointer, so a dying group takes its entry out, and only if that
// entry is still itself. A null owner means the system went first.
ParticleSystemDirectGroupBase::~ParticleSystemDirectGroupBase()
{
    if (owner) {
        auto it = owner->groups.find(groupKey);
        if (it != owner->groups.end() && it->second == this)
            owner->groups.erase(it);
    }
}

template <class T>
ParticleSystemDirectGroup<T>::ParticleSystemDirectGroup(ParticleSystemDirect* owner, uint64_t key)
    : ParticleSystemDirectGroupBase(owner, key), lanes(new Lane[DirectStagingLane::kLanes])
{
}

template <class T> void ParticleSystemDirectGroup<T>::grow(Lane& lane, size_t count)
{
    // At least doubles, so repeated appends stay cheap, yet always fits the batch: with capacity
    // 64, 60 records held and 100 to come, the largest of 128, 160 and 64 gives 160. The byte size
    // is rounded up to a multiple of 64, as aligned_alloc expects: 2000 bytes become 2048.
    const size_t capacity = std::max({lane.capacity * 2, lane.count + count, size_t(64)});
    // On cache-line bounds: a 64-byte record then fills one line, where it
    // would straddle two.
    T* records = static_cast<T*>(std::aligned_alloc(64, (capacity * sizeof(T) + 63) / 64 * 64));
    if (!records)
        throw std::bad_alloc();
    if (lane.count)
        std::memcpy(records, lane.records, lane.count * sizeof(T));
    std::free(lane.records);
    lane.records = records;
    lane.capacity = capacity;
}

template <class T> void ParticleSystemDirectGroup<T>::openRun(Lane& lane, uint64_t place, uint32_t index)
{
    // The first run marks the lane as used. The atomic or keeps bits that other lanes set at the
    // same moment, but relaxed order publishes nothing else: the records need other
    // synchronisation before they are read.
    if (lane.runs.empty())
        usedLanes.fetch_or(uint64_t(1) << index, std::memory_order_relaxed);
    lane.runs.push_back({place, lane.count});
}

template <class T> void ParticleSystemDirectGroup<T>::clearStaged()
{
    staged.clear();
    // Each pass handles the lowest set bit, and used & (used - 1) drops it: 0b1010 visits lane 1,
    // then lane 3. Unused lanes are not touched.
    for (uint64_t used = usedLanes.exchange(0, std::memory_order_relaxed); used; used &= used - 1)
        lanes[std::countr_zero(used)].clear();
}

template <class T> uint64_t ParticleSystemDirectGroup<T>::stagedCount() const
{
    uint64_t n = staged.size();
    for (uint64_t used = usedLanes.load(std::memory_order_relaxed); used; used &= used - 1)
        n += lanes[std::countr_zero(used)].count;
    return n;
}

template <class T> template <class Out> void ParticleSystemDirectGroup<T>::forEachLaneRun(Out&& out)
{
    // A merge of the used lanes' runs by their first place (each lane's
    // runs are in place order): a few lanes, a run per batch or per gap in
    // the staging entities.
    uint32_t ids[DirectStagingLane::kLanes];
    uint32_t k = 0;
    for (uint64_t used = usedLanes.load(std::memory_order_relaxed); used; used &= used - 1)
        ids[k++] = uint32_t(std::countr_zero(used));
    // One cursor per used lane, the index of its next run. The vector is a member reused between
    // calls, so two merges of one group must not overlap.
    merging.assign(k, 0);
    for (;;) {
        uint32_t best = k;
        uint64_t bestPlace = 0;
        for (uint32_t i = 0; i < k; ++i) {
            const Lane& lane = lanes[ids[i]];
            // The strict comparison lets the lower lane go first when places are equal. With runs
            // at places 0 and 10 in one lane and 5 in another, the output order is 0, 5, 10.
            if (merging[i] < lane.runs.size() && (best == k || lane.runs[merging[i]].first < bestPlace)) {
                best = i;
                bestPlace = lane.runs[merging[i]].first;
            }
        }
        if (best == k)
            return;
        const Lane& lane = lanes[ids[best]];
        const size_t r = merging[best]++;
        // A run stores only its beginning and ends where the next one starts, or at the lane's
        // count: begins 0 and 3 with 7 records give runs of 3 and 4.
        const size_t end = r + 1 < lane.runs.size() ? lane.runs[r + 1].begin : lane.count;
        out(lane.records + lane.runs[r].begin, end - lane.runs[r].begin);
    }
}

template <class T> const std::vector<T>& ParticleSystemDirectGroup<T>::stagedRecords()
{
    // Moves the lanes' records behind the list and then empties the lanes, so a second call or a
    // later commit does not see them twice.
    forEachLaneRun([this](const T* records, size_t count) { staged.insert(staged.end(), records, records + count); });
    for (uint64_t used = usedLanes.exchange(0, std::memory_order_relaxed); used; used &= used - 1)
        lanes[std::countr_zero(used)].clear();
    return staged;
}

template <class T> void ParticleSystemDirectGroup<T>::commitStaged()
{
    const uint64_t n = stagedCount();
    if (n == 0 || !group)
        return;
    // One allocation covers list and lanes, so n must equal what the two copies below write.
    auto* room = static_cast<T*>(group->allocate(n));
    if (!room)
        return;
    if (!staged.empty()) {  // data() may be null: memcpy wants a valid pointer even for 0 bytes
        std::memcpy(room, staged.data(), staged.size() * sizeof(T));
        room += staged.size();
    }
    forEachLaneRun([&room](const T* records, size_t count) {
        std::memcpy(room, records, count * sizeof(T));
        room += count;
    });
}

ParticleSystemDirect::ParticleSystemDirect(ky::Ref<ren::ParticleSystem> renderer)
{
    if (renderer)
        groups_ = renderer->createGroupCollection(false);
}

ParticleSystemDirect::~ParticleSystemDirect()
{
    // Groups can outlive the system through their references; clearing the owner keeps their
    // destructors off the map that is going away.
    for (auto& [key, group] : groups)
        group->owner = nullptr;
}

void ParticleSystemDirect::setCollectionFlag()
{
    if (groups_)
        groups_->setPassFlag(true);
}

uint64_t ParticleSystemDirect::groupKey(uint64_t m, ky::StringRange technique, uint32_t recordType, int32_t mode)
{
    const uint64_t f = ky::fnv1a64(technique.data(), technique.size());
    uint64_t key = m ^ (f + (m << 12) + (m >> 4) + 0x9E3779B97F4A7C15ull);
    // Record type and mode go into the key, so the same material and technique still give separate
    // groups for different record types.
    const uint32_t kind[2] = {recordType, uint32_t(mode)};
    return ky::fnv1a64(kind, sizeof kind, key);
}

template <class T>
ky::Ref<ParticleSystemDirectGroup<T>> ParticleSystemDirect::getGroup(Material material, ky::StringRange technique,
                                                                     uint32_t recordType, uint32_t channels,
                                                                     int32_t mode)
{
    const uint64_t hash = material ? material->hash() : 0;
    const uint64_t key = groupKey(hash, technique, recordType, mode);
    ParticleSystemDirectGroupBase*& entry = groups[key];
    // The cast relies on the key: each record type is requested with its own number (0, 1 or 2
    // below).
    if (entry)
        return static_cast<ParticleSystemDirectGroup<T>*>(entry);
    auto* g = new ParticleSystemDirectGroup<T>(this, key);
    // Without a renderer the group still exists and accepts records, but has no render group, and
    // commitStaged returns early.
    if (groups_) {
        g->group = groups_->createGroup(channels, std::move(material), technique, mode, kFarthest);
        if (g->group)
            g->group->setBounds(0, 0, 0, kFarthest);  // never culled
    }
    entry = g;
    return ky::Ref<ParticleSystemDirectGroup<T>>(g);
}

ky::Ref<ParticleSystemDirectGroup<ParticleDirect::StatusIcon>> ParticleSystemDirect::getStatusGroup(
    Material material, ky::StringRange technique)
{
    return getGroup<ParticleDirect::StatusIcon>(std::move(material), technique, 2, 5, kStatusMode);
}

ky::Ref<ParticleSystemDirectGroup<ParticleDirect::ScreenIcon>> ParticleSystemDirect::getIconGroup(
    Material material, ky::StringRange technique)
{
    return getGroup<ParticleDirect::ScreenIcon>(std::move(material), technique, 1, 4, kIconMode);
}

ky::Ref<ParticleSystemDirectGroup<ParticleDirect::Basic>> ParticleSystemDirect::getBasicGroup(
    Material material, ky::StringRange technique, int32_t mode)
{
    return getGroup<ParticleDirect::Basic>(std::move(material), technique, 0, 4, mode);
}

void ParticleSystemDirect::clear()
{
    for (auto& [key, group] : groups)
        group->clearStaged();
}

void ParticleSystemDirect::commit()
{
    for (auto& [key, group] : groups)
        group->commitStaged();
}

// The template bodies are visible only here, so a further record type needs its own line to link.
template class ParticleSystemDirectGroup<ParticleDirect::Basic>;
template class ParticleSystemDirectGroup<ParticleDirect::ScreenIcon>;
template class ParticleSystemDirectGroup<ParticleDirect::StatusIcon>;

}  // namespace vorl
