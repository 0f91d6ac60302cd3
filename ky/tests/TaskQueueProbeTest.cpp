#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ky/Probe.h"
#include "ky/ThreadSafeTaskQueue.h"

namespace {

namespace fs = std::filesystem;

uint32_t u32At(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

struct Record {
    uint8_t type;
    uint32_t field[5];
};

// The records and the name table of a capture file; empty on any surprise.
struct Capture {
    std::vector<Record> records;
    std::vector<std::string> names;

    static Capture read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Capture c;
        size_t at = 16;  // header
        while (at + 4 <= b.size() && b[at] != 255) {
            const size_t size = b[at] == 16 ? 24 : 16;
            if (at + size > b.size())
                return {};
            Record r{b[at], {}};
            for (size_t i = 0; i + 1 < size / 4; ++i)
                r.field[i] = u32At(b, at + 4 + 4 * i);
            c.records.push_back(r);
            at += size;
        }
        if (at + 16 > b.size())
            return {};
        const uint32_t count = u32At(b, at + 4);
        at += 16;
        for (uint32_t i = 0; i < count; ++i) {
            if (at + 8 > b.size())
                return {};
            const uint64_t length = u32At(b, at) | uint64_t(u32At(b, at + 4)) << 32;
            at += 8;
            if (length > b.size() - at)
                return {};
            c.names.emplace_back(reinterpret_cast<const char*>(b.data() + at), size_t(length));
            at += size_t(length);
        }
        return c;
    }

    // Every index under which `name` was registered.
    std::vector<uint32_t> indexesOf(const std::string& name) const {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                out.push_back(i);
        return out;
    }
};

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
    const Capture capture = Capture::read(path.string());
    fs::remove(path);

    const auto runIndex = capture.indexesOf("ky::ThreadSafeTaskQueue::run");
    const auto counterIndex = capture.indexesOf("queueIterationCounter");
    const auto taskIndex = capture.indexesOf("ky::ThreadSafeTaskQueue::run Task");
    ASSERT_EQ(runIndex.size(), 1u);
    ASSERT_EQ(counterIndex.size(), 1u);
    ASSERT_EQ(taskIndex.size(), 1u);

    std::vector<uint32_t> runZones;  // sequence numbers
    std::vector<uint32_t> passCounts;
    int tasksInsideRuns = 0;
    for (const Record& r : capture.records) {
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
