// Water flow into subtractive brushes: which brushes are recorded, and how
// floods spread from the sea through touching brushes pass by pass.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "planet/csg/Brush.h"
#include "planet/specs/BrushSpec.h"
#include "planet/tests/BuilderTestUtil.h"
#include "planet/tests/CsgTestModels.h"

namespace {

using builder_test::BuilderFixture;
using builder_test::smallConfig;

struct WaterFlowTest : BuilderFixture {
    // A brush without a model: empty geometry, so it touches no surfel.
    std::unique_ptr<Brush> bare(BrushOp op)
    {
        return std::make_unique<Brush>(nullptr, nullptr, BP_None, op, ky::Mat4{}, -1, false);
    }
};

TEST_F(WaterFlowTest, OnlySubtractiveBrushesOfPlanetsWithWaterAreRecordedWithTheirDescendants)
{
    auto builder = build(smallConfig(&archetype.spec));
    ASSERT_TRUE(builder);
    auto root = bare(BO_Subtract);
    auto first = bare(BO_Add);  // a child's own operation does not count
    auto grandchild = bare(BO_Add);
    auto second = bare(BO_Subtract);
    root->children = {first.get(), second.get()};
    first->children = {grandchild.get()};
    builder->collectWaterBrushes(*root);
    std::vector<Brush*> order;
    for (const auto& record : builder->waterBrushes)
        order.push_back(record.brush);
    EXPECT_EQ(order, (std::vector<Brush*>{root.get(), first.get(), grandchild.get(), second.get()}));

    builder->waterBrushes.clear();
    for (BrushOp op : {BO_Add, BO_Base}) {
        auto other = bare(op);
        builder->collectWaterBrushes(*other);
    }
    EXPECT_TRUE(builder->waterBrushes.empty());

    archetype.spec.hasWater = false;
    auto dry = build(smallConfig(&archetype.spec));
    ASSERT_TRUE(dry);
    dry->collectWaterBrushes(*root);
    EXPECT_TRUE(dry->waterBrushes.empty());
}

TEST_F(WaterFlowTest, ACraterRecordsTheSurfelsItCuts)
{
    auto builder = build(smallConfig(&archetype.spec));
    ASSERT_TRUE(builder);
    PlanetSurface& surface = *builder->surface;
    BrushSpec spec;
    const Surfel& at = surface.surfel(0, 25, 25);
    ky::Vec3<float> c = at.position;
    csg_test::box(spec.geometry, c - ky::Vec3<float>{3, 3, 3}, c + ky::Vec3<float>{3, 3, 3},
                  csg_test::material("crater"));
    spec.geometry.computeBounds();
    spec.geometry.buildTriangleTree();
    Brush crater(&surface, &spec, BP_None, BO_Subtract, ky::Mat4{}, -1, false);
    builder->collectWaterBrushes(crater);
    ASSERT_EQ(builder->waterBrushes.size(), 1u);
    const std::vector<size_t>& touched = builder->waterBrushes[0].surfels;
    EXPECT_FALSE(touched.empty());
    for (size_t i : touched)
        EXPECT_LT(ky::length(surface.surfels[i].position - c), 12.0f) << i;
}

TEST_F(WaterFlowTest, FloodsSpreadThroughTouchingBrushesUntilAPassFloodsNothing)
{
    auto builder = build(smallConfig(&archetype.spec));
    ASSERT_TRUE(builder);
    PlanetSurface& surface = *builder->surface;
    for (Surfel& s : surface.surfels)
        s.waterDistance = 10.0f;  // all land ...
    surface.surfel(0, 10, 10).waterDistance = -1.0f;  // ... but one sea surfel
    auto at = [&surface](int32_t x, int32_t y) { return size_t(surface.surfelIndex(0, x, y)); };

    // a reaches the sea; b's quad has a corner on a's surfels, c's on b's;
    // d touches nothing wet. Listed so that each flood wets a record that is
    // already behind it: one flood per pass.
    auto a = bare(BO_Subtract), b = bare(BO_Subtract), c = bare(BO_Subtract), d = bare(BO_Subtract);
    builder->waterBrushes = {{c.get(), {at(11, 8)}},
                             {b.get(), {at(11, 9)}},
                             {d.get(), {at(30, 30), at(31, 30)}},
                             {a.get(), {at(10, 10), at(11, 10), at(12, 10)}}};
    const std::vector<std::vector<Brush*>> leftAfterPass = {
        {c.get(), b.get(), d.get()}, {c.get(), d.get()}, {d.get()}, {d.get()}};
    const bool floodsInPass[] = {true, true, true, false};
    for (size_t pass = 0; pass < leftAfterPass.size(); ++pass) {
        builder->waterChanged = false;
        builder->flowWater(surface);
        EXPECT_EQ(builder->waterChanged, floodsInPass[pass]) << pass;
        std::vector<Brush*> left;
        for (const auto& record : builder->waterBrushes)
            left.push_back(record.brush);
        EXPECT_EQ(left, leftAfterPass[pass]) << pass;
    }
    EXPECT_TRUE(a->flooded && b->flooded && c->flooded);
    EXPECT_FALSE(d->flooded);
    for (auto [x, y] : {std::pair{10, 10}, {11, 10}, {12, 10}, {11, 9}, {11, 8}})
        EXPECT_EQ(surface.surfel(0, x, y).waterDistance, 0.0f);
    EXPECT_EQ(surface.surfel(0, 30, 30).waterDistance, 10.0f);

    // In the other order, one pass floods the whole chain.
    auto e = bare(BO_Subtract), f = bare(BO_Subtract);
    for (Surfel& s : surface.surfels)
        s.waterDistance = 10.0f;
    surface.surfel(0, 10, 10).waterDistance = -1.0f;
    builder->waterBrushes = {{e.get(), {at(10, 10), at(11, 10)}}, {f.get(), {at(11, 9)}}};
    builder->waterChanged = false;
    builder->flowWater(surface);
    EXPECT_TRUE(builder->waterChanged);
    EXPECT_TRUE(builder->waterBrushes.empty());
    EXPECT_TRUE(e->flooded && f->flooded);
}

}  // namespace
