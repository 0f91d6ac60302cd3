#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "CsgTestModels.h"
#include "planet/csg/Csg.h"
#include "vorl/geometry/GeometryFlags.h"
#include "vorl/geometry/ManifoldMeshData.h"
#include "vorl/render/NullResources.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using csg_test::V3;

struct SinkCall {
    char kind;  // 'L' land, 'S' seafloor
    size_t triangles;
    double area;
    double minRadius, maxRadius;
    vorl::GeometryFlags flags;
    bool hasTree;
};

// A slab of terrain whose top lies 100 from the planet centre, and a pit
// carved into it reaching down to 95.
struct PitWorld {
    std::vector<std::unique_ptr<BrushSpec>> specs;
    Csg csg;
    Brush* pit = nullptr;
    std::vector<SinkCall> calls;

    explicit PitWorld(bool flooded) {
        specs.push_back(csg_test::boxSpec({-50, -50, 80}, {50, 50, 100}, csg_test::material("ground"), csg_test::kTop));
        csg.addBaseBrush(nullptr, specs.back().get(), BP_None, BO_Base, ky::Mat4{});
        specs.push_back(csg_test::boxSpec({-10, -10, 95}, {10, 10, 105}, csg_test::material("rock")));
        pit = csg.addBrush(nullptr, specs.back().get(), BP_None, BO_Subtract, ky::Mat4{}, -1);
        pit->flooded = flooded;
        pit->mergeable = true;
        vorl::AsyncParallelForDriver driver(2);
        csg.calculateResult(driver, nullptr, -1);
    }
    void build(float radius) {
        auto sink = [this](char kind) {
            return [this, kind](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) {
                double lo = 1e30, hi = 0;
                for (const auto& v : g.vertices) {
                    lo = std::min<double>(lo, ky::length(v.position));
                    hi = std::max<double>(hi, ky::length(v.position));
                }
                calls.push_back({kind, g.triangles.size(), csg_test::area(g), lo, hi, f, !g.triangleTree.nodes.empty()});
            };
        };
        csg.buildNavMesh(sink('L'), sink('S'), radius);
    }
};

// Radius 0 makes everything land; a dry pit is land whole below any radius;
// a flooded one is split at the radius, land first, with its area kept.
TEST(CsgNavGeometry, PiecesSplitAtTheWaterRadius) {
    {
        PitWorld w(true);
        w.build(0);
        ASSERT_EQ(w.calls.size(), 2u);
        for (const SinkCall& c : w.calls)
            EXPECT_EQ(c.kind, 'L');
        EXPECT_TRUE(w.calls[0].flags.isBase && w.calls[0].flags.pathable && !w.calls[0].flags.mergeable);
        EXPECT_TRUE(w.calls[1].flags.flooded && w.calls[1].flags.mergeable && !w.calls[1].flags.isBase);
        EXPECT_TRUE(w.calls[0].hasTree && w.calls[1].hasTree);
        // The sinks had their trees; the brushes keep the linked edges
        // but not the trees, and a second pass hands out the same pieces.
        for (const auto& b : w.csg.brushes) {
            const vorl::ManifoldGeometry& m = b->resultGeometry;
            EXPECT_TRUE(m.triangleTree.nodes.empty() && m.triangleTree.boxes.empty());
            bool linked = false;
            for (const vorl::ManifoldTriangle& t : m.triangles)
                linked = linked || t.neighbour[0] >= 0 || t.neighbour[1] >= 0 || t.neighbour[2] >= 0;
            EXPECT_TRUE(linked);
        }
        const std::vector<SinkCall> first = w.calls;
        w.calls.clear();
        w.build(0);
        ASSERT_EQ(w.calls.size(), first.size());
        for (size_t k = 0; k < first.size(); ++k)
            EXPECT_TRUE(w.calls[k].kind == first[k].kind && w.calls[k].triangles == first[k].triangles &&
                        w.calls[k].area == first[k].area && w.calls[k].hasTree)
                << k;
    }
    {
        PitWorld w(false);
        w.build(98);
        ASSERT_EQ(w.calls.size(), 2u);
        EXPECT_EQ(w.calls[1].kind, 'L') << "a dry carved volume is land";
        EXPECT_LT(w.calls[1].minRadius, 98);
    }
    {
        PitWorld w(true);
        const double pitArea = csg_test::area(w.pit->resultGeometry);
        w.build(98);
        ASSERT_EQ(w.calls.size(), 3u);
        EXPECT_EQ(w.calls[0].kind, 'L');  // the terrain's top: all of it beyond 98
        EXPECT_EQ(w.calls[1].kind, 'L');
        EXPECT_EQ(w.calls[2].kind, 'S');
        // Cut points interpolate the distance along an edge, so they lie a
        // little inside the radius; nothing of the pit floor (95) is land.
        EXPECT_GT(w.calls[1].minRadius, 97);
        EXPECT_LE(w.calls[2].maxRadius, 98 + 1e-3);
        EXPECT_TRUE(w.calls[1].hasTree);
        EXPECT_FALSE(w.calls[2].hasTree);
        EXPECT_NEAR(w.calls[1].area + w.calls[2].area, pitArea, 1e-3 * pitArea);
        EXPECT_TRUE(w.calls[2].flags.flooded);
    }
    {
        PitWorld w(true);
        w.build(200);  // beyond everything: all seafloor, untouched
        ASSERT_EQ(w.calls.size(), 2u);
        for (const SinkCall& c : w.calls) {
            EXPECT_EQ(c.kind, 'S');
            EXPECT_FALSE(c.hasTree);
        }
    }
}

// A slab cut by a grid of pits, every other one flooded, so that a pass
// over the water radius hands out whole land, split land and sea floor in
// several batches.
struct PitGrid {
    std::vector<std::unique_ptr<BrushSpec>> specs;
    Csg csg;

    PitGrid() {
        specs.push_back(csg_test::boxSpec({-50, -50, 80}, {50, 50, 100}, csg_test::material("ground"), csg_test::kTop));
        csg.addBaseBrush(nullptr, specs.back().get(), BP_None, BO_Base, ky::Mat4{});
        int k = 0;
        for (int y = -40; y <= 40; y += 16)
            for (int x = -40; x <= 40; x += 16, ++k) {
                const float depth = 93.0f + float(k % 4);
                specs.push_back(csg_test::boxSpec({float(x) - 5, float(y) - 5, depth},
                                                  {float(x) + 5, float(y) + 5, 105}, csg_test::material("rock")));
                Brush* pit = csg.addBrush(nullptr, specs.back().get(), BP_None, BO_Subtract, ky::Mat4{}, -1);
                pit->flooded = k % 2 == 0;
                pit->mergeable = k % 3 == 0;
            }
        vorl::AsyncParallelForDriver driver(2);
        csg.calculateResult(driver, nullptr, -1);
    }

    // Each sink call as one line: the sink, the flags, and a hash of the
    // piece's positions, corners, neighbours and tags, and whether it had
    // a tree; then the brushes' own results as the pass left them.
    std::vector<std::string> pass(float radius, vorl::AsyncParallelForDriver* driver,
                                  std::vector<std::string>* linked = nullptr) {
        std::vector<std::string> calls;
        auto hash = [](const vorl::ManifoldGeometry& g) {
            uint64_t h = 1469598103934665603ull;
            auto mix = [&h](uint64_t w) { h = (h ^ w) * 1099511628211ull; };
            for (const auto& v : g.vertices)
                for (float f : {v.position.x, v.position.y, v.position.z}) {
                    uint32_t bits;
                    std::memcpy(&bits, &f, 4);
                    mix(bits);
                }
            for (const auto& t : g.triangles) {
                for (int k = 0; k < 3; ++k)
                    mix(uint32_t(t.index[k])), mix(uint32_t(t.neighbour[k]));
                mix(t.tag);
            }
            return std::to_string(g.triangles.size()) + "/" + std::to_string(h);
        };
        auto sink = [&](char kind) {
            return [&, kind](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) {
                calls.push_back(std::string(1, kind) + char('0' + f.isBase) + char('0' + f.pathable) +
                                char('0' + f.flooded) + char('0' + f.mergeable) + " " + hash(g) +
                                (g.triangleTree.nodes.empty() ? " -" : " tree"));
            };
        };
        auto brushes = [&](std::vector<std::string>& out) {
            for (const auto& b : csg.brushes)
                out.push_back("brush " + hash(b->resultGeometry) +
                              (b->resultGeometry.triangleTree.nodes.empty() ? " -" : " tree"));
        };
        if (linked)
            csg.buildNavMesh(sink('L'), sink('S'), radius, driver, [&] { brushes(*linked); });
        else
            csg.buildNavMesh(sink('L'), sink('S'), radius, driver);
        brushes(calls);
        return calls;
    }
};

// Made ready on a driver, the pieces reach the sinks in the order and with
// the contents of a pass on the calling thread, and the brushes are left as
// that pass leaves them.
TEST(CsgNavGeometry, ADriverHandsOutWhatTheCallingThreadDoes) {
    for (float radius : {0.0f, 98.0f, 200.0f}) {
        SCOPED_TRACE(radius);
        PitGrid serial;
        const std::vector<std::string> want = serial.pass(radius, nullptr);
        ASSERT_GE(want.size(), 2 * serial.csg.brushes.size());  // every brush reached a sink
        for (int threads : {1, 3}) {
            SCOPED_TRACE(threads);
            vorl::AsyncParallelForDriver driver(threads);
            PitGrid other;
            EXPECT_EQ(other.pass(radius, &driver), want);
        }
        // Called on the driver's only thread, the pass cannot count on the
        // driver to help: it does everything itself, and returns.
        vorl::AsyncParallelForDriver own(1);
        PitGrid inside;
        std::vector<std::string> got;
        std::promise<void> finished;
        own.enqueue(1, 0, [&](uint64_t, uint64_t, uint64_t) { got = inside.pass(radius, &own); },
                    [&] { finished.set_value(); });
        finished.get_future().wait();
        EXPECT_EQ(got, want);
    }
}

// For an owner that frees the CSG: the sinks get the same pieces (whole
// land without its tree), the `linked` step sees the brushes as a keeping
// pass leaves them, and afterwards no brush keeps a result nor a result
// brush a tree, so a second pass hands out nothing and casts meet nothing.
TEST(CsgNavGeometry, AReleasingPassFreesWhatItHandsOver) {
    auto withoutTrees = [](std::vector<std::string> lines) {
        for (std::string& l : lines)
            if (l.size() > 5 && l.compare(l.size() - 5, 5, " tree") == 0)
                l.replace(l.size() - 5, 5, " -");
        return lines;
    };
    for (float radius : {0.0f, 98.0f}) {
        SCOPED_TRACE(radius);
        PitGrid kept;
        std::vector<std::string> want = kept.pass(radius, nullptr);
        const size_t brushes = kept.csg.brushes.size();
        const std::vector<std::string> keptBrushes(want.end() - ptrdiff_t(brushes), want.end());
        want.resize(want.size() - brushes);
        std::vector<vorl::TaggedTriangleHit> keptHits;
        EXPECT_TRUE(kept.csg.rayCast(ky::Ray{{0, 0, 200}, {0, 0, -1}, 0}, keptHits));
        for (int threads : {0, 3}) {
            SCOPED_TRACE(threads);
            std::unique_ptr<vorl::AsyncParallelForDriver> driver;
            if (threads)
                driver = std::make_unique<vorl::AsyncParallelForDriver>(threads);
            PitGrid released;
            std::vector<std::string> linked;
            std::vector<std::string> got = released.pass(radius, driver.get(), &linked);
            EXPECT_EQ(linked, keptBrushes);
            got.resize(got.size() - brushes);
            EXPECT_EQ(withoutTrees(got), withoutTrees(want));
            for (const auto& b : released.csg.brushes)
                EXPECT_TRUE(b->resultGeometry.vertices.empty() && b->resultGeometry.triangles.empty());
            for (const auto& r : released.csg.resultBrushes) {
                EXPECT_TRUE(r->triangleTree.nodes.empty());
                EXPECT_EQ(r->triangleCount(), 0u);
            }
            std::vector<vorl::TaggedTriangleHit> hits;
            released.csg.rayCast(ky::Ray{{0, 0, 200}, {0, 0, -1}, 0}, hits);
            EXPECT_TRUE(hits.empty());
            std::vector<std::string> again;
            EXPECT_EQ(released.pass(radius, driver.get(), &again).size(), brushes);
        }
    }
}

// The renderer gets one mesh per result brush, grouped by material, from the
// result's triangles, which all carry one: the terrain's closing walls never
// reach a mesh.
TEST(CsgNavGeometry, MeshesGroupTheResultByMaterial) {
    PitWorld w(false);
    ASSERT_EQ(w.csg.resultBrushes.size(), 1u);  // the pit joins the chunk it cuts
    size_t triangles = 0;
    for (const auto& r : w.csg.resultBrushes) {
        const auto merged = csg_test::merged(*r);
        for (const auto& t : merged->triangles) {
            EXPECT_TRUE(bool(t.material));
            ++triangles;
        }
    }
    vorl::NullMeshFactory factory;
    vorl::ManifoldMeshData data(&factory);
    w.csg.buildMeshes(data);
    ASSERT_EQ(data.meshes.size(), 1u);
    const std::vector<vorl::MeshMaterialGroup>& groups = *data.meshes[0]->materialGroups();
    ASSERT_EQ(groups.size(), 2u);
    size_t primitives = 0;
    for (const auto& g : groups)
        primitives += size_t(g.primitiveCount);
    EXPECT_EQ(primitives, triangles);
}

}  // namespace
