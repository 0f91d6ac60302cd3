// Structure placement on a real built planet (hills and sea, radius 100)
// with fixture specs: a metal extractor snaps to the nearest metal spot in
// reach and is blocked without one, own queued ghosts of the same spec on
// features do not block it while other specs' do; a land structure is
// blocked over water and shows the "on a spot" state over a metal spot; the
// orbital coverage radius grows with the distance from the centre; the
// spec's tools and radar give the ranges; the set-up's refusals; a spec
// the planet's restrictions refuse, and a titan still being built, block
// the site.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "EffectTestSupport.h"
#include "ViewWorldFixture.h"
#include "client/entities/ClientFeature.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "client/view/BuildingPreview.h"
#include "physics/PhysicsSpec.h"
#include "physics/world/PhysicsWorld.h"
#include "specs/UnitType.h"
#include "trelproto/records/TargetMessage.h"
#include "vorl/render/Mesh.h"

namespace {

using viewworldtest::ViewWorldFixture;

constexpr const char kSpot[] = "/qv/features/spot/spot.json";
constexpr const char kExtractor[] = "/qv/units/extractor/extractor.json";
constexpr const char kPylon[] = "/qv/units/pylon/pylon.json";
constexpr const char kSkyGun[] = "/qv/units/sky_gun/sky_gun.json";
constexpr const char kWall[] = "/qv/units/wall/wall.json";
constexpr const char kFence[] = "/qv/units/fence/fence.json";

class ClientViewBuild : public ViewWorldFixture {
protected:
    ClientViewBuild() : ViewWorldFixture(qvtest::sourceDir() + "/server/media/qv/specs/nav.json")
    {
        effects_test::VexaBuilder model;
        model.model("body", model.mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}), {0});
        write("/qv/features/spot/spot.vexa", model.bytes());
        write(kSpot, R"({"feature_types": ["FEATURETYPE_Metal_Spot"], "placement_size": [4, 4, 2],
                         "model": {"filename": "/qv/features/spot/spot.vexa"}})");
        write(kExtractor, R"({
            "unit_types": ["UNITTYPE_Structure"], "spawn_layers": "WL_LandHorizontal",
            "placement_size": [4, 4], "mesh_bounds": [4, 4, 2], "feature_requirements": ["Metal_Spot"]
        })");
        write(kPylon, R"({
            "unit_types": ["UNITTYPE_Structure"], "spawn_layers": "WL_LandHorizontal",
            "placement_size": [3, 3], "mesh_bounds": [3, 3, 4],
            "recon": {"observer": {"items": [{"radius": 50}, {"radius": 200, "channel": "radar", "shape": "capsule",
                                                               "height": 30}]}},
            "tools": [{"spec_id": "/qv/tools/missing.json"}, {"spec_id": "/qv/tools/flak.json"}]
        })");
        write("/qv/tools/flak.json", R"({"tool_type": "TOOL_Weapon", "max_range": 80,
                                        "target_layers": ["WL_Air", "WL_Orbital"]})");
        write("/qv/tools/sky.json", R"({"tool_type": "TOOL_Weapon", "max_range": 300, "target_layers": ["WL_Orbital"]})");
        write(kSkyGun, R"({
            "unit_types": ["UNITTYPE_Structure"], "spawn_layers": "WL_Orbital",
            "placement_size": [4, 4], "mesh_bounds": [4, 4, 4], "tools": [{"spec_id": "/qv/tools/sky.json"}]
        })");
        write(kWall, R"({
            "unit_types": ["UNITTYPE_Structure"], "spawn_layers": "WL_LandHorizontal",
            "placement_size": [2, 2], "mesh_bounds": [2, 2, 2], "area_build_separation": 3,
            "area_build_type": "Sphere", "area_max_radius": 10, "alt_area_build_type": "Line"
        })");
        // Footprint 2 x 2 with spacing 1: pattern steps of (1 + 1) x 2 = 4
        // on the planet's radius. A line takes bit i mod 2 of its one row
        // (every other column); the alternative's single set bit fills every
        // cell of a circle clamped to radius 10. It stands on any ground
        // (slopes and sea floor too), so that every cell's ray finds some.
        write(kFence, R"({
            "unit_types": ["UNITTYPE_Structure"], "spawn_layers": "WL_AnyGround",
            "placement_size": [2, 2], "mesh_bounds": [2, 2, 2], "area_build_separation": 1,
            "area_build_type": "Line", "area_build_pattern": [[true, false]],
            "alt_area_build_type": "Sphere", "alt_area_max_radius": 10, "alt_area_build_pattern": [[true]]
        })");
        view.specLib = lib.get();
        view.mainQueue = &main;
        planet = finishedPlanet(7);
    }
    ~ClientViewBuild() override
    {
        view.endFabMode();
        features.clear();
        planet.reset();
    }

    void settle()
    {
        for (int i = 0; i < 8; ++i) {
            pool.run();
            main.run();
        }
    }
    void place(const char* spec)
    {
        view.setupBuildTarget(planet.get(), spec);
        settle();
        ASSERT_NE(view.getBuildSpec(), nullptr) << spec;
    }
    int32_t preview(ky::Vec3<float>& point, bool snap = false)
    {
        ky::Quat<float> q = ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(point));
        view.updateFabPreview(planet.get(), point, point * 3.0f, q, snap);
        return view.getGhostState();
    }
    // The ground along a direction: the land's, or the sea's surface
    // where water covers it.
    ky::Vec3<float> ground(const ky::Vec3<float>& direction) { return planet->snapToSurface(direction * 150.0f, 0); }
    // Sea at least `depth` deep there.
    bool isSea(const ky::Vec3<float>& direction, float depth = 0.5f)
    {
        ky::Vec3<float> land;
        float t = 0;
        const ky::Vec3<float> d = ky::normalize(direction);
        return planet->rayHitTest(land, t, d * 300.0f, -d, 1 | 2 | 8) &&
               ky::length(land) < planet->getPhysicsWorld()->waterRadius - depth;
    }
    // The first direction of a spiral where the placed spec's ghost is
    // buildable on land, or (sea) whose ground is under water.
    bool find(bool sea, ky::Vec3<float>& out)
    {
        for (int i = 0; i < 400; ++i) {
            const float z = 1 - 2 * (float(i) + 0.5f) / 400, r = std::sqrt(1 - z * z), a = 2.3999632f * float(i);
            const ky::Vec3<float> d{r * std::cos(a), r * std::sin(a), z};
            if (isSea(d) != sea)
                continue;
            ky::Vec3<float> p = ground(d);
            if (!sea && preview(p) != 0)
                continue;
            out = ground(d);
            return true;
        }
        return false;
    }
    // A unit direction along the ground at `p` (across its up).
    static ky::Vec3<float> across(const ky::Vec3<float>& p)
    {
        const ky::Vec3<float> up = ky::normalize(p);
        return ky::normalize(ky::cross(up, std::fabs(up.z) < 0.9f ? ky::Vec3<float>{0, 0, 1}
                                                                 : ky::Vec3<float>{1, 0, 0}));
    }
    client::ClientFeature& spotAt(int32_t id, const ky::Vec3<float>& p)
    {
        auto& s = featureStates.emplace_back(std::make_unique<client::FeatureState>());
        s->id = id;
        s->specid = kSpot;
        s->planet = planet->id();
        s->pos = p;
        s->orient = ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(p));
        features.push_back(std::make_unique<client::ClientFeature>(world(), *s));
        settle();
        return *features.back();
    }
    ky::OBB boxAt(const ky::Vec3<float>& p, float half)
    {
        ky::OBB b;
        b.center = p;
        b.halfExtents = {half, half, half};
        const ky::Quat<float> q = ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(p));
        for (int i = 0; i < 3; ++i)
            b.axes[i] = ky::Quat<float>::rotate(q, b.axes[i]);
        return b;
    }

    ClientLogCapture captured;
    std::unique_ptr<client::ClientPlanet> planet;
    std::vector<std::unique_ptr<client::FeatureState>> featureStates;
    std::vector<std::unique_ptr<client::ClientFeature>> features;
};

TEST_F(ClientViewBuild, AnExtractorSnapsToTheNearestSpotAndIsBlockedWithoutOne)
{
    place(kPylon);
    ky::Vec3<float> land;
    ASSERT_TRUE(find(false, land));
    const ky::Vec3<float> side = across(land);
    client::ClientFeature& spot = spotAt(900, land);
    spotAt(901, planet->snapToSurface(land + side * 30.0f, 0));  // out of reach of the cursor
    ASSERT_NE(spot.getSpec(), nullptr);
    ASSERT_TRUE(spot.isPlaced()) << int(spot.shownCode());
    place(kExtractor);

    // A cursor 1.5 off the spot's centre: the box meets the spot, which it
    // snaps onto (then onto its ground).
    ky::Vec3<float> p = planet->snapToSurface(land + side * 1.5f, 0);
    EXPECT_NE(preview(p), 2) << "on the spot";
    EXPECT_TRUE(view.isPlacementValid());
    EXPECT_LT(ky::length(p - land), 0.5f);
    EXPECT_EQ(view.getFabTarget().position, p);
    EXPECT_EQ(view.getFabTarget().planetId, uint32_t(planet->id()));

    // Own queued ghosts on the spot: the same spec stays valid (a queued
    // extractor on its spot), another spec's blocks.
    const int32_t own = world().getPlayerArmyIndex();
    {
        client::BuildingPreview same(world(), *planet, boxAt(land, 2), kExtractor, own, TargetMessage(), 0);
        ky::Vec3<float> q = planet->snapToSurface(land + side * 1.5f, 0);
        EXPECT_NE(preview(q), 2);
    }
    {
        client::BuildingPreview other(world(), *planet, boxAt(land, 2), kPylon, own, TargetMessage(), 0);
        ky::Vec3<float> q = planet->snapToSurface(land + side * 1.5f, 0);
        EXPECT_EQ(preview(q), 2);
    }

    // Between the spots, in reach of neither: blocked, where the cursor is.
    ky::Vec3<float> between = planet->snapToSurface(land + side * 15.0f, 0);
    const ky::Vec3<float> asked = between;
    EXPECT_EQ(preview(between), 2);
    EXPECT_FALSE(view.isPlacementValid());
    EXPECT_EQ(between, asked);
}

TEST_F(ClientViewBuild, ALandStructureIsBlockedOverWaterAndMarkedOverASpot)
{
    place(kPylon);
    ky::Vec3<float> land, sea;
    ASSERT_TRUE(find(false, land));
    ASSERT_TRUE(find(true, sea)) << "water radius " << planet->getPhysicsWorld()->waterRadius << " ground "
                                 << planet->getPhysicsWorld()->minGroundRadius << " to "
                                 << planet->getPhysicsWorld()->maxGroundRadius;
    ky::Vec3<float> p = land;
    EXPECT_EQ(preview(p), 0);
    EXPECT_TRUE(view.isPlacementValid());
    p = sea;
    EXPECT_EQ(preview(p), 2) << "water";
    EXPECT_FALSE(view.isPlacementValid());
    EXPECT_FALSE(view.getRangeLight(0).enabled) << "no lights while blocked";

    spotAt(902, land);
    p = land;
    EXPECT_EQ(preview(p), 1) << "buildable, over a metal spot";
    EXPECT_TRUE(view.isPlacementValid());
}

TEST_F(ClientViewBuild, RangesComeFromTheRadarAndTheWeaponsAndOrbitalCoverageGrowsOutward)
{
    place(kPylon);
    // The radar item (a capsule) and the loaded weapon; the missing tool is
    // logged and passed over.
    EXPECT_EQ(view.getRadarRadius(), 200.0f);
    EXPECT_EQ(view.getSurfaceWeaponRange(), 80.0f) << "air counts as surface";
    EXPECT_EQ(view.getOrbitalWeaponRange(), 80.0f);
    EXPECT_TRUE(captured.contains("Unable to load tool spec: /qv/tools/missing.json"));
    ky::Vec3<float> land;
    ASSERT_TRUE(find(false, land));
    ky::Vec3<float> p = land;
    ASSERT_EQ(preview(p), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(view.getRangeLight(i).enabled) << i;
    EXPECT_EQ(view.getRangeLight(0).radius, 200.0f);
    EXPECT_EQ(view.getRangeLight(1).radius, 80.0f);

    // An orbital structure: only the orbital light, at the point itself,
    // its radius |I| / (outer + 0.0001) x range.
    place(kSkyGun);
    EXPECT_EQ(view.getSurfaceWeaponRange(), 0.0f);
    const float outer = planet->getOuterRadius();
    for (float height : {200.0f, 400.0f}) {
        ky::Vec3<float> q = ky::normalize(land) * height;
        preview(q);
        ASSERT_TRUE(view.isPlacementValid()) << height;
        EXPECT_FALSE(view.getRangeLight(0).enabled);
        EXPECT_FALSE(view.getRangeLight(1).enabled);
        const client::ClientView::RangeLight orbital = view.getRangeLight(2);
        EXPECT_TRUE(orbital.enabled);
        EXPECT_FLOAT_EQ(orbital.radius, height / (outer + 0.0001f) * 300.0f);
    }
}

TEST_F(ClientViewBuild, TheSetUpRefusesANullPlanetAndIgnoresNoBuildSpecs)
{
    view.setupBuildTarget(nullptr, kPylon);
    EXPECT_TRUE(captured.contains("Setting up a build target on a null planet is not currently supported."));
    EXPECT_TRUE(view.getBuildSpecPath().empty());
    write("/qv/units/nope/nope.json", R"({"unit_types": ["UNITTYPE_NoBuild"], "placement_size": [2, 2]})");
    view.setupBuildTarget(planet.get(), "/qv/units/nope/nope.json");
    settle();
    EXPECT_EQ(view.getBuildSpec(), nullptr);
    ky::Vec3<float> p{0, 0, 100};
    EXPECT_EQ(preview(p), -1) << "nothing to show before a spec";
    EXPECT_EQ(view.getBuildSpecPath(), "/qv/units/nope/nope.json");
}

// A 2 x 2 wall with separation 3: a drag of max(2 x (1 + 3), 25) = 25
// lays copies out; the alternative (a line) spaces them by 2 + 3, the
// sphere clamps its radius to 10. Copies over the sea are blocked, an own
// queued ghost of another spec blocks the copy it meets, and only the valid
// copies go into the fab target.
TEST_F(ClientViewBuild, AreaCopiesFollowTheDragAndOnlyValidOnesAreKept)
{
    place(kWall);
    ky::Vec3<float> land;
    ASSERT_TRUE(find(false, land));
    const ky::Vec3<float> side = across(land);
    ky::Vec3<float> p = land;
    preview(p);
    // Too short: nothing.
    view.updateAreaFabPreview(planet.get(), land, land + side * 24.0f, false, true);
    EXPECT_EQ(view.getAreaGhostCount(), 0u);

    // A line of 26: copies every 5 from the start.
    view.updateAreaFabPreview(planet.get(), land, land + side * 26.0f, false, true);
    ASSERT_EQ(view.getAreaGhostCount(), 6u);
    EXPECT_EQ(view.getGhostState(), -1) << "the single ghost gives way";
    for (size_t i = 1; i < view.getAreaGhostCount(); ++i) {
        const float step = ky::length(view.getAreaGhostPosition(i) - view.getAreaGhostPosition(i - 1));
        EXPECT_NEAR(step, 5.0f, 1.5f) << i;
    }
    const TargetMessage& line = view.getFabTarget();
    ASSERT_EQ(line.data.kind(), TargetType::MultiPos);
    size_t shownValid = 0;
    for (size_t i = 0; i < view.getAreaGhostCount(); ++i)
        shownValid += view.getAreaGhostState(i) != 2;
    EXPECT_EQ(line.data.positions().size(), shownValid);
    EXPECT_GT(shownValid, 0u);

    // An own queued ghost of another spec on the third copy blocks it.
    const size_t before = shownValid;
    {
        client::BuildingPreview queued(world(), *planet, boxAt(view.getAreaGhostPosition(2), 1.0f), kPylon,
                                       world().getPlayerArmyIndex(), TargetMessage(), 0);
        const bool wasValid = view.getAreaGhostState(2) != 2;
        view.updateAreaFabPreview(planet.get(), land, land + side * 26.0f, false, true);
        EXPECT_EQ(view.getAreaGhostState(2), 2);
        EXPECT_EQ(view.getFabTarget().data.positions().size(), before - (wasValid ? 1 : 0));
    }

    // The sphere: every copy within the clamped radius 10 of the start.
    view.updateAreaFabPreview(planet.get(), land, land + side * 40.0f, false, false);
    ASSERT_GT(view.getAreaGhostCount(), 1u);
    for (size_t i = 0; i < view.getAreaGhostCount(); ++i)
        EXPECT_LT(ky::length(view.getAreaGhostPosition(i) - land), 10.5f) << i;

    // Leaving placement clears the area.
    view.endFabMode();
    EXPECT_EQ(view.getAreaGhostCount(), 0u);
}

// An area of extractors has no copies to lay out until the spots are
// found: it shows as a sphere command's disc at the start, the dragged
// radius (a line: a capsule the structure's diagonal wide), off while the
// drag is too short and gone with placement. Other structures show none.
TEST_F(ClientViewBuild, AnExtractorAreaShowsItsDiscWhileTheDragIsLongEnough)
{
    constexpr const char kExtractors[] = "/qv/units/extractor/extractors.json";
    write(kExtractors, R"({
        "unit_types": ["UNITTYPE_Structure"], "spawn_layers": "WL_LandHorizontal",
        "placement_size": [4, 4], "mesh_bounds": [4, 4, 2], "feature_requirements": ["Metal_Spot"],
        "area_build_type": "Sphere", "alt_area_build_type": "Line"
    })");
    place(kPylon);
    ky::Vec3<float> land;
    ASSERT_TRUE(find(false, land));
    const ky::Vec3<float> side = across(land);
    place(kExtractors);
    ky::Vec3<float> p = land;
    preview(p);
    const ky::Vec3<float> end = land + side * 40.0f;
    view.updateAreaFabPreview(planet.get(), land, end, false, false);
    client::ClientView::RangeLight disc = view.getAreaLight();
    EXPECT_TRUE(disc.enabled);
    EXPECT_NEAR(disc.radius, ky::length(end - land), 1e-3f);
    EXPECT_EQ(disc.position, land);
    EXPECT_EQ(view.getCommandPlanet(), planet.get());
    EXPECT_EQ(view.getFabTarget().data.kind(), TargetType::Sphere);

    view.updateAreaFabPreview(planet.get(), land, end, false, true);
    EXPECT_TRUE(view.getAreaLight().enabled);
    EXPECT_NEAR(view.getAreaLight().radius, 0.5f * std::sqrt(32.0f), 1e-4f) << "half the 4 x 4 diagonal";

    view.updateAreaFabPreview(planet.get(), land, land + side * 20.0f, false, false);
    EXPECT_FALSE(view.getAreaLight().enabled) << "shorter than 25";
    view.updateAreaFabPreview(planet.get(), land, end, false, false);
    EXPECT_TRUE(view.getAreaLight().enabled);

    view.endFabMode();
    EXPECT_FALSE(view.getAreaLight().enabled);
    EXPECT_EQ(view.getCommandOrderKind(), client::ClientView::kNoCommand);

    place(kWall);
    p = land;
    preview(p);
    view.updateAreaFabPreview(planet.get(), land, end, false, false);
    EXPECT_GT(view.getAreaGhostCount(), 0u);
    EXPECT_FALSE(view.getAreaLight().enabled) << "copies of its own show instead";
}

TEST_F(ClientViewBuild, AreaCopiesOverTheSeaAreBlocked)
{
    place(kWall);
    ky::Vec3<float> sea;
    ASSERT_TRUE(find(true, sea));
    ky::Vec3<float> p = sea;
    preview(p);
    const ky::Vec3<float> side = across(sea);
    view.updateAreaFabPreview(planet.get(), sea, sea + side * 30.0f, false, false);
    ASSERT_GT(view.getAreaGhostCount(), 0u);
    size_t deep = 0;
    for (size_t i = 0; i < view.getAreaGhostCount(); ++i) {
        const ky::Vec3<float> at = view.getAreaGhostPosition(i);
        if (isSea(at, 3)) {  // the coast's shallows may hold level ground
            ++deep;
            EXPECT_EQ(view.getAreaGhostState(i), 2) << i;
        }
    }
    EXPECT_GT(deep, 0u);
}

// A spec with an area pattern lays its copies out by that pattern over the
// drag, each dropped onto the ground: a line of 30 has columns 0 .. 30 / 4 =
// 7 and sets every other one (4 copies, 8 apart along the drag); a circle
// of radius 10 (clamped from 40) has columns -2 .. 2 of 2, 2, 2, 1 and 1
// rows either side: 21 copies, none farther than 9 from the start.
TEST_F(ClientViewBuild, AreaPatternsLayTheirCellsOverTheDrag)
{
    place(kFence);
    ky::Vec3<float> land;
    ASSERT_TRUE(find(false, land));
    const ky::Vec3<float> up = ky::normalize(land);
    const ky::Vec3<float> side = across(land);
    ky::Vec3<float> p = land;
    preview(p);
    const ky::Vec3<float> start = view.getFabTarget().position;
    const float radius = planet->getPhysicsWorld()->planetRadius;

    view.updateAreaFabPreview(planet.get(), start, start + side * 30.0f, false, false);
    ASSERT_EQ(view.getAreaGhostCount(), 4u);
    float along = -1;
    for (size_t i = 0; i < view.getAreaGhostCount(); ++i) {
        const ky::Vec3<float> at = view.getAreaGhostPosition(i);
        // On the ground of the drag's great circle, each farther along it.
        const ky::Vec3<float> d = ky::normalize(at);
        EXPECT_LT(std::fabs(ky::dot(d, ky::normalize(ky::cross(up, side)))), 0.01f) << i;
        const float angle = std::atan2(ky::dot(d, side), ky::dot(d, up));
        EXPECT_NEAR(angle * radius, float(i) * 8.0f, 0.5f) << i;
        EXPECT_GT(angle, along) << i;
        along = angle;
        const PhysicsWorld& physics = *planet->getPhysicsWorld();
        EXPECT_GE(ky::length(at), physics.minGroundRadius - 0.01f) << i;
        EXPECT_LE(ky::length(at), physics.maxGroundRadius + 0.01f) << i;
    }
    EXPECT_EQ(view.getGhostState(), -1) << "the single ghost gives way";

    view.updateAreaFabPreview(planet.get(), start, start + side * 40.0f, false, true);
    ASSERT_EQ(view.getAreaGhostCount(), 21u);
    for (size_t i = 0; i < view.getAreaGhostCount(); ++i) {
        const ky::Vec3<float> d = ky::normalize(view.getAreaGhostPosition(i));
        EXPECT_LT(std::acos(std::min(1.0f, ky::dot(d, up))) * radius, 9.0f) << i;
        for (size_t j = 0; j < i; ++j)
            EXPECT_GT(ky::length(view.getAreaGhostPosition(i) - view.getAreaGhostPosition(j)), 3.0f) << i << " " << j;
    }
    size_t shownValid = 0;
    for (size_t i = 0; i < view.getAreaGhostCount(); ++i)
        shownValid += view.getAreaGhostState(i) != 2;
    ASSERT_EQ(view.getFabTarget().data.kind(), TargetType::MultiPos);
    EXPECT_EQ(view.getFabTarget().data.positions().size(), shownValid);
}

}  // namespace

namespace {

// A spec the planet cannot host by its restrictions (it wants a planet
// without terrain, or a metal planet; this one has hills and is neither)
// is blocked where the same structure without them stands: the ghost red,
// every area copy red and none kept for the order, and the page's fix-up
// says why.
TEST_F(ClientViewBuild, AStructureThePlanetsRestrictionsRefuseIsBlockedEverywhere)
{
    place(kWall);
    ky::Vec3<float> land;
    ASSERT_TRUE(find(false, land));
    const ky::Vec3<float> side = across(land);
    ky::Vec3<float> p = land;
    ASSERT_EQ(preview(p), 0);
    view.updateAreaFabPreview(planet.get(), land, land + side * 26.0f, false, true);
    ASSERT_GT(view.getFabTarget().data.positions().size(), 0u) << "free without restrictions";
    view.endFabMode();

    for (const char* restrictions : {"Terrainless", "MetalPlanet", "Terrainless MetalPlanet"}) {
        SCOPED_TRACE(restrictions);
        const std::string path = "/qv/units/picky/picky_" + std::to_string(std::strlen(restrictions)) + ".json";
        write(path, std::string(R"({
            "unit_types": ["UNITTYPE_Structure"], "spawn_layers": "WL_LandHorizontal",
            "placement_size": [2, 2], "mesh_bounds": [2, 2, 2], "area_build_separation": 3,
            "area_build_type": "Sphere", "area_max_radius": 10, "alt_area_build_type": "Line",
            "build_restrictions": ")") + restrictions + R"("})");
        place(path.c_str());
        ASSERT_NE(view.getBuildSpec()->build_restrictions, 0);
        p = land;
        EXPECT_EQ(preview(p), 2);
        EXPECT_FALSE(view.isPlacementValid());
        view.updateAreaFabPreview(planet.get(), land, land + side * 26.0f, false, true);
        ASSERT_GT(view.getAreaGhostCount(), 0u);
        for (size_t i = 0; i < view.getAreaGhostCount(); ++i)
            EXPECT_EQ(view.getAreaGhostState(i), 2) << i;
        ASSERT_EQ(view.getFabTarget().data.kind(), TargetType::MultiPos);
        EXPECT_TRUE(view.getFabTarget().data.positions().empty());
        view.endFabMode();

        std::ostringstream at;
        at << R"([{"pos": [)" << land.x << ", " << land.y << ", " << land.z << "]}]";
        const ky::Json fixed = view.fixupBuildLocations(path, planet.get(), ky::Json::parse(at.str()));
        ASSERT_EQ(fixed.size(), 1u) << fixed.toString();
        EXPECT_FALSE(fixed.at(0).get("ok").toBool(true));
        EXPECT_EQ(fixed.at(0).get("desc").toString(), "invalid planet for spec");
    }
}

// A titan still being built keeps its site: the ghost is blocked where the
// titan's footprint circle (its physics radius, or half its bounds'
// diagonal when its physics follows the bounds) meets the structure's box;
// a finished or dead titan, or one whose circle stays clear, blocks nothing.
TEST_F(ClientViewBuild, ATitanStillBeingBuiltBlocksTheSiteItsCircleMeets)
{
    place(kPylon);
    ky::Vec3<float> land;
    ASSERT_TRUE(find(false, land));
    const ky::Vec3<float> side = across(land);
    world().specLib = nullptr;  // the titans' specs are the test's
    PhysicsSpec round, boxed;
    round.radius = 20;
    round.syncRadiusToExtents = false;
    boxed.radius = 5;
    boxed.syncRadiusToExtents = true;
    client::ClientUnitSpec roundTitan, boxedTitan;
    for (client::ClientUnitSpec* s : {&roundTitan, &boxedTitan}) {
        s->unit_types.insert(uint8_t(UnitType::Mobile));
        s->unit_types.insert(uint8_t(UnitType::Titan));
        s->mesh_bounds = {60, 80, 40};  // half the diagonal: 50
        // Its model as big: the planet's unit tree files it 40 about.
        vorl::AnimationComponentSpec& model = s->models[0];
        model.boundsMin[0] = -30, model.boundsMin[1] = -40, model.boundsMin[2] = 0;
        model.boundsMax[0] = 30, model.boundsMax[1] = 40, model.boundsMax[2] = 40;
    }
    roundTitan.physics = &round;
    boxedTitan.physics = &boxed;
    const struct {
        const char* what;
        const client::ClientUnitSpec* spec;
        float away;  // from the cursor, along the ground
        float built, health;
        bool blocks;
    } cases[] = {
        {"being built, its circle over the box", &roundTitan, 15, 0.5f, 10, true},
        {"being built, its circle clear of the box", &roundTitan, 25, 0.5f, 10, false},
        {"finished", &roundTitan, 5, 1, 10, false},
        {"dead while being built", &roundTitan, 5, 0.5f, 0, false},
        {"its bounds' circle over the box", &boxedTitan, 40, 0.5f, 10, true},
        {"its bounds' circle clear of the box", &boxedTitan, 56, 0.5f, 10, false},
    };
    int32_t id = 700;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        client::UnitState s;
        s.id = id++;
        s.army = -1;
        s.planet = planet->id();
        s.pos = planet->snapToSurface(land + side * c.away, 0);
        s.orient = ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(s.pos));
        s.health = c.health;
        s.built_frac = c.built;
        client::ClientUnit titan(world(), s, viewpointtest::at(0), nullptr);
        titan.onSpecLoaded(c.spec);
        titan.updateSpatialEntry();
        ky::Vec3<float> p = land;
        EXPECT_EQ(preview(p), c.blocks ? 2 : 0);
        EXPECT_EQ(view.isPlacementValid(), !c.blocks);
    }
    ky::Vec3<float> p = land;
    EXPECT_EQ(preview(p), 0) << "the titans gone";
}

}  // namespace
