// client::WatchList beside its anchors.
//   - One frame's unit reports over 2,000 units (a health drop, idle, a
//     sighting 250 units on, and a death for every tenth) and its send, beside
//     a bare loop over the same unit records making the same comparisons and
//     writing the same alert records into the same kind of map.
//   - A 200-alert "watch_list" message through the UI bridge to one ready
//     panel, beside ky::Json::write of the same document. The panel has no
//     browser, so the kit's emission is in neither figure.
// Each run names its anchor in its label.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/ui/UIBridge.h"
#include "client/ui/WatchList.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"

namespace {

using client::WatchList;
using client::WatchUnit;

std::vector<WatchUnit> units(int n)
{
    std::vector<WatchUnit> out(n);
    for (int i = 0; i < n; ++i) {
        WatchUnit& u = out[i];
        u.id = i + 1;
        u.hasSpec = true;
        u.types.insert(uint8_t(i % 3 == 0 ? UnitType::Fabber : UnitType::Tank));
        u.types.insert(uint8_t(UnitType::Land));
        u.specId = i % 3 == 0 ? "/qv/units/land/fabber/fabber.json" : "/qv/units/land/tank/tank.json";
        u.metalCost = 0;  // no combats: the comparison below has none
        u.health = u.maxHealth = 100;
        u.builtFrac = 1;
        u.planetId = i % 2;
        u.armyId = 1 + i % 4;
        u.visionState = WatchUnit::kFullyVisible;
        u.position = {float(i), 0, 0};
    }
    return out;
}

void prepare(WatchList& w)
{
    for (int k = 0; k < WatchList::kAlertKinds; ++k)
        w.setAlertTypes(k, R"(["Tank", "Fabber"])", "[]");
}

void BM_WatchListUnitReports2000(benchmark::State& state)
{
    std::vector<WatchUnit> all = units(2000);
    float t = 1;
    WatchList w;
    prepare(w);
    int64_t sent = 0;
    const WatchList::Send send = [&sent](const ky::Json& m) { sent += int64_t(m.get("list").size()); };
    for (auto _ : state) {
        state.PauseTiming();
        w = WatchList();
        prepare(w);
        w.update(send, t, true, true, -1);
        state.ResumeTiming();
        for (WatchUnit& u : all) {
            u.health = 50;
            w.onUnitHealthChanged(u);
            w.onUnitIdle(u);
            u.position.y += 250;
            w.onUnitSighted(u);
            if (u.id % 10 == 0)
                w.onUnitDied(u, WatchList::OwnUnitDied);
            u.health = 100;
        }
        w.sendWatchList(send);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2000);
    state.SetLabel("ours: watch list (anchor: BM_BareUnitReports2000)");
}

// The same work written out by hand: the set tests, the health memory and
// its threshold, the sighting memory and its distance, one alert record per
// (id, type) in an ordered map, and the send's walk over it.
void BM_BareUnitReports2000(benchmark::State& state)
{
    std::vector<WatchUnit> all = units(2000);
    UnitTypeSet include;
    include.insert(uint8_t(UnitType::Tank));
    include.insert(uint8_t(UnitType::Fabber));
    auto passes = [&](const WatchUnit& u) { return (u.types.lo & include.lo) || (u.types.hi & include.hi); };
    for (auto _ : state) {
        state.PauseTiming();
        std::unordered_map<int32_t, float> lastHealth;
        std::unordered_map<int32_t, WatchList::Sighting> sightings;
        std::map<int64_t, WatchList::Alert> pending;
        std::map<int32_t, std::vector<int32_t>> idle;
        state.ResumeTiming();
        auto raise = [&](const WatchUnit& u, int32_t type, float magnitude) {
            WatchList::Alert& a = pending[int64_t(u.id) * 16 + type];
            a.id = u.id;
            a.watchType = type;
            a.unitTypes = u.types;
            a.location = u.position;
            a.planetId = u.planetId;
            a.armyId = u.armyId;
            a.magnitude = magnitude;
            a.specId = u.specId;
        };
        for (WatchUnit& u : all) {
            u.health = 50;
            if (passes(u)) {
                auto it = lastHealth.find(u.id);
                const float prev = it == lastHealth.end() ? 1.0f : it->second;
                const float now = u.healthFraction();
                if (std::fabs(now - prev) >= 0.01f) {
                    if (now < prev)
                        raise(u, 1, now);
                    lastHealth[u.id] = now;
                }
            }
            if (u.types.contains(UnitType::Fabber))
                idle[u.planetId].push_back(u.id);
            if (passes(u))
                raise(u, 9, 0);
            u.position.y += 250;
            if (passes(u)) {
                auto it = sightings.find(u.id);
                const float dy = it == sightings.end() ? 1e9f : u.position.y - it->second.position.y;
                if (it == sightings.end() || dy * dy >= 40000.0f) {
                    sightings[u.id] = {u.position, u.planetId};
                    raise(u, 4, 0);
                }
            }
            if (u.id % 10 == 0) {
                lastHealth.erase(u.id);
                sightings.erase(u.id);
                raise(u, 2, 0);
            }
            u.health = 100;
        }
        ky::Json list = ky::Json::makeArray();
        for (const auto& [key, a] : pending)
            list.push_back(WatchList::alertToJson(a));
        benchmark::DoNotOptimize(list);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2000);
    state.SetLabel("anchor: bare loop");
}

ky::Json alertMessage200()
{
    WatchList w;
    prepare(w);
    w.update(WatchList::Send(), 1, true, true, -1);
    for (const WatchUnit& u : units(200))
        w.onUnitBuilt(u);
    ky::Json message;
    w.sendWatchList([&message](const ky::Json& m) { message = m; });
    return message;
}

void BM_WatchListMessage200ThroughBridge(benchmark::State& state)
{
    ky::ThreadSafeTaskQueue queue;
    client::UIBridge::Services services;
    services.uiQueue = &queue;
    client::UIBridge bridge(services);
    bridge.resize(320, 240);
    bridge.createPanel(ky::Json::parse(R"({"src": "coui://ui/page.html"})"), 0);
    bridge.getPanel(0)->ready = true;
    const ky::Json message = alertMessage200();
    for (auto _ : state)
        bridge.sendJsonMessage(message);
    state.SetLabel("ours: bridge (anchor: BM_KyJsonWriteMessage200)");
}

void BM_KyJsonWriteMessage200(benchmark::State& state)
{
    const ky::Json message = alertMessage200();
    for (auto _ : state) {
        std::ostringstream out;
        message.write(out);
        benchmark::DoNotOptimize(out.str());
    }
    state.SetLabel("anchor: ky::Json::write");
}

}  // namespace

BENCHMARK(BM_WatchListUnitReports2000);
BENCHMARK(BM_BareUnitReports2000);
BENCHMARK(BM_WatchListMessage200ThroughBridge);
BENCHMARK(BM_KyJsonWriteMessage200);
BENCHMARK_MAIN();
