/*
 * Checks how step, linear and event curves behave when already written keys are cut, trimmed,
 * merged, loaded, saved and dumped as text. The small builders make curves without a history, so a
 * RecordingHistory passed to the call under test records that call's spans and not the setup. Most
 * maintenance tests then compare two things: the keys left in the curve and the time spans
 * reported as changed. The dump tests compare exact text, first for single value printers, then
 * for several curves merged into one timeline.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "CurveTestSupport.h"
#include "history/CurveDump.h"
#include "history/CurveValue.h"
#include "history/EventCurve.h"
#include "history/LinearCurve.h"
#include "history/StepCurve.h"
#include "trelproto/records/ResourcesMessage.h"
#include "trelproto/records/SnapshotEnums.h"
#include "trelproto/records/UnitEvents.h"

constexpr int32_t kEndOfTime = kHistoryEndOfTime;
using KV = std::vector<std::pair<int32_t, int32_t>>;
using FV = std::vector<std::pair<int32_t, float>>;
constexpr uint64_t kBit = 1ull << 2;

namespace {

StepCurve<int32_t> step(const KV& kv)
{
    StepCurve<int32_t> c;
    for (auto& [t, v] : kv)
        c.appendStep(nullptr, kBit, t, v);
    return c;
}

// Keys are loaded as listed instead of appended, so a case can place two keys at one time, which
// is how a linear curve stores a jump.
LinearCurve<float> linear(const FV& kv)
{
    std::vector<int32_t> t;
    std::vector<float> v;
    for (auto& [a, b] : kv) {
        t.push_back(a);
        v.push_back(b);
    }
    return LinearCurve<float>::loadKeys(t, v);
}

EventCurve<int32_t> events(const KV& kv)
{
    EventCurve<int32_t> c;
    for (auto& [t, v] : kv)
        c.appendEvent(nullptr, kBit, t, v);
    return c;
}

} // namespace

TEST(CurveMaintenance, StepSnipAndTrim)
{
    RecordingHistory h;
    auto c = step({{0, 1}, {100, 2}, {200, 3}});
    // The last key sits exactly at 200 and a snip removes only later keys, so nothing changes and
    // nothing is noted.
    c.snip(h.get(), kBit, 200);
    EXPECT_TRUE(h.notes().empty());
    c.snip(h.get(), kBit, 150);
    EXPECT_EQ(keysOf(c), (KV{{0, 1}, {100, 2}}));
    // The span starts at the snip time, 150, not at the removed key's time, 200.
    EXPECT_EQ(h.notes(), (std::vector<Span>{{150, kEndOfTime, kBit}}));

    // The key at 0 still supplies the value at 50 and 99, because the next key is at 100; dropping
    // it would lose that value. At 150 the key at 100 has taken over, so the one at 0 can go.
    for (int32_t t : {50, 99}) {
        auto d = step({{0, 1}, {100, 2}, {200, 3}});
        d.trimBefore(t);
        EXPECT_EQ(d.size(), 3u);
    }
    auto d = step({{0, 1}, {100, 2}, {200, 3}});
    d.trimBefore(150);
    EXPECT_EQ(keysOf(d), (KV{{100, 2}, {200, 3}}));
}

TEST(CurveMaintenance, LinearSnip)
{
    // Cutting inside a slope adds a key at the cut so the earlier part keeps its shape: halfway
    // from 0 to 10 gives 5 at 150. A flat stretch needs no such key, and a cut at a jump keeps
    // both keys there. With no key after the cut, no note is made.
    struct Case {
        FV keys;
        int32_t at;
        FV expect;
        bool noted;
    } cases[] = {
        {{{100, 0}, {200, 10}}, 150, {{100, 0}, {150, 5}}, true},
        {{{100, 0}, {200, 0}}, 150, {{100, 0}}, true},
        {{{100, 1}, {100, 3}, {200, 5}}, 100, {{100, 1}, {100, 3}}, true},
        {{{100, 1}, {200, 5}}, 200, {{100, 1}, {200, 5}}, false},
        {{{100, 1}, {200, 5}}, 300, {{100, 1}, {200, 5}}, false},
    };
    for (const Case& cs : cases) {
        RecordingHistory h;
        auto c = linear(cs.keys);
        c.snip(h.get(), kBit, cs.at);
        EXPECT_EQ(keysOf(c), cs.expect) << cs.at;
        EXPECT_EQ(!h.notes().empty(), cs.noted) << cs.at;
    }
    EventCurve<int32_t> e;
    e.snip(nullptr, kBit, 10);  // empty event curve: nothing happens
    EXPECT_TRUE(e.empty());
}

TEST(CurveMaintenance, EventTrimKeepsEventsAtTheTime)
{
    auto c = events({{50, 1}, {100, 2}, {100, 3}, {150, 4}});
    // Unlike a step key, an event holds no value for later times, so the one at 50 goes, while
    // both at 100 stay.
    c.trimBefore(100);
    EXPECT_EQ(keysOf(c), (KV{{100, 2}, {100, 3}, {150, 4}}));
}

TEST(CurveMaintenance, CopyKeys)
{
    {
        RecordingHistory h;
        auto c = step({{0, 1}, {100, 2}, {200, 3}});
        c.copyKeys(h.get(), kBit, step({{100, 2}, {300, 4}}));
        EXPECT_EQ(keysOf(c), (KV{{0, 1}, {100, 2}, {300, 4}}));
        // The key at 100 matches in both curves, so the change starts at the earliest difference:
        // the old key at 200, which the source lacks.
        EXPECT_EQ(h.notes(), (std::vector<Span>{{200, kEndOfTime, kBit}}));
        h.reset();
        StepCurve<int32_t> same = c;
        c.copyKeys(h.get(), kBit, same);
        EXPECT_TRUE(h.notes().empty());
        EXPECT_FALSE(h.marked());
        StepCurve<int32_t> empty;
        empty.copyKeys(h.get(), kBit, step({{40, 1}}));
        EXPECT_EQ(h.notes(), (std::vector<Span>{{40, kEndOfTime, kBit}}));
    }
    // `start` is where the noted span begins. For linear curves that is the last shared key, not
    // the first differing one, since a new following key alters the slope leaving it: 5 at 100 was
    // flat to 200 and now climbs to 7 at 300. In the second case the arriving value 2 at the jump
    // survives although the source has only the 6. Filling an empty curve notes from 0, where a
    // step curve notes from its first key.
    struct Case {
        FV mine, source, expect;
        int32_t start;
    } cases[] = {
        {{{0, 0}, {100, 5}, {200, 5}}, {{100, 5}, {300, 7}}, {{0, 0}, {100, 5}, {300, 7}}, 100},
        {{{0, 0}, {100, 2}, {100, 6}}, {{100, 6}, {200, 8}}, {{0, 0}, {100, 2}, {100, 6}, {200, 8}}, 100},
        {{}, {{50, 1}}, {{50, 1}}, 0},
    };
    for (const Case& cs : cases) {
        RecordingHistory h;
        auto c = linear(cs.mine);
        c.copyKeys(h.get(), kBit, linear(cs.source));
        EXPECT_EQ(keysOf(c), cs.expect);
        EXPECT_EQ(h.notes(), (std::vector<Span>{{cs.start, kEndOfTime, kBit}}));
    }
    {
        RecordingHistory h;
        auto c = events({{100, 1}, {200, 2}});
        c.copyKeys(h.get(), kBit, events({{100, 1}, {150, 3}}));
        EXPECT_EQ(keysOf(c), (KV{{100, 1}, {150, 3}}));
        // Events are noted as one-millisecond spans, for the added one at 150 and the removed one
        // at 200; the shared one at 100 is not noted.
        EXPECT_EQ(h.notes(), (std::vector<Span>{{150, 151, kBit}, {200, 201, kBit}}));
        EXPECT_TRUE(h.marked());
        h.reset();
        // An empty source leaves the target's keys alone instead of clearing them.
        c.copyKeys(h.get(), kBit, EventCurve<int32_t>());
        EXPECT_EQ(c.size(), 2u);
        EXPECT_FALSE(h.marked());
    }
}

TEST(CurveMaintenance, IsValidAndLoadKeys)
{
    EXPECT_FALSE(StepCurve<int32_t>::loadKeys({0, 0}, {1, 2}).isValid());
    // Two keys at one time are a valid jump only if their values differ; a third is never valid.
    // Step curves allow just one key per time.
    EXPECT_FALSE(LinearCurve<float>::loadKeys({0, 0, 0}, {1, 2, 3}).isValid());
    EXPECT_FALSE(LinearCurve<float>::loadKeys({0, 0}, {1, 1}).isValid());
    EXPECT_TRUE(LinearCurve<float>::loadKeys({5, 5}, {NAN, NAN}).isValid());  // NaN never equals itself
    EXPECT_FALSE(StepCurve<int32_t>::loadKeys({-1}, {1}).isValid());
    EXPECT_FALSE(LinearCurve<float>::loadKeys({-1}, {1}).isValid());
    EXPECT_FALSE(EventCurve<int32_t>::loadKeys({-1}, {1}).isValid());
    EXPECT_TRUE(StepCurve<int32_t>().isValid());
    EXPECT_TRUE(LinearCurve<float>().isValid());
    EXPECT_TRUE(EventCurve<int32_t>().isValid());
    // With arrays of unequal length, the shorter one sets the number of keys.
    EXPECT_EQ(StepCurve<int32_t>::loadKeys({1, 2, 3, 4, 5}, {1, 2, 3}).size(), 3u);
    // Loading neither sorts nor rejects bad order, and saving returns the keys as they stand; only
    // isValid reveals the problem.
    auto back = StepCurve<int32_t>::loadKeys({200, 100}, {1, 2});
    EXPECT_EQ(keysOf(back), (KV{{200, 1}, {100, 2}}));
    EXPECT_FALSE(back.isValid());
    std::vector<int32_t> t, v;
    back.saveKeys(t, v);
    EXPECT_EQ(t, (std::vector<int32_t>{200, 100}));
    EXPECT_EQ(v, (std::vector<int32_t>{1, 2}));
}

TEST(CurveDump, ValuePrinters)
{
    auto text = [](auto f) {
        std::ostringstream s;
        f(s);
        return s.str();
    };
    // Red is the lowest byte and alpha the highest; alpha is printed only when it is not 255.
    EXPECT_EQ(text([](std::ostream& s) { dumpColor4b(0xFF0000FFu, 2, "c", s); }), "  c: Color4b(255,0,0)\n");
    EXPECT_EQ(text([](std::ostream& s) { dumpColor4b(0x800000FFu, 2, "c", s); }), "  c: Color4b(255,0,0,128)\n");
    EXPECT_EQ(text([](std::ostream& s) { dumpQuat(ky::Quat<float>{}, 0, "q", s); }), "q: Quat<T>(0,0,0,1)\n");
    EXPECT_EQ(text([](std::ostream& s) { dumpUnitEvent(UnitEvent(20), 0, "e", s); }), "e: 20\n");
    EXPECT_EQ(text([](std::ostream& s) { dumpDiplomaticStates({DiplomaticState::Allied, DiplomaticState::Self}, 4, "allies", s); }),
              "    allies: vector, size=2\n      0: Allied\n      1: Self\n");
    EXPECT_EQ(text([](std::ostream& s) { dumpDiplomaticStates({DiplomaticState(7)}, 0, "a", s); }), "a: vector, size=1\n  0: 7\n");
    EXPECT_EQ(text([](std::ostream& s) { dumpIntSet({}, 0, "u", s); }), "u: set, size=0\n");
    EXPECT_EQ(text([](std::ostream& s) { dumpBuildQueue({{"tank", -2}}, 0, "b", s); }),
              "b: vector, size=1\n  0:\n    mSpecId: tank\n    mNum: -2\n");
    EXPECT_EQ(text([](std::ostream& s) {
                  for (float f : {0.1f, 1234567.f, 0.0000001f})
                      dumpFloat(f, 0, "f", s);
              }),
              "f: 0.1\nf: 1.23457e+06\nf: 1e-07\n");
}

TEST(CurveDump, KeysGoToTheirTimesEntries)
{
    RecordingHistory h;
    TestFactory factory;
    HistoryTimeline tl(factory);
    // Integers are dumped as unsigned, so -1 appears as 4294967295.
    StepCurve<int32_t> a = step({{0, -1}, {100, 3}});
    a.dump(h.get(), "planet", tl);
    StepCurve<ResourcesMessage> r;
    r.appendStep(nullptr, kBit, 100, ResourcesMessage{1.5f, 20});
    r.dump(h.get(), "res", tl);
    EventCurve<AmmoEvent> e;
    e.appendEvent(nullptr, kBit, 100, AmmoEvent::Died);
    e.appendEvent(nullptr, kBit, 100, AmmoEvent(9));
    e.dump(h.get(), "events", tl);
    StepCurve<std::vector<DiplomaticState>> allies;
    allies.appendStep(nullptr, kBit, 200, {DiplomaticState::Allied, DiplomaticState::Self});
    allies.dump(h.get(), "allies", tl);
    StepCurve<bool> dead;
    dead.appendStep(nullptr, kBit, 200, true);
    dead.dump(h.get(), "dead", tl);
    std::ostringstream out;
    tl.print(out);
    // Keys from different curves at one time share one heading, in the order the curves were
    // dumped, and two events at 100 give two lines.
    EXPECT_EQ(out.str(), "0\n  Planet 42:\n    planet: 4294967295\n"
                         "100\n  Planet 42:\n    planet: 3\n    res: e=1.5,m=20\n    events: Died\n    events: 9\n"
                         "200\n  Planet 42:\n    allies: vector, size=2\n      0: Allied\n      1: Self\n    dead: 1\n");
}
