// Where a unit is: positions and orientations through attach chains, the
// bones of its model, the attach facet's bookkeeping (events, indices that
// only grow, cycles refused) and the load of a recorded attachment.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <stdexcept>

#include "SimTestSupport.h"
#include "UnitTestSupport.h"
#include "history/UnitHistory.h"
#include "sim/armies/SimArmy.h"
#include "sim/units/SimAttachable.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "vorl/resources/VexaRecords.h"

namespace {

using unittest::ground;

constexpr const char* kCarrierModel = "/qv/units/placement_carrier.vexa";
constexpr const char* kLoopModel = "/qv/units/placement_loop.vexa";
constexpr const char* kRider = "/qv/units/placement_rider.json";
constexpr const char* kCarrier = "/qv/units/placement_carrier.json";
constexpr const char* kLooped = "/qv/units/placement_looped.json";

// A carrier whose "bone_cargo" sits 5 up from its root, turned a quarter
// round the z axis; riders hang on it.
SimHarnessOptions placementWorld()
{
    SimHarnessOptions o = unittest::unitWorld();
    o.files.emplace_back(kRider, R"({"unit_types": ["UNITTYPE_Mobile"], "max_health": 10, "attachable": {}})");
    o.files.emplace_back(kCarrier, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Transport"],
        "max_health": 300, "attachable": {}, "model": {"filename": ")") + kCarrierModel + R"("}})");
    o.files.emplace_back(kLooped, std::string(R"({"unit_types": ["UNITTYPE_Mobile"], "max_health": 10,
        "model": {"filename": ")") + kLoopModel + R"("}})");
    return o;
}

struct World {
    World() : h(placementWorld())
    {
        const float s = std::sqrt(0.5f);
        h.content().writeSkeletonModel(kCarrierModel,
                                       {skeletonBone("bone_root", -1, 0, 0, 0), skeletonBone("bone_cargo", 0, 0, 0, 5, s, s)});
        // Two bones that name each other as parents: a broken mod model.
        h.content().writeSkeletonModel(kLoopModel, {skeletonBone("a", 1, 1, 0, 0), skeletonBone("b", 0, 0, 2, 0)});
        army = h.addArmy("red");
        h.tick(1);
    }
    SimUnit* spawn(const char* path, ky::Vec3<float> at)
    {
        SimUnit* u = h.spawnUnit(army, path, at, true);
        EXPECT_NE(u, nullptr) << path;
        return u;
    }
    int32_t now() { return h.world().now(); }
    SimHarness h;
    SimArmy* army = nullptr;
};

void expectNear(const ky::Vec3<float>& got, const ky::Vec3<float>& want, const char* what)
{
    EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
}

int countEvents(const SimUnit* u, UnitEvent e, int32_t time)
{
    int n = 0;
    for (const auto& k : u->unitHistory().events.keys())
        n += k.value == e && k.time == time;
    return n;
}

// One "pos" curve holds the world position before the attach, the offset from
// the bone while attached and the world position again after the detach.
TEST(SimUnitPlacement, FreeAttachedAndFreeAgainOnOnePosCurve)
{
    World w;
    SimUnit* carrier = w.spawn(kCarrier, ground(10, 0));
    SimUnit* rider = w.spawn(kRider, ground(0, 20));
    const int32_t t1 = w.now();
    w.h.tick(1);
    const int32_t t2 = w.now();
    ASSERT_EQ(rider->attachable()->attachTo(t2, carrier->attachable(), "bone_cargo", {1, 0, 0}), 0);
    // The bone is 5 up and turned a quarter: the offset (1, 0, 0) points along y.
    const ky::Vec3<float> carried = ground(10, 0) + ky::Vec3<float>{0, 1, 5};
    expectNear(rider->getPosition(t1), ground(0, 20), "before: the world value");
    expectNear(rider->getPosition(t2), carried, "during: through the bone");
    expectNear(rider->unitHistory().pos.sample(float(t2)), {1, 0, 0}, "the curve holds the offset");
    const ky::Quat<float> q = rider->getOrientation(t2);
    expectNear(ky::Quat<float>::rotate(q, {1, 0, 0}), {0, 1, 0}, "the bone's turn");
    EXPECT_EQ(countEvents(carrier, UnitEvent::ChildAttached, t2), 1);

    w.h.tick(1);
    const int32_t t3 = w.now();
    rider->attachable()->detach(t3);
    EXPECT_FALSE(rider->attachable()->isAttached());
    expectNear(rider->unitHistory().pos.sample(float(t3)), carried, "after: the world value at the detach");
    expectNear(rider->getPosition(t1), ground(0, 20), "the past still samples");
    expectNear(rider->getPosition(t2), carried, "the past still samples");
    EXPECT_EQ(countEvents(carrier, UnitEvent::ChildDetached, t3), 1);
    EXPECT_TRUE(carrier->attachable()->children().empty());
}

TEST(SimUnitPlacement, TwoLevelsComposeBothBones)
{
    World w;
    SimUnit* base = w.spawn(kCarrier, ground(0, 0));
    SimUnit* middle = w.spawn(kCarrier, ground(50, 0));
    SimUnit* top = w.spawn(kRider, ground(90, 0));
    const int32_t t = w.now();
    ASSERT_EQ(middle->attachable()->attachTo(t, base->attachable(), "bone_cargo", {0, 0, 0}), 0);
    ASSERT_EQ(top->attachable()->attachTo(t, middle->attachable(), "bone_cargo", {1, 0, 0}), 0);
    // Middle: 5 up, turned a quarter. Top: 5 more up from there, turned a
    // half in all, so its offset (1, 0, 0) points along -x.
    expectNear(middle->getPosition(t), ground(0, 0) + ky::Vec3<float>{0, 0, 5}, "one level");
    expectNear(top->getPosition(t), ground(0, 0) + ky::Vec3<float>{-1, 0, 10}, "two levels");
    expectNear(ky::Quat<float>::rotate(top->getOrientation(t), {1, 0, 0}), {-1, 0, 0}, "both turns");
    ky::Vec3<float> cargo;
    ASSERT_TRUE(middle->getBoneWorldPosition(t, "bone_cargo", cargo));
    expectNear(cargo, ground(0, 0) + ky::Vec3<float>{0, 0, 10}, "a bone of an attached unit");
}

std::array<uint32_t, 16> bitsOf(const ky::Mat4& m)
{
    std::array<uint32_t, 16> out{};
    for (size_t i = 0; i < 16; ++i)
        out[i] = std::bit_cast<uint32_t>(m.m[i]);
    return out;
}

std::array<uint32_t, 4> bitsOf(const ky::Quat<float>& q)
{
    return {std::bit_cast<uint32_t>(q.x), std::bit_cast<uint32_t>(q.y), std::bit_cast<uint32_t>(q.z),
            std::bit_cast<uint32_t>(q.w)};
}

std::array<uint32_t, 3> bitsOf(const ky::Vec3<float>& v)
{
    return {std::bit_cast<uint32_t>(v.x), std::bit_cast<uint32_t>(v.y), std::bit_cast<uint32_t>(v.z)};
}

// The chain walk's shortcuts (a last key taken without a search, the
// facet's parent instead of a look-up, a position without the orientation)
// move no bit: every answer is the plain product of the matrix and
// quaternion types over the curves' samples, now and between two keys.
// Golden dumps and the thread-count comparisons rest on these bits.
TEST(SimUnitPlacement, ChainAnswersAreThePlainProductsBitForBit)
{
    World w;
    SimUnit* base = w.spawn(kCarrier, ground(3, 7));
    SimUnit* middle = w.spawn(kCarrier, ground(50, 0));
    SimUnit* top = w.spawn(kRider, ground(90, 0));
    w.h.tick(1);
    const int32_t t = w.now();
    ASSERT_EQ(middle->attachable()->attachTo(t, base->attachable(), "bone_cargo", {0.3f, -0.7f, 1.1f}), 0);
    ASSERT_EQ(top->attachable()->attachTo(t, middle->attachable(), "bone_cargo", {1.3f, 0.2f, -0.4f}), 0);
    // The base turns and moves over the next 100 ms, so that t + 37 lies between two keys.
    UnitHistory& b = base->unitHistory();
    const ky::Vec3<float> at = b.pos.sample(float(t));
    b.pos.appendSegment(base->history(), SimUnit::kPosMask, t, at, t + 100, at + ky::Vec3<float>{0.37f, -1.9f, 0.61f});
    b.orient.appendSegment(base->history(), SimUnit::kOrientMask, t, b.orient.sample(float(t)), t + 100,
                           ky::Quat<float>{0.1f, -0.3f, 0.2f, 0.9273618f});
    middle->unitHistory().orient.appendImpulse(middle->history(), SimUnit::kOrientMask, t,
                                               ky::Quat<float>{0.0f, 0.6f, 0.0f, 0.8f});

    const float s = std::sqrt(0.5f);
    const vorl::AnimBone root = skeletonBone("bone_root", -1, 0, 0, 0);
    const vorl::AnimBone cargo = skeletonBone("bone_cargo", 0, 0, 0, 5, s, s);
    auto boneMatrix = [](const vorl::AnimBone& bone) {
        return ky::Quat<float>::toMat4({bone.rotation[0], bone.rotation[1], bone.rotation[2], bone.rotation[3]},
                                       {bone.translation[0], bone.translation[1], bone.translation[2]});
    };
    const ky::Mat4 object = boneMatrix(root) * boneMatrix(cargo);
    auto local = [](SimUnit* u, int32_t time) {
        const UnitHistory& h = u->unitHistory();
        return ky::Quat<float>::toMat4(h.orient.sample(float(time)), h.pos.sample(float(time)));
    };
    for (const int32_t time : {t, t + 37, t + 100, t + 250}) {
        SCOPED_TRACE(time - t);
        const ky::Mat4 baseBone = local(base, time) * object;
        const ky::Mat4 middleWorld = baseBone * local(middle, time);
        const ky::Mat4 middleBone = middleWorld * object;
        const ky::Mat4 topWorld = middleBone * local(top, time);
        EXPECT_EQ(bitsOf(top->evalTransform(time)), bitsOf(topWorld));
        EXPECT_EQ(bitsOf(top->getPosition(time)), bitsOf(topWorld.translation()));
        EXPECT_EQ(bitsOf(top->getOrientation(time)), bitsOf(ky::Quat<float>::fromMatrix(topWorld)));
        EXPECT_EQ(bitsOf(middle->getPosition(time)), bitsOf(middleWorld.translation()));
        ky::Mat4 bone;
        ASSERT_TRUE(middle->getBoneWorldTransform(time, "bone_cargo", bone));
        EXPECT_EQ(bitsOf(bone), bitsOf(middleBone));
        EXPECT_EQ(bitsOf(base->getPosition(time)), bitsOf(base->unitHistory().pos.sample(float(time))));
        EXPECT_EQ(bitsOf(base->getOrientation(time)), bitsOf(base->unitHistory().orient.sample(float(time))));
    }
    // Before the attach the rider answers from its own curve.
    EXPECT_EQ(bitsOf(top->getPosition(t - 100)), bitsOf(top->unitHistory().pos.sample(float(t - 100))));
    top->attachable()->detach(w.now());
    middle->attachable()->detach(w.now());
}

TEST(SimUnitPlacement, AnAttachThatWouldCloseACycleIsRefused)
{
    World w;
    SimUnit* a = w.spawn(kCarrier, ground(0, 0));
    SimUnit* b = w.spawn(kCarrier, ground(30, 0));
    SimUnit* c = w.spawn(kCarrier, ground(60, 0));
    const int32_t t = w.now();
    ASSERT_EQ(b->attachable()->attachTo(t, a->attachable(), "bone_cargo", {}), 0);
    ASSERT_EQ(c->attachable()->attachTo(t, b->attachable(), "bone_cargo", {}), 0);
    w.h.tick(1);
    const int32_t later = w.now();
    const size_t keys = a->unitHistory().attachParent.size();
    simtest::LogCapture log;
    // A carrier loaded into its own cargo, at one and two levels, and into itself.
    EXPECT_EQ(a->attachable()->attachTo(later, c->attachable(), "bone_cargo", {}), -1);
    EXPECT_EQ(a->attachable()->attachTo(later, b->attachable(), "bone_cargo", {}), -1);
    EXPECT_EQ(a->attachable()->attachTo(later, a->attachable(), "bone_cargo", {}), -1);
    EXPECT_EQ(log.count("refused to attach to"), 3);
    EXPECT_FALSE(a->attachable()->isAttached());
    EXPECT_EQ(a->unitHistory().attachParent.size(), keys) << "nothing written";
    expectNear(c->getPosition(later), ground(0, 0) + ky::Vec3<float>{0, 0, 10}, "the chain still ends");
}

TEST(SimUnitPlacement, ChildIndicesAreNeverReused)
{
    World w;
    SimUnit* carrier = w.spawn(kCarrier, ground(0, 0));
    SimUnit* rider = w.spawn(kRider, ground(20, 0));
    SimUnit* other = w.spawn(kRider, ground(40, 0));
    int32_t t = w.now();
    EXPECT_EQ(rider->attachable()->attachTo(t, carrier->attachable(), "bone_cargo", {}), 0);
    rider->attachable()->detach(t);
    EXPECT_EQ(rider->attachable()->attachTo(t, carrier->attachable(), "bone_cargo", {}), 1);
    EXPECT_EQ(other->attachable()->attachTo(t, carrier->attachable(), "bone_cargo", {}), 2);
    EXPECT_EQ(carrier->attachable()->children().size(), 2u);
    simtest::LogCapture log;
    EXPECT_EQ(rider->attachable()->attachTo(t, carrier->attachable(), "no_such_bone", {}), -1);
    EXPECT_EQ(log.count("because it could not find bone [no_such_bone]"), 1);
    EXPECT_TRUE(rider->attachable()->isAttached()) << "a refused attach changes nothing";
    // Leave the world tidy: children go before their carrier.
    rider->attachable()->detach(t);
    other->attachable()->detach(t);
}

TEST(SimUnitPlacement, BonesOfTheModel)
{
    World w;
    SimUnit* carrier = w.spawn(kCarrier, ground(0, 0));
    SimUnit* rider = w.spawn(kRider, ground(20, 0));
    ky::Vec3<float> p;
    ASSERT_TRUE(carrier->getBoneObjectPosition("bone_root", p));
    expectNear(p, {0, 0, 0}, "a root bone is its own translation");
    ASSERT_TRUE(carrier->getBoneObjectPosition("bone_cargo", p));
    expectNear(p, {0, 0, 5}, "a child bone through its parent");
    EXPECT_TRUE(carrier->hasBone("bone_cargo"));
    EXPECT_FALSE(carrier->hasBone("bone_missing"));
    EXPECT_FALSE(carrier->getBoneObjectPosition("bone_missing", p));
    EXPECT_FALSE(rider->hasBone("bone_root")) << "no model";
    EXPECT_FALSE(rider->getBoneWorldPosition(w.now(), "bone_root", p));

    // Parents that loop: the walk stops after as many steps as there are bones.
    SimUnit* looped = w.spawn(kLooped, ground(40, 0));
    ky::Mat4 m;
    EXPECT_TRUE(looped->getBoneObjectTransform("a", m));
    EXPECT_TRUE(std::isfinite(m.translation().x));
}

// A recorded bone the parent does not have: the offset reads as a world value.
TEST(SimUnitPlacement, AMissingParentBoneReadsTheOffsetAsAWorldValue)
{
    World w;
    SimUnit* carrier = w.spawn(kCarrier, ground(0, 0));
    SimUnit* rider = w.spawn(kRider, ground(20, 0));
    w.h.tick(1);
    const int32_t t = w.now();
    UnitHistory& h = rider->unitHistory();
    h.attachParent.appendStep(rider->history(), SimUnit::kAttachParentMask, t, carrier->id());
    h.attachBone.appendStep(rider->history(), SimUnit::kAttachBoneMask, t, std::string("bone_gone"));
    h.pos.appendImpulse(rider->history(), SimUnit::kPosMask, t, ky::Vec3<float>{3, 4, 5});
    expectNear(rider->getPosition(t), {3, 4, 5}, "raw offset");
}

TEST(SimUnitPlacementDeathTest, AnAttachChainThatLoopsStopsWithAClearMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            World w;
            SimUnit* a = w.spawn(kCarrier, ground(0, 0));
            SimUnit* b = w.spawn(kCarrier, ground(30, 0));
            const int32_t t = w.now();
            // Written past the attach facet, as only corrupt live state would be.
            a->unitHistory().attachParent.appendStep(a->history(), SimUnit::kAttachParentMask, t, b->id());
            a->unitHistory().attachBone.appendStep(a->history(), SimUnit::kAttachBoneMask, t,
                                                   std::string("bone_cargo"));
            b->unitHistory().attachParent.appendStep(b->history(), SimUnit::kAttachParentMask, t, a->id());
            b->unitHistory().attachBone.appendStep(b->history(), SimUnit::kAttachBoneMask, t,
                                                   std::string("bone_cargo"));
            a->getPosition(t);
        },
        "Catastrophic failure in SimUnit::evalTransform");
}

// A load whose recorded parent is missing, or that would hang a unit below
// itself, fails with a clear error instead of stopping the server at the
// first transform.
TEST(SimUnitPlacement, LoadedAttachmentsAreCheckedAtTheFixUp)
{
    struct Case {
        const char* what;
        const char* spec;
        bool missingParent;  // else: the parent hangs below the unit
        const char* error;
    };
    const Case cases[] = {
        {"missing parent, attach facet", kRider, true, "cannot be attached to its recorded parent"},
        {"missing parent, no attach facet", unittest::kTank, true, "is attached to entity"},
        {"cycle", kCarrier, false, "cannot be attached to its recorded parent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World a, b;
        SimUnit* carrier = a.spawn(kCarrier, ground(0, 0));
        SimUnit* u = a.spawn(c.spec, ground(20, 0));
        b.spawn(kCarrier, ground(0, 0));  // same ids in both worlds
        const int32_t t = a.now();
        std::unique_ptr<UnitHistory> copy(static_cast<UnitHistory*>(u->history()->clone(&b.h.historyWorld())));
        const uint32_t parent = c.missingParent ? 999 : carrier->id();
        copy->attachParent.appendStep(nullptr, 0, t, parent);
        copy->attachBone.appendStep(nullptr, 0, t, std::string("bone_cargo"));
        ASSERT_EQ(b.h.world().nextEntityId(), copy->id());
        SimUnit* r = SimUnit::createFromHistory(&b.h.world(), std::move(copy), u->spec()).get();
        if (!c.missingParent) {
            // The carrier in world b hangs on the loaded unit: a loop.
            SimUnit* bc = b.h.world().getUnit(carrier->id());
            bc->unitHistory().attachParent.appendStep(bc->history(), SimUnit::kAttachParentMask, t, r->id());
        }
        simtest::LogCapture log;
        try {
            r->postLoadFixup(t);
            ADD_FAILURE() << "the load went on";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

// A good recorded attachment comes back with the same values at the load time.
TEST(SimUnitPlacement, LoadedAttachmentIsRestored)
{
    World a, b;
    SimUnit* carrier = a.spawn(kCarrier, ground(0, 0));
    SimUnit* rider = a.spawn(kRider, ground(20, 0));
    b.spawn(kCarrier, ground(0, 0));
    const int32_t t = a.now();
    ASSERT_EQ(rider->attachable()->attachTo(t, carrier->attachable(), "bone_cargo", {1, 0, 0}), 0);
    std::unique_ptr<UnitHistory> copy(static_cast<UnitHistory*>(rider->history()->clone(&b.h.historyWorld())));
    ASSERT_EQ(b.h.world().nextEntityId(), copy->id());
    SimUnit* r = SimUnit::createFromHistory(&b.h.world(), std::move(copy), rider->spec()).get();
    r->postLoadFixup(t);
    ASSERT_TRUE(r->attachable()->isAttached());
    EXPECT_EQ(r->attachable()->parent()->id(), carrier->id());
    EXPECT_EQ(r->attachable()->boneName(), "bone_cargo");
    expectNear(r->unitHistory().pos.sample(float(t)), {1, 0, 0}, "the same offset");
    expectNear(r->getPosition(t), ground(0, 0) + ky::Vec3<float>{0, 1, 5}, "the same place");
    r->attachable()->detach(t);
    rider->attachable()->detach(t);
}

}  // namespace
