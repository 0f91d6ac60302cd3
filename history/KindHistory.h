// KindHistory<H>: the seventeen operations that every concrete history kind
// shares, written once over the kind's field table and instantiated in the
// kind's own .cpp. The table (H::fieldTable(), built with the helpers of
// history/HistoryFields.h) lists the kind's fixed fields and curves in field
// order: curve n owns field-mask bit n, bit 0 is the retire time.
//
// This header only declares; the definitions live in history/HistoryFields.h,
// which only the kinds' .cpp files include, so code that merely holds a
// history compiles none of the table machinery.
#pragma once

#include <cstdint>

#include "history/EntityHistory.h"

struct EntityHistoryStorage;

template <class H> class KindHistory : public EntityHistory {
public:
    EntityHistory* clone(HistoryWorld* world) const override;
    void writeHeader(ByteArray& out) const override;
    uint64_t writeDelta(const EntityHistory& mirror, uint64_t mask, int32_t from, int32_t to, ByteArray& out,
                        HistoryMaskSet* changes) const override;
    void readDelta(trelproto::Reader& r, uint64_t mask) override;
    int32_t earliestDifference(const EntityHistory& other, uint64_t mask, int32_t from, int32_t to) const override;
    int32_t latestDifference(const EntityHistory& other, uint64_t mask, int32_t from, int32_t to) const override;
    uint64_t differingFields(const EntityHistory& other, uint64_t mask, int32_t from, int32_t to) const override;
    uint64_t allFieldsMask() const override;
    void trimBefore(int32_t time) override;
    void snip(int32_t time) override;
    void copyFrom(const EntityHistory& other) override;
    void clear() override;
    void dump(HistoryTimeline& timeline) const override;
    // Sends a copy of every key; the history itself is left as it was.
    bool saveStorage(netutil::TrelProtoPipe& pipe) const override;
    bool isValid() const override;
    int64_t memoryUsage() const override;
    void collectMemoryStats(MemoryStatsNode& kindNode) const override;

    // Same identity, retire time, fixed fields and curve keys (floats compared
    // as IEEE values). For tests and tools; the stream never needs it.
    bool sameContent(const H& other) const;

protected:
    // A new history with default fixed fields, not yet registered: the kind's
    // constructor sets its fields, then calls registerInWorld().
    KindHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime);
    // Reads id and spawn time; the kind's constructor follows with readHeaderFields.
    KindHistory(HistoryWorld* world, trelproto::Reader& r);
    // Takes id, spawn time and retire time from a snapshot's base record (the
    // kind's own type code stands, whatever the record says); the kind's
    // constructor follows with loadStorage.
    KindHistory(HistoryWorld* world, const EntityHistoryStorage& base);

    // The header constructor's tail: the fixed fields in header order, then
    // registration. A header that ends early throws with nothing registered.
    void readHeaderFields(trelproto::Reader& r);
    // The storage constructor's tail: fixed fields and curve keys from the
    // record, checked (key order, times within [0, end of time), spawn and
    // retire times), then registration, then one default key at the spawn
    // time in every empty step and linear curve. A damaged record throws
    // net::MessageMalformed with nothing registered.
    template <class S> void loadStorage(const S& s);
    // The record saveStorage sends.
    template <class S> void fillStorage(S& s) const;
};
