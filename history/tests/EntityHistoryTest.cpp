/*
 * Exercises the base behaviour of a history and its world through TestHistory, a small concrete
 * kind. A history built with a world is filed in that world's change set at once, and setHistory
 * separately puts it in the table by id; several tests depend on the difference. Closing a
 * generation returns a counter, and a later change is filed under a higher one, which is how a
 * reader finds what changed since. Retire times run through the rest: -1 means alive, deltas carry
 * the time relative to the spawn, and changes to it are noted as bit 0 in the mutations.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "history/tests/TestHistory.h"
#include "ky/Json.h"
#include "ky/Vec.h"
#include "trelproto/codec/MessageError.h"

namespace {

using Seg = HistoryMaskSet::Segment;

std::vector<std::pair<uint32_t, EntityHistory*>> changedSince(const HistoryWorld& w, uint32_t g)
{
    std::vector<std::pair<uint32_t, EntityHistory*>> out;
    w.forEachChangedSince(g, [&](uint32_t gen, EntityHistory* h) { out.emplace_back(gen, h); });
    return out;
}

TEST(EntityHistory, GenerationsFindEachChangedHistoryOnce)
{
    HistoryWorld world;
    TestHistory a(&world, 0, 0), b(&world, 1, 0);
    EXPECT_EQ(a.changeGeneration(), 1u);
    EXPECT_EQ(b.changeGeneration(), 1u);
    EXPECT_EQ(changedSince(world, 0).size(), 2u);

    // The histories were filed under 1, closing returns 2, and the next change is filed under 3. A
    // reader that remembers 2 therefore sees just the later changes.
    uint32_t g = world.closeGeneration();
    EXPECT_EQ(g, 2u);
    EXPECT_TRUE(changedSince(world, g).empty());
    // Closing again with nothing changed keeps the counter and finds nothing.
    EXPECT_EQ(world.closeGeneration(), 2u);

    b.markChanged();
    b.markChanged();  // same open generation: not re-filed
    EXPECT_EQ(b.changeGeneration(), 3u);
    auto changed = changedSince(world, g);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].first, 3u);
    EXPECT_EQ(changed[0].second, &b);
    // Marking b moved its entry to the new generation; a second entry would make this 3.
    EXPECT_EQ(world.changeSetSize(), 2u);

    TestHistory loose(nullptr, 5, 0);
    EXPECT_EQ(loose.changeGeneration(), 1u);
    loose.markChanged();
    // Without a world there is no open generation to take a number from, so the counter stays at
    // its starting value.
    EXPECT_EQ(loose.changeGeneration(), 1u);
}

// The record pass's threads each append to their own histories at once:
// every history lands in the generation that was open, once, whichever
// thread filed it and however often it changed.
TEST(EntityHistory, HistoriesChangedOnSeveralThreadsAreFiledOnceInTheOpenGeneration)
{
    // The world is declared before the histories so that it outlives them: locals are destroyed in
    // reverse order, and a history still has to detach from its world.
    HistoryWorld world;
    std::vector<std::unique_ptr<TestHistory>> histories;
    for (uint32_t id = 0; id < 64; ++id)
        histories.push_back(std::make_unique<TestHistory>(&world, id, 0));
    for (int round = 0; round < 3; ++round) {
        // The generation is closed before any thread starts, so all changes of the round belong to
        // g + 1.
        const uint32_t g = world.closeGeneration();
        std::vector<std::thread> threads;
        // Thread t takes histories t, t + 4, t + 8 and so on, 16 each. No history is touched by
        // two threads; what they share is the world's change set.
        for (size_t t = 0; t < 4; ++t)
            threads.emplace_back([&histories, t] {
                for (int k = 0; k < 50; ++k)
                    for (size_t i = t; i < histories.size(); i += 4)
                        histories[i]->markChanged();
            });
        // The change set is read only after all threads have joined.
        for (std::thread& t : threads)
            t.join();
        const auto changed = changedSince(world, g);
        ASSERT_EQ(changed.size(), histories.size());
        for (const auto& [gen, h] : changed)
            EXPECT_EQ(gen, g + 1);
        // The size stays at 64 over the three rounds, so entries move between generations and do
        // not pile up.
        EXPECT_EQ(world.changeSetSize(), histories.size());
    }
}

TEST(EntityHistory, DetachClearsItsSlotAndIsHarmlessTwice)
{
    HistoryWorld world;
    auto h = std::make_unique<TestHistory>(&world, 3, 0);
    world.setHistory(3, h.get());
    // The table is indexed by id, so filing id 3 makes slots 0 to 3.
    EXPECT_EQ(world.tableSize(), 4u);
    h->detachFromWorld();
    h->detachFromWorld();
    EXPECT_EQ(world.history(3), nullptr);
    EXPECT_EQ(world.changeSetSize(), 0u);
    EXPECT_EQ(h->world(), nullptr);
    h->markChanged();  // no world: only its own counter
}

TEST(EntityHistoryDeathTest, BrokenInvariantsAreFatal)
{
    HistoryWorld world;
    // The statement runs in a child process, so the abort and the half-destroyed history never
    // reach this process's world. With detachOnDestroy off, the destructor finds the history still
    // attached.
    EXPECT_DEATH(
        {
            auto* h = new TestHistory(&world, 0, 0);
            h->detachOnDestroy = false;
            delete h;
        },
        "EntityHistory destructor called while still attached to world. This is a catastrophic failure.");
    TestHistory h(nullptr, 0, 0);
    // Ranges are half open, so 5 to 5 holds no time and is refused. The expected text is a regular
    // expression, which is why the brackets are escaped.
    EXPECT_DEATH(h.noteMutation(5, 5, 2),
                 "EntityHistory::noteMutation called with bad data. Start: \\[5\\]  End: \\[5\\]  Mask: \\[2\\]");
    EXPECT_DEATH(h.noteMutation(0, 10, 0), "EntityHistory::noteMutation called with empty mask");
}

TEST(EntityHistory, RetireDeltaWritesWhatDiffersUpToTo)
{
    struct Case {
        const char* name;
        int32_t retire, mirrorRetire, to;
        uint64_t mask;
        std::vector<uint8_t> bytes;  // empty: nothing written
        std::vector<Seg> changes;
    };
    constexpr int32_t kEnd = kHistoryEndOfTime;
    // The time is sent as an unsigned distance from the spawn: 300 - 100 = 200 is C8 01, while the
    // wrapped value for alive, 4294967195, needs five bytes. A retire is noted from its own time
    // on, a revival from 0.
    const Case cases[] = {
        // Spawned at 100: -1 travels as 2^32 - 1 - 100.
        {"alive against retired mirror", -1, 200, 1000, 1, {0x9b, 0xff, 0xff, 0xff, 0x0f}, {{0, kEnd, 1}}},
        {"retired, written even without bit 0", 300, -1, 1000, 0, {0xc8, 0x01}, {{0, 300, 0}, {300, kEnd, 1}}},
        {"retire later than to", 300, -1, 299, 1, {}, {}},
        {"equal retire times", 300, 300, 1000, 1, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHistory src(nullptr, 1, 100), mirror(nullptr, 1, 100);
        src.setRetireTime(c.retire);
        mirror.setRetireTime(c.mirrorRetire);
        std::vector<uint8_t> out;
        HistoryMaskSet changes;
        uint64_t written = src.writeDelta(mirror, c.mask, 0, c.to, out, &changes);
        // The result is a mask of the fields written, and bit 0 stands for the retire time.
        EXPECT_EQ(written, c.bytes.empty() ? 0u : 1u);
        EXPECT_EQ(out, c.bytes);
        EXPECT_EQ(changes.segments(), c.changes);
        if (written) {
            trelproto::Reader r(out.data(), out.size());
            // The bytes do not say which fields they hold, so the mask returned by writeDelta has
            // to be handed to readDelta along with them.
            mirror.readDelta(r, written);
            EXPECT_EQ(r.remaining(), 0u);
            EXPECT_EQ(mirror.retireTime(), c.retire);
            EXPECT_TRUE(mirror.mutations().empty());  // reading notes nothing
        }
    }
}

TEST(EntityHistory, MalformedInputLeavesTheHistoryAsItWas)
{
    TestHistory h(nullptr, 1, 100);
    h.setRetireTime(400);
    // 2^32 - 150 + 100 wraps to -50: neither alive nor after the spawn.
    std::vector<uint8_t> before;
    trelproto::writeVarUInt32(before, static_cast<uint32_t>(-150));
    // The three inputs are a time before the spawn, a varint whose continuation bit promises a
    // byte that never comes, and no bytes at all.
    const std::vector<std::vector<uint8_t>> bad = {before, {0x80}, {}};
    for (const auto& bytes : bad) {
        trelproto::Reader r(bytes.data(), bytes.size());
        EXPECT_THROW(h.readDelta(r, 1), net::MessageError);
        // The value must be decoded and checked before it is stored, or a failed read would lose
        // the 400.
        EXPECT_EQ(h.retireTime(), 400);
    }
    // A spawn time past the signed range in a header.
    std::vector<uint8_t> header;
    trelproto::writeVarUInt32(header, 7);
    // 0x80000000 is 2^31, one more than the largest int32_t. The id before it and the config after
    // it are both acceptable, so only the spawn time can cause the throw.
    trelproto::writeVarUInt32(header, 0x80000000u);
    trelproto::writeVarUInt32(header, 1);
    HistoryWorld world;
    trelproto::Reader r(header.data(), header.size());
    EXPECT_THROW(TestHistory(&world, r), net::MessageMalformed);
    // A header cut inside the kind's fixed field registers nothing.
    std::vector<uint8_t> cut;
    trelproto::writeVarUInt32(cut, 7);
    trelproto::writeVarUInt32(cut, 10);
    trelproto::Reader rc(cut.data(), cut.size());
    EXPECT_THROW(TestHistory(&world, rc), net::MessageShort);
    // This covers both failed constructors, since they were given the same world.
    EXPECT_EQ(world.changeSetSize(), 0u);
}

TEST(EntityHistory, HeaderRoundTrips)
{
    // 300 and 1234 each need two varint bytes, so the round trip covers more than single-byte
    // values.
    TestHistory h(nullptr, 300, 1234, 9);
    std::vector<uint8_t> out;
    h.writeHeader(out);
    trelproto::Reader r(out.data(), out.size());
    TestHistory back(nullptr, r);
    EXPECT_EQ(back.id(), 300u);
    EXPECT_EQ(back.spawnTime(), 1234);
    // A history built from a header starts out alive.
    EXPECT_EQ(back.retireTime(), -1);
    EXPECT_EQ(back.config, 9u);
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(EntityHistory, RetireDifferences)
{
    struct Case {
        int32_t a, b, from, to, earliest, latest;
    };
    // With one side alive, the histories differ from the other's retire time on, so both answers
    // are 300. With retire times 200 and 300 they differ between the two, giving 200 and 300. As a
    // result, -1 means no difference in the range; as an input it means alive.
    const Case cases[] = {
        {-1, -1, 0, 1000, -1, -1},
        {-1, 300, 0, 1000, 300, 300},
        {-1, 300, 400, 1000, 400, 400},   // max(t, from)
        {-1, 300, 0, 200, -1, -1},        // after to
        {200, 300, 0, 1000, 200, 300},
        {300, 300, 0, 1000, -1, -1},
        {-1, 300, 0, 50, -1, -1},         // to before the spawn at 100
    };
    for (const Case& c : cases) {
        TestHistory x(nullptr, 1, 100), y(nullptr, 1, 100);
        x.setRetireTime(c.a);
        y.setRetireTime(c.b);
        EXPECT_EQ(x.earliestDifference(y, 1, c.from, c.to), c.earliest) << c.a << " " << c.b;
        EXPECT_EQ(x.latestDifference(y, 1, c.from, c.to), c.latest) << c.a << " " << c.b;
        // With bit 0 absent from the mask, the retire time is not compared at all.
        EXPECT_EQ(x.earliestDifference(y, 0, c.from, c.to), -1);
    }
}

TEST(EntityHistory, SnipAndCopyNoteTheRetireChange)
{
    HistoryWorld world;
    TestHistory h(&world, 1, 0);
    h.setRetireTime(500);
    h.snip(500);  // at the retire time: kept
    EXPECT_EQ(h.retireTime(), 500);
    EXPECT_TRUE(h.mutations().empty());
    // Closing here lets the check below show that the snip itself marked the history: 1 at
    // construction, 2 on closing, 3 for the snip.
    world.closeGeneration();
    h.snip(200);
    EXPECT_EQ(h.retireTime(), -1);
    // The change starts at the cut, 200, and not at the old retire time of 500. The empty segment
    // before it is how a mask set fills the time from 0.
    EXPECT_EQ(h.mutations().segments(), (std::vector<Seg>{{0, 200, 0}, {200, kHistoryEndOfTime, 1}}));
    EXPECT_EQ(h.changeGeneration(), 3u);

    TestHistory copy(nullptr, 1, 0), retired(nullptr, 1, 0), alive(nullptr, 1, 0);
    retired.setRetireTime(700);
    copy.copyFrom(retired);
    EXPECT_EQ(copy.retireTime(), 700);
    EXPECT_EQ(copy.mutations().segments(), (std::vector<Seg>{{0, 700, 0}, {700, kHistoryEndOfTime, 1}}));
    // Revived by the copy: the change runs from the old retire time on.
    copy.mutations().clear();
    copy.copyFrom(alive);
    EXPECT_EQ(copy.retireTime(), -1);
    EXPECT_EQ(copy.mutations().segments(), (std::vector<Seg>{{0, 700, 0}, {700, kHistoryEndOfTime, 1}}));
    copy.mutations().clear();
    copy.copyFrom(alive);
    EXPECT_TRUE(copy.mutations().empty());
}

TEST(EntityHistory, Validity)
{
    TestHistory h(nullptr, 1, 100);
    EXPECT_TRUE(h.isValid());
    h.setRetireTime(100);
    EXPECT_TRUE(h.isValid());
    // Retiring at the very moment of the spawn is allowed; one unit earlier is not.
    h.setRetireTime(99);
    EXPECT_FALSE(h.isValid());
}

TEST(HistoryWorld, TimelineDumpOrdersByTimeThenId)
{
    HistoryWorld world;
    world.endOfTime = 200;
    // The fourth history is in the change set but never in the table, and the expected text shows
    // that the dump walks the table only.
    TestHistory p3(&world, 3, 0, 1), p1(&world, 1, 0, 4), p2(&world, 2, 200, 5), unfiled(&world, 4, 0, 6);
    p2.setRetireTime(200);
    world.setHistory(3, &p3);
    world.setHistory(1, &p1);
    world.setHistory(2, &p2);
    std::ostringstream out;
    HistoryWorld::dumpTimeline(TestFactory(), world, out);
    // Histories were filed as 3, 1, 2, yet 1 comes before 3 at time 0. At 200 the spawn precedes
    // the retire of the same history, and the end of time closes the group.
    EXPECT_EQ(out.str(),
              "0\n"
              "  Planet 1:\n    spawn\n      config_index: 4\n"
              "  Planet 3:\n    spawn\n      config_index: 1\n"
              "200\n"
              "  Planet 2:\n    spawn\n      config_index: 5\n    retire\n"
              "  end of time\n");

    HistoryWorld empty;
    std::ostringstream none;
    HistoryWorld::dumpTimeline(TestFactory(), empty, none);
    EXPECT_EQ(none.str(), "0\n  end of time\n");

    std::ostringstream vec;
    writeVec3Line(ky::Vec3<float>{1, 2, 3.5f}, 4, "pos", vec);
    EXPECT_EQ(vec.str(), "    pos: 1,2,3.5\n");
}

TEST(MemoryStatsNode, WorldTreeAsJson)
{
    HistoryWorld world;
    TestHistory a(&world, 0, 0), b(&world, 1, 0), unfiled(&world, 2, 0);
    MemoryStatsNode root("all_history");
    // Collected before anything is filed, so "complete" shows a world with an empty table: a count
    // of 1 for the world itself and no children, although three histories exist.
    world.collectMemoryStats(root.child("complete"), TestFactory());
    world.setHistory(0, &a);
    world.setHistory(1, &b);
    MemoryStatsNode& sim = root.child("sim");
    world.collectMemoryStats(sim, TestFactory());
    // Asking for a child by an existing name returns the same node, so figures collected in
    // several steps add up in one place.
    EXPECT_EQ(&root.child("sim"), &sim);

    ky::Json j = root.toJson();
    EXPECT_EQ(j.get("count").toNumber(), 0);
    ky::Json complete = j.get("children").get("complete");
    EXPECT_EQ(complete.get("count").toNumber(), 1);
    EXPECT_EQ(complete.get("megabytes").toNumber(), 0);
    EXPECT_FALSE(complete.has("children"));
    ky::Json planet = j.get("children").get("sim").get("children").get("Planet");
    // The unfiled history is left out here as well: two are counted, not three.
    EXPECT_EQ(planet.get("count").toNumber(), 2);
    EXPECT_EQ(planet.get("children").get("config").get("count").toNumber(), 2);

    MemoryStatsNode mb("x");
    mb.bytes = 1048576;
    EXPECT_EQ(mb.toJson().get("megabytes").toNumber(), 1);
}

}  // namespace
