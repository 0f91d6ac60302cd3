// EntityHistory: the base of every entity history kind. It owns identity, spawn
// and retire times, registration in a HistoryWorld, change tracking, the frozen
// check, the spawn header and the base of the field-mask delta format.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "history/HistoryMaskSet.h"

class EntityHistory;
class HistoryTimeline;
class HistoryWorld;
class MemoryStatsNode;
namespace netutil { class TrelProtoPipe; }
namespace trelproto { struct Reader; }

// A world's change set: generation -> history, one entry per registered history.
using HistoryChangeSet = std::multimap<uint32_t, EntityHistory*>;

// Sim time that stands for the open end of an interval.
constexpr int32_t kHistoryEndOfTime = 2147483647;

// Field bits of the 64-bit mask: bit 0 is the retire time, bit n (n >= 1) the
// kind's n-th curve.
constexpr uint64_t kRetireTimeBit = 1;

class EntityHistory {
public:
    using ByteArray = std::vector<uint8_t>;

    EntityHistory(const EntityHistory&) = delete;
    EntityHistory& operator=(const EntityHistory&) = delete;

    // Fatal while still registered in a world: detachFromWorld first.
    virtual ~EntityHistory();

    virtual EntityHistory* clone(HistoryWorld* world) const = 0;
    // id and spawn time as varuint32, then the kind's fixed fields.
    virtual void writeHeader(ByteArray& out) const;
    // Appends the delta of the masked fields against `mirror` over [from, to];
    // returns the mask of the fields written, in byte order. `changes` (may be
    // null) gains the intervals the delta changes. The base handles bit 0 only.
    virtual uint64_t writeDelta(const EntityHistory& mirror, uint64_t mask, int32_t from, int32_t to, ByteArray& out,
                                HistoryMaskSet* changes) const;
    // Applies a delta written with `mask`. Notes no mutation. Malformed bytes
    // throw net::MessageShort / net::MessageMalformed; the fields read before
    // the failure keep their new values, the failing field keeps its old one.
    virtual void readDelta(trelproto::Reader& r, uint64_t mask);
    // The earliest / latest time in [from, to] where the masked fields differ, or -1.
    virtual int32_t earliestDifference(const EntityHistory& other, uint64_t mask, int32_t from, int32_t to) const;
    virtual int32_t latestDifference(const EntityHistory& other, uint64_t mask, int32_t from, int32_t to) const;
    // The masked fields that differ somewhere in [from, to]: those each field's
    // own earliestDifference finds, and so the curves writeDelta writes over
    // that window. Bit 0 when the retire times differ there.
    virtual uint64_t differingFields(const EntityHistory& other, uint64_t mask, int32_t from, int32_t to) const;
    virtual uint64_t allFieldsMask() const = 0;
    virtual void trimBefore(int32_t time);
    // Removes what lies after `time`; a retire time after it makes the history alive.
    virtual void snip(int32_t time);
    // Brings this history up to `other` (same kind); the base copies the retire time.
    virtual void copyFrom(const EntityHistory& other);
    virtual void clear();
    virtual void dump(HistoryTimeline& timeline) const = 0;
    virtual bool saveStorage(netutil::TrelProtoPipe& pipe) const = 0;
    virtual bool isValid() const;
    virtual int64_t memoryUsage() const = 0;
    virtual void collectMemoryStats(MemoryStatsNode& kindNode) const = 0;

    // Every mutation: change the value, then markChanged(), then noteMutation().
    void markChanged();
    // [start, end) of sim time, mask of the fields changed. start >= end or an
    // empty mask is fatal.
    void noteMutation(int32_t start, int32_t end, uint64_t mask);

    // Clears the world's table slot when it holds this history and removes the
    // change-set entry; afterwards world() is null. Harmless when not attached.
    void detachFromWorld();

    HistoryWorld* world() const { return world_; }
    bool isRegistered() const { return registered; }
    uint32_t type() const { return type_; }
    uint32_t id() const { return id_; }
    int32_t spawnTime() const { return spawnTime_; }
    int32_t retireTime() const { return retireTime_; }
    // For the sim entity that retires its history: follow with markChanged()
    // and noteMutation(retireTime, kHistoryEndOfTime, kRetireTimeBit).
    void setRetireTime(int32_t time) { retireTime_ = time; }
    uint32_t changeGeneration() const { return changeGeneration_; }
    HistoryMaskSet& mutations() { return mutations_; }
    const HistoryMaskSet& mutations() const { return mutations_; }
    bool frozen() const { return frozen_; }
    void setFrozen(bool f) { frozen_ = f; }

    // The bit-0 parts of the difference walks, for kinds that add curves:
    // the answer for the retire field alone (-1 when it agrees in [from, to]).
    int32_t earliestRetireDifference(const EntityHistory& other, int32_t from, int32_t to) const;
    int32_t latestRetireDifference(const EntityHistory& other, int32_t from, int32_t to) const;

protected:
    // A new history: alive, no mutations, not frozen.
    EntityHistory(HistoryWorld* world, uint32_t type, uint32_t id, int32_t spawnTime);
    // From a spawn header: id and spawn time as varuint32. A spawn time beyond
    // the signed range throws net::MessageMalformed.
    EntityHistory(HistoryWorld* world, uint32_t type, trelproto::Reader& r);
    // From a storage record's base fields.
    EntityHistory(HistoryWorld* world, uint32_t type, uint32_t id, int32_t spawnTime, int32_t retireTime);

    // The last step of every kind's constructor, once nothing more can throw:
    // files the history in its world's change set under the open generation
    // (without a world the generation is 1). A constructor that throws before
    // it leaves nothing registered, so the history unwinds cleanly.
    void registerInWorld();

private:
    HistoryWorld* world_ = nullptr;
    uint32_t type_ = 0;
    uint32_t id_ = 0xFFFFFFFF;
    int32_t spawnTime_ = -1;
    int32_t retireTime_ = -1;
    uint32_t changeGeneration_ = 0;
    HistoryChangeSet::iterator worldNode;
    bool registered = false;
    HistoryMaskSet mutations_;
    bool frozen_ = false;
};
