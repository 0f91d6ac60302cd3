/*
 * Checks the delta scripts that turn a receiver's copy of a curve into the source over a time
 * window. writeDelta compares source and copy and appends a script, readDelta applies it to the
 * copy, and the HistoryMaskSet collects the span the script covers. Fixed byte vectors pin the
 * format and the value encodings, and bad scripts must throw and leave the curve untouched. Seeded
 * random curves then check that a mirror matches inside the window and is not spoiled outside it.
 * The difference searches and the single value codecs are tested on their own as well.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>

#include "CurveTestSupport.h"
#include "history/CurveValue.h"
#include "history/CurveValueCodecs.h"
#include "history/EntityHistory.h"
#include "history/EventCurve.h"
#include "history/LinearCurve.h"
#include "history/StepCurve.h"
#include "trelproto/codec/MessageError.h"
#include "trelproto/codec/Reader.h"
#include "trelproto/records/ResourcesMessage.h"
#include "trelproto/records/SnapshotEnums.h"
#include "trelproto/records/TeleportableParameters.h"
#include "trelproto/records/UnitEvents.h"

constexpr int32_t kEndOfTime = kHistoryEndOfTime;
using Bytes = std::vector<uint8_t>;
using KV = std::vector<std::pair<int32_t, int32_t>>;
constexpr uint64_t kBit = 1ull << 7;

namespace {

// Splits the pairs into the two parallel arrays loadKeys takes. C cannot be deduced from the
// argument, so callers name the curve type.
template <class C, class V> C load(const std::vector<std::pair<int32_t, V>>& kv)
{
    std::vector<int32_t> t;
    std::vector<V> v;
    for (auto& [a, b] : kv) {
        t.push_back(a);
        v.push_back(b);
    }
    return C::loadKeys(t, v);
}

template <class C> void applyScript(C& c, const Bytes& b)
{
    trelproto::Reader r(b.data(), b.size());
    c.readDelta(r);
    // The reader must stop right after the end command, with no byte of the script left over.
    EXPECT_EQ(r.pos, b.size());
}

} // namespace

// A script is a start time, then commands, then 0x00. The start time puts a cursor on the copy's
// first key at or after it. An odd command 2n+1 keeps n keys and deletes the next one; an even
// command 2n+2 keeps n keys and inserts one, whose time and value follow. So 0x14, 0x03, 0x00 goes
// to the key at 20, keeps it and deletes the one at 25.
TEST(CurveDelta, ScriptVectors)
{
    {
        auto src = load<StepCurve<int32_t>>(KV{{0, 5}, {100, 7}, {300, 9}});
        auto rcv = load<StepCurve<int32_t>>(KV{{0, 5}, {100, 8}, {200, 4}});
        Bytes out;
        HistoryMaskSet m;
        // The keys at 0 agree, so the script starts at 100. It inserts (100, 7) ahead of the
        // copy's (100, 8), and only then deletes that key and (200, 4).
        ASSERT_TRUE(src.writeDelta(rcv, 0, 1000, out, &m, kBit));
        EXPECT_EQ(out, (Bytes{0x64, 0x02, 0x64, 0x07, 0x01, 0x01, 0x02, 0x64, 0x09, 0x00}));
        EXPECT_EQ(spansOf(m), (std::vector<Span>{{100, kEndOfTime, kBit}}));
        applyScript(rcv, out);
        EXPECT_EQ(rcv, src);
    }
    {
        auto src = load<StepCurve<int32_t>>(KV{{0, 1}, {10, 2}, {20, 3}, {30, 4}});
        auto rcv = load<StepCurve<int32_t>>(KV{{0, 1}, {10, 2}, {20, 3}, {25, 9}, {30, 4}});
        Bytes out;
        HistoryMaskSet m;
        ASSERT_TRUE(src.writeDelta(rcv, 0, 100, out, &m, kBit));
        EXPECT_EQ(out, (Bytes{0x14, 0x03, 0x00}));
        // The window reaches to 100, but the curves agree again from the key at 30, so the span
        // stops there.
        EXPECT_EQ(spansOf(m), (std::vector<Span>{{20, 30, kBit}}));
        applyScript(rcv, out);
        EXPECT_EQ(rcv, src);
    }
    {
        using FV = std::vector<std::pair<int32_t, float>>;
        auto src = load<LinearCurve<float>>(FV{{0, 1}, {100, 2}});
        auto rcv = load<LinearCurve<float>>(FV{{0, 1}, {100, 3}});
        Bytes out;
        HistoryMaskSet m;
        // The key at 100 also shapes the slope since 0. The script therefore starts at 0, before
        // the window's 50, keeps that key with 0x04, and the span reaches back as far.
        ASSERT_TRUE(src.writeDelta(rcv, 50, 500, out, &m, kBit));
        EXPECT_EQ(out, (Bytes{0x00, 0x04, 0x64, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00}));
        EXPECT_EQ(spansOf(m), (std::vector<Span>{{0, kEndOfTime, kBit}}));
    }
    {
        using EV = std::vector<std::pair<int32_t, UnitEvent>>;
        auto src = load<EventCurve<UnitEvent>>(EV{{100, UnitEvent::Fired}, {100, UnitEvent::Died}});
        auto rcv = load<EventCurve<UnitEvent>>(EV{{100, UnitEvent::Fired}});
        Bytes out;
        HistoryMaskSet m;
        // 0x04 keeps Fired and puts Died behind it at the same time. The time is still written as
        // 100, so passing over a kept key does not change what it is counted from.
        ASSERT_TRUE(src.writeDelta(rcv, 0, 1000, out, &m, kBit));
        EXPECT_EQ(out, (Bytes{0x64, 0x04, 0x64, 0x06, 0x00}));
        EXPECT_EQ(spansOf(m), (std::vector<Span>{{0, kEndOfTime, kBit}}));
        // Identical curves: nothing written, the window still merged.
        applyScript(rcv, out);
        // The marker byte shows that a call with nothing to send neither appends to the buffer nor
        // clears it.
        Bytes none{0xAA};
        m.clear();
        EXPECT_FALSE(src.writeDelta(rcv, 0, 1000, none, &m, kBit));
        EXPECT_EQ(none, Bytes{0xAA});
        EXPECT_EQ(spansOf(m), (std::vector<Span>{{0, kEndOfTime, kBit}}));
        // A window that starts before 0 (early in a game) covers from 0.
        m.clear();
        EXPECT_FALSE(src.writeDelta(rcv, -500, 50, none, &m, kBit));
        // The span runs on to 100, the first key after the window's end at 50. In the call before,
        // no key followed 1000, so it ran to the end of time.
        EXPECT_EQ(spansOf(m), (std::vector<Span>{{0, 100, kBit}}));
    }
}

// Receiver copies that hold nothing in the range: the start time puts the
// reader's cursor at the end, after the copy's last key.
TEST(CurveDelta, ReceiverBehindTheRange)
{
    auto src = load<StepCurve<int32_t>>(KV{{0, 1}, {100, 2}});
    auto rcv = load<StepCurve<int32_t>>(KV{{0, 1}});
    Bytes out;
    HistoryMaskSet m;
    ASSERT_TRUE(src.writeDelta(rcv, 50, 200, out, &m, kBit));
    // The start time is 1, just past the copy's last key at 0, although the window opens at 50.
    // The inserted key's time is written as 100, not as its distance from the start.
    EXPECT_EQ(out, (Bytes{0x01, 0x02, 0x64, 0x02, 0x00}));
    EXPECT_EQ(spansOf(m), (std::vector<Span>{{100, kEndOfTime, kBit}}));
    applyScript(rcv, out);
    EXPECT_EQ(rcv, src);

    // An empty source deletes every key of the copy and covers all of time.
    StepCurve<int32_t> none;
    auto copy = load<StepCurve<int32_t>>(KV{{0, 1}, {100, 2}});
    Bytes del;
    HistoryMaskSet all;
    // The window ends at 10, yet the key at 100 goes too: an empty source has no later keys that
    // the copy could share.
    ASSERT_TRUE(none.writeDelta(copy, 0, 10, del, &all, kBit));
    EXPECT_EQ(del, (Bytes{0x00, 0x01, 0x01, 0x00}));
    EXPECT_EQ(spansOf(all), (std::vector<Span>{{0, kEndOfTime, kBit}}));
    applyScript(copy, del);
    EXPECT_TRUE(copy.empty());
}

// A build's projected end, sent with the segment it closes, comes earlier
// when the build speeds up after the window: the script turns the copy into
// the source whole, the old end's key past the window gone, as the span it
// claims (to the end of time) says.
TEST(CurveDelta, AnEndThatCameEarlierLeavesNoKeyOfTheOldOne)
{
    using FV = std::vector<std::pair<int32_t, float>>;
    auto src = load<LinearCurve<float>>(FV{{0, 0}, {100, 0.1f}, {200, 0.2f}, {600, 1}});
    auto rcv = load<LinearCurve<float>>(FV{{0, 0}, {100, 0.1f}, {800, 1}});
    Bytes out;
    HistoryMaskSet m;
    // The window closes inside the source's segment from 200 to 600, so the script has to carry
    // the key at 600.
    ASSERT_TRUE(src.writeDelta(rcv, 0, 250, out, &m, kBit));
    ASSERT_FALSE(spansOf(m).empty());
    EXPECT_EQ(spansOf(m).back().end, kEndOfTime);
    applyScript(rcv, out);
    // Compares keys, not samples: a leftover (800, 1) behind (600, 1) would be flat and would not
    // show in any sampled value.
    EXPECT_EQ(rcv, src);
}

TEST(CurveDelta, ValueEncodings)
{
    // Writes the curve against an empty copy, so every key is an insert, and reads the script back
    // before returning the bytes. The window up to 1000 holds all keys used here. A null mask set
    // is allowed when no span is wanted.
    auto script = [](auto src) {
        decltype(src) empty;
        Bytes out;
        EXPECT_TRUE(src.writeDelta(empty, 0, 1000, out, nullptr, kBit));
        trelproto::Reader r(out.data(), out.size());
        empty.readDelta(r);
        EXPECT_EQ(empty, src);
        return out;
    };
    StepCurve<int32_t> neg;
    neg.appendStep(nullptr, kBit, 0, -1);
    // A plain int32 goes out as its unsigned 32-bit pattern, so -1 takes five varint bytes. Values
    // that use the zigzag form, such as the stages below, write -1 as 1.
    EXPECT_EQ(script(neg), (Bytes{0x00, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00}));
    StepCurve<std::string> text;
    text.appendStep(nullptr, kBit, 3, "ab");
    text.appendStep(nullptr, kBit, 5, "");
    // Each string has its length in front, so the empty one is a single 0. The second time, 5, is
    // written as 2, its distance from the insert at 3.
    EXPECT_EQ(script(text), (Bytes{0x00, 0x02, 0x03, 0x02, 'a', 'b', 0x02, 0x02, 0x00, 0x00}));
    StepCurve<ky::BitVec> bits;
    ky::BitVec b;
    // Sets bits 33 and 35. The bytes are the lowest set bit plus one (34), the distance from
    // lowest to highest (2), and a four-byte chunk that starts at the lowest bit, giving 0x05.
    b.setWord(33, 0x5);
    bits.appendStep(nullptr, kBit, 0, b);
    EXPECT_EQ(script(bits), (Bytes{0x00, 0x02, 0x00, 34, 2, 0x05, 0, 0, 0, 0x00}));
    StepCurve<std::vector<BuildOrderMessage>> q;
    q.appendStep(nullptr, kBit, 0, {{"t", -1}});
    // After the list count and the text with its length come the number in zigzag form, -1 as 1,
    // and a flag byte. The next case writes 2 as 4 and sets the flag.
    EXPECT_EQ(script(q), (Bytes{0x00, 0x02, 0x00, 0x01, 0x01, 't', 0x01, 0x00, 0x00}));
    StepCurve<std::vector<BuildOrderMessage>> urgent;
    urgent.appendStep(nullptr, kBit, 0, {{"t", 2, true}});
    EXPECT_EQ(script(urgent), (Bytes{0x00, 0x02, 0x00, 0x01, 0x01, 't', 0x04, 0x01, 0x00}));
    StepCurve<std::set<uint32_t>> set;
    // The set is written in ascending order, so 2 comes before 9 whatever order the keys were
    // given in.
    set.appendStep(nullptr, kBit, 0, {9, 2});
    EXPECT_EQ(script(set), (Bytes{0x00, 0x02, 0x00, 0x02, 0x02, 0x09, 0x00}));
    StepCurve<ProjectileStage> stage;
    stage.appendStep(nullptr, kBit, 0, ProjectileStage(-1));
    stage.appendStep(nullptr, kBit, 1, ProjectileStage(2));
    // Zigzag maps -1 to 1 and 2 to 4, so small negative stages stay at one byte.
    EXPECT_EQ(script(stage), (Bytes{0x00, 0x02, 0x00, 0x01, 0x02, 0x01, 0x04, 0x00}));
    StepCurve<bool> flag;
    flag.appendStep(nullptr, kBit, 0, true);
    EXPECT_EQ(script(flag), (Bytes{0x00, 0x02, 0x00, 0x01, 0x00}));
    StepCurve<ResourcesMessage> res;
    res.appendStep(nullptr, kBit, 0, ResourcesMessage{1.f, -2.f});
    EXPECT_EQ(script(res), (Bytes{0x00, 0x02, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00}));
    LinearCurve<ky::Vec3<float>> pos;
    pos.appendImpulse(nullptr, kBit, 0, ky::Vec3<float>{1, 2, 3});
    EXPECT_EQ(script(pos),
              (Bytes{0x00, 0x02, 0x00, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40, 0x00}));
    LinearCurve<ky::Quat<float>> orient;
    orient.appendImpulse(nullptr, kBit, 0, ky::Quat<float>{0, 0, 0, 1});
    EXPECT_EQ(script(orient), (Bytes{0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0x00}));
    StepCurve<TeleportableParameters> tele;
    tele.appendStep(nullptr, kBit, 0, TeleportableParameters{300, TeleportableState(2)});
    // 300 takes two varint bytes, 0xAC and 0x02; the state follows as the plain value 2.
    EXPECT_EQ(script(tele), (Bytes{0x00, 0x02, 0x00, 0xAC, 0x02, 0x02, 0x00}));
    StepCurve<std::vector<DiplomaticState>> allies;
    allies.appendStep(nullptr, kBit, 0, {DiplomaticState::Allied, DiplomaticState::Self});
    EXPECT_EQ(script(allies), (Bytes{0x00, 0x02, 0x00, 0x02, 0x02, 0x04, 0x00}));
    EventCurve<std::string> chat;
    // Equal events at one time both stay. The second insert has distance 0, where a step curve
    // would have merged the repeat.
    chat.appendEvent(nullptr, kBit, 5, "gg");
    chat.appendEvent(nullptr, kBit, 5, "gg");
    EXPECT_EQ(script(chat), (Bytes{0x00, 0x02, 0x05, 0x02, 'g', 'g', 0x02, 0x00, 0x02, 'g', 'g', 0x00}));

    // Readers take what they can: any non-zero byte is true, a repeated set member collapses.
    StepCurve<bool> b2;
    Bytes anyTrue{0x00, 0x02, 0x00, 0x07, 0x00};
    applyScript(b2, anyTrue);
    EXPECT_TRUE(b2.sample(0));
    StepCurve<std::set<uint32_t>> s2;
    Bytes repeated{0x00, 0x02, 0x00, 0x03, 0x05, 0x05, 0x01, 0x00};
    applyScript(s2, repeated);
    EXPECT_EQ(s2.sample(0), (std::set<uint32_t>{1, 5}));
}

// Two failures are told apart: bytes that end too early throw MessageShort, and a script that
// cannot be applied throws MessageMalformed. In both the curve must equal base afterwards, even
// when commands before the bad one were fine.
TEST(CurveDelta, BadScriptsAreMalformedAndLeaveTheCurve)
{
    auto base = load<StepCurve<int32_t>>(KV{{0, 1}, {10, 2}});
    struct Case {
        const char* what;
        Bytes bytes;
        // True when the bytes end inside a command or before the end command.
        bool shortInput;
    } cases[] = {
        {"keep past the end", {0x00, 0x06, 0x05, 0x01, 0x00}, false},
        {"delete at the end", {0x00, 0x05, 0x00}, false},
        {"delete past the end", {0x0B, 0x01, 0x00}, false},
        {"insert before a kept key's time", {0x00, 0x04, 0x14, 0x07, 0x00}, false},
        {"insert earlier than the last insert", {0x00, 0x02, 0x14, 0x07, 0x02, 0x7F, 0x07, 0x00}, false},
        {"overlong varint", {0x80, 0x80, 0x80, 0x80, 0x10}, false},
        {"insert at a negative time", {0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x07, 0x00}, false},
        {"insert at the end of time", {0x00, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x07, 0x00}, false},
        {"cut short after an insert", {0x00, 0x04, 0x05, 0x07, 0x80}, true},
        {"cut short", {0x00, 0x02, 0x14}, true},
        {"no end command", {0x00, 0x02, 0x14, 0x07}, true},
    };
    for (const Case& cs : cases) {
        // Each case starts from a fresh copy, so that one which did change the curve could not
        // affect the next. The case cut short after an insert places a valid key at 5, between 0
        // and 10, before its bytes run out, and that key must not remain.
        auto c = base;
        trelproto::Reader r(cs.bytes.data(), cs.bytes.size());
        if (cs.shortInput)
            EXPECT_THROW(c.readDelta(r), net::MessageShort) << cs.what;
        else
            EXPECT_THROW(c.readDelta(r), net::MessageMalformed) << cs.what;
        EXPECT_EQ(c, base) << cs.what;
    }
    // A declared count beyond the bytes left is refused before any reservation.
    StepCurve<std::vector<uint32_t>> list;
    // The value claims 4294967295 entries with one byte left. Inside a curve this is malformed,
    // while readUIntVector called directly, as in SingleValues below, reports a short message.
    Bytes huge{0x00, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01};
    trelproto::Reader r(huge.data(), huge.size());
    EXPECT_THROW(list.readDelta(r), net::MessageMalformed);
    EXPECT_TRUE(list.empty());
    LinearCurve<float> f;
    // A float needs four bytes and only two are left.
    Bytes cut{0x00, 0x02, 0x00, 0x00, 0x00};
    trelproto::Reader r2(cut.data(), cut.size());
    EXPECT_THROW(f.readDelta(r2), net::MessageShort);
}

// Both searches take a range with both ends included and return -1 when the curves agree
// throughout it or the range is reversed, as with 10 to 5. A difference that began earlier is
// reported at the start of the range, and one that goes on is reported at its end.
TEST(CurveDifference, Searches)
{
    auto s = [](KV kv) { return load<StepCurve<int32_t>>(kv); };
    struct Case {
        KV a, b;
        // In the fifth row the curves differ from 100 and share the key at 200, so the latest
        // difference is 199. An empty curve differs from a filled one at every time, even before a
        // first key.
        int32_t from, to, earliest, latest;
    } steps[] = {
        {{{0, 5}, {100, 7}}, {{0, 5}, {100, 8}}, 0, 1000, 100, 1000},
        {{{0, 5}, {100, 7}}, {{0, 5}, {100, 8}}, 0, 50, -1, -1},
        {{{0, 5}, {100, 7}}, {{0, 5}, {100, 8}}, 150, 1000, 150, 1000},
        {{{0, 5}, {100, 7}}, {{0, 5}, {100, 8}}, 10, 5, -1, -1},
        {{{0, 5}, {100, 7}, {200, 9}}, {{0, 5}, {100, 8}, {200, 9}}, 0, 1000, 100, 199},
        {{{0, 5}}, {}, 3, 9, 3, 9},
        {{}, {{0, 5}}, 3, 9, 3, 9},
    };
    for (const Case& c : steps) {
        EXPECT_EQ(s(c.a).earliestDifference(s(c.b), c.from, c.to), c.earliest);
        EXPECT_EQ(s(c.a).latestDifference(s(c.b), c.from, c.to), c.latest);
    }
    using FV = std::vector<std::pair<int32_t, float>>;
    auto l = [](FV kv) { return load<LinearCurve<float>>(kv); };
    // Linear curves differ along a whole segment, not just at its end: in the second row only the
    // key at 100 differs, yet the difference starts at 0. NaN is not equal to itself, so two
    // curves of NaN differ everywhere.
    struct LCase {
        FV a, b;
        int32_t from, to, earliest, latest;
    } lin[] = {
        {{{0, 1}, {100, 2}}, {{0, 1}, {100, 3}}, 50, 500, 50, 500},
        {{{0, 1}, {100, 2}, {200, 2}}, {{0, 1}, {100, 3}, {200, 2}}, 0, 1000, 0, 199},
        {{{0, 0}, {100, 1}, {100, 3}}, {{0, 0}, {100, 1}}, 0, 1000, 100, 1000},
        {{{0, NAN}}, {{0, NAN}}, 0, 10, 0, 10},
        {{{0, 1}, {100, 2}}, {}, 5, 9, 5, 9},
        {{{0, 1}}, {}, 5, 9, 5, 9},
    };
    for (const LCase& c : lin) {
        EXPECT_EQ(l(c.a).earliestDifference(l(c.b), c.from, c.to), c.earliest);
        EXPECT_EQ(l(c.a).latestDifference(l(c.b), c.from, c.to), c.latest);
    }
    auto e = [](KV kv) { return load<EventCurve<int32_t>>(kv); };
    EXPECT_EQ(e({{100, 1}}).earliestDifference(e({}), 0, 99), -1);
    EXPECT_EQ(e({{100, 1}}).latestDifference(e({}), 0, 99), -1);
    EXPECT_EQ(e({{100, 1}}).earliestDifference(e({}), 100, 100), 100);
    EXPECT_EQ(e({{100, 1}}).latestDifference(e({}), 100, 100), 100);
    // Only events inside the range count. Both curves have the one at 100, and those at 10 and 300
    // lie outside 50 to 200.
    EXPECT_EQ(e({{10, 1}, {100, 1}}).earliestDifference(e({{100, 1}, {300, 2}}), 50, 200), -1);
    EXPECT_EQ(e({{10, 1}, {100, 1}}).latestDifference(e({{100, 1}, {300, 2}}), 50, 200), -1);
}

// ------------------------------------------------ randomized round trips
//
// A random source and a mirror that is an older or edited copy of it; the
// delta over a random window, read back into the mirror, must make it sample
// like the source inside the window and leave everything outside as it was.

namespace {

// Both bounds of in() are included. A seed replays the same case within one build, but the
// distribution and the order in which call arguments draw numbers may differ between toolchains.
struct Rng {
    std::mt19937 g;
    int32_t in(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(g); }
};

template <class C> C randomStep(Rng& r, int n)
{
    C c;
    int32_t t = r.in(0, 50);
    for (int i = 0; i < n; ++i) {
        t += r.in(1, 60);
        // Only five values are drawn, so neighbours often repeat and merge, and the curve may end
        // up with fewer than n keys.
        c.appendStep(nullptr, kBit, t, r.in(0, 4));
    }
    return c;
}

// Values of a random linear curve: a few levels, so that keys repeat.
float levelValue(Rng& r) { return float(r.in(0, 4)); }
// The second coordinate has two levels and the third is constant, so that points repeat often too.
ky::Vec3<float> levelPoint(Rng& r) { return {float(r.in(0, 4)), float(r.in(0, 1)), 0.f}; }

// Mixes the shapes an append can make: flat and sloped segments, impulses, jumps and gaps. The
// value function is a parameter so that floats and vectors share the generator.
template <class V> LinearCurve<V> randomLinear(Rng& r, int n, V (*value)(Rng&))
{
    LinearCurve<V> c;
    int32_t t = r.in(0, 50);
    V y = value(r);
    for (int i = 0; i < n; ++i) {
        // At least 1 is added because a segment must end strictly after it starts.
        int32_t t1 = t + r.in(1, 60);
        V y1 = r.in(0, 3) == 0 ? y : value(r);
        if (r.in(0, 5) == 0)
            c.appendImpulse(nullptr, kBit, t, value(r));
        else
            c.appendSegment(nullptr, kBit, t, r.in(0, 4) == 0 ? value(r) : y, t1, y1);
        // One time in three a gap of up to 30 follows, over which the curve holds its value. The
        // next piece may then jump.
        t = t1 + (r.in(0, 2) == 0 ? r.in(0, 30) : 0);
        y = y1;
    }
    return c;
}

// Times are drawn in no order and may repeat, which an event curve accepts.
EventCurve<int32_t> randomEvents(Rng& r, int n)
{
    EventCurve<int32_t> c;
    for (int i = 0; i < n; ++i)
        c.appendEvent(nullptr, kBit, r.in(0, 1500), r.in(0, 3));
    return c;
}

// The mirror: a copy of the source cut somewhere and grown differently.
template <class C, class F> C mirrorOf(const C& src, Rng& r, F grow)
{
    C m;
    // One mirror in five stays empty, like a receiver that has been sent nothing yet.
    if (r.in(0, 4) == 0)
        return m;
    m = src;
    if (!m.empty() && r.in(0, 1) == 0) {
        // Cutting at the time of an existing key keeps clear of snipping before the curve starts,
        // which is fatal. The guard above matters too, since an empty curve cannot be snipped.
        int32_t cut = m[r.in(0, int32_t(m.size()) - 1)].time;
        m.snip(nullptr, kBit, cut);
    }
    // Adds keys the source does not have, so the script has to delete as well as insert.
    grow(m);
    return m;
}

// Keys exactly at from or to count as inside the window and are not returned.
template <class C> std::vector<CurveKey<typename C::value_type>> keysOutside(const C& c, int32_t from, int32_t to, bool before)
{
    std::vector<CurveKey<typename C::value_type>> k;
    for (const auto& e : c)
        if (before ? e.time < from : e.time > to)
            k.push_back(e);
    return k;
}

void put(std::ostream& s, float v) { s << v; }
void put(std::ostream& s, int32_t v) { s << v; }
// Needed although only step curves print their keys: describe() is also compiled for linear curves
// of vectors, where the check that uses it is skipped at run time.
void put(std::ostream& s, const ky::Vec3<float>& v) { s << v.x << "," << v.y << "," << v.z; }

template <class C> std::string describe(const C& c)
{
    std::ostringstream s;
    for (const auto& k : c) {
        s << "(" << k.time << ", ";
        put(s, k.value);
        s << ") ";
    }
    return s.str();
}

// Outside the window the script only brings the mirror closer to the source.
// It never touches a key after `lateFrom`: `to` for step curves; for linear
// curves the source key that ends the segment running through `to`, which the
// script may carry (end of time when there is none). Before `from`, on a step
// curve every sampled value it changed now equals the source's (a linear
// segment that ends in a new key changes shape on its way there).
template <class C>
void expectOutsideOnlyConverges(const C& before, const C& after, const C& src, int32_t from, int32_t to,
                                int32_t lateFrom, bool stepValues, uint32_t seed)
{
    // When lateFrom is the end of time no key can be later, both lists are empty and this part
    // checks nothing.
    auto late = keysOutside(before, from, lateFrom, false), lateNow = keysOutside(after, from, lateFrom, false);
    ASSERT_EQ(late.size(), lateNow.size()) << "seed " << seed;
    for (size_t i = 0; i < late.size(); ++i) {
        ASSERT_TRUE(late[i].time == lateNow[i].time && late[i].value == lateNow[i].value) << "seed " << seed;
    }
    // Sampling an empty curve is fatal, so all three must hold keys before values are compared.
    if (!stepValues || before.empty() || after.empty() || src.empty())
        return;
    // Samples every third time unit; a value may change only if it now equals the source's.
    for (int32_t t = 0; t < from; t += 3) {
        if (before.sample(float(t)) == after.sample(float(t)))
            continue;
        // A failure leaves this helper only, and the calling test goes on with its next seed. The
        // message holds all three key lists, so a failure can be studied without running it again.
        ASSERT_EQ(after.sample(float(t)), src.sample(float(t)))
            << "seed " << seed << " t " << t << " window [" << from << ", " << to << "]\n source " << describe(src)
            << "\n mirror " << describe(before) << "\n after  " << describe(after);
    }
}

} // namespace

TEST(CurveDeltaProperty, StepMirrorConvergesInsideTheWindow)
{
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        Rng r{std::mt19937(seed)};
        auto src = randomStep<StepCurve<int32_t>>(r, r.in(0, 30));
        // Grows from the last key and steps at least 1 each time, so it never appends in the past,
        // which would drop keys.
        auto mirror = mirrorOf(src, r, [&](StepCurve<int32_t>& m) {
            int32_t t = m.empty() ? 0 : m.back().time;
            for (int i = r.in(0, 8); i > 0; --i)
                m.appendStep(nullptr, kBit, t += r.in(1, 80), r.in(0, 4));
        });
        // The window may be a single instant, and it may lie wholly behind the last key of either
        // curve.
        int32_t from = r.in(0, 1200), to = from + r.in(0, 800);
        const auto before = mirror;
        Bytes out;
        HistoryMaskSet m;
        bool wrote = src.writeDelta(mirror, from, to, out, &m, kBit);
        if (wrote) {
            trelproto::Reader rd(out.data(), out.size());
            mirror.readDelta(rd);
            ASSERT_EQ(rd.pos, out.size()) << "seed " << seed;
        }
        // Checked also when nothing was written: a false return must mean that the window already
        // agreed.
        ASSERT_EQ(src.earliestDifference(mirror, from, to), -1) << "seed " << seed;
        // The samples test the result without relying on the difference search. An empty source
        // has nothing to sample.
        if (!src.empty()) {
            for (int32_t t = from; t <= to; t += 7)
                ASSERT_EQ(mirror.sample(float(t)), src.sample(float(t))) << "seed " << seed << " t " << t;
        }
        ASSERT_TRUE(mirror.isValid()) << "seed " << seed;
        // A step script must leave keys after the window alone, so lateFrom is simply to.
        expectOutsideOnlyConverges(before, mirror, src, from, to, to, true, seed);
    }
}

template <class V> void linearRoundTrips(V (*value)(Rng&))
{
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        Rng r{std::mt19937(seed)};
        // At least one append is made, so the source always has keys and can be sampled below
        // without a guard.
        auto src = randomLinear(r, r.in(1, 25), value);
        auto mirror = mirrorOf(src, r, [&](LinearCurve<V>& m) {
            int32_t t = m.empty() ? 0 : m.back().time;
            for (int i = r.in(0, 5); i > 0; --i) {
                int32_t t1 = t + r.in(1, 80);
                // Both ends are drawn anew, so most segments of the mirror begin with a jump.
                m.appendSegment(nullptr, kBit, t, value(r), t1, value(r));
                t = t1;
            }
        });
        int32_t from = r.in(0, 1200), to = from + r.in(0, 800);
        const auto before = mirror;
        Bytes out;
        HistoryMaskSet m;
        if (src.writeDelta(mirror, from, to, out, &m, kBit)) {
            trelproto::Reader rd(out.data(), out.size());
            mirror.readDelta(rd);
            ASSERT_EQ(rd.pos, out.size()) << "seed " << seed;
        }
        ASSERT_EQ(src.earliestDifference(mirror, from, to), -1) << "seed " << seed;
        for (int32_t t = from; t <= to; t += 7)
            ASSERT_TRUE(mirror.sample(float(t)) == src.sample(float(t))) << "seed " << seed << " t " << t;
        // With no source key after `to`, or none after the one that ends the
        // segment through it, the source stays flat for ever from there, and
        // the script removes every later mirror key.
        int32_t lateFrom = kEndOfTime;
        for (const auto& k : src)
            if (k.time > to) {
                lateFrom = k.time;
                break;
            }
        if (!src.empty() && src.back().time == lateFrom)
            lateFrom = kEndOfTime;
        expectOutsideOnlyConverges(before, mirror, src, from, to, lateFrom, false, seed);
    }
}

TEST(CurveDeltaProperty, LinearMirrorConvergesInsideTheWindow)
{
    // Vectors run as well as floats because the two fold middle keys by different rules and have
    // different encodings.
    linearRoundTrips<float>(levelValue);
    linearRoundTrips<ky::Vec3<float>>(levelPoint);
}

TEST(CurveDeltaProperty, EventMirrorMatchesInsideAndKeepsOutside)
{
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        Rng r{std::mt19937(seed)};
        auto src = randomEvents(r, r.in(0, 30));
        auto mirror = mirrorOf(src, r, [&](EventCurve<int32_t>& m) {
            for (int i = r.in(0, 6); i > 0; --i)
                m.appendEvent(nullptr, kBit, r.in(0, 1500), r.in(0, 3));
        });
        int32_t from = r.in(0, 1200), to = from + r.in(0, 800);
        // Taken before the script is applied, as readDelta changes the mirror in place.
        auto outsideBefore = keysOutside(mirror, from, to, true);
        auto outsideAfter = keysOutside(mirror, from, to, false);
        Bytes out;
        if (src.writeDelta(mirror, from, to, out, nullptr, kBit)) {
            trelproto::Reader rd(out.data(), out.size());
            mirror.readDelta(rd);
        }
        ASSERT_EQ(src.earliestDifference(mirror, from, to), -1) << "seed " << seed;
        auto b = keysOutside(mirror, from, to, true);
        auto a = keysOutside(mirror, from, to, false);
        // Stricter than for the other curves: an event has no influence on its neighbours, so the
        // script has no reason to touch a key on either side of the window.
        ASSERT_EQ(b.size(), outsideBefore.size()) << "seed " << seed;
        ASSERT_EQ(a.size(), outsideAfter.size()) << "seed " << seed;
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_TRUE(a[i].time == outsideAfter[i].time && a[i].value == outsideAfter[i].value) << "seed " << seed;
        for (size_t i = 0; i < b.size(); ++i)
            ASSERT_TRUE(b[i].time == outsideBefore[i].time && b[i].value == outsideBefore[i].value) << "seed " << seed;
    }
}

TEST(CurveValueCodecs, SingleValues)
{
    Bytes out;
    writeVec3Floats(ky::Vec3<float>{1, 2, 3}, out);
    EXPECT_EQ(out, (Bytes{0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40}));

    // The fields follow each other without separators: a text of length 2, a colour of four bytes,
    // a list of two varints where 0x81, 0x01 is 129, and a bit vector. Each reader must take
    // exactly its own bytes or the next one starts in the wrong place.
    Bytes in{0x02, 'h', 'i', 0xFF, 0x00, 0x00, 0x80, 0x02, 0x01, 0x81, 0x01, 0x22, 0x02, 0x05, 0, 0, 0};
    trelproto::Reader r(in.data(), in.size());
    EXPECT_EQ(readString(r), "hi");
    // The colour bytes are read lowest first, so the last byte, 0x80, becomes the top one.
    EXPECT_EQ(readColor4b(r), 0x800000FFu);
    // Filled beforehand to show that reading replaces the old content and its length instead of
    // adding to it.
    std::vector<uint32_t> list{9, 9, 9};
    readUIntVector(r, list);
    EXPECT_EQ(list, (std::vector<uint32_t>{1, 129}));
    ky::BitVec expect;
    expect.setWord(33, 0x5);
    EXPECT_TRUE(readBitVec(r) == expect);
    EXPECT_EQ(r.remaining(), 0u);

    // Counts beyond the bytes left, and a colour cut short.
    struct Case {
        Bytes bytes;
        int which;  // 0 text, 1 colour, 2 list
    } cases[] = {{{0x05, 'a'}, 0}, {{0x01, 0x02, 0x03}, 1}, {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01}, 2}};
    // Each case gets its own reader, since a reader that has thrown may have moved on.
    for (const Case& cs : cases) {
        trelproto::Reader br(cs.bytes.data(), cs.bytes.size());
        std::vector<uint32_t> v;
        if (cs.which == 0)
            EXPECT_THROW(readString(br), net::MessageShort);
        else if (cs.which == 1)
            EXPECT_THROW(readColor4b(br), net::MessageShort);
        else
            EXPECT_THROW(readUIntVector(br, v), net::MessageShort);
    }
}
