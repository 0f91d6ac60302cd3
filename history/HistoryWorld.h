// HistoryWorld: the histories of one copy of the game state, with its end of
// time and change generations; HistoryTimeline and the timeline dump.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "history/EntityHistory.h"
#include "trelproto/records/SimResumeState.h"

class EntityHistoryFactory;
class MemoryStatsNode;
namespace ky { template <class T> struct Vec3; }

// The world does not own its histories: their owners create them, file them by
// id, detach them and destroy them. It must outlive every history registered in it.
class HistoryWorld {
public:
    HistoryWorld() = default;
    HistoryWorld(const HistoryWorld&) = delete;
    HistoryWorld& operator=(const HistoryWorld&) = delete;

    int32_t endOfTime = 0;

    // The sim's state beyond the histories, which a save carries beside
    // them. A loader files what it read in `loadedResumeState` before the
    // Sim is made; a running Sim installs `resumeStateSource`, which a save
    // writer calls between ticks on the sim thread (resumeState()), and
    // removes it as it goes unless a replacing Sim (`resumeStateOwner`)
    // installed its own.
    SimResumeState loadedResumeState;
    std::function<SimResumeState()> resumeStateSource;
    const void* resumeStateOwner = nullptr;
    SimResumeState resumeState() const { return resumeStateSource ? resumeStateSource() : loadedResumeState; }

    // The table of histories by id. Slots may be empty; the size counts them.
    EntityHistory* history(uint32_t id) const { return id < histories.size() ? histories[id] : nullptr; }
    // Grows the table as needed; callers bound ids that come from outside.
    void setHistory(uint32_t id, EntityHistory* h);
    void appendHistory(EntityHistory* h) { histories.push_back(h); }
    // Drops the slots from `size` on, all of which must be empty (fatal
    // otherwise): a rewind that removed the newest histories.
    void shrinkTable(uint64_t size);
    uint64_t tableSize() const { return histories.size(); }
    // Grows the table to `size` empty-ended slots (never shrinks): a loaded
    // game whose newest histories had retired gives its next entity the id
    // the saved game would have.
    void growTable(uint64_t size)
    {
        if (size > histories.size())
            histories.resize(size, nullptr);
    }

    // Collector's step: closes the open generation (odd -> even) and returns it.
    // Taken without the lock, while nothing else mutates the world.
    uint32_t closeGeneration();
    // Reader's step, the same under the world's lock: for readers that take
    // in changes beside each other while the history is held shared (the
    // history server's workers); later mutations then open a new generation.
    uint32_t closeGenerationShared();
    uint32_t changeCounter() const { return changeCounter_.load(std::memory_order_acquire); }
    // Every history whose latest change is at or after `generation`, in
    // generation order.
    template <class F> void forEachChangedSince(uint32_t generation, F&& f) const
    {
        for (auto it = changeSet.lower_bound(generation); it != changeSet.end(); ++it)
            f(it->first, it->second);
    }
    uint64_t changeSetSize() const { return changeSet.size(); }

    static void dumpTimeline(const EntityHistoryFactory& factory, const HistoryWorld& world, std::ostream& out);
    void collectMemoryStats(MemoryStatsNode& node, const EntityHistoryFactory& factory) const;

private:
    friend class EntityHistory;
    // Under `lock`: makes the counter odd and returns it.
    uint32_t openGenerationLocked();

    std::vector<EntityHistory*> histories;
    // Written under `lock` (or by the collector alone); a mutation reads it
    // without the lock to see whether its history already sits in the open
    // generation, which is what nearly every append finds.
    std::atomic<uint32_t> changeCounter_{0};
    std::mutex lock;
    HistoryChangeSet changeSet;
};

// The working record of one timeline dump: per sim time, one text stream per
// history (in id order), the entry without a history last.
class HistoryTimeline {
public:
    explicit HistoryTimeline(const EntityHistoryFactory& factory) : factory(factory) {}

    // The stream of the entry for (time, history), created on first use with
    // the heading "  <type name> <id>:" for a history.
    std::ostream& streamFor(const EntityHistory* history, int32_t time);
    // Each time as a decimal line, then its entries' text; flushes out.
    void print(std::ostream& out) const;

private:
    // (id, history); the entry without a history sorts after every id.
    using Key = std::pair<uint64_t, const EntityHistory*>;
    const EntityHistoryFactory& factory;
    std::map<int32_t, std::map<Key, std::unique_ptr<std::ostringstream>>> entries;
};

// indent spaces, name, ": ", x,y,z and a newline.
void writeVec3Line(const ky::Vec3<float>& v, int indent, const char* name, std::ostream& out);
