// The harness world of two armies ticked with a seed: its history dump is
// the same at 1 and 8 threads of the multithreaded tick and in the serial
// tick, changes with the seed, and matches the golden dump.
//
// To regenerate the golden dump on purpose (after a change that is meant to
// change the sim's output), run from the build directory:
//   QV_SIM_REGENERATE_GOLDEN=1 sim/sim_tests --gtest_filter='SimHarnessGolden.*'
// and review the difference before committing it.

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "cmake/TestPaths.h"
#include "history/UnitHistory.h"
#include "sim/testing/SimHarness.h"

namespace {

constexpr int kTicks = 12;

// The dump prints six digits; this adds the exact bits of every position
// key, so a difference in the last bit of a float shows too.
std::string exactPositions(HistoryWorld& world)
{
    std::string out;
    for (uint32_t id = 0; id < world.tableSize(); ++id) {
        auto* h = dynamic_cast<UnitHistory*>(world.history(id));
        if (!h)
            continue;
        out += std::to_string(id) + ":";
        for (const auto& k : h->pos.keys())
            out += " " + std::to_string(k.time) + "/" + std::to_string(std::bit_cast<uint32_t>(k.value.x)) + "," +
                   std::to_string(std::bit_cast<uint32_t>(k.value.y)) + "," +
                   std::to_string(std::bit_cast<uint32_t>(k.value.z));
        out += "\n";
    }
    return out;
}

std::string run(uint32_t seed, int threads, bool multithreaded)
{
    SimHarnessOptions o;
    o.seed = seed;
    o.threads = threads;
    o.multithreaded = multithreaded;
    o.armies = 2;
    o.entitiesPerArmy = 3;
    o.spawnEveryTicks = 5;
    SimHarness h(o);
    h.tick(kTicks);
    return h.dump() + exactPositions(h.historyWorld());
}

std::string goldenPath(uint32_t seed) { return qvtest::testData() + "/harness_seed" + std::to_string(seed) + ".txt"; }

TEST(SimHarnessGolden, SameDumpAtEveryThreadCountAndInTheSerialTick)
{
    const uint32_t seed = 7;
    std::string one = run(seed, 1, true);
    // Two armies and six entities hold ids 0 to 7; the first child is 8.
    ASSERT_NE(one.find("Unit 8:"), std::string::npos) << "the children made during the run are in the dump";
    EXPECT_EQ(run(seed, 8, true), one);
    EXPECT_EQ(run(seed, 3, true), one);
    // The passes differ only in where records run; each writes its own history.
    EXPECT_EQ(run(seed, 1, false), one);
    EXPECT_NE(run(seed + 1, 1, true), one) << "the seed reaches the entities' generators";

    if (std::getenv("QV_SIM_REGENERATE_GOLDEN")) {
        std::ofstream(goldenPath(seed), std::ios::binary | std::ios::trunc) << one;
        GTEST_SKIP() << "wrote " << goldenPath(seed);
    }
    std::ifstream in(goldenPath(seed), std::ios::binary);
    ASSERT_TRUE(in) << goldenPath(seed) << " is missing; see the top of this file";
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(one, golden.str()) << "the sim's output changed; see the top of this file to regenerate";
}

}  // namespace
