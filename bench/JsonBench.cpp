// ky::Json beside RapidJSON's DOM: parsing and writing one generated ~5 MB
// document shaped like our unit specs (nested objects, arrays of numbers,
// strings, line comments). Each run names its anchor in its label. The
// writers are compared per byte (bytes_per_second): ky writes 17 significant
// digits where RapidJSON writes the shortest form.
#include "ky/Json.h"
#include "ky/StringRange.h"

#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One unit spec per element, each a complete document of about 1 KB; the
// whole document below is their concatenation as members of one object.
const std::vector<std::string>& unitSpecs()
{
    // Built once, on the first call, and shared by reference afterwards, so the benchmarks that
    // use it read the same strings. The fixed seed makes the text repeatable from run to run with
    // the same standard library.
    static const std::vector<std::string> specs = [] {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> real(-500.0, 500.0);
        // Appends one number and advances the shared generator, so adding, removing or reordering
        // calls changes the values after it. About a third are integers from 0 to 9999; the rest
        // have up to six significant digits, which exercises both number paths of a parser.
        auto num = [&](std::string& s) {
            char buf[40];
            if (rng() % 3 == 0)
                std::snprintf(buf, sizeof buf, "%d", static_cast<int>(rng() % 10000));
            else
                std::snprintf(buf, sizeof buf, "%.6g", real(rng));
            s += buf;
        };
        std::vector<std::string> out;
        size_t total = 0;
        // The shift binds before the comparison, so the loop runs until the specs hold at least 5
        // × 1,048,576 = 5,242,880 bytes. The spec that crosses the limit is kept whole.
        for (int unit = 0; total < 5u << 20; ++unit) {
            std::string s = "{\n";
            s += "        // identity\n";
            s += "        \"base_spec\": \"/qv/units/base_vehicle/base_vehicle.json\",\n";
            s += "        \"display_name\": \"Unit number " + std::to_string(unit) + "\",\n";
            // The escaped quotes reach the document as backslash and quote, so a parser has to
            // unescape this string and cannot take it over as plain bytes.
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
                // The separator goes before each element but the first, which leaves no trailing
                // comma for a strict parser to refuse.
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
            // The size has to be read before the move below, which leaves the string's content
            // unspecified.
            total += s.size();
            out.push_back(std::move(s));
        }
        return out;
    }();
    return specs;
}

const std::string& specDocument()
{
    // The specs' total leaves out the keys and separators added here, so this document is somewhat
    // larger than the sum of its specs.
    static const std::string doc = [] {
        std::string s = "// generated unit specs\n{\n";
        const auto& specs = unitSpecs();
        for (size_t unit = 0; unit < specs.size(); ++unit) {
            if (unit)
                s += ",\n";
            // The unit's index keeps the keys distinct, so no member repeats another's name.
            s += "    \"/qv/units/unit_" + std::to_string(unit) + "/unit.json\": " + specs[unit];
        }
        s += "\n}\n";
        return s;
    }();
    return doc;
}

void BM_ParseKyJson(benchmark::State& state)
{
    state.SetLabel("anchor: BM_ParseRapidJson");
    // Fetched before the loop, so generating the text on first use is not timed.
    const std::string& doc = specDocument();
    for (auto _ : state) {
        // The value dies at the end of each iteration, so the time covers freeing the tree as well
        // as building it. The RapidJSON run declares its document inside the loop for the same
        // reason.
        ky::Json j = ky::Json::parse(ky::StringRange(doc));
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_ParseRapidJson(benchmark::State& state)
{
    state.SetLabel("anchor for BM_ParseKyJson");
    const std::string& doc = specDocument();
    for (auto _ : state) {
        rapidjson::Document d;
        // The document opens with a line comment, which RapidJSON accepts only with this flag.
        // This form of Parse leaves the source text unchanged, so each iteration reads the same
        // bytes.
        d.Parse<rapidjson::kParseCommentsFlag>(doc.c_str(), doc.size());
        // A refused document would stop the parse early and look fast, so it is reported as an
        // error and not as a time.
        if (d.HasParseError())
            state.SkipWithError("RapidJSON refused the document");
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

// Appends into a string that keeps its capacity from one run to the next, as
// RapidJSON's StringBuffer below does: both then time the writer, not the
// growth of a fresh 5 MB buffer.
class StringSink : public std::streambuf {
public:
    std::string text;

protected:
    // Takes a whole run of characters in one append. Returning n tells the stream that all of them
    // were accepted; a smaller count would make it report a failed write.
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        text.append(s, static_cast<size_t>(n));
        return n;
    }
    // No put area is ever set, so single characters written to the stream arrive here one at a
    // time.
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof())
            text.push_back(static_cast<char>(c));
        return c;
    }
};

// The same bytes read the way the spec library reads them: one small
// document per spec file.
void BM_ParseKyJsonPerSpec(benchmark::State& state)
{
    state.SetLabel("anchor: BM_ParseRapidJsonPerSpec");
    const auto& specs = unitSpecs();
    // Summed ahead of the loop, because one iteration below parses the full set of specs and its
    // throughput must count all their bytes.
    size_t bytes = 0;
    for (const auto& s : specs)
        bytes += s.size();
    for (auto _ : state) {
        for (const auto& s : specs) {
            ky::Json j = ky::Json::parse(ky::StringRange(s));
            benchmark::DoNotOptimize(j);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_ParseRapidJsonPerSpec(benchmark::State& state)
{
    state.SetLabel("anchor for BM_ParseKyJsonPerSpec");
    const auto& specs = unitSpecs();
    size_t bytes = 0;
    for (const auto& s : specs)
        bytes += s.size();
    for (auto _ : state) {
        for (const auto& s : specs) {
            // A new document for each spec, so its setup and release are paid once per small file,
            // as on the ky side.
            rapidjson::Document d;
            d.Parse<rapidjson::kParseCommentsFlag>(s.c_str(), s.size());
            if (d.HasParseError())
                state.SkipWithError("RapidJSON refused a spec");
            benchmark::DoNotOptimize(d);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_WriteKyJson(benchmark::State& state)
{
    state.SetLabel("anchor: BM_WriteRapidJson, per byte");
    // Parsed once outside the loop: only the writing is timed.
    ky::Json j = ky::Json::parse(ky::StringRange(specDocument()));
    StringSink sink;
    // Twice the source size leaves room for the longer 17-digit numbers, so the timed writes need
    // not grow the string while the output stays within that.
    sink.text.reserve(2 * specDocument().size());
    std::ostream out(&sink);
    for (auto _ : state) {
        sink.text.clear();
        j.write(out, -1, 0);
        benchmark::DoNotOptimize(sink.text.data());
    }
    // The text left by the last iteration stands for all of them, since each writes the same
    // value. The rate uses the bytes written, not the size of the source.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sink.text.size()));
}

void BM_WriteRapidJson(benchmark::State& state)
{
    state.SetLabel("anchor for BM_WriteKyJson");
    const std::string& doc = specDocument();
    rapidjson::Document d;
    d.Parse<rapidjson::kParseCommentsFlag>(doc.c_str(), doc.size());
    rapidjson::StringBuffer buffer;
    buffer.Reserve(2 * doc.size());
    for (auto _ : state) {
        buffer.Clear();
        // A writer tracks the nesting of one root value, so each pass starts with a new one. The
        // buffer outside the loop keeps its memory through Clear.
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        d.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    // GetSize leaves out the terminator that GetString appends, so only JSON bytes are counted.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.GetSize()));
}

// The same write into a fresh std::ostringstream each time, as callers that
// build a message text do; most of its cost is the stream's own growth.
void BM_WriteKyJsonOstringstream(benchmark::State& state)
{
    state.SetLabel("no anchor: the stream's growth");
    ky::Json j = ky::Json::parse(ky::StringRange(specDocument()));
    size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream out;
        j.write(out, -1, 0);
        // The put position after the write equals the length of the output, and reading it avoids
        // copying the text out with str().
        bytes = static_cast<size_t>(out.tellp());
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

}  // namespace

// Each benchmark fetches its own input, so a filter may run any subset in any order. The unit
// changes only how times are shown.
BENCHMARK(BM_ParseKyJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRapidJson)->Unit(benchmark::kMillisecond);  // same document, same run
BENCHMARK(BM_ParseKyJsonPerSpec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRapidJsonPerSpec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteKyJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRapidJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteKyJsonOstringstream)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
