// Stream bytes per client in a 2,000-unit battle: the busy world of two
// armies with gunners that die, a timescope viewpoint following the end of
// time with its camera on the fight (BM_BattleStream). Each sim tick the
// history server's change pass runs and the evaluator sends what is due;
// its records are packed as the viewpoint's packer packs them (a message
// once more than 4,095 bytes are held, and at the end of each update) and
// compressed by the stream's LZ4 pipe. The evaluator reads its culling radii
// from the world's spec library, as the game server's does: without one
// every unit would be culled with the fallback radius of 50, twice what the
// busy world's units take from their sight. Beside it, its anchor: the raw size
// of the same ticks' history deltas, every changed history's writeDelta of
// every field against a copy that follows it, no culling and no LZ4
// (BM_BattleRawDeltas). The goal is at most 64 KB per second of sim time.
//
// Counters: stream_KB_per_s (after LZ4) and records_KB_per_s (before), the
// latter split into spawn_KB_per_s and update_KB_per_s, with the packed
// messages a second (messages_per_s); raw_KB_per_s for the anchor; all per
// second of sim time (10 ticks). The time
// column is the cost of a tick with its streaming, for reference only. The
// label hashes every record the evaluator sent, the opening spawns included,
// tick by tick (FNV-1a of each record, each tick's in sorted order): a change
// that should leave the stream as it is must leave the label as it is. The
// order within a tick is left out because the battle's own varies from run to
// run: its armies' histories change at varying places in the tick's change
// order, so their updates go out at varying places among the units'.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

#include "history/EntityHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/HistoryWorld.h"
#include "ky/BitVec.h"
#include "ky/Hash.h"
#include "net/Lz4MsgPipe.h"
#include "server/history/QVEvaluator.h"
#include "server/history/StreamRecords.h"
#include "server/tests/EvaluatorTestSupport.h"
#include "sim/tests/BusyWorld.h"
#include "trelproto/codec/Writer.h"

namespace {

constexpr int64_t kUnits = 2000;
constexpr int kTicks = 100;  // measured per run, after the warm-up
constexpr double kTicksPerSecond = 10;

// The bottom of the stack: takes everything and counts it.
class CountingPipe final : public net::MsgPipe {
public:
    uint64_t bytes = 0;
    std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task, ky::TaskQueue&) override { return nullptr; }
    bool send(const std::vector<uint8_t>& m) override
    {
        bytes += m.size();
        return true;
    }
    void sendEndOfStream() override {}
    std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task, ky::TaskQueue&) override { return nullptr; }
    bool recv(std::vector<uint8_t>&) override { return false; }
    bool atEndOfStream() override { return false; }
    bool failed() override { return false; }
};

// Packs records the way the packer does and hands each packed message to LZ4.
struct PackedStream {
    CountingPipe wire;
    net::Lz4MsgPipe lz4{wire};
    std::vector<uint8_t> packed;
    uint64_t recordBytes = 0;
    uint64_t spawnBytes = 0;
    uint64_t updateBytes = 0;
    uint64_t messages = 0;

    void add(const std::vector<uint8_t>& record)
    {
        trelproto::writeVarUInt32(packed, uint32_t(record.size()));
        packed.insert(packed.end(), record.begin(), record.end());
        recordBytes += record.size();
        if (record[0] == uint8_t(historystream::RecordOp::Spawn))
            spawnBytes += record.size();
        else if (record[0] == uint8_t(historystream::RecordOp::Update))
            updateBytes += record.size();
        if (packed.size() > 4095)
            flush();
    }
    void flush()
    {
        if (!packed.empty()) {
            lz4.send(packed);
            ++messages;
        }
        packed.clear();
    }
};

void followEnd(evaltest::TestViewpoint& vp, int32_t endOfTime)
{
    vp.rangeStart = endOfTime / 100 * 100;
    vp.rangeEnd = (endOfTime + 99) / 100 * 100 + 2000;
}

// A camera message for a camera 200 above the planet's pole, where the
// units stand thickest (the busy world fills each planet from its pole),
// looking at the centre with slopes of 0.3: it shows a disc of some 60
// around the pole, and widens to 150 at the planet's equator (the harness
// planets record no ground height, so no horizon hides the far side).
std::vector<uint8_t> poleCamera(uint32_t planetId)
{
    historystream::TimescopeCameraMessage m;
    m.culling = true;
    m.cameraOn = true;
    m.planetId = planetId;
    m.camera = {0, 0, 500, 0, 0, 0, 1, -0.3f, -0.3f, 0.3f, 0.3f, 1, 3000};
    return historystream::timescopeCameraMessage(m);
}

uint32_t firstPlanet(const HistoryWorld& world)
{
    for (uint32_t id = 0; id < world.tableSize(); ++id)
        if (const EntityHistory* h = world.history(id); h && h->type() == 8)
            return id;
    return 0;
}

void BM_BattleStream(benchmark::State& state)
{
    for (auto _ : state) {
        busyworld::BusyWorld w({.units = kUnits, .lethal = true});
        HistoryWorld& world = w.h.historyWorld();
        evaltest::TestViewpoint vp(world);
        QVEvaluator ev(vp, &w.h.content().specLib(), {});
        ky::BitVec vision;
        vision.setWord(0, 1);  // the red army's player
        ev.setVisionBits(vision);
        const std::vector<uint8_t> camera = poleCamera(firstPlanet(world));
        trelproto::Reader r(camera.data(), camera.size());
        ev.processMessageEx(r);
        PackedStream stream;
        uint32_t consumed = 0;
        auto pass = [&] {
            world.forEachChangedSince(consumed, [&](uint32_t, EntityHistory* h) { vp.unmarkChanged(*h); });
            ev.processHistoryChanges();
            world.forEachChangedSince(consumed, [&](uint32_t, EntityHistory* h) { h->mutations().clear(); });
            consumed = world.changeCounter();
            followEnd(vp, world.endOfTime);
            vp.sent.clear();
            ev.update(0);
        };
        uint64_t hash = ky::kFnv1aOffsetBasis;
        std::vector<uint64_t> tickHashes;
        auto hashSent = [&] {
            tickHashes.clear();
            for (const auto& rec : vp.sent)
                tickHashes.push_back(ky::fnv1a64(rec.bytes.data(), rec.bytes.size()));
            std::sort(tickHashes.begin(), tickHashes.end());
            tickHashes.push_back(tickHashes.size());  // a tick's end
            hash = ky::fnv1a64(tickHashes.data(), tickHashes.size() * sizeof(uint64_t), hash);
        };
        pass();  // the opening spawns are not counted
        hashSent();
        uint64_t before = stream.wire.bytes;
        for (int t = 0; t < kTicks; ++t) {
            w.h.tick(1);
            pass();
            hashSent();
            for (const auto& rec : vp.sent)
                stream.add(rec.bytes);
            stream.flush();
        }
        char label[40];
        std::snprintf(label, sizeof label, "stream %016" PRIx64, hash);
        state.SetLabel(label);
        const double seconds = kTicks / kTicksPerSecond;
        state.counters["stream_KB_per_s"] = double(stream.wire.bytes - before) / 1024 / seconds;
        state.counters["records_KB_per_s"] = double(stream.recordBytes) / 1024 / seconds;
        state.counters["spawn_KB_per_s"] = double(stream.spawnBytes) / 1024 / seconds;
        state.counters["update_KB_per_s"] = double(stream.updateBytes) / 1024 / seconds;
        state.counters["messages_per_s"] = double(stream.messages) / seconds;
    }
}
BENCHMARK(BM_BattleStream)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BattleRawDeltas(benchmark::State& state)
{
    for (auto _ : state) {
        busyworld::BusyWorld w({.units = kUnits, .lethal = true});
        HistoryWorld& world = w.h.historyWorld();
        std::vector<std::unique_ptr<EntityHistory>> copies;
        QVEntityHistoryFactory factory;
        uint64_t bytes = 0;
        std::vector<uint8_t> delta;
        auto follow = [&](bool count) {
            for (uint32_t id = 0; id < world.tableSize(); ++id) {
                EntityHistory* h = world.history(id);
                if (!h)
                    continue;
                if (id >= copies.size())
                    copies.resize(id + 1);
                delta.clear();
                if (!copies[id]) {
                    // A new entity: its header, and its delta against a copy
                    // made from that header, as a spawn carries them.
                    h->writeHeader(delta);
                    trelproto::Reader header(delta.data(), delta.size());
                    copies[id] = factory.createOnSpawn(nullptr, h->type(), header);
                    if (count)
                        bytes += delta.size();
                    delta.clear();
                }
                const uint64_t mask = h->writeDelta(*copies[id], h->allFieldsMask(), 0, world.endOfTime, delta, nullptr);
                if (mask == 0)
                    continue;
                if (count)
                    bytes += delta.size();
                trelproto::Reader r(delta.data(), delta.size());
                copies[id]->readDelta(r, mask);
            }
        };
        follow(false);
        for (int t = 0; t < kTicks; ++t) {
            w.h.tick(1);
            follow(true);
        }
        state.counters["raw_KB_per_s"] = double(bytes) / 1024 / (kTicks / kTicksPerSecond);
    }
}
BENCHMARK(BM_BattleRawDeltas)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
