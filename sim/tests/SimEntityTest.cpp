// The SimEntity base in a real world: registration and ids, counted tick
// requests and handles, the unrequest failure line, StatusFlag and
// Reclaimable on real history curves.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "SimTestSupport.h"
#include "history/UnitHistory.h"
#include "sim/testing/SimHarness.h"
#include "sim/world/Reclaimable.h"
#include "sim/world/StatusFlag.h"

namespace {

// The tests below expect the first entity added to get id 0 and the history table to hold exactly
// the entities they add, so the world has to start without armies.
SimHarnessOptions emptyWorld()
{
    SimHarnessOptions o;
    o.armies = 0;
    return o;
}

// Counts how often the pointer occurs instead of whether it is there, so an entity listed twice in
// a phase shows up as 2.
int listCount(SimWorld& w, TickPhase p, SimEntity* e)
{
    return int(std::count(w.tickLists[int(p)].begin(), w.tickLists[int(p)].end(), e));
}

TEST(SimEntity, RegistersWithDenseIdsFromTheHistoryWorld)
{
    SimHarness h(emptyWorld());
    SimTestEntity* a = h.addEntity(0);
    SimTestEntity* b = h.addEntity(1);
    EXPECT_EQ(a->id(), 0u);
    EXPECT_EQ(b->id(), 1u);
    EXPECT_EQ(h.historyWorld().tableSize(), 2u);
    // The id is the key in both the history table and the world's lookup. One past the last id,
    // here 2, gives null.
    EXPECT_EQ(h.historyWorld().history(1), b->history());
    EXPECT_EQ(h.world().getEntity(1), b);
    EXPECT_EQ(h.world().getEntity(2), nullptr);
    // The id 1 does exist, so null here comes from the entity's class. Its history type alone,
    // UnitHistory::kType as checked below, does not make it a unit.
    EXPECT_EQ(h.world().getUnit(1), nullptr) << "a test entity is no unit";
    ASSERT_EQ(h.world().liveEntities.size(), 2u);
    EXPECT_EQ(h.world().liveEntities[0].get(), a);
    EXPECT_EQ(b->type(), UnitHistory::kType);
    EXPECT_EQ(h.world().nextEntityId(), 2u);
}

TEST(SimEntity, TwoTickHandlesShareOneEntry)
{
    SimHarness h(emptyWorld());
    SimTestEntity* e = h.addEntity(0);
    ASSERT_EQ(listCount(h.world(), TickPhase::Execute, e), 1) << "the entity's own request";
    // Gives back the request the entity starts with, so that the handles below count up from zero.
    e->unrequestTick(TickPhase::Execute);
    ASSERT_EQ(listCount(h.world(), TickPhase::Execute, e), 0);

    // Each handle adds one request, but only the step from 0 to 1 adds a list entry and only the
    // step from 1 to 0 removes it. The counter goes 0, 1, 2, 1, 0 while the entries go 0, 1, 1, 1,
    // 0.
    ky::Ref<EntityTickHandle> first = EntityTickHandle::create(e);
    ky::Ref<EntityTickHandle> second = EntityTickHandle::create(e);
    EXPECT_EQ(first->phase(), TickPhase::Execute);
    EXPECT_EQ(e->tickRequests(TickPhase::Execute), 2);
    EXPECT_EQ(listCount(h.world(), TickPhase::Execute, e), 1);
    // This is the handle's only reference, so clearing it destroys the handle and returns its
    // request.
    first = nullptr;
    EXPECT_EQ(listCount(h.world(), TickPhase::Execute, e), 1);
    second = nullptr;
    EXPECT_EQ(e->tickRequests(TickPhase::Execute), 0);
    EXPECT_EQ(listCount(h.world(), TickPhase::Execute, e), 0);
    h.tick();
    // Requests are counted per phase: with none left for Execute the entity is skipped there,
    // while its Plan call still comes.
    EXPECT_EQ(e->calls(TickPhase::Execute), 0);
    EXPECT_EQ(e->calls(TickPhase::Plan), 1);
    e->requestTick(TickPhase::Execute);  // balanced again for teardown
}

TEST(SimEntity, UnrequestAfterRetireCleanupLogsTheFailure)
{
    SimHarness h(emptyWorld());
    SimTestEntity* e = h.addEntity(0);
    // The test goes on calling the entity after its cleanup, so it holds a reference of its own.
    ky::Ref<SimTestEntity> keep(e);
    // With the entity's own request this makes two, which decides below which unrequest is the
    // last.
    ky::Ref<EntityTickHandle> handle = EntityTickHandle::create(e);
    simtest::LogCapture log;
    // The cleanup takes the entity off the tick list but leaves the counter at 2, so from here on
    // the two disagree.
    e->postRetireCleanup();
    EXPECT_EQ(log.count("Unexpected cleanup failure"), 0);
    EXPECT_EQ(listCount(h.world(), TickPhase::Execute, e), 0);
    EXPECT_EQ(e->tickRequests(TickPhase::Execute), 2) << "the counters keep their values";
    EXPECT_TRUE(e->history()->frozen());
    EXPECT_EQ(h.historyWorld().history(e->id()), nullptr) << "detached";
    e->unrequestTick(TickPhase::Execute);
    EXPECT_EQ(log.count("SimEntity::unrequestTick - Unexpected failure"), 0) << "not the last request yet";
    // The call above went from 2 to 1 and had no need of the list. This release goes from 1 to 0
    // and should remove an entry that the cleanup already took, hence the one log line.
    handle = nullptr;
    EXPECT_EQ(log.count("SimEntity::unrequestTick - Unexpected failure [SimTestEntity 0]"), 1);
}

TEST(SimEntity, ALastReleaseBesideOtherJobsWaitsForTheScopesEnd)
{
    // Retired entities that only outside jobs still hold: two threads let go
    // of them while a deferral scope is open, as the AI brains do beside
    // each other. The table keeps them (other jobs may be reading it) until
    // the scope ends on this thread.
    SimHarness h(emptyWorld());
    SimTestEntityOptions brief;
    brief.lifetimeMs = 100;
    std::vector<ky::Ref<SimTestEntity>> held;
    for (int i = 0; i < 4; ++i)
        held.emplace_back(h.addEntity(0, brief));
    // Three ticks are enough for the lifetime of 100 to run out and for the world to give up its
    // own references, which leaves those in held as the last ones.
    for (int i = 0; i < 3; ++i)
        h.tick();
    ASSERT_TRUE(h.world().liveEntities.empty()) << "retired, held only here";
    // The ids are copied out first, because the references are null by the time the lookups need
    // them.
    std::vector<uint32_t> ids;
    for (const auto& e : held)
        ids.push_back(e->id());
    {
        // Opened before the thread starts and closed after the join, so the scope covers all four
        // releases and the destruction falls to this thread.
        SimWorld::DeferDestruction defer(h.world());
        // The threads touch different elements, 1 and 3 against 0 and 2, and nobody resizes the
        // vector meanwhile, so the vector itself needs no lock.
        std::thread other([&] {
            held[1] = nullptr;
            held[3] = nullptr;
        });
        held[0] = nullptr;
        held[2] = nullptr;
        // Without the join first, a lookup could find an entity merely because the other thread
        // had not released it yet.
        other.join();
        for (uint32_t id : ids)
            EXPECT_NE(h.world().getEntity(id), nullptr) << "entity " << id << " went inside the scope";
    }
    for (uint32_t id : ids)
        EXPECT_EQ(h.world().getEntity(id), nullptr) << "entity " << id << " outlived the scope";
    // Without a scope the last release destroys at once.
    ky::Ref<SimTestEntity> last(h.addEntity(0, brief));
    for (int i = 0; i < 3; ++i)
        h.tick();
    const uint32_t id = last->id();
    last = nullptr;
    EXPECT_EQ(h.world().getEntity(id), nullptr);
}

TEST(StatusFlag, SetsAndClearsOneBit)
{
    SimHarness h(emptyWorld());
    SimTestEntity* e = h.addEntity(0);
    StepCurve<int32_t> flags;
    // The curve starts with the value 1, a bit that does not belong to the flag. Setting and
    // clearing must leave it alone.
    flags.appendStep(e->history(), 2, 0, 1);
    // The 2 is the same mask the first step was written with, while the 4 is the flag's bit inside
    // the value.
    StatusFlag flag({&flags, e->history(), 2}, 4);
    // Set gives 1 | 4 = 5, clear gives back 1. The repeats at 200 and 400 check that setting a set
    // flag or clearing a cleared one changes nothing.
    const struct {
        bool set;
        int32_t time;
        int32_t value;
    } steps[] = {{true, 100, 5}, {true, 200, 5}, {false, 300, 1}, {false, 400, 1}, {true, 500, 5}};
    for (const auto& s : steps) {
        if (s.set)
            flag.set(s.time);
        else
            flag.clear(s.time);
        EXPECT_EQ(flags.sample(float(s.time)), s.value) << s.time;
        EXPECT_EQ(flag.isSet(s.time), s.set);
    }
    // Between keys a step curve holds the last value: 150 still reads the 5 from 100, and 350 the
    // 1 from 300.
    EXPECT_EQ(flags.sample(150), 5);
    EXPECT_EQ(flags.sample(350), 1);
    StatusFlag unbound;
    unbound.set(600);  // does nothing
    EXPECT_FALSE(unbound.isSet(600));
}

TEST(Reclaimable, ReclaimsWhatRemains)
{
    SimHarness h(emptyWorld());
    SimTestEntity* e = h.addEntity(0);
    UnitHistory& uh = e->unitHistory();
    CurveBinding<LinearCurve<float>> remaining{&uh.currentReclaimValue, e->history(), uint64_t(1) << 8};
    CurveBinding<LinearCurve<float>> total{&uh.totalReclaimValue, e->history(), uint64_t(1) << 9};
    // Declared before the Reclaimable, whose callback captures it by reference and so must not
    // outlive it.
    int callbacks = 0;
    Reclaimable r(remaining, total, 0, [&](int32_t) { ++callbacks; });
    EXPECT_EQ(uh.totalReclaimValue.sample(0), 1.0f);
    EXPECT_EQ(uh.currentReclaimValue.sample(0), 0.0f);

    simtest::LogCapture log;
    // An amount of 0 is refused: it is logged and the total stays at 1, whereas 20 at the same
    // time is accepted.
    r.setTotalReclaimValue(0, 100);
    EXPECT_EQ(log.count("Reclaimable::setTotalReclaimValue given bad amount [0]"), 1);
    EXPECT_EQ(uh.totalReclaimValue.sample(100), 1.0f);
    r.setTotalReclaimValue(20, 100);
    EXPECT_EQ(uh.totalReclaimValue.sample(100), 20.0f);

    // What is taken is the smaller of the amount and what remains. Of 20, asking for 5 takes 5 and
    // leaves 15, while asking for 30 takes only 20. Asking for exactly 20 also counts as fully
    // reclaimed.
    const struct {
        float start, amount, taken, left;
        bool full;
    } cases[] = {{20, 5, 5, 15, false}, {20, 30, 20, 0, true}, {20, 20, 20, 0, true}};
    int32_t t = 200;
    for (const auto& c : cases) {
        // The refill goes straight to the curve, past the Reclaimable, so its fullyReclaimed flag
        // has to be reset by hand or it would carry over from the case before.
        uh.currentReclaimValue.appendImpulse(e->history(), remaining.mask, t, c.start);
        r.fullyReclaimed = false;
        callbacks = 0;
        EXPECT_EQ(r.reclaim(c.amount, t + 100), c.taken) << c.amount;
        EXPECT_EQ(uh.currentReclaimValue.sample(float(t + 100)), c.left);
        EXPECT_EQ(r.fullyReclaimed, c.full);
        EXPECT_EQ(callbacks, c.full ? 1 : 0);
        // Each case writes at t and t + 100, so a step of 200 keeps the keys in rising time order:
        // 200, 300, 400 and so on.
        t += 200;
    }
}

}  // namespace
