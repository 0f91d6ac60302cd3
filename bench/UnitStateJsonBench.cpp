// The interface's unit records: client::ClientUnit::toJson of 10,000 units,
// each document written out as text, beside RapidJSON's writer making the
// same documents (the same keys, in the same order, from the same values:
// spec path, position, velocity when moving, orientation, built fraction
// while unfinished, health fraction while hurt). Positions, velocities and
// fractions vary from unit to unit so that every optional key is written
// for some units and left out for others. The goal is within 2 times the
// RapidJSON writer.
#include <benchmark/benchmark.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "client/game/ClientWorld.h"
#include "client/units/ClientUnit.h"
#include "client/viewpoint/HistoryViewer.h"
#include "ky/Json.h"

namespace {

constexpr int kUnits = 10000;

// Appends into a string that keeps its capacity from one run to the next, as
// RapidJSON's StringBuffer does: both then time the writer, not the growth
// of a fresh buffer.
class StringSink : public std::streambuf {
public:
    std::string text;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        text.append(s, static_cast<size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof())
            text.push_back(static_cast<char>(c));
        return c;
    }
};

struct Units {
    Units()
    {
        const char* specs[] = {"/qv/units/fabber/fabber.json", "/qv/units/skirmisher/skirmisher.json",
                               "/qv/units/radar_tower/radar_tower.json", "/qv/units/interceptor/interceptor.json"};
        for (int i = 0; i < kUnits; ++i) {
            auto s = std::make_unique<client::UnitState>();
            s->id = 100 + i;
            s->specid = specs[i % 4];
            s->planet = -1;
            const float a = 0.001f * float(i);
            s->pos = {300 * std::cos(a), 300 * std::sin(a), float(i % 17)};
            if (i % 3 == 0)
                s->velocity = {0.01f * std::sin(a), 0.01f * std::cos(a), 0};
            s->orient = ky::Quat<float>::fromAxisAngle({0, 0, 1}, a);
            s->max_health = 100;
            s->health = i % 5 == 0 ? 37.5f : 100.0f;
            s->built_frac = i % 7 == 0 ? 0.25f : 1.0f;
            states.push_back(std::move(s));
        }
        client::TimescopeTime t;
        for (const auto& s : states)
            units.push_back(std::make_unique<client::ClientUnit>(world, *s, t, nullptr));
    }
    ~Units() { units.clear(); }

    client::ClientWorld world{nullptr, nullptr};
    std::vector<std::unique_ptr<client::UnitState>> states;
    std::vector<std::unique_ptr<client::ClientUnit>> units;
};

Units& units()
{
    static Units* u = new Units;  // kept to the end: its units hold the world
    return *u;
}

void BM_UnitStateToJson(benchmark::State& state)
{
    state.SetLabel("anchor: BM_UnitStateRapidJson, goal within 2x");
    Units& u = units();
    StringSink sink;
    std::ostream out(&sink);
    for (auto _ : state) {
        sink.text.clear();
        for (const auto& unit : u.units) {
            unit->toJson().write(out);
            out.put('\n');
        }
        benchmark::DoNotOptimize(sink.text.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kUnits);
    state.counters["bytes"] = double(sink.text.size());
}

void BM_UnitStateRapidJson(benchmark::State& state)
{
    state.SetLabel("anchor for BM_UnitStateToJson");
    Units& u = units();
    rapidjson::StringBuffer buffer;
    for (auto _ : state) {
        buffer.Clear();
        for (const auto& unit : u.units) {
            rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
            const client::UnitState& s = unit->unitState();
            auto numbers = [&](std::initializer_list<float> values) {
                w.StartArray();
                for (float v : values)
                    w.Double(double(v));
                w.EndArray();
            };
            w.StartObject();
            w.Key("unit_spec");
            w.String(s.specid.data(), rapidjson::SizeType(s.specid.size()));
            const ky::Vec3<float> p = unit->worldPosition();
            w.Key("pos");
            numbers({p.x, p.y, p.z});
            if (!(s.velocity == ky::Vec3<float>{0, 0, 0})) {
                const ky::Vec3<float> v = s.velocity * 1000.0f;
                w.Key("vel");
                numbers({v.x, v.y, v.z});
            }
            const ky::Quat<float> q = unit->worldOrientation();
            w.Key("orient");
            numbers({q.x, q.y, q.z, q.w});
            if (s.built_frac < 1) {
                w.Key("built_frac");
                w.Double(double(s.built_frac));
            }
            const float health = s.max_health > 0 ? s.health / s.max_health : 0.0f;
            if (s.max_health <= 0 || health < 1) {
                w.Key("health");
                w.Double(double(health));
            }
            w.EndObject();
            buffer.Put('\n');
        }
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kUnits);
    state.counters["bytes"] = double(buffer.GetSize());
}

}  // namespace

BENCHMARK(BM_UnitStateToJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnitStateRapidJson)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
