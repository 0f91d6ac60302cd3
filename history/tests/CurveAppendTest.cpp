/*
 * Appends to step, linear and event curves and checks three results together: the keys that
 * remain, the spans noted to the history, and the values sampled. A step curve drops a key that
 * repeats the value before it, a linear curve drops a middle key on a straight line, and an event
 * curve keeps repeats. Passing h.get() records spans and the marked flag in a RecordingHistory,
 * while nullptr appends without recording, which suits setup steps. The death tests pin the
 * messages for misuse, such as appending a linear key in the past or sampling an empty curve.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "CurveTestSupport.h"
#include "history/CurveValue.h"
#include "history/EntityHistory.h"
#include "history/EventCurve.h"
#include "history/LinearCurve.h"
#include "history/StepCurve.h"
#include "ky/LogSink.h"
#include "trelproto/records/UnitEvents.h"

constexpr int32_t kEndOfTime = kHistoryEndOfTime;
using KV = std::vector<std::pair<int32_t, int32_t>>;
using FV = std::vector<std::pair<int32_t, float>>;
constexpr uint64_t kBit = 1ull << 5;

// The rows share one curve, so each starts from the keys the row before left. The fourth replaces
// 7 by 5 at time 100; that equals the 5 held since 0, so the key vanishes, yet the span from 100
// is noted because values there changed.
TEST(StepCurve, AppendMergesEqualStepsAndCollapsesRepeatsAtOneTime)
{
    // Each append: (time, value), the keys after it, the span it notes (none when it changes nothing).
    struct Step {
        int32_t t, v;
        KV keys;
        std::vector<Span> noted;
    } steps[] = {
        {0, 5, {{0, 5}}, {{0, kEndOfTime, kBit}}},
        {100, 5, {{0, 5}}, {}},
        {100, 7, {{0, 5}, {100, 7}}, {{100, kEndOfTime, kBit}}},
        {100, 5, {{0, 5}}, {{100, kEndOfTime, kBit}}},
        {100, 5, {{0, 5}}, {}},
    };
    RecordingHistory h;
    StepCurve<int32_t> c;
    for (const Step& st : steps) {
        // Clears the notes so that the checks below see this append alone.
        h.reset();
        c.appendStep(h.get(), kBit, st.t, st.v);
        EXPECT_EQ(keysOf(c), st.keys) << st.t << " " << st.v;
        EXPECT_EQ(h.notes(), st.noted) << st.t << " " << st.v;
        EXPECT_EQ(h.marked(), !st.noted.empty());
        EXPECT_TRUE(c.isValid());
    }
}

// Appending at 50 removes the key at 100 first. The value 9 then becomes a new key, while 1 equals
// what the curve already holds from 0, so no key is added and no span noted.
TEST(StepCurve, AppendInThePastWarnsAndDropsLaterKeys)
{
    struct Case {
        int32_t value;
        KV expect;
        size_t notes;
    } cases[] = {{9, {{0, 1}, {50, 9}}, 1}, {1, {{0, 1}}, 0}};
    for (const Case& cs : cases) {
        // The sink must exist before the late append, or the warning would not be among its lines.
        ky::LogSinkMemory log(0);
        RecordingHistory h;
        StepCurve<int32_t> c;
        c.appendStep(nullptr, kBit, 0, 1);
        c.appendStep(nullptr, kBit, 100, 2);
        c.appendStep(h.get(), kBit, 50, cs.value);
        EXPECT_EQ(keysOf(c), cs.expect);
        EXPECT_EQ(h.notes().size(), cs.notes);
        EXPECT_TRUE(h.marked());  // the truncation marks the history even when nothing is noted
        auto lines = log.copyLines();
        bool found = false;
        for (auto& l : lines)
            found |= l.find("Misuse of StepCurve::appendStep()!  Adding a key at time 50 after we have already added "
                            "a key at 100.") != std::string::npos;
        EXPECT_TRUE(found);
    }
}

// A time before the first key gives that key's value. 150.9 is cut to 150 and so stays before the
// key at 151, and 1e12, far beyond the int32 range, must still give the last value.
TEST(StepCurve, SampleTruncatesTime)
{
    StepCurve<int32_t> c;
    c.appendStep(nullptr, kBit, 100, 1);
    c.appendStep(nullptr, kBit, 151, 2);
    EXPECT_EQ(c.sample(20), 1);
    EXPECT_EQ(c.sample(150.9f), 1);
    EXPECT_EQ(c.sample(151), 2);
    EXPECT_EQ(c.sample(1e12f), 2);
}

TEST(LinearCurve, ImpulsesMakeJumps)
{
    RecordingHistory h;
    LinearCurve<float> c;
    c.appendImpulse(h.get(), kBit, 0, 1.f);
    c.appendImpulse(h.get(), kBit, 100, 3.f);
    // The extra key (100, 1) holds the old value up to the jump; without it the curve would slope
    // from 1 to 3.
    EXPECT_EQ(keysOf(c), (FV{{0, 1}, {100, 1}, {100, 3}}));
    EXPECT_EQ(c.sample(50), 1);
    EXPECT_EQ(c.sample(99.5f), 1);
    EXPECT_EQ(c.sample(100), 3);
    // A second impulse at the same time replaces the leaving value only; the arriving key (100, 1)
    // stays.
    c.appendImpulse(h.get(), kBit, 100, 4.f);
    EXPECT_EQ(keysOf(c), (FV{{0, 1}, {100, 1}, {100, 4}}));
    // Back to the arriving value: the jump goes instead of holding two equal keys.
    c.appendImpulse(h.get(), kBit, 100, 1.f);
    EXPECT_EQ(keysOf(c), (FV{{0, 1}, {100, 1}}));
    EXPECT_TRUE(c.isValid());
    // One span is enough for all the impulses, as the first already runs from 0 to the end of
    // time.
    EXPECT_EQ(h.notes(), (std::vector<Span>{{0, kEndOfTime, kBit}}));
    h.reset();
    c.appendImpulse(h.get(), kBit, 100, 1.f);  // no change, no note
    EXPECT_TRUE(h.notes().empty());
    EXPECT_FALSE(h.marked());

    // The first key has no arriving value, so a repeat at its time overwrites it instead of making
    // a jump.
    LinearCurve<float> one;
    one.appendImpulse(nullptr, kBit, 10, 1.f);
    one.appendImpulse(nullptr, kBit, 10, 2.f);
    EXPECT_EQ(keysOf(one), (FV{{10, 2}}));
}

TEST(LinearCurve, SegmentsFoldWhenTheMiddleKeyLiesOnTheLine)
{
    RecordingHistory h;
    LinearCurve<float> c;
    c.appendSegment(h.get(), kBit, 0, 0.f, 100, 2.f);
    h.reset();
    c.appendSegment(h.get(), kBit, 100, 2.f, 200, 4.f);
    EXPECT_EQ(keysOf(c), (FV{{0, 0}, {200, 4}}));
    // The key at 100 folds away, but the note still starts there: before this append the curve
    // stayed flat at 2 from that time.
    EXPECT_EQ(h.notes(), (std::vector<Span>{{100, kEndOfTime, kBit}}));

    // The line from 0 to 4 passes 2 at time 100, and 2.01 is too far off it to fold.
    LinearCurve<float> off;
    off.appendSegment(nullptr, kBit, 0, 0.f, 100, 2.01f);
    off.appendSegment(nullptr, kBit, 100, 2.01f, 200, 4.f);
    EXPECT_EQ(off.size(), 3u);

    // After its last key the curve holds its value anyway, so a flat segment from there adds
    // nothing.
    h.reset();
    c.appendSegment(h.get(), kBit, 200, 4.f, 300, 4.f);
    EXPECT_TRUE(h.notes().empty());
    EXPECT_FALSE(h.marked());
    EXPECT_EQ(c.size(), 2u);
}

TEST(LinearCurve, Vec3FoldingTolerance)
{
    using V = ky::Vec3<float>;
    // The middle point lies offset away from (1, 0, 0), the line's point at time 100. The two rows
    // bracket the folding tolerance.
    struct Case {
        float offset;
        size_t keys;
    } cases[] = {{0.0009f, 2}, {0.0011f, 3}};
    for (const Case& cs : cases) {
        LinearCurve<V> c;
        c.appendSegment(nullptr, kBit, 0, V{0, 0, 0}, 100, V{1, cs.offset, 0});
        c.appendSegment(nullptr, kBit, 100, V{1, cs.offset, 0}, 200, V{2, 0, 0});
        EXPECT_EQ(c.size(), cs.keys) << cs.offset;
    }
}

TEST(LinearCurve, StraightLineMotionHoldsOneKeyPerDirectionChange)
{
    using V = ky::Vec3<float>;
    LinearCurve<V> c;
    V p{0, 0, 0};
    V dir{1, 0.5f, 0};
    // A hundred segments with one turn at 5000 leave the start, the turn and the end. The steps
    // are exact in binary, so rounding does not build up.
    for (int t = 0; t < 10000; t += 100) {
        if (t == 5000)
            dir = V{0, 1, 0.25f};
        V n = p + dir;
        c.appendSegment(nullptr, kBit, t, p, t + 100, n);
        p = n;
    }
    EXPECT_EQ(c.size(), 3u);
}

TEST(LinearCurve, SegmentEdgeCases)
{
    LinearCurve<float> c;
    c.appendSegment(nullptr, kBit, 0, 1.f, 100, 1.f);
    EXPECT_EQ(keysOf(c), (FV{{0, 1}}));
    c.appendSegment(nullptr, kBit, 200, 3.f, 300, 4.f);  // a jump at 200
    EXPECT_EQ(keysOf(c), (FV{{0, 1}, {200, 1}, {200, 3}, {300, 4}}));
    c.appendSegment(nullptr, kBit, 300, 5.f, 400, 5.f);  // a jump at 300, then flat
    EXPECT_EQ(keysOf(c), (FV{{0, 1}, {200, 1}, {200, 3}, {300, 4}, {300, 5}}));
    EXPECT_TRUE(c.isValid());
}

TEST(LinearCurve, SampleInterpolates)
{
    LinearCurve<float> c;
    c.appendSegment(nullptr, kBit, 0, 0.f, 100, 10.f);
    // Unlike a step curve, a linear one uses the fraction of the time: 25.5 of 100 gives 2.55.
    // Outside the keys the end values hold.
    EXPECT_NEAR(c.sample(25.5f), 2.55f, 1e-6f);
    EXPECT_EQ(c.sample(-5), 0.f);
    EXPECT_EQ(c.sample(500), 10.f);

    using Q = ky::Quat<float>;
    float s = std::sqrt(0.5f);
    LinearCurve<Q> q;
    // Both ends are the same rotation with opposite signs. Mixing them component by component
    // would reach zero halfway, so sampling must allow for the sign; the checks accept either
    // sign.
    q.appendSegment(nullptr, kBit, 0, Q{0, 0, s, s}, 100, Q{0, 0, -s, -s});
    Q m = q.sample(50);
    EXPECT_NEAR(std::fabs(m.z), s, 1e-5f);
    EXPECT_NEAR(m.z, m.w, 1e-5f);
}

TEST(CurveDeathTest, MisuseIsFatal)
{
    // Each death statement runs in a child process, so c and e stay as they are here between the
    // checks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RecordingHistory h;
    LinearCurve<float> c;
    c.appendImpulse(nullptr, kBit, 100, 1.f);
    // The start value is NaN and the time lies in the past as well, so this also fixes that the
    // order of the two times is checked first.
    EXPECT_DEATH(c.appendSegment(nullptr, kBit, 5, NAN, 5, 1.f), "Start time must be strictly less than the end time");
    EXPECT_DEATH(c.appendSegment(nullptr, kBit, 50, 1.f, 60, 1.f),
                 "LinearCurve::appendSegment attempt to change the past.  LastTime \\[100\\]  t0: \\[50\\]  t1: \\[60\\]");
    // With a history given, the message also names the entity the curve belongs to.
    EXPECT_DEATH(c.appendSegment(h.get(), kBit, 50, 1.f, 60, 1.f),
                 "Type: \\[12\\]  id: \\[42\\]  Spawn: \\[0\\]  Retire: \\[-1\\]  Last Time: \\[100\\] t0: \\[50\\]");
    EXPECT_DEATH(c.appendSegment(nullptr, kBit, 100, 1.f, 200, NAN), "LinearCurve::appendSegment attempting to add a NaN!");
    EXPECT_DEATH(c.appendImpulse(nullptr, kBit, 200, NAN), "LinearCurve::appendImpulse attempting to add a NaN");
    EXPECT_DEATH(c.appendImpulse(nullptr, kBit, 50, 2.f), "Attempt to change the past. LastTime: \\[100\\]  AppendTime: \\[50\\]");
    StepCurve<int32_t> e;
    EXPECT_DEATH(e.sample(0), "attempt to sample an empty curve");
    EXPECT_DEATH(e.snip(nullptr, kBit, 0), "attempt to snip empty step curve");
    e.appendStep(nullptr, kBit, 100, 1);
    EXPECT_DEATH(e.snip(nullptr, kBit, 50), "Attempt to snip step curve before it exists. StartTime: \\[100\\], SnipTime: \\[50\\]");
    EXPECT_DEATH(e.copyKeys(nullptr, kBit, StepCurve<int32_t>()), "StepCurve::copyKeys called with empty");
    EXPECT_DEATH(c.copyKeys(nullptr, kBit, LinearCurve<float>()), "LinearCurve::copyKeys called with empty curve");
}

TEST(EventCurve, EventsKeepTheirOrderAtOneTime)
{
    RecordingHistory h;
    EventCurve<UnitEvent> c;
    c.appendEvent(h.get(), kBit, 100, UnitEvent::Fired);
    EXPECT_EQ(h.notes(), (std::vector<Span>{{100, 101, kBit}}));
    c.appendEvent(h.get(), kBit, 100, UnitEvent::Died);
    h.reset();
    // Unlike a step curve, an event curve takes an earlier time without dropping later keys. Each
    // event notes a span one time unit wide.
    c.appendEvent(h.get(), kBit, 50, UnitEvent::Spawned);
    EXPECT_EQ(h.notes(), (std::vector<Span>{{50, 51, kBit}}));
    using EV = std::vector<std::pair<int32_t, UnitEvent>>;
    EXPECT_EQ(keysOf(c), (EV{{50, UnitEvent::Spawned}, {100, UnitEvent::Fired}, {100, UnitEvent::Died}}));
}
