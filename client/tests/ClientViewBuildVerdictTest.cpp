// The view's placement verdict for one ghost over a real built planet (the
// stock nav spec, hills and sea): with no structures, features or queued
// ghosts about, the ghost's state is the shared placement test's answer for
// the same structure at the same spot, for a land structure and for one of
// the water's surface, and the walk meets both answers: a land structure
// stands on open land and is blocked over the sea, a structure of the
// water's surface is blocked on land.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cmake/TestPaths.h"
#include "ViewWorldFixture.h"
#include "client/entities/planet/StructureArea.h"
#include "client/units/ClientUnitSpec.h"
#include "physics/world/PhysicsWorld.h"
#include "trelproto/records/TargetMessage.h"

namespace {

constexpr const char kLand[] = "/qv/units/land/land.json";
constexpr const char kFloat[] = "/qv/units/float/float.json";

class ClientViewBuildVerdict : public viewworldtest::ViewWorldFixture {
protected:
    ClientViewBuildVerdict() : ViewWorldFixture(qvtest::sourceDir() + "/server/media/qv/specs/nav.json")
    {
        write(kLand, R"({"unit_types": ["UNITTYPE_Structure"], "spawn_layers": "WL_LandHorizontal",
                         "placement_size": [3, 3], "mesh_bounds": [3, 3, 4]})");
        write(kFloat, R"({"unit_types": ["UNITTYPE_Structure"], "spawn_layers": "WL_WaterSurface",
                          "placement_size": [3, 3], "mesh_bounds": [3, 3, 4]})");
        view.specLib = lib.get();
        view.mainQueue = &main;
        planet = finishedPlanet(7);
    }
    ~ClientViewBuildVerdict() override
    {
        view.endFabMode();
        planet.reset();
    }

    void place(const char* spec)
    {
        view.setupBuildTarget(planet.get(), spec);
        for (int i = 0; i < 8; ++i) {
            pool.run();
            main.run();
        }
    }

    std::unique_ptr<client::ClientPlanet> planet;
};

TEST_F(ClientViewBuildVerdict, TheGhostsStateIsTheSharedTestsAnswerOverLandAndSea)
{
    // Where the walk must find the structure free (and nowhere else).
    struct Case {
        const char* spec;
        bool onLand;
    };
    const Case cases[] = {{kLand, true}, {kFloat, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        place(c.spec);
        const client::ClientUnitSpec* spec = view.getBuildSpec();
        ASSERT_NE(spec, nullptr);
        int freeOnLand = 0, freeOverSea = 0, blockedOnLand = 0, blockedOverSea = 0;
        for (int i = 0; i < 200; ++i) {
            const float z = 1 - 2 * (float(i) + 0.5f) / 200, r = std::sqrt(1 - z * z), a = 2.3999632f * float(i);
            const ky::Vec3<float> d{r * std::cos(a), r * std::sin(a), z};
            // The land's ground, or the sea's surface where water covers it.
            ky::Vec3<float> point = planet->snapToSurface(d * 150.0f, 0);
            // Sea at least 3 deep, land at least 1 above the water; the
            // coast between (shallows, beaches) counts only for the shared
            // test's answer.
            ky::Vec3<float> floor;
            float t = 0;
            ASSERT_TRUE(planet->rayHitTest(floor, t, d * 300.0f, d * -1.0f, 1 | 2 | 8)) << i;
            const float height = ky::length(floor) - planet->getPhysicsWorld()->waterRadius;
            const bool sea = height < -3, land = height > 1;
            ky::Quat<float> q = ky::Quat<float>::fromTo({0, 0, 1}, d);
            view.updateFabPreview(planet.get(), point, point * 3.0f, q, false);
            const int32_t state = view.getGhostState();

            TargetMessage at = view.getFabTarget();
            std::vector<DynamicObj*> overlaps;
            const qvent::StructurePlacementResult shared =
                client::checkStructurePlacement(at, *planet, spec, true, false, overlaps);
            EXPECT_EQ(state == 2, shared != qvent::Valid) << "direction " << i << ": state " << state
                                                          << ", shared test " << int(shared);
            EXPECT_EQ(view.isPlacementValid(), state != 2) << i;
            EXPECT_NE(state, 1) << "no features about: never on a spot";
            if (sea || land) {
                int& tally = state == 2 ? (sea ? blockedOverSea : blockedOnLand) : (sea ? freeOverSea : freeOnLand);
                ++tally;
            }
        }
        if (c.onLand) {
            EXPECT_GT(freeOnLand, 0) << "open land";
            EXPECT_GT(blockedOverSea, 0);
            EXPECT_EQ(freeOverSea, 0) << "a land structure over the sea";
        } else {
            EXPECT_GT(freeOverSea, 0) << "the sea's surface";
            EXPECT_GT(blockedOnLand, 0);
            EXPECT_EQ(freeOnLand, 0) << "a structure of the water's surface on land";
        }
    }
}

}  // namespace
