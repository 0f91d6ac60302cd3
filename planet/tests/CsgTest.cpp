#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CsgTestModels.h"
#include "ky/LockedFlag.h"
#include "ky/Random.h"
#include "ky/Log.h"
#include "ky/LogSink.h"
#include "planet/csg/Csg.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using csg_test::V3;

class Lines : public ky::LogSink {
public:
    ~Lines() override { detach(); }
    void write(const std::string& line) override {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(line);
    }
    int count(const std::string& text) {
        std::lock_guard<std::mutex> hold(lock);
        int n = 0;
        for (const std::string& l : lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

double resultArea(const Csg& csg) {
    double sum = 0;
    for (const auto& r : csg.resultBrushes)
        sum += csg_test::area(*csg_test::merged(*r));
    return sum;
}

// A flat world in the frame of one brush: a terrain slab whose top (z = 0)
// carries the ground material, brushes placed on it with BP_None. The areas
// the scenarios expect follow from boxes alone.
struct FlatWorld {
    vorl::Material ground = csg_test::material("ground");
    vorl::Material rock = csg_test::material("rock");
    std::vector<std::unique_ptr<BrushSpec>> specs;
    Csg csg;

    FlatWorld() {
        specs.push_back(csg_test::boxSpec({-50, -50, -20}, {50, 50, 0}, ground, csg_test::kTop));
        csg.addBaseBrush(nullptr, specs.back().get(), BP_None, BO_Base, ky::Mat4{});
    }
    Brush* add(const V3& lo, const V3& hi, BrushOp op, int time = -1) {
        specs.push_back(csg_test::boxSpec(lo, hi, rock));
        return csg.addBrush(nullptr, specs.back().get(), BP_None, op, ky::Mat4{}, time);
    }
};

struct Scenario {
    const char* what;
    struct Box {
        V3 lo, hi;
        BrushOp op;
    };
    std::vector<Box> boxes;
    double expectArea;
};

// The full result is the surface of (terrain + adds - subtracts) in brush
// order; each area below is that surface's material-carrying part worked out
// by hand from the boxes.
TEST(Csg, FullResultKeepsTheSurfaceOfTheCombinedSolid) {
    const Scenario scenarios[] = {
        // The slab's top alone.
        {"terrain only", {}, 10000},
        // Add brushes never cut the terrain; the add's parts inside it hide:
        // its top 400 and its walls above ground 4 × 20 × 5.
        {"add sinking in", {{{-10, -10, -5}, {10, 10, 5}, BO_Add}}, 10000 + 400 + 400},
        // The top loses the 20 × 20 hole; the pit's walls 4 × 20 × 5 and floor 400 appear.
        {"subtract pit", {{{-10, -10, -5}, {10, 10, 5}, BO_Subtract}}, 9600 + 400 + 400},
        // A later add stands in the pit: the pit floor under it goes (700 of
        // 800 stays); its top 100 and its walls from the pit floor up, 4 × 10 × 8,
        // show again through the earlier hole; its foot below the floor stays hidden.
        {"add in the pit",
         {{{-10, -10, -5}, {10, 10, 5}, BO_Subtract}, {{-5, -5, -8}, {5, 5, 3}, BO_Add}},
         9600 + 700 + 100 + 320},
        // A later subtract bites into an add above ground: the add loses its
        // top 400 - 100 ... the notch: the subtract [0,20]x[-5,5]x[2,9] removes
        // from the add's top (z = 5) the part x in [0,10], y in [-5,5]: 100, and
        // from its +x wall the part y in [-5,5], z in [2,5]: 30; the notch's
        // own walls inside the add appear: floor 10 × 10 at z = 2, two sides
        // 10 × 3, back wall at x = 0 10 × 3.
        {"subtract notch in an add",
         {{{-10, -10, -5}, {10, 10, 5}, BO_Add}, {{0, -5, 2}, {20, 5, 9}, BO_Subtract}},
         10000 + 400 + 400 - 100 - 30 + 100 + 30 + 30 + 30},
    };
    vorl::AsyncParallelForDriver driver(3);
    for (const Scenario& s : scenarios) {
        FlatWorld w;
        for (const Scenario::Box& b : s.boxes)
            w.add(b.lo, b.hi, b.op);
        w.csg.calculateResult(driver, nullptr, -1);
        EXPECT_NEAR(resultArea(w.csg), s.expectArea, 1e-3 * s.expectArea) << s.what;
    }
}

// Overlapping brushes in a fixed order give the same result triangles at any
// thread count: candidates are taken in index order, and each task writes
// only its own brush.
TEST(Csg, FullResultIsTheSameAtAnyThreadCount) {
    auto build = [](int threads) {
        FlatWorld w;
        for (int i = 0; i < 12; ++i) {
            const float x = -40 + 7.0f * float(i), y = (i % 3) * 9.0f - 9;
            w.add({x, y, -6}, {x + 9, y + 8, 4 + float(i % 4)}, i % 3 == 1 ? BO_Subtract : BO_Add);
        }
        vorl::AsyncParallelForDriver driver(threads);
        w.csg.calculateResult(driver, nullptr, -1);
        std::vector<std::vector<float>> out;
        for (const auto& r : w.csg.resultBrushes) {
            out.emplace_back();
            const auto merged = csg_test::merged(*r);
            for (const auto& v : merged->vertices)
                out.back().insert(out.back().end(), {v.position.x, v.position.y, v.position.z});
        }
        return out;
    };
    const auto one = build(1);
    EXPECT_EQ(build(2), one);
    EXPECT_EQ(build(8), one);
}

// Base brushes start result brushes of their own, a dynamic brush always
// does, and a static brush that meets no chunk joins the first one. The face
// count is logged once per computed full result.
TEST(Csg, ResultBrushesGroupBrushesByTheChunkTheyMeet) {
    Lines log;
    FlatWorld w;
    w.specs.push_back(csg_test::boxSpec({60, -50, -20}, {160, 50, 0}, w.ground, csg_test::kTop));
    Brush* second = w.csg.addBaseBrush(nullptr, w.specs.back().get(), BP_None, BO_Base, ky::Mat4{});
    Brush* onSecond = w.add({100, -5, -5}, {110, 5, 5}, BO_Add);
    Brush* far = w.add({-500, 0, 0}, {-490, 10, 10}, BO_Add);
    Brush* dynamic = w.add({-10, -10, -5}, {10, 10, 5}, BO_Add, 5);
    ASSERT_EQ(w.csg.brushes.front().get(), second);  // the last base brush added comes first

    vorl::AsyncParallelForDriver driver(2);
    w.csg.calculateResult(driver, nullptr, 10);
    ASSERT_EQ(w.csg.resultBrushes.size(), 3u);
    const auto& r = w.csg.resultBrushes;
    EXPECT_EQ(r[0]->brushes, (std::vector<Brush*>{second, onSecond, far}));
    EXPECT_EQ(r[1]->brushes.size(), 1u);
    EXPECT_EQ(r[2]->brushes, (std::vector<Brush*>{dynamic}));
    const auto first = csg_test::merged(*r[0]);
    for (const auto& t : first->triangles)
        EXPECT_TRUE(t.tag <= 2 || t.tag == 3) << t.tag;
    EXPECT_EQ(log.count(" total planet faces."), 1);

    // The same time again changes nothing and logs nothing.
    const double before = resultArea(w.csg);
    w.csg.calculateResult(driver, nullptr, 10);
    EXPECT_EQ(log.count(" total planet faces."), 1);
    EXPECT_EQ(resultArea(w.csg), before);
}

// A full result at an earlier time restores every brush to its first
// clipping and applies only the brushes existing by then.
TEST(Csg, GoingBackInTimeRestoresTheFirstClipping) {
    FlatWorld w;
    w.add({-10, -10, -5}, {10, 10, 5}, BO_Add, -1);
    w.add({-30, -30, -5}, {-20, -20, 5}, BO_Subtract, 20);
    vorl::AsyncParallelForDriver driver(2);
    w.csg.calculateResult(driver, nullptr, 10);
    const double without = resultArea(w.csg);
    EXPECT_NEAR(without, 10000 + 800, 1) << "the subtract does not exist yet";

    // The pit: the top loses 100, its walls below ground 200 and floor 100 appear.
    w.csg.calculateResult(driver, nullptr, 20);
    EXPECT_NEAR(resultArea(w.csg), 10000 - 100 + 800 + 300, 1);

    // Back at 10 the terrain is whole again; the subtract cuts nothing but,
    // clipped once, keeps its restored walls.
    w.csg.calculateResult(driver, nullptr, 10);
    EXPECT_EQ(w.csg.lastTime, 10);
    const double back = resultArea(w.csg);
    EXPECT_NEAR(back, 10000 + 800 + 300, 1);

    // The restore hands the saved lists back; the next trip saves them again
    // and comes back to the same surface.
    for (int trip = 0; trip < 2; ++trip) {
        w.csg.calculateResult(driver, nullptr, 20);
        EXPECT_NEAR(resultArea(w.csg), 10000 - 100 + 800 + 300, 1) << trip;
        w.csg.calculateResult(driver, nullptr, 10);
        EXPECT_EQ(resultArea(w.csg), back) << trip;
    }
}

// A computation after the solids were released builds again those it needs
// and cuts exactly as one that kept them.
TEST(Csg, ReleasedSolidsAreBuiltAgainForTheNextComputation) {
    FlatWorld kept, released;
    vorl::AsyncParallelForDriver driver(2);
    for (FlatWorld* w : {&kept, &released}) {
        w->add({-10, -10, -5}, {10, 10, 5}, BO_Add);
        w->add({20, 20, -5}, {30, 30, 5}, BO_Subtract);
        w->csg.calculateResult(driver, nullptr, -1);
    }
    const double staticArea = resultArea(kept.csg);
    released.csg.releaseSolids();
    for (const auto& b : released.csg.brushes)
        EXPECT_FALSE(b->geometry.getCsgTree());
    for (FlatWorld* w : {&kept, &released}) {
        w->add({5, 5, -5}, {25, 25, 5}, BO_Subtract, 40);
        w->csg.calculateResult(driver, nullptr, 40);
    }
    ASSERT_EQ(kept.csg.resultBrushes.size(), released.csg.resultBrushes.size());
    for (size_t k = 0; k < kept.csg.resultBrushes.size(); ++k) {
        const auto keptMerged = csg_test::merged(*kept.csg.resultBrushes[k]);
        const auto releasedMerged = csg_test::merged(*released.csg.resultBrushes[k]);
        const vorl::ManifoldGeometry &a = *keptMerged, &b = *releasedMerged;
        ASSERT_EQ(a.vertices.size(), b.vertices.size()) << k;
        ASSERT_EQ(a.triangles.size(), b.triangles.size()) << k;
        EXPECT_EQ(std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(a.vertices[0])), 0)
            << k;
    }
    EXPECT_NEAR(resultArea(released.csg), resultArea(kept.csg), 1e-9);
    EXPECT_GT(std::abs(resultArea(released.csg) - staticArea), 1) << "the timed pit cut something";
}

// Nothing is copied that no cut changes: a solid brush no other brush cuts
// shows its own polygons, and the lists of the first clipping are kept aside
// only for a brush that a later clipping changes. Going back restores both.
TEST(Csg, OnlyBrushesACutChangesHoldListsOfTheirOwn) {
    FlatWorld w;
    w.add({-10, -10, -5}, {10, 10, 5}, BO_Add);
    w.add({30, 30, -5}, {40, 40, 5}, BO_Add);
    vorl::AsyncParallelForDriver driver(2);
    w.csg.calculateResult(driver, nullptr, -1);
    const double built = resultArea(w.csg);
    for (const auto& b : w.csg.brushes)
        EXPECT_TRUE(!b->saved && b->savedVisible.polygons.empty() && b->savedHidden.polygons.empty());
    const Brush& ground = *w.csg.brushes[0];
    EXPECT_TRUE(ground.visibleIsPolygons && ground.visible.polygons.empty()) << "adds never cut the terrain";
    EXPECT_EQ(&ground.visibleSet(), &ground.polygons);
    for (size_t k : {1, 2})
        EXPECT_TRUE(!w.csg.brushes[k]->visibleIsPolygons && !w.csg.brushes[k]->visible.polygons.empty())
            << "the terrain cut add " << k;

    w.add({-35, -35, -5}, {-25, -25, 5}, BO_Subtract, 30);
    w.csg.calculateResult(driver, nullptr, 30);
    EXPECT_TRUE(ground.saved && ground.savedVisibleIsPolygons && ground.savedVisible.polygons.empty());
    EXPECT_FALSE(ground.visibleIsPolygons) << "the pit cut the terrain";
    EXPECT_FALSE(ground.visible.polygons.empty());
    EXPECT_FALSE(w.csg.brushes[1]->saved) << "the pit misses the central add";
    EXPECT_FALSE(w.csg.brushes[2]->saved) << "nor the far one";

    w.csg.calculateResult(driver, nullptr, 10);
    EXPECT_TRUE(ground.visibleIsPolygons && ground.visible.polygons.empty() && !ground.saved);
    // The terrain is whole again; the pit, clipped once, keeps its walls and floor.
    EXPECT_NEAR(resultArea(w.csg), built + 300, 1);
}

// The build computes at time -1; the first dynamic update later applies the
// brushes of [-1, t] to every static brush again. Applying a brush twice
// must not change what it cut: the terrain keeps one set of pit walls.
TEST(Csg, AnUpdateAfterTheBuildKeepsTheStaticResult) {
    FlatWorld w;
    w.add({-10, -10, -5}, {10, 10, 5}, BO_Subtract);
    w.add({20, 20, -5}, {30, 30, 5}, BO_Add);
    vorl::AsyncParallelForDriver driver(2);
    w.csg.calculateResult(driver, nullptr, -1);
    const double built = resultArea(w.csg);
    EXPECT_NEAR(built, 9600 + 800 + 300, 1);
    w.add({-40, -40, -5}, {-30, -30, 5}, BO_Subtract, 50);
    w.csg.calculateResult(driver, nullptr, 50);
    EXPECT_NEAR(resultArea(w.csg), built - 100 + 300, 1);
}

// The preview overlays every brush's own surface, computes the same result
// twice, and still answers surface points: the result triangles get their
// trees at every quality.
TEST(Csg, PreviewOverlaysBrushesAndAnswersSurfacePoints) {
    FlatWorld w;
    w.add({-10, -10, -5}, {10, 10, 5}, BO_Add);
    w.csg.calculatePreviewResult(nullptr);
    const double first = resultArea(w.csg);
    EXPECT_NEAR(first, 10000 + 1600, 1);  // the slab's top and the whole add box
    w.csg.calculatePreviewResult(nullptr);
    EXPECT_EQ(resultArea(w.csg), first);
    EXPECT_EQ(w.csg.lastTime, -2);

    // Up through the add: the outermost hit is its top; down, its bottom,
    // which the preview does not hide.
    EXPECT_NEAR(w.csg.surfacePoint({0, 0, 1}).z, 5, 1e-4);
    EXPECT_NEAR(w.csg.surfacePoint({0, 0, -1}).z, -5, 1e-4);

    // The full result hides the add's bottom inside the terrain: down now
    // meets no result triangle.
    vorl::AsyncParallelForDriver driver(2);
    w.csg.calculateResult(driver, nullptr, -1);
    EXPECT_NEAR(w.csg.surfacePoint({0, 0, 1}).z, 5, 1e-4);
    EXPECT_EQ(w.csg.surfacePoint({0, 0, -1}), (V3{0, 0, 0}));
}

// A brush without geometry and a brush of no spec take part in nothing.
TEST(Csg, EmptyBrushesTakePartInNothing) {
    FlatWorld w;
    w.add({-10, -10, -5}, {10, 10, 5}, BO_Subtract);
    auto empty = std::make_unique<BrushSpec>();
    Brush* b = w.csg.addBrush(nullptr, empty.get(), BP_Terrain, BO_Add, ky::Mat4::fromTranslation({0, 0, 1}), -1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(w.csg.addBrush(nullptr, nullptr, BP_None, BO_Add, ky::Mat4{}, -1), nullptr);
    vorl::AsyncParallelForDriver driver(2);
    w.csg.calculateResult(driver, nullptr, -1);
    EXPECT_NEAR(resultArea(w.csg), 10400, 1);
    EXPECT_TRUE(b->resultGeometry.triangles.empty());
}

// A set cancel flag stops a computation before it touches the result.
TEST(Csg, CancelledComputationLeavesTheResult) {
    FlatWorld w;
    w.add({-10, -10, -5}, {10, 10, 5}, BO_Subtract);
    ky::LockedFlag cancel(true);
    vorl::AsyncParallelForDriver driver(2);
    w.csg.calculateResult(driver, &cancel, -1);
    EXPECT_TRUE(w.csg.resultBrushes.empty());
    EXPECT_EQ(w.csg.lastTime, -2);
    w.csg.calculatePreviewResult(&cancel);
    EXPECT_TRUE(w.csg.resultBrushes.empty());
}

// A dynamic brush may be added from another thread while a computation reads
// the brush list (run under ThreadSanitizer): the computation works on the
// list as it found it, and the next one applies the new brush.
TEST(Csg, BrushAddedDuringAComputationWaitsForTheNext) {
    FlatWorld w;
    for (int i = 0; i < 8; ++i)
        w.add({-40 + 10.0f * float(i), -5, -5}, {-35 + 10.0f * float(i), 5, 5}, BO_Subtract);
    auto dynamicSpec = csg_test::boxSpec({-45, 20, -5}, {-35, 30, 5}, w.rock);
    vorl::AsyncParallelForDriver driver(4);
    Brush* added = nullptr;
    std::thread adder([&] {
        added = w.csg.addBrush(nullptr, dynamicSpec.get(), BP_None, BO_Subtract, ky::Mat4{}, 3);
    });
    w.csg.calculateResult(driver, nullptr, 3);
    adder.join();
    ASSERT_NE(added, nullptr);
    w.csg.calculateResult(driver, nullptr, 4);
    EXPECT_TRUE(added->initialised);
    EXPECT_FALSE(added->resultGeometry.triangles.empty());
    EXPECT_EQ(w.csg.resultBrushes.back()->brushes, (std::vector<Brush*>{added}));
}

}  // namespace

namespace {

// Crater, mesa and box brushes, added and subtracted in a random order over
// the terrain: every result triangle of a placed brush lies on the surface of
// the combined solid, solid just behind it and open just in front. (Terrain
// triangles inside an add brush stay by design, so only placed brushes are
// checked.)
TEST(Csg, ResultTrianglesOfNonConvexBrushesLieOnTheCombinedSurface) {
    ky::Random r(7);
    FlatWorld w;
    for (int i = 0; i < 10; ++i) {
        const V3 at{r.uniform() * 60 - 30, r.uniform() * 60 - 30, r.uniform() * 4 - 2};
        const int kind = int(r.next() % 3);
        const float size = 6 + r.uniform() * 8;
        if (kind == 0)
            w.specs.push_back(csg_test::specOf(csg_test::crater, size, w.rock));
        else if (kind == 1)
            w.specs.push_back(csg_test::specOf(csg_test::mesa, size, w.rock));
        else
            w.specs.push_back(csg_test::boxSpec({-size, -size * 0.5f, -size * 0.4f}, {size, size * 0.5f, size * 0.3f},
                                                w.rock));
        const BrushOp op = r.uniform() < 0.5f ? BO_Subtract : BO_Add;
        w.csg.addBrush(nullptr, w.specs.back().get(), BP_None, op,
                       ky::Mat4::fromTranslation(at) * ky::Mat4::rotation({0, 0, 1}, r.uniform() * 6.2831855f), -1);
    }
    vorl::AsyncParallelForDriver driver(4);
    w.csg.calculateResult(driver, nullptr, -1);
    const csg_test::SurfaceCheck check = csg_test::checkOnCombinedSurface(w.csg);
    EXPECT_GT(check.checked, 1000);
    EXPECT_EQ(check.wrong, 0) << "of " << check.checked;
}

}  // namespace
