// The recon phase over 10,000 units of two armies on one planet, half of them
// with a sight and a radar sensor, the records standing still so that every
// tick re-evaluates every record against the other army's trees and writes
// nothing. Beside it, its anchor: a bare loop issuing the same queries the
// phase issues: for each record, the other army's sight item that saw it at
// the last evaluation first (the phase remembers it per army), the sight
// tree when that item no longer does, then the radar tree when sight found
// nothing, with a visitor that only tests the item's sphere. The goal is the
// phase within 1.5x of the bare loop.
//
// Also timed: the same loop walking the trees every time, as the phase did
// before it remembered its sightings (the phase is now well below it).
//
// Counters: ms_per_tick, queries_per_tick (tree walks).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "ky/Random.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconObserverSet.h"
#include "sim/units/ReconRecord.h"

namespace {

using V = ky::Vec3<float>;
constexpr int kUnits = 10000;
constexpr int32_t kPlanet = 7;
constexpr float kRadius = 500;

struct Scene {
    Scene() : db(nullptr, nullptr)
    {
        ky::Random random(11);
        db.getArmyRecon(0);
        db.getArmyRecon(1);
        ReconObserverItem sight;
        sight.radius = 40;
        ReconObserverItem radar;
        radar.channel = ReconItemChannel::Radar;
        radar.radius = 120;
        sensors = {sight, radar};
        for (int i = 0; i < kUnits; ++i) {
            const int32_t army = i % 2;
            // Points on the sphere of the planet's radius.
            V d{random.uniform() * 2 - 1, random.uniform() * 2 - 1, random.uniform() * 2 - 1};
            const V p = ky::normalize(d) * kRadius;
            ky::Ref<ReconRecord> r(new ReconRecord(&db, army, uint32_t(i), kPlanet, 0, {},
                                                   ReconRecord::State::Complete, p, p, 5));
            r->update({}, 0, true);
            records.push_back(r);
            positions.push_back(p);
            if ((i / 2) % 2 == 0) {
                auto s = std::make_unique<ReconObserverSet>(&db, army, kPlanet);
                s->registerItems(sensors, p);
                sets.push_back(std::move(s));
            }
        }
        db.recon({}, 0);  // activates the records
    }
    ~Scene()
    {
        for (auto& r : records)
            r->unregister();
        sets.clear();
    }

    ReconDatabase db;
    std::vector<ReconObserverItem> sensors;
    std::vector<ky::Ref<ReconRecord>> records;
    std::vector<V> positions;
    std::vector<std::unique_ptr<ReconObserverSet>> sets;
};

Scene& scene()
{
    static Scene s;
    return s;
}

void BM_ReconPhase(benchmark::State& state)
{
    Scene& s = scene();
    int32_t t = 100;
    for (auto _ : state) {
        s.db.recon({}, t);
        t += 100;
    }
    state.counters["ms_per_tick"] =
        benchmark::Counter(double(state.iterations()) * 1e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReconPhase)->Unit(benchmark::kMillisecond);

void BM_ReconBareTreeQueries(benchmark::State& state)
{
    Scene& s = scene();
    int64_t queries = 0;
    for (auto _ : state) {
        int64_t seen = 0;
        queries = 0;
        for (size_t i = 0; i < s.positions.size(); ++i) {
            const ArmyRecon* other = s.db.findArmyRecon(int32_t(1 - i % 2));
            const V& p = s.positions[i];
            bool found = false;
            auto visit = [&](ReconObserverItemState* item) {
                const float sum = item->radius + 5;
                found = ky::lengthSquared(item->p0 - p) <= sum * sum;
                return !found;
            };
            for (ReconItemChannel channel : {ReconItemChannel::Sight, ReconItemChannel::Radar}) {
                const ArmyRecon::Tree* tree = other->tree({channel, ReconItemLayer::SurfaceAndAir, kPlanet});
                if (!tree)
                    continue;
                ++queries;
                tree->querySphere(ky::Sphere{p, 5}, visit, ~0u);
                if (found)
                    break;
            }
            seen += found;
        }
        benchmark::DoNotOptimize(seen);
    }
    state.counters["queries_per_tick"] = double(queries);
    state.counters["ms_per_tick"] =
        benchmark::Counter(double(state.iterations()) * 1e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReconBareTreeQueries)->Unit(benchmark::kMillisecond);

void BM_ReconBareHintedQueries(benchmark::State& state)
{
    Scene& s = scene();
    // Per record the id of the other army's sight item that saw it last; 0 none.
    std::vector<uint64_t> hints(s.positions.size(), 0);
    int64_t queries = 0;
    for (auto _ : state) {
        int64_t seen = 0;
        queries = 0;
        for (size_t i = 0; i < s.positions.size(); ++i) {
            const ArmyRecon* other = s.db.findArmyRecon(int32_t(1 - i % 2));
            const V& p = s.positions[i];
            const ReconTreeKey sightKey{ReconItemChannel::Sight, ReconItemLayer::SurfaceAndAir, kPlanet};
            const ReconTreeKey radarKey{ReconItemChannel::Radar, ReconItemLayer::SurfaceAndAir, kPlanet};
            auto touches = [&](const ReconObserverItemState& item) {
                const float sum = item.radius + 5;
                return ky::lengthSquared(item.p0 - p) <= sum * sum;
            };
            bool found = false;
            if (hints[i] != 0) {
                const ReconObserverItemState* item = s.db.findItem(hints[i]);
                found = item && item->leaf && item->key == sightKey && item->leaf->box.overlapsSphere(p, 5) &&
                        touches(*item);
            }
            if (!found) {
                const ReconObserverItemState* by = nullptr;
                if (const ArmyRecon::Tree* tree = other->tree(sightKey)) {
                    ++queries;
                    tree->querySphere(ky::Sphere{p, 5}, [&](ReconObserverItemState* item) {
                        if (!touches(*item))
                            return true;
                        by = item;
                        return false;
                    }, ~0u);
                }
                hints[i] = by ? by->id : 0;
                found = by != nullptr;
            }
            if (!found) {
                if (const ArmyRecon::Tree* tree = other->tree(radarKey)) {
                    ++queries;
                    tree->querySphere(ky::Sphere{p, 5}, [&](ReconObserverItemState* item) {
                        found = touches(*item);
                        return !found;
                    }, ~0u);
                }
            }
            seen += found;
        }
        benchmark::DoNotOptimize(seen);
    }
    state.counters["queries_per_tick"] = double(queries);
    state.counters["ms_per_tick"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReconBareHintedQueries)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
