// For the evaluators' tests: a world that owns its histories, and a viewpoint
// that keeps the client's bookkeeping (mirrors, spawned flags, the valid
// range) without pipes: it writes each record into a log, can be told to
// refuse from the n-th record on, and applies what it sent to its mirrors
// the way the stream's reader does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "history/ArmyHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/HistoryWorld.h"
#include "server/history/ViewpointEvaluator.h"
#include "trelproto/codec/Reader.h"
#include "trelproto/codec/Writer.h"

namespace evaltest {

struct OwningWorld {
    HistoryWorld world;
    std::vector<std::unique_ptr<EntityHistory>> held;

    // Files a new history at the next free id: H(world, id, args...).
    template <class H, class... A> H& add(A&&... args)
    {
        const auto id = static_cast<uint32_t>(world.tableSize());
        auto* h = new H(&world, id, std::forward<A>(args)...);
        held.emplace_back(h);
        world.setHistory(id, h);
        return *h;
    }
    ArmyHistory& addArmy(uint32_t index, int32_t spawnTime = 0)
    {
        return add<ArmyHistory>(spawnTime, "army" + std::to_string(index), index, 0u, 0u, "");
    }
    ~OwningWorld()
    {
        for (auto& h : held)
            h->detachFromWorld();
    }
};

struct SentRecord {
    enum Kind { Spawn, Update, Forget, Evaluator } kind;
    uint32_t id = 0;        // entity id; 0 for an evaluator message
    uint64_t mask = 0;      // the record's field mask (what the delta holds)
    uint64_t asked = 0;     // the mask the evaluator asked for
    int32_t from = 0, to = 0;
    std::vector<uint8_t> bytes;  // the record as it would go out
};

class TestViewpoint final : public ViewpointServer {
public:
    explicit TestViewpoint(HistoryWorld& world) : world_(world) {}

    int32_t rangeStart = 0, rangeEnd = 0;
    // Records accepted from now on before the pipe refuses; -1: no limit.
    int64_t acceptBudget = -1;
    std::vector<SentRecord> sent;
    int flushes = 0;

    int timeUnitsPerSecond() const override { return 1000; }
    HistoryWorld* world() const override { return &world_; }
    EntityHistory* mirror(uint32_t id) const override { return id < mirrors.size() ? mirrors[id].get() : nullptr; }
    bool isSpawned(uint32_t id) const override { return id < spawned.size() && spawned[id]; }
    int32_t validRangeStart() const override { return rangeStart; }
    int32_t validRangeEnd() const override { return rangeEnd; }
    void flush() override { ++flushes; }
    void truncate(uint32_t count) override
    {
        if (count < mirrors.size()) {
            mirrors.resize(count);
            spawned.resize(count);
        }
    }

    bool sendEvaluatorMessage(std::span<const uint8_t> payload) override
    {
        if (!take())
            return false;
        SentRecord r{SentRecord::Evaluator, 0, 0, 0, 0, 0, {}};
        r.bytes.push_back(5);
        r.bytes.insert(r.bytes.end(), payload.begin(), payload.end());
        sent.push_back(std::move(r));
        return true;
    }

    bool forget(uint32_t id) override
    {
        if (id >= mirrors.size())
            return true;
        if (spawned[id]) {
            if (!take())
                return false;
            sent.push_back({SentRecord::Forget, id, 0, 0, 0, 0, {}});
            spawned[id] = false;
        }
        mirrors[id].reset();
        return true;
    }

    bool sendHistory(uint32_t id, uint64_t mask, int32_t from, int32_t to) override
    {
        EntityHistory* h = world_.history(id);
        if (id >= mirrors.size()) {
            mirrors.resize(world_.tableSize());
            spawned.resize(world_.tableSize());
        }
        std::vector<uint8_t> record;
        const bool update = spawned[id];
        const uint64_t asked = mask;
        if (update) {
            record.push_back(3);
            trelproto::writeVarUInt32(record, id);
        } else {
            if (mask == 0 || h->spawnTime() > to || (h->retireTime() != -1 && h->retireTime() < from))
                return true;
            record.push_back(2);
            trelproto::writeVarUInt32(record, h->type());
            const size_t headerAt = record.size();
            h->writeHeader(record);
            if (!mirrors[id]) {
                trelproto::Reader r(record.data() + headerAt, record.size() - headerAt);
                mirrors[id] = factory.createOnSpawn(nullptr, h->type(), r);
                const int32_t end = h->retireTime() == -1 ? kHistoryEndOfTime : h->retireTime();
                if (end > 0)
                    mirrors[id]->mutations().merge(0, end, kRetireTimeBit);
            }
            mask = ~uint64_t(0);
        }
        std::vector<uint8_t> delta;
        HistoryMaskSet changed;
        const uint64_t written = h->writeDelta(*mirrors[id], mask, from, to, delta, &changed);
        if (update && written == 0)
            return true;
        if (!take())
            return false;
        trelproto::writeVarUInt64(record, written);
        record.insert(record.end(), delta.begin(), delta.end());
        spawned[id] = true;
        trelproto::Reader r(delta.data(), delta.size());
        mirrors[id]->readDelta(r, written);
        changed.forEachSegment([&](int32_t s, int32_t e, uint64_t m) {
            if (m)
                mirrors[id]->mutations().merge(s, e, m);
        });
        sent.push_back({update ? SentRecord::Update : SentRecord::Spawn, id, written, asked, from, to, record});
        return true;
    }

    // What the server's change pass does for one history that changed.
    void unmarkChanged(const EntityHistory& h)
    {
        if (EntityHistory* m = mirror(h.id()))
            h.mutations().forEachSegment([&](int32_t s, int32_t e, uint64_t bits) {
                if (bits)
                    m->mutations().remove(s, e, bits);
            });
    }

    std::vector<uint32_t> sentIds() const
    {
        std::vector<uint32_t> ids;
        for (const auto& r : sent)
            ids.push_back(r.id);
        return ids;
    }

private:
    bool take()
    {
        if (acceptBudget == 0)
            return false;
        if (acceptBudget > 0)
            --acceptBudget;
        return true;
    }

    HistoryWorld& world_;
    QVEntityHistoryFactory factory;
    std::vector<std::unique_ptr<EntityHistory>> mirrors;
    std::vector<bool> spawned;
};

}  // namespace evaltest
