// Client beams over real ammo spec files: the beam transform (the model's
// unit Y axis spans S→E, finite at length 0), events held until the spec in
// time order and played at E for "collided", at S otherwise, the two loops
// that start only while fully seen and follow the ends with zero velocity,
// and the army colours of a known and an unknown army.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "UnitTestSupport.h"
#include "ViewpointSupport.h"
#include "client/audio/NullAudioWrapper.h"
#include "client/audio/WorldAudioDriver.h"
#include "client/entities/ClientAmmoSpec.h"
#include "client/entities/ClientBeam.h"
#include "client/game/ClientWorld.h"
#include "ky/ThreadSafeTaskQueue.h"

namespace {

using client::ClientBeam;
using viewpointtest::at;

// Checks a beam's geometry, its waiting events, its two sound loops and its army colours. The
// tests change a beam's state directly and then report the matching bits through stateChanged,
// which is how the beam learns of it. Events go into a time-ordered, capped list until the spec is
// loaded, and settle() is what lets it load. The same list is also tested alone, without a beam.
ky::Vec3<float> apply(const ky::Mat4& m, ky::Vec3<float> p)
{
    const ky::Vec4<float> v = m * ky::Vec4<float>{p.x, p.y, p.z, 1};
    return {v.x, v.y, v.z};
}

// Sets up a world with one white army whose vision the viewer shares, and a spec that has
// responses for "collided" and "fired" but none for "died". Beams run from z 0 to z 10 unless a
// test moves an end.
class ClientBeams : public unit_test::UnitSpecFixture {
protected:
    ClientBeams()
    {
        write("/qv/ammo/lance/lance.json", R"({
            "ammo_type": "AMMO_Beam", "audio_loop": "/SE/Beam/start", "collision_audio": "/SE/Beam/end",
            "events": {"collided": {"audio_cue": "/SE/Beam/hit"}, "fired": {"audio_cue": "/SE/Beam/fire"}}
        })");
        world.mainQueue = &completions;
        world.specLib = lib.get();
        army.id = 100;
        army.index = 0;
        army.primary_color = {255, 255, 255, 255};
        armyEntity = std::make_unique<client::ClientArmy>(world, army);
        world.viewer.visionArmyIds = {100};
    }
    // The beams go first, then the queued tasks are run out while the world and the library they
    // may use still exist.
    ~ClientBeams() override
    {
        beams.clear();
        settle();
    }
    ClientBeam& make(int32_t id, int32_t armyId = 100)
    {
        auto s = std::make_unique<client::BeamState>();
        s->id = id;
        s->specid = "/qv/ammo/lance/lance.json";
        s->army = armyId;
        s->origin = {0, 0, 0};
        s->termination = {0, 0, 10};
        states.push_back(std::move(s));
        beams.push_back(std::make_unique<ClientBeam>(world, *states.back()));
        return *beams.back();
    }
    // The cast is legal because make() created the state as a non-const object; the beam just
    // hands it out as const.
    client::BeamState& state(ClientBeam& b) { return const_cast<client::BeamState&>(b.beamState()); }
    // The flag word must be written before the bit is reported, because the beam reads the word
    // when told of the change.
    void see(ClientBeam& b, uint32_t code)
    {
        state(b).observability_flags.setWord(0, code);
        b.stateChanged(ClientBeam::kObservabilityBit, at(1));
    }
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
    std::vector<std::unique_ptr<client::BeamState>> states;
    std::vector<std::unique_ptr<ClientBeam>> beams;
};

TEST(ClientBeamTransform, TheModelsUnitYAxisSpansTheBeam)
{
    struct Case {
        ky::Vec3<float> s, e;
    };
    // The second beam has length 5 (3 in x, -4 in y), the third points against the model's axis,
    // and the last has length 0, where normalising the direction would divide by zero.
    const Case cases[] = {
        {{0, 0, 0}, {0, 10, 0}}, {{1, 2, 3}, {4, -2, 3}}, {{0, 0, 0}, {0, -5, 0}}, {{5, 5, 5}, {5, 5, 5}},
    };
    for (const Case& c : cases) {
        const ky::Mat4 m = ClientBeam::beamTransform(c.s, c.e);
        for (float f : m.m)
            ASSERT_TRUE(std::isfinite(f)) << c.s.x << " " << c.e.x;
        // The model's axis is 1 long and centred, so -0.5 must land on the start and 0.5 on the
        // end.
        const ky::Vec3<float> lo = apply(m, {0, -0.5f, 0}), hi = apply(m, {0, 0.5f, 0});
        for (auto [got, want] : {std::pair{lo, c.s}, std::pair{hi, c.e}}) {
            EXPECT_NEAR(got.x, want.x, 1e-4f);
            EXPECT_NEAR(got.y, want.y, 1e-4f);
            EXPECT_NEAR(got.z, want.z, 1e-4f);
        }
        // Subtracting the transformed origin removes the translation; what is left has length 1
        // when the beam's length has not scaled its width.
        const ky::Vec3<float> side = apply(m, {1, 0, 0}) - apply(m, {0, 0, 0});
        EXPECT_NEAR(std::sqrt(dot(side, side)), 1.0f, 1e-4f) << "the width is the model's";
    }
}

TEST_F(ClientBeams, EventsWaitInTimeOrderAndPlayAtTheirEnd)
{
    ClientBeam& b = make(1);
    state(b).observability_flags.setWord(0, 4);
    // Sorted, these are Died 10, Fired 20, Collided 30, Fired 30. Died plays nothing, which leaves
    // Fired, Collided, Fired.
    state(b).events.fresh = {{30, AmmoEvent::Collided}, {30, AmmoEvent::Fired}, {10, AmmoEvent::Died},
                             {20, AmmoEvent::Fired}};
    // The spec cannot have arrived yet, since settle() has not run, so all four wait.
    b.stateChanged(ClientBeam::kEventsBit | ClientBeam::kObservabilityBit, at(0.1f));
    EXPECT_EQ(b.pendingEventCount(), 4u);
    settle();
    ASSERT_NE(b.getSpec(), nullptr);
    EXPECT_EQ(b.name(), "/qv/ammo/lance/lance.json");
    EXPECT_EQ(b.pendingEventCount(), 0u);
    ASSERT_EQ(b.playedEvents().size(), 3u) << "died has no response";
    EXPECT_EQ(b.playedEvents()[0].kind, AmmoEvent::Fired);
    EXPECT_EQ(b.playedEvents()[1].kind, AmmoEvent::Collided) << "equal times keep arrival order";
    EXPECT_FLOAT_EQ(b.playedEvents()[1].at.z, 10) << "collided plays at the end";
    EXPECT_FLOAT_EQ(b.playedEvents()[2].at.z, 0) << "the rest at the start";
}

// Events that wait for a spec are capped: of 300 that came in three
// batches the latest 256 wait (the earliest 44, here the only "fired"
// ones, are dropped), with one warning naming the spec; when the spec
// comes, those play.
TEST_F(ClientBeams, WaitingEventsAreCappedKeepingTheLatest)
{
    ClientBeam& b = make(1);
    state(b).observability_flags.setWord(0, 4);
    for (int batch = 0; batch < 3; ++batch) {
        // Without this the earlier batches would be reported and added again.
        state(b).events.fresh.clear();
        for (int i = 1; i <= 100; ++i) {
            const int32_t t = batch * 100 + i;
            // 300 events less the 256 kept is 44, so the times 1 to 44 are marked with a kind that
            // must not turn up later.
            state(b).events.fresh.push_back({t, t <= 44 ? AmmoEvent::Fired : AmmoEvent::Collided});
        }
        b.stateChanged(ClientBeam::kEventsBit | ClientBeam::kObservabilityBit, at(0.1f));
    }
    EXPECT_EQ(b.pendingEventCount(), client::PendingEvents<CurveKey<AmmoEvent>>::kMaxPendingEvents);
    // The batches bring the total to 100, 200 and 300, so the cap is first passed by the third.
    EXPECT_EQ(log.count("events wait for the spec [/qv/ammo/lance/lance.json]; the earliest are dropped"), 1u);
    settle();
    ASSERT_EQ(b.playedEvents().size(), 256u);
    for (const ClientBeam::Played& p : b.playedEvents())
        ASSERT_EQ(p.kind, AmmoEvent::Collided) << "an early event was kept";
}

// The list itself: time order across batches, equal times in arrival
// order, the cap keeping the latest and warning once per list.
TEST(PendingEvents, TimeOrderAndTheCap)
{
    ClientLogCapture log;
    client::PendingEvents<CurveKey<AmmoEvent>> list;
    const std::vector<CurveKey<AmmoEvent>> first = {{30, AmmoEvent::Fired}, {10, AmmoEvent::Died}};
    const std::vector<CurveKey<AmmoEvent>> second = {{30, AmmoEvent::Collided}, {20, AmmoEvent::Fired}};
    list.add(first, "/a.json");
    list.add(second, "/a.json");
    std::vector<int32_t> times;
    for (const auto& k : list.events())
        times.push_back(k.time);
    EXPECT_EQ(times, (std::vector<int32_t>{10, 20, 30, 30}));
    EXPECT_EQ(list.events()[2].value, AmmoEvent::Fired);
    EXPECT_EQ(list.events()[3].value, AmmoEvent::Collided);
    std::vector<CurveKey<AmmoEvent>> many;
    for (int32_t t = 100; t < 700; ++t)
        many.push_back({t, AmmoEvent::Fired});
    // The first call leaves the times 444 to 699. The second adds 100 to 699 again, so the late
    // times are there twice, and the latest 256 entries are 128 times in pairs: 572 to 699.
    list.add(many, "/a.json");
    list.add(many, "/a.json");
    EXPECT_EQ(list.size(), 256u);
    EXPECT_EQ(list.events().front().time, 572) << "the latest kept";
    // Both large batches overflow the list, yet it warns once.
    EXPECT_EQ(log.count("events wait for the spec [/a.json]"), 1u);
    EXPECT_EQ(list.take().size(), 256u);
    EXPECT_TRUE(list.empty());
}

TEST_F(ClientBeams, LoopsStartOnlyWhileSeenAndFollowTheEnds)
{
    ClientBeam& b = make(1);
    // Loads the spec first, so that the loops missing below are due to visibility and not to a
    // spec still on its way.
    settle();
    see(b, 2);
    state(b).termination = {0, 0, 20};
    // The end moves while the beam is unseen; the loop that starts later must already be at 20,
    // not at the original 10.
    b.stateChanged(ClientBeam::kTerminationBit, at(1));
    EXPECT_EQ(b.startLoop(), nullptr) << "not fully seen: nothing starts";
    EXPECT_FALSE(b.isShown());

    see(b, 4);
    ASSERT_NE(b.startLoop(), nullptr);
    ASSERT_NE(b.endLoop(), nullptr);
    EXPECT_TRUE(b.isShown());
    EXPECT_FLOAT_EQ(b.endLoop()->getPosition().z, 20);
    state(b).termination = {0, 0, 30};
    b.stateChanged(ClientBeam::kTerminationBit, at(2));
    EXPECT_FLOAT_EQ(b.endLoop()->getPosition().z, 30);
    // Halfway between the start at 0 and the end at 30.
    EXPECT_FLOAT_EQ(b.render.transform.translation().z, 15) << "centred";

    // Code 3 is below the fully seen 4, so both loops are let go, not just moved or muted.
    see(b, 3);
    EXPECT_EQ(b.startLoop(), nullptr);
    EXPECT_EQ(b.endLoop(), nullptr);
    EXPECT_FALSE(b.isShown());
}

TEST_F(ClientBeams, ArmyColoursOnlyForAKnownArmy)
{
    ClientBeam& known = make(1);
    // No army has id 555, so the beam falls back to black with full alpha, no override and index
    // -1. There is no settle() here: colours and index are set without waiting for the spec.
    ClientBeam& unknown = make(2, 555);
    EXPECT_TRUE(known.particles.overrideColors);
    EXPECT_FLOAT_EQ(known.particles.primaryColor.x, 1.0f);
    EXPECT_EQ(known.armyIndex(), 0);
    EXPECT_FALSE(unknown.particles.overrideColors);
    EXPECT_FLOAT_EQ(unknown.particles.primaryColor.x, 0.0f);
    EXPECT_FLOAT_EQ(unknown.particles.primaryColor.w, 1.0f);
    EXPECT_EQ(unknown.armyIndex(), -1);
}

}  // namespace
