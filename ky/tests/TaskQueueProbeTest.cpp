#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ky/Probe.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "ky/tests/ProbeCapture.h"

namespace {

namespace fs = std::filesystem;
using probe_capture::Capture;
using probe_capture::Event;

// Each run reports its number of passes, the final empty one included, as a
// counter of its run zone; each task runs in a zone nested in that run zone.
TEST(ThreadSafeTaskQueueProbeTest, RunReportsPassesAndZonesPerTask) {
    const fs::path path = fs::temp_directory_path() /
                          ("taskqueue-probe-" + std::to_string(std::random_device()()) + ".tpf");
    ky::ThreadSafeTaskQueue queue;
    ASSERT_TRUE(probe::startCapture(0, -1, path.string()));

    queue.run();  // empty: 1 pass
    queue.enqueue([] {});
    queue.enqueue([] {});
    queue.run();  // one batch: 2 passes
    queue.enqueue([&] { queue.enqueue([&] { queue.enqueue([] {}); }); });
    queue.run();  // a chain of three: 4 passes

    probe::stopCapture();
    const Capture capture = probe_capture::readCapture(path.string());
    fs::remove(path);
    ASSERT_TRUE(capture.wellFormed) << capture.error;

    const auto runIndex = capture.indexesOf("ky::ThreadSafeTaskQueue::run");
    const auto counterIndex = capture.indexesOf("queueIterationCounter");
    const auto taskIndex = capture.indexesOf("ky::ThreadSafeTaskQueue::run Task");
    ASSERT_EQ(runIndex.size(), 1u);
    ASSERT_EQ(counterIndex.size(), 1u);
    ASSERT_EQ(taskIndex.size(), 1u);

    std::vector<uint32_t> runZones;  // sequence numbers
    std::vector<uint32_t> passCounts;
    int tasksInsideRuns = 0;
    for (const Event& r : capture.events) {
        if (r.type == 16 && r.field[0] == runIndex[0])
            runZones.push_back(r.field[2]);
        if (r.type == 16 && r.field[0] == taskIndex[0] && !runZones.empty() &&
            r.field[3] == runZones.back())
            ++tasksInsideRuns;
        if (r.type == 19 && r.field[0] == counterIndex[0]) {
            // Belongs to the run zone it reports on.
            EXPECT_TRUE(!runZones.empty() && r.field[1] == runZones.back());
            passCounts.push_back(r.field[2]);
        }
    }
    EXPECT_EQ(runZones.size(), 3u);
    EXPECT_EQ(passCounts, (std::vector<uint32_t>{1, 2, 4}));
    EXPECT_EQ(tasksInsideRuns, 5);
}

}  // namespace
