// The validation of an area build's copies against what stands under them,
// on a real built planet: a live structure's own box blocks the copy it
// meets unless the placed spec lists it as replaceable and it is the
// player's own (an ally's or enemy's never gives way); without replaceable
// units any live structure blocks, and a dead one never does.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "ViewWorldFixture.h"
#include "client/entities/ClientArmy.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "physics/collision/CollisionMesh.h"

namespace {

using viewworldtest::ViewWorldFixture;
using V3 = ky::Vec3<float>;

constexpr int32_t kPlanet = 7;
constexpr const char kWall[] = "/qv/units/wall/wall.json";
constexpr const char kPylon[] = "/qv/units/pylon/pylon.json";
constexpr const char kHedge[] = "/qv/units/hedge/hedge.json";  // replaces walls
constexpr const char kFence[] = "/qv/units/fence/fence.json";  // replaces nothing

// Each enum value is narrowed to `uint8_t`, the form in which the set takes its members.
UnitTypeSet types(std::initializer_list<UnitType> list)
{
    UnitTypeSet set;
    for (UnitType t : list)
        set.insert(uint8_t(t));
    return set;
}

// Each case runs in the same order: `place` loads an area spec, `drag` finds a free copy,
// `standing` puts a unit on that spot, and a second `drag` reads the new state.
class ClientViewAreaValidation : public ViewWorldFixture {
protected:
    ClientViewAreaValidation() : ViewWorldFixture(qvtest::sourceDir() + "/server/media/qv/specs/nav.json")
    {
        const char* area = R"("unit_types": ["UNITTYPE_Structure"], "spawn_layers": "WL_AnyGround",
                              "placement_size": [2, 2], "mesh_bounds": [2, 2, 2], "area_build_separation": 3,
                              "area_build_type": "Line")";
        // Hedge and fence share every field but this list, so a different result over the same
        // wall can only come from it.
        write(kHedge, std::string("{") + area + R"(, "replaceable_units": [")" + kWall + R"("]})");
        write(kFence, std::string("{") + area + "}");
        view.specLib = lib.get();
        view.mainQueue = &main;
        planet = finishedPlanet(kPlanet);
        // The standing units take their specs from the test.
        world().specLib = nullptr;
        // Army ids are 100 and 101 for indexes 0 and 1. Only 100 becomes the player's, so a unit
        // given 101 is never the player's own.
        for (int32_t index : {0, 1}) {
            client::ArmyState& a = armyStates.emplace_back();
            a.id = 100 + index;
            a.index = index;
            armies.push_back(std::make_unique<client::ClientArmy>(world(), a));
        }
        world().setPlayerArmy(100);
        // Wall and pylon get the same type and size, which leaves the id as the only thing to tell
        // them apart.
        for (client::ClientUnitSpec* s : {&wall, &pylon}) {
            s->unit_types = types({UnitType::Structure});
            s->placement_size = {4, 4};
            s->mesh_bounds = {4, 4, 4};
        }
        // Must equal the path in the hedge's `replaceable_units`; `standing` copies it into the
        // unit's `specid`.
        wall.id = kWall;
        pylon.id = kPylon;
        site = planet->snapToSurface({0, 0, 100}, 0);
        // A tangent to the ground: with up along +z, (0,1,0) x (0,0,1) gives +x.
        east = ky::normalize(ky::cross(V3{0, 1, 0}, ky::normalize(site)));
    }
    ~ClientViewAreaValidation() override
    {
        // The view belongs to the base class and outlives these members, so it leaves placement
        // while the planet still exists. Units go before the armies and the planet they were set
        // up with.
        view.endFabMode();
        units.clear();
        armies.clear();
        planet.reset();
    }
    void place(const char* spec)
    {
        view.setupBuildTarget(planet.get(), spec);
        // Loading passes between the worker pool and the main queue, so both are pumped in turn
        // for a fixed number of rounds. If the spec is still absent, the assertion below ends only
        // this helper, not the calling test.
        for (int i = 0; i < 8; ++i) {
            pool.run();
            main.run();
        }
        ASSERT_NE(view.getBuildSpec(), nullptr) << spec;
    }
    // The line of copies east of the site; the state of the copy nearest
    // `near`, and its place.
    int32_t drag(const V3& near, V3* at = nullptr)
    {
        // Laid out afresh on each call, so a unit added since the last drag is taken into account.
        view.updateAreaFabPreview(planet.get(), site, planet->snapToSurface(site + east * 26.0f, 0), false, true);
        size_t best = 0;
        // The strict comparison keeps the earlier copy on a tie.
        for (size_t i = 1; i < view.getAreaGhostCount(); ++i)
            if (ky::length(view.getAreaGhostPosition(i) - near) < ky::length(view.getAreaGhostPosition(best) - near))
                best = i;
        if (at)
            *at = view.getAreaGhostPosition(best);
        return view.getAreaGhostCount() ? view.getAreaGhostState(best) : -1;
    }
    client::ClientUnit& standing(const client::ClientUnitSpec& spec, const V3& pos, int32_t army, float health = 10)
    {
        client::UnitState& s = unitStates.emplace_back();
        // `unitStates` is not emptied between cases, so ids run on from 1001 without repeating.
        s.id = int32_t(1000 + unitStates.size());
        s.army = army;
        s.planet = kPlanet;
        s.pos = pos;
        s.orient = ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(pos));
        s.health = health;
        s.built_frac = 1;
        s.specid = spec.id;
        units.push_back(std::make_unique<client::ClientUnit>(world(), s, viewpointtest::at(0), nullptr));
        // The world has no spec library here, so the spec is handed over directly, before the
        // spatial entry is updated.
        units.back()->onSpecLoaded(&spec);
        units.back()->updateSpatialEntry();
        return *units.back();
    }

    std::unique_ptr<client::ClientPlanet> planet;
    std::deque<client::ArmyState> armyStates;
    std::vector<std::unique_ptr<client::ClientArmy>> armies;
    client::ClientUnitSpec wall, pylon;
    // A deque leaves existing elements in place when it grows at the end, so references to earlier
    // states stay valid.
    std::deque<client::UnitState> unitStates;
    std::vector<std::unique_ptr<client::ClientUnit>> units;
    V3 site, east;
};

TEST_F(ClientViewAreaValidation, OnlyTheOwnReplaceableStructureLetsACopyStand)
{
    struct Case {
        const char* what;
        const char* placed;
        const client::ClientUnitSpec* under;
        int32_t army;
        float health;
        bool blocked;
    };
    const Case cases[] = {
        {"an own replaceable wall", kHedge, &wall, 100, 10, false},
        {"an enemy's replaceable wall", kHedge, &wall, 101, 10, true},
        {"an own pylon, not replaceable", kHedge, &pylon, 100, 10, true},
        {"an own wall, nothing replaceable", kFence, &wall, 100, 10, true},
        {"an enemy's pylon, nothing replaceable", kFence, &pylon, 101, 10, true},
        {"a dead pylon", kFence, &pylon, 101, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        place(c.placed);
        V3 copy;
        ASSERT_EQ(drag(site + east * 10.0f, &copy), 0) << "valid with nothing under it";
        // The 4 wide unit reaches 2 from its copy's centre. The next copy, 5 away and 2 wide,
        // begins at 4, so just one position can drop out.
        const size_t validBefore = view.getFabTarget().data.positions().size();
        standing(*c.under, copy, c.army, c.health);
        EXPECT_EQ(drag(copy), c.blocked ? 2 : 0);
        EXPECT_EQ(view.getFabTarget().data.positions().size(), validBefore - (c.blocked ? 1 : 0))
            << "only the valid copies are kept";
        // Cleared so that the next case's first drag again finds open ground.
        units.clear();
        view.endFabMode();
    }
}

}  // namespace
