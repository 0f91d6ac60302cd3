// The client's placement test for one structure on a real built planet (the
// stock nav spec): a land structure is valid on open land and its ground
// is refused to a structure of the water's surface unless layer mismatches
// are ignored; a wider structure meets the same answer there as the shared
// test of its own box; a planet not finished yet has no ground to stand on;
// a Titan being built keeps the ground about it.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <vector>

#include "cmake/TestPaths.h"
#include "ViewWorldFixture.h"
#include "client/entities/planet/StructureArea.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "nav/NavWorld.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/GroundBox.h"

namespace {

constexpr const char kLand[] = "/qv/units/land/land.json";
constexpr const char kFloat[] = "/qv/units/float/float.json";
constexpr const char kTitan[] = "/qv/units/titan/titan.json";
constexpr const char kRover[] = "/qv/units/rover/rover.json";

class StructurePlacementCheck : public viewworldtest::ViewWorldFixture {
protected:
    StructurePlacementCheck() : ViewWorldFixture(qvtest::sourceDir() + "/server/media/qv/specs/nav.json")
    {
        write(kLand, R"({"unit_types": ["UNITTYPE_Structure"], "spawn_layers": "WL_LandHorizontal",
                         "placement_size": [3, 3], "mesh_bounds": [3, 3, 4]})");
        write(kFloat, R"({"unit_types": ["UNITTYPE_Structure"], "spawn_layers": "WL_WaterSurface",
                          "placement_size": [3, 3], "mesh_bounds": [3, 3, 4]})");
        write(kTitan, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Titan"], "mesh_bounds": [6, 6, 6]})");
        write(kRover, R"({"unit_types": ["UNITTYPE_Mobile"], "mesh_bounds": [6, 6, 6]})");
    }
    // A unit of the spec on the planet, filed in its entity tree.
    client::ClientUnit& unit(const char* path, const ky::Vec3<float>& p, float built, float health)
    {
        client::UnitState& s = unitStates.emplace_back();
        s.id = 300 + int32_t(unitStates.size());
        s.planet = planet->id();
        s.pos = p;
        s.orient = at(p).orientation;
        s.health = health;
        s.max_health = 10;
        s.built_frac = built;
        s.specid = path;
        units.push_back(std::make_unique<client::ClientUnit>(world(), s, viewpointtest::at(0), nullptr));
        // Its spec fetched and delivered.
        for (int i = 0; i < 3; ++i) {
            pool.run();
            main.run();
        }
        units.back()->updateSpatialEntry();
        return *units.back();
    }

    const client::ClientUnitSpec* spec(const char* path) { return client::ClientUnitSpec::get(*lib, path); }
    TargetMessage at(const ky::Vec3<float>& p)
    {
        TargetMessage t;
        t.planetId = planet->id();
        t.position = p;
        t.orientation = ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(p));
        return t;
    }
    qvent::StructurePlacementResult check(const ky::Vec3<float>& p, const char* path, bool ignoreLayers = false)
    {
        std::vector<DynamicObj*> overlaps;
        return client::checkStructurePlacement(at(p), *planet, spec(path), true, ignoreLayers, overlaps);
    }
    // Open land: the first direction of a spiral where the land structure
    // stands above the water's radius and passes.
    bool findLand(ky::Vec3<float>& out)
    {
        for (int i = 0; i < 400; ++i) {
            const float z = 1 - 2 * (float(i) + 0.5f) / 400, r = std::sqrt(1 - z * z), a = 2.3999632f * float(i);
            const ky::Vec3<float> d{r * std::cos(a), r * std::sin(a), z};
            ky::Vec3<float> hit;
            float t = 0;
            if (!planet->rayHitTest(hit, t, d * 300.0f, d * -1.0f, 1 | 2 | 8) ||
                ky::length(hit) < planet->getPhysicsWorld()->waterRadius + 1)
                continue;
            if (check(hit, kLand) == qvent::Valid) {
                out = hit;
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<client::ClientPlanet> planet = finishedPlanet(7);
    std::deque<client::UnitState> unitStates;
    std::vector<std::unique_ptr<client::ClientUnit>> units;
};

TEST_F(StructurePlacementCheck, TheSpecsBoxAndLayersMeetTheGround)
{
    ASSERT_NE(planet->getNavWorld(), nullptr);
    ASSERT_NE(spec(kLand), nullptr);
    ky::Vec3<float> land;
    ASSERT_TRUE(findLand(land)) << "open land somewhere";
    EXPECT_EQ(check(land, kFloat), qvent::GroundInvalid) << "land offers no water surface";
    EXPECT_EQ(check(land, kFloat, true), qvent::Valid) << "layer mismatches ignored";
    // The box is the spec's: the shared test of that box answers the same.
    const ky::OBB box = qvent::orientedBox(land, {1.5f, 1.5f, 2}, at(land).orientation);
    std::vector<DynamicObj*> overlaps;
    EXPECT_EQ(qvent::verifyStructurePlacement(*planet->getNavWorld(), box, WL_LandHorizontal,
                                              [](void*) { return false; }, overlaps, true, false),
              qvent::Valid);

    client::PlanetState bare;
    bare.id = 9;
    client::ClientPlanet unfinished(world(), bare, viewpointtest::at(0));
    std::vector<DynamicObj*> none;
    EXPECT_EQ(client::checkStructurePlacement(at(land), unfinished, spec(kLand), true, false, none),
              qvent::GroundInvalid)
        << "no navigation world yet";
}

// The navigation test passes on open land; a live Titan under construction
// whose centre lies within the box's reach (|half extents|, here about
// 2.9) refuses it. A finished or dead Titan, one farther off, or another
// unit being built does not.
TEST_F(StructurePlacementCheck, ATitanBeingBuiltKeepsTheGroundAboutIt)
{
    ASSERT_NE(spec(kTitan), nullptr);
    ky::Vec3<float> land;
    ASSERT_TRUE(findLand(land));
    const ky::Vec3<float> up = ky::normalize(land);
    const ky::Vec3<float> side = ky::normalize(ky::cross(up, std::fabs(up.z) < 0.9f ? ky::Vec3<float>{0, 0, 1}
                                                                                    : ky::Vec3<float>{1, 0, 0}));
    struct Case {
        const char* what;
        const char* spec;
        float built, health, away;
        qvent::StructurePlacementResult expected;
    };
    for (const Case& c : {Case{"a Titan being built beside it", kTitan, 0.5f, 5, 2, qvent::OverlapRejected},
                          Case{"a finished Titan", kTitan, 1, 5, 2, qvent::Valid},
                          Case{"a dead Titan being built", kTitan, 0.5f, 0, 2, qvent::Valid},
                          Case{"a Titan being built farther off", kTitan, 0.5f, 5, 4, qvent::Valid},
                          Case{"another unit being built", kRover, 0.5f, 5, 2, qvent::Valid}}) {
        SCOPED_TRACE(c.what);
        unit(c.spec, land + side * c.away, c.built, c.health);
        EXPECT_EQ(check(land, kLand), c.expected);
        units.clear();
    }
    EXPECT_EQ(check(land, kLand), qvent::Valid) << "nothing left about it";
}

}  // namespace
