// Command previews on a real built planet (radius 100): the sphere
// command's disc (none under a drag of 25, the drag's radius from 25 on,
// the same command kept across set-ups, an unknown name refused), the path
// line's growth (a point per 5 of cursor travel, the last point moved by a
// turn at right angles, the ground walk capped), the facing end points of a
// path across or along its facing axis, and command mode's end.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <vector>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "ViewWorldFixture.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "specs/FactorySpec.h"
#include "specs/UnitType.h"
#include "trelproto/records/OrderKind.h"
#include "trelproto/records/TargetMessage.h"

namespace {

using client::ClientView;
using viewworldtest::ViewWorldFixture;

class ClientViewPreviews : public ViewWorldFixture {
protected:
    ClientViewPreviews() : ViewWorldFixture(qvtest::sourceDir() + "/server/media/qv/specs/nav.json")
    {
        planet = finishedPlanet(3);
    }
    ~ClientViewPreviews() override
    {
        view.endCommandMode();
        planet.reset();
    }
    // A point on dry ground, and two directions across its up along which
    // the ground stays dry for 25 units (and as far behind).
    void frame(ky::Vec3<float>& ground, ky::Vec3<float>& side, ky::Vec3<float>& side2)
    {
        auto dry = [&](const ky::Vec3<float>& p) { return ky::length(planet->snapToSurface(p, 0)) > 101.0f; };
        for (int i = 0; i < 400; ++i) {
            const float z = 1 - 2 * (float(i) + 0.5f) / 400, r = std::sqrt(1 - z * z), t = 2.3999632f * float(i);
            const ky::Vec3<float> d{r * std::cos(t), r * std::sin(t), z};
            ground = planet->snapToSurface(d * 150.0f, 0);
            const ky::Vec3<float> up = ky::normalize(ground);
            side = ky::normalize(ky::cross(up, std::fabs(up.x) < 0.9f ? ky::Vec3<float>{1, 0, 0}
                                                                      : ky::Vec3<float>{0, 1, 0}));
            side2 = ky::normalize(ky::cross(up, side));
            bool ok = dry(ground);
            for (float k : {-25.0f, -12.0f, 12.0f, 25.0f})
                ok = ok && dry(ground + side * k) && dry(ground + side2 * k);
            if (ok)
                return;
        }
        ADD_FAILURE() << "no dry ground";
    }

    ClientLogCapture captured;
    std::unique_ptr<client::ClientPlanet> planet;
};

TEST_F(ClientViewPreviews, TheDiscFollowsTheDragFrom25)
{
    ky::Vec3<float> g, a, b;
    frame(g, a, b);
    view.setupAreaCommand(planet.get(), "bogus", TargetType::Sphere);
    EXPECT_TRUE(captured.contains("setting up area command with invalid command string [bogus]"));
    EXPECT_EQ(view.getCommandOrderKind(), ClientView::kNoCommand);

    view.setupAreaCommand(planet.get(), "ORDER_attack", TargetType::Sphere);
    EXPECT_EQ(view.getCommandOrderKind(), int32_t(OrderKind::Attack));
    EXPECT_EQ(view.getCommandPlanet(), planet.get());
    const ky::Quat<float> q;
    struct Case {
        float drag;
        bool shown;
    };
    for (const Case& c : {Case{24, false}, Case{26, true}, Case{24.99f, false}, Case{40, true}}) {
        view.updateAreaCommandPreview(planet.get(), g, g + a * c.drag, q, false);
        const ClientView::RangeLight disc = view.getAreaLight();
        EXPECT_EQ(disc.enabled, c.shown) << c.drag;
        if (c.shown) {
            EXPECT_NEAR(disc.radius, c.drag, 1e-3f);
            EXPECT_EQ(disc.position, g);
        }
    }
    // No launchers among the (empty) selection: the disc, no markers.
    EXPECT_EQ(view.getAttackMarkerCount(), 0u);
    // The whole planet: twice its radius, or its outer radius from a start
    // above the radius.
    const float whole = 2 * (ky::length(g) > 100 ? planet->getOuterRadius() : 100.0f);
    view.updateAreaCommandPreview(planet.get(), g, g + a * 30.0f, q, true);
    EXPECT_NEAR(view.getAreaLight().radius, whole, 1e-3f);

    // The same command again keeps its disc; another kind starts afresh.
    view.setupAreaCommand(planet.get(), int32_t(OrderKind::Attack), TargetType::Sphere);
    EXPECT_NEAR(view.getAreaLight().radius, whole, 1e-3f);
    view.setupAreaCommand(planet.get(), int32_t(OrderKind::Reclaim), TargetType::Sphere);
    EXPECT_EQ(view.getAreaLight().radius, 0.0f);
    view.endCommandMode();
    EXPECT_EQ(view.getCommandOrderKind(), ClientView::kNoCommand);
    EXPECT_EQ(view.getCommandPlanet(), nullptr);
    EXPECT_FALSE(view.getAreaLight().enabled);
    // Without a set-up nothing shows.
    view.updateAreaCommandPreview(planet.get(), g, g + a * 30.0f, q, false);
    EXPECT_FALSE(view.getAreaLight().enabled);
}

TEST_F(ClientViewPreviews, ThePathGrowsEvery5AndBendsAtRightAngles)
{
    ky::Vec3<float> g, a, b;
    frame(g, a, b);
    view.setupAreaCommand(planet.get(), int32_t(OrderKind::Move), TargetType::MultiPos);
    auto ground = [&](const ky::Vec3<float>& p) { return planet->snapToSurface(p, 0); };
    ky::Vec3<float> anchor = view.extendCommandPath(planet.get(), g, g);
    const size_t start = view.getPathPoints().size();
    ASSERT_GE(start, 2u) << "the anchor and the point";
    for (const ky::Vec3<float>& p : view.getPathPoints())
        EXPECT_NEAR(ky::length(p) - ky::length(ground(p)), 5.0f, 0.6f) << "lifted 5 off the ground";

    // Under 5 of travel the last point follows; beyond it a point is added.
    anchor = view.extendCommandPath(planet.get(), anchor, ground(g + a * 3.0f));
    EXPECT_EQ(view.getPathPoints().size(), start);
    anchor = view.extendCommandPath(planet.get(), anchor, ground(g + a * 8.0f));
    EXPECT_EQ(view.getPathPoints().size(), start + 1);
    anchor = view.extendCommandPath(planet.get(), anchor, ground(g + a * 16.0f));
    EXPECT_EQ(view.getPathPoints().size(), start + 2);
    // Straight across the segment before the last: the last point moves.
    const ky::Vec3<float> before = view.getPathPoints()[view.getPathPoints().size() - 2] -
                                   view.getPathPoints()[view.getPathPoints().size() - 3];
    const ky::Vec3<float> across = ky::normalize(ky::cross(ky::normalize(anchor), ky::normalize(before)));
    const ky::Vec3<float> turn = anchor + across * 8.0f;  // exactly at right angles, not yet on the ground
    const size_t n = view.getPathPoints().size();
    // (lifting the point 5 below `turn` gives `turn` itself.)
    ASSERT_LT(std::fabs(ky::dot(ky::normalize(turn - anchor), ky::normalize(before))), 0.01f);
    const ky::Vec3<float> kept = view.extendCommandPath(planet.get(), anchor, turn - ky::normalize(turn) * 5.0f);
    EXPECT_EQ(view.getPathPoints().size(), n);
    EXPECT_EQ(kept, anchor);
    EXPECT_LT(ky::length(view.getPathPoints().back() - turn), 1e-3f);

    // A path from here to the far side of the planet walks the ground, at
    // most kMaxPathWalkSteps points between its ends.
    view.endCommandMode();
    view.setupAreaCommand(planet.get(), int32_t(OrderKind::Move), TargetType::MultiPos);
    view.extendCommandPath(planet.get(), g, ground(-g));
    EXPECT_LE(view.getPathPoints().size(), size_t(ClientView::kMaxPathWalkSteps) + 2);
    EXPECT_GE(view.getPathPoints().size(), 2u);
}

// The anchor handed back as the point (the pointer off the planet) holds
// the line's end at the anchor, once lifted, however many frames it lasts;
// on an empty line the same call is the line's ground start.
TEST_F(ClientViewPreviews, TheAnchorPassedBackHoldsTheLineEnd)
{
    ky::Vec3<float> g, a, b;
    frame(g, a, b);
    auto ground = [&](const ky::Vec3<float>& p) { return planet->snapToSurface(p, 0); };
    auto height = [&](const ky::Vec3<float>& p) { return ky::length(p) - ky::length(ground(p)); };
    view.setupAreaCommand(planet.get(), int32_t(OrderKind::Move), TargetType::MultiPos);
    ky::Vec3<float> anchor = view.extendCommandPath(planet.get(), ground(g), ground(g));
    EXPECT_NEAR(height(anchor), 5.0f, 0.6f) << "the first anchor is the ground start, lifted";
    anchor = view.extendCommandPath(planet.get(), anchor, ground(g + a * 10.0f));
    // The pointer moves on under 5 (the end follows it), then leaves the
    // planet for three frames.
    view.extendCommandPath(planet.get(), anchor, ground(g + a * 12.0f));
    const size_t n = view.getPathPoints().size();
    for (int frameNo = 0; frameNo < 3; ++frameNo) {
        EXPECT_EQ(view.extendCommandPath(planet.get(), anchor, anchor), anchor);
        EXPECT_EQ(view.getPathPoints().size(), n) << frameNo;
        EXPECT_EQ(view.getPathPoints().back(), anchor) << frameNo;
        EXPECT_NEAR(height(view.getPathPoints().back()), 5.0f, 0.6f) << frameNo;
    }
    // Back on the planet the line grows from the anchor again.
    view.extendCommandPath(planet.get(), anchor, ground(g + a * 20.0f));
    EXPECT_EQ(view.getPathPoints().size(), n + 1);
}

TEST_F(ClientViewPreviews, APathAcrossItsFacingGetsTwoEndPointsBehindIt)
{
    ky::Vec3<float> g, a, b;
    frame(g, a, b);
    auto ground = [&](const ky::Vec3<float>& p) { return planet->snapToSurface(p, 0); };
    // Facing along b: a path along a runs across it, one along b with it.
    ky::Quat<float> q = ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(g));
    q = (ky::Quat<float>::fromTo(ky::Quat<float>::rotate(q, {0, 1, 0}), b) * q).normalized();
    struct Case {
        ky::Vec3<float> direction;
        size_t extra;
    };
    for (const Case& c : {Case{a, 2}, Case{b, 0}}) {
        TargetMessage target;
        target.orientation = q;
        target.data.setPositions({ground(g), ground(g + c.direction * 10.0f), ground(g + c.direction * 20.0f)});
        ClientView::addFacingEndPoints(target, *planet);
        ASSERT_EQ(target.data.positions().size(), 3 + c.extra);
        if (c.extra) {
            const std::vector<ky::Vec3<float>>& p = target.data.positions();
            // Spread under 5 (the path runs across b): 10 times it, 1.5 of
            // that behind each end, the last end's first.
            EXPECT_LT(ky::dot(p[3] - p[2], b), 0.0f);
            EXPECT_LT(ky::dot(p[4] - p[0], b), 0.0f);
        }
    }
    // The preview makes its target from the line's points, facing the end.
    view.setupAreaCommand(planet.get(), int32_t(OrderKind::Move), TargetType::MultiPos);
    ky::Vec3<float> anchor = view.extendCommandPath(planet.get(), ground(g), ground(g));
    anchor = view.extendCommandPath(planet.get(), anchor, ground(g + a * 12.0f));
    view.updatePathCommandPreview(planet.get(), ground(g + a * 6.0f + b * 30.0f));
    const TargetMessage& path = view.getPathTarget();
    EXPECT_EQ(path.planetId, uint32_t(planet->id()));
    ASSERT_EQ(path.data.kind(), TargetType::MultiPos);
    EXPECT_GE(path.data.positions().size(), view.getPathPoints().size());
    const ky::Vec3<float> facing = ky::Quat<float>::rotate(path.orientation, {0, 1, 0});
    EXPECT_GT(ky::dot(facing, b), 0.9f) << "faces the end point";
    EXPECT_GE(view.getFacingPoints().size(), 2u);
}

// The path's formation slots: one marker per selected unit, a cell of the
// land grid (the stock nav spec's 4) wide, each on the ground near the path;
// no more than the path has slots; none without a selection; the next
// preview step and the end of command mode drop them.
TEST_F(ClientViewPreviews, APathShowsOneFormationMarkerPerSelectedUnit)
{
    ky::Vec3<float> g, a, b;
    frame(g, a, b);
    auto ground = [&](const ky::Vec3<float>& p) { return planet->snapToSurface(p, 0); };
    auto drawPath = [&] {
        view.setupAreaCommand(planet.get(), int32_t(OrderKind::Move), TargetType::MultiPos);
        ky::Vec3<float> anchor = view.extendCommandPath(planet.get(), ground(g - a * 12.0f), ground(g - a * 12.0f));
        for (float k : {-6.0f, 0.0f, 6.0f, 12.0f})
            anchor = view.extendCommandPath(planet.get(), anchor, ground(g + a * k));
        view.updatePathCommandPreview(planet.get(), ground(g + b * 20.0f));
    };
    struct Case {
        size_t selected;
        size_t markers;  // 0 means "as many as the path has slots, fewer than selected"
    };
    size_t slots = 0;
    for (const Case& c : {Case{0, 0}, Case{3, 3}, Case{1, 1}, Case{400, 0}}) {
        interface.selection.clear();
        for (size_t i = 0; i < c.selected; ++i)
            interface.selection.push_back(int32_t(1000 + i));
        drawPath();
        if (c.selected == 400) {
            slots = view.getFormationMarkerCount();
            EXPECT_GT(slots, 3u);
            EXPECT_LT(slots, 400u) << "only the path's slots";
        } else {
            EXPECT_EQ(view.getFormationMarkerCount(), c.markers) << c.selected;
        }
        for (size_t i = 0; i < view.getFormationMarkerCount(); ++i) {
            const ClientView::RangeLight m = view.getFormationMarker(i);
            EXPECT_TRUE(m.enabled);
            EXPECT_EQ(m.radius, 4.0f);
            EXPECT_NEAR(ky::length(m.position), ky::length(ground(m.position)), 0.6f) << "on the ground";
            EXPECT_LT(ky::length(m.position - g), 40.0f) << "by the path";
        }
        view.endCommandMode();
        EXPECT_EQ(view.getFormationMarkerCount(), 0u);
    }
    // A new preview step starts its markers afresh.
    interface.selection = {1, 2};
    drawPath();
    view.updatePathCommandPreview(planet.get(), ground(g + b * 20.0f));
    EXPECT_EQ(view.getFormationMarkerCount(), 2u);
    interface.selection.clear();
}

// Two missile launchers and a tank selected for an area attack: one impact
// marker per launcher, sized by the splash of the ammunition the first
// launcher naming one builds (the first names none), and no disc. The walk
// of the selection names the live units and tells of another planet.
TEST_F(ClientViewPreviews, AnAreaAttackWithLaunchersShowsOneMarkerEach)
{
    write("/qv/ammo/nuke/nuke_ammo.json", R"({"ammo_type": "AMMO_Projectile", "flight_type": "FLIGHT_Orbital",
                                            "splash_radius": 60})");
    view.specLib = lib.get();
    FactorySpec bare, armed;
    armed.initial_build_spec = "/qv/ammo/nuke/nuke_ammo.json";
    client::ClientUnitSpec plain, launcher, loaded;
    for (UnitType t : {UnitType::Structure, UnitType::Nuke, UnitType::Factory}) {
        launcher.unit_types.insert(uint8_t(t));
        loaded.unit_types.insert(uint8_t(t));
    }
    launcher.factory = &bare;
    loaded.factory = &armed;
    plain.unit_types.insert(uint8_t(UnitType::Tank));
    std::deque<client::UnitState> states;
    std::vector<std::unique_ptr<client::ClientUnit>> units;
    auto unit = [&](int32_t id, const client::ClientUnitSpec& spec, int32_t onPlanet, float health) {
        client::UnitState& s = states.emplace_back();
        s.id = id;
        s.planet = onPlanet;
        s.health = health;
        units.push_back(std::make_unique<client::ClientUnit>(world(), s, viewpointtest::at(0), nullptr));
        units.back()->onSpecLoaded(&spec);
    };
    unit(201, launcher, planet->id(), 10);
    unit(202, loaded, planet->id(), 10);
    unit(203, plain, planet->id() + 1, 10);
    unit(204, loaded, planet->id(), 0);  // dead: neither counted nor named
    interface.selection = {201, 202, 203, 204, 999};

    std::vector<uint32_t> ids;
    EXPECT_TRUE(view.selectedUnitIds(planet->id(), ids)) << "the tank stands elsewhere";
    EXPECT_EQ(ids, (std::vector<uint32_t>{201, 202, 203}));
    ids.clear();
    interface.selection = {201, 202};
    EXPECT_FALSE(view.selectedUnitIds(planet->id(), ids));
    interface.selection = {201, 202, 203, 204, 999};

    float splash = -1;
    EXPECT_EQ(view.scanNukeLaunchers(splash), 2);
    EXPECT_EQ(splash, 60.0f);

    ky::Vec3<float> g, a, b;
    frame(g, a, b);
    view.setupAreaCommand(planet.get(), "attack", TargetType::Sphere);
    view.updateAreaCommandPreview(planet.get(), g, g + a * 30.0f, ky::Quat<float>(), false);
    EXPECT_EQ(view.getAttackMarkerCount(), 2u);
    EXPECT_EQ(view.getAttackMarkerRadius(), 60.0f);
    EXPECT_FALSE(view.getAreaLight().enabled) << "the markers instead of the disc";
    // Another command kind shows the disc.
    view.setupAreaCommand(planet.get(), "reclaim", TargetType::Sphere);
    view.updateAreaCommandPreview(planet.get(), g, g + a * 30.0f, ky::Quat<float>(), false);
    EXPECT_EQ(view.getAttackMarkerCount(), 0u);
    EXPECT_TRUE(view.getAreaLight().enabled);
    interface.selection.clear();
    view.endCommandMode();
    units.clear();
}

}  // namespace
