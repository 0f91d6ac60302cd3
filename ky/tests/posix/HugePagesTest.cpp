// ky::adviseHugePages marks exactly the whole 2 MiB pages inside a buffer of
// 32 MiB or more. A range rounded the wrong way is refused by the system and
// the advice is lost without a sign; one rounded outward marks memory the
// caller does not own.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ky/Heap.h"

namespace {

constexpr uintptr_t kMiB = uintptr_t(1) << 20;
constexpr uintptr_t kHuge = 2 * kMiB;

// The [begin, end) ranges of this process's mappings marked for huge pages
// that overlap [from, to).
std::vector<std::pair<uintptr_t, uintptr_t>> markedRanges(uintptr_t from, uintptr_t to)
{
    std::vector<std::pair<uintptr_t, uintptr_t>> out;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    uintptr_t begin = 0, end = 0;
    while (std::getline(smaps, line)) {
        if (line.rfind("VmFlags:", 0) == 0) {
            std::istringstream flags(line.substr(8));
            std::string flag;
            bool marked = false;
            while (flags >> flag)
                marked = marked || flag == "hg";
            if (marked && begin < to && end > from)
                out.emplace_back(begin, end);
            continue;
        }
        // A mapping's first line: "begin-end perms offset ...", in hex.
        const size_t dash = line.find('-');
        const size_t space = line.find(' ');
        if (dash == std::string::npos || space == std::string::npos || dash > space)
            continue;
        char* stop = nullptr;
        const uintptr_t b = std::strtoull(line.c_str(), &stop, 16);
        if (stop != line.c_str() + dash)
            continue;
        begin = b;
        end = std::strtoull(line.c_str() + dash + 1, nullptr, 16);
    }
    return out;
}

}  // namespace

TEST(HugePages, AdviceCoversTheWholeHugePagesInsideTheBuffer)
{
    if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"))
        GTEST_SKIP() << "the system has no transparent huge pages";
    struct Case {
        intptr_t offset;  // the buffer's start, from a 2 MiB boundary
        uintptr_t bytes;
        uintptr_t markedFrom, markedTo;  // from the same boundary; equal: nothing marked
    };
    const Case kCases[] = {
        {0, 32 * kMiB, 0, 32 * kMiB},                               // whole pages exactly
        {-intptr_t(kMiB) + 7, 35 * kMiB + 2, 0, 34 * kMiB},         // ragged on both sides
        {1, 32 * kMiB, kHuge, 32 * kMiB},                           // one byte past a boundary
        {4096, 34 * kMiB - 4096, kHuge, 34 * kMiB},                 // ends on a boundary
        {0, 32 * kMiB - 1, 0, 0},                                   // under the least size
        {0, 8 * kMiB, 0, 0},                                        // whole pages, but small
    };
    for (const Case& c : kCases) {
        // A mapping of its own, room for the largest case and 8 MiB either
        // side of it, around a 2 MiB boundary.
        const size_t length = 56 * kMiB;
        void* region = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(region, MAP_FAILED);
        const uintptr_t start = uintptr_t(region);
        const uintptr_t boundary = ((start + kHuge - 1) & ~(kHuge - 1)) + 4 * kHuge;
        char* buffer = reinterpret_cast<char*>(boundary + uintptr_t(c.offset));
        std::memset(buffer, 0x5a, 64);
        ky::adviseHugePages(buffer, c.bytes);
        const auto marked = markedRanges(start, start + length);
        if (c.markedFrom == c.markedTo) {
            EXPECT_TRUE(marked.empty()) << "offset " << c.offset << ", " << c.bytes << " bytes";
        } else {
            ASSERT_EQ(marked.size(), 1u) << "offset " << c.offset << ", " << c.bytes << " bytes";
            EXPECT_EQ(marked[0].first, boundary + c.markedFrom);
            EXPECT_EQ(marked[0].second, boundary + c.markedTo);
        }
        EXPECT_EQ(buffer[63], 0x5a);
        munmap(region, length);
    }
}
