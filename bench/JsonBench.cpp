// ky::Json beside RapidJSON's DOM: parsing and writing one generated ~5 MB
// document shaped like our unit specs (nested objects, arrays of numbers,
// strings, line comments).
#include "ky/Json.h"
#include "ky/StringRange.h"

#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>

namespace {

const std::string& specDocument()
{
    static const std::string doc = [] {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> real(-500.0, 500.0);
        auto num = [&](std::string& s) {
            char buf[40];
            if (rng() % 3 == 0)
                std::snprintf(buf, sizeof buf, "%d", static_cast<int>(rng() % 10000));
            else
                std::snprintf(buf, sizeof buf, "%.6g", real(rng));
            s += buf;
        };
        std::string s = "// generated unit specs\n{\n";
        for (int unit = 0; s.size() < 5u << 20; ++unit) {
            if (unit)
                s += ",\n";
            s += "    \"/qv/units/unit_" + std::to_string(unit) + "/unit.json\": {\n";
            s += "        // identity\n";
            s += "        \"base_spec\": \"/qv/units/base_vehicle/base_vehicle.json\",\n";
            s += "        \"display_name\": \"Unit number " + std::to_string(unit) + "\",\n";
            s += "        \"description\": \"Fast attack vehicle. Weak against \\\"air\\\" units.\",\n";
            s += "        \"max_health\": ";
            num(s);
            s += ",\n        \"build_metal_cost\": ";
            num(s);
            s += ",\n        \"unit_types\": [\"UNITTYPE_Mobile\", \"UNITTYPE_Land\", \"UNITTYPE_Tank\"],\n";
            s += "        \"navigation\": {\"type\": \"land\", \"move_speed\": ";
            num(s);
            s += ", \"acceleration\": ";
            num(s);
            s += ", \"turn_speed\": ";
            num(s);
            s += ", \"hover\": false},\n";
            s += "        \"tools\": [\n";
            for (int t = 0; t < 3; ++t) {
                s += t ? ",\n" : "";
                s += "            {\"spec_id\": \"/qv/units/unit_" + std::to_string(unit) + "/weapon_" +
                     std::to_string(t) + ".json\", \"aim_bone\": \"bone_turret\", \"record_index\": " +
                     std::to_string(t) + ", \"offset\": [";
                for (int k = 0; k < 3; ++k) {
                    if (k)
                        s += ", ";
                    num(s);
                }
                s += "]}";
            }
            s += "\n        ],\n";
            s += "        // mesh bounds and lod distances\n";
            s += "        \"mesh_bounds\": [";
            for (int k = 0; k < 6; ++k) {
                if (k)
                    s += ", ";
                num(s);
            }
            s += "],\n        \"lod_distances\": [";
            for (int k = 0; k < 8; ++k) {
                if (k)
                    s += ", ";
                num(s);
            }
            s += "],\n        \"selectable\": true,\n        \"audio_loop\": null\n    }";
        }
        s += "\n}\n";
        return s;
    }();
    return doc;
}

void BM_ParseKyJson(benchmark::State& state)
{
    const std::string& doc = specDocument();
    for (auto _ : state) {
        ky::Json j = ky::Json::parse(ky::StringRange(doc));
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_ParseRapidJson(benchmark::State& state)
{
    const std::string& doc = specDocument();
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse<rapidjson::kParseCommentsFlag>(doc.c_str(), doc.size());
        if (d.HasParseError())
            state.SkipWithError("RapidJSON refused the document");
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_WriteKyJson(benchmark::State& state)
{
    ky::Json j = ky::Json::parse(ky::StringRange(specDocument()));
    size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream out;
        j.write(out, -1, 0);
        bytes = out.str().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_WriteRapidJson(benchmark::State& state)
{
    const std::string& doc = specDocument();
    rapidjson::Document d;
    d.Parse<rapidjson::kParseCommentsFlag>(doc.c_str(), doc.size());
    size_t bytes = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        d.Accept(writer);
        bytes = buffer.GetSize();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

}  // namespace

BENCHMARK(BM_ParseKyJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRapidJson)->Unit(benchmark::kMillisecond);  // same document, same run
BENCHMARK(BM_WriteKyJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRapidJson)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
static void BM_ToStringKyJson(benchmark::State& state)
{
    ky::Json j = ky::Json::parse(ky::StringRange(specDocument()));
    for (auto _ : state) {
        std::string s = j.toString();
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_ToStringKyJson)->Unit(benchmark::kMillisecond);
static void BM_ParseOnlyKyJson(benchmark::State& state)
{
    const std::string& doc = specDocument();
    for (auto _ : state) {
        ky::Json* j = new ky::Json(ky::Json::parse(ky::StringRange(doc)));
        state.PauseTiming();
        delete j;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ParseOnlyKyJson)->Unit(benchmark::kMillisecond);
