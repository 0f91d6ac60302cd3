// The timescope evaluator over small synthetic worlds: the order in which a
// new viewpoint receives entities and their dependencies, wake-ups around the
// valid range, view culling by camera messages, vision changes, refusals in
// the middle of a send, and what a damaged history must not do (loop the
// dependency stack, recurse through an attach_parent cycle).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "history/AudioVisualEffectHistory.h"
#include "history/BeamHistory.h"
#include "history/BlipHistory.h"
#include "history/DynamicDecalHistory.h"
#include "history/FactoryObjectBindingHistory.h"
#include "history/FeatureHistory.h"
#include "history/OrderHistory.h"
#include "history/PingHistory.h"
#include "history/PlanetHistory.h"
#include "history/ProjectileHistory.h"
#include "history/UnitHistory.h"
#include "trelproto/codec/MessageError.h"
#include "server/history/QVEvaluator.h"
#include "server/history/StreamRecords.h"
#include "server/tests/EvaluatorTestSupport.h"
#include "specs/tests/UnitSpecTestUtil.h"

using evaltest::SentRecord;

namespace {

constexpr uint64_t kUnitPlanetBit = 1ull << 1;
constexpr uint64_t kUnitAttachParentBit = 1ull << 4;
constexpr uint64_t kUnitPosBit = 1ull << 6;
constexpr uint64_t kUnitHealthBit = 1ull << 10;
constexpr uint64_t kUnitEventsBit = 1ull << 18;
constexpr uint64_t kUnitObservabilityBit = 1ull << 20;
constexpr uint32_t kNone = 0xFFFFFFFF;

ky::BitVec bits(std::initializer_list<int> set)
{
    ky::BitVec b;
    for (int i : set) {
        b.reserveWords(i / 32 + 1);
        b.words()[i / 32] |= 1u << (i % 32);
    }
    return b;
}

// Observability codes, one per army index from 0.
ky::BitVec codes(std::initializer_list<uint32_t> perArmy)
{
    ky::BitVec b;
    uint32_t i = 0;
    for (uint32_t c : perArmy) {
        b.reserveWords(int32_t(i / 8) + 1);
        b.words()[i / 8] |= c << ((i % 8) * 4);
        ++i;
    }
    return b;
}

struct Camera {
    uint32_t slot = 0;
    uint32_t planet = 0;
    ky::Vec3<float> pos{0, 0, 1000};  // above the planet, looking down -z
    float slopes[4] = {-1, -1, 1, 1};  // left, bottom, right, top
};

std::vector<uint8_t> cameraMessage(const Camera& c)
{
    historystream::TimescopeCameraMessage m;
    m.culling = true;
    m.slot = c.slot;
    m.cameraOn = true;
    m.planetId = c.planet;
    m.camera = {c.pos.x, c.pos.y, c.pos.z, 0, 0, 0, 1, c.slopes[0], c.slopes[1], c.slopes[2], c.slopes[3], 1, 5000};
    return historystream::timescopeCameraMessage(m);
}

struct QVFixture {
    evaltest::OwningWorld w;
    evaltest::TestViewpoint vp{w.world};

    QVFixture()
    {
        w.world.endOfTime = 10000;
        vp.rangeStart = 0;
        vp.rangeEnd = 1000;
    }

    PlanetHistory& planet()
    {
        auto& p = w.add<PlanetHistory>(0, 0u);
        p.minGroundHeight.appendStep(&p, 1ull << 3, 0, 0.0f);
        p.dead.appendStep(&p, 1ull << 13, 0, false);
        return p;
    }
    // A unit fully observed by army index 0, with health and an event, so
    // that its mirror holds health and events once it is spawned.
    UnitHistory& unit(uint32_t army, uint32_t planet, ky::Vec3<float> pos = {0, 0, 100}, int32_t spawn = 0)
    {
        auto& u = w.add<UnitHistory>(spawn, "", army);
        u.planet.appendStep(&u, kUnitPlanetBit, spawn, planet);
        u.attachParent.appendStep(&u, kUnitAttachParentBit, spawn, kNone);
        u.pos.appendImpulse(&u, kUnitPosBit, spawn, pos);
        u.health.appendImpulse(&u, kUnitHealthBit, spawn, 1.0f);
        u.events.appendEvent(&u, kUnitEventsBit, spawn, UnitEvent(0));
        u.observabilityFlags.appendStep(&u, kUnitObservabilityBit, spawn, codes({4}));
        return u;
    }
    // Forgets the change marks of building the world, as the history
    // server's pass after each copy does.
    void settle()
    {
        for (auto& h : w.held)
            h->mutations().clear();
    }
    void message(QVEvaluator& ev, const std::vector<uint8_t>& bytes)
    {
        trelproto::Reader r(bytes.data(), bytes.size());
        ev.processMessageEx(r);
    }
    // What the history server does after new history was copied in.
    void changePass(QVEvaluator& ev)
    {
        w.world.forEachChangedSince(0, [&](uint32_t, EntityHistory* h) { vp.unmarkChanged(*h); });
        ev.processHistoryChanges();
        for (auto& h : w.held)
            h->mutations().clear();
    }
    std::vector<uint32_t> spawnOrder() const
    {
        std::vector<uint32_t> ids;
        for (const auto& r : vp.sent)
            if (r.kind == SentRecord::Spawn)
                ids.push_back(r.id);
        return ids;
    }
};

}  // namespace

TEST(QVEvaluatorTest, ArmyAndPlanetsReachANewViewpointBeforeTheEntity)
{
    // Each world lists its entities so that the dependent one is triaged
    // last and so served first: without the dependency stack it would go out
    // before what it needs.
    struct Case {
        const char* name;
        std::function<void(QVFixture&)> build;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"unit", [](QVFixture& f) {
             f.w.addArmy(0);
             f.planet();
             auto& second = f.planet();
             auto& u = f.unit(0, 1);
             u.planet.appendStep(&u, kUnitPlanetBit, 500, second.id());  // drives onto a second planet
         }, {0, 1, 2, 3}},
        {"feature", [](QVFixture& f) {
             f.planet();
             f.w.add<FeatureHistory>(0, "", 0u, ky::Vec3<float>{0, 0, 100}, ky::Quat<float>{0, 0, 0, 1});
         }, {0, 1}},
        {"blip", [](QVFixture& f) {
             f.w.addArmy(0);
             auto& b = f.w.add<BlipHistory>(0, 0u, 0u);
             b.pos.appendImpulse(&b, 1ull << 2, 0, ky::Vec3<float>{1, 2, 3});
         }, {0, 1}},
    };
    for (const Case& c : cases) {
        QVFixture f;
        c.build(f);
        QVEvaluator ev(f.vp, nullptr, {});
        ev.setVisionBits(bits({0}));
        ev.update(0);
        EXPECT_EQ(f.spawnOrder(), c.expected) << c.name;
        EXPECT_EQ(f.vp.flushes, 1) << c.name;
        // Everything went out once; the next update has nothing to send.
        f.vp.sent.clear();
        ev.update(0);
        EXPECT_TRUE(f.vp.sent.empty()) << c.name;
    }
}

TEST(QVEvaluatorTest, DamagedIdsNeitherLoopNorBlockTheSend)
{
    // A unit whose army id names a unit, whose planet names an army, and one
    // that names itself: none of those is a dependency of its kind.
    QVFixture f;
    f.w.addArmy(0);
    UnitHistory& a = f.unit(0, 0);   // planet id 0 is the army
    UnitHistory& b = f.unit(a.id(), kNone);
    UnitHistory& c = f.unit(3, kNone);  // its own id
    ASSERT_EQ(c.id(), 3u);
    QVEvaluator ev(f.vp, nullptr, {});
    ev.setVisionBits(bits({0}));
    ev.update(0);
    EXPECT_EQ(f.vp.sent.size(), 4u);
    for (uint32_t id : {a.id(), b.id(), c.id()})
        EXPECT_TRUE(f.vp.isSpawned(id)) << id;
}

TEST(QVEvaluatorTest, EntitiesOutsideTheRangeWaitForIt)
{
    QVFixture f;
    f.w.addArmy(0);
    UnitHistory& late = f.unit(0, kNone, {0, 0, 100}, 2500);
    UnitHistory& gone = f.unit(0, kNone);
    late.health.appendImpulse(&late, kUnitHealthBit, 2600, 0.5f);
    QVEvaluator ev(f.vp, nullptr, {});
    ev.setVisionBits(bits({0}));
    ev.update(0);
    EXPECT_FALSE(f.vp.isSpawned(late.id()));
    EXPECT_FALSE(ev.isPending(late.id()));
    EXPECT_TRUE(f.vp.isSpawned(gone.id()));

    // The range reaches the late unit's spawn.
    f.vp.rangeEnd = 3000;
    f.vp.sent.clear();
    ev.update(0);
    EXPECT_EQ(f.spawnOrder(), std::vector<uint32_t>{late.id()});

    // The other unit retires at 1500; the client learns it, then the range
    // moves past it: nothing more goes out while the range stays there.
    gone.setRetireTime(1500);
    gone.markChanged();
    gone.noteMutation(1500, kHistoryEndOfTime, 1);
    f.changePass(ev);
    ev.update(0);
    EXPECT_EQ(f.vp.mirror(gone.id())->retireTime(), 1500);
    f.vp.rangeStart = 4000;
    f.vp.rangeEnd = 6000;
    f.vp.sent.clear();
    for (int i = 0; i < 3; ++i)
        ev.update(0);
    EXPECT_TRUE(f.vp.sent.empty());
    EXPECT_FALSE(ev.isPending(gone.id()));
    // Back before its retirement it is looked at again, and the client,
    // which has it all, is sent nothing.
    f.vp.rangeStart = 1000;
    ev.update(0);
    EXPECT_TRUE(f.vp.sent.empty());
}

TEST(QVEvaluatorTest, ChangesOffCameraWaitUntilACameraSeesThem)
{
    QVFixture f;
    f.w.addArmy(0);
    PlanetHistory& p = f.planet();
    UnitHistory& near = f.unit(0, p.id(), {0, 0, 100});
    UnitHistory& far = f.unit(0, p.id(), {4000, 0, 100});
    f.settle();
    QVEvaluator ev(f.vp, nullptr, {});
    ev.setVisionBits(bits({0}));
    Camera cam;
    cam.planet = p.id();
    f.message(ev, cameraMessage(cam));
    ev.update(0);
    ASSERT_TRUE(f.vp.isSpawned(near.id()) && f.vp.isSpawned(far.id()));  // spawns are never held back

    // Both move a little; only the one in view is sent.
    for (UnitHistory* u : {&near, &far}) {
        const ky::Vec3<float> at = u->pos.sample(500);
        u->pos.appendSegment(u, kUnitPosBit, 500, at, 900, {at.x + 5, at.y, at.z});
    }
    f.changePass(ev);
    f.vp.sent.clear();
    ev.update(0);
    EXPECT_EQ(f.vp.sentIds(), std::vector<uint32_t>{near.id()});
    EXPECT_TRUE(ev.isPending(far.id()));
    f.vp.sent.clear();
    ev.update(0);
    EXPECT_TRUE(f.vp.sent.empty());

    // A second camera over the far unit brings it into view.
    Camera second = cam;
    second.slot = 3;
    second.pos = {4000, 0, 1000};
    f.message(ev, cameraMessage(second));
    ev.update(0);
    EXPECT_EQ(f.vp.sentIds(), std::vector<uint32_t>{far.id()});

    // Switching slot 3 off leaves slot 0 in effect.
    std::vector<uint8_t> off{1};
    trelproto::writeVarUInt32(off, 3);
    f.message(ev, off);
    ASSERT_EQ(ev.cameraSlots().size(), 4u);
    EXPECT_FALSE(ev.cameraSlots()[3].active);
    EXPECT_TRUE(ev.cameraSlots()[0].active);
    for (UnitHistory* u : {&near, &far}) {
        const ky::Vec3<float> at = u->pos.sample(900);
        u->pos.appendSegment(u, kUnitPosBit, 900, at, 1000, {at.x + 1, at.y, at.z});
    }
    f.changePass(ev);
    f.vp.sent.clear();
    ev.update(0);
    EXPECT_EQ(f.vp.sentIds(), std::vector<uint32_t>{near.id()});

    // Culling off: everything counts as in view until it is switched on.
    f.message(ev, {0});
    EXPECT_FALSE(ev.viewCullingEnabled());
    f.vp.sent.clear();
    ev.update(0);
    EXPECT_EQ(f.vp.sentIds(), std::vector<uint32_t>{far.id()});
}

TEST(QVEvaluatorTest, MalformedCameraMessagesChangeNothing)
{
    // Each throws the reader's error, which fails the client's viewpoint;
    // the evaluator keeps what it had.
    QVFixture f;
    f.planet();
    QVEvaluator ev(f.vp, nullptr, {});
    Camera beyond;
    beyond.slot = historystream::kMaxTimescopeCameras;
    EXPECT_THROW(f.message(ev, cameraMessage(beyond)), net::MessageMalformed);
    std::vector<uint8_t> huge{1, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};  // slot 2^32 - 1, switched off
    EXPECT_THROW(f.message(ev, huge), net::MessageMalformed);
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        Camera c;
        c.slopes[2] = bad;
        EXPECT_THROW(f.message(ev, cameraMessage(c)), net::MessageMalformed);
    }
    std::vector<uint8_t> cut = cameraMessage(Camera{});
    cut.resize(cut.size() - 3);
    EXPECT_THROW(f.message(ev, cut), net::MessageShort);
    EXPECT_TRUE(ev.cameraSlots().empty());
    EXPECT_TRUE(ev.viewCullingEnabled());
}

TEST(QVEvaluatorTest, AttachParentCycleCountsAsVisible)
{
    // Two units carry each other, off every camera: the walk is cut and the
    // change counts as visible instead of recursing without end.
    QVFixture f;
    f.w.addArmy(0);
    PlanetHistory& p = f.planet();
    UnitHistory& a = f.unit(0, p.id(), {4000, 0, 100});
    UnitHistory& b = f.unit(0, p.id(), {4000, 0, 100});
    UnitHistory& free = f.unit(0, p.id(), {4000, 0, 100});
    f.settle();
    QVEvaluator ev(f.vp, nullptr, {});
    ev.setVisionBits(bits({0}));
    Camera cam;
    cam.planet = p.id();
    f.message(ev, cameraMessage(cam));
    ev.update(0);
    a.attachParent.appendStep(&a, kUnitAttachParentBit, 200, b.id());
    b.attachParent.appendStep(&b, kUnitAttachParentBit, 200, a.id());
    // The same change for a unit that rides nothing: off camera, it waits.
    free.attachParent.appendStep(&free, kUnitAttachParentBit, 200, 0xFFFFFFFEu);
    f.changePass(ev);
    f.vp.sent.clear();
    ev.update(0);
    std::vector<uint32_t> ids = f.vp.sentIds();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint32_t>{a.id(), b.id()}));
    EXPECT_TRUE(ev.isPending(free.id()));
}

TEST(QVEvaluatorTest, VisionChangesRetriageOnlyWhenTheBitsDiffer)
{
    QVFixture f;
    f.w.addArmy(0);
    f.w.addArmy(1);
    UnitHistory& u = f.unit(0, kNone);
    QVEvaluator ev(f.vp, nullptr, {});
    ev.setVisionBits(bits({0}));
    ev.update(0);
    EXPECT_FALSE(ev.isPending(u.id()));
    ky::BitVec same = bits({0});
    same.reserveWords(4);  // trailing zero words do not make a difference
    ev.setVisionBits(same);
    EXPECT_FALSE(ev.isPending(u.id()));
    ev.setVisionBits(bits({0, 1}));
    for (uint32_t id = 0; id < 3; ++id)
        EXPECT_TRUE(ev.isPending(id)) << id;
}

TEST(QVEvaluatorTest, ARefusedRecordLeavesTheRestForTheNextUpdate)
{
    QVFixture f;
    f.w.addArmy(0);
    for (int i = 0; i < 4; ++i)
        f.unit(0, kNone, {float(i), 0, 100});
    QVEvaluator ev(f.vp, nullptr, {});
    ev.setVisionBits(bits({0}));
    f.vp.acceptBudget = 2;
    ev.update(0);
    EXPECT_EQ(f.vp.sent.size(), 2u);
    EXPECT_EQ(f.vp.flushes, 1);  // flushed also when the send phase ended early
    f.vp.acceptBudget = -1;
    ev.update(0);
    EXPECT_EQ(f.vp.sent.size(), 5u);
    std::vector<uint32_t> ids = f.vp.sentIds();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
}

namespace {

struct MaskCase {
    const char* name;
    std::function<EntityHistory&(QVFixture&, const ky::BitVec& codes)> make;
    uint32_t code;  // army 0's code; 0xFF: a key with no stored codes
    bool held;
    uint64_t expected;
};

template <class H> EntityHistory& withCodes(H& h, const ky::BitVec& c)
{
    h.observabilityFlags.appendStep(&h, 0, 0, c);
    return h;
}

}  // namespace

TEST(QVEvaluatorTest, EncodeMasksByKindCodeAndHolding)
{
    auto unit = [](QVFixture& f, const ky::BitVec& c) -> EntityHistory& {
        auto& u = f.w.add<UnitHistory>(0, "", 0u);
        u.observabilityFlags.appendStep(&u, kUnitObservabilityBit, 0, c);
        return u;
    };
    auto projectile = [](QVFixture& f, const ky::BitVec& c) -> EntityHistory& {
        auto& p = f.w.add<ProjectileHistory>(0, "", 0u);
        p.observabilityFlags.appendStep(&p, 1ull << 9, 0, c);
        return p;
    };
    auto beam = [](QVFixture& f, const ky::BitVec& c) -> EntityHistory& {
        auto& b = f.w.add<BeamHistory>(0, "", 0u, 0u);
        b.observabilityFlags.appendStep(&b, 1ull << 4, 0, c);
        return b;
    };
    auto feature = [](QVFixture& f, const ky::BitVec& c) -> EntityHistory& {
        auto& h = f.w.add<FeatureHistory>(0, "", 0u, ky::Vec3<float>{}, ky::Quat<float>{0, 0, 0, 1});
        h.observabilityFlags.appendStep(&h, 1ull << 5, 0, c);
        return h;
    };
    auto decal = [](QVFixture& f, const ky::BitVec& c) -> EntityHistory& {
        auto& h = f.w.add<DynamicDecalHistory>(0, "", 0u, ky::Vec3<float>{}, ky::Quat<float>{0, 0, 0, 1}, 0u);
        h.observabilityFlags.appendStep(&h, 1ull << 1, 0, c);
        return h;
    };
    auto effect = [](QVFixture& f, const ky::BitVec& c) -> EntityHistory& {
        auto& h = f.w.add<AudioVisualEffectHistory>(0, "", 0u, 0u);
        h.observabilityFlags.appendStep(&h, 1ull << 4, 0, c);
        return h;
    };
    const MaskCase cases[] = {
        {"unit seen", unit, 4, false, 0xFFFFFFFFFF},
        {"unit seen, flag", unit, 12, false, 0xFFFFFFFFFF},
        {"unit glimpsed", unit, 1, false, 0x100000},
        {"unit unseen, held", unit, 0, true, 0x100001},
        {"unit unseen", unit, 0, false, 0},
        {"unit level 5, held", unit, 5, true, 0x1400F7},
        {"unit level 5", unit, 5, false, 0},
        {"unit flag without level 4", unit, 9, true, 0},
        {"unit level 6", unit, 6, true, 0},
        {"unit beyond the codes, held", unit, 0xFF, true, 0x100001},
        {"projectile seen", projectile, 4, false, 0x3FFF},
        {"projectile flag, level 2", projectile, 10, true, 0},
        {"projectile unseen, held", projectile, 0, true, 0x201},
        {"beam flag, level 2", beam, 10, false, 0x1F},
        {"beam unseen, held", beam, 0, true, 0x11},
        {"beam glimpsed", beam, 2, true, 0},
        {"feature unseen, not held", feature, 0, false, 0x1},
        {"feature unseen, held", feature, 0, true, 0x21},
        {"feature flag ignored", feature, 9, true, 0x21},
        {"feature level 5", feature, 5, true, 0x61},
        {"feature seen", feature, 4, true, 0x7F},
        {"decal seen", decal, 4, false, 0x3},
        {"decal unseen, held", decal, 0, true, 0x3},
        {"effect unseen, held", effect, 0, true, 0x11},
        {"effect seen", effect, 12, false, 0x1F},
    };
    for (const MaskCase& c : cases) {
        QVFixture f;
        f.w.addArmy(0);
        f.w.addArmy(1);
        EntityHistory& h = c.make(f, c.code == 0xFF ? ky::BitVec() : codes({c.code, 4}));
        QVEvaluator ev(f.vp, nullptr, {});
        ev.setVisionBits(bits({0}));
        if (c.held) {
            ASSERT_TRUE(f.vp.sendHistory(h.id(), ~uint64_t(0), 0, 1000) && f.vp.isSpawned(h.id())) << c.name;
        }
        const EncodeMaskInfo info = ev.calculateEncodeMaskInfo(h, 100);
        EXPECT_EQ(info.mask, c.expected) << c.name;
        EXPECT_EQ(info.start, 0) << c.name;
        EXPECT_EQ(info.end, kHistoryEndOfTime) << c.name;
    }
}

TEST(QVEvaluatorTest, FixedMasksAndStretches)
{
    QVFixture f;
    ArmyHistory& seen = f.w.addArmy(0);
    ArmyHistory& unseen = f.w.addArmy(1);
    PlanetHistory& planet = f.planet();
    auto& ping = f.w.add<PingHistory>(0, "", unseen.id(), planet.id(), ky::Vec3<float>{}, codes({4}));
    auto& hiddenPing = f.w.add<PingHistory>(0, "", unseen.id(), planet.id(), ky::Vec3<float>{}, codes({1}));
    auto& armylessPing = f.w.add<PingHistory>(0, "", kNone, planet.id(), ky::Vec3<float>{}, codes({}));
    auto& ourBlip = f.w.add<BlipHistory>(0, unseen.id(), seen.id());
    auto& theirBlip = f.w.add<BlipHistory>(0, seen.id(), unseen.id());
    auto& binding = f.w.add<FactoryObjectBindingHistory>(0, 0u, 1u, uint8_t(0));
    auto& keyless = f.w.add<FeatureHistory>(0, "", planet.id(), ky::Vec3<float>{}, ky::Quat<float>{0, 0, 0, 1});
    QVEvaluator ev(f.vp, nullptr, {});
    ev.setVisionBits(bits({0}));
    const std::pair<EntityHistory*, uint64_t> fixed[] = {
        {&seen, 0x7FFFFFF}, {&unseen, 0x7FFFFFF}, {&planet, 0x1FFFF}, {&ping, 0x1}, {&hiddenPing, 0},
        {&armylessPing, 0x1}, {&ourBlip, 0x7}, {&theirBlip, 0}, {&binding, 0},
        {&keyless, 0x1},  // no observability key: code 0 throughout
    };
    for (const auto& [h, mask] : fixed) {
        for (int32_t t : {0, 5000}) {
            const EncodeMaskInfo info = ev.calculateEncodeMaskInfo(*h, t);
            EXPECT_EQ(info.mask, mask) << "entity " << h->id();
            EXPECT_LE(info.start, t);
            EXPECT_EQ(info.end, kHistoryEndOfTime);
        }
    }

    // Observability stretches: before the first key, between keys, after the last.
    auto& u = f.w.add<UnitHistory>(0, "", seen.id());
    u.observabilityFlags.appendStep(&u, kUnitObservabilityBit, 500, codes({1}));
    u.observabilityFlags.appendStep(&u, kUnitObservabilityBit, 900, codes({4}));
    struct Stretch {
        int32_t t, start, end;
        uint64_t mask;
    };
    for (const Stretch& s : {Stretch{100, 100, 499, 0x100000}, Stretch{600, 500, 899, 0x100000},
                             Stretch{900, 900, kHistoryEndOfTime, 0xFFFFFFFFFF}}) {
        const EncodeMaskInfo info = ev.calculateEncodeMaskInfo(u, s.t);
        EXPECT_EQ(info.start, s.start) << s.t;
        EXPECT_EQ(info.end, s.end) << s.t;
        EXPECT_EQ(info.mask, s.mask) << s.t;
    }
}

TEST(QVEvaluatorTest, BecomingObservableAndCriticalChanges)
{
    QVFixture f;
    f.w.addArmy(0);
    ArmyHistory& other = f.w.addArmy(1);
    QVEvaluator ev(f.vp, nullptr, {});
    ev.setVisionBits(bits({0}));
    // A key the vision army cannot observe, then one with this code.
    const std::pair<uint32_t, bool> observable[] = {{12, true}, {4, true}, {8, true}, {5, false}, {3, false}};
    for (const auto& [code, expected] : observable) {
        StepCurve<ky::BitVec> curve;
        auto& holder = f.w.add<UnitHistory>(0, "", 0u);
        holder.observabilityFlags.appendStep(&holder, kUnitObservabilityBit, 0, codes({0}));
        holder.observabilityFlags.appendStep(&holder, kUnitObservabilityBit, 500, codes({code}));
        EXPECT_EQ(ev.becomesObservable(holder.observabilityFlags, 0, 1000), expected) << code;
        // Already observable when the window opens: nothing becomes observable.
        EXPECT_FALSE(ev.becomesObservable(holder.observabilityFlags, 600, 1000)) << code;
    }

    // Planets are always critical, pings of an army seen or unknown too, a
    // retire time the client lacks for any kind.
    PlanetHistory& planet = f.planet();
    auto& ping = f.w.add<PingHistory>(0, "", other.id(), planet.id(), ky::Vec3<float>{}, codes({}));
    auto& strangerPing = f.w.add<PingHistory>(0, "", 77u, planet.id(), ky::Vec3<float>{}, codes({}));
    auto& order = f.w.add<OrderHistory>(0, OrderKind(0), planet.id(), 0u);
    ev.processHistoryChanges();
    for (EntityHistory* h : {static_cast<EntityHistory*>(&planet), static_cast<EntityHistory*>(&ping),
                             static_cast<EntityHistory*>(&strangerPing), static_cast<EntityHistory*>(&order)})
        ASSERT_TRUE(f.vp.sendHistory(h->id(), ~uint64_t(0), 0, 1000));
    QVEvaluator::TrackedEntity record;
    EXPECT_TRUE(ev.isCritical(record, planet, *f.vp.mirror(planet.id()), 0, 1000));
    EXPECT_FALSE(ev.isCritical(record, ping, *f.vp.mirror(ping.id()), 0, 1000));  // army 1 is not a vision army
    EXPECT_TRUE(ev.isCritical(record, strangerPing, *f.vp.mirror(strangerPing.id()), 0, 1000));
    EXPECT_FALSE(ev.isCritical(record, order, *f.vp.mirror(order.id()), 0, 1000));
    order.setRetireTime(800);
    EXPECT_TRUE(ev.isCritical(record, order, *f.vp.mirror(order.id()), 0, 1000));
}

TEST(QVEvaluatorTest, MissingSpecsGiveTheDefaultRadii)
{
    // No spec library: features, units and projectiles fall back to 10, 50
    // and 20, and a projectile to no notifications. The radius shows in the
    // culling test: an entity just beyond the frustum's right plane is seen
    // while its cube (its sphere, for a feature) reaches in. The camera looks
    // down from z = 1000 with slopes of 1: at height z the right edge lies
    // at x = 1000 - z.
    QVFixture f;
    PlanetHistory& planet = f.planet();
    QVEvaluator ev(f.vp, nullptr, {});
    Camera cam;
    cam.planet = planet.id();
    f.message(ev, cameraMessage(cam));
    auto& unit = f.unit(0, planet.id(), {990, 0, 100});     // cube down to z 50, where the edge is at 950
    auto& farUnit = f.unit(0, planet.id(), {1010, 0, 100});
    auto projectileAt = [&](float x) -> ProjectileHistory& {
        auto& p = f.w.add<ProjectileHistory>(0, "", 0u);
        p.planet.appendStep(&p, 1ull << 1, 0, planet.id());
        p.attachParent.appendStep(&p, 1ull << 4, 0, kNone);
        p.pos.appendImpulse(&p, 1ull << 6, 0, ky::Vec3<float>{x, 0, 100});
        return p;
    };
    auto& projectile = projectileAt(935);  // cube down to z 80: edge at 920
    auto& farProjectile = projectileAt(945);
    auto featureAt = [&](float x) -> FeatureHistory& {
        return f.w.add<FeatureHistory>(0, "", planet.id(), ky::Vec3<float>{x, 0, 100}, ky::Quat<float>{0, 0, 0, 1});
    };
    auto& feature = featureAt(910);  // 7.1 beyond the plane
    auto& farFeature = featureAt(920);  // 14.1 beyond
    ev.processHistoryChanges();
    auto culled = [&](EntityHistory& h) {
        return ev.isCulled(*ev.record(h.id()), h, 0, 1000);
    };
    EXPECT_FALSE(culled(unit));
    EXPECT_TRUE(culled(farUnit));
    EXPECT_FALSE(culled(projectile));
    EXPECT_TRUE(culled(farProjectile));
    EXPECT_FALSE(culled(feature));
    EXPECT_TRUE(culled(farFeature));
    EXPECT_EQ(ev.getSpecInfo(projectile)->flag(), 0);
    EXPECT_EQ(ev.getSpecInfo(unit), ev.getSpecInfo(farUnit));  // one per spec id
}

TEST(QVEvaluatorTest, SpecValuesAreReadOnceAndAgainAfterAChange)
{
    spectest::SpecFixture specs;
    specs.write("qv/units/scout.json", R"({"unit_types": ["UNITTYPE_Mobile"], "influence_radius": 77})");
    specs.write("qv/ammo/flare.json", R"({"influence_radius": 5, "has_notifications": true})");
    QVFixture f;
    auto& unit = f.w.add<UnitHistory>(0, "/qv/units/scout.json", 0u);
    auto& twin = f.w.add<UnitHistory>(0, "/qv/units/scout.json", 0u);
    auto& flare = f.w.add<ProjectileHistory>(0, "/qv/ammo/flare.json", 0u);
    auto& lost = f.w.add<UnitHistory>(0, "/qv/units/missing.json", 0u);
    QVEvaluator ev(f.vp, specs.lib.get(), {});
    CachedSpecInfo* info = ev.getSpecInfo(unit);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info, ev.getSpecInfo(twin));
    EXPECT_EQ(info->radius(), 77);
    EXPECT_EQ(ev.getSpecInfo(flare)->radius(), 5);
    EXPECT_EQ(ev.getSpecInfo(flare)->flag(), 1);
    EXPECT_EQ(ev.getSpecInfo(lost)->radius(), 50);

    // A mod rewrites the unit: the notice reaches the evaluator's queue, which
    // its next pass runs on the worker; the value is read anew after it.
    specs.change("qv/units/scout.json", R"({"unit_types": ["UNITTYPE_Mobile"], "influence_radius": 12})");
    EXPECT_EQ(info->radius(), 77);  // not before the evaluator's own queue runs
    ev.processHistoryChanges();
    EXPECT_EQ(info->radius(), 12);
}

TEST(QVEvaluatorTest, ARefusedSpawnIsResentOffCamera)
{
    // An entity off every camera whose first spawn a full pipe refuses: the
    // next update sends it anyway, since what the client does not hold yet is
    // never held back by the cameras. The feature is the sharper case: unseen
    // and not held it sends only its retire time, which the mirror made from
    // its header already equals.
    struct Case {
        const char* what;
        std::function<EntityHistory&(QVFixture&, uint32_t planet)> add;
        int64_t acceptedFirst;  // its dependencies, which go before it
    };
    const Case cases[] = {
        {"enemy unit seen by a vision army",
         [](QVFixture& f, uint32_t planet) -> EntityHistory& { return f.unit(1, planet, {4000, 0, 100}); },
         2},
        {"unseen feature",
         [](QVFixture& f, uint32_t planet) -> EntityHistory& {
             return f.w.add<FeatureHistory>(0, "", planet, ky::Vec3<float>{4000, 0, 100}, ky::Quat<float>{0, 0, 0, 1});
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVFixture f;
        f.w.addArmy(0);
        f.w.addArmy(1);
        PlanetHistory& p = f.planet();
        EntityHistory& e = c.add(f, p.id());
        f.settle();
        QVEvaluator ev(f.vp, nullptr, {});
        ev.setVisionBits(bits({0}));
        Camera cam;
        cam.planet = p.id();
        f.message(ev, cameraMessage(cam));
        f.vp.acceptBudget = c.acceptedFirst;
        ev.update(0);
        ASSERT_FALSE(f.vp.isSpawned(e.id()));
        f.vp.acceptBudget = -1;
        ev.update(0);
        EXPECT_TRUE(f.vp.isSpawned(e.id()));
        ev.update(0);
        EXPECT_TRUE(f.vp.isSpawned(e.id()));
    }
}

TEST(QVEvaluatorTest, ARangeThatOnlyGrowsFollowsChangesPastItsOldEnd)
{
    // The play head stays at 0 while the far end follows the live end of
    // time: each step the sim writes past the old end, the change pass runs,
    // and the range grows to the new end. The client's copy must equal the
    // world over the whole range after every update, also for a retire time
    // written past the end of time, which the range reaches only later.
    struct Case {
        const char* what;
        int32_t lag;  // how far the range end stays behind the end of time
    };
    for (const Case& c : {Case{"range at the end of time", 0}, Case{"range behind the end of time", 300}}) {
        SCOPED_TRACE(c.what);
        QVFixture f;
        f.w.addArmy(0);
        PlanetHistory& p = f.planet();
        UnitHistory& u = f.unit(0, p.id());
        UnitHistory& idle = f.unit(0, p.id(), {50, 0, 100});
        f.w.world.endOfTime = 1000;
        f.vp.rangeEnd = 1000 - c.lag;
        f.settle();
        QVEvaluator ev(f.vp, nullptr, {});
        ev.setVisionBits(bits({0}));
        f.message(ev, {0});  // culling off: only the range decides
        ev.update(0);
        for (int32_t end = 1000; end < 8000; end += 1000) {
            const int32_t next = end + 1000;
            u.health.appendImpulse(&u, kUnitHealthBit, end + 400, 1.0f - float(end) / 10000);
            u.pos.appendSegment(&u, kUnitPosBit, end + 100, u.pos.sample(end + 100), end + 900,
                                {float(end) / 100, 0, 100});
            if (end == 2000)
                idle.health.appendImpulse(&idle, kUnitHealthBit, end + 50, 0.5f);
            // A wreck's history retires a tick past the end of time it was
            // written at.
            if (end == 4000) {
                idle.setRetireTime(next + 100);
                idle.markChanged();
                idle.noteMutation(next + 100, kHistoryEndOfTime, kRetireTimeBit);
            }
            f.w.world.endOfTime = next;
            f.changePass(ev);
            f.vp.rangeEnd = next - c.lag;
            ev.update(0);
            ev.update(0);
            for (UnitHistory* h : {&u, &idle}) {
                const EntityHistory* m = f.vp.mirror(h->id());
                ASSERT_TRUE(m);
                EXPECT_EQ(h->earliestDifference(*m, h->allFieldsMask(), 0, f.vp.rangeEnd), -1)
                    << "entity " << h->id() << ", range [0, " << f.vp.rangeEnd << "]";
            }
        }
    }
}

TEST(QVEvaluatorTest, AnUpdateCarriesWhatADeltaOfEveryFieldWould)
{
    // The send asks only for the fields triage found differing: each update
    // must be, byte for byte, the record of a delta of the whole encode mask
    // against the mirror as it stood, whichever fields changed.
    struct Case {
        const char* what;
        std::function<void(UnitHistory&, int32_t)> change;
    };
    const Case cases[] = {
        {"health alone", [](UnitHistory& u, int32_t t) { u.health.appendImpulse(&u, kUnitHealthBit, t, 0.25f); }},
        {"health and a move",
         [](UnitHistory& u, int32_t t) {
             u.health.appendImpulse(&u, kUnitHealthBit, t, 0.5f);
             u.pos.appendSegment(&u, kUnitPosBit, t, u.pos.sample(t), t + 300, {7, 0, 100});
         }},
        {"an event and a field's first key",
         [](UnitHistory& u, int32_t t) {
             u.events.appendEvent(&u, kUnitEventsBit, t, UnitEvent(2));
             u.builtFrac.appendImpulse(&u, 1ull << 12, t, 1.0f);
         }},
        // Past the range's end (1000), yet the keys inside it change: the
        // new key closes the segment the spawn's key began.
        {"a move past the range's end",
         [](UnitHistory& u, int32_t) {
             u.pos.appendSegment(&u, kUnitPosBit, 1500, u.pos.sample(1500), 1800, {7, 0, 100});
         }},
        {"the retire time", [](UnitHistory& u, int32_t t) {
             u.setRetireTime(t);
             u.markChanged();
             u.noteMutation(t, kHistoryEndOfTime, kRetireTimeBit);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVFixture f;
        f.w.addArmy(0);
        PlanetHistory& p = f.planet();
        UnitHistory& u = f.unit(0, p.id());
        f.settle();
        QVEvaluator ev(f.vp, nullptr, {});
        ev.setVisionBits(bits({0}));
        f.message(ev, {0});
        ev.update(0);
        ASSERT_TRUE(f.vp.isSpawned(u.id()));

        c.change(u, 400);
        f.changePass(ev);
        std::unique_ptr<EntityHistory> before(f.vp.mirror(u.id())->clone(nullptr));
        f.vp.sent.clear();
        ev.update(0);

        std::vector<uint8_t> delta;
        const uint64_t mask = u.writeDelta(*before, 0xFFFFFFFFFF, f.vp.rangeStart, f.vp.rangeEnd, delta, nullptr);
        ASSERT_NE(mask, 0u);
        std::vector<uint8_t> expected{3};
        trelproto::writeVarUInt32(expected, u.id());
        trelproto::writeVarUInt64(expected, mask);
        expected.insert(expected.end(), delta.begin(), delta.end());
        ASSERT_EQ(f.vp.sent.size(), 1u);
        EXPECT_EQ(f.vp.sent[0].bytes, expected);
        EXPECT_EQ(f.vp.sent[0].mask, mask);
    }
}
