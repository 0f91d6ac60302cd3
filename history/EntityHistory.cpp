/*
 * Keeps an entity's spawn and retire times and tells its world whenever they or a derived kind's
 * data change. Two records run side by side: the world's change set, keyed by generation, says
 * which histories changed, while the history's own mutation set says which fields changed and over
 * what sim time. Writing compares a history with a mirror and emits a retire time only if it
 * differs; reading applies those bytes to another copy. Registration, detaching and refiling in
 * the change set take the world's lock.
 */
#include "history/EntityHistory.h"

#include <algorithm>

#include "history/HistoryWorld.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/StackTrace.h"
#include "trelproto/codec/Reader.h"
#include "trelproto/codec/Writer.h"

EntityHistory::EntityHistory(HistoryWorld* world, uint32_t type, uint32_t id, int32_t spawnTime)
    : world_(world), type_(type), id_(id), spawnTime_(spawnTime)
{
}

// Reads the two values in the order writeHeader puts them, so both must change together.
EntityHistory::EntityHistory(HistoryWorld* world, uint32_t type, trelproto::Reader& r) : world_(world), type_(type)
{
    id_ = trelproto::readVarUInt32(r);
    uint32_t spawn = trelproto::readVarUInt32(r);
    // 2147483647 still passes; 2147483648 would turn negative in the signed cast below.
    if (spawn > static_cast<uint32_t>(kHistoryEndOfTime))
        trelproto::throwMalformed();
    spawnTime_ = static_cast<int32_t>(spawn);
}

EntityHistory::EntityHistory(HistoryWorld* world, uint32_t type, uint32_t id, int32_t spawnTime, int32_t retireTime)
    : world_(world), type_(type), id_(id), spawnTime_(spawnTime), retireTime_(retireTime)
{
}

EntityHistory::~EntityHistory()
{
    // The change set holds a raw pointer to this object, which would dangle once the memory is
    // gone.
    if (registered)
        ky::fatal("EntityHistory destructor called while still attached to world. This is a catastrophic failure.");
}

void EntityHistory::registerInWorld()
{
    if (registered)
        return;
    if (!world_) {
        // Odd generations count as open, so a history without a world starts out already marked as
        // changed.
        changeGeneration_ = 1;
        return;
    }
    std::lock_guard<std::mutex> hold(world_->lock);
    uint32_t g = world_->openGenerationLocked();
    changeGeneration_ = g;
    // The end is only a hint that speeds up insertion. The returned iterator is kept so that the
    // entry can later be erased without a search.
    worldNode = world_->changeSet.emplace_hint(world_->changeSet.end(), g, this);
    registered = true;
}

void EntityHistory::detachFromWorld()
{
    if (!world_)
        return;
    // The slot is cleared only if it still holds this history, so another one stored under the
    // same id stays in place.
    if (world_->history(id_) == this)
        world_->setHistory(id_, nullptr);
    if (registered) {
        std::lock_guard<std::mutex> hold(world_->lock);
        world_->changeSet.erase(worldNode);
        registered = false;
    }
    worldNode = {};
    // Comes last because the steps above still need the world for its table, lock and change set.
    world_ = nullptr;
}

void EntityHistory::markChanged()
{
    // A change to a frozen history is reported with a stack trace but not stopped: the generation
    // still moves below.
    if (frozen_) {
        KY_LOG(Error) << "EntityHistory::noteMutation called on frozen history! Type: [" << type_ << "]  Id: [" << id_
                      << "]  Spawn: [" << spawnTime_ << "]  Retire: [" << retireTime_ << "]";
        void* frames[256];
        int n = ky::walkStack(frames, 256);
        if (n > 0) {
            ky::LogPrinter printer(ky::LOG_Error);
            ky::writeStackTrace(printer.stream(), n, frames);
        }
    }
    if (world_ && registered) {
        // Already filed under the open generation: nearly every append after
        // a history's first in a generation ends here, without the world's
        // lock, which the record pass's threads would otherwise all queue on.
        const uint32_t open = world_->changeCounter_.load(std::memory_order_acquire);
        // With the counter at 7 and this history filed under 7, nothing is left to do. At 8 no
        // generation is open, so the locked path must open one.
        if ((open & 1) != 0 && changeGeneration_ == open)
            return;
        std::lock_guard<std::mutex> hold(world_->lock);
        const uint32_t g = world_->openGenerationLocked();
        // Tested again because the counter may have moved between the load above and taking the
        // lock.
        if (changeGeneration_ == g)
            return;
        changeGeneration_ = g;
        // A multimap key cannot be changed in place, so the entry is erased and added anew,
        // keeping one per history.
        world_->changeSet.erase(worldNode);
        worldNode = world_->changeSet.emplace_hint(world_->changeSet.end(), g, this);
        return;
    }
    if (!world_ && (changeGeneration_ & 1) == 0)
        changeGeneration_ += 1;
}

void EntityHistory::noteMutation(int32_t start, int32_t end, uint64_t mask)
{
    // The interval is half open, so equal ends cover no time and are refused as well.
    if (start >= end)
        ky::fatalf("EntityHistory::noteMutation called with bad data. Start: [%d]  End: [%d]  Mask: [%lld]", start, end,
                   static_cast<long long>(mask));
    if (mask == 0)
        ky::fatal("EntityHistory::noteMutation called with empty mask");
    mutations_.merge(start, end, mask);
}

void EntityHistory::writeHeader(ByteArray& out) const
{
    trelproto::writeVarUInt32(out, id_);
    trelproto::writeVarUInt32(out, static_cast<uint32_t>(spawnTime_));
}

uint64_t EntityHistory::writeDelta(const EntityHistory& mirror, uint64_t /*mask*/, int32_t /*from*/, int32_t to,
                                   ByteArray& out, HistoryMaskSet* changes) const
{
    // The retire time is examined whatever the mask holds; an alive history's
    // -1 always passes the `to` test.
    if (retireTime_ == mirror.retireTime_ || retireTime_ > to)
        return 0;
    if (changes) {
        // Alive here, retired in the mirror: the change reaches back to 0.
        int32_t s = retireTime_ == -1 ? 0 : std::max(retireTime_, 0);
        changes->merge(s, kHistoryEndOfTime, kRetireTimeBit);
    }
    // Unsigned arithmetic lets "alive" travel as an offset too: spawn 100 and retire -1 give
    // 4294967195, and readDelta's addition wraps back to -1. A retire time of 350 is sent as 250.
    trelproto::writeVarUInt32(out, static_cast<uint32_t>(retireTime_) - static_cast<uint32_t>(spawnTime_));
    return kRetireTimeBit;
}

void EntityHistory::readDelta(trelproto::Reader& r, uint64_t mask)
{
    if (!(mask & kRetireTimeBit))
        return;
    uint32_t offset = trelproto::readVarUInt32(r);
    int32_t retire = static_cast<int32_t>(static_cast<uint32_t>(spawnTime_) + offset);
    // Anything but "alive" or a time at or after the spawn would later reach
    // the mask sets' fatal checks: refuse it here and keep the old value.
    if (retire != -1 && retire < spawnTime_)
        trelproto::throwMalformed();
    retireTime_ = retire;
}

int32_t EntityHistory::earliestRetireDifference(const EntityHistory& other, int32_t from, int32_t to) const
{
    if (to < spawnTime_ || retireTime_ == other.retireTime_)
        return -1;
    int32_t t;
    // -1 means alive, not early, so a plain minimum would choose it over a real time. With 500
    // against -1 the histories part at 500; a window of 600 to 1000 then answers 600, and one
    // ending at 400 answers -1.
    if (retireTime_ == -1)
        t = other.retireTime_;
    else if (other.retireTime_ == -1)
        t = retireTime_;
    else
        t = std::min(retireTime_, other.retireTime_);
    return t <= to ? std::max(t, from) : -1;
}

int32_t EntityHistory::latestRetireDifference(const EntityHistory& other, int32_t from, int32_t to) const
{
    if (to < spawnTime_ || retireTime_ == other.retireTime_)
        return -1;
    // No special case for -1 is needed here: the two times differ, so the maximum is the real one.
    int32_t t = std::max(retireTime_, other.retireTime_);
    return t <= to ? std::max(t, from) : -1;
}

int32_t EntityHistory::earliestDifference(const EntityHistory& other, uint64_t mask, int32_t from, int32_t to) const
{
    return (mask & kRetireTimeBit) ? earliestRetireDifference(other, from, to) : -1;
}

int32_t EntityHistory::latestDifference(const EntityHistory& other, uint64_t mask, int32_t from, int32_t to) const
{
    return (mask & kRetireTimeBit) ? latestRetireDifference(other, from, to) : -1;
}

uint64_t EntityHistory::differingFields(const EntityHistory& other, uint64_t mask, int32_t from, int32_t to) const
{
    return (mask & kRetireTimeBit) && earliestRetireDifference(other, from, to) != -1 ? kRetireTimeBit : 0;
}

void EntityHistory::trimBefore(int32_t /*time*/) {}

void EntityHistory::snip(int32_t time)
{
    // A retire time exactly at the cut stays. With retirement at 500, snip(400) revives the
    // history and records a change from 400 on, while snip(500) does nothing.
    if (retireTime_ > time) {
        retireTime_ = -1;
        markChanged();
        mutations_.merge(std::max(time, 0), kHistoryEndOfTime, kRetireTimeBit);
    }
}

void EntityHistory::copyFrom(const EntityHistory& other)
{
    // Equal times return early, so a copy that changes nothing does not move the generation.
    if (retireTime_ == other.retireTime_)
        return;
    int32_t old = retireTime_;
    retireTime_ = other.retireTime_;
    markChanged();
    // Revived by the copy (the new time is -1): the change starts where the old
    // retire time stood, which covers every moment whose state moved.
    int32_t start = retireTime_ == -1 ? old : retireTime_;
    mutations_.merge(std::max(start, 0), kHistoryEndOfTime, kRetireTimeBit);
}

void EntityHistory::clear() {}

bool EntityHistory::isValid() const
{
    // Retiring at the very moment of spawning is valid: spawn 100 allows 100 but not 99.
    return spawnTime_ >= 0 && (retireTime_ == -1 || retireTime_ >= spawnTime_);
}
