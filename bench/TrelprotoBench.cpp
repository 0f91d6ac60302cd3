// trelproto beside protobuf on the same records: a million client commands
// (a move order on an entity target with three units) and a million
// history-like keys (a time, an orbit and a resource pair), encoded into one
// growing buffer as a pipe would, and decoded back from it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "trelproto/records/ClientCommand.h"
#include "trelproto/codec/Codec.h"
#include "trelproto/records/OrbitalParameters.h"
#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/records/ResourcesMessage.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/SymbolTable.h"

#ifdef QV_BENCH_PROTOBUF
#include "TrelprotoBench.pb.h"
#endif

namespace bench {

struct HistoryKey {
    int32_t time = 0;
    OrbitalParameters orbit;
    ResourcesMessage resources;
};

// Passes each field to the visitor with its name, and time also with its scalar kind, VarInt. A
// field added to the struct but not here would never reach a visitor.
template <class V> void visitFields(HistoryKey& m, V&& v)
{
    v("time", m.time, trelproto::ScalarKind::VarInt);
    v("orbit", m.orbit);
    v("resources", m.resources);
}

} // namespace bench

// This specialization has to come before anything uses CodecTraits for the key, because a use
// would instantiate the primary template instead.
template <> struct trelproto::CodecTraits<bench::HistoryKey> : trelproto::RecordCodec<bench::HistoryKey> {};
// The explicit instantiation generates the codec's members in this translation unit.
template struct trelproto::RecordCodec<bench::HistoryKey>;

namespace {

using bench::HistoryKey;

constexpr int kBatch = 1000;       // distinct records, encoded in turn
constexpr int kIterations = 1000;  // batches: a million records a run

// The records depend on the index alone, so each call gives the same batch and protoCommands can
// rebuild it. Record 5 has planet 1, position (5, 2.5, -2.5), entity 1005, append true and units
// 5, 6 and 7. Orientation and group keep their defaults.
std::vector<ClientCommand> makeCommands()
{
    std::vector<ClientCommand> out;
    for (int i = 0; i < kBatch; ++i) {
        UnitOrderMessage m;
        m.target.planetId = uint32_t(i % 4);
        m.target.position = {float(i), 2.5f, -float(i) * 0.5f};
        m.target.data.setEntity(uint32_t(1000 + i));
        m.append = (i & 1) != 0;
        m.entities = {uint32_t(i), uint32_t(i + 1), uint32_t(i + 2)};
        ClientCommand c;
        // Each third record, from 0 on, is an attack and the others are moves: 334 attacks and 666
        // moves in a batch of 1000.
        c.set(i % 3 ? ClientCommand::IssueMove : ClientCommand::IssueAttack, m);
        out.push_back(std::move(c));
    }
    return out;
}

// Also fixed by the index: record 10 has time 30, gravWell 3, apoapsis 1010, periapsis 910,
// argPeriapsis 2.5 and resources 10 and 20. The orbit fields not set here keep their defaults, and
// protoKeys copies those too.
std::vector<HistoryKey> makeKeys()
{
    std::vector<HistoryKey> out;
    for (int i = 0; i < kBatch; ++i) {
        HistoryKey k;
        k.time = i * 3;
        k.orbit.gravWell = uint32_t(i % 7);
        k.orbit.radiusApoapsis = 1000.0f + float(i);
        k.orbit.radiusPeriapsis = 900.0f + float(i);
        k.orbit.argPeriapsis = 0.25f * float(i);
        k.orbit.orbitalPeriod = 60.0f;
        k.orbit.pathDisplayDescriptor = uint8_t(i & 1);
        k.resources = {float(i), float(2 * i)};
        out.push_back(k);
    }
    return out;
}

template <class T> void trelprotoEncode(benchmark::State& state, const std::vector<T>& records)
{
    const trelproto::EncoderImpl* e = trelproto::encoderFor<T>(trelproto::wireTypeOf<T>());
    // The table outlives the batches, so names are written in the first batch only and later ones
    // measure a pipe already running.
    trelproto::SymbolEncodeTable symbols;  // one pipe: names go out once
    trelproto::ByteArray out;
    for (auto _ : state) {
        // Clearing keeps the vector's capacity, so once a batch has fitted, the following ones
        // append without growing it.
        out.clear();
        for (const T& r : records)
            e->encode(&r, out, symbols);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(records.size()));
    // The buffer holds just the last batch here, so with more than one iteration this figure
    // leaves out the names.
    state.counters["bytes/record"] = double(out.size()) / double(records.size());
}

template <class T> void trelprotoDecode(benchmark::State& state, const std::vector<T>& records)
{
    const trelproto::WireType* schema = trelproto::wireTypeOf<T>();
    trelproto::SymbolEncodeTable send;
    trelproto::ByteArray bytes;
    // The batch is encoded once, before the timing, with a new table, so these bytes carry the
    // names too.
    for (const T& r : records)
        trelproto::encoderFor<T>(schema)->encode(&r, bytes, send);
    const trelproto::DecoderImpl* d = trelproto::decoderFor<T>(schema);
    T value;
    for (auto _ : state) {
        // Each pass rereads the stream from its start, names included, so it needs an empty table
        // to match the one the encoder began with.
        trelproto::SymbolDecodeTable symbols;
        trelproto::Reader in(bytes.data(), bytes.size());
        for (size_t i = 0; i < records.size(); ++i)
            d->decode(&value, in, symbols);
        benchmark::DoNotOptimize(&value);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(records.size()));
}

// The anchors are the protobuf runs of the same records below (built when
// protobuf is present).
void BM_TrelprotoEncodeCommand(benchmark::State& state)
{
    // The label is plain text: renaming the protobuf benchmark means changing it here by hand.
    state.SetLabel("anchor: BM_ProtobufEncodeCommand");
    trelprotoEncode(state, makeCommands());
}
void BM_TrelprotoDecodeCommand(benchmark::State& state)
{
    state.SetLabel("anchor: BM_ProtobufDecodeCommand");
    trelprotoDecode(state, makeCommands());
}
void BM_TrelprotoEncodeHistory(benchmark::State& state)
{
    state.SetLabel("anchor: BM_ProtobufEncodeHistory");
    trelprotoEncode(state, makeKeys());
}
void BM_TrelprotoDecodeHistory(benchmark::State& state)
{
    state.SetLabel("anchor: BM_ProtobufDecodeHistory");
    trelprotoDecode(state, makeKeys());
}

// The count is fixed rather than chosen by the library, so each run handles 1000 batches of 1000
// records, as its anchor does.
BENCHMARK(BM_TrelprotoEncodeCommand)->Iterations(kIterations);
BENCHMARK(BM_TrelprotoDecodeCommand)->Iterations(kIterations);
BENCHMARK(BM_TrelprotoEncodeHistory)->Iterations(kIterations);
BENCHMARK(BM_TrelprotoDecodeHistory)->Iterations(kIterations);

#ifdef QV_BENCH_PROTOBUF

std::vector<qvbench::Command> protoCommands()
{
    std::vector<qvbench::Command> out;
    for (const ClientCommand& c : makeCommands()) {
        // makeCommands makes moves and attacks only, so whatever is not a move is read as an
        // attack. A third kind there would need its own case here and in the choice of the
        // protobuf field below.
        const UnitOrderMessage& m =
            c.index() == ClientCommand::IssueMove ? std::get<1>(c.value) : std::get<5>(c.value);
        qvbench::Command p;
        // The order and its target live inside the message, so it is moved into the vector only
        // after the last field is set.
        qvbench::UnitOrder* o = c.index() == ClientCommand::IssueMove ? p.mutable_issue_move() : p.mutable_issue_attack();
        qvbench::Target* t = o->mutable_target();
        t->set_planet_id(m.target.planetId);
        t->set_px(m.target.position.x);
        t->set_py(m.target.position.y);
        t->set_pz(m.target.position.z);
        t->set_ox(m.target.orientation.x);
        t->set_oy(m.target.orientation.y);
        t->set_oz(m.target.orientation.z);
        t->set_ow(m.target.orientation.w);
        t->set_entity_id(m.target.data.entityId());
        o->set_append(m.append);
        o->set_group(m.group);
        for (uint32_t id : m.entities)
            o->add_entities(id);
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<qvbench::HistoryKey> protoKeys()
{
    std::vector<qvbench::HistoryKey> out;
    for (const HistoryKey& k : makeKeys()) {
        qvbench::HistoryKey p;
        p.set_time(k.time);
        qvbench::Orbit* o = p.mutable_orbit();
        o->set_grav_well(k.orbit.gravWell);
        o->set_target_body(k.orbit.targetBody);
        o->set_initial_distance(k.orbit.initialDistance);
        o->set_target_parking_radius(k.orbit.targetParkingRadius);
        o->set_radius_apoapsis(k.orbit.radiusApoapsis);
        o->set_radius_periapsis(k.orbit.radiusPeriapsis);
        o->set_arg_periapsis(k.orbit.argPeriapsis);
        o->set_orbital_period(k.orbit.orbitalPeriod);
        o->set_path_display_descriptor(k.orbit.pathDisplayDescriptor);
        // The resource pair lies flat in the protobuf key, while the orbit is a nested message.
        p.set_energy(k.resources.energy);
        p.set_metal(k.resources.metal);
        out.push_back(std::move(p));
    }
    return out;
}

// A growing byte buffer that, like the vector trelproto appends to, keeps its
// capacity across clear() and copies its bytes once when it grows, but hands
// out room without the zero fill a vector's resize would do first: protobuf
// then does the same work per record as trelproto.
class RawBytes {
public:
    void clear() { size_ = 0; }
    size_t size() const { return size_; }
    const uint8_t* data() const { return data_.get(); }
    // Returns room for n bytes that the caller must fill. The pointer holds only until a later
    // call grows the buffer.
    uint8_t* extend(size_t n)
    {
        if (size_ + n > capacity_) {
            // Doubles, or takes the exact need if that is larger: with capacity 100 and 90 bytes
            // used, 30 more gives 200, while 150 more gives 240.
            size_t cap = capacity_ * 2 > size_ + n ? capacity_ * 2 : size_ + n;
            std::unique_ptr<uint8_t[]> fresh(new uint8_t[cap]);  // left uninitialised
            // On the first growth there is no old block, and memcpy must not be given a null
            // pointer even for zero bytes.
            if (size_)
                std::memcpy(fresh.get(), data_.get(), size_);
            data_ = std::move(fresh);
            capacity_ = cap;
        }
        // Taken after any growth, since the block may have been replaced.
        uint8_t* at = data_.get() + size_;
        size_ += n;
        return at;
    }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Messages one after another, each behind its size as a frame would carry it.
template <class M> void protobufEncode(benchmark::State& state, const std::vector<M>& records, const char* label)
{
    state.SetLabel(label);
    RawBytes out;
    // Sizes go to an array of their own, allocated before the timing, so bytes/record counts
    // message bytes alone.
    std::vector<size_t> sizes(records.size());
    for (auto _ : state) {
        out.clear();
        for (size_t i = 0; i < records.size(); ++i) {
            // This call also caches the nested sizes that the serializer below relies on, so it
            // must come first, with no change to the record in between.
            size_t n = records[i].ByteSizeLong();
            records[i].SerializeWithCachedSizesToArray(out.extend(n));
            sizes[i] = n;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(records.size()));
    state.counters["bytes/record"] = double(out.size()) / double(records.size());
}

template <class M> void protobufDecode(benchmark::State& state, const std::vector<M>& records, const char* label)
{
    state.SetLabel(label);
    std::string bytes;
    std::vector<size_t> sizes;
    for (const M& r : records) {
        std::string one = r.SerializeAsString();
        // Protobuf messages do not mark their own end, so the sizes are kept to split the joined
        // bytes again.
        sizes.push_back(one.size());
        bytes += one;
    }
    M value;
    for (auto _ : state) {
        size_t at = 0;
        for (size_t n : sizes) {
            // Parsing clears the reused message first. With sizes 40 and 45, the messages start at
            // 0 and 40, and the offset ends at 85.
            value.ParseFromArray(bytes.data() + at, int(n));
            at += n;
        }
        benchmark::DoNotOptimize(&value);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(records.size()));
}

void BM_ProtobufEncodeCommand(benchmark::State& state)
{
    protobufEncode(state, protoCommands(), "anchor for BM_TrelprotoEncodeCommand");
}
void BM_ProtobufDecodeCommand(benchmark::State& state)
{
    protobufDecode(state, protoCommands(), "anchor for BM_TrelprotoDecodeCommand");
}
void BM_ProtobufEncodeHistory(benchmark::State& state)
{
    protobufEncode(state, protoKeys(), "anchor for BM_TrelprotoEncodeHistory");
}
void BM_ProtobufDecodeHistory(benchmark::State& state)
{
    protobufDecode(state, protoKeys(), "anchor for BM_TrelprotoDecodeHistory");
}

BENCHMARK(BM_ProtobufEncodeCommand)->Iterations(kIterations);
BENCHMARK(BM_ProtobufDecodeCommand)->Iterations(kIterations);
BENCHMARK(BM_ProtobufEncodeHistory)->Iterations(kIterations);
BENCHMARK(BM_ProtobufDecodeHistory)->Iterations(kIterations);

#endif

} // namespace

// Stands outside the protobuf condition, so without protobuf the program still runs the four
// trelproto benchmarks.
BENCHMARK_MAIN();
