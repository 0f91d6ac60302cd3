#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <variant>

#include "TestUtil.h"
#include "trelproto/codec/MessageError.h"
#include "trelproto/codec/ProtocolError.h"
#include "trelproto/records/ProfileStats.h"
#include "trelproto/records/ServerMessage.h"

using namespace trelproto;
using namespace trelproto::test;

namespace {

// A profiler's tree: ticks, and names keyed by the address of static texts.
struct TickNode {
    uint64_t time = 0;
    uint64_t peak = 0;
    std::map<const char*, int64_t> counters;
    std::map<const char*, TickNode> children;
};

Bytes write(const ProfileStats& s)
{
    ByteArray out;
    writeProfileStats(out, s);
    return out;
}

ProfileStats read(const Bytes& b) { return readProfileStats(b.data(), b.size()); }

// `depth` nested children named "a", each with zero times and counts.
Bytes nested(int depth)
{
    Bytes b = {0x00, 0x00, 0x80, 0x3F};
    for (int i = 0; i < depth; ++i)
        b.insert(b.end(), {0x00, 0x00, 0x00, 0x01, 0x01, 'a'});
    b.insert(b.end(), {0x00, 0x00, 0x00, 0x00});
    return b;
}

} // namespace

TEST(ProfileStats, GoldenBytes)
{
    // No counters and no children: the float, two varints, 00 and 00.
    ProfileStats leaf{1.0f, {5, 1, {}, {}}};
    EXPECT_EQ(write(leaf), (Bytes{0x00, 0x00, 0x80, 0x3F, 0x0A, 0x02, 0x00, 0x00}));

    ProfileStats tree{0.5f, {-1, 300, {{"n", -2}}, {{"ab", {2, 2, {}, {}}}}}};
    EXPECT_EQ(write(tree), (Bytes{0x00, 0x00, 0x00, 0x3F, 0x01, 0xD8, 0x04, 0x01, 0x01, 'n', 0x03,
                                  0x01, 0x02, 'a', 'b', 0x04, 0x04, 0x00, 0x00}));
    EXPECT_EQ(read(write(tree)), tree);
}

TEST(ProfileStats, ProfilerTreesCrossInNanosecondsAndMergeByName)
{
    // 2 MHz ticks: 1 tick is 500 ns. Counter amounts are not converted.
    static const char kFrame[] = "frame";
    static const char kSim[] = "sim";
    static const char kSimAgain[] = "sim";  // another scope of the same text
    static const char kUnits[] = "units";
    TickNode root;
    root.time = 10;
    root.peak = 12;
    root.counters[kUnits] = 7;
    root.children[kSim] = TickNode{3, 3, {{kUnits, 2}}, {}};
    root.children[kSimAgain] = TickNode{1, 5, {{kUnits, 1}}, {{kFrame, TickNode{1, 1, {}, {}}}}};
    ByteArray out;
    writeProfileStats(out, 0.25f, root, 2000000);

    ProfileStats got = readProfileStats(out.data(), out.size());
    ProfileStatsNode frame{500, 500, {}, {}};
    ProfileStatsNode sim{2000, 2500, {{"units", 3}}, {{"frame", frame}}};
    EXPECT_EQ(got, (ProfileStats{0.25f, {5000, 6000, {{"units", 7}}, {{"sim", sim}}}}));
}

TEST(ProfileStats, TicksToNanoseconds)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();
    struct Case {
        uint64_t ticks;
        int64_t perSecond;
        int64_t ns;
    };
    const Case cases[] = {
        {0, 1000000000, 0},          {123, 1000000000, 123},    {3, 2000000, 1500},
        {10, 3000000000, 3},         {kAll, 1000000000, kMax},  {kAll, 10000000000, 1844674407370955161},
        {uint64_t(kMax), 1000000000, kMax},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ticksToNanoseconds(c.ticks, c.perSecond), c.ns) << c.ticks << " at " << c.perSecond;
}

TEST(ProfileStats, BadRecordsAreRefused)
{
    // Every cut of a good record ends early.
    ProfileStats tree{1.0f, {9, 9, {{"c", 1}}, {{"x", {1, 1, {{"d", 2}}, {}}}}}};
    Bytes whole = write(tree);
    for (size_t n = 0; n < whole.size(); ++n)
        EXPECT_THROW(read(Bytes(whole.begin(), whole.begin() + n)), net::MessageShort) << n;

    // Counts and name lengths beyond the bytes left are refused before anything is made.
    EXPECT_THROW(read({0, 0, 0x80, 0x3F, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), net::MessageShort);
    EXPECT_THROW(read({0, 0, 0x80, 0x3F, 0, 0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), net::MessageShort);
    EXPECT_THROW(read({0, 0, 0x80, 0x3F, 0, 0, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}), net::MessageShort);
    // A time whose tenth byte breaks the varint limit.
    Bytes badTime = {0, 0, 0x80, 0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0};
    EXPECT_THROW(read(badTime), net::MessageMalformed);

    // Nesting: the deepest accepted tree reads, one more level is refused.
    ProfileStats deep = read(nested(kMaxProfileStatsDepth));
    const ProfileStatsNode* n = &deep.root;
    int depth = 0;
    for (; !n->children.empty(); ++depth)
        n = &n->children.at("a");
    EXPECT_EQ(depth, kMaxProfileStatsDepth);
    EXPECT_THROW(read(nested(kMaxProfileStatsDepth + 1)), ProtocolError);
}

TEST(ProfileStats, TravelsAsTheStatsMembersBytes)
{
    ProfileStats stats{1.0f, {4, 4, {}, {}}};
    ServerMessage m;
    m.value.emplace<ServerMessage::ServerStats>(write(stats));
    Stream s;
    Bytes wire = encodeWith(encoderFor<ServerMessage>(serverMessageWireType()), &m, s.sendSymbols);

    ServerMessage back;
    EXPECT_EQ(decodeWith(decoderFor<ServerMessage>(serverMessageWireType()), &back, wire, s.receiveSymbols),
              wire.size());
    ASSERT_EQ(back.index(), uint32_t(ServerMessage::ServerStats));
    const auto& bytes = std::get<ServerMessage::ServerStats>(back.value);
    EXPECT_EQ(bytes.size(), 8u);
    EXPECT_EQ(readProfileStats(bytes.data(), bytes.size()), stats);
    // The member's bytes follow its name as a varint count: 08, then the record.
    EXPECT_EQ(Bytes(wire.end() - 9, wire.end()), (Bytes{0x08, 0x00, 0x00, 0x80, 0x3F, 0x08, 0x08, 0x00, 0x00}));
}
