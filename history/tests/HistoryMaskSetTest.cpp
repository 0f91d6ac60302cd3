/*
 * Checks the mask set, which keeps time as consecutive half-open segments from 0, each with a
 * 64-bit mask. Merging sets bits over a range and may extend the set; removing clears bits and
 * never extends it. After either, neighbours with equal masks are joined, so one content has one
 * list of segments and tests can compare lists directly. A table of cases covers splits and joins,
 * random operations are compared with a plain array, and death tests cover the refused arguments.
 */
#include "history/HistoryMaskSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "history/EntityHistory.h"

namespace {

using Seg = HistoryMaskSet::Segment;

// Builds a set holding exactly the given consecutive segments, zero masks included.
HistoryMaskSet build(const std::vector<Seg>& segs)
{
    // Each segment goes in with bit 62 added and loses it again at once, leaving exactly its own
    // mask: {10, 20, 0} is held as bit 62 alone, then as 0. The caller's masks must not use that
    // bit.
    constexpr uint64_t kScratch = 1ull << 62;
    HistoryMaskSet set;
    for (const Seg& s : segs) {
        set.merge(s.start, s.end, s.mask | kScratch);
        set.remove(s.start, s.end, kScratch);
    }
    return set;
}

struct Op {
    const char* name;
    std::vector<Seg> before;
    bool isMerge;
    int32_t start, end;
    uint64_t mask;
    std::vector<Seg> after;
};

TEST(HistoryMaskSet, MergeAndRemoveSplitAndCoalesce)
{
    // For example, merging 4 over 5 to 25 into {0, 10, 1}, {10, 20, 2} splits the first segment at
    // 5, gives 1 | 4 = 5 and 2 | 4 = 6 on the held parts, and adds {20, 25, 4} past the old end.
    // In the last case, clearing 2 turns the masks 1, 3, 1, 3, 1 into five equal ones, which
    // become one segment.
    const Op ops[] = {
        {"merge into empty from 0", {}, true, 0, 10, 1, {{0, 10, 1}}},
        {"merge into empty leaves a leading gap", {}, true, 5, 15, 2, {{0, 5, 0}, {5, 15, 2}}},
        {"part before start keeps its bits", {{0, 10, 1}, {10, 20, 0}}, true, 5, 15, 1, {{0, 15, 1}, {15, 20, 0}}},
        {"merge past the end adds a gap", {{0, 20, 1}}, true, 30, 40, 4, {{0, 20, 1}, {20, 30, 0}, {30, 40, 4}}},
        {"merge touching the end extends", {{0, 20, 1}}, true, 20, 40, 1, {{0, 40, 1}}},
        {"merge inside one segment splits it in three", {{0, 30, 1}}, true, 10, 20, 2,
         {{0, 10, 1}, {10, 20, 3}, {20, 30, 1}}},
        {"merge already held changes nothing", {{0, 10, 1}, {10, 20, 3}}, true, 12, 18, 2, {{0, 10, 1}, {10, 20, 3}}},
        {"merge across segments and beyond", {{0, 10, 1}, {10, 20, 2}}, true, 5, 25, 4,
         {{0, 5, 1}, {5, 10, 5}, {10, 20, 6}, {20, 25, 4}}},
        {"merge fills a gap and joins both sides", {{0, 10, 1}, {10, 20, 0}, {20, 30, 1}}, true, 10, 20, 1,
         {{0, 30, 1}}},
        {"remove joins with the following segment", {{0, 10, 0}, {10, 20, 1}}, false, 5, 15, 1,
         {{0, 15, 0}, {15, 20, 1}}},
        {"remove inside one segment", {{0, 30, 3}}, false, 10, 20, 1, {{0, 10, 3}, {10, 20, 2}, {20, 30, 3}}},
        {"remove past the end stops at the end", {{0, 20, 1}}, false, 10, 40, 1, {{0, 10, 1}, {10, 20, 0}}},
        {"remove of bits not held changes nothing", {{0, 20, 1}}, false, 5, 10, 2, {{0, 20, 1}}},
        {"remove from empty", {}, false, 5, 10, 2, {}},
        {"remove mask 0", {{0, 20, 1}}, false, 5, 10, 0, {{0, 20, 1}}},
        // Edges: changes that begin or end exactly where a segment does, and
        // the open end of time.
        {"merge up to a boundary leaves the next segment", {{0, 10, 1}, {10, 20, 2}}, true, 0, 10, 2,
         {{0, 10, 3}, {10, 20, 2}}},
        {"merge from a boundary joins the segment before", {{0, 10, 3}, {10, 20, 1}}, true, 10, 20, 2,
         {{0, 20, 3}}},
        {"remove from a boundary joins both sides", {{0, 10, 1}, {10, 20, 3}, {20, 30, 1}}, false, 10, 20, 2,
         {{0, 30, 1}}},
        {"remove of everything leaves one empty segment", {{0, 10, 1}, {10, 20, 3}}, false, 0, 20, 3, {{0, 20, 0}}},
        {"merge to the open end", {{0, 10, 1}}, true, 5, kHistoryEndOfTime, 2,
         {{0, 5, 1}, {5, 10, 3}, {10, kHistoryEndOfTime, 2}}},
        {"remove of the open end's tail", {{0, 10, 1}, {10, kHistoryEndOfTime, 3}}, false, 20, kHistoryEndOfTime, 1,
         {{0, 10, 1}, {10, 20, 3}, {20, kHistoryEndOfTime, 2}}},
        {"a change touching only the first segment", {{0, 10, 1}, {10, 20, 2}, {20, 30, 1}, {30, 40, 2}}, true, 0,
         1, 2, {{0, 1, 3}, {1, 10, 1}, {10, 20, 2}, {20, 30, 1}, {30, 40, 2}}},
        {"a removal across many segments joins them all",
         {{0, 10, 1}, {10, 20, 3}, {20, 30, 1}, {30, 40, 3}, {40, 50, 1}}, false, 10, 40, 2, {{0, 50, 1}}},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        HistoryMaskSet set = build(op.before);
        // A before list with equal neighbours or a hole would not come back from build unchanged,
        // so a badly written case stops here and is not blamed on the operation.
        ASSERT_EQ(set.segments(), op.before);
        if (op.isMerge)
            set.merge(op.start, op.end, op.mask);
        else
            set.remove(op.start, op.end, op.mask);
        EXPECT_EQ(set.segments(), op.after);
    }
}

TEST(HistoryMaskSet, IncludesAndFirstGap)
{
    HistoryMaskSet a;
    a.merge(0, 20, 1);
    EXPECT_TRUE(a.includes(0, 20, 1));
    // The end is exclusive: the set holds times 0 to 19, so a query that includes time 20 fails.
    EXPECT_FALSE(a.includes(0, 21, 1));
    // All bits of the mask must be held, and bit 2 of mask 3 is not.
    EXPECT_FALSE(a.includes(0, 10, 3));
    EXPECT_EQ(a.firstGap(5, 10, 1), -1);
    // Asking for no bits, or over an empty range as in the next check, finds no gap; includes
    // treats a zero mask as fatal instead.
    EXPECT_EQ(a.firstGap(5, 10, 0), -1);
    EXPECT_EQ(a.firstGap(10, 10, 1), -1);
    // Time past the last segment holds nothing, so a query that starts there has its gap at its
    // own start.
    EXPECT_EQ(a.firstGap(25, 30, 1), 25);
    EXPECT_EQ(a.firstGap(5, 30, 1), 20);

    HistoryMaskSet b;
    b.merge(0, 20, 1);
    b.merge(20, 30, 3);
    // The search goes on over the boundary at 20 because 1 and 3 both hold bit 1, and stops where
    // the set ends.
    EXPECT_EQ(b.firstGap(0, 50, 1), 30);
    EXPECT_TRUE(b.includes(5, 30, 1));
    EXPECT_FALSE(b.includes(5, 30, 2));
    EXPECT_TRUE(b.includes(20, 30, 3));

    HistoryMaskSet c;
    c.merge(0, 20, 1);
    c.merge(20, 30, 2);
    EXPECT_EQ(c.firstGap(0, 50, 1), 20);
    EXPECT_EQ(c.firstGap(22, 50, 2), 30);

    HistoryMaskSet gap;
    gap.merge(10, 20, 1);
    // The empty segment that fills the time before 10 counts as a gap, although it is part of the
    // set.
    EXPECT_EQ(gap.firstGap(0, 20, 1), 0);
    EXPECT_EQ(gap.firstGap(12, 20, 1), -1);
    EXPECT_FALSE(gap.includes(5, 15, 1));

    HistoryMaskSet empty;
    EXPECT_EQ(empty.firstGap(7, 9, 1), 7);
    EXPECT_FALSE(empty.includes(0, 1, 1));
}

// Random merges and removals against a per-millisecond model.
TEST(HistoryMaskSet, MatchesAPerTimeModelAndStaysNormal)
{
    constexpr int kSpan = 64;
    uint64_t model[kSpan] = {};
    HistoryMaskSet set;
    // The fixed seed makes each run repeat the same operations, so a reported round can be
    // reproduced.
    uint32_t seed = 12345;
    // The comma first steps the seed and then returns it without its low 8 bits. The lowest bit of
    // such a generator simply alternates, which would make the choices by % 2 and % 8 regular.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
    // Where the last segment ends: merges reach it out, removals never do.
    int32_t extent = 0;
    for (int round = 0; round < 3000; ++round) {
        int32_t s = static_cast<int32_t>(next() % (kSpan - 1));
        // s is at most 62, so the divisor is at least 1 and e lies between s + 1 and 63. Time 63
        // itself is reached only by changes to the open end.
        int32_t e = s + 1 + static_cast<int32_t>(next() % (kSpan - s - 1));
        // Now and then to the open end, as a change "from now on" is noted.
        if (next() % 16 == 0)
            e = kHistoryEndOfTime;
        uint64_t m = next() % 8;
        bool isMerge = next() % 2;
        if (isMerge)
            set.merge(s, e, m);
        else
            set.remove(s, e, m);
        // A merge with mask 0 counts too: it sets no bits but still moves the end of the set.
        if (isMerge)
            extent = std::max(extent, e);
        // The model stops at kSpan, so a change to the open end is followed only that far.
        for (int t = s; t < e && t < kSpan; ++t)
            model[t] = isMerge ? model[t] | m : model[t] & ~m;

        auto segs = set.segments();
        // Equal neighbours would mean that a join was missed.
        for (size_t i = 1; i < segs.size(); ++i)
            ASSERT_NE(segs[i - 1].mask, segs[i].mask) << "round " << round;
        int32_t covered = segs.empty() ? 0 : segs.back().end;
        ASSERT_EQ(covered, extent) << "round " << round;
        for (const Seg& sg : segs)
            for (int t = sg.start; t < sg.end && t < kSpan; ++t)
                ASSERT_EQ(sg.mask, model[t]) << "round " << round << " t " << t;
        // Past the last segment the set claims nothing, so the model must be empty there. Once the
        // end is open, this loop has no times left to check.
        for (int t = covered; t < kSpan; ++t)
            ASSERT_EQ(model[t], 0u) << "round " << round << " t " << t;

        int32_t qs = static_cast<int32_t>(next() % (kSpan - 1));
        int32_t qe = qs + 1 + static_cast<int32_t>(next() % (kSpan - qs - 1));
        // The mask is 1 to 7 and never 0, which includes would refuse.
        uint64_t qm = 1 + next() % 7;
        int32_t gap = -1;
        for (int t = qs; t < qe; ++t)
            if ((model[t] & qm) != qm) {
                gap = t;
                break;
            }
        // The plain scan above finds the first time lacking any wanted bit; firstGap must agree
        // with it, and includes must be true exactly when there is none.
        ASSERT_EQ(set.firstGap(qs, qe, qm), gap) << "round " << round;
        ASSERT_EQ(set.includes(qs, qe, qm), gap == -1) << "round " << round;
    }
}

TEST(HistoryMaskSetDeathTest, BrokenInvariantsAreFatal)
{
    HistoryMaskSet set;
    EXPECT_DEATH(set.merge(-1, 10, 1), "HistoryMaskSet::merge called with negative start time \\[-1\\]");
    // An empty range is an error for a change, while firstGap simply answers -1 for one.
    EXPECT_DEATH(set.merge(7, 7, 1), "HistoryMaskSet::merge called with bad data. Start: \\[7\\]  End: \\[7\\]  Mask: \\[1\\]");
    EXPECT_DEATH(set.remove(-2, 10, 1), "HistoryMaskSet::merge called with negative start time \\[-2\\]");
    EXPECT_DEATH(set.includes(0, 10, 0), "HistoryMaskSet::includes called with zero mask.");
    EXPECT_DEATH(set.includes(-1, 10, 1), "HistoryMaskSet::includes called with negative start time \\[-1\\]");
    EXPECT_DEATH(set.includes(4, 3, 1), "HistoryMaskSet::includes called with bad data. Start: \\[4\\]  End: \\[3\\]");
}

}  // namespace
