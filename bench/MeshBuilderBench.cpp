// The mesh builder on a navigation-debug load, 200,000 quads of a grid and
// 200,000 segments of poly-lines along its rows, beside the floor: the same
// geometry written to a vector without sharing (six vertices a quad, two a
// segment). BM_VertexLookupOnly runs just the builder's vertex lookups on
// the same vertex sequence, cleared where the builder flushes, to show their
// share of the builder's time; BM_OrderedMapLookupOnly does the same through
// an ordered map keyed by the vertex bytes, the plain way to share them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <vector>

#include "vorl/canvas/MeshBuilder.h"
#include "vorl/render/NullResources.h"

namespace {

using vorl::MeshBuilderVertex;

constexpr int kQuads = 200000;
constexpr int kSegments = 200000;
constexpr int kGridWidth = 500;  // quads a row

MeshBuilderVertex corner(int x, int y)
{
    return {{float(x), float(y), 0.5f}, {40, 200, 90, 255}, {float(x) / kGridWidth, float(y) / kGridWidth}};
}

// Calls quad(a, b, c, d) for each grid quad, then line(a, b) for each segment,
// in the order the builder would get them.
template <class Quad, class Line>
void navigationLoad(Quad&& quad, Line&& line)
{
    for (int i = 0; i < kQuads; ++i) {
        const int x = i % kGridWidth, y = i / kGridWidth;
        quad(corner(x, y), corner(x + 1, y), corner(x + 1, y + 1), corner(x, y + 1));
    }
    for (int i = 0; i < kSegments; ++i) {
        const int x = i % kGridWidth, y = i / kGridWidth;
        MeshBuilderVertex a = corner(x, y), b = corner(x + 1, y);
        a.position.z = b.position.z = 0.6f;  // lines float above the quads
        line(a, b);
    }
}

void BM_MeshBuilder(benchmark::State& state)
{
    vorl::NullMeshFactory factory;
    vorl::Material material = vorl::MaterialData::create("solid_unlit_transparent_nohdr");
    for (auto _ : state) {
        vorl::MeshBuilder builder(&factory, true, 2, 0);
        builder.setMaterial(material);
        navigationLoad([&](const auto& a, const auto& b, const auto& c, const auto& d) { builder.addQuad(a, b, c, d); },
                       [&](const auto& a, const auto& b) { builder.addLine(a, b); });
        builder.flush();
        benchmark::DoNotOptimize(builder.getMeshes().data());
    }
    state.SetItemsProcessed(state.iterations() * (kQuads + kSegments));
}

void BM_UnsharedVectorFloor(benchmark::State& state)
{
    std::vector<MeshBuilderVertex> out;
    for (auto _ : state) {
        out.clear();
        navigationLoad(
            [&](const auto& a, const auto& b, const auto& c, const auto& d) {
                out.push_back(a), out.push_back(b), out.push_back(c);
                out.push_back(c), out.push_back(d), out.push_back(a);
            },
            [&](const auto& a, const auto& b) { out.push_back(a), out.push_back(b); });
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * (kQuads + kSegments));
}

// Calls use(v) for each vertex the builder looks up and reset() where it
// flushes.
template <class Use, class Reset>
void lookupSequence(Use&& use, Reset&& reset)
{
    size_t indices = 0;
    auto room = [&](size_t n) {
        if (indices + n > 65536) {
            reset();
            indices = 0;
        }
        indices += n;
    };
    navigationLoad(
        [&](const auto& a, const auto& b, const auto& c, const auto& d) {
            room(3), use(a), use(b), use(c);
            room(3), use(c), use(d), use(a);
        },
        [&](const auto& a, const auto& b) { room(2), use(a), use(b); });
    reset();
}

void BM_VertexLookupOnly(benchmark::State& state)
{
    vorl::detail::VertexLookup<MeshBuilderVertex> lookup;
    std::vector<MeshBuilderVertex> vertices;
    for (auto _ : state) {
        lookupSequence([&](const MeshBuilderVertex& v) { benchmark::DoNotOptimize(lookup.findOrAdd(v, vertices)); },
                       [&] {
                           lookup.clear();
                           vertices.clear();
                       });
    }
    state.SetItemsProcessed(state.iterations() * (kQuads + kSegments));
}

struct BytesLess {
    bool operator()(const MeshBuilderVertex& a, const MeshBuilderVertex& b) const
    {
        return std::memcmp(&a, &b, sizeof a) < 0;
    }
};

void BM_OrderedMapLookupOnly(benchmark::State& state)
{
    std::map<MeshBuilderVertex, int32_t, BytesLess> lookup;
    for (auto _ : state) {
        lookupSequence(
            [&](const MeshBuilderVertex& v) {
                benchmark::DoNotOptimize(lookup.try_emplace(v, int32_t(lookup.size())).first->second);
            },
            [&] { lookup.clear(); });
    }
    state.SetItemsProcessed(state.iterations() * (kQuads + kSegments));
}

}  // namespace

BENCHMARK(BM_MeshBuilder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnsharedVectorFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VertexLookupOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderedMapLookupOnly)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
