// The decode budget's own cost: a message of about 1 MiB of each record
// family decoded with the budget a received message gets, beside the same
// decode with an unlimited budget (the reference, which charges nothing that
// can fail). The goal is the budget within 1.05x of the reference.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "trelproto/codec/Codec.h"
#include "trelproto/codec/DecodeLimits.h"
#include "trelproto/codec/SymbolTable.h"
#include "trelproto/codec/WireTypeIO.h"
#include "trelproto/records/ClientCommand.h"
#include "trelproto/records/HistoryStorage.h"
#include "trelproto/records/ModFileData.h"
#include "trelproto/records/SystemConfig.h"

namespace {

constexpr size_t kMessageBytes = size_t(1) << 20;

// Values of T, encoded one after another behind T's schema, until the message
// holds about kMessageBytes.
template <class T, class Make> trelproto::ByteArray makeMessage(Make&& make, size_t& values)
{
    const trelproto::WireType* schema = trelproto::wireTypeOf<T>();
    const trelproto::EncoderImpl* e = trelproto::encoderFor<T>(schema);
    trelproto::SymbolEncodeTable symbols;
    trelproto::ByteArray out;
    trelproto::writeWireType(schema, out, symbols);
    for (values = 0; out.size() < kMessageBytes; ++values) {
        T value = make(values);
        e->encode(&value, out, symbols);
    }
    return out;
}

template <class T, class Make> void decode(benchmark::State& state, Make&& make, bool budget)
{
    size_t values = 0;
    trelproto::ByteArray message = makeMessage<T>(make, values);
    for (auto _ : state) {
        trelproto::Reader in = budget ? trelproto::Reader(message.data(), message.size())
                                      : trelproto::Reader(message.data(), message.size(), trelproto::kUnlimitedDecodeBudget);
        trelproto::SymbolDecodeTable symbols;
        const trelproto::DecoderImpl* d = trelproto::decoderFor<T>(trelproto::readWireType(in, symbols));
        for (size_t i = 0; i < values; ++i) {
            T value;
            d->decode(&value, in, symbols);
            benchmark::DoNotOptimize(&value);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message.size()));
    state.counters["values"] = double(values);
}

// Move orders on entity targets, three units each: small records, one small array each.
ClientCommand command(size_t i)
{
    UnitOrderMessage m;
    m.target.planetId = uint32_t(i % 4);
    m.target.position = {float(i), 2.5f, -float(i) * 0.5f};
    m.target.data.setEntity(uint32_t(1000 + i));
    m.append = (i & 1) != 0;
    m.entities = {uint32_t(i), uint32_t(i + 1), uint32_t(i + 2)};
    ClientCommand c;
    c.set(i % 3 ? ClientCommand::IssueMove : ClientCommand::IssueAttack, m);
    return c;
}

// One bundle of many small files: the densest bundle a mod makes (names and
// short contents, 72-byte entries in memory).
ModFileData bundle(size_t)
{
    ModFileData b;
    b.packages.resize(4);
    int n = 0;
    while (n < 16000) {
        for (auto& p : b.packages) {
            std::string name = "/qv/units/land/tank_" + std::to_string(n++) + "/tank.json";
            p.entries.push_back({name, std::vector<uint8_t>(20, uint8_t(n)), false, 20, false});
        }
    }
    return b;
}

// One unit history of long curves: times, positions, orientations, health and
// attach bones, an array per curve.
HistoryStorage unitHistory(size_t)
{
    UnitHistoryStorage u;
    for (int k = 0; k < 8000; ++k) {
        u.pos_curve_times.push_back(k);
        u.pos.push_back({float(k), 1.0f, 2.0f});
        u.orient_curve_times.push_back(k);
        u.orient.push_back({0.0f, 0.0f, 0.0f, 1.0f});
        u.health_curve_times.push_back(k);
        u.health.push_back(float(k));
        u.attach_bone_curve_times.push_back(k);
        u.attach_bone.push_back(k % 2 ? "bone_turret" : "");
        u.planet_curve_times.push_back(k);
        u.planet.push_back(uint32_t(k % 3));
    }
    HistoryStorage h;
    h.value.emplace<3>(std::move(u));
    return h;
}

// Systems of many planets with short names and no generator data.
SystemConfig system(size_t i)
{
    SystemConfig s;
    s.system_name = "system " + std::to_string(i);
    for (int p = 0; p < 64; ++p) {
        PlanetConfig c;
        c.name = "planet " + std::to_string(p);
        c.mass = 1000.0f + float(p);
        c.radius = 400.0f;
        s.planet_configs.push_back(std::move(c));
    }
    return s;
}

void BM_DecodeCommandBudget(benchmark::State& s) { decode<ClientCommand>(s, command, true); }
void BM_DecodeCommandUnlimited(benchmark::State& s) { decode<ClientCommand>(s, command, false); }
void BM_DecodeModBundleBudget(benchmark::State& s) { decode<ModFileData>(s, bundle, true); }
void BM_DecodeModBundleUnlimited(benchmark::State& s) { decode<ModFileData>(s, bundle, false); }
void BM_DecodeUnitHistoryBudget(benchmark::State& s) { decode<HistoryStorage>(s, unitHistory, true); }
void BM_DecodeUnitHistoryUnlimited(benchmark::State& s) { decode<HistoryStorage>(s, unitHistory, false); }
void BM_DecodeSystemBudget(benchmark::State& s) { decode<SystemConfig>(s, system, true); }
void BM_DecodeSystemUnlimited(benchmark::State& s) { decode<SystemConfig>(s, system, false); }

} // namespace

BENCHMARK(BM_DecodeCommandBudget);
BENCHMARK(BM_DecodeCommandUnlimited);
BENCHMARK(BM_DecodeModBundleBudget);
BENCHMARK(BM_DecodeModBundleUnlimited);
BENCHMARK(BM_DecodeUnitHistoryBudget);
BENCHMARK(BM_DecodeUnitHistoryUnlimited);
BENCHMARK(BM_DecodeSystemBudget);
BENCHMARK(BM_DecodeSystemUnlimited);

BENCHMARK_MAIN();
