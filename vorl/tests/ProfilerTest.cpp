/*
 * Checks a profiler that gathers nested scopes and counters into a tree of nodes per frame, and
 * the functions that merge such trees and print them. A scope belongs to the scope open around it,
 * and endFrame closes the frame's tree and makes it available through lastFrame. The merge and
 * report tests build their nodes by hand, so their expected sums and texts do not depend on
 * measured time.
 */
#include "vorl/profiler/Profiler.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ky/Ticks.h"

namespace {

// Two names whose addresses run opposite to their byte order: "zeta" lies
// before "alpha" in memory, so pointer order and name order differ.
const char kNames[2][8] = {"zeta", "alpha"};
// The node maps are keyed by pointer and ordered by address, so a lookup needs this same pointer
// and not just equal text.
const char* const kZeta = kNames[0];
const char* const kAlpha = kNames[1];

uint64_t seconds(double s)
{
    return uint64_t(ky::secondsToTicks(s));
}

const vorl::ProfileNode& child(const vorl::ProfileNode& node, const char* name)
{
    // A missing child gives this empty node, so a test fails on its expectations instead of
    // reading past the map's end. It is static because the function returns a reference.
    static const vorl::ProfileNode none;
    auto found = node.children.find(name);
    return found == node.children.end() ? none : found->second;
}

TEST(Profiler, ScopeOpenedTwiceUnderOneParentIsOneNode)
{
    vorl::Profiler profiler;
    {
        vorl::ProfileScope outer(profiler, "update");
        { vorl::ProfileScope a(profiler, "step"); }
        { vorl::ProfileScope b(profiler, "step"); }
    }
    profiler.endFrame();

    const vorl::ProfileNode& root = *profiler.lastFrame();
    ASSERT_EQ(root.children.size(), 1u);
    const vorl::ProfileNode& update = child(root, "update");
    // The two "step" scopes closed one after the other, and the second went on in the node of the
    // first.
    ASSERT_EQ(update.children.size(), 1u);
    const vorl::ProfileNode& step = child(update, "step");
    EXPECT_TRUE(step.children.empty());
    // Nested scopes lie inside their parents' time; within one frame the peak
    // accumulates exactly like the time.
    EXPECT_GE(root.time, update.time);
    EXPECT_GE(update.time, step.time);
    EXPECT_EQ(root.peak, root.time);
    EXPECT_EQ(update.peak, update.time);
    EXPECT_EQ(step.peak, step.time);
    EXPECT_EQ(root.memoryView, 0u);
    EXPECT_EQ(profiler.frameScale(), 1.0f);
}

TEST(Profiler, LastFrameHoldsExactlyTheScopesClosedInThatFrame)
{
    vorl::Profiler profiler;
    // Compiles only if a Profiler can be used as a ProfilerDataProvider; nothing is called through
    // it.
    const vorl::ProfilerDataProvider& provider = profiler;
    (void)provider;

    { vorl::ProfileScope s(profiler, "first"); }
    profiler.endFrame();
    EXPECT_EQ(profiler.lastFrame()->children.size(), 1u);
    EXPECT_EQ(profiler.lastFrame()->children.count("first"), 1u);

    // No scope is open here, so the counter goes to the root of the frame. The ones inside the
    // scope go to "second", where 5 and -1 add up to 4.
    profiler.addCounter("frameCounter", 2);
    {
        vorl::ProfileScope s(profiler, "second");
        profiler.addCounter("inner", 5);
        profiler.addCounter("inner", -1);
    }
    profiler.endFrame();
    const vorl::ProfileNode& second = *profiler.lastFrame();
    ASSERT_EQ(second.children.size(), 1u);
    EXPECT_EQ(second.children.count("second"), 1u);
    EXPECT_EQ(second.counters, (std::map<const char*, int64_t>{{"frameCounter", 2}}));
    EXPECT_EQ(child(second, "second").counters, (std::map<const char*, int64_t>{{"inner", 4}}));

    // Nothing happened in the third frame: the tree that was current is empty.
    profiler.endFrame();
    EXPECT_TRUE(profiler.lastFrame()->children.empty());
    EXPECT_TRUE(profiler.lastFrame()->counters.empty());
}

TEST(Profiler, UnbalancedScopesNeitherCrashNorLeakIntoTheNextFrame)
{
    vorl::Profiler profiler;
    profiler.endScope();  // nothing open: ignored
    {
        // This object leaves its block after endFrame has already closed its scope. Its late close
        // must have no effect, so that "next" below becomes a direct child of the following
        // frame's root.
        vorl::ProfileScope open(profiler, "leftOpen");
        profiler.beginScope("neverClosed");
        profiler.endFrame();  // closes both, counted in this frame
        const vorl::ProfileNode& frame = *profiler.lastFrame();
        EXPECT_EQ(child(frame, "leftOpen").children.count("neverClosed"), 1u);
        EXPECT_GE(frame.time, child(frame, "leftOpen").time);
    }
    { vorl::ProfileScope s(profiler, "next"); }
    profiler.endFrame();
    const vorl::ProfileNode& frame = *profiler.lastFrame();
    ASSERT_EQ(frame.children.size(), 1u);
    EXPECT_EQ(frame.children.count("next"), 1u);
}

TEST(ProfileNode, MergeAddsTimesAndCountersAndKeepsTheLargerPeak)
{
    vorl::ProfileNode into;
    into.time = 10;
    into.peak = 7;
    into.counters = {{kAlpha, 1}};
    into.children[kZeta].time = 3;
    into.children[kZeta].peak = 3;

    vorl::ProfileNode other;
    other.time = 5;
    other.peak = 9;
    other.counters = {{kAlpha, 2}, {kZeta, 4}};
    other.children[kZeta].time = 1;
    other.children[kZeta].peak = 5;
    other.children[kZeta].children[kAlpha].time = 8;
    other.children[kAlpha].time = 2;
    other.children[kAlpha].counters = {{kZeta, 6}};

    // Times add up (10 + 5 = 15) and the peak is the larger of 7 and 9. Counters add by key, alpha
    // 1 + 2 = 3, and children merge by the same rules; those found only in other, such as alpha
    // under zeta, are taken over whole.
    into.merge(other);
    EXPECT_EQ(into.time, 15u);
    EXPECT_EQ(into.peak, 9u);
    EXPECT_EQ(into.counters, (std::map<const char*, int64_t>{{kAlpha, 3}, {kZeta, 4}}));
    const vorl::ProfileNode& zeta = child(into, kZeta);
    EXPECT_EQ(zeta.time, 4u);
    EXPECT_EQ(zeta.peak, 5u);
    EXPECT_EQ(child(zeta, kAlpha).time, 8u);
    const vorl::ProfileNode& alpha = child(into, kAlpha);
    EXPECT_EQ(alpha.time, 2u);
    EXPECT_EQ(alpha.counters, (std::map<const char*, int64_t>{{kZeta, 6}}));

    // Merging a peak that is smaller changes nothing.
    vorl::ProfileNode small;
    small.peak = 1;
    into.merge(small);
    EXPECT_EQ(into.peak, 9u);
}

TEST(ProfileNode, TimingReportListsChildrenAndCountersByName)
{
    vorl::ProfileNode root;
    // "other" is the time no child accounts for: 2.0 - (1.0 + 0.5) = 0.5 sec at the root, and
    // nothing under alpha because leaf takes it all. Nodes without children, such as zeta, get no
    // such line.
    root.time = seconds(2.0);
    root.peak = seconds(1.5);
    root.children[kZeta].time = seconds(0.5);
    root.children[kZeta].peak = seconds(0.5);
    root.children[kAlpha].time = seconds(1.0);
    root.children[kAlpha].peak = seconds(1.0);
    root.children[kAlpha].children["leaf"].time = seconds(1.0);  // all of alpha's time
    root.children[kAlpha].children["leaf"].peak = seconds(1.0);
    root.counters = {{kZeta, 1500}, {kAlpha, 999}};
    // The unit is chosen by size, whatever the sign, and after rounding to three digits: 999700
    // rounds up to 1.00 M instead of staying in K. 999 in the root's counters is small enough to
    // have no unit.
    root.children[kZeta].counters = {{"big", 2500000}, {"neg", -1500}, {"edge", 999700}};

    std::ostringstream out;
    // Differs from the three digits the report prints with, so a precision that is not put back
    // would show below.
    out.precision(9);
    vorl::writeProfileNode(out, root, 0, 1.0f);
    EXPECT_EQ(out.str(),
              "2.00 sec (1.50 sec)"
              "\n    alpha: 1.00 sec (1.00 sec)"
              "\n        leaf: 1.00 sec (1.00 sec)"
              "\n        other: 0.00 usec"
              "\n    zeta: 500. msec (500. msec)"
              "\n        big: 2.50 M"
              "\n        edge: 1.00 M"
              "\n        neg: -1.50 K"
              "\n    other: 500. msec"
              "\n    alpha: 999"
              "\n    zeta: 1.50 K");
    // The caller's stream settings survive.
    EXPECT_EQ(out.precision(), 9);
    EXPECT_FALSE(out.flags() & std::ios::showpoint);

    // The scale applies to times and counters, not to peaks.
    std::ostringstream halved;
    vorl::ProfileNode one;
    one.time = seconds(2.0);
    one.peak = seconds(2.0);
    one.counters = {{"count", 3000}};
    // At scale 0.5 the time drops to 1 sec and the count from 3000 to 1.50 K, while the peak stays
    // at 2 sec. The indent of 4 is not applied to the first line, but the counter gets 4 + 4 = 8
    // spaces.
    vorl::writeProfileNode(halved, one, 4, 0.5f);
    EXPECT_EQ(halved.str(), "1.00 sec (2.00 sec)\n        count: 1.50 K");
}

TEST(ProfileNode, MemoryReportTotalsEveryLevelInMegabytes)
{
    vorl::ProfileNode root;
    // For this report the time field holds bytes. "other" is 3 MB less the children's 1 MB each,
    // printed as plain bytes: 1048576.
    root.time = 3 << 20;
    root.children[kZeta].time = 1 << 20;
    root.children[kZeta].counters = {{"meshes", 2 << 20}};
    root.children[kAlpha].time = 1 << 20;
    // The root's total adds only its own counters, 3 + 0.5 + 1 = 4.5 MB, without zeta's 2 MB of
    // meshes. They are printed from the smallest to the largest, not by name.
    root.counters = {{"textures", 3 << 20}, {"sounds", 1 << 19}, {"fonts", 1 << 20}};

    std::ostringstream out;
    vorl::writeMemoryReport(out, root, 0);
    // Children in the map's (address) order: zeta before alpha.
    EXPECT_EQ(out.str(),
              "\n    zeta: "
              "\n        meshes: 2MB"
              "\nTotal memory: 2MB"
              "\n    alpha: "
              "\nTotal memory: 0MB"
              "\n    other: 1048576"
              "\n    sounds: 0.5MB"
              "\n    fonts: 1MB"
              "\n    textures: 3MB"
              "\nTotal memory: 4.5MB");
}

}  // namespace
