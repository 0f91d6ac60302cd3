// The "selection" feed's summary of 2,000 selected units as compact text:
// ours (client::writeSelectionSummary into a ky::Json, then its compact
// text) beside RapidJSON's writer producing the same document from the same
// values, with the same grouping done in standard containers. Goal: within
// 2x of the anchor.
#include <benchmark/benchmark.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/ui/StateFeeds.h"
#include "ky/Json.h"

namespace {

using client::SelectionSummaryUnit;

// Builds one fixed selection of units on first use and times two ways of turning it into summary
// text. Both benchmarks read the same const object, so they group and write identical input. The
// units point into the queues held beside them, so the selection has to outlive its readers, which
// its static lifetime ensures. Each benchmark puts its text size in its label, which lets the two
// outputs be compared as well as the times.
struct Selection {
    std::vector<std::string> specs;
    std::vector<std::vector<BuildOrderMessage>> queues;
    std::vector<SelectionSummaryUnit> units;
    std::map<int32_t, std::vector<int32_t>> groups;  // by unit id
};

// 2,000 units of 24 specs: a tenth are factories with 1 to 3 queue entries
// and a build target; every unit has stances in their tables; a quarter are
// in one or two of ten control groups.
const Selection& selection()
{
    // The lambda runs once, on the first call, and the fixed seed repeats the same sequence of
    // draws. Adding, removing or reordering an rng() call changes all later draws and so the whole
    // data set.
    static const Selection s = [] {
        Selection out;
        std::mt19937 rng(5);
        for (int i = 0; i < 24; ++i)
            out.specs.push_back("/qv/units/unit_" + std::to_string(i) + "/unit_" + std::to_string(i) + ".json");
        // Sized before the loop because units keep pointers to elements; growing the vector later
        // could move them. Returning the selection keeps those addresses, since moving a vector
        // hands over its buffer.
        out.queues.resize(2000);
        for (int32_t i = 0; i < 2000; ++i) {
            SelectionSummaryUnit u;
            u.id = 1000 + i * 7;
            u.spec = out.specs[rng() % out.specs.size()];
            u.mobile = rng() % 10 != 0;
            u.stances[0] = int32_t(rng() % 3);
            u.stances[1] = int32_t(rng() % 3);
            u.stances[2] = int32_t(rng() % 3);
            // The build stance has two values where the others have three, matching the null third
            // name in the RapidJSON table.
            u.stances[3] = int32_t(rng() % 2);
            if (!u.mobile) {
                for (uint32_t q = 0, n = 1 + rng() % 3; q < n; ++q)
                    out.queues[size_t(i)].push_back({out.specs[rng() % out.specs.size()], int32_t(1 + rng() % 5)});
                u.buildTargetSpec = out.specs[rng() % out.specs.size()];
            }
            // Set for mobile units too, whose queue stays empty, so readers can dereference it
            // without a null check.
            u.queue = &out.queues[size_t(i)];
            // Only grouped units get a map entry. The first group is 0 to 4 and the optional
            // second 5 to 9, so a unit never lists one group twice.
            if (rng() % 4 == 0) {
                std::vector<int32_t>& g = out.groups[u.id];
                g.push_back(int32_t(rng() % 5));
                if (rng() % 2)
                    g.push_back(5 + int32_t(rng() % 5));
            }
            out.units.push_back(u);
        }
        return out;
    }();
    return s;
}

void BM_SelectionSummaryKyJson(benchmark::State& state)
{
    const Selection& s = selection();
    size_t bytes = 0;
    for (auto _ : state) {
        ky::Json out = ky::Json::makeObject();
        client::writeSelectionSummary(s.units, true, &s.groups, out);
        const std::string text = out.toString("{}");
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetLabel("within 2x of BM_SelectionSummaryRapidJson; " + std::to_string(bytes) + " bytes");
}
BENCHMARK(BM_SelectionSummaryKyJson)->Unit(benchmark::kMicrosecond);

void BM_SelectionSummaryRapidJson(benchmark::State& state)
{
    static const char* const names[4][3] = {
        {"hold position", "maneuver", "roam"},
        {"fire at will", "return fire", "hold fire"},
        {"consume", "conserve", "auto"},
        {"normal", "continuous", nullptr},
    };
    static const char* const keys[4] = {"movement", "weapon", "energy", "build"};
    const Selection& s = selection();
    size_t bytes = 0;
    for (auto _ : state) {
        struct Entry {
            std::string_view spec;
            std::vector<int32_t> ids;
            std::set<int32_t> groups;
        };
        std::vector<Entry> specs;
        // Keys compare by text, so equal specs from different units share one entry. The views
        // refer to the static selection and stay valid throughout.
        std::unordered_map<std::string_view, size_t> specIndex;
        std::vector<std::pair<std::string_view, int64_t>> orders;
        std::unordered_map<std::string_view, size_t> orderIndex;
        uint32_t seen[4] = {};
        bool mobile = false;
        const auto addOrder = [&](std::string_view spec, int64_t n) {
            // The size is read before the append, so a new spec's index is the slot it is about to
            // fill: the first gets 0 and becomes orders[0]. A known spec keeps its index, and
            // orders stays in first-seen order.
            auto [it, fresh] = orderIndex.try_emplace(spec, orders.size());
            if (fresh)
                orders.emplace_back(spec, 0);
            orders[it->second].second += n;
        };
        for (const SelectionSummaryUnit& u : s.units) {
            auto [it, fresh] = specIndex.try_emplace(u.spec, specs.size());
            if (fresh)
                specs.push_back({u.spec, {}, {}});
            specs[it->second].ids.push_back(u.id);
            mobile = mobile || u.mobile;
            if (auto g = s.groups.find(u.id); g != s.groups.end())
                specs[it->second].groups.insert(g->second.begin(), g->second.end());
            // One bit per stance value: units with values 0 and 2 leave 1 | 4 = 5, which later
            // writes the first and third names once each, however many units share them.
            for (int k = 0; k < 4; ++k)
                seen[k] |= 1u << u.stances[k];
            for (const BuildOrderMessage& e : *u.queue)
                addOrder(e.mSpecId, e.mNum);
            // A build target counts as one more order of its spec, so a queued 3 plus a target of
            // the same spec gives 4.
            if (!u.buildTargetSpec.empty())
                addOrder(u.buildTargetSpec, 1);
        }
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
        w.StartObject();
        w.Key("build_orders");
        w.StartObject();
        for (const auto& [spec, n] : orders) {
            w.Key(spec.data(), rapidjson::SizeType(spec.size()));
            w.Int64(n);
        }
        w.EndObject();
        w.Key("selected_mobile");
        w.Bool(mobile);
        w.Key("spec_ids");
        w.StartObject();
        for (const Entry& e : specs) {
            w.Key(e.spec.data(), rapidjson::SizeType(e.spec.size()));
            w.StartArray();
            for (int32_t id : e.ids)
                w.Int(id);
            w.EndArray();
        }
        w.EndObject();
        w.Key("spec_groups");
        w.StartObject();
        for (const Entry& e : specs) {
            // A spec with no grouped unit gets no key here, though it still appears under
            // spec_ids.
            if (e.groups.empty())
                continue;
            w.Key(e.spec.data(), rapidjson::SizeType(e.spec.size()));
            w.StartArray();
            // The set yields each group once, in ascending order.
            for (int32_t g : e.groups)
                w.Int(g);
            w.EndArray();
        }
        w.EndObject();
        for (int k = 0; k < 4; ++k) {
            w.Key(keys[k]);
            w.StartArray();
            for (int v = 0; v < 3; ++v)
                if ((seen[k] & (1u << v)) && names[k][v])
                    w.String(names[k][v]);
            w.EndArray();
        }
        w.Key("has_transport_payload");
        w.Bool(true);
        w.EndObject();
        bytes = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetLabel("anchor: BM_SelectionSummaryKyJson; " + std::to_string(bytes) + " bytes");
}
BENCHMARK(BM_SelectionSummaryRapidJson)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
