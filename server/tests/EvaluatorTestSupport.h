// For the evaluators' tests and benchmarks: a world that owns its histories,
// and a viewpoint without pipes: the stream's own mirrors write its records,
// which go into a log instead of a packer, and it can be told to refuse from
// the n-th record on as a full pipe does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "history/ArmyHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/HistoryWorld.h"
#include "server/history/StreamRecords.h"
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

class TestViewpoint final : public ViewpointServer, private historystream::RecordSink {
public:
    explicit TestViewpoint(HistoryWorld& world) : world_(world) {}

    int32_t rangeStart = 0, rangeEnd = 0;
    // Records accepted from now on before the pipe refuses; -1: no limit.
    int64_t acceptBudget = -1;
    std::vector<SentRecord> sent;
    int flushes = 0;

    int timeUnitsPerSecond() const override { return 1000; }
    HistoryWorld* world() const override { return &world_; }
    EntityHistory* mirror(uint32_t id) const override { return mirrors.mirror(id); }
    bool isSpawned(uint32_t id) const override { return mirrors.isSpawned(id); }
    int32_t validRangeStart() const override { return rangeStart; }
    int32_t validRangeEnd() const override { return rangeEnd; }
    void flush() override { ++flushes; }
    void truncate(uint32_t count) override { mirrors.truncate(count); }
    bool forget(uint32_t id) override { return mirrors.forget(*this, id); }
    bool sendEvaluatorMessage(std::span<const uint8_t> payload) override
    {
        return mirrors.send(*this, historystream::evaluatorMessageRecord({payload.begin(), payload.end()}));
    }
    bool sendHistory(uint32_t id, uint64_t mask, int32_t from, int32_t to) override
    {
        asked = mask;
        window = {from, to};
        return mirrors.sendHistory(world_, factory, *this, id, mask, from, to);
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
    // Logs the record with what it names, read back from its bytes.
    bool sendRecord(const historystream::ByteArray& record) override
    {
        if (acceptBudget == 0)
            return false;
        if (acceptBudget > 0)
            --acceptBudget;
        SentRecord r{SentRecord::Evaluator, 0, 0, asked, window.first, window.second, record};
        trelproto::Reader in(record.data(), record.size());
        switch (trelproto::readUInt8(in)) {
        case 2: {
            r.kind = SentRecord::Spawn;
            trelproto::readVarUInt32(in);  // type
            const uint64_t headerAt = in.pos;
            r.id = trelproto::readVarUInt32(in);  // the header begins with the id
            std::vector<uint8_t> header;
            world_.history(r.id)->writeHeader(header);
            in.pos = headerAt + header.size();
            r.mask = trelproto::readVarUInt64(in);
            break;
        }
        case 3:
            r.kind = SentRecord::Update;
            r.id = trelproto::readVarUInt32(in);
            r.mask = trelproto::readVarUInt64(in);
            break;
        case 4:
            r.kind = SentRecord::Forget;
            r.id = trelproto::readVarUInt32(in);
            break;
        default:
            break;
        }
        sent.push_back(std::move(r));
        return true;
    }

    HistoryWorld& world_;
    QVEntityHistoryFactory factory;
    historystream::StreamMirrors mirrors;
    uint64_t asked = 0;
    std::pair<int32_t, int32_t> window;
};

}  // namespace evaltest
