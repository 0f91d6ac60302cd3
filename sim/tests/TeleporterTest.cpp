// Teleporter gates on real units of the order-test world: linking and the
// link command's refusals, readiness, the energy the link draws, what
// stopping or losing a gate does to its partner, and where the traveller
// comes out, also when an orbital gate's disc offers no free ground.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "GateTestSupport.h"
#include "SimTestSupport.h"
#include "history/UnitHistory.h"
#include "ky/Mat3.h"
#include "ky/Random.h"
#include "nav/Agent.h"
#include "nav/NavLanding.h"
#include "nav/NavWorld.h"
#include "nav/path/Voxel.h"
#include "physics/world/DynamicObj.h"
#include "sim/units/Useable.h"

namespace {

using namespace gatetest;

int countEvents(SimUnit* u, UnitEvent e)
{
    int n = 0;
    for (const auto& key : u->unitHistory().events)
        n += key.value == e;
    return n;
}

Teleporter* partnerOf(SimUnit* gate) { return gate->teleporter()->partner(); }

TEST(TeleporterTest, FacetsComeFromTheSpecAndAnUnlinkedGateConserves)
{
    GateWorld w;
    SimUnit* g = w.gate(0, 30);
    SimUnit* t = w.spawn(kTraveller, ground(20));
    ASSERT_NE(g->teleporter(), nullptr);
    ASSERT_NE(g->useable(), nullptr);
    EXPECT_EQ(g->useable()->type(), UseableType::Teleporter);
    EXPECT_FLOAT_EQ(g->useable()->range(), 10.0f);
    EXPECT_EQ(g->teleportable(), nullptr);
    EXPECT_NE(t->teleportable(), nullptr);
    EXPECT_EQ(t->teleporter(), nullptr);
    EXPECT_EQ(t->useable(), nullptr);

    EXPECT_EQ(g->energyStance(), EnergyStance::Conserve);
    EXPECT_EQ(g->unitHistory().energyStance.sample(float(w.world().now())), EnergyStance::Conserve);
    EXPECT_EQ(t->energyStance(), EnergyStance::Consume);
    w.h.tick(1);
    EXPECT_EQ(g->unitHistory().linkedEntity.sample(float(w.world().now())), SimUnit::kNoEntity);
    EXPECT_FALSE(g->teleporter()->isLinkReady());
    EXPECT_EQ(g->teleporter()->flowNode(), nullptr);
}

// Relinking A from C to B: C is let go into Conserve, A and B draw, and only
// A records the Linked event.
TEST(TeleporterTest, RelinkingLeavesTheOldPartnerUnlinked)
{
    GateWorld w;
    SimUnit* a = w.gate(0, 30);
    SimUnit* b = w.gate(20, 30);
    SimUnit* c = w.gate(-20, 30);
    ASSERT_TRUE(w.link(a, c));
    w.h.tick(1);
    const int linkedOnA = countEvents(a, UnitEvent::Linked);
    ASSERT_TRUE(w.link(a, b));
    w.h.tick(1);

    EXPECT_EQ(partnerOf(a), b->teleporter());
    EXPECT_EQ(partnerOf(b), a->teleporter());
    EXPECT_EQ(partnerOf(c), nullptr);
    EXPECT_EQ(a->energyStance(), EnergyStance::Consume);
    EXPECT_EQ(b->energyStance(), EnergyStance::Consume);
    EXPECT_EQ(c->energyStance(), EnergyStance::Conserve);
    EXPECT_EQ(countEvents(a, UnitEvent::Linked), linkedOnA + 1);
    EXPECT_EQ(countEvents(b, UnitEvent::Linked), 0);
    EXPECT_EQ(countEvents(c, UnitEvent::Linked), 0);

    const float now = float(w.world().now());
    EXPECT_EQ(a->unitHistory().linkedEntity.sample(now), b->id());
    EXPECT_EQ(b->unitHistory().linkedEntity.sample(now), a->id());
    EXPECT_EQ(c->unitHistory().linkedEntity.sample(now), SimUnit::kNoEntity);
    EXPECT_EQ(c->unitHistory().energyStance.sample(now), EnergyStance::Conserve);

    // Linking the same pair again changes nothing.
    ASSERT_TRUE(w.link(b, a));
    EXPECT_EQ(countEvents(a, UnitEvent::Linked) + countEvents(b, UnitEvent::Linked), linkedOnA + 1);
}

// The command acts for its sender only, and only on two live gates; a
// refusal leaves both gates' links and stances as they were.
TEST(TeleporterTest, TheLinkCommandRefusesWhatItMayNotLink)
{
    GateWorld w;
    SimUnit* a = w.gate(0, 30);
    SimUnit* b = w.gate(20, 30);
    SimUnit* c = w.gate(-20, 30);
    SimUnit* blueGate = w.gate(40, 30, kLandGate, w.blue);
    SimUnit* orbitalA = w.gate(-40, 30, kOrbitalGate);
    SimUnit* orbitalB = w.gate(60, 30, kOrbitalGate);
    SimUnit* walker = w.spawn(kTraveller, ground(10));
    ASSERT_TRUE(w.link(a, b));
    ASSERT_TRUE(w.link(c, orbitalA));
    const int red = int32_t(w.red->index());

    struct Case {
        const char* name;
        int32_t army;
        uint32_t first, second;
        const char* logged;
    };
    const Case cases[] = {
        {"another army's gate", red, a->id(), blueGate->id(), "may not link"},
        {"the sender is another army", int32_t(w.blue->index()), a->id(), c->id(), "may not link"},
        {"a spectator", -1, a->id(), c->id(), "may not link"},
        {"a unit without a gate", red, a->id(), walker->id(), "is not a live teleporter"},
        {"an id naming nothing", red, 999999u, a->id(), "is not a live teleporter"},
        {"the gate itself", red, a->id(), a->id(), "cannot be linked to itself"},
        {"two orbital gates", red, orbitalA->id(), orbitalB->id(), "are both orbital"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        simtest::LogCapture log;
        EXPECT_FALSE(w.world().linkTeleporters(k.army, k.first, k.second));
        EXPECT_EQ(log.count(k.logged), 1);
        EXPECT_EQ(partnerOf(a), b->teleporter());
        EXPECT_EQ(partnerOf(c), orbitalA->teleporter());
        EXPECT_EQ(partnerOf(blueGate), nullptr);
        EXPECT_EQ(partnerOf(orbitalB), nullptr);
        EXPECT_EQ(a->energyStance(), EnergyStance::Consume);
        EXPECT_EQ(c->energyStance(), EnergyStance::Consume);
        EXPECT_EQ(orbitalB->energyStance(), EnergyStance::Conserve);
    }
}

// Readiness needs both ends alive, built, powered, on a planet and free of an
// arrival freeze; while ready the gate draws half its demand and shows itself
// enabled.
TEST(TeleporterTest, ReadinessFollowsBothEnds)
{
    GateWorld w;
    SimUnit* a = w.gate(0, 30);
    SimUnit* b = w.gate(20, 30);
    ASSERT_TRUE(w.link(a, b));
    w.h.tick(1);
    ASSERT_TRUE(a->teleporter()->isLinkReady());
    ASSERT_NE(a->teleporter()->flowNode(), nullptr);
    EXPECT_FLOAT_EQ(a->teleporter()->flowNode()->demand.energy, 50.0f);
    EXPECT_TRUE(a->unitHistory().enable.sample(float(w.world().now())));
    EXPECT_EQ(countEvents(a, UnitEvent::Enabled), 1);

    // The partner switched off by its player: nothing is ready, nothing drawn.
    b->setEnergyStance(EnergyStance::Conserve);
    w.h.tick(1);
    EXPECT_FALSE(a->teleporter()->isLinkReady());
    EXPECT_FALSE(b->teleporter()->isLinkReady());
    EXPECT_EQ(a->teleporter()->flowNode(), nullptr);
    EXPECT_FALSE(a->unitHistory().enable.sample(float(w.world().now())));
    EXPECT_EQ(countEvents(a, UnitEvent::Disabled), 1);
    b->setEnergyStance(EnergyStance::Consume);
    w.h.tick(1);
    EXPECT_TRUE(a->teleporter()->isLinkReady());

    // A partner just arrived from another planet is held by its freeze.
    b->status |= SimUnit::kArrivalFreeze;
    EXPECT_FALSE(a->teleporter()->isLinkReady());
    b->status &= ~SimUnit::kArrivalFreeze;
    EXPECT_TRUE(a->teleporter()->isLinkReady());

    // A partner still under construction (linked before its first tick,
    // which would find no builder and end it).
    SimUnit* unbuilt = w.gate(-20, 30, kLandGate, nullptr, false);
    ASSERT_TRUE(w.link(a, unbuilt));
    EXPECT_FALSE(a->teleporter()->isLinkReady());
}

TEST(TeleporterTest, StoppingOrLosingAGateUnlinksBoth)
{
    GateWorld w;
    SimUnit* a = w.gate(0, 30);
    SimUnit* b = w.gate(20, 30);
    SimUnit* c = w.gate(-20, 30);
    ASSERT_TRUE(w.link(a, b));
    b->stop();
    EXPECT_EQ(partnerOf(a), nullptr);
    EXPECT_EQ(partnerOf(b), nullptr);
    EXPECT_EQ(a->energyStance(), EnergyStance::Conserve);
    EXPECT_EQ(b->energyStance(), EnergyStance::Conserve);

    ASSERT_TRUE(w.link(a, c));
    w.h.tick(1);
    c->setDead(w.world().now());
    EXPECT_EQ(c->teleporter(), nullptr);
    EXPECT_EQ(partnerOf(a), nullptr);
    EXPECT_EQ(a->energyStance(), EnergyStance::Conserve);
    w.h.tick(2);
    EXPECT_EQ(a->unitHistory().linkedEntity.sample(float(w.world().now())), SimUnit::kNoEntity);
    EXPECT_FALSE(w.link(a, c)) << "a wreck links no more";
}

ky::Vec3<float> axis(const ky::Quat<float>& q, int i)
{
    const ky::Mat3 m = ky::Quat<float>::toMat3(q);
    return ky::Vec3<float>{m(0, i), m(1, i), m(2, i)};
}

// A land gate puts the traveller on its ramp on the side it entered on,
// facing along the ramp away from the gate; an orbital gate on free ground
// within its radius of the gate's axis; nothing moves while the partner is
// switched off.
TEST(TeleporterTest, TeleportPlacesTheTravellerByTheDestinationType)
{
    struct Case {
        const char* name;
        const char* destination;
        float side;  // across the source gate, along its x axis
        bool partnerOff;
    };
    const Case cases[] = {
        {"land, left", kLandGate, -4, false},
        {"land, right", kLandGate, 5, false},
        {"orbital", kOrbitalGate, 2, false},
        {"partner switched off", kLandGate, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GateWorld w;
        SimUnit* a = w.gate(0, 30);
        SimUnit* b = w.gate(-45, -35, c.destination);
        w.h.tick(1);
        const ky::Vec3<float> entry = a->getCurrentPosition() + axis(a->getCurrentOrientation(), 0) * c.side -
                                      axis(a->getCurrentOrientation(), 1) * 12.0f;
        SimUnit* t = w.spawn(kTraveller, entry);
        ASSERT_TRUE(w.link(a, b));
        if (c.partnerOff)
            b->setEnergyStance(EnergyStance::Conserve);
        w.h.tick(1);
        const ky::Vec3<float> before = t->dynamicObj()->pos;
        const float entrySide = ky::dot(axis(a->getCurrentOrientation(), 0), before - a->getCurrentPosition());

        const bool sent = a->teleporter()->teleport(b->teleporter(), t);
        const ky::Vec3<float> p = t->dynamicObj()->pos;
        const ky::Vec3<float> bp = b->getCurrentPosition();
        const ky::Quat<float> bq = b->getCurrentOrientation();
        if (c.partnerOff) {
            EXPECT_FALSE(sent);
            EXPECT_EQ(p, before);
            continue;
        }
        ASSERT_TRUE(sent);
        if (c.destination == kLandGate) {
            EXPECT_NEAR(ky::dot(axis(bq, 0), p - bp), entrySide, 0.5f) << "keeps its side";
            EXPECT_LT(ky::length(p - bp), 6.0f) << "on the ramp";
            // Its forward (-y) runs along the destination's +y, out along the ramp.
            EXPECT_GT(ky::dot(-axis(t->dynamicObj()->orient, 1), axis(bq, 1)), 0.9f);
        } else {
            EXPECT_LE(offAxis(p, b), b->teleporter()->spec().radius + 2.0f);
            EXPECT_GT(ky::length(p - before), 30.0f) << "across to the partner";
        }
    }
}

}  // namespace

namespace {

// An orbital gate whose three disc samples all come down on walled-off
// ground still finds free ground: a random open voxel near its axis, under
// a probe from far above it, takes the traveller.
TEST(TeleporterTest, AnOrbitalGateWhoseDiscSamplesFailFallsBackToAnOpenVoxel)
{
    constexpr const char* kWall = "/qv/units/gate_test_wall.json";
    SimHarnessOptions o = gateWorld();
    o.files.emplace_back(kWall, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 200,
        "build_metal_cost": 100, "mesh_bounds": [8, 8, 4], "placement_size": [8, 8],
        "physics": {"type": "Structure", "radius": 4}, "structure": {"cost_stamp": {"shape": "box", "cost": 6,
        "type_data": [{"move_type": "land-small", "stamp_type": "wall"}]}}})");
    GateWorld w(o);
    // The orbital gate on the pole, where its up axis (the identity's, as
    // spawned) is the planet's radial.
    SimUnit* a = w.gate(0, 40);
    SimUnit* b = w.gate(0, 0, kOrbitalGate);
    SimUnit* t = w.spawn(kTraveller, ground(0, 25));
    ASSERT_TRUE(w.link(a, b));
    w.h.tick(2);

    const float radius = b->teleporter()->spec().radius;
    const ky::Vec3<float> p = b->getCurrentPosition();
    const ky::Quat<float> q = b->getCurrentOrientation();
    const ky::Vec3<float> x = axis(q, 0), y = axis(q, 1), down = -axis(q, 2);
    // A generator state whose three disc draws land close together beside
    // the gate's plate, so that one wall covers all three.
    auto draws = [radius](uint32_t state) {
        ky::Random r(0);
        r.state = state;
        std::vector<ky::Vec2<float>> d;
        for (int i = 0; i < 3; ++i)
            d.push_back(r.pointInDisc(radius));
        return d;
    };
    auto size = [](ky::Vec2<float> v) { return std::sqrt(v.x * v.x + v.y * v.y); };
    uint32_t chosen = 0;
    ky::Vec2<float> centre;
    for (uint32_t s = 1; s < 200000 && chosen == 0; ++s) {
        const std::vector<ky::Vec2<float>> d = draws(s);
        centre = (d[0] + d[1] + d[2]) / 3.0f;
        bool close = size(centre) > 6.0f;
        for (const ky::Vec2<float>& v : d)
            close = close && size(v - centre) < 1.5f;
        if (close)
            chosen = s;
    }
    ASSERT_NE(chosen, 0u);
    const CollisionGeometry* geometry = w.world().planets[0]->physics()->collisionGeometry.get();
    const ky::Vec3<float> above = p + x * centre.x + y * centre.y - down * 20.0f;
    const RayHitResult site = geometry->rayHitTest(ky::Ray{above, down}, WL_AnyLand, false, false);
    ASSERT_NE(site.mesh, nullptr);
    ASSERT_NE(w.spawn(kWall, site.point), nullptr);
    w.h.tick(3);

    // Staged as meant: every disc sample's probe fails.
    nav::NavWorld& nav = *w.world().planets[0]->navWorld();
    const uint32_t moveType = uint32_t(t->navAgent()->mMoveType);
    for (const ky::Vec2<float>& d : draws(chosen)) {
        ky::Vec3<float> hit;
        ASSERT_FALSE(nav::rayTestForMoveType(nav, hit, p + x * d.x + y * d.y, down, moveType));
    }

    w.world().random.state = chosen;
    ASSERT_TRUE(a->teleporter()->teleport(b->teleporter(), t));
    ky::Random discOnly(0);
    discOnly.state = chosen;
    for (int i = 0; i < 6; ++i)
        discOnly.next();
    EXPECT_NE(w.world().random.state, discOnly.state) << "the fallback drew a voxel after the three samples";
    const ky::Vec3<float> exit = t->dynamicObj()->pos;
    EXPECT_LE(offAxis(exit, b), radius + 2.0f);
    EXPECT_GT(ky::length(exit - site.point), 4.0f) << "off the walled ground";
    const nav::Voxel* voxel = nav.findVoxel(exit);
    ASSERT_NE(voxel, nullptr);
    EXPECT_TRUE(voxel->isPathableFor(moveType));
}

}  // namespace
