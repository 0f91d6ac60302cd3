// The placement geometry the ghost and the build-location fix-up share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "cmake/TestPaths.h"
#include "ViewWorldFixture.h"
#include "client/view/PlacementGeometry.h"
#include "ky/Quat.h"
#include "nav/NavWorld.h"
#include "nav/path/NavStructure.h"
#include "physics/PhysicsSpec.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"

namespace {

using client::placement::boxAt;
using client::placement::orientationOf;

// The box's axes are its orientation's, whatever the orientation's length
// (pages send orientations of any length; the ghost's are unit ones and
// come out within rounding of the rotation itself), and the box gives its
// orientation back up to sign.
TEST(PlacementGeometry, ABoxTakesItsOrientationsRotationAtAnyLength)
{
    const ky::Quat<float> turns[] = {
        {0, 0, 0, 1},
        ky::Quat<float>::fromAxisAngle(ky::normalize(ky::Vec3<float>{1, 2, 3}), 0.7f),
        ky::Quat<float>::fromAxisAngle({0, 0, 1}, 3.0f),
        ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(ky::Vec3<float>{-4, 1, 9})),
    };
    const ky::Vec3<float> unit[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const ky::Quat<float>& q : turns)
        for (float scale : {1.0f, 2.5f, 0.3f}) {
            const ky::Quat<float> given{q.x * scale, q.y * scale, q.z * scale, q.w * scale};
            const ky::OBB box = boxAt({1, 2, 3}, {4, 5, 6}, given);
            EXPECT_EQ(box.center, (ky::Vec3<float>{1, 2, 3}));
            EXPECT_EQ(box.halfExtents, (ky::Vec3<float>{4, 5, 6}));
            for (int i = 0; i < 3; ++i) {
                const ky::Vec3<float> want = ky::Quat<float>::rotate(q, unit[i]);
                EXPECT_LT(ky::length(box.axes[i] - want), 1e-6f) << "axis " << i << " at scale " << scale;
            }
            const ky::Quat<float> back = orientationOf(box);
            const float d = std::fabs(back.x * q.x + back.y * q.y + back.z * q.z + back.w * q.w);
            EXPECT_NEAR(d, 1.0f, 1e-5f) << "scale " << scale;
        }
}

// The standing structures of a real built planet's nav world through the
// index, against a scan of the world's list: over a grid of footprints,
// again after structures come and go (one tree made per change, none per
// query), and none on a planet that never had any.
class StructureIndexTest : public viewworldtest::ViewWorldFixture {
protected:
    StructureIndexTest() : ViewWorldFixture(qvtest::sourceDir() + "/server/media/qv/specs/nav.json")
    {
        planet = finishedPlanet(7);
        spec.type = PT_Structure;
        spec.shape = PS_Box;
    }
    ~StructureIndexTest() override
    {
        for (nav::NavStructure* s : standing)
            remove(s);
        planet.reset();
    }
    // A 6 x 6 x 4 structure on the ground in direction d.
    nav::NavStructure* add(const ky::Vec3<float>& d, int32_t id)
    {
        const ky::Vec3<float> p = planet->snapToSurface(ky::normalize(d) * 150.0f, 0);
        const ky::Quat<float> q = ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(p));
        DynamicObj* body = planet->getPhysicsWorld()->createDynamicObj(spec, uint32_t(id), p, q, nullptr, false, false);
        body->setExtents({6, 6, 4});
        nav::NavWorld& nav = *planet->getNavWorld();
        nav::NavStructure* s = nav::addStructure(
            nav, std::make_unique<nav::NavStructure>(nav.state->pathGraph.get(), body, ky::Vec3<float>{3, 3, 2}, id,
                                                     nullptr, nullptr));
        standing.push_back(s);
        return s;
    }
    void remove(nav::NavStructure* s)
    {
        DynamicObj* body = s->object;
        nav::destroyStructure(*planet->getNavWorld(), s);
        planet->getPhysicsWorld()->destroyDynamicObj(body);
    }
    // Every footprint of a grid over the planet: the index against the scan.
    void compareOverGrid(client::placement::StructureIndex& index, size_t& hits)
    {
        hits = 0;
        std::vector<const nav::NavStructure*> got;
        for (int i = 0; i < 600; ++i) {
            const float z = 1 - 2 * (float(i) + 0.5f) / 600, r = std::sqrt(1 - z * z), t = 2.3999632f * float(i);
            const ky::Vec3<float> p = planet->snapToSurface(ky::Vec3<float>{r * std::cos(t), r * std::sin(t), z} * 150.0f, 0);
            const ky::OBB footprint =
                client::placement::boxAt(p, {5, 5, 3}, ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(p)));
            std::vector<const nav::NavStructure*> want;
            for (const nav::NavStructure* s : planet->getNavWorld()->state->structures)
                if (s->box.overlaps(footprint))
                    want.push_back(s);
            std::sort(want.begin(), want.end(), [](auto* a, auto* b) { return a->entityId < b->entityId; });
            EXPECT_EQ(index.standingStructures(*planet, footprint, got), !want.empty()) << i;
            EXPECT_EQ(got, want) << i;
            hits += want.size();
        }
    }
    PhysicsSpec spec;
    std::unique_ptr<client::ClientPlanet> planet;
    std::vector<nav::NavStructure*> standing;
};

TEST_F(StructureIndexTest, AnswersAsTheNavWorldsListThroughItsChanges)
{
    client::placement::StructureIndex index;
    std::vector<const nav::NavStructure*> got;
    EXPECT_FALSE(index.standingStructures(*planet, client::placement::boxAt({0, 0, 100}, {500, 500, 500}, {}), got))
        << "no structure yet";
    EXPECT_EQ(index.rebuilds(), 0u);

    // A spiral of structures, some packed close enough to overlap a
    // footprint together.
    for (int i = 0; i < 300; ++i) {
        const float z = 1 - 2 * (float(i) + 0.5f) / 300, r = std::sqrt(1 - z * z), t = 2.3999632f * float(i);
        add({r * std::cos(t), r * std::sin(t), z}, 1000 + i);
    }
    size_t hits = 0;
    compareOverGrid(index, hits);
    EXPECT_GT(hits, 100u) << "the footprints meet structures";
    EXPECT_EQ(index.rebuilds(), 1u) << "one tree for 600 queries";

    // Every third goes, and new ones stand between.
    std::vector<nav::NavStructure*> kept;
    for (size_t i = 0; i < standing.size(); ++i)
        if (i % 3 == 0)
            remove(standing[i]);
        else
            kept.push_back(standing[i]);
    standing = kept;
    for (int i = 0; i < 100; ++i) {
        const float z = 1 - 2 * (float(i) + 0.25f) / 100, r = std::sqrt(1 - z * z), t = 2.3999632f * float(i) + 1.0f;
        add({r * std::cos(t), r * std::sin(t), z}, 5000 + i);
    }
    compareOverGrid(index, hits);
    EXPECT_GT(hits, 50u);
    EXPECT_EQ(index.rebuilds(), 2u);

    // Another planet that never had a structure: none, and no tree.
    std::unique_ptr<client::ClientPlanet> other = finishedPlanet(8);
    EXPECT_FALSE(index.standingStructures(*other, client::placement::boxAt({0, 0, 100}, {500, 500, 500}, {}), got));
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(index.rebuilds(), 2u);
}

}  // namespace
