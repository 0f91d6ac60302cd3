// The script host's costs beside V8 doing the same work bare, in the same run:
//   - a native module function called from script (env's "indexOf") beside a
//     bare function-template callback that returns the same value, both from
//     the same script loop;
//   - jsonFromValue of a 1 MiB game configuration beside V8's JSON.stringify
//     followed by ky::Json's reader, and valueFromJson beside ky::Json's
//     writer followed by V8's JSON.parse.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>

#include "ky/Json.h"
#include "server/script/EnvModule.h"
#include "server/script/ScriptValues.h"
#include "server/script/ServerScriptEnv.h"
#include "server/testing/ScriptTestHost.h"

namespace {

// Measures the script host's native calls and JSON conversions inside one V8 environment, which
// fixture() builds on first use and the benchmarks share. The Fixture loads a small module with
// two loops of the same shape, and keeps one game configuration as text, as ky::Json and as a V8
// value, so that both directions convert the same data. Each benchmark opens the environment's
// scope, enters the module's context and then times its rounds, each in a handle scope of its own.
constexpr int kCallsPerRun = 1000;

// A game configuration of about 1 MiB: a system of planets with their
// generation parameters, and armies with their players and slots.
std::string gameConfigText()
{
    std::ostringstream out;
    out << "{\"type\":\"Systems\",\"game_options\":{\"game_type\":\"FreeForAll\",\"sandbox\":false,"
           "\"listen_to_spectators\":true,\"land_anywhere\":false,\"dynamic_alliances\":false},\"system\":{"
           "\"name\":\"Bench System\",\"planets\":[";
    for (int p = 0; p < 400; ++p) {
        // The comma goes before each planet but the first. Fractions are written with the stream's
        // default six significant digits, so -3400.25 * 399 comes out as -1.3567e+06, which JSON
        // accepts too.
        out << (p ? "," : "") << "{\"name\":\"Planet " << p << "\",\"mass\":" << 5000 + p * 25
            << ",\"position_x\":" << 12000.5 + p << ",\"position_y\":" << -3400.25 * p
            << ",\"velocity_x\":" << 0.125 * p << ",\"velocity_y\":" << 151.5 - p
            << ",\"required_thrust_to_move\":" << p % 5 << ",\"starting_planet\":" << (p % 3 == 0 ? "true" : "false")
            << ",\"respawn\":false,\"start_destroyed\":false,\"min_spawn_delay\":0,\"max_spawn_delay\":0,"
               "\"planet\":{\"seed\":"
            << 1000003 * p % 65536 << ",\"radius\":" << 400 + p % 300 << ",\"heightRange\":" << 35 + p % 50
            << ",\"waterHeight\":" << 33 + p % 20 << ",\"waterDepth\":50,\"temperature\":" << p % 100
            << ",\"metalDensity\":" << 50 + p % 50 << ",\"metalClusters\":" << 25 + p % 75
            << ",\"biomeScale\":" << 50 + p % 50 << ",\"biome\":\"" << (p % 2 ? "earth" : "moon")
            << "\",\"symmetryType\":\"none\",\"symmetricalMetal\":false,\"symmetricalStarts\":false,"
               "\"numArmies\":2,\"landingZonesPerArmy\":0,\"landingZoneSize\":0},\"metal_spots\":[";
        // Twelve triples of numbers for each planet, 4,800 in all, give the converters many short
        // arrays.
        for (int m = 0; m < 12; ++m)
            out << (m ? "," : "") << "[" << 101.5 * m << "," << -7.25 * m + p << "," << 380.0 + m << "]";
        out << "],\"landing_zones\":{\"list\":[[1,2,3],[4,5,6]],\"rules\":[{\"min\":0,\"max\":10}]}}";
    }
    out << "]},\"armies\":[";
    for (int a = 0; a < 40; ++a) {
        out << (a ? "," : "") << "{\"slots\":[";
        // Four slots in each of 40 armies make 160 small objects with nested objects and string
        // arrays.
        for (int s = 0; s < 4; ++s)
            out << (s ? "," : "") << "{\"name\":\"Commander " << a << "." << s << "\",\"ai\":" << (s % 2 ? "true" : "false")
                << ",\"commander\":\"/qv/units/commanders/imperial_" << s << "/imperial_" << s
                << ".json\",\"personality\":{\"micro_type\":2,\"go_for_the_kill\":true,\"priority_scout_metal_spots\":"
                   "true,\"factory_build_delay_min\":0,\"factory_build_delay_max\":12,\"unable_to_expand_delay\":0,"
                   "\"enable_commander_danger_responses\":true,\"per_expansion_delay\":0,\"max_basic_fabbers\":6,"
                   "\"max_advanced_fabbers\":3,\"personality_tags\":[\"Default\",\"Tutorial\"]}}";
        out << "],\"alliance_group\":" << a % 4 << ",\"econ_rate\":1.0,\"spec_tag\":\"\",\"color\":[[" << a * 6 % 255
            << ",0,255],[255," << a * 3 % 255 << ",0]]}";
    }
    out << "],\"spectators\":[],\"player_trelids\":[\"1234567890\",\"2345678901\"]}";
    return out.str();
}

// Owns the environment and the V8 handles that outlast a single benchmark. The constructor's steps
// depend on each other: module env, then the bench script, then its context, then the functions
// and values in it.
class Fixture {
public:
    Fixture() : env(host)
    {
        // Installed before the bench script runs, since the script calls env.indexOf.
        env.installModule("env", std::make_unique<EnvModule>(std::vector<std::string>{
                                     "/qv/server", "--port=20545", "--headless", "--allow-lan", "--game-mode",
                                     "FreeForAll", "--max-players", "8", "--server-name", "bench"}));
        // Both loops fetch the function into a local once and add up its results, so they differ
        // only in the function called. The name bareIndexOf is looked up when viaBare runs, not
        // when the module loads, so it can be set later.
        host.writeScript("bench", R"(
            exports.viaEnv = function (n) {
                var indexOf = env.indexOf, s = 0;
                for (var i = 0; i < n; i++) s += indexOf('--headless');
                return s;
            };
            exports.viaBare = function (n) {
                var indexOf = bareIndexOf, s = 0;
                for (var i = 0; i < n; i++) s += indexOf('--headless');
                return s;
            };
        )");
        // Opened before the first V8 handle is made, and held to the end of the constructor.
        ServerScriptEnv::Scope scope(env);
        v8::Isolate* isolate = scope.isolate();
        // The bare callback, reached as a global of the bench module: set on
        // the main context's global before the module is made would not show,
        // so the module's context gets it after loading.
        env.runScript("bench");
        // The module and its context can be found only once the script has run.
        v8::Local<v8::Context> context = env.findModule("bench")->context.Get(isolate);
        v8::Local<v8::Function> bare =
            v8::FunctionTemplate::New(isolate,
                                      [](const v8::FunctionCallbackInfo<v8::Value>& info) {
                                          info.GetReturnValue().Set(int32_t(3));
                                      })
                ->GetFunction(context)
                .ToLocalChecked();
        // Check ends the program if the global cannot be set, so a failure shows here and not as a
        // script error in the timed loop.
        context->Global()->Set(context, v8::String::NewFromUtf8Literal(isolate, "bareIndexOf"), bare).Check();
        v8::Local<v8::Object> exports = env.findModule("bench")->exports(isolate).As<v8::Object>();
        // Local handles end with the scope; the Global ones keep the two functions alive for the
        // benchmarks.
        viaEnv.Reset(isolate, exports->Get(context, v8::String::NewFromUtf8Literal(isolate, "viaEnv"))
                                  .ToLocalChecked()
                                  .As<v8::Function>());
        viaBare.Reset(isolate, exports->Get(context, v8::String::NewFromUtf8Literal(isolate, "viaBare"))
                                   .ToLocalChecked()
                                   .As<v8::Function>());
        moduleContext.Reset(isolate, context);

        configText = gameConfigText();
        // The native and the V8 form are parsed from the same text, each by its own parser, before
        // any timing.
        configJson = ky::Json::parse(configText);
        v8::Local<v8::String> text;
        makeScriptString(isolate, configText, text);
        configValue.Reset(isolate, v8::JSON::Parse(context, text).ToLocalChecked());
    }

    // The handles are reset under the isolate's lock and before the env member is destroyed, as
    // they belong to its isolate.
    ~Fixture()
    {
        v8::Locker locker(env.getIsolate());
        viaEnv.Reset();
        viaBare.Reset();
        moduleContext.Reset();
        configValue.Reset();
    }

    // The host must be declared before env, whose constructor takes it: members are built in the
    // order of declaration.
    ScriptTestHost host;
    ServerScriptEnv env;
    v8::Global<v8::Function> viaEnv, viaBare;
    v8::Global<v8::Context> moduleContext;
    // Also the measure of throughput: the JSON benchmarks count its size as the bytes of one
    // round.
    std::string configText;
    ky::Json configJson;
    v8::Global<v8::Value> configValue;
};

Fixture& fixture()
{
    // Never deleted, so V8 is not taken down among the static destructors at exit.
    static Fixture* f = new Fixture;  // one environment for the whole run
    return *f;
}

// Calls one of the module's loops once a round, with the count as its only argument. One round is
// 1,000 native calls, so entering the script from C++ weighs little in the result.
void runLoop(benchmark::State& state, v8::Global<v8::Function>& loop)
{
    Fixture& f = fixture();
    ServerScriptEnv::Scope scope(f.env);
    v8::Isolate* isolate = scope.isolate();
    v8::Local<v8::Context> context = f.moduleContext.Get(isolate);
    v8::Context::Scope inModule(context);
    v8::Local<v8::Value> n = v8::Integer::New(isolate, kCallsPerRun);
    for (auto _ : state) {
        // Frees the round's handles; without it they would pile up until the benchmark ends.
        v8::HandleScope handles(isolate);
        // A script exception would leave the result empty, and ToLocalChecked then ends the
        // program.
        v8::Local<v8::Value> result = loop.Get(isolate)->Call(context, context->Global(), 1, &n).ToLocalChecked();
        benchmark::DoNotOptimize(result);
    }
    // Counts the inner calls, so the rate is native calls per second, while the time shown is for
    // a round of 1,000.
    state.SetItemsProcessed(state.iterations() * kCallsPerRun);
}

// fixture() is evaluated before runLoop starts, so building the environment is not timed.
void BM_EnvIndexOfFromScript(benchmark::State& state) { runLoop(state, fixture().viaEnv); }
void BM_BareCallbackFromScript(benchmark::State& state) { runLoop(state, fixture().viaBare); }

void BM_JsonFromValue(benchmark::State& state)
{
    Fixture& f = fixture();
    ServerScriptEnv::Scope scope(f.env);
    v8::Context::Scope inModule(f.moduleContext.Get(scope.isolate()));
    for (auto _ : state) {
        v8::HandleScope handles(scope.isolate());
        // The result is destroyed at the end of the round, so freeing the tree is part of the
        // time, as it is in the benchmark below.
        ky::Json out = f.env.jsonFromValue(f.configValue.Get(scope.isolate()));
        benchmark::DoNotOptimize(out);
    }
    // Uses the size of the source text, not of anything produced, so the rates of a pair compare
    // directly.
    state.SetBytesProcessed(state.iterations() * int64_t(f.configText.size()));
}

void BM_StringifyThenKyJsonRead(benchmark::State& state)
{
    Fixture& f = fixture();
    ServerScriptEnv::Scope scope(f.env);
    v8::Isolate* isolate = scope.isolate();
    v8::Local<v8::Context> context = f.moduleContext.Get(isolate);
    v8::Context::Scope inModule(context);
    for (auto _ : state) {
        v8::HandleScope handles(isolate);
        // The bare way takes three steps: V8 writes a string on its own heap, scriptUtf8 turns it
        // into UTF-8, and ky::Json parses that.
        v8::Local<v8::String> text = v8::JSON::Stringify(context, f.configValue.Get(isolate)).ToLocalChecked();
        ky::Json out = ky::Json::parse(scriptUtf8(isolate, text));
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(f.configText.size()));
}

void BM_ValueFromJson(benchmark::State& state)
{
    Fixture& f = fixture();
    ServerScriptEnv::Scope scope(f.env);
    v8::Context::Scope inModule(f.moduleContext.Get(scope.isolate()));
    for (auto _ : state) {
        v8::HandleScope handles(scope.isolate());
        // Once the round's handle scope closes, the new objects are garbage, and V8 may collect
        // them within the timed rounds.
        v8::Local<v8::Value> out = f.env.valueFromJson(f.configJson);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(f.configText.size()));
}

void BM_KyJsonWriteThenParse(benchmark::State& state)
{
    Fixture& f = fixture();
    ServerScriptEnv::Scope scope(f.env);
    v8::Isolate* isolate = scope.isolate();
    v8::Local<v8::Context> context = f.moduleContext.Get(isolate);
    v8::Context::Scope inModule(context);
    for (auto _ : state) {
        v8::HandleScope handles(isolate);
        // A new stream each round, so the text starts empty and its growth is timed as well.
        std::ostringstream text;
        f.configJson.write(text);
        v8::Local<v8::String> source;
        // Copies the text out of the stream and makes a V8 string of it, left in source for the
        // parser.
        makeScriptString(isolate, text.str(), source);
        v8::Local<v8::Value> out = v8::JSON::Parse(context, source).ToLocalChecked();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(f.configText.size()));
}

}  // namespace

BENCHMARK(BM_EnvIndexOfFromScript);
BENCHMARK(BM_BareCallbackFromScript);  // anchor of the one above
BENCHMARK(BM_JsonFromValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringifyThenKyJsonRead)->Unit(benchmark::kMillisecond);  // anchor of the one above
BENCHMARK(BM_ValueFromJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KyJsonWriteThenParse)->Unit(benchmark::kMillisecond);  // anchor of the one above

BENCHMARK_MAIN();
