// Sampling curves at whole sim milliseconds late in a game. A float holds
// every millisecond only up to 2^24 (about 4 h 40 min); past that a time
// taken through a float lands on a neighbouring millisecond, so integer
// times sample through the int32_t form, which must give what was written
// at any clock and the same as the float form wherever a float is exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "history/LinearCurve.h"
#include "history/StepCurve.h"
#include "ky/Quat.h"
#include "ky/Vec.h"

namespace {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

constexpr int32_t kTenHours = 10 * 3600 * 1000;

void expectSame(float a, float b, int32_t t) { EXPECT_EQ(a, b) << "at " << t; }
void expectSame(const V3& a, const V3& b, int32_t t)
{
    EXPECT_EQ(a.x, b.x) << "at " << t;
    EXPECT_EQ(a.y, b.y) << "at " << t;
    EXPECT_EQ(a.z, b.z) << "at " << t;
}
void expectSame(const Q& a, const Q& b, int32_t t)
{
    EXPECT_EQ(a.x, b.x) << "at " << t;
    EXPECT_EQ(a.y, b.y) << "at " << t;
    EXPECT_EQ(a.z, b.z) << "at " << t;
    EXPECT_EQ(a.w, b.w) << "at " << t;
}

// Keys a tool's aim and a body's motion write: a segment per 100 ms tick, a
// jump at an odd millisecond, a flat stretch; all `base` ms later.
template <class T> LinearCurve<T> motion(int32_t base, const T& a, const T& b, const T& c)
{
    LinearCurve<T> curve;
    curve.appendSegment(nullptr, 1, base, a, base + 100, b);
    curve.appendSegment(nullptr, 1, base + 100, b, base + 200, c);
    curve.appendImpulse(nullptr, 1, base + 251, a);
    curve.appendSegment(nullptr, 1, base + 251, a, base + 253, b);
    return curve;
}

StepCurve<int32_t> steps(int32_t base)
{
    StepCurve<int32_t> curve;
    for (int32_t i = 0; i < 50; ++i)
        curve.appendStep(nullptr, 1, base + 2 * i + 1, i);
    return curve;
}

}  // namespace

TEST(CurveSampleTime, OddMillisecondsTenHoursInSampleWhatWasWritten)
{
    const int32_t base = kTenHours + 1;
    ASSERT_NE(int32_t(float(base)), base) << "the fixture must lie past what a float holds";

    const StepCurve<int32_t> s = steps(kTenHours);
    for (int32_t i = 0; i < 50; ++i) {
        const int32_t key = kTenHours + 2 * i + 1;
        EXPECT_EQ(s.sample(key), i) << "at " << key;
        EXPECT_EQ(s.sample(key + 1), i) << "held until the next key, at " << key + 1;
    }
    EXPECT_EQ(s.sample(kTenHours), 0) << "before the first key, the first value";

    // A linear ramp of 1 per ms from an odd millisecond, then a jump at one.
    LinearCurve<float> r;
    r.appendSegment(nullptr, 1, base, 0.0f, base + 100, 100.0f);
    r.appendImpulse(nullptr, 1, base + 103, 500.0f);
    for (int32_t k = 0; k <= 100; ++k)
        EXPECT_NEAR(r.sample(base + k), float(k), 1e-4f) << "at " << base + k;
    EXPECT_EQ(r.sample(base + 102), 100.0f) << "flat up to the jump";
    EXPECT_EQ(r.sample(base + 103), 500.0f) << "the leaving value at the jump";
}

// The int32_t form reads only offsets from the keys, so a curve written at
// any clock samples like the same curve written at 0, bit for bit: the table
// runs from the start of a game to the end of int32 time.
TEST(CurveSampleTime, ACurveSamplesAlikeAtEveryClock)
{
    const float h = 0.70710677f;
    const LinearCurve<float> f0 = motion<float>(0, 0.5f, -2.75f, 3.1f);
    const LinearCurve<V3> v0 = motion<V3>(0, V3{1, 2, 3}, V3{-40, 7.5f, 120}, V3{0.25f, -3, 9});
    const LinearCurve<Q> q0 = motion<Q>(0, Q{0, 0, 0, 1}, Q{0, 0, h, h}, Q{0, 0, 1, 0});
    const StepCurve<int32_t> s0 = steps(0);
    for (int32_t clock : {0, 16777217, 67108800, 268435500, 1073741900, 1500000000, 2147000000, 2147483000}) {
        SCOPED_TRACE(clock);
        const LinearCurve<float> f = motion<float>(clock, 0.5f, -2.75f, 3.1f);
        const LinearCurve<V3> v = motion<V3>(clock, V3{1, 2, 3}, V3{-40, 7.5f, 120}, V3{0.25f, -3, 9});
        const LinearCurve<Q> q = motion<Q>(clock, Q{0, 0, 0, 1}, Q{0, 0, h, h}, Q{0, 0, 1, 0});
        const StepCurve<int32_t> s = steps(clock);
        for (int32_t k = -5; k <= 300; ++k) {
            expectSame(f.sample(clock + k), f0.sample(k), clock + k);
            expectSame(v.sample(clock + k), v0.sample(k), clock + k);
            expectSame(q.sample(clock + k), q0.sample(k), clock + k);
            EXPECT_EQ(s.sample(clock + k), s0.sample(k)) << "at " << clock + k;
        }
        // Each key's own time gives its value (the leaving one at a jump).
        for (size_t i = 0; i < f.size(); ++i)
            if (i + 1 == f.size() || f[i + 1].time != f[i].time)
                expectSame(f.sample(f[i].time), f[i].value, f[i].time);
    }
}

// Below 2^24 ms a float holds every millisecond, and there the two forms
// agree bit for bit: games and replays of that length keep their histories.
TEST(CurveSampleTime, IntegerAndFloatFormsAgreeWhereAFloatIsExact)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> gap(1, 400);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    for (int32_t start : {0, 123457, (1 << 24) - 30500}) {
        SCOPED_TRACE(start);
        LinearCurve<float> f;
        LinearCurve<V3> v;
        StepCurve<float> s;
        int32_t t = start;
        while (t < start + 30000) {
            const int32_t next = t + gap(rng);
            if (next % 3 == 0) {
                f.appendImpulse(nullptr, 1, t, value(rng));
                v.appendImpulse(nullptr, 1, t, V3{value(rng), value(rng), value(rng)});
            }
            f.appendSegment(nullptr, 1, t, f.empty() ? 0.0f : f.back().value, next, value(rng));
            v.appendSegment(nullptr, 1, t, v.empty() ? V3{} : v.back().value, next,
                            V3{value(rng), value(rng), value(rng)});
            s.appendStep(nullptr, 1, t, value(rng));
            t = next;
        }
        for (int32_t k = start - 3; k <= t + 3; ++k) {
            expectSame(f.sample(k), f.sample(float(k)), k);
            expectSame(v.sample(k), v.sample(float(k)), k);
            EXPECT_EQ(s.sample(k), s.sample(float(k))) << "at " << k;
        }
    }
}

// The key search answers from the newest keys without halving the rest: a
// plain scan of the keys must find the same key at every time, around jumps
// (two keys at one time) at the end, next to it and deep inside, and on
// curves of one and two keys.
TEST(CurveSampleTime, EveryTimeSamplesTheKeyAPlainScanFinds)
{
    struct Piece {
        bool jump;  // a jump at t before the segment
        int32_t t;
        int32_t end;  // the segment's end; equal to t: the jump alone
    };
    const std::vector<std::vector<Piece>> cases = {
        {{true, 10, 10}},
        {{false, 10, 30}},
        {{false, 10, 30}, {true, 30, 30}},
        {{false, 10, 30}, {true, 30, 31}},
        {{false, 10, 30}, {false, 30, 50}, {true, 50, 50}},
        {{false, 10, 30}, {true, 30, 40}, {false, 40, 41}, {true, 41, 45}},
        {{false, 0, 7}, {true, 7, 9}, {true, 9, 20}, {false, 20, 23}, {true, 23, 60}, {false, 60, 61}},
    };
    int c = 0;
    for (const std::vector<Piece>& pieces : cases) {
        SCOPED_TRACE(c++);
        LinearCurve<float> f;
        StepCurve<int32_t> s;
        float v = 1;
        for (const Piece& p : pieces) {
            if (p.jump || p.end == p.t)
                f.appendImpulse(nullptr, 1, p.t, v += 7);
            if (p.end > p.t)
                f.appendSegment(nullptr, 1, p.t, f.empty() ? v : f.back().value, p.end, v += 3);
            s.appendStep(nullptr, 1, p.t, int32_t(v));
        }
        const std::vector<CurveKey<float>>& keys = f.keys();
        for (int32_t t = keys.front().time - 2; t <= keys.back().time + 2; ++t) {
            size_t u = 0;
            while (u < keys.size() && keys[u].time <= t)
                ++u;
            float want;
            if (u == 0)
                want = keys[0].value;
            else if (u == keys.size())
                want = keys.back().value;
            else {
                const float fr = float(t - keys[u - 1].time) / float(keys[u].time - keys[u - 1].time);
                want = fr * keys[u].value + (1 - fr) * keys[u - 1].value;
            }
            EXPECT_EQ(f.sample(t), want) << "at " << t;
            size_t w = 0;
            while (w + 1 < s.size() && s[w + 1].time <= t)
                ++w;
            EXPECT_EQ(s.sample(t), s[w].value) << "at " << t;
        }
    }
}
