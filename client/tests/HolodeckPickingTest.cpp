// A holodeck's picking and drag selection over a real built planet (radius
// 100, entity 500, at the origin) of a view's world on a real stream, seen
// by the holodeck's own camera held at a known pose: the pick order, the
// horizon, camera-side and model-box tests, the pick index, the drag
// rectangle's lists and modes, which features the pointer hovers for whom,
// the layers a fab drag off the surface casts its rays against, and the
// zoom levels tracking asks for by the unit's kind and place. The previews' geometry is checked as tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "ViewWorldFixture.h"
#include "client/entities/ClientBlip.h"
#include "client/entities/ClientFeature.h"
#include "client/holodeck/HolodeckPicking.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "client/world/RingOverlay.h"
#include "physics/collision/CollisionMesh.h"
#include "planet/PlanetBP.h"
#include "specs/BurnableSpec.h"
#include "specs/FeatureSpec.h"
#include "specs/UnitType.h"
#include "trelproto/records/OrbitalParameters.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/NullRenderer.h"

namespace {

using Ids = std::vector<int32_t>;
using client::CameraPose;

UnitTypeSet types(std::initializer_list<UnitType> list)
{
    UnitTypeSet set;
    for (UnitType t : list)
        set.insert(uint8_t(t));
    return set;
}

// A planet camera that stays where it is put.
class HeldPose : public client::CameraController {
public:
    HeldPose(CameraPose pose, int32_t planet) : CameraController(client::kCameraPlanet), pose(pose)
    {
        planetId = planet;
    }
    void update(float) override { camera->targetPose() = pose; }
    CameraPose pose;
};

constexpr int32_t kPlanet = 500;

struct HolodeckPicking : viewworldtest::ViewWorldFixture {
    HolodeckPicking() : ViewWorldFixture(qvtest::sourceDir() + "/server/media/qv/specs/nav.json")
    {
        planet = finishedPlanet(kPlanet);
        radius = planet->getPlanetParams()->radius;
        holodeck.setScreenSize(320, 240);
        // Three radii out on +z, looking at the centre.
        look({{0, 0, 3 * radius}, {0, 0, -1}, {0, 1, 0}});
        for (int32_t index : {0, 1}) {
            client::ArmyState& a = armyStates.emplace_back();
            a.id = 100 + index;
            a.index = index;
        }
        for (client::ArmyState& a : armyStates)
            armies.push_back(std::make_unique<client::ClientArmy>(world(), a));
        tank.unit_types = types({UnitType::Mobile, UnitType::Offense, UnitType::Land, UnitType::Tank});
        fabber.unit_types = types({UnitType::Mobile, UnitType::Fabber, UnitType::Land});
        commander.unit_types = types({UnitType::Mobile, UnitType::Commander, UnitType::Land});
        factory.unit_types = types({UnitType::Structure, UnitType::Factory});
        for (client::ClientUnitSpec* s : {&tank, &fabber, &commander, &factory})
            s->mesh_bounds = {6, 6, 6};
        interface.setPlayerArmy(0);
        interface.setArmyIdList({100, 101});
        interface.armies.setVisionFlags({true, true});
    }
    ~HolodeckPicking() override
    {
        blips.clear();
        features.clear();
        units.clear();
        armies.clear();
    }
    void look(const CameraPose& pose)
    {
        cam().getCamera().setController(std::make_shared<HeldPose>(pose, kPlanet), 0);
        frames(2);
    }
    client::ClientUnit& unit(int32_t id, const client::ClientUnitSpec* spec, ky::Vec3<float> pos,
                             int32_t planetId = kPlanet, int32_t army = 100)
    {
        client::UnitState& s = unitStates.emplace_back();
        s.id = id;
        s.army = army;
        s.planet = planetId;
        s.pos = pos;
        s.health = 10;
        s.observability_flags.setWord(0, 0x44);  // both armies see it live
        units.push_back(std::make_unique<client::ClientUnit>(world(), s, viewpointtest::at(0), nullptr));
        if (spec)
            units.back()->onSpecLoaded(spec);
        return *units.back();
    }
    // The vision the world's units are selectable by, through the view's step.
    void see()
    {
        frames(1);
        view.update(0);
    }
    // A point on the ray through the pixel, `depth` along it.
    ky::Vec3<float> under(int32_t x, int32_t y, float depth)
    {
        const ky::Ray ray = cam().getCamera().screenPointToRay({x, y});
        return ray.origin + ray.direction * depth;
    }
    // The point on the ray through the pixel at that height (z).
    ky::Vec3<float> underAt(int32_t x, int32_t y, float z)
    {
        const ky::Ray ray = cam().getCamera().screenPointToRay({x, y});
        return ray.origin + ray.direction * ((z - ray.origin.z) / ray.direction.z);
    }
    client::UnitState& state(client::ClientUnit& u) { return const_cast<client::UnitState&>(u.unitState()); }

    std::unique_ptr<client::ClientPlanet> planet;
    float radius = 0;
    std::deque<client::ArmyState> armyStates;
    std::vector<std::unique_ptr<client::ClientArmy>> armies;
    client::ClientUnitSpec tank, fabber, commander, factory;
    std::deque<client::UnitState> unitStates;
    std::vector<std::unique_ptr<client::ClientUnit>> units;
    std::deque<client::BlipState> blipStates;
    std::vector<std::unique_ptr<client::ClientBlip>> blips;
    std::deque<client::FeatureState> featureStates;
    std::vector<std::unique_ptr<client::ClientFeature>> features;
};

// Units first, then blips, then features, then ids the world does not
// know; within a kind the camera's planet first (elsewhere by id); on it,
// in front of the camera before behind (behind by id), nearest (depth plus
// the selection radius) first; equal keys keep their order.
TEST_F(HolodeckPicking, PickOrderIsByKindPlanetSideAndDepth)
{
    client::ClientUnitSpec biased = tank;
    biased.selectionBiasScale = 10;  // radius 6 x 10 = 60
    const float r = radius;
    struct Entity {
        int32_t id;
        char kind;  // u unit, b blip, f feature
        int32_t planet;
        float z;  // on the camera's axis; the camera is at 3r
        const client::ClientUnitSpec* spec = nullptr;
    };
    const Entity entities[] = {
        {10, 'u', kPlanet, r, nullptr},         // depth -r
        {11, 'u', kPlanet, r + 50, nullptr},     // depth -r - 50: the nearest
        {13, 'u', kPlanet, r + 50, &biased},     // depth -r + 10: after 10
        {12, 'u', kPlanet, 4 * r, nullptr},      // behind the camera
        {9, 'u', kPlanet, 5 * r, nullptr},       // behind, smaller id
        {20, 'u', 600, r, nullptr},              // another planet
        {5, 'u', -1, r, nullptr},                // in space
        {41, 'u', kPlanet, r - 50, nullptr},     // equal keys (depth -r + 50): input order
        {40, 'u', kPlanet, r - 50, nullptr},
        {30, 'b', kPlanet, r, nullptr},
        {4, 'b', 600, r, nullptr},
        {31, 'f', kPlanet, r, nullptr},
    };
    for (const Entity& e : entities) {
        if (e.kind == 'u') {
            unit(e.id, e.spec, {0, 0, e.z}, e.planet);
        } else if (e.kind == 'b') {
            client::BlipState& s = blipStates.emplace_back();
            s.id = e.id;
            s.planet = e.planet;
            s.pos = {0, 0, e.z};
            blips.push_back(std::make_unique<client::ClientBlip>(world(), s));
        } else {
            client::FeatureState& s = featureStates.emplace_back();
            s.id = e.id;
            s.planet = e.planet;
            s.pos = {0, 0, e.z};
            features.push_back(std::make_unique<client::ClientFeature>(world(), s));
        }
    }
    Ids ids = {999, 31, 4, 30, 41, 40, 5, 20, 9, 12, 13, 11, 10};
    holodeck.sortPickCandidates(ids);
    EXPECT_EQ(ids, (Ids{11, 10, 13, 41, 40, 9, 12, 5, 20, 30, 4, 31, 999}));

    // From the far side the near and far units change places, and the one
    // behind comes in front.
    look({{0, 0, -3 * r}, {0, 0, 1}, {0, 1, 0}});
    ids = {12, 11, 10};
    holodeck.sortPickCandidates(ids);
    EXPECT_EQ(ids, (Ids{10, 11, 12}));
}

// The horizon test against the planet's radius, the other-planet and
// space rules, the camera's half of the planet, and each test's answer
// without a planet camera.
TEST_F(HolodeckPicking, HorizonAndCameraSideFollowThePlanet)
{
    const float r = radius;
    const float s60 = std::sin(1.0471976f), c60 = std::cos(1.0471976f);
    struct Case {
        const char* what;
        ky::Vec3<float> pos;
        int32_t planet;
        bool visible;
        bool onCameraSide;
    };
    // The camera at 3r sees the cap within acos(1/3) (70.5 degrees) of +z.
    const Case cases[] = {
        {"below the camera", {0, 0, r}, kPlanet, true, true},
        {"60 degrees round", {r * s60, 0, r * c60}, kPlanet, true, true},
        {"on the equator", {r, 0, 0}, kPlanet, false, true},
        {"80 degrees round", {r * std::sin(1.396f), 0, r * std::cos(1.396f)}, kPlanet, false, true},
        {"the far pole", {0, 0, -r}, kPlanet, false, false},
        {"high over the equator", {3 * r, 0, 0}, kPlanet, true, true},
        {"another planet", {0, 0, r}, 600, false, true},
        {"in space", {0, 0, -r}, -1, true, false},
    };
    int32_t id = 1;
    for (const Case& c : cases) {
        client::ClientUnit& u = unit(id++, &tank, c.pos, c.planet);
        EXPECT_EQ(holodeck.isVisibleFromCamera(u), c.visible) << c.what;
        EXPECT_EQ(holodeck.isOnCameraSide(c.pos), c.onCameraSide) << c.what;
    }
    EXPECT_TRUE(holodeck.isOnCameraSide({r, 0, 0}));  // on the dividing plane

    // A space camera (no planet) sees everything on every side.
    cam().getCamera().setController(std::make_shared<HeldPose>(CameraPose{{0, 0, 3 * r}, {0, 0, -1}, {0, 1, 0}}, -1),
                                    0);
    frames(2);
    EXPECT_TRUE(holodeck.isVisibleFromCamera(*units[4]));
    EXPECT_TRUE(holodeck.isOnCameraSide({0, 0, -r}));
}

// The model box, turned and placed as the unit stands, against the
// camera's frustums; true whenever the box cannot be told (no planet,
// another planet, no spec).
TEST_F(HolodeckPicking, ModelBoxesMeetTheFrustumAsTheyAreTurned)
{
    const client::Camera& camera = cam().getCamera();
    // The rectangle (100, 80) - (140, 100) on the planet's near side.
    const ky::Frustum drag = camera.screenRectToFrustum({100, 80}, {140, 100});
    const float depth = 2 * radius;
    client::ClientUnitSpec rod = tank;
    rod.mesh_bounds = {200, 2, 2};  // long along its x axis
    const ky::Vec3<float> left = under(60, 90, depth);  // 40 pixels left of the rectangle
    const ky::Quat<float> quarter = ky::Quat<float>::fromAxisAngle({0, 0, 1}, 1.5707964f);
    struct Case {
        const char* what;
        const client::ClientUnitSpec* spec;
        ky::Vec3<float> pos;
        ky::Quat<float> orient;
        int32_t planet;
        bool inside;
    };
    const Case cases[] = {
        {"centred", &tank, under(120, 90, depth), {}, kPlanet, true},
        {"a corner pixel", &tank, under(140, 100, depth), {}, kPlanet, true},
        {"beside it", &tank, under(160, 90, depth), {}, kPlanet, false},
        {"a rod reaching in", &rod, left, {}, kPlanet, true},
        {"the rod turned away", &rod, left, quarter, kPlanet, false},
        {"no spec", nullptr, under(300, 200, depth), {}, kPlanet, true},
        {"another planet", &tank, under(300, 200, depth), {}, 600, true},
    };
    int32_t id = 1;
    for (const Case& c : cases) {
        client::ClientUnit& u = unit(id++, c.spec, c.pos, c.planet);
        state(u).orient = c.orient;
        EXPECT_EQ(holodeck.boxInFrustum(planet.get(), drag, u), c.inside) << c.what;
    }
    EXPECT_TRUE(holodeck.boxInFrustum(nullptr, drag, *units[2]));
}

// Repeated picks at one pixel cycle through the units under it, nearest
// first, the index wrapping either way; a pixel outside the viewport, a
// unit on another planet or behind the horizon picks nothing.
TEST_F(HolodeckPicking, PickIndexCyclesThroughOverlappingUnits)
{
    const float r = radius;
    unit(1, &tank, {0, 0, r});
    unit(2, &tank, {0, 0, r + 20});
    unit(3, &tank, {0, 0, r + 40}, 600);
    unit(4, &tank, {0, 0, -r});  // the far pole, under the same pixel
    see();
    ASSERT_EQ(holodeck.viewport.right, 320);
    auto picked = [&](int32_t x, int32_t y, int32_t index) {
        client::ClientEntity* e = holodeck.pickEntity(x, y, index);
        return e ? e->id() : -1;
    };
    EXPECT_EQ(picked(160, 120, 0), 2);
    EXPECT_EQ(picked(160, 120, 1), 1);
    EXPECT_EQ(picked(160, 120, 2), 2);
    EXPECT_EQ(picked(160, 120, -1), 1);
    EXPECT_EQ(picked(10, 10, 0), -1);
    EXPECT_EQ(picked(320, 120, 0), -1);
    EXPECT_EQ(picked(-1, 120, 0), -1);
}

// The drag rectangle's units by list: replace takes the fighters, or the
// builders when there are more of them, or else the structures; the other
// modes combine all three with the selection the drag began with; a
// cancel puts that selection back, and a rectangle outside the viewport
// changes nothing.
TEST_F(HolodeckPicking, DragRectangleSelectsByListAndMode)
{
    // A row of units across the screen's middle, 20 pixels apart, each a
    // unit nearer the planet than the one before: the pick order is by id.
    int32_t next = 1;
    auto row = [&](const client::ClientUnitSpec& spec, int n, int32_t army = 100) {
        Ids ids;
        for (int i = 0; i < n; ++i) {
            ids.push_back(next);
            unit(next, &spec, underAt(60 + 20 * next, 120, radius - float(next)), kPlanet, army);
            ++next;
        }
        return ids;
    };
    const Ids tanks = row(tank, 3);       // 1-3
    const Ids fabbers = row(fabber, 4);   // 4-7
    const Ids boss = row(commander, 1);   // 8: a builder too
    const Ids enemy = row(tank, 1, 101);  // 9
    const Ids works = row(factory, 2);    // 10-11
    see();
    const auto x = [](int32_t id) { return 60 + 20 * id; };
    auto drag = [&](int32_t mode, int32_t from, int32_t to) {
        Ids used;
        holodeck.updateDragSelect(mode, {x(from) - 5, 110, x(to) + 5, 130}, used);
        return used;
    };
    auto selected = [&] { return interface.selection.getIds(); };
    auto concat = [](std::initializer_list<Ids> lists) {
        Ids all;
        for (const Ids& l : lists)
            all.insert(all.end(), l.begin(), l.end());
        return all;
    };

    // Replace over 3 tanks and 5 builders: the builders.
    EXPECT_EQ(drag(client::SelectDefault, 1, 11), concat({fabbers, boss}));
    EXPECT_EQ(selected(), concat({fabbers, boss}));
    // Over 3 tanks and 2 fabbers: the tanks; over structures alone: those.
    EXPECT_EQ(drag(client::SelectDefault, 1, 5), tanks);
    EXPECT_EQ(drag(client::SelectDefault, 10, 11), works);
    EXPECT_EQ(selected(), works);
    // The enemy's tank is never taken.
    EXPECT_EQ(drag(client::SelectDefault, 9, 9), Ids{});
    EXPECT_EQ(selected(), Ids{});

    // The other modes use every list, over the saved selection (a mixed
    // selection keeps its mobile units).
    holodeck.savedSelection = {1, 4};
    EXPECT_EQ(drag(client::SelectAdd, 2, 11), (Ids{2, 3, 4, 5, 6, 7, 8, 10, 11}));
    EXPECT_EQ(selected(), (Ids{1, 4, 2, 3, 5, 6, 7, 8}));
    drag(client::SelectRemove, 3, 5);
    EXPECT_EQ(selected(), (Ids{1}));
    drag(client::SelectToggle, 1, 2);
    EXPECT_EQ(selected(), (Ids{4, 2}));

    // Cancel: the saved selection again, after any frames of the drag.
    drag(client::SelectDefault, 10, 11);
    Ids used{77};
    holodeck.updateDragSelect(client::SelectCancel, {0, 0, 319, 239}, used);
    EXPECT_EQ(used, Ids{});
    EXPECT_EQ(selected(), (Ids{1, 4}));
    // A rectangle wholly outside the viewport keeps the selection; one
    // reaching into it selects by its part inside.
    holodeck.updateDragSelect(client::SelectDefault, {330, 0, 400, 239}, used);
    EXPECT_EQ(used, Ids{});
    EXPECT_EQ(selected(), (Ids{1, 4}));
    holodeck.updateDragSelect(client::SelectDefault, {-50, -50, x(1) + 5, 400}, used);
    EXPECT_EQ(used, Ids{1});
    EXPECT_EQ(selected(), Ids{1});

    // On screen: the player's units; a spectator's: every army's.
    Ids seen;
    holodeck.forEachSelectableUnitOnScreen([&](client::ClientUnit& u) { seen.push_back(u.id()); });
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, concat({tanks, fabbers, boss, works}));
    interface.setPlayerArmy(-1);
    see();
    seen.clear();
    holodeck.forEachSelectableUnitOnScreen([&](client::ClientUnit& u) { seen.push_back(u.id()); });
    EXPECT_EQ(seen.size(), 11u);
}

// ---- Preview geometry ---------------------------------------------------------------------

float angleBetween(const ky::Vec3<float>& a, const ky::Vec3<float>& b)
{
    return std::acos(std::clamp(ky::dot(ky::normalize(a), ky::normalize(b)), -1.0f, 1.0f));
}

// A structure dragged out on a plane facing +z: its y axis faces away from
// the drag (towards it when flipped), turned a further quarter once the
// drag reaches max(25, 2 (depth / 2 + separation)), unless the legacy flag
// is set; a drag along the structure's up keeps the anchor's orientation.
TEST(HolodeckPreviewGeometry, FabDragFacesAwayAndTurnsPastTheLineLength)
{
    struct Case {
        const char* what;
        float depth, separation, altSeparation;
        bool flip, legacy, alt;
        ky::Vec3<float> hit;
        ky::Vec3<float> wantY;  // the turned structure's y axis
    };
    const Case cases[] = {
        {"short drag", 10, 2, 2, false, false, false, {10, 0, 0}, {-1, 0, 0}},
        {"flipped", 10, 2, 2, true, false, false, {10, 0, 0}, {1, 0, 0}},
        {"at 25", 10, 2, 2, false, false, false, {25, 0, 0}, {0, -1, 0}},  // the quarter turn
        {"legacy", 10, 2, 2, false, true, false, {25, 0, 0}, {-1, 0, 0}},
        {"deep: 2 (20 + 2) = 44", 40, 2, 2, false, false, false, {43, 0, 0}, {-1, 0, 0}},
        {"deep, past 44", 40, 2, 2, false, false, false, {44, 0, 0}, {0, -1, 0}},
        {"alt separation 10: 60", 40, 2, 10, false, false, true, {50, 0, 0}, {-1, 0, 0}},
        {"diagonal", 10, 2, 2, false, false, false, {-3, 4, 0}, {0.6f, -0.8f, 0}},
        {"off the plane", 10, 2, 2, false, false, false, {0, 10, 7}, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        UnitSpec spec;
        spec.placement_size = {4, c.depth};
        spec.area_build_separation = c.separation;
        spec.alt_area_build_separation = c.altSeparation;
        spec.flip_drag_orientation = c.flip;
        spec.legacy_orientation_hack = c.legacy;
        const ky::Quat<float> q = client::fabDragOrientation(spec, {}, {0, 0, 0}, c.hit, c.alt);
        const ky::Vec3<float> y = ky::Quat<float>::rotate(q, ky::Vec3<float>{0, 1, 0});
        const ky::Vec3<float> z = ky::Quat<float>::rotate(q, ky::Vec3<float>{0, 0, 1});
        EXPECT_LT(angleBetween(y, c.wantY), 1e-3f) << c.what << ": y " << y.x << " " << y.y << " " << y.z;
        EXPECT_LT(angleBetween(z, {0, 0, 1}), 1e-3f) << c.what;
        EXPECT_NEAR(ky::length(ky::Vec4<float>{q.x, q.y, q.z, q.w}), 1.0f, 1e-5f) << c.what;
    }
    UnitSpec spec;
    spec.placement_size = {4, 10};
    const ky::Quat<float> anchor = ky::Quat<float>::fromAxisAngle({0, 0, 1}, 0.3f);
    const ky::Quat<float> up = client::fabDragOrientation(spec, anchor, {0, 0, 0}, {0, 0, 30}, false);
    EXPECT_EQ(up.z, anchor.z);
    EXPECT_EQ(up.w, anchor.w);
    const ky::Quat<float> none = client::fabDragOrientation(spec, anchor, {1, 2, 3}, {1, 2, 3}, false);
    EXPECT_EQ(none.z, anchor.z);
    EXPECT_EQ(client::fabDragLineLength(spec, false), 25.0f);
}

// The area command's facing: the signed angle about the anchor's up from
// the direction back from the hit to the anchor's y axis, as a turn about
// local y; nothing for a hit on the anchor or straight above it.
TEST(HolodeckPreviewGeometry, AreaCommandFacesBackAlongTheDrag)
{
    struct Case {
        ky::Vec3<float> hit;
        float theta;  // radians
    };
    const float pi = 3.14159265f;
    const Case cases[] = {
        {{0, -10, 0}, 0},          // back from the hit is +y
        {{0, 10, 0}, pi},          // against y
        {{-10, 0, 0}, pi / 2},     // back is +x: x cross y is +z
        {{10, 0, 0}, -pi / 2},
        {{0, -10, 50}, 0},         // height above the anchor's plane is dropped
    };
    for (const Case& c : cases) {
        const std::optional<ky::Quat<float>> q = client::areaCommandOrientation({}, {0, 0, 0}, c.hit);
        ASSERT_TRUE(q) << c.hit.x << " " << c.hit.y;
        EXPECT_NEAR(q->x, 0, 1e-6f);
        EXPECT_NEAR(q->z, 0, 1e-6f);
        EXPECT_NEAR(q->y, std::sin(c.theta / 2), 1e-5f) << c.hit.x << " " << c.hit.y;
        EXPECT_NEAR(q->w, std::cos(c.theta / 2), 1e-5f) << c.hit.x << " " << c.hit.y;
    }
    // A turned anchor measures in its own frame.
    const ky::Quat<float> turned = ky::Quat<float>::fromAxisAngle({0, 0, 1}, pi / 2);  // y is -x now
    const std::optional<ky::Quat<float>> q = client::areaCommandOrientation(turned, {5, 5, 0}, {15, 5, 0});
    ASSERT_TRUE(q);
    EXPECT_NEAR(q->y, 0, 1e-3f);  // acos near 1 magnifies the turn's rounding
    EXPECT_FALSE(client::areaCommandOrientation({}, {1, 1, 1}, {1, 1, 1}));
    EXPECT_FALSE(client::areaCommandOrientation({}, {0, 0, 0}, {0, 0, 9}));
}

// The fallback ray starts where the pick ray crosses the plane through the
// origin across the camera's forward vector and points at the origin;
// none for a ray along that plane.
TEST(HolodeckPreviewGeometry, FallbackRayAimsAtTheCentreFromTheCameraPlane)
{
    ky::Ray pick;
    pick.origin = {50, 0, 300};
    pick.direction = ky::normalize(ky::Vec3<float>{0.1f, 0, -1});
    const std::optional<ky::Ray> back = client::fallbackPickRay(pick, {0, 0, -1});
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->origin.z, 0, 1e-3f);
    EXPECT_NEAR(back->origin.x, 80, 1e-3f);
    EXPECT_NEAR(back->direction.x, -1, 1e-6f);
    pick.direction = {1, 0, 0};
    EXPECT_FALSE(client::fallbackPickRay(pick, {0, 0, -1}));
    pick.origin = {0, 0, 300};
    pick.direction = {0, 0, -1};
    EXPECT_FALSE(client::fallbackPickRay(pick, {0, 0, -1}));  // through the centre itself
}

// From the celestial zoom level a unit can be hovered only while it shows
// its orbit ring (drawn in the system view); below it, as always. A unit
// in space orbiting the planet shows its ring after its frame step, one
// whose orbit cannot be drawn (e >= 1) hides it, a unit on the ground has
// none.
TEST_F(HolodeckPicking, CelestialHoverTakesOnlyUnitsShowingTheirOrbitRing)
{
    // Rings draw in the world's scene: one on a renderer that draws
    // nothing, kept to the end of the program (the world outlives the test
    // body and holds its scenes).
    static vorl::ren::NullRenderer renderer;
    client::WorldScene scene;
    scene.renderer = &renderer;
    scene.noSun = true;
    world().setupScene(scene);
    ASSERT_NE(world().getRenderDomain(), nullptr);
    struct Case {
        const char* name;
        int32_t planetId;  // -1: in space
        float periapsis;   // of an orbit with apoapsis 3 radii: above it, no drawable ring
        int32_t band;
        bool hovered;
    };
    const float r = radius;
    const Case cases[] = {
        {"in space, ringed, celestial", -1, 2.5f, 3, true},
        {"in space, ringed, orbital", -1, 2.5f, 2, true},
        {"in space, ring hidden, celestial", -1, -1, 3, false},
        {"on the ground, celestial", kPlanet, 2.5f, 3, false},
        {"on the ground, air", kPlanet, 2.5f, 1, true},
    };
    int32_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        units.clear();
        client::ClientUnit& u = unit(id, &tank, {0, 0, r + 20}, c.planetId);
        OrbitalParameters orbit;
        orbit.gravWell = uint32_t(kPlanet);
        orbit.radiusApoapsis = 3 * r;
        orbit.radiusPeriapsis = c.periapsis < 0 ? -r : c.periapsis * r;
        state(u).orbital_parameters = orbit;
        u.frameUpdate(0, 0, true, false);
        // The camera's planet: none for the system view, where space
        // units are.
        cam().getCamera().setController(
            std::make_shared<HeldPose>(CameraPose{{0, 0, 3 * r}, {0, 0, -1}, {0, 1, 0}}, c.planetId), 0);
        frames(2);
        see();
        ASSERT_EQ(u.orbitRing != nullptr && !u.orbitRing->isHidden(), c.planetId == -1 && c.periapsis > 0);
        active().band = c.band;
        const std::pair<int32_t, client::ClientEntity*> hover = holodeck.pickHover(160, 120);
        EXPECT_EQ(hover.first, c.hovered ? id : -1);
        EXPECT_EQ(hover.second != nullptr, c.hovered);
        ++id;
    }
}

// The pointer reaches features only through the feature query (mask 18):
// while spectating, or in the attack and reclaim command modes (3 and 6).
// There a feature that burns is hovered; one that is reclaimable or a
// metal spot only while spectating; any other never.
TEST_F(HolodeckPicking, FeaturesAreHoveredByTheirDefinitionAndTheViewersRights)
{
    static const BurnableSpec burns;
    FeatureSpec burnable, reclaimable, spot, plain;
    for (FeatureSpec* f : {&burnable, &reclaimable, &spot, &plain})
        f->placement_size = {20, 20, 20};
    burnable.burnable = &burns;
    burnable.feature_types = 2;  // Burnable
    reclaimable.reclaimable = true;
    reclaimable.feature_types = 1;  // Reclaimable
    spot.feature_types = client::ClientFeature::kMetalSpotType;
    plain.feature_types = client::ClientFeature::kControlPointType;
    struct Case {
        const char* name;
        const FeatureSpec* spec;
        bool player, attacking, spectating;  // hovered for each viewer
    };
    const Case cases[] = {{"burns", &burnable, false, true, true},
                          {"reclaimable", &reclaimable, false, false, true},
                          {"a metal spot", &spot, false, false, true},
                          {"neither", &plain, false, false, false}};
    int32_t id = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        features.clear();
        client::FeatureState& s = featureStates.emplace_back();
        s.id = ++id;
        s.planet = kPlanet;
        s.pos = {0, 0, radius};
        s.orient = {0, 0, 0, 1};
        features.push_back(std::make_unique<client::ClientFeature>(world(), s));
        features.back()->onSpecLoaded(c.spec);
        features.back()->setObservability(4);
        ASSERT_TRUE(features.back()->isPlaced());
        const struct {
            const char* viewer;
            int32_t army;
            const char* mode;
            bool hovered;
        } viewers[] = {{"player", 0, "", c.player}, {"player attacking", 0, "attack", c.attacking},
                       {"player reclaiming", 0, "reclaim", c.attacking}, {"spectator", -1, "", c.spectating}};
        for (const auto& v : viewers) {
            interface.setPlayerArmy(v.army);
            interface.commands.setCommandMode(v.mode, interface, &view, nullptr);
            const std::pair<int32_t, client::ClientEntity*> hover = holodeck.pickHover(160, 120);
            EXPECT_EQ(hover.first, v.hovered ? id : -1) << v.viewer;
            EXPECT_EQ(hover.second, v.hovered ? features.back().get() : nullptr) << v.viewer;
        }
        interface.setPlayerArmy(0);
        interface.commands.setCommandMode("", interface, &view, nullptr);
        features.clear();  // before its definition goes
    }
}

// A planet camera held still whose surface answers by layer mask: a ray
// cast with a mask of `hits` meets the ground under the camera, any other
// misses. The masks asked for are kept in order.
class LayeredSurface : public HeldPose {
public:
    LayeredSurface(CameraPose pose, int32_t planet, std::vector<int32_t> hits, float radius)
        : HeldPose(pose, planet), hits(std::move(hits)), radius(radius)
    {
    }
    bool pickSurface(const ky::Ray&, ky::Vec3<float>& outPoint, ky::Quat<float>& outOrientation, int32_t mode, float,
                     bool) override
    {
        asked.push_back(mode);
        if (std::find(hits.begin(), hits.end(), mode) == hits.end())
            return false;
        outPoint = {0, 0, radius};
        outOrientation = {0, 0, 0, 1};
        return true;
    }
    std::vector<int32_t> hits;
    float radius;
    std::vector<int32_t> asked;
};

// A fab drag whose pointer misses the surface stays at its anchor and
// asks, after the fallback ray from the camera's plane, for the first ray
// once more: against the orbital shell (256) for a structure that spawns
// there alone, else against the other layers (127). Without a hit there is
// no preview; without a drag the first miss ends it.
TEST_F(HolodeckPicking, AFabDragOffTheSurfaceRetriesTheOrbitalShellOrTheOtherLayers)
{
    write("/qv/units/shell_gun/shell_gun.json", R"({"unit_types": ["UNITTYPE_Structure"], "spawn_layers": "WL_Orbital",
        "placement_size": [4, 4], "mesh_bounds": [4, 4, 4]})");
    write("/qv/units/dock/dock.json", R"({"unit_types": ["UNITTYPE_Structure"], "spawn_layers": "WL_WaterSurface",
        "placement_size": [4, 4], "mesh_bounds": [4, 4, 4]})");
    view.specLib = lib.get();
    view.mainQueue = &main;
    struct Case {
        const char* name;
        const char* spec;
        bool dragging;
        std::vector<int32_t> hits;
        std::vector<int32_t> asked;
        bool previewed;
    };
    const Case cases[] = {
        {"orbital, the shell", "/qv/units/shell_gun/shell_gun.json", true, {}, {256, 256, 256}, false},
        {"orbital, met at once", "/qv/units/shell_gun/shell_gun.json", true, {256}, {256}, true},
        {"on water, the other layers", "/qv/units/dock/dock.json", true, {127}, {64, 64, 127}, true},
        {"on water, nothing met", "/qv/units/dock/dock.json", true, {}, {64, 64, 127}, false},
        {"on water, no drag", "/qv/units/dock/dock.json", false, {127}, {64}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.setupBuildTarget(planet.get(), c.spec);
        for (int i = 0; i < 8; ++i) {
            pool.run();
            main.run();
        }
        ASSERT_NE(view.getBuildSpec(), nullptr);
        auto surface = std::make_shared<LayeredSurface>(CameraPose{{0, 0, 3 * radius}, {0, 0, -1}, {0, 1, 0}},
                                                        kPlanet, c.hits, radius);
        cam().getCamera().setController(surface, 0);
        frames(2);
        holodeck.fabDragging = c.dragging;
        holodeck.fabAnchorPos = {0, 0, radius};
        holodeck.fabAnchorScreen[0] = 160;
        holodeck.fabAnchorScreen[1] = 120;
        holodeck.fabAnchorOrientation = {0, 0, 0, 1};
        surface->asked.clear();
        holodeck.updateViewFabPreview(160, 120, true);
        EXPECT_EQ(surface->asked, c.asked);
        EXPECT_EQ(view.getGhostState() != -1, c.previewed);
        holodeck.fabDragging = false;
        view.endFabMode();
    }
}

// A held planet camera that keeps the zoom levels it is asked to go to.
class ZoomKeeper : public HeldPose {
public:
    using HeldPose::HeldPose;
    bool setZoomBand(std::string_view name, bool) override
    {
        asked.emplace_back(name);
        return true;
    }
    std::vector<std::string> asked;
};

// Layer following while tracking: an orbital unit on a planet takes the
// camera to "orbital" (layer 0), one in space to "celestial" (layer 1 when
// the camera is at the orbital band, else 0, so that the request repeats
// until the camera is past the orbital band), any other unit to "air"
// (layer 2); a camera already on the unit's layer, or tracking without
// layer following, is asked nothing.
TEST_F(HolodeckPicking, TrackingFollowsTheUnitsLayer)
{
    client::ClientUnitSpec orbital;
    orbital.unit_types = types({UnitType::Mobile, UnitType::Orbital});
    orbital.mesh_bounds = {6, 6, 6};
    struct Case {
        const char* name;
        const client::ClientUnitSpec* spec;
        int32_t planetId;
        int32_t layer, band;
        bool follow;
        std::vector<std::string> asked;
        int32_t layerAfter;
    };
    const Case cases[] = {
        {"a tank from orbit", &tank, kPlanet, 0, 2, true, {"air"}, 2},
        {"a tank at air", &tank, kPlanet, 2, 1, true, {}, 2},
        {"an orbital unit on the planet", &orbital, kPlanet, 2, 1, true, {"orbital"}, 0},
        {"an orbital unit at orbit", &orbital, kPlanet, 0, 2, true, {}, 0},
        {"an orbital unit in space, the camera at orbit", &orbital, -1, 0, 2, true, {"celestial"}, 1},
        {"an orbital unit in space, the camera lower", &orbital, -1, 2, 1, true, {"celestial"}, 0},
        {"the same, a frame on", &orbital, -1, 0, 1, true, {"celestial"}, 0},
        {"an orbital unit in space, celestial", &orbital, -1, 1, 3, true, {}, 1},
        {"not following layers", &orbital, kPlanet, 2, 1, false, {}, 2},
    };
    int32_t id = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        units.clear();
        unit(++id, c.spec, {0, 0, radius + 20}, c.planetId);
        auto keeper = std::make_shared<ZoomKeeper>(CameraPose{{0, 0, 3 * radius}, {0, 0, -1}, {0, 1, 0}}, kPlanet);
        cam().getCamera().setController(keeper, 0);
        keeper->band = c.band;
        holodeck.tracking = true;
        holodeck.followHolodeck = -1;
        holodeck.trackedIds = {id};
        holodeck.trackedIndex = 0;
        holodeck.trackedUnit = id;
        holodeck.layerFollow = c.follow;
        holodeck.trackingLayer = c.layer;
        holodeck.updateTracking();
        EXPECT_EQ(keeper->asked, c.asked);
        EXPECT_EQ(holodeck.trackingLayer, c.layerAfter);
        EXPECT_TRUE(holodeck.tracking);
    }
    holodeck.tracking = false;
    holodeck.trackedIds.clear();
    units.clear();
}

}  // namespace
