// A history kind with no curves and one fixed field, for the base's tests.
#pragma once

#include <ostream>
#include <string>

#include "history/EntityHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/HistoryWorld.h"
#include "history/MemoryStatsNode.h"
#include "trelproto/codec/Reader.h"
#include "trelproto/codec/Writer.h"

class TestHistory : public EntityHistory {
public:
    static constexpr uint32_t kType = 12;

    TestHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, uint32_t config = 0)
        : EntityHistory(world, kType, id, spawnTime), config(config)
    {
        // Registered last, once config is set, so the world is handed a history with its own field
        // in place.
        registerInWorld();
    }
    // Header form: the base fields, then the fixed field.
    TestHistory(HistoryWorld* world, trelproto::Reader& r) : EntityHistory(world, kType, r)
    {
        // Must mirror writeHeader: the base constructor has already consumed the base fields,
        // which leaves the reader at config.
        config = trelproto::readVarUInt32(r);
        registerInWorld();
    }
    // Detaching here, and not in the base destructor, happens while the object is still a complete
    // TestHistory. With detachOnDestroy cleared, this destructor leaves detaching out.
    ~TestHistory() override
    {
        if (detachOnDestroy)
            detachFromWorld();
    }

    // The constructor registers the copy in w. It takes no retire time, so that is set afterwards;
    // detachOnDestroy is not carried over and starts as true in the copy. The caller receives an
    // owning raw pointer.
    EntityHistory* clone(HistoryWorld* w) const override
    {
        auto* h = new TestHistory(w, id(), spawnTime(), config);
        h->setRetireTime(retireTime());
        return h;
    }
    void writeHeader(ByteArray& out) const override
    {
        EntityHistory::writeHeader(out);
        trelproto::writeVarUInt32(out, config);
    }
    // One bit, for the single field config.
    uint64_t allFieldsMask() const override { return 1; }
    void dump(HistoryTimeline& timeline) const override
    {
        timeline.streamFor(this, spawnTime()) << "      config_index: " << config << "\n";
    }
    bool saveStorage(netutil::TrelProtoPipe&) const override { return false; }
    int64_t memoryUsage() const override { return sizeof(*this); }
    void collectMemoryStats(MemoryStatsNode& node) const override
    {
        // The same name TestFactory::typeName gives for kType. The counts are added to, so several
        // histories can report into one node.
        node.name = "Planet";
        node.count += 1;
        MemoryStatsNode& f = node.child("config");
        f.bytes += 4;
        f.count += 1;
    }

    uint32_t config;
    bool detachOnDestroy = true;
};

// Builds no histories: both create methods return null, and typeName is the part with content.
// Type 12 gives "Planet", while type 7 gives "EntityType(7)".
class TestFactory : public EntityHistoryFactory {
public:
    std::unique_ptr<EntityHistory> createOnSpawn(HistoryWorld*, uint32_t, trelproto::Reader&) const override
    {
        return nullptr;
    }
    std::unique_ptr<EntityHistory> createFromStorage(HistoryWorld*, netutil::TrelProtoPipe&) const override
    {
        return nullptr;
    }
    std::string typeName(uint32_t type) const override
    {
        return type == TestHistory::kType ? "Planet" : "EntityType(" + std::to_string(type) + ")";
    }
};
