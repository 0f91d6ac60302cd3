// vorl::ParticleSystemDirect: particle groups without emitters, for the many
// small screen-facing items client code draws itself (strategic icons,
// status bars, selection marks). Each frame writers stage finished records
// into a group's CPU-side list, one group per (record type, material,
// technique, mode); commit copies each list into its renderer group with one
// block copy.
//
// A direct system is the cache of its groups over one renderer group
// collection. Groups are counted and outlive nothing they point at: whichever
// of the system and a group goes first unlinks the other, so a group
// released after its system touches nothing.
//
// Frame cycle (client::Client's post-update): clear on the main thread, then
// stage from the entities' postUpdate on the workers, then commit on the
// main thread once the workers are done. A worker inside a staging lane
// (DirectStagingLane: the post-update's batches) appends to a list of its
// own in each group, without a lock; the commit merges those lists by the
// entities' places in the frame list, so the records come out in the frame
// list's order however the batches were split (the order of a serial
// post-update). Outside a lane (one entity's postUpdate called directly,
// the main thread) an append goes to the group's shared list under the
// lock of the object that owns the system (a planet's, the world's); the
// shared list comes first at commit.
//
// Records are flat floats the renderer reads as 4-float channels:
//   Basic       16 floats, meaning set by the material's technique
//   ScreenIcon  world position, icon size in pixels, the cell's atlas
//               texture coordinates (ClientIconAtlas::getIconUV), 0, 1,
//               primary and secondary colour (linear RGBA)
//   StatusIcon  20 floats: world position, then the status bar's values
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "ky/Counted.h"
#include "ky/CriticalSection.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "vorl/render/ParticleSystem.h"
#include "vorl/resources/Material.h"

namespace vorl {

namespace ParticleDirect {
struct Basic {
    float f[16] = {};
};
struct ScreenIcon {
    float position[3] = {};
    float sizePx = 0;
    float uv[2] = {};
    float zero = 0;
    float one = 1.0f;
    float primary[4] = {};
    float secondary[4] = {};
};
struct StatusIcon {
    float position[3] = {};
    float f[17] = {};
};
static_assert(sizeof(Basic) == 64 && sizeof(ScreenIcon) == 64 && sizeof(StatusIcon) == 80);
}  // namespace ParticleDirect

class ParticleSystemDirect;

// The staging lane of the calling thread while it lives: one per batch of a
// parallel post-update, on the worker the driver names (0 .. kLanes - 1; a
// higher index stages through the shared list). Before each entity's
// postUpdate, entity(place) names its place in the frame list: places only
// grow within a lane (a worker takes its batches in increasing order), and
// no two lanes stage for the same place. Scopes nest; the inner one's
// destructor brings the outer one back.
struct DirectStagingPlace {
    uint32_t lane = 0;  // the lane's index + 1; 0 outside every lane
    uint64_t place = 0;
};
class DirectStagingLane {
public:
    static constexpr uint32_t kLanes = 64;
    explicit DirectStagingLane(uint64_t worker) : outer(current)
    {
        current.lane = worker < kLanes ? uint32_t(worker) + 1 : 0;
        current.place = 0;
    }
    ~DirectStagingLane() { current = outer; }
    DirectStagingLane(const DirectStagingLane&) = delete;
    DirectStagingLane& operator=(const DirectStagingLane&) = delete;
    void entity(uint64_t place) { current.place = place; }

    using Current = DirectStagingPlace;
    static inline thread_local Current current;

private:
    Current outer;
};

// What the system's map and frame steps need of a group of any record type.
class ParticleSystemDirectGroupBase : public ky::Counted {
public:
    uint64_t key() const { return groupKey; }
    ren::ParticleGroup* rendererGroup() const { return group.get(); }
    virtual uint64_t stagedCount() const = 0;

protected:
    friend class ParticleSystemDirect;
    ParticleSystemDirectGroupBase(ParticleSystemDirect* owner, uint64_t key) : owner(owner), groupKey(key) {}
    ~ParticleSystemDirectGroupBase() override;
    virtual void clearStaged() = 0;
    virtual void commitStaged() = 0;

    ParticleSystemDirect* owner;  // null once the system went first
    const uint64_t groupKey;
    ky::Ref<ren::ParticleGroup> group;
};

template <class T> class ParticleSystemDirectGroup final : public ParticleSystemDirectGroupBase {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    // Appends a copy of the record: to the calling worker's lane inside a
    // staging lane, else to the shared list under `ownerLock`, the lock of
    // the object that owns the direct system (workers stage at the same
    // time).
    void stage(ky::CriticalSection& ownerLock, const T& record) { stage(ownerLock, &record, 1); }
    // An entity's records in one go: one lock for all of them.
    void stage(ky::CriticalSection& ownerLock, const T* records, size_t count)
    {
        const DirectStagingPlace& at = DirectStagingLane::current;
        if (at.lane == 0) {
            ky::CriticalSectionLock hold(ownerLock);
            staged.insert(staged.end(), records, records + count);
            return;
        }
        if (count > 0)
            std::memcpy(laneRoom(at, count), records, count * sizeof(T));
    }
    // One record written in place: fill(T&) gets the record's room, where
    // stage would copy it to, and must write every byte of it (the room is
    // not cleared first). A many-record post-update writes its records
    // straight into its lane instead of building each and copying it.
    template <class Fill> [[gnu::always_inline]] void stageInPlace(ky::CriticalSection& ownerLock, Fill&& fill)
    {
        const DirectStagingPlace& at = DirectStagingLane::current;
        if (at.lane == 0) {
            ky::CriticalSectionLock hold(ownerLock);
            fill(staged.emplace_back());
            return;
        }
        fill(*laneRoom(at, 1));
    }
private:
    struct Lane;

public:
    // One worker's appends to its lane in a row, for a writer with many
    // records of its own (the post-update's ready projectile records): the
    // lane's count and last place stay in the cursor between appends,
    // where each append would load and store them again. Inside a staging
    // lane only (outside every lane, stage is stageInPlace). While bound
    // to a group, nothing else may stage into that group from this worker:
    // release the cursor first, and before the lane's scope ends (the
    // destructor releases).
    class Cursor {
    public:
        Cursor() = default;
        ~Cursor() { release(); }
        Cursor(const Cursor&) = delete;
        Cursor& operator=(const Cursor&) = delete;
        // As stageInPlace into `group`, at the lane's current place.
        template <class Fill>
        [[gnu::always_inline]] void stage(ParticleSystemDirectGroup& group, ky::CriticalSection& ownerLock,
                                          Fill&& fill)
        {
            const DirectStagingPlace& at = DirectStagingLane::current;
            if (&group != bound || at.lane != laneIndex) [[unlikely]] {
                release();
                if (at.lane == 0) {
                    group.stageInPlace(ownerLock, fill);
                    return;
                }
                bind(group, at.lane);
            }
            if (count == capacity) [[unlikely]] {
                lane->count = count;
                group.grow(*lane, 1);
                records = lane->records;
                capacity = lane->capacity;
            }
            if (at.place - last > 1) [[unlikely]] {
                lane->count = count;
                group.openRun(*lane, at.place, at.lane - 1);
            }
            last = at.place;
            fill(records[count++]);
        }
        // The count and last place back into the lane.
        void release()
        {
            if (!bound)
                return;
            lane->count = count;
            lane->last = last;
            bound = nullptr;
            laneIndex = 0;
        }

    private:
        void bind(ParticleSystemDirectGroup& group, uint32_t index)
        {
            bound = &group;
            laneIndex = index;
            lane = &group.lanes[index - 1];
            records = lane->records;
            count = lane->count;
            capacity = lane->capacity;
            last = lane->last;
        }

        ParticleSystemDirectGroup* bound = nullptr;
        uint32_t laneIndex = 0;
        Lane* lane = nullptr;
        T* records = nullptr;
        size_t count = 0, capacity = 0;
        uint64_t last = 0;
    };

    // Main thread, once the staging is done: the shared list's records and
    // the lanes'.
    uint64_t stagedCount() const override;
    // Main thread, once the staging is done: every staged record in commit
    // order (the lanes' records are moved into the shared list).
    const std::vector<T>& stagedRecords();

private:
    friend class ParticleSystemDirect;
    ParticleSystemDirectGroup(ParticleSystemDirect* owner, uint64_t key);
    void clearStaged() override;  // the capacity stays for the next frame
    void commitStaged() override;
    // Calls out(records, count) for the lanes' runs in the order of their
    // places.
    template <class Out> void forEachLaneRun(Out&& out);

    struct Run {
        uint64_t first;  // the place of its first record
        size_t begin;    // the run's first record in its lane
    };
    // No run open: every place differs from it by more than one.
    static constexpr uint64_t kNoPlace = ~uint64_t(0) - 1;
    // Its own cache lines: the workers write their lanes side by side. The
    // records are raw room (they are trivially copyable), so the in-place
    // path writes each byte once.
    struct alignas(64) Lane {
        Lane() = default;
        Lane(const Lane&) = delete;
        Lane& operator=(const Lane&) = delete;
        ~Lane() { std::free(records); }
        T* records = nullptr;
        size_t count = 0, capacity = 0;
        uint64_t last = kNoPlace;  // the place of the last record staged
        std::vector<Run> runs;
        void clear()
        {
            count = 0;
            last = kNoPlace;
            runs.clear();
        }
    };

    // The room of `count` records at the end of the calling worker's lane.
    // A run is records of consecutive places: no other lane can hold a
    // place between them, so a place one past the last (or the same)
    // carries the run on; a gap, or a place going back, opens a new one.
    [[gnu::always_inline]] T* laneRoom(const DirectStagingPlace& at, size_t count)
    {
        Lane& lane = lanes[at.lane - 1];
        if (count > lane.capacity - lane.count) [[unlikely]]
            grow(lane, count);
        if (at.place - lane.last > 1) [[unlikely]]
            openRun(lane, at.place, at.lane - 1);
        lane.last = at.place;
        T* room = lane.records + lane.count;
        lane.count += count;
        return room;
    }
    void grow(Lane& lane, size_t count);
    void openRun(Lane& lane, uint64_t place, uint32_t index);

    std::vector<T> staged;
    std::unique_ptr<Lane[]> lanes;
    std::atomic<uint64_t> usedLanes{0};  // a bit per lane holding records
    std::vector<uint32_t> merging;       // commit's scratch: the next run of each used lane
};

class ParticleSystemDirect {
public:
    // A collection of the renderer's system, its draw-list flag off. A null
    // system makes groups that draw nothing (staging still works).
    explicit ParticleSystemDirect(ky::Ref<ren::ParticleSystem> renderer);
    ~ParticleSystemDirect();
    ParticleSystemDirect(const ParticleSystemDirect&) = delete;
    ParticleSystemDirect& operator=(const ParticleSystemDirect&) = delete;

    // The renderer files the collection's groups in its second draw list.
    void setCollectionFlag();

    // The group of the material and technique, made on first use.
    ky::Ref<ParticleSystemDirectGroup<ParticleDirect::StatusIcon>> getStatusGroup(Material material,
                                                                                  ky::StringRange technique);
    ky::Ref<ParticleSystemDirectGroup<ParticleDirect::ScreenIcon>> getIconGroup(Material material,
                                                                                ky::StringRange technique);
    ky::Ref<ParticleSystemDirectGroup<ParticleDirect::Basic>> getBasicGroup(Material material,
                                                                            ky::StringRange technique, int32_t mode);

    // Every group's staged records emptied (main thread, before staging).
    void clear();
    // Every group with staged records copies them into its renderer group
    // (main thread, after staging). A group the renderer gives no room gets
    // nothing copied.
    void commit();

    // The key of a group: the material's hash and the technique name's
    // FNV-1a mixed, then the record type (0 Basic, 1 ScreenIcon, 2
    // StatusIcon) and mode, so that requests of another record type or mode
    // never share a group (and its record size).
    static uint64_t groupKey(uint64_t materialHash, ky::StringRange technique, uint32_t recordType, int32_t mode);

    ren::ParticleGroupCollection* collection() const { return groups_.get(); }
    size_t groupCount() const { return groups.size(); }

private:
    friend class ParticleSystemDirectGroupBase;
    template <class T>
    ky::Ref<ParticleSystemDirectGroup<T>> getGroup(Material material, ky::StringRange technique, uint32_t recordType,
                                                   uint32_t channels, int32_t mode);

    ky::Ref<ren::ParticleGroupCollection> groups_;
    std::unordered_map<uint64_t, ParticleSystemDirectGroupBase*> groups;  // not counted
};

}  // namespace vorl
