// Client units over real spec, model and tree files: the spec and tree loads
// and their cancellation by a dying unit, events held until the spec, the
// turn rate and its smoothing, the attachment chain (cycles and unknown
// parents logged once), the spatial categories, observability codes, frame
// list membership of the dead, and the weapon aim directions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "client/audio/NullAudioWrapper.h"
#include "client/audio/WorldAudioDriver.h"
#include "client/effects/ParticleWorld.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/Scene.h"
#include "vorl/render/Texture.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "UnitTestSupport.h"
#include "ViewpointSupport.h"
#include "client/entities/ClientAttachable.h"
#include "client/game/ClientWorld.h"
#include "client/ui/WatchList.h"
#include "client/entities/ClientOrder.h"
#include "client/entities/ClientProjectile.h"
#include "client/units/ClientUnit.h"
#include "client/units/anim/AnimNodeBlend.h"
#include "client/units/anim/AnimNodeSequence.h"
#include "client/units/anim/AnimSkeletonControls.h"
#include "client/units/anim/UnitStateFuncs.h"
#include "client/viewpoint/ObjectInfos.h"
#include "history/UnitHistory.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"

namespace {

using client::ClientUnit;
using viewpointtest::at;

constexpr float kEps = 1e-5f;
constexpr float kPi = 3.14159265f;

vorl::AnimBone bone(const std::string& name, int32_t parent, ky::Vec3<float> p)
{
    vorl::AnimBone b;
    b.name = name;
    b.parent = parent;
    b.translation = {p.x, p.y, p.z};
    b.rotation = {0, 0, 0, 1};
    b.matrix3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    b.matrix4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return b;
}

// A tank: "root", "turret" 1 up z on it, "barrel" 1 along -y from the turret.
class ClientUnits : public unit_test::UnitSpecFixture {
protected:
    ClientUnits()
    {
        effects_test::VexaBuilder b;
        ky::Ref<vorl::AnimSkeleton> s(new vorl::AnimSkeleton);
        s->bones = {bone("root", -1, {0, 0, 0}), bone("turret", 0, {0, 0, 1}), bone("barrel", 1, {0, -1, 0})};
        b.r->skeletons.push_back(s);
        b.model("tank", b.mesh({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {0, 1, 2}), {0, 1, 2}, s.get());
        write("/qv/units/tank/tank.vexa", b.bytes());
        effects_test::VexaBuilder a;
        ky::Ref<vorl::AnimSkeleton> s2(new vorl::AnimSkeleton);
        s2->bones = s->bones;
        a.r->skeletons.push_back(s2);
        ky::Ref<vorl::Animation> walk(new vorl::Animation);
        walk->name = "walk";
        walk->boneNames = {"turret"};
        walk->frameCount = 3;
        walk->rateNumerator = 10;
        walk->rateDenominator = 1;
        for (int k = 0; k < 3; ++k) {
            vorl::AnimTransform t;
            t.translation = {0, 0, 1};
            t.rotation = {0, 0, 0, 1};
            walk->transforms.push_back(t);
        }
        a.r->animations.push_back(walk);
        write("/qv/units/tank/tank_anim_walk.vexa", a.bytes());
        write("/qv/tools/gun.json", R"({"tool_type": "TOOL_Weapon", "ammo_capacity": 8})");
        write("/qv/units/tank/tank_tree.json", R"({"blend_root": {"type": "bind_pose"}})");
        write("/qv/units/tank/tank.json", R"({
            "unit_types": ["UNITTYPE_Tank", "UNITTYPE_Mobile"], "strategic_icon_priority": 1,
            "tools": [{"spec_id": "/qv/tools/gun.json", "aim_bone": "barrel", "record_index": 0},
                      {"spec_id": "/qv/tools/gun.json", "aim_bone": "turret", "record_index": 2}],
            "audio": {"loops": {"engine": {"cue": "/qv/sfx/engine", "flag": "vel_changed",
                                           "should_start_func": "is_moving", "should_stop_func": "is_not_moving"}}},
            "events": {"fired": {"audio_cue": "/qv/sfx/shot barrel /qv/sfx/click"}, "died": {"audio_cue": "null"},
                       "fired1": {"audio_cue": ""}},
            "model": {"filename": "/qv/units/tank/tank.vexa", "animtree": "/qv/units/tank/tank_tree.json",
                      "animations": {"walk": "/qv/units/tank/tank_anim_walk.vexa"}}
        })");
        write("/qv/units/lost/lost.json", R"({
            "unit_types": ["UNITTYPE_Tank"], "strategic_icon_priority": 1,
            "tools": [{"spec_id": "/qv/tools/gun.json", "aim_bone": "nowhere", "record_index": 1}],
            "model": {"filename": "/qv/units/tank/tank.vexa"}
        })");
        world.mainQueue = &completions;
        world.specLib = lib.get();
        army.id = 100;
        army.index = 0;
        armyEntity = std::make_unique<client::ClientArmy>(world, army);
    }
    ~ClientUnits() override
    {
        units.clear();
        settle();
    }

    ClientUnit& make(int32_t id, const std::string& spec)
    {
        auto s = std::make_unique<client::UnitState>();
        s->id = id;
        s->specid = spec;
        s->army = 100;
        s->health = 10;
        states.push_back(std::move(s));
        units.push_back(std::make_unique<ClientUnit>(world, *states.back(), at(0), nullptr));
        return *units.back();
    }
    client::UnitState& state(ClientUnit& u) { return const_cast<client::UnitState&>(u.unitState()); }
    // Loads, then deliveries, until neither queue has work.
    void settle()
    {
        for (int i = 0; i < 8; ++i) {
            pool.run();
            completions.run();
        }
    }

    ClientLogCapture log;
    ky::ThreadSafeTaskQueue completions;
    vorl::NullAudioWrapper audio;
    client::ClientWorld world{nullptr, &audio};
    client::ArmyState army;
    std::unique_ptr<client::ClientArmy> armyEntity;
    std::vector<std::unique_ptr<client::UnitState>> states;
    std::vector<std::unique_ptr<ClientUnit>> units;
};

CurveKey<UnitEvent> event(int32_t time, UnitEvent e) { return {time, e}; }

// The spec arrives, then the tree; events that came first wait in time order
// (equal times in arrival order) and are handed on once, when the spec is in.
TEST_F(ClientUnits, SpecThenTreeLoadAndEarlyEventsWaitInTimeOrder)
{
    ClientUnit& u = make(1, "/qv/units/tank/tank.json");
    EXPECT_EQ(u.name(), "/qv/units/tank/tank.json") << "the state's path before the spec";
    EXPECT_EQ(u.getSpec(), nullptr);
    EXPECT_GE(u.updateIndex, 0);
    ASSERT_GE(u.unitListIndex, 0);
    EXPECT_EQ(world.unitList[size_t(u.unitListIndex)], &u);
    EXPECT_TRUE(u.specFetch);

    state(u).events.fresh = {event(50, UnitEvent::Fired), event(20, UnitEvent::Died), event(50, UnitEvent::Fired2),
                             event(20, UnitEvent::Fired)};
    u.stateChanged(ClientUnit::kEventsBit, at(0.1f, 0.1f));
    ASSERT_EQ(u.pendingEvents.size(), 4u);
    const UnitEvent order[] = {UnitEvent::Died, UnitEvent::Fired, UnitEvent::Fired, UnitEvent::Fired2};
    const int32_t times[] = {20, 20, 50, 50};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(u.pendingEvents[i].time, times[i]) << i;
        EXPECT_EQ(u.pendingEvents[i].value, order[i]) << i;
    }

    pool.run();
    completions.run();
    ASSERT_NE(u.getSpec(), nullptr);
    EXPECT_EQ(u.name(), u.getSpec()->id);
    EXPECT_FALSE(u.specFetch);
    EXPECT_TRUE(u.treeFetch) << "the tree file is on its way";
    EXPECT_TRUE(u.pendingEvents.empty());
    ASSERT_EQ(u.playedEvents.size(), 4u);
    EXPECT_EQ(u.playedEvents[0].value, UnitEvent::Died);
    EXPECT_FLOAT_EQ(u.ammoCapacity, 8);
    settle();
    EXPECT_FALSE(u.treeFetch);
    EXPECT_NE(u.animation.getTree(), nullptr);

    // With the spec in, events go straight on.
    state(u).events.fresh = {event(70, UnitEvent::Fired)};
    u.stateChanged(ClientUnit::kEventsBit, at(0.2f, 0.1f));
    EXPECT_EQ(u.playedEvents.size(), 5u);
    EXPECT_TRUE(u.pendingEvents.empty());

    units.clear();
    EXPECT_TRUE(world.unitList.empty());
    EXPECT_TRUE(world.updateList.empty());
}

// A unit that dies with its spec or its tree still loading is never called
// back (the address sanitizer sees a call into a freed unit).
TEST_F(ClientUnits, ADyingUnitCancelsBothLoads)
{
    make(1, "/qv/units/tank/tank.json");
    units.clear();  // the spec's load queued
    settle();

    ClientUnit& u = make(2, "/qv/units/tank/tank.json");
    pool.run();
    completions.run();
    ASSERT_TRUE(u.treeFetch);
    units.clear();  // the tree's load queued
    settle();

    ClientUnit& w = make(3, "/qv/units/tank/tank.json");
    pool.run();
    completions.run();
    pool.run();  // the tree's delivery queued
    units.clear();
    settle();
    (void)w;

    // A refetch (its spec file changed) while the tree's load is pending
    // cancels that load too, which would otherwise call the unit after its
    // death; the new spec load is the one left.
    ClientUnit& v = make(4, "/qv/units/tank/tank.json");
    pool.run();
    completions.run();
    ASSERT_TRUE(v.treeFetch);
    const ky::Ref<vorl::SpecFetch> tree = v.treeFetch;
    v.fetchSpec();
    EXPECT_TRUE(tree->isCancelled()) << "the pending tree load goes with the refetch";
    EXPECT_FALSE(v.treeFetch);
    ASSERT_TRUE(v.specFetch);
    const ky::Ref<vorl::SpecFetch> again = v.specFetch;
    units.clear();
    EXPECT_TRUE(again->isCancelled()) << "and the new one with the unit";
    settle();
}

// A spec that never loads: no spec, a radius of 5, and it still follows its
// state.
TEST_F(ClientUnits, WithoutASpecTheUnitFollowsItsStateWithRadiusFive)
{
    ClientUnit& u = make(1, "/qv/units/none/none.json");
    settle();
    EXPECT_EQ(u.getSpec(), nullptr);
    state(u).pos = {10, 0, 0};
    u.stateChanged(ClientUnit::kPositionBit, at(0.1f, 0.1f));
    EXPECT_FLOAT_EQ(u.animation.transform(0, 3), 10);
    EXPECT_FLOAT_EQ(u.boundingSphere().second, 5);
    EXPECT_TRUE(u.containsPoint({14.9f, 0, 0}));
    EXPECT_FALSE(u.containsPoint({15.1f, 0, 0}));
    EXPECT_FALSE(u.isSelectable()) << "unseen";
}

// The turn rate: the angle between the orientations over the elapsed time,
// about their axis; held until 0.1 s before the 0.25 s end, faded, then 0.
// No time leaves it; a jump zeroes it.
TEST_F(ClientUnits, TurnRateIsMeasuredHeldAndFaded)
{
    ClientUnit& u = make(1, "/qv/units/none/none.json");
    state(u).orient = ky::Quat<float>::fromAxisAngle({0, 0, 1}, kPi / 2);
    u.stateChanged(ClientUnit::kOrientationBit, at(1.0f, 0.5f));
    EXPECT_NEAR(u.angularVelocity.z, kPi, 1e-4f);
    EXPECT_NEAR(u.angularVelocity.x, 0, kEps);
    EXPECT_FLOAT_EQ(u.turnSmoothingEnd, 1.25f);

    struct Step {
        float time, want;
    };
    const Step steps[] = {{1.1f, kPi}, {1.2f, kPi / 2}, {1.25f, 0}};
    for (const Step& s : steps) {
        u.frameUpdate(s.time, 0, false, false);
        EXPECT_NEAR(u.angularVelocity.z, s.want, 1e-3f) << s.time;
    }
    EXPECT_TRUE(std::isnan(u.turnSmoothingEnd));

    state(u).orient = ky::Quat<float>::fromAxisAngle({0, 0, 1}, kPi);
    u.stateChanged(ClientUnit::kOrientationBit, at(2.0f, 0.0f));
    EXPECT_NEAR(u.angularVelocity.z, 0, kEps) << "no time: nothing measured";
    EXPECT_NEAR(u.lastOrientation.z, std::sin(kPi / 4), kEps) << "and the last orientation kept";
    EXPECT_NEAR(u.animation.transform(0, 0), -1, 1e-5f) << "but the unit still turns";
    u.stateChanged(ClientUnit::kOrientationBit, at(3.0f, 0.1f, true));
    EXPECT_NEAR(u.angularVelocity.z, 0, kEps) << "a jump has no rate";
}

// Hanging units take their holder's world matrix (or bone); a cycle and an
// attachment to an army draw at the local transform, each logged once.
TEST_F(ClientUnits, AttachmentChainsResolveAndBadOnesLogOnce)
{
    ClientUnit& carrier = make(1, "/qv/units/none/none.json");
    ClientUnit& mid = make(2, "/qv/units/none/none.json");
    ClientUnit& top = make(3, "/qv/units/none/none.json");
    state(carrier).pos = {100, 0, 0};
    state(mid).pos = {0, 10, 0};
    state(mid).attach_parent = 1;
    state(top).pos = {0, 0, 1};
    state(top).attach_parent = 2;
    const ky::Vec3<float> p = top.worldPosition();
    EXPECT_FLOAT_EQ(p.x, 100);
    EXPECT_FLOAT_EQ(p.y, 10);
    EXPECT_FLOAT_EQ(p.z, 1);

    state(carrier).attach_parent = 3;  // 1 on 3 on 2 on 1
    for (int i = 0; i < 3; ++i)
        (void)top.worldTransform();
    EXPECT_EQ(log.count("attachment chain of [/qv/units/none/none.json] is deeper than"), 1u);

    state(carrier).attach_parent = 100;  // the army
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(carrier.worldPosition().x, 100);
    EXPECT_EQ(log.count("ClientUnit::worldTransform encountered unknown attach entity [Unknown ClientEntity]"), 1u);

    // A projectile carries a unit at its own transform (no spec: no bone of
    // its own); one hung back on its passenger ends at the depth cap.
    client::ProjectileState round;
    round.id = 40;
    round.pos = {0, 0, 50};
    round.orient = {0, 0, 0, 1};
    client::ClientProjectile projectile(world, round);
    state(carrier).attach_parent = 40;
    state(carrier).attach_bone = "socket";
    const ky::Vec3<float> carried = carrier.worldPosition();
    EXPECT_FLOAT_EQ(carried.x, 100);
    EXPECT_FLOAT_EQ(carried.z, 50);
    state(mid).attach_parent = -1;
    round.attach_parent = 1;
    for (int i = 0; i < 3; ++i)
        (void)carrier.worldTransform();
    EXPECT_EQ(log.count("is deeper than"), 2u) << "the cycle through the projectile, once more";
}

// Observability over the viewer's vision armies: the larger level, bit 3
// kept below level 4; 12 is stored as 4. Levels 1 to 4 are selectable and
// drawn; 0 and 5 to 7 hidden.
TEST_F(ClientUnits, ObservabilityCombinesTheVisionArmies)
{
    client::ArmyState second;
    second.id = 101;
    second.index = 1;
    client::ClientArmy other(world, second);
    ClientUnit& u = make(1, "/qv/units/tank/tank.json");
    settle();
    ASSERT_NE(u.getSpec(), nullptr);
    world.viewer.visionArmyIds = {100, 101};
    struct Case {
        uint32_t codes;  // army 0 in the low nibble
        bool hidden;
        uint8_t want;
        bool selectable;
    };
    const Case cases[] = {
        {0x34, false, 4, true}, {0x92, false, 10, true}, {0x0C, false, 4, true},
        {0x00, false, 0, false}, {0x44, true, 0, false}, {0x05, false, 5, false},
    };
    for (const Case& c : cases) {
        state(u).observability_flags.setWord(0, c.codes);
        state(u).mesh_hidden = c.hidden;
        u.stateChanged(ClientUnit::kObservabilityBit | ClientUnit::kMeshHiddenBit, at(1));
        EXPECT_EQ(int(u.visibility()), int(c.want)) << std::hex << c.codes;
        EXPECT_EQ(u.isSelectable(), c.selectable) << std::hex << c.codes;
        EXPECT_EQ(u.animation.visible, (c.want & 7) >= 1 && (c.want & 7) <= 4) << std::hex << c.codes;
    }
}

// Spatial categories: alive 1, selectable 2, in space 4 or on a planet 8;
// the dead leave the frame list after one more frame unless selected.
TEST_F(ClientUnits, SpatialCategoriesAndTheDeadLeaveTheFrameList)
{
    ClientUnit& u = make(1, "/qv/units/tank/tank.json");
    settle();
    world.viewer.visionArmyIds = {100};
    state(u).observability_flags.setWord(0, 4);
    u.stateChanged(ClientUnit::kObservabilityBit, at(1));
    state(u).planet = -1;
    u.stateChanged(ClientUnit::kPlanetBit, at(1));
    ASSERT_NE(u.spatialLeaf(), nullptr);
    auto categories = [&] { return u.spatialLeaf()->leaf.mask & ~(1u << 31); };
    EXPECT_EQ(categories(), 1u | 2u | 4u);
    EXPECT_TRUE(u.inSpaceSet);

    state(u).health = 0;
    u.stateChanged(ClientUnit::kHealthBit, at(1));
    EXPECT_EQ(categories(), 2u | 4u);
    u.frameUpdate(1, 0, false, true);
    EXPECT_FALSE(u.leaveUpdateList) << "a selected unit stays";
    u.frameUpdate(1.1f, 0, false, false);
    EXPECT_TRUE(u.leaveUpdateList) << "out after this frame's post-update";
    EXPECT_TRUE(u.isReclaimable());
    EXPECT_TRUE(u.isAlive()) << "no wreckage part: the unit keeps alive";
}

// Aim directions from the aim bones' rest orientation: forward is -y; yaw
// π/2 turns it to +x, pitch π/2 to -z. A missing aim bone is logged and
// stops the computation; other indices answer forward.
TEST_F(ClientUnits, WeaponAimDirections)
{
    ClientUnit& u = make(1, "/qv/units/tank/tank.json");
    settle();
    ASSERT_NE(u.getSpec(), nullptr);
    EXPECT_FLOAT_EQ(u.weaponAimOffset[0].y, -1) << "the barrel rests 1 along -y";
    EXPECT_FLOAT_EQ(u.weaponAimOffset[0].z, 1);
    EXPECT_FLOAT_EQ(u.weaponAimOffset[2].z, 1) << "the turret";
    struct Case {
        float yaw, pitch;
        ky::Vec3<float> want;
    };
    const Case cases[] = {
        {0, 0, {0, -1, 0}}, {kPi / 2, 0, {1, 0, 0}}, {0, kPi / 2, {0, 0, -1}}, {kPi, 0, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        state(u).weapon_yaw[0] = c.yaw;
        state(u).weapon_pitch[0] = c.pitch;
        const ky::Vec3<float> d = u.weaponAimDirection(0);
        EXPECT_NEAR(d.x, c.want.x, kEps) << c.yaw << " " << c.pitch;
        EXPECT_NEAR(d.y, c.want.y, kEps) << c.yaw << " " << c.pitch;
        EXPECT_NEAR(d.z, c.want.z, kEps) << c.yaw << " " << c.pitch;
    }
    for (int32_t i : {-1, 4, 99}) {
        const ky::Vec3<float> d = u.weaponAimDirection(i);
        EXPECT_EQ(d, (ky::Vec3<float>{0, -1, 0})) << i;
    }

    ClientUnit& lost = make(2, "/qv/units/lost/lost.json");
    settle();
    EXPECT_GE(log.count("ClientUnit::calculateWeaponOffsets for unit [/qv/units/lost/lost.json] could not find "
                        "aim bone [nowhere]"),
              1u);
    EXPECT_EQ(lost.weaponAim[1], ky::Quat<float>()) << "left as it was";
}

// The toggle weights, fader targets and the unit's animation state over a
// table of states; a name none has logs and gives constant 0.
TEST_F(ClientUnits, FloatFunctionsAndTheAnimState)
{
    ClientUnit& u = make(1, "/qv/units/tank/tank.json");
    settle();
    struct Case {
        const char* name;
        std::function<void(client::UnitState&, ClientUnit&)> set;
        float want;
    };
    auto none = [](client::UnitState&, ClientUnit&) {};
    const Case cases[] = {
        {"has_build_target", [](client::UnitState& s, ClientUnit&) { s.build_target = 9; }, 0},
        {"has_build_target", none, 1},
        {"is_being_built", [](client::UnitState& s, ClientUnit&) { s.built_frac = 0.999f; }, 1},
        {"is_being_built", [](client::UnitState& s, ClientUnit&) { s.built_frac = 1; }, 0},
        {"is_attached", [](client::UnitState& s, ClientUnit&) { s.attach_parent = 5; }, 0},
        {"is_attached", none, 1},
        {"has_energy", [](client::UnitState&, ClientUnit& x) { x.powered = false; }, 1},
        {"has_energy", none, 0},
        {"is_moving", [](client::UnitState& s, ClientUnit&) { s.velocity = {0.001f, 0, 0}; }, 0},
        {"is_moving", none, 1},
        {"not_moving", none, 0},
        {"is_moving_forward", [](client::UnitState& s, ClientUnit&) { s.velocity = {0.001f, 0, 0}; }, 0},
        {"is_moving_forward", [](client::UnitState& s, ClientUnit&) { s.velocity = {0, 0, 0.001f}; }, 1},
        {"is_hovering", [](client::UnitState& s, ClientUnit&) { s.velocity = {0, 0, 0.001f}; }, 0},
        {"is_hovering", none, 1},
    };
    for (const Case& c : cases) {
        client::UnitState& s = state(u);
        s.pos = {0, 0, 100};  // up is +z
        s.velocity = {0, 0, 0};
        s.build_target = -1;
        s.built_frac = 1;
        s.attach_parent = -1;
        s.health = 10;
        u.powered = true;
        c.set(s, u);
        EXPECT_FLOAT_EQ(client::makeFloatFunc(u, ky::Json(c.name))(), c.want) << c.name;
    }
    state(u).attach_parent = -1;
    EXPECT_FLOAT_EQ(client::makeFloatFunc(u, ky::Json())(), 0);
    EXPECT_EQ(log.count("Could not make FloatFunc of type: [BAD_FLOAT_FUNC]"), 1u);

    client::FloatFunc dead;
    ASSERT_TRUE(client::makeFaderFunc(u, "is_dead", dead));
    EXPECT_FALSE(client::makeFaderFunc(u, "is_alive", dead));
    struct State {
        uint32_t code;
        float built, health;
        client::EAnimUnitState want;
    };
    world.viewer.visionArmyIds = {100};
    const State states[] = {
        {4, 1, 10, client::AUS_Living}, {2, 0.5f, 10, client::AUS_Ghost},
        {4, 0.5f, 10, client::AUS_BeingBuilt}, {4, 1, 0, client::AUS_Dead},
    };
    for (const State& c : states) {
        state(u).observability_flags.setWord(0, c.code);
        state(u).built_frac = c.built;
        state(u).health = c.health;
        u.stateChanged(ClientUnit::kObservabilityBit, at(1));
        EXPECT_EQ(client::unitAnimState(u), c.want) << c.code << " " << c.built << " " << c.health;
    }
}

// Transition predicates: speeds by band, turning, ammunition; the latch of a
// looping playback node lets it finish its cycle once the reason holds.
TEST_F(ClientUnits, TransitionPredicatesAndTheCompletionLatch)
{
    ClientUnit& u = make(1, "/qv/units/tank/tank.json");
    settle();
    ASSERT_TRUE(u.animComponentSpec());
    auto pred = [&](const char* func, const char* json = "{}") {
        client::UnitPredicate p;
        EXPECT_TRUE(client::makeTransitionPredicate(u, func, ky::Json::parse(json), nullptr, vorl::AD_Forward, p))
            << func;
        return p ? p() : false;
    };
    client::UnitPredicate unused;
    EXPECT_FALSE(client::makeTransitionPredicate(u, "is_flying", ky::Json(), nullptr, vorl::AD_Forward, unused));

    state(u).pos = {0, 0, 100};
    struct Speed {
        float perSecond;
        bool moving, fast, veryFast;
    };
    const Speed speeds[] = {{0, false, false, false}, {10, true, false, false}, {1000, false, true, false},
                            {5000, false, false, true}};
    for (const Speed& c : speeds) {
        state(u).velocity = {c.perSecond / 1000, 0, 0};
        EXPECT_EQ(pred("is_moving"), c.moving) << c.perSecond;
        EXPECT_EQ(pred("is_moving_fast"), c.fast) << c.perSecond;
        EXPECT_EQ(pred("is_moving_very_fast"), c.veryFast) << c.perSecond;
        EXPECT_EQ(pred("not_moving"), c.perSecond == 0) << c.perSecond;
    }
    EXPECT_TRUE(pred("is_moving_faster_than", R"({"speed": 4000})"));
    state(u).velocity = {0, 0, 0.002f};
    EXPECT_TRUE(pred("is_hovering"));
    EXPECT_FALSE(pred("is_moving_forward"));

    u.angularVelocity = {0, 0, kPi / 2};
    EXPECT_TRUE(pred("is_turning_faster_than", R"({"turn_rate": 90})"));
    EXPECT_FALSE(pred("is_turning_faster_than", R"({"turn_rate": 91})"));
    EXPECT_TRUE(pred("is_turning_left"));
    EXPECT_FALSE(pred("is_turning_right"));
    u.angularVelocity = {0, 0, 0};
    EXPECT_TRUE(pred("not_turning"));

    state(u).weapon_current_ammo = 4;  // of 8
    EXPECT_TRUE(pred("has_ammo"));
    EXPECT_FALSE(pred("has_full_or_no_ammo"));
    state(u).events.fresh = {event(1, UnitEvent::Fired3)};
    EXPECT_TRUE(pred("is_firing"));
    state(u).events.fresh = {event(1, UnitEvent::Died)};
    EXPECT_TRUE(pred("not_firing"));
    EXPECT_TRUE(client::makeUnitEventTest(u, int32_t(UnitEvent::Died))());

    // The latch over a looping node of 3 frames.
    std::unique_ptr<vorl::AnimPlaybackNode> walk =
        client::createAnimNodePlayback(u, ky::Json::parse(R"({"type": "playback", "anim_name": "walk"})"));
    ASSERT_TRUE(walk);
    client::UnitPredicate leave;
    ASSERT_TRUE(client::makeTransitionPredicate(u, "no_build_target_and_anim_complete", ky::Json(), walk.get(),
                                                vorl::AD_Forward, leave));
    state(u).build_target = 3;
    walk->position = 2;
    EXPECT_FALSE(leave()) << "a reason to stay";
    EXPECT_TRUE(walk->loopActive);
    state(u).build_target = -1;
    walk->position = 1;
    EXPECT_FALSE(leave()) << "told to leave: finishes its cycle";
    EXPECT_FALSE(walk->loopActive);
    walk->position = 2;
    EXPECT_TRUE(leave());
    state(u).build_target = 3;
    EXPECT_FALSE(leave());
    EXPECT_TRUE(walk->loopActive) << "loops again";
    EXPECT_FALSE(client::playbackComplete(*walk, vorl::AD_Forward));
    walk->loopActive = false;
    walk->position = 0;
    EXPECT_TRUE(client::playbackComplete(*walk, vorl::AD_Reverse));
}

// The aim value of a weapon aimed 30 degrees up is 1/3; the signed angle
// turns counter-clockwise about its axis.
TEST_F(ClientUnits, AimValueAndSignedAngle)
{
    ClientUnit& u = make(1, "/qv/units/tank/tank.json");
    settle();
    state(u).weapon_pitch[0] = -kPi / 6;  // pitch turns forward (-y) toward -z: negative is up
    EXPECT_NEAR(client::makeAimValueFunc(u, 0)(), 1.0f / 3, 1e-5f);
    const ky::Vec3<float> d = client::makeAimDirectionFunc(u, 0)();
    EXPECT_NEAR(d.z, 0.5f, 1e-5f);
    EXPECT_NEAR(client::signedAngleAbout({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), kPi / 2, 1e-5f);
    EXPECT_NEAR(client::signedAngleAbout({1, 0, 0}, {0, -1, 5}, {0, 0, 1}), -kPi / 2, 1e-5f);
}

// Sequences from JSON: a true_func transition cross-fades over 0.1 s by
// default and holds later winners until an evaluate ends the fade; a
// duration of 0 switches at once; a step of 0 asks the reverse functions
// and resets a clip to its last frame.
TEST_F(ClientUnits, SequenceTransitionsFadeAndReverse)
{
    ClientUnit& u = make(1, "/qv/units/tank/tank.json");
    settle();
    ky::Ref<vorl::AnimSkeleton> skeleton = u.animComponentSpec()->skeleton;
    auto build = [&](const std::string& json) {
        std::unique_ptr<vorl::AnimNode> n = client::createAnimNode(u, skeleton, ky::Json::parse(json));
        return std::unique_ptr<client::AnimNodeSequence>(dynamic_cast<client::AnimNodeSequence*>(n.release()));
    };
    const std::string go = R"({"transition_forward": {"func": "true_func", "target": "b"},
                               "transition_reverse": {"func": "false_func", "target": "b"}})";
    std::unique_ptr<client::AnimNodeSequence> seq = build(R"({"type": "sequence", "entries": [
        {"name": "a", "node": {"type": "bind_pose"}, "transitions": [)" + go + R"(]},
        {"name": "b", "node": {"type": "bind_pose"}, "transitions": [
            {"transition_forward": {"func": "true_func", "target": "a"},
             "transition_reverse": {"func": "true_func", "target": "a"}}]}]})");
    ASSERT_TRUE(seq);
    EXPECT_EQ(seq->current().name.str(), "a");
    seq->advance(0.05f);
    EXPECT_EQ(seq->current().name.str(), "b");
    ASSERT_NE(seq->fadingOut(), nullptr);
    EXPECT_FLOAT_EQ(seq->fadeDuration, 0.1f);
    seq->advance(0.05f);
    EXPECT_EQ(seq->current().name.str(), "b") << "a fade runs: b's winner waits";
    seq->advance(0.06f);
    vorl::AnimPose pose;
    pose.transforms.resize(skeleton->bones.size());
    seq->evaluate(pose);
    EXPECT_EQ(seq->fadingOut(), nullptr) << "the evaluate ended the fade";
    seq->advance(0.05f);
    EXPECT_EQ(seq->current().name.str(), "a");

    // Duration 0, and a step of 0 asking the reverse side with a clip reset.
    seq = build(R"({"type": "sequence", "entries": [
        {"name": "idle", "node": {"type": "bind_pose"}, "transitions": [
            {"transition_forward": {"func": "false_func", "target": "clip"},
             "transition_reverse": {"func": "true_func", "target": "clip", "duration": 0}}]},
        {"name": "clip", "reset": "playback_reset",
         "node": {"type": "playback", "anim_name": "walk", "looping": false}}]})");
    ASSERT_TRUE(seq);
    seq->advance(0.1f);
    EXPECT_EQ(seq->current().name.str(), "idle") << "forward is false";
    seq->advance(0);
    EXPECT_EQ(seq->current().name.str(), "clip");
    EXPECT_EQ(seq->fadingOut(), nullptr) << "duration 0: no fade";
    auto* clip = dynamic_cast<vorl::AnimPlaybackNode*>(seq->current().child.get());
    ASSERT_NE(clip, nullptr);
    EXPECT_FLOAT_EQ(clip->position, 2) << "reversed in: the last frame";
}

// Bad parts are logged and stand in harmlessly; the intro seek plays its
// true target for that clip's length first.
TEST_F(ClientUnits, SequenceFailuresAndTheIntroSeek)
{
    ClientUnit& u = make(1, "/qv/units/tank/tank.json");
    settle();
    ky::Ref<vorl::AnimSkeleton> skeleton = u.animComponentSpec()->skeleton;
    std::unique_ptr<vorl::AnimNode> n = client::createAnimNode(u, skeleton, ky::Json::parse(R"({
        "type": "sequence", "transition_seek": {"func": "intro", "true_target": "intro", "false_target": "idle"},
        "entries": [
        {"name": "intro", "node": {"type": "playback", "anim_name": "walk", "looping": false}},
        {"name": "idle", "reset": "wobble", "node": {"type": "bind_pose"}, "transitions": [
            {"transition_forward": {"func": "true_func", "target": "intro"}}]},
        {"node": {"type": "bind_pose"}}]})"));
    auto* seq = dynamic_cast<client::AnimNodeSequence*>(n.get());
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(log.count("Error generationg AnimNodeSequenceEntry transition function for node: [idle] and "
                        "transition index: [0]"),
              1u);
    EXPECT_EQ(log.count("Error generationg AnimNodeSequenceEntry reset function for node: [idle]"), 1u);
    seq->seek(0.1f);  // the clip: 3 frames at 10 a second
    EXPECT_EQ(seq->current().name.str(), "intro");
    seq->seek(0.5f);
    EXPECT_EQ(seq->current().name.str(), "idle");
    seq->advance(0.1f);
    EXPECT_EQ(seq->current().name.str(), "idle") << "its one transition stays";

    std::unique_ptr<vorl::AnimNode> looped = client::createAnimNode(u, skeleton, ky::Json::parse(R"({
        "type": "sequence", "transition_seek": {"func": "intro", "true_target": "intro"},
        "entries": [{"name": "intro", "node": {"type": "playback", "anim_name": "walk"}},
                    {"name": "idle", "node": {"type": "bind_pose"}}]})"));
    EXPECT_EQ(log.count("buildSequenceSeekFunc: Unable to determine intro time for sequence entry intro"), 1u);
    auto* ls = dynamic_cast<client::AnimNodeSequence*>(looped.get());
    ASSERT_NE(ls, nullptr);
    ls->seek(0);
    EXPECT_EQ(ls->current().name.str(), "idle") << "an intro of length 0";

    std::unique_ptr<vorl::AnimNode> empty =
        client::createAnimNode(u, skeleton, ky::Json::parse(R"({"type": "sequence", "entries": []})"));
    EXPECT_NE(dynamic_cast<vorl::AnimBindPoseNode*>(empty.get()), nullptr);
}

template <class N> std::unique_ptr<N> nodeOf(ClientUnit& u, const std::string& json)
{
    std::unique_ptr<vorl::AnimNode> n = client::createAnimNode(u, u.animComponentSpec()->skeleton, ky::Json::parse(json));
    N* typed = dynamic_cast<N*>(n.get());
    if (typed)
        n.release();
    return std::unique_ptr<N>(typed);
}

uint32_t secondOne() { return 1; }

// The seed is t × 2463534242 and the draws xorshift32; a ghost that becomes
// a living unit restarts its living child; walking starts at once and stops
// over 0.1 s of |dt|, rewinding the walk clip.
TEST_F(ClientUnits, UnitStateAndWalkNodes)
{
    client::AnimRandom r(1);
    EXPECT_NEAR(r.next(), 0.24454915f, 1e-7f);
    EXPECT_EQ(r.state, 723471715u);
    EXPECT_EQ(client::AnimRandom(0).state, 1u);

    ClientUnit& u = make(1, "/qv/units/tank/tank.json");
    settle();
    world.viewer.visionArmyIds = {100};
    state(u).built_frac = 1;
    state(u).observability_flags.setWord(0, 4);
    u.stateChanged(ClientUnit::kObservabilityBit, at(1));
    auto us = nodeOf<client::AnimNodeUnitState>(u, R"({"type": "unit_state", "nodes": {
        "being_built": {"type": "bind_pose"}, "dead": {"type": "bind_pose"}, "ghost": {"type": "bind_pose"},
        "living": {"type": "playback", "anim_name": "walk", "looping": false}}})");
    ASSERT_TRUE(us);
    auto* living = dynamic_cast<vorl::AnimPlaybackNode*>(us->children[client::AUS_Living].get());
    ASSERT_NE(living, nullptr);
    us->seek(0.2f);
    EXPECT_FLOAT_EQ(living->position, 2);
    state(u).observability_flags.setWord(0, 2);
    u.stateChanged(ClientUnit::kObservabilityBit, at(1));
    us->advance(0.1f);
    EXPECT_EQ(us->current, client::AUS_Ghost);
    state(u).observability_flags.setWord(0, 4);
    u.stateChanged(ClientUnit::kObservabilityBit, at(1));
    us->advance(0.1f);
    EXPECT_EQ(us->current, client::AUS_Living);
    EXPECT_FLOAT_EQ(living->position, 1) << "seeked to -1 s, then advanced";

    client::setAnimSeedClock(&secondOne);
    auto walk = nodeOf<client::AnimWalkNode>(u, R"({"type": "walk", "node_idle": {"type": "bind_pose"},
        "node_walk": {"type": "playback", "anim_name": "walk"}})");
    client::setAnimSeedClock(nullptr);
    ASSERT_TRUE(walk);
    auto* clip = dynamic_cast<vorl::AnimPlaybackNode*>(walk->walk.get());
    ASSERT_NE(clip, nullptr);
    state(u).velocity = {0.01f, 0, 0};  // 10 a second, the walk speed
    walk->seek(5);
    EXPECT_EQ(walk->phase, client::AnimWalkNode::Walking);
    EXPECT_NEAR(clip->position, 0.90983105f, 1e-4f) << "a random start of 4.89 s";
    walk->phase = client::AnimWalkNode::Idle;
    walk->advance(0.05f);
    EXPECT_EQ(walk->phase, client::AnimWalkNode::Walking) << "the first start has no blend";
    state(u).velocity = {0, 0, 0};
    walk->advance(-0.05f);
    EXPECT_EQ(walk->phase, client::AnimWalkNode::Stopping);
    EXPECT_FLOAT_EQ(walk->idleWeight, 0.5f);
    vorl::AnimPose pose;
    pose.transforms.resize(3);
    walk->evaluate(pose);
    walk->advance(0.05f);
    EXPECT_EQ(walk->phase, client::AnimWalkNode::Idle);
    EXPECT_FLOAT_EQ(clip->position, 0) << "the clip rewound";
}

// Fly weight follows forward speed (backwards decays to idle); a toggle
// switches at once and a sequence child away from "idle" holds it; build
// slots by the bearing of the target; an aim blend's bones below its root
// and the refused weapon index.
TEST_F(ClientUnits, FlyToggleSlotsAndAimNodes)
{
    ClientUnit& u = make(1, "/qv/units/tank/tank.json");
    settle();
    auto fly = nodeOf<client::AnimFlyNode>(u, R"({"type": "fly", "node_idle": {"type": "bind_pose"},
        "node_fly": {"type": "bind_pose"}})");
    ASSERT_TRUE(fly);
    EXPECT_FLOAT_EQ(fly->referenceSpeed, 0.0001f) << "no navigation";
    state(u).velocity = {0, 0.001f, 0};  // backwards: forward is -y
    fly->weight = 0.5f;
    fly->advance(0.1f);
    EXPECT_EQ(fly->phase, client::AnimFlyNode::Idle);
    EXPECT_FLOAT_EQ(fly->weight, 0);
    state(u).velocity = {0, -0.001f, 0};
    fly->advance(0.1f);
    EXPECT_EQ(fly->phase, client::AnimFlyNode::Flying);

    auto toggle = nodeOf<client::AnimNodeToggle>(u, R"({"type": "toggle", "func": "is_attached",
        "node_0": {"type": "sequence", "entries": [
            {"name": "idle", "node": {"type": "bind_pose"}, "transitions": [
                {"transition_forward": {"func": "has_build_target", "target": "work", "duration": 0},
                 "transition_reverse": {"func": "false_func", "target": "work"}}]},
            {"name": "work", "node": {"type": "bind_pose"}}]},
        "node_1": {"type": "playback", "anim_name": "walk"}})");
    ASSERT_TRUE(toggle);
    EXPECT_FLOAT_EQ(toggle->ramp.value, 1) << "not attached";
    auto* clip = dynamic_cast<vorl::AnimPlaybackNode*>(toggle->node1.get());
    toggle->advance(0.1f);
    EXPECT_FLOAT_EQ(clip->position, 1);
    state(u).attach_parent = 77;
    toggle->advance(0.1f);
    EXPECT_FLOAT_EQ(toggle->ramp.value, 0) << "at once";
    EXPECT_FLOAT_EQ(clip->position, 1);
    state(u).build_target = 5;
    toggle->advance(0.1f);  // weight 0: node_0 advances and leaves its idle entry
    auto* seq = dynamic_cast<client::AnimNodeSequence*>(toggle->node0.get());
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->current().name.str(), "work");
    state(u).attach_parent = -1;
    toggle->advance(0.1f);
    EXPECT_FLOAT_EQ(toggle->ramp.value, 1);
    EXPECT_FLOAT_EQ(clip->position, 1) << "node_0 away from idle holds the toggle whatever the weight";
    state(u).build_target = -1;

    // Slots: four sectors around forward (-y), the unit on top of its planet.
    ClientUnit& target = make(2, "/qv/units/none/none.json");
    state(u).pos = {0, 0, 100};
    auto slots = nodeOf<client::AnimNodeBuildSlots>(u, R"({"type": "slotted_build_target",
        "no_build_target": {"type": "bind_pose"}, "slots": [{"type": "bind_pose"}, {"type": "bind_pose"},
        {"type": "bind_pose"}, {"type": "bind_pose"}]})");
    ASSERT_TRUE(slots);
    struct Bearing {
        ky::Vec3<float> at;
        int slot;  // -1: no target
    };
    const Bearing bearings[] = {{{0, -10, 100}, 0}, {{-10, 0, 100}, 1}, {{0, 10, 100}, 2}, {{10, 0, 100}, 3}};
    state(u).build_target = 2;
    for (const Bearing& b : bearings) {
        state(target).pos = b.at;
        slots->advance(0.1f);
        EXPECT_EQ(slots->active, slots->slots[size_t(b.slot)].get()) << b.at.x << " " << b.at.y;
    }
    state(u).build_target = 100;  // the army
    slots->advance(0.1f);
    EXPECT_EQ(slots->active, slots->none.get());

    auto aim = nodeOf<client::AnimNodeAimBlend>(u, R"({"type": "aim_blend", "aim_bone_root": "turret",
        "node_aim_down": {"type": "bind_pose"}, "node_aim_neutral": {"type": "bind_pose"},
        "node_aim_up": {"type": "bind_pose"}, "child": {"type": "bind_pose"}})");
    ASSERT_TRUE(aim);
    EXPECT_EQ(aim->aimBones, (std::unordered_set<int32_t>{2}));
    auto lost = nodeOf<client::AnimNodeAimBlend>(u, R"({"type": "aim_blend", "aim_bone_root": "hull",
        "node_aim_down": {"type": "bind_pose"}, "node_aim_neutral": {"type": "bind_pose"},
        "node_aim_up": {"type": "bind_pose"}, "child": {"type": "bind_pose"}})");
    ASSERT_TRUE(lost);
    EXPECT_EQ(log.count("AnimNodeAimBlend - Could not find bone [hull]"), 1u);
    EXPECT_FALSE(nodeOf<client::AnimNodeAimBlend>(u, R"({"type": "aim_blend", "weapon_index": 4})"));
    EXPECT_EQ(log.count("Could not create node of type: [aim_blend]"), 1u);
}

template <class C> std::unique_ptr<C> controlOf(ClientUnit& u, const std::string& json)
{
    std::unique_ptr<vorl::AnimSkeletonControl> c =
        client::createAnimSkeletonControl(u, u.animComponentSpec()->skeleton, ky::Json::parse(json));
    C* typed = dynamic_cast<C*>(c.get());
    if (typed)
        c.release();
    return std::unique_ptr<C>(typed);
}

// The tank's three bones as local matrices at rest.
std::vector<ky::Mat4> restLocals()
{
    return {ky::Mat4(), ky::Mat4::fromTranslation({0, 0, 1}), ky::Mat4::fromTranslation({0, -1, 0})};
}

// The controls' angles come from acos of a dot product: near 0 that is good
// to about the square root of float precision.
void expectNear(const ky::Vec3<float>& got, const ky::Vec3<float>& want, const std::string& what)
{
    EXPECT_NEAR(got.x, want.x, 1e-3f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-3f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-3f) << what;
}

// A fader gates its recoil child on "is_dead" (ramping over 0.1 s, any value
// above 0 lets it run); the recoil kicks along its axis and restores over
// its time, at once for a time of 0.
TEST_F(ClientUnits, FaderAndRecoilControls)
{
    ClientUnit& u = make(1, "/qv/units/tank/tank.json");
    settle();
    const ky::Ref<vorl::AnimSkeleton> skeleton = u.animComponentSpec()->skeleton;
    auto fader = controlOf<client::AnimSkeletonControlFader>(u, R"({"type": "fader", "lerp_func": "is_dead",
        "child": {"type": "recoil", "bone": "barrel", "recoil_dist": 1, "restore_time": 0.5, "recoil_dir": "-z"}})");
    ASSERT_TRUE(fader);
    auto* recoil = dynamic_cast<client::AnimControlProceduralRecoil*>(fader->child.get());
    ASSERT_NE(recoil, nullptr);
    state(u).events.fresh = {event(1, UnitEvent::Fired)};
    fader->advance(0.05f);
    EXPECT_FLOAT_EQ(recoil->offset, 0) << "alive: the child waits";
    state(u).health = 0;
    fader->advance(0.05f);
    EXPECT_FLOAT_EQ(fader->ramp.value, 0.5f);
    EXPECT_FLOAT_EQ(recoil->offset, 0.9f) << "kicked and one step back at 2 a second";
    std::vector<ky::Mat4> locals = restLocals();
    fader->apply(skeleton, ky::Mat4(), locals);
    expectNear(locals[2].translation(), {0, -1, -0.9f}, "kicked along -z");
    state(u).events.fresh.clear();
    recoil->advance(1);
    EXPECT_FLOAT_EQ(recoil->offset, 0);
    locals = restLocals();
    recoil->apply(skeleton, ky::Mat4(), locals);
    EXPECT_EQ(locals[2], restLocals()[2]) << "at rest nothing moves";
    state(u).health = 10;
    fader->seek(0);
    EXPECT_FLOAT_EQ(fader->ramp.value, 0) << "a seek jumps";

    auto instant = controlOf<client::AnimControlProceduralRecoil>(u, R"({"type": "recoil", "bone": "barrel",
        "recoil_dist": 1, "recoil_dir": "sideways"})");
    ASSERT_TRUE(instant);
    EXPECT_EQ(instant->direction, (ky::Vec3<float>{0, 1, 0}));
    state(u).events.fresh = {event(1, UnitEvent::Fired)};
    instant->advance(0.1f);
    EXPECT_FLOAT_EQ(instant->offset, 0) << "no restore time: back at once";

    EXPECT_FALSE(controlOf<client::AnimSkeletonControlFader>(u, R"({"type": "fader", "lerp_func": "is_alive"})"));
    EXPECT_EQ(log.count("createAnimSkeletonControlFader - Could not build target func with data."), 1u);
    EXPECT_FALSE(controlOf<client::AnimControlProceduralRecoil>(u, R"({"type": "recoil", "bone": "mast"})"));
    EXPECT_EQ(log.count("createAnimSkeletonControlRecoil - Could not find bone: [mast]"), 1u);
    EXPECT_EQ(log.count("Could not create skeleton control of type: [recoil] for unit: [/qv/units/tank/tank.json]"),
              1u);
}

// The aim controls turn their bone's forward (-y) onto the weapon's aim.
TEST_F(ClientUnits, AimControlsTurnTheBoneOntoTheAim)
{
    ClientUnit& u = make(1, "/qv/units/tank/tank.json");
    settle();
    const ky::Ref<vorl::AnimSkeleton> skeleton = u.animComponentSpec()->skeleton;
    auto about = controlOf<client::AnimControlProceduralAim>(
        u, R"({"type": "procedural_aim", "rotation_bone": "turret", "rotation_axis": "z"})");
    ASSERT_TRUE(about);
    state(u).weapon_yaw[0] = kPi / 2;
    std::vector<ky::Mat4> locals = restLocals();
    about->apply(skeleton, ky::Mat4(), locals);
    expectNear(locals[1].transformDir({0, -1, 0}), {1, 0, 0}, "yawed a quarter turn");
    expectNear(locals[1].translation(), {0, 0, 1}, "in place");

    auto yawPitch = controlOf<client::AnimControlProceduralAimYawPitch>(
        u, R"({"type": "procedural_aim_yaw_pitch", "rotation_bone": "turret"})");
    ASSERT_TRUE(yawPitch);
    struct Aim {
        float yaw, pitch;
    };
    for (const Aim& a : {Aim{0, -kPi / 6}, Aim{kPi / 4, 0}, Aim{-kPi / 3, 0}}) {
        state(u).weapon_yaw[0] = a.yaw;
        state(u).weapon_pitch[0] = a.pitch;
        locals = restLocals();
        yawPitch->apply(skeleton, ky::Mat4(), locals);
        expectNear(locals[1].transformDir({0, -1, 0}), u.weaponAimDirection(0),
                   std::to_string(a.yaw) + " " + std::to_string(a.pitch));
    }

    EXPECT_FALSE(controlOf<client::AnimControlProceduralAim>(
        u, R"({"type": "procedural_aim", "rotation_bone": "turret"})"));
    EXPECT_EQ(log.count("createAnimSkeletonControlProceduralAim - Invalid rotation axis: [null]"), 1u);
    EXPECT_FALSE(controlOf<client::AnimControlProceduralAim>(
        u, R"({"type": "procedural_aim", "rotation_bone": "turret", "rotation_axis": "z", "weapon_index": 4})"));
    EXPECT_FALSE(controlOf<client::AnimControlProceduralAim>(u, R"({"type": "spin"})"));
    EXPECT_EQ(log.count("Could not create skeleton control of type: [spin]"), 1u);
}

// Giblets: xorshift32 launches from per-giblet seeds, repeated by a seek;
// one whose unit sits at the world origin never stops by distance.
TEST_F(ClientUnits, GibletsLaunchFromTheirSeedsAndFall)
{
    ClientUnit& u = make(1, "/qv/units/tank/tank.json");
    settle();
    const char* json = R"({"type": "giblet", "bone": "barrel", "velocity": [0, 0, 10],
        "velocity_range": [1, 1, 1], "angular_velocity": [90, 0, 0], "gravity": 10})";
    auto a = controlOf<client::AnimControlGiblet>(u, json);
    auto b = controlOf<client::AnimControlGiblet>(u, json);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->seed, a->seed + 1) << "the counter tells giblets of one second apart";
    EXPECT_NE(a->velocity, b->velocity);
    EXPECT_GE(a->velocity.z, 9);
    EXPECT_LE(a->velocity.z, 11);
    EXPECT_FLOAT_EQ(a->angularVelocity.x, kPi / 2);

    const ky::Vec3<float> launched = a->velocity;
    a->advance(0.5f);
    EXPECT_TRUE(a->active) << "at the origin: never stops";
    a->seek(0);
    EXPECT_EQ(a->velocity, launched) << "the same launch again";

    state(u).pos = {0, 0, 1000};  // 1000 above the origin: falls toward -z
    u.stateChanged(ClientUnit::kPositionBit, at(1, 0.1f));
    a->seek(0);
    for (int i = 0; i < 200 && a->active; ++i)
        a->advance(0.1f);
    EXPECT_FALSE(a->active) << "stops within 100 of the origin";
    EXPECT_LT(a->offset.z, -800);
}

// Animation events reach the unit from its playback nodes: each record binds
// once, when its node is built (an effect's particle spec is loaded then, on
// the building thread, and a failure is remembered and logged once), is
// queued per report and fires at the next frame; audio events play through
// the world's driver.
TEST_F(ClientUnits, AnimationEventsBindOnceAndPlayTheirCues)
{
    write("/qv/effects/specs/spark.pfx", R"({"emitters": []})");
    ClientUnit& u = make(1, "/qv/units/tank/tank.json");
    settle();
    std::unique_ptr<vorl::AnimPlaybackNode> walk = client::createAnimNodePlayback(u, ky::Json::parse(R"({
        "type": "playback", "anim_name": "walk", "events": [
            {"time": 0.02, "type": "audio", "parameters": {"cue": "/qv/sfx/step"}},
            {"time": 0.02, "type": "audio", "parameters": {}},
            {"time": 0.07, "type": "wiggle"},
            {"time": 0.07, "type": "effect", "parameters": {"spec": "/qv/effects/specs/spark.pfx", "bone": "barrel",
                                                            "bone_orient": [0, 0, 0.7071, 0.7071]}},
            {"time": 0.12, "type": "effect", "parameters": {"spec": "/qv/effects/specs/spark.pfx", "bone": "mast"}},
            {"time": 0.12, "type": "effect", "parameters": {"spec": "/qv/effects/specs/none.pfx", "bone": "barrel"}},
            {"time": 0.17, "type": "audio", "parameters": {"cue": "/qv/sfx/warm", "warmup": 0}}]})"));
    ASSERT_TRUE(walk);
    // Bound as the node is built: nothing is left for the workers' reports
    // to load or log.
    EXPECT_EQ(u.boundAnimEvents(), 3u) << "bound with the tree";
    EXPECT_EQ(u.queuedAnimEvents(), 0u);
    const std::vector<std::string> once = {"ClientUnit::AudioAnimEvent::bind: Empty cue provided. ({})",
                                           "ClientUnit::bindAnimEvent: Unknown event type wiggle",
                                           "ClientUnit::EffectAnimEvent::parse: Bone mast not found.",
                                           "ClientUnit::EffectAnimEvent::parse: Effect spec /qv/effects/specs/none.pfx "
                                           "not found."};
    for (const std::string& line : once)
        EXPECT_EQ(log.count(line), 1u) << line << " at building";
    walk->advance(0.25f);
    EXPECT_EQ(u.boundAnimEvents(), 3u);
    EXPECT_EQ(u.queuedAnimEvents(), 3u);
    for (int i = 0; i < 3; ++i)
        walk->advance(0.1f);  // once round the loop: every event again
    EXPECT_EQ(u.boundAnimEvents(), 3u) << "bound once";
    EXPECT_EQ(u.queuedAnimEvents(), 6u) << "queued per report";
    for (const std::string& line : once)
        EXPECT_EQ(log.count(line), 1u) << line << " never again";

    u.frameUpdate(1, 0.1f, false, false);
    EXPECT_EQ(u.queuedAnimEvents(), 0u);
    ASSERT_NE(world.audioDriver->handlesOn(-1), nullptr);
    EXPECT_EQ(world.audioDriver->handlesOn(-1)->size(), 4u) << "two cues, twice each";
}

// Event responses: "audio_cue" words in pairs (cue, bone), "null" and empty
// play nothing, and only a unit in view answers.
TEST_F(ClientUnits, EventResponsesPlayTheirCuesOnlyInView)
{
    ClientUnit& u = make(1, "/qv/units/tank/tank.json");
    settle();
    world.viewer.visionArmyIds = {100};
    auto played = [&] {
        const auto* list = world.audioDriver->handlesOn(-1);
        return list ? list->size() : size_t(0);
    };
    struct Case {
        uint32_t code;
        UnitEvent event;
        size_t sounds;
    };
    const Case cases[] = {
        {4, UnitEvent::Fired, 2}, {4, UnitEvent::Died, 0}, {4, UnitEvent::Fired1, 0}, {2, UnitEvent::Fired, 0},
        {4, UnitEvent::Spawned, 0},
    };
    for (const Case& c : cases) {
        state(u).observability_flags.setWord(0, c.code);
        u.stateChanged(ClientUnit::kObservabilityBit, at(1));
        world.audioDriver->update(-1, {});  // the silent handles go
        state(u).events.fresh = {event(10, c.event)};
        u.stateChanged(ClientUnit::kEventsBit, at(1));
        EXPECT_EQ(played(), c.sounds) << c.code << " " << int(c.event);
    }
}

// The spec's loops run while the unit is seen: the engine starts when it
// moves, stops when it halts, and every loop goes when it leaves view.
TEST_F(ClientUnits, AudioLoopsRunWhileSeen)
{
    ClientUnit& u = make(1, "/qv/units/tank/tank.json");
    settle();
    EXPECT_TRUE(u.getAudioLoops().empty()) << "unseen";
    world.viewer.visionArmyIds = {100};
    state(u).observability_flags.setWord(0, 4);
    u.stateChanged(ClientUnit::kObservabilityBit, at(1));
    ASSERT_EQ(u.getAudioLoops().size(), 1u);
    const client::UnitAudioLoop& engine = *u.getAudioLoops().begin()->second;
    EXPECT_EQ(engine.getCue(), "/qv/sfx/engine");
    u.frameUpdate(1, 0.1f, false, false);
    EXPECT_FALSE(engine.isPlaying());
    state(u).velocity = {0.01f, 0, 0};
    u.frameUpdate(1.1f, 0.1f, false, false);
    EXPECT_TRUE(engine.isPlaying());
    state(u).velocity = {0, 0, 0};
    u.frameUpdate(1.2f, 0.1f, false, false);
    EXPECT_FALSE(engine.isPlaying());
    state(u).velocity = {0.01f, 0, 0};
    u.frameUpdate(1.3f, 0.1f, false, false);
    EXPECT_TRUE(engine.isPlaying());
    state(u).observability_flags.setWord(0, 0);
    u.stateChanged(ClientUnit::kObservabilityBit, at(1.4f));
    EXPECT_TRUE(u.getAudioLoops().empty()) << "out of view: stopped";
}

// The interface's state record: keys in order, each only when it tells
// something; stances and the build queue only for an allied viewer.
TEST_F(ClientUnits, TheStateRecordForTheInterface)
{
    ClientUnit& u = make(1, "/qv/units/tank/tank.json");
    settle();
    client::UnitState& s = state(u);
    s.pos = {1, 2, 3};
    s.health = 10;
    s.max_health = 10;
    s.built_frac = 1;
    s.weapon_current_ammo = 8;  // full: no bar
    std::ostringstream whole;
    u.toJson().write(whole, -1);
    EXPECT_EQ(whole.str(), R"({"unit_spec":"/qv/units/tank/tank.json","pos":[1,2,3],"orient":[0,0,0,1]})");

    client::ArmyState viewerState;
    viewerState.id = 101;
    viewerState.index = 1;
    client::ClientArmy viewer(world, viewerState);
    army.allies = {DiplomaticState::Self, DiplomaticState::Allied};
    world.viewer.viewerArmyId = 101;
    s.velocity = {0.002f, 0, 0};
    s.health = 5;
    s.built_frac = 0.5f;
    s.weapon_current_ammo = 2;
    s.build_target = 9;
    s.movement_stance = MovementStance::Roam;
    s.weapon_stance = WeaponStance::HoldFire;
    s.energy_stance = EnergyStance::Conserve;
    s.build_queue = {{"/qv/units/tank/tank.json", 2}};
    // The queue's orders as they write themselves; one the world does not
    // have is left out.
    client::OrderState orderState;
    orderState.id = 77;
    orderState.kind = OrderKind::Patrol;
    orderState.units = {1};
    client::ClientOrder order(world, orderState);
    s.order_queue = {77, 78};
    std::ostringstream busy;
    u.toJson().write(busy, -1);
    EXPECT_EQ(busy.str(),
              R"({"unit_spec":"/qv/units/tank/tank.json","pos":[1,2,3],"vel":[2,0,0],"orient":[0,0,0,1],)"
              R"("built_frac":0.5,"health":0.5,"ammo":0.25,"build_target":9,"movement":"Roam",)"
              R"("weapon":"HoldFire","energy":"Conserve","orders":[{"type":"patrol","units":[1]}],)"
              R"("build":[{"spec":"/qv/units/tank/tank.json","count":2}]})");
    s.order_queue.clear();
    army.allies = {DiplomaticState::Self, DiplomaticState::Hostile};
    std::ostringstream enemy;
    u.toJson().write(enemy, -1);
    EXPECT_EQ(enemy.str().find("movement"), std::string::npos) << "no stances for an enemy";
    EXPECT_TRUE(u.isDamaged());
    EXPECT_TRUE(u.isHostileTo(101));
    EXPECT_FALSE(u.isHostileTo(100));
    EXPECT_FALSE(u.isIdle()) << "a build target";

    // Each stance's text for an ally, its default left out and a value
    // without a name written as its number; an empty build queue leaves the
    // build stance's text under "build".
    army.allies = {DiplomaticState::Self, DiplomaticState::Allied};
    s.build_queue.clear();
    s.build_target = -1;
    s.velocity = {0, 0, 0};
    struct Stances {
        int movement, weapon, energy, build;
        const char* written;
    };
    const Stances stances[] = {
        {1, 0, 0, 0, ""},
        {0, 1, 2, 1, R"("movement":"HoldPosition","weapon":"ReturnFire","energy":"Auto","build":"Continuous")"},
        {2, 2, 1, 0, R"("movement":"Roam","weapon":"HoldFire","energy":"Conserve")"},
        {7, 5, 3, 2, R"("movement":7,"weapon":5,"energy":3,"build":2)"},
    };
    for (const Stances& c : stances) {
        s.movement_stance = MovementStance(c.movement);
        s.weapon_stance = WeaponStance(c.weapon);
        s.energy_stance = EnergyStance(c.energy);
        s.build_stance = BuildStance(c.build);
        std::ostringstream out;
        u.toJson().write(out, -1);
        const std::string head = R"({"unit_spec":"/qv/units/tank/tank.json","pos":[1,2,3],"orient":[0,0,0,1],)"
                                 R"("built_frac":0.5,"health":0.5,"ammo":0.25)";
        EXPECT_EQ(out.str(), head + (*c.written ? std::string(",") + c.written : std::string()) + "}") << c.written;
    }

    // Reclaim progress, with the tank's wreckage health fraction c = 0.5:
    // the smaller of value / ((1 - 1 / (c + 1)) x total) and
    // 1 + health / (c x max health); 0 when either is not finite or is
    // negative.
    struct Reclaim {
        float value, total, health, progress;
    };
    const Reclaim reclaims[] = {
        {30, 90, 0, 1},      // both 1
        {10, 90, 0, 1.0f / 3},  // a third of the value left
        {30, 90, -2.5f, 0.5f},  // a wreck at half its wreck health
        {30, 0, 0, 0},       // no total: infinite
        {-3, 90, 0, 0},      // negative value
        {30, 90, -10, 0},    // past its wreck health
    };
    s.max_health = 10;
    for (const Reclaim& c : reclaims) {
        s.current_reclaim_value = c.value;
        s.total_reclaim_value = c.total;
        s.health = c.health;
        EXPECT_NEAR(u.reclaimProgress(), c.progress, 1e-6f) << c.value << "/" << c.total << " at " << c.health;
    }
}

// The change bits a unit's sampled state reports, one per field in the
// history's field order, as the real viewpoint sampling makes them from a
// unit history whose one curve changes at 1 s; the bits the unit reads by
// name are those.
TEST(ClientUnitChangeBits, EachFieldOfTheSampledStateHasItsBit)
{
    using viewpointtest::key;
    struct Change {
        const char* field;
        std::function<void(UnitHistory&)> change;
        uint64_t bits;
    };
    auto bit = [](int n) { return uint64_t(1) << n; };
    OrbitalParameters orbit;
    orbit.gravWell = 3;
    TeleportableParameters jump;
    jump.teleporter = 9;
    ky::BitVec seen;
    seen.setWord(0, 4);
    const Change changes[] = {
        {"planet", [](UnitHistory& h) { key(&h, h.planet, 1000, 2u); }, bit(0)},
        {"orbital_parameters", [&](UnitHistory& h) { key(&h, h.orbitalParameters, 1000, orbit); }, bit(1)},
        {"celestial_itinerary",
         [&](UnitHistory& h) { key(&h, h.celestialItinerary, 1000, std::vector<OrbitalParameters>{orbit}); }, bit(2)},
        {"attach_parent", [](UnitHistory& h) { key(&h, h.attachParent, 1000, 7u); }, bit(3)},
        {"attach_bone", [](UnitHistory& h) { key(&h, h.attachBone, 1000, std::string("bone_cargo")); }, bit(4)},
        // Still, then moving from 1 s: the velocity too.
        {"pos",
         [](UnitHistory& h) {
             h.pos.appendSegment(&h, viewpointtest::kNoted, 1000, {0, 0, 100}, 2000, {10, 0, 100});
         },
         bit(5) | bit(6)},
        {"orient", [](UnitHistory& h) { key(&h, h.orient, 1000, ky::Quat<float>{0, 0, 1, 0}); }, bit(7)},
        {"current_reclaim_value", [](UnitHistory& h) { key(&h, h.currentReclaimValue, 1000, 5.0f); }, bit(8)},
        {"total_reclaim_value", [](UnitHistory& h) { key(&h, h.totalReclaimValue, 1000, 5.0f); }, bit(9)},
        {"health", [](UnitHistory& h) { key(&h, h.health, 1000, 50.0f); }, bit(10)},
        {"max_health", [](UnitHistory& h) { key(&h, h.maxHealth, 1000, 50.0f); }, bit(11)},
        {"built_frac", [](UnitHistory& h) { key(&h, h.builtFrac, 1000, 0.5f); }, bit(12)},
        {"movement_stance", [](UnitHistory& h) { key(&h, h.movementStance, 1000, MovementStance::Roam); }, bit(13)},
        {"build_stance", [](UnitHistory& h) { key(&h, h.buildStance, 1000, BuildStance::Continuous); }, bit(14)},
        {"enable", [](UnitHistory& h) { key(&h, h.enable, 1000, true); }, bit(15)},
        {"order_queue", [](UnitHistory& h) { key(&h, h.orderQueue, 1000, std::vector<uint32_t>{12}); }, bit(16)},
        {"build_queue",
         [](UnitHistory& h) {
             BuildOrderMessage b;
             b.mSpecId = "/qv/units/tank/tank.json";
             b.mNum = 2;
             key(&h, h.buildQueue, 1000, std::vector<BuildOrderMessage>{b});
         },
         bit(17)},
        {"events", [](UnitHistory& h) { h.events.appendEvent(&h, viewpointtest::kNoted, 1000, UnitEvent::Fired); }, bit(18)},
        {"build_target", [](UnitHistory& h) { key(&h, h.buildTarget, 1000, 12u); }, bit(19)},
        {"observability_flags", [&](UnitHistory& h) { key(&h, h.observabilityFlags, 1000, seen); }, bit(20)},
        {"weapon_target[0]", [](UnitHistory& h) { key(&h, h.weaponTarget[0], 1000, 12u); }, bit(21)},
        {"weapon_target[3]", [](UnitHistory& h) { key(&h, h.weaponTarget[3], 1000, 12u); }, bit(24)},
        {"weapon_stance", [](UnitHistory& h) { key(&h, h.weaponStance, 1000, WeaponStance::HoldFire); }, bit(25)},
        {"weapon_yaw[0]", [](UnitHistory& h) { key(&h, h.weaponYaw[0], 1000, 1.0f); }, bit(26)},
        {"weapon_yaw[3]", [](UnitHistory& h) { key(&h, h.weaponYaw[3], 1000, 1.0f); }, bit(29)},
        {"weapon_pitch[0]", [](UnitHistory& h) { key(&h, h.weaponPitch[0], 1000, 1.0f); }, bit(30)},
        {"weapon_pitch[3]", [](UnitHistory& h) { key(&h, h.weaponPitch[3], 1000, 1.0f); }, bit(33)},
        {"weapon_current_ammo", [](UnitHistory& h) { key(&h, h.weaponCurrentAmmo, 1000, 3.0f); }, bit(34)},
        {"energy_stance", [](UnitHistory& h) { key(&h, h.energyStance, 1000, EnergyStance::Conserve); }, bit(35)},
        {"linked_entity", [](UnitHistory& h) { key(&h, h.linkedEntity, 1000, 12u); }, bit(36)},
        {"teleportable_parameters", [&](UnitHistory& h) { key(&h, h.teleportableParameters, 1000, jump); }, bit(37)},
        {"subgroup_index", [](UnitHistory& h) { key(&h, h.subgroupIndex, 1000, 2u); }, bit(38)},
        {"mesh_hidden", [](UnitHistory& h) { key(&h, h.meshHidden, 1000, true); }, bit(39)},
    };
    client::QVObjectInfoFactory factory;
    for (const Change& c : changes) {
        auto h = viewpointtest::fullUnit(5, 0);
        c.change(*h);
        auto info = factory.createInfo(*h, at(0.5f));
        ASSERT_TRUE(info) << c.field;
        EXPECT_EQ(info->update(at(1.5f, 1)), c.bits) << c.field;
    }
    // The bits the unit reads by name.
    const std::pair<uint64_t, int> named[] = {
        {ClientUnit::kPlanetBit, 0},         {ClientUnit::kItineraryBit, 2},     {ClientUnit::kParentBit, 3},
        {ClientUnit::kPositionBit, 5},       {ClientUnit::kVelocityBit, 6},      {ClientUnit::kOrientationBit, 7},
        {ClientUnit::kHealthBit, 10},        {ClientUnit::kBuiltFractionBit, 12}, {ClientUnit::kEnableBit, 15},
        {ClientUnit::kOrderQueueBit, 16},    {ClientUnit::kBuildQueueBit, 17},   {ClientUnit::kEventsBit, 18},
        {ClientUnit::kBuildTargetBit, 19},   {ClientUnit::kObservabilityBit, 20}, {ClientUnit::kAmmoBit, 34},
        {ClientUnit::kTeleportBit, 37},      {ClientUnit::kMeshHiddenBit, 39},
    };
    for (const auto& [value, n] : named)
        EXPECT_EQ(value, bit(n)) << "bit " << n;
}

// ---- Looks, icons and status bars ---------------------------------------------

// A unit whose model has its companion textures, so its material is
// "qv_unit", with treads and the build-up's values.
class ClientUnitLooks : public ClientUnits {
protected:
    ClientUnitLooks()
    {
        writeModel("/qv/units/painted/painted.vexa", 4);
        write("/qv/units/painted/painted.json", R"({
            "unit_types": ["UNITTYPE_Tank", "UNITTYPE_Mobile"], "strategic_icon_priority": 3,
            "TEMP_texelinfo": 2, "build_metal_cost": 75, "scrolling_uv": {"scroll_rate": 5, "uv_split": 0.25},
            "selection_icon": {"diameter": 12, "thickness": 0.5, "vertical_offset": 2},
            "model": {"filename": "/qv/units/painted/painted.vexa"}
        })");
        for (const char* path : {ClientUnit::kBuildNoiseTexture, ClientUnit::kWreckNoiseTexture,
                                 ClientUnit::kWreckGrimeTexture})
            writeTexture(path);
        army.primary_color = {255, 0, 0, 255};
        army.secondary_color = {0, 0, 255, 128};
        world.viewer.visionArmyIds = {100};
    }
    ClientUnit& painted(int32_t id)
    {
        ClientUnit& u = make(id, "/qv/units/painted/painted.json");
        settle();
        state(u).max_health = 10;
        state(u).built_frac = 1;
        return u;
    }
    void show(ClientUnit& u, uint32_t code)
    {
        state(u).observability_flags.setWord(0, code);
        u.stateChanged(ClientUnit::kObservabilityBit | ClientUnit::kHealthBit | ClientUnit::kBuiltFractionBit |
                           ClientUnit::kTeleportBit,
                       at(1));
    }
    static vorl::MaterialVector param(const ClientUnit& u, const std::string& name)
    {
        const auto& v = u.getMaterial()->parameters().vectors;
        auto it = v.find(name);
        return it == v.end() ? vorl::MaterialVector{-9, -9, -9, -9} : it->second;
    }
};

void expectVector(const vorl::MaterialVector& got, const vorl::MaterialVector& want, const std::string& what)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[size_t(i)], want[size_t(i)], 1e-4f) << what << " [" << i << "]";
}

// The look by observability code, health, built fraction and teleport: the
// army's colours always, the build-up at 0.05 for a partly known unit even
// when whole, the wreck with the entity id, the teleport cut flipped in
// phase 2.
TEST_F(ClientUnitLooks, TheLookFollowsCodeHealthBuildAndTeleport)
{
    ClientUnit& u = painted(7);
    ClientUnit& partner = painted(8);
    state(u).pos = {1, 2, 3};
    state(partner).pos = {0, 0, 10};
    const float corner = std::sqrt(32.0f);  // the model's (4, 4, 0) corner
    struct Case {
        uint32_t code;
        float health, built;
        TeleportableState phase;
        const char* shader;
        vorl::MaterialVector info;  // BuildInfo or TeleportInfo; x < -1: not looked at
    };
    const Case cases[] = {
        {4, 10, 1, TeleportableState::Idle, "qv_unit", {-9, 0, 0, 0}},
        {1, 10, 1, TeleportableState::Idle, "qv_unit_fab", {0.05f, 2, corner, 0}},
        {4, 10, 0.5f, TeleportableState::Idle, "qv_unit_fab", {0.5f, 2, corner, 0}},
        {2, 10, 0.5f, TeleportableState::Idle, "qv_unit", {-9, 0, 0, 0}},
        {4, 0, 1, TeleportableState::Idle, "qv_unit_dead", {7, 2, corner, 0}},
        {3, 10, 1, TeleportableState::Idle, "qv_unit_dead", {7, 2, corner, 0}},
        // The partner's (0, -1, 0) and the distance along it.
        {4, 10, 1, TeleportableState::EnteringPortal, "qv_unit_teleport", {0, -1, 0, -2}},
        {4, 10, 1, TeleportableState::ExitingPortal, "qv_unit_teleport", {0, 1, 0, 2}},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.shader) + " code " + std::to_string(c.code);
        state(u).health = c.health;
        state(u).built_frac = c.built;
        state(u).teleportable_parameters.teleporter = c.phase == TeleportableState::Idle ? 0xFFFFFFFFu : 8u;
        state(u).teleportable_parameters.state = c.phase;
        show(u, 0);
        show(u, c.code);
        ASSERT_TRUE(u.getMaterial()) << what;
        EXPECT_EQ(u.getMaterial()->shaderName(), c.shader) << what;
        EXPECT_TRUE(u.getMaterial().isFrozen()) << what;
        expectVector(param(u, "TeamColor_Primary"), {1, 0, 0, 1}, what);
        expectVector(param(u, "TeamColor_Secondary"), {0, 0, 1, 128 / 255.0f}, what);
        if (c.info[0] > -1)
            expectVector(param(u, c.phase == TeleportableState::Idle ? "BuildInfo" : "TeleportInfo"), c.info, what);
        if (std::string(c.shader) == "qv_unit_fab")
            expectVector(param(u, "BuildInfo2"), {20, 0, 0, 0}, what);
        EXPECT_EQ(u.materialDirty, c.phase != TeleportableState::Idle) << what << ": only the cut is redone";
    }
}

// Treads scroll by the distance moved along the unit's y axis, and the
// material is redone every frame while the unit has a velocity. Without its
// textures a look keeps the model's own shader and is not retried: a wreck
// still leaves the frame list.
TEST_F(ClientUnitLooks, TreadsScrollAndAMissingTextureFallsBack)
{
    ClientUnit& u = painted(7);
    show(u, 4);
    expectVector(param(u, "ScrollInfo"), {0, 0, 0.25f, 0}, "at rest");
    state(u).pos = {0, -1, 0};
    state(u).velocity = {0, -0.001f, 0};
    u.stateChanged(ClientUnit::kPositionBit, at(1.1f));
    EXPECT_TRUE(u.materialDirty);
    u.frameUpdate(1.1f, 0.1f, false, false);
    expectVector(param(u, "ScrollInfo"), {0, 0.5f, 0.25f, 0}, "moved 1 back: (1 x 0.5 + 0 + 1) mod 1");
    EXPECT_TRUE(u.materialDirty) << "still moving";
    state(u).velocity = {0, 0, 0};
    u.frameUpdate(1.2f, 0.1f, false, false);
    EXPECT_FALSE(u.materialDirty);

    world.specLib = nullptr;  // no texture pool: no texture comes
    state(u).health = 0;
    u.stateChanged(ClientUnit::kHealthBit, at(1.3f));
    EXPECT_EQ(u.getMaterial()->shaderName(), "qv_unit");
    EXPECT_FALSE(u.materialDirty);
    u.frameUpdate(1.3f, 0.1f, false, false);
    EXPECT_TRUE(u.leaveUpdateList) << "the dead unit leaves after this frame";
}

// The health bar runs red to yellow by health and tends to green as health
// reaches the built fraction; the second row is the ammunition or the build
// target's progress; a whole unit with nothing to show has no bar.
TEST_F(ClientUnitLooks, StatusBarsByHealthAmmoAndBuildTarget)
{
    ClientUnit& u = painted(7);
    ClientUnit& target = painted(8);
    state(target).built_frac = 0.25f;
    show(u, 4);
    struct Case {
        float health, built;
        int32_t buildTarget;
        int bars;
        float fill0;
        vorl::MaterialVector color0;
        float fill1;
        const float* color1;
    };
    static constexpr float kBuild[4] = {0.75f, 0, 0.85f, 1};  // a build target's progress
    const Case cases[] = {
        {10, 1, -1, 0, 0, {}, 0, nullptr},
        {9.9999f, 1, -1, 0, 0, {}, 0, nullptr},
        {10, 1, 8, 2, 1, {0, 1, 0, 1}, 0.25f, kBuild},
        {2.5f, 1, -1, 1, 0.25f, {0.75f, 0.625f, 0, 1}, 0, nullptr},
        {5, 0.5f, -1, 1, 0.5f, {0, 1, 0, 1}, 0, nullptr},
        {5, 1, 99, 2, 0.5f, {0, 1, 0, 1}, 0, kBuild},  // no such entity: fill 0
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.health) + "/" + std::to_string(c.built) + " target " +
                                 std::to_string(c.buildTarget);
        state(u).health = c.health;
        state(u).built_frac = c.built;
        state(u).build_target = c.buildTarget;
        vorl::ParticleDirect::StatusIcon bars[2];
        const int n = u.statusBars(bars);
        if (c.buildTarget == 99) {
            EXPECT_EQ(n, 1) << what << ": a target that is no entity shows nothing";
            continue;
        }
        ASSERT_EQ(n, c.bars) << what;
        if (n == 0)
            continue;
        const float* h = bars[0].f;
        EXPECT_FLOAT_EQ(h[0], 4) << what << ": the model's size";
        EXPECT_FLOAT_EQ(h[4], 0) << what << ": row";
        EXPECT_FLOAT_EQ(h[5], c.fill0) << what;
        const float layout[] = {0.125f, 0, -27, 32, 15, 3, 3, 0};
        EXPECT_FLOAT_EQ(h[3], layout[0]);
        for (int i = 0; i < 6; ++i)
            EXPECT_FLOAT_EQ(h[6 + i], layout[2 + i]) << what << " layout " << i;
        EXPECT_FLOAT_EQ(h[12], 3.1f) << what << ": above the icon";
        expectVector({h[13], h[14], h[15], h[16]}, c.color0, what + " health colour");
        if (n == 2) {
            EXPECT_FLOAT_EQ(bars[1].f[4], 2) << what;
            EXPECT_FLOAT_EQ(bars[1].f[5], c.fill1) << what;
            EXPECT_FLOAT_EQ(bars[1].f[12], 3) << what;
            expectVector({bars[1].f[13], bars[1].f[14], bars[1].f[15], bars[1].f[16]},
                         {c.color1[0], c.color1[1], c.color1[2], c.color1[3]}, what + " second colour");
        }
    }
    state(u).build_target = -1;
    state(u).health = 10;
    show(u, 2);
    vorl::ParticleDirect::StatusIcon bars[2];
    state(u).health = 5;
    EXPECT_EQ(u.statusBars(bars), 0) << "a partly known unit has no bars";
}

// A seen unit stages its icon (selection value doubled while hovered,
// priority -1 then) and its bars into the world's groups in postUpdate.
TEST_F(ClientUnitLooks, PostUpdateStagesTheIconAndBars)
{
    world.makeDirectSystems(nullptr);
    ClientUnit& u = painted(7);
    state(u).pos = {1, 2, 3};
    state(u).health = 5;
    show(u, 4);
    vorl::Material m = vorl::MaterialData::create("particle_transparent_nohdr");
    m.freeze();
    auto icons = world.iconDirect->getIconGroup(m, "icon");
    auto bars = world.statusDirect->getStatusGroup(m, "status");
    struct Case {
        bool selected, hovered;
        float selection, priority;
    };
    const Case cases[] = {{false, false, -1, 3}, {true, false, 1, 3}, {true, true, 2, -1}, {false, true, -2, -1}};
    for (const Case& c : cases) {
        world.iconDirect->clear();
        world.statusDirect->clear();
        u.hovered = c.hovered;
        u.frameUpdate(1, 0.1f, true, c.selected);
        u.postUpdate();
        ASSERT_EQ(icons->stagedRecords().size(), 1u);
        const vorl::ParticleDirect::ScreenIcon& r = icons->stagedRecords()[0];
        EXPECT_FLOAT_EQ(r.position[0], 1);
        EXPECT_FLOAT_EQ(r.position[2], 3);
        EXPECT_FLOAT_EQ(r.zero, c.selection);
        EXPECT_FLOAT_EQ(r.one, c.priority);
        EXPECT_FLOAT_EQ(r.primary[0], 1);
        EXPECT_FLOAT_EQ(r.secondary[2], 1);
        EXPECT_EQ(bars->stagedRecords().size(), 1u) << "the health bar";
    }
    const vorl::ParticleDirect::Basic ring = u.ringRecord(true);
    const float want[16] = {1, 2, 3, 12, 0, 0, 0, 1, 0, 1, 2.1f, 0, 0, 1, 12, 2};
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(ring.f[i], want[i]) << "hover ring " << i;
    world.iconDirect->clear();
    show(u, 2);
    u.postUpdate();
    EXPECT_TRUE(icons->stagedRecords().empty()) << "only a seen unit has its icon";
}

// ---- Watch-list notices -----------------------------------------------------------

std::set<int32_t> pendingTypes(const client::WatchList& w, int32_t id)
{
    std::set<int32_t> out;
    for (const auto& [key, alert] : w.pendingAlerts)
        if (alert.id == id)
            out.insert(alert.watchType);
    return out;
}

// Completions, deaths and links by the viewer's relation to the unit's
// army; a unit the viewer does not see tells nothing; damage and sightings
// by relation and view.
TEST_F(ClientUnits, TheWatchListHearsOfCompletionsDeathsDamageAndSightings)
{
    using client::WatchList;
    ClientUnit& u = make(1, "/qv/units/tank/tank.json");
    settle();
    state(u).max_health = 10;
    state(u).built_frac = 1;
    client::ArmyState otherState;
    otherState.id = 101;
    otherState.index = 1;
    client::ClientArmy other(world, otherState);
    world.viewer.visionArmyIds = {100};
    WatchList w;
    world.viewer.watchList = [&w] { return &w; };
    auto reset = [&] {
        w = WatchList();
        for (int k = 0; k < WatchList::kAlertKinds; ++k)
            ASSERT_TRUE(w.setAlertTypes(k, R"(["UNITTYPE_Tank"])", "[]"));
        w.update(WatchList::Send(), 1.0f, true, true, -1);
    };
    auto view = [&](uint32_t code) {
        state(u).observability_flags.setWord(0, code);
        u.stateChanged(ClientUnit::kObservabilityBit, at(1));
    };
    enum Relation { Observer, Own, Ally, Enemy };
    struct Case {
        Relation viewer;
        uint32_t code;
        UnitEvent event;
        std::set<int32_t> types;
    };
    const Case cases[] = {
        {Observer, 4, UnitEvent::BuildComplete, {WatchList::UnitCreated, WatchList::UnitIdle}},
        {Own, 4, UnitEvent::BuildComplete, {WatchList::UnitCreated, WatchList::UnitIdle}},
        {Enemy, 4, UnitEvent::BuildComplete, {}},
        {Own, 4, UnitEvent::Died, {WatchList::OwnUnitDied}},
        {Ally, 4, UnitEvent::Died, {WatchList::AlliedUnitDied}},
        {Enemy, 4, UnitEvent::Died, {WatchList::TargetKilled}},
        {Own, 5, UnitEvent::Linked, {WatchList::UnitLinked}},
        {Enemy, 4, UnitEvent::Linked, {}},
        {Own, 2, UnitEvent::Died, {}},
        {Own, 4, UnitEvent::Fired, {}},
    };
    for (const Case& c : cases) {
        const std::string what = "viewer " + std::to_string(c.viewer) + " code " + std::to_string(c.code) +
                                 " event " + std::to_string(int(c.event));
        world.viewer.viewerArmyId = c.viewer == Observer ? -1 : c.viewer == Own ? 100 : 101;
        army.allies = {DiplomaticState::Self, c.viewer == Ally ? DiplomaticState::Allied : DiplomaticState::Hostile};
        view(0);
        view(c.code);
        reset();
        state(u).events.fresh = {event(10, c.event)};
        u.stateChanged(ClientUnit::kEventsBit, at(1));
        EXPECT_EQ(pendingTypes(w, 1), c.types) << what;
    }

    // Damage: told for the viewer's own units, not for a neutral army's.
    world.viewer.viewerArmyId = 100;
    view(4);
    reset();
    state(u).health = 5;
    u.stateChanged(ClientUnit::kHealthBit, at(2));
    EXPECT_EQ(pendingTypes(w, 1), std::set<int32_t>{WatchList::UnitDamaged});
    world.viewer.viewerArmyId = 101;
    army.allies = {DiplomaticState::Self, DiplomaticState::Neutral};
    reset();
    state(u).health = 2;
    u.stateChanged(ClientUnit::kHealthBit, at(3));
    EXPECT_TRUE(pendingTypes(w, 1).empty()) << "neutral";

    // Sighted by an enemy: the army's first sighting and the unit's.
    army.allies = {DiplomaticState::Self, DiplomaticState::Hostile};
    view(0);
    reset();
    view(4);
    EXPECT_EQ(pendingTypes(w, 1), (std::set<int32_t>{WatchList::EnemySighted, WatchList::ArmySighted}));
    world.viewer.watchList = nullptr;
}

// The ammunition alert through the unit's own state changes: filled,
// falling, empty and refilled out of its 8 rounds; nothing while the
// watch list looks at the past (its alert cool-down), and nothing of an
// enemy's ordinary unit. An own unit's death counts its killing hit in a
// combat and leaves the idle counts.
TEST_F(ClientUnits, AmmunitionAlertsAndAnOwnDeathsCombat)
{
    using client::WatchList;
    write("/qv/units/tank/costly.json", R"({
        "unit_types": ["UNITTYPE_Tank", "UNITTYPE_Mobile", "UNITTYPE_Factory"], "build_metal_cost": 200,
        "tools": [{"spec_id": "/qv/tools/gun.json", "aim_bone": "barrel", "record_index": 0}],
        "model": {"filename": "/qv/units/tank/tank.vexa"}
    })");
    ClientUnit& u = make(2, "/qv/units/tank/costly.json");
    settle();
    ASSERT_NE(u.getSpec(), nullptr);
    ASSERT_FLOAT_EQ(u.ammoCapacity, 8);
    state(u).max_health = 10;
    state(u).built_frac = 1;
    state(u).planet = 3;
    world.viewer.visionArmyIds = {100};
    world.viewer.viewerArmyId = 100;
    state(u).observability_flags.setWord(0, 4);
    u.stateChanged(ClientUnit::kObservabilityBit, at(1));
    WatchList w;
    world.viewer.watchList = [&w] { return &w; };
    ASSERT_TRUE(w.setAlertTypes(WatchList::Ammo, R"(["UNITTYPE_Tank"])", "[]"));
    w.update(WatchList::Send(), 1.0f, true, true, -1);

    const struct {
        float rounds;
        bool raised;
        float told;  // the fraction the watch list keeps afterwards
    } steps[] = {{8, true, 1}, {4, false, 1}, {0, true, 0}, {8, true, 1}, {7.96f, false, 1}};
    for (const auto& step : steps) {
        w.pendingAlerts.clear();
        state(u).weapon_current_ammo = step.rounds;
        u.stateChanged(ClientUnit::kAmmoBit, at(2));
        EXPECT_EQ(pendingTypes(w, 2), step.raised ? std::set<int32_t>{WatchList::AmmoChanged} : std::set<int32_t>{})
            << step.rounds;
        EXPECT_NEAR(w.lastAmmo.at(2), step.told, 1e-3) << step.rounds;
    }

    // Scrubbed back: the cool-down holds every change, and keeps the
    // fraction told.
    w.update(WatchList::Send(), 0.5f, true, true, -1);
    ASSERT_TRUE(w.lookingAtPast());
    state(u).weapon_current_ammo = 0;
    u.stateChanged(ClientUnit::kAmmoBit, at(3));
    EXPECT_TRUE(w.pendingAlerts.empty());
    EXPECT_FLOAT_EQ(w.lastAmmo.at(2), 1);
    w.update(WatchList::Send(), 1.5f, true, true, -1);
    u.stateChanged(ClientUnit::kAmmoBit, at(3));
    EXPECT_EQ(pendingTypes(w, 2), std::set<int32_t>{WatchList::AmmoChanged}) << "caught up";

    // An enemy's tank is not the viewer's to count.
    client::ArmyState otherState;
    otherState.id = 101;
    otherState.index = 1;
    client::ClientArmy other(world, otherState);
    world.viewer.viewerArmyId = 101;
    w.pendingAlerts.clear();
    state(u).weapon_current_ammo = 8;
    u.stateChanged(ClientUnit::kAmmoBit, at(4));
    EXPECT_TRUE(w.pendingAlerts.empty());

    // Own again, idle on planet 3, then killed outright: one combat lost
    // one unit of 200 metal, and the idle factories forget it.
    world.viewer.viewerArmyId = 100;
    u.stateChanged(ClientUnit::kBuildQueueBit, at(5));
    ASSERT_TRUE(w.idleFactories[3].contains(2));
    state(u).health = 0;
    state(u).events.fresh = {event(60, UnitEvent::Died)};
    u.stateChanged(ClientUnit::kEventsBit, at(6));
    ASSERT_EQ(w.combats[3].size(), 1u);
    EXPECT_EQ(w.combats[3][0].unitsLost, 1);
    EXPECT_FLOAT_EQ(w.combats[3][0].metalLost, 200);
    EXPECT_FALSE(w.idleFactories[3].contains(2));
    world.viewer.watchList = nullptr;
}

// ---- Effects ------------------------------------------------------------------------

// A builder with five fx offsets (moving, moving forward on the turret,
// building, enabled, idle) in a real particle world.
class ClientUnitEffects : public ClientUnits {
protected:
    ClientUnitEffects()
    {
        write("/qv/effects/specs/puff.pfx", R"({"emitters": []})");
        write("/qv/tools/arm.json", R"({"tool_type": "TOOL_BuildArm", "max_range": 20,
                                        "construction_demand": {"energy": 100, "metal": 40}})");
        write("/qv/units/sprayer/sprayer.json", R"({
            "unit_types": ["UNITTYPE_Tank", "UNITTYPE_Mobile"], "strategic_icon_priority": 1,
            "tools": [{"spec_id": "/qv/tools/arm.json", "aim_bone": "barrel", "record_index": 0}],
            "fx_offsets": [
                {"type": "moving", "filename": "/qv/effects/specs/puff.pfx"},
                {"type": "moving_forward", "filename": "/qv/effects/specs/puff.pfx", "bone": "turret",
                 "offset": [0, 0, 2]},
                {"type": "build", "filename": "/qv/effects/specs/puff.pfx", "bone": "barrel"},
                {"type": "enabled", "filename": "/qv/effects/specs/puff.pfx"},
                {"type": "idle", "filename": "/qv/effects/specs/puff.pfx"}],
            "model": {"filename": "/qv/units/tank/tank.vexa"}
        })");
        scene = renderer.createScene();
        particleWorld = std::make_unique<vorl::ParticleWorld>(renderer, nullptr, scene, lighting, &driver);
        world.viewer.visionArmyIds = {100};
    }
    ~ClientUnitEffects() override
    {
        units.clear();
        particleWorld.reset();
    }
    ClientUnit& sprayer()
    {
        ClientUnit& u = make(1, "/qv/units/sprayer/sprayer.json");
        u.particles.world = particleWorld.get();
        settle();
        state(u).max_health = 10;
        state(u).built_frac = 1;
        return u;
    }
    static std::string running(const ClientUnit& u)
    {
        std::string out;
        for (const vorl::ParticleSystemHandle& h : u.fxSystems)
            out += h ? '1' : '0';
        return out;
    }

    vorl::AsyncParallelForDriver driver{1};
    vorl::ren::NullRenderer renderer;
    ky::Ref<vorl::ren::Scene> scene;
    ky::Ref<vorl::ren::LightingEnvironment> lighting{new effects_test::KeptLighting};
    std::unique_ptr<vorl::ParticleWorld> particleWorld;
};

// Which fx offsets run, by what the unit does; the changes that can flip
// one are its interest bits; death stops every one.
TEST_F(ClientUnitEffects, FxOffsetsRunWhileTheirConditionHolds)
{
    ClientUnit& u = sprayer();
    EXPECT_EQ(u.interestFlags, 0x40u | 0x80000u | 0x8000u | 0x1400u);
    EXPECT_FLOAT_EQ(u.buildEffectRate, 2) << "40 metal / 20";
    EXPECT_EQ(running(u), "00000") << "unseen";
    struct Case {
        uint32_t code;
        ky::Vec3<float> velocity;
        bool enable;
        int32_t buildTarget;
        const char* running;  // moving, forward, build, enabled, idle
    };
    const Case cases[] = {
        {4, {0, 0, 0}, false, -1, "00001"},
        {4, {0, -0.001f, 0}, false, -1, "11001"},  // forward is -y
        {4, {0, 0.001f, 0}, false, -1, "10001"},   // backwards
        {4, {0, 0, 0}, true, -1, "00011"},
        {4, {0, 0, 0}, false, 9, "00101"},
        {2, {0, -0.001f, 0}, true, 9, "00000"},  // not seen
        {4, {0, -0.001f, 0}, true, 9, "11111"},
    };
    for (const Case& c : cases) {
        state(u).velocity = c.velocity;
        state(u).enable = c.enable;
        state(u).build_target = c.buildTarget;
        state(u).observability_flags.setWord(0, c.code);
        u.stateChanged(ClientUnit::kObservabilityBit | ClientUnit::kVelocityBit | ClientUnit::kEnableBit |
                           ClientUnit::kBuildTargetBit,
                       at(1));
        EXPECT_EQ(running(u), c.running) << c.code << " " << c.velocity.y << " " << c.enable << " " << c.buildTarget;
    }
    // Each running system follows its fx offset's bone (none: the unit);
    // the stopped ones stay attached until their particles are gone.
    std::vector<int32_t> bones;
    for (const vorl::ParticleSystemHandle& h : u.fxSystems)
        for (const ClientUnit::AttachedEffect& e : u.attachedEffects)
            if (e.system.get() == h.get())
                bones.push_back(e.bone);
    EXPECT_EQ(bones, (std::vector<int32_t>{-1, 1, 2, -1, -1})) << "turret and barrel";
    EXPECT_GT(u.attachedEffects.size(), 5u);
    std::vector<vorl::ParticleSystem*> systems;
    for (const vorl::ParticleSystemHandle& h : u.fxSystems)
        systems.push_back(h.get());

    state(u).health = 0;
    u.stateChanged(ClientUnit::kHealthBit, at(2));
    EXPECT_TRUE(u.attachedEffects.empty());
    EXPECT_EQ(running(u), "00000");
    for (vorl::ParticleSystem* s : systems)
        EXPECT_FALSE(s->active) << "stopped, fading out";
}

// The build effects' rate follows the army's income when it runs dry (one
// 240th at least); their scales follow the distance ahead to the target.
TEST_F(ClientUnitEffects, BuildEffectsFollowIncomeAndDistance)
{
    ClientUnit& u = sprayer();
    struct Rate {
        float storedMetal, metalIncome;
        float rate;
    };
    const Rate rates[] = {{10, 1, 2}, {0, 1, 0.2f}, {0, 0, 2.0f / 240}, {0, 20, 2}};
    army.total_demand = {10, 10};  // energy, metal
    for (const Rate& r : rates) {
        army.current_resources = {50, r.storedMetal};
        army.total_production = {10, r.metalIncome};
        EXPECT_FLOAT_EQ(u.buildRate(), r.rate) << r.storedMetal << " " << r.metalIncome;
    }
    struct Scale {
        float ahead;
        float first, second;
    };
    const Scale scales[] = {{10, 1, 0.5f}, {100, 5, 1}, {1, 1, 0.1f}, {-30, 1, 0.1f}, {20, 1, 1}};
    for (const Scale& c : scales) {
        const auto [first, second] = ClientUnit::buildBeamScales({0, 0, 0}, {0, 1, 0}, {0, -c.ahead, 0});
        EXPECT_FLOAT_EQ(first, c.first) << c.ahead;
        EXPECT_FLOAT_EQ(second, c.second) << c.ahead;
    }

    // A running build effect takes the rate; the scales once it has a place.
    ClientUnit& target = make(9, "/qv/units/tank/tank.json");
    settle();
    state(target).pos = {0, -100, 0};
    army.current_resources = {50, 50};
    state(u).build_target = 9;
    state(u).observability_flags.setWord(0, 4);
    u.stateChanged(ClientUnit::kObservabilityBit | ClientUnit::kBuildTargetBit, at(1));
    ASSERT_TRUE(u.fxSystems[2]);
    u.postUpdate();
    EXPECT_FLOAT_EQ(u.fxSystems[2]->emitterInputs.rateScale, 2);
    EXPECT_FLOAT_EQ(u.fxSystems[2]->emitterInputs.velocityScale, 5) << "100 ahead along -y";
    EXPECT_FLOAT_EQ(u.fxSystems[2]->emitterInputs.lifetimeScale, 1);
}

// A response's effects, in pairs (effect, bone): one at a bone follows it
// (and stops with the unit's death), one at a misspelt bone stays where it
// started, unscaled, and one without a bone takes "effect_scale".
TEST_F(ClientUnitEffects, ResponseEffectsStartAtTheUnitOrFollowTheirBone)
{
    write("/qv/units/flasher/flasher.json", R"({
        "unit_types": ["UNITTYPE_Tank", "UNITTYPE_Mobile"], "strategic_icon_priority": 1,
        "events": {"fired": {"effect_spec":
                                 "/qv/effects/specs/puff.pfx barrel /qv/effects/specs/puff.pfx barel /qv/effects/specs/puff.pfx",
                             "effect_scale": 2},
                   "died": {"effect_spec": "null"}},
        "model": {"filename": "/qv/units/tank/tank.vexa"}
    })");
    ClientUnit& u = make(1, "/qv/units/flasher/flasher.json");
    u.particles.world = particleWorld.get();
    settle();
    state(u).max_health = 10;
    state(u).health = 10;
    state(u).pos = {0, 0, 300};
    state(u).observability_flags.setWord(0, 4);
    u.stateChanged(ClientUnit::kObservabilityBit, at(1));
    const size_t attached = u.attachedEffects.size();
    state(u).events.fresh = {event(10, UnitEvent::Fired)};
    u.stateChanged(ClientUnit::kEventsBit, at(1));
    ASSERT_EQ(u.attachedEffects.size(), attached + 1) << "only the one at a bone of the skeleton";
    const ClientUnit::AttachedEffect& e = u.attachedEffects.back();
    EXPECT_EQ(e.bone, 2) << "the barrel";
    EXPECT_TRUE(e.stopOnDeath);
    EXPECT_LT(ky::length(e.system->getWorldTransform().translation() - ky::Vec3<float>{0, 0, 300}), 1e-3f)
        << "started at the unit";
    state(u).health = 0;
    state(u).events.fresh = {event(20, UnitEvent::Died)};
    u.stateChanged(ClientUnit::kHealthBit | ClientUnit::kEventsBit, at(2));
    EXPECT_EQ(u.attachedEffects.size(), 0u) << "stopped with the unit";
}

// The selection's voice line: the sing line while the switch is on and the
// spec has one, else the selection line; a spec with neither says nothing.
TEST_F(ClientUnits, SelectionResponsesPickTheirLine)
{
    write("/qv/units/singer/singer.json", R"({"unit_types": ["UNITTYPE_Tank"], "strategic_icon_priority": 1,
        "audio": {"selection_response": {"cue": "/qv/sfx/yes"}, "sing_selection_response": {"cue": "/qv/sfx/la"}}})");
    write("/qv/units/speaker/speaker.json", R"({"unit_types": ["UNITTYPE_Tank"], "strategic_icon_priority": 1,
        "audio": {"selection_response": {"cue": "/qv/sfx/yes"}}})");
    ClientUnit& singer = make(1, "/qv/units/singer/singer.json");
    ClientUnit& speaker = make(2, "/qv/units/speaker/speaker.json");
    write("/qv/units/chorister/chorister.json", R"({"unit_types": ["UNITTYPE_Tank"], "strategic_icon_priority": 1,
        "audio": {"sing_selection_response": {"cue": "/qv/sfx/la"}}})");
    ClientUnit& mute = make(3, "/qv/units/tank/tank.json");
    ClientUnit& chorister = make(4, "/qv/units/chorister/chorister.json");
    settle();
    auto handles = [&] {
        const auto* list = world.audioDriver->handlesOn(-1);
        return list ? list->size() : size_t(0);
    };
    struct Case {
        ClientUnit* unit;
        bool sing;
        size_t sounds;
    };
    const Case cases[] = {{&singer, true, 1}, {&singer, false, 1}, {&speaker, true, 1}, {&mute, true, 0},
                          {&mute, false, 0}, {&chorister, true, 1}, {&chorister, false, 0}};
    for (const Case& c : cases) {
        const size_t before = handles();
        c.unit->playSelectionResponse(c.sing);
        EXPECT_EQ(handles() - before, c.sounds) << c.unit->id() << " " << c.sing;
    }
}

}  // namespace

namespace {

// Clips over the tank's bones, 10 frames a second: "lift" raises the
// turret from 1 to 3 over three frames; "aim_up" and "aim_down" hold the
// barrel straight up and straight down.
std::vector<uint8_t> tankClip(const std::string& name)
{
    effects_test::VexaBuilder a;
    ky::Ref<vorl::Animation> clip(new vorl::Animation);
    clip->name = name;
    clip->rateNumerator = 10;
    clip->rateDenominator = 1;
    if (name == "lift") {
        clip->boneNames = {"turret"};
        clip->frameCount = 3;
        for (int k = 0; k < 3; ++k) {
            vorl::AnimTransform t;
            t.translation = {0, 0, 1 + float(k)};
            t.rotation = {0, 0, 0, 1};
            clip->transforms.push_back(t);
        }
    } else {
        clip->boneNames = {"barrel"};
        clip->frameCount = 2;
        const float s = std::sin(kPi / 4) * (name == "aim_up" ? -1.0f : 1.0f);
        for (int k = 0; k < 2; ++k) {
            vorl::AnimTransform t;
            t.translation = {0, -1, 0};
            t.rotation = {s, 0, 0, std::cos(kPi / 4)};
            clip->transforms.push_back(t);
        }
    }
    a.r->animations.push_back(clip);
    return a.bytes();
}

// Every node type and every control type in one tree file: the unit's life
// state picks a sequence (living), a fly node (ghost) or the bind pose; the
// sequence's idle entry toggles on "is_moving" (0 while moving) between a
// walk of "lift" and the build slots over an aim blend of a sequence item
// (standing). The controls yaw
// the turret onto weapon 0, kick the barrel back on a shot while active, fling
// it while dead, and turn the whole tank onto weapon 2's aim.
constexpr const char kEveryTree[] = R"({
    "blend_root": {"type": "unit_state", "nodes": {
        "being_built": {"type": "bind_pose"},
        "dead": {"type": "bind_pose"},
        "ghost": {"type": "fly", "node_idle": {"type": "bind_pose"},
                  "node_fly": {"type": "playback", "anim_name": "lift"}},
        "living": {"type": "sequence", "entries": [{"name": "idle", "node": {
            "type": "toggle", "func": "is_moving",
            "node_1": {"type": "slotted_build_target", "slots": [{"type": "bind_pose"}],
                       "no_build_target": {
                           "type": "aim_blend", "aim_bone_root": "turret", "weapon_index": 0,
                           "node_aim_down": {"type": "playback", "anim_name": "aim_down"},
                           "node_aim_neutral": {"type": "bind_pose"},
                           "node_aim_up": {"type": "playback", "anim_name": "aim_up"},
                           "child": {"type": "sequence_item", "name": "rest", "node": {"type": "bind_pose"}}}},
            "node_0": {"type": "walk", "node_idle": {"type": "bind_pose"},
                       "node_walk": {"type": "playback", "anim_name": "lift"}}}}]}}},
    "skeleton_controls": [
        {"type": "procedural_aim", "rotation_bone": "turret", "rotation_axis": "z", "weapon_index": 0},
        {"type": "fader", "lerp_func": "is_active",
         "child": {"type": "recoil", "bone": "barrel", "recoil_dist": 0.5, "restore_time": 0.5, "recoil_dir": "y"}},
        {"type": "fader", "lerp_func": "is_dead",
         "child": {"type": "giblet", "bone": "barrel", "velocity": [0, 0, 10]}},
        {"type": "procedural_aim_yaw_pitch", "rotation_bone": "root", "weapon_index": 2}]
})";

// The tree above on a tank made with writeVexa (its turret and barrel
// bones, companion textures, lift and aim clips), posed step by step from
// one life: where the barrel lies and where it points (its -y) in the
// unit's frame after each step, against values worked out by hand.
TEST_F(ClientUnits, EveryNodeAndControlPosesItsGoldenValues)
{
    {
        effects_test::VexaBuilder b;
        ky::Ref<vorl::AnimSkeleton> s(new vorl::AnimSkeleton);
        s->bones = {bone("root", -1, {0, 0, 0}), bone("turret", 0, {0, 0, 1}), bone("barrel", 1, {0, -1, 0})};
        b.r->skeletons.push_back(s);
        b.model("every", b.mesh({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {0, 1, 2}), {0, 1, 2}, s.get());
        write("/qv/units/every/every.vexa", b.bytes());
    }
    for (const char* suffix : {"_diffuse.vexa", "_material.vexa", "_mask.vexa"})
        writeTexture(std::string("/qv/units/every/every") + suffix);
    for (const char* clip : {"lift", "aim_up", "aim_down"})
        write(std::string("/qv/units/every/every_") + clip + ".vexa", tankClip(clip));
    write("/qv/units/every/every_tree.json", kEveryTree);
    write("/qv/units/every/every.json", R"({
        "unit_types": ["UNITTYPE_Tank", "UNITTYPE_Mobile"], "strategic_icon_priority": 1,
        "tools": [{"spec_id": "/qv/tools/gun.json", "aim_bone": "barrel", "record_index": 0},
                  {"spec_id": "/qv/tools/gun.json", "aim_bone": "turret", "record_index": 2}],
        "model": {"filename": "/qv/units/every/every.vexa", "animtree": "/qv/units/every/every_tree.json",
                  "animations": {"lift": "/qv/units/every/every_lift.vexa", "aim_up": "/qv/units/every/every_aim_up.vexa",
                                 "aim_down": "/qv/units/every/every_aim_down.vexa"}}
    })");
    client::setAnimSeedClock(&secondOne);
    ClientUnit& u = make(1, "/qv/units/every/every.json");
    world.viewer.visionArmyIds = {100};
    state(u).built_frac = 1;
    state(u).pos = {0, 0, 1000};  // off the origin: a giblet falls toward it
    state(u).observability_flags.setWord(0, 4);
    u.stateChanged(ClientUnit::kObservabilityBit | ClientUnit::kPositionBit, at(0));
    settle();
    client::setAnimSeedClock(nullptr);
    ASSERT_NE(u.animation.getTree(), nullptr);
    vorl::AnimTree& tree = *u.animation.getTree();
    ASSERT_TRUE(tree.root);
    ASSERT_EQ(tree.controls.size(), 4u) << "every control made";
    EXPECT_EQ(log.count("Could not create"), 0u);
    struct Step {
        const char* what;
        std::function<void()> set;
        float dt;  // advanced by; a negative one seeks to 0 instead
        ky::Vec3<float> at, forward;
    };
    // The aim blend at 30 degrees up: a third of the way from rest to the
    // "aim_up" quarter turn, normalised: 29.28 degrees up.
    const float lifted = 2 * std::asin(std::sin(kPi / 4) / 3 / std::sqrt(std::pow(std::sin(kPi / 4) / 3, 2.0f) +
                                                                       std::pow(1 + (std::cos(kPi / 4) - 1) / 3, 2.0f)));
    const std::vector<Step> steps = {
        {"at rest: the bind pose", [] {}, -1, {0, -1, 1}, {0, -1, 0}},
        {"weapon 0 yawed pi/2: the turret turns to +x", [&] { state(u).weapon_yaw[0] = kPi / 2; }, 0, {1, 0, 1},
         {1, 0, 0}},
        {"weapon 0 30 degrees up: the aim blend lifts the barrel (1/3)",
         [&] {
             state(u).weapon_yaw[0] = 0;
             state(u).weapon_pitch[0] = -kPi / 6;
         },
         0, {0, -1, 1}, {0, -std::cos(lifted), std::sin(lifted)}},
        {"fired: kicked back 0.5, restored 0.1 at 1 a second",
         [&] {
             state(u).weapon_pitch[0] = 0;
             state(u).events.fresh = {event(1, UnitEvent::Fired)};
         },
         0.1f, {0, -0.6f, 1}, {0, -1, 0}},
        {"restored", [&] { state(u).events.fresh.clear(); }, 1, {0, -1, 1}, {0, -1, 0}},
        {"weapon 2 yawed pi: the whole tank turns about", [&] { state(u).weapon_yaw[2] = kPi; }, 0, {0, 1, 1},
         {0, 1, 0}},
        {"moving at the walk speed: a first start walks at once (the lift half a frame on)",
         [&] {
             state(u).weapon_yaw[2] = 0;
             state(u).velocity = {0, -0.01f, 0};
         },
         0.05f, {0, -1, 1.5f}, {0, -1, 0}},
        {"walking: the lift at its second frame", [] {}, 0.05f, {0, -1, 2}, {0, -1, 0}},
        {"unseen: a ghost, standing (the fly node idle)",
         [&] {
             state(u).velocity = {0, 0, 0};
             state(u).observability_flags.setWord(0, 2);
             u.stateChanged(ClientUnit::kObservabilityBit, at(1));
         },
         0.05f, {0, -1, 1}, {0, -1, 0}},
        {"half built: the bind pose",
         [&] {
             state(u).observability_flags.setWord(0, 4);
             u.stateChanged(ClientUnit::kObservabilityBit, at(1));
             state(u).built_frac = 0.5f;
         },
         0.05f, {0, -1, 1}, {0, -1, 0}},
        {"dead: the giblet flung up 10 a second, from half way into its fade",
         [&] {
             state(u).built_frac = 1;
             state(u).health = 0;
         },
         0.05f, {0, -1, 1.5f}, {0, -1, 0}},
    };
    vorl::AnimPose pose;
    std::vector<ky::Mat4> bones;
    for (const Step& s : steps) {
        s.set();
        if (s.dt < 0)
            u.animation.seek(0);
        else
            u.animation.advance(s.dt);
        tree.evaluate(pose, u.animComponentSpec()->skeleton, ky::Mat4(), bones);
        ASSERT_EQ(bones.size(), 3u);
        expectNear(bones[2].translation(), s.at, std::string(s.what) + ": the barrel's place");
        expectNear(bones[2].transformDir({0, -1, 0}), s.forward, std::string(s.what) + ": its aim");
    }
}

}  // namespace
