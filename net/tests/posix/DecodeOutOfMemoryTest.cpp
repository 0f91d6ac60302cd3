// A decode that runs out of memory reaches the receiver as a bad message, and
// the process goes on. Before, std::bad_alloc left the typed pipe, passed the
// receivers (which catch message errors) and ended the server. A child
// process caps its own address space so that the allocation really fails.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "net/TrelProtoPipe.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "net/tests/PipePair.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // their shadow memory needs the address space
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

size_t addressSpaceBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * 4096;
}

void outOfMemoryScenario()
{
    constexpr size_t kBytes = size_t(64) << 20;
    nettest::PipePair pair;
    netutil::TrelProtoPipe out(pair.first()), in(pair.second());
    if (!out.send(std::string(kBytes, 'q'))) {
        std::fprintf(stderr, "send refused\n");
        std::_Exit(1);
    }
    // Room for small things, not for another copy of the value.
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = addressSpaceBytes() + (kBytes / 4);
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
        std::fprintf(stderr, "setrlimit failed\n");
        std::_Exit(1);
    }
    std::string value;
    try {
        in.recv(value);
        std::fprintf(stderr, "decoded without running out\n");
    } catch (const net::MessageMalformed&) {
        std::fprintf(stderr, "refused as a bad message\n");
        std::_Exit(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "escaped as %s\n", e.what());
    }
    std::_Exit(1);
}

TEST(DecodeOutOfMemory, ArrivesAsABadMessage)
{
    if (kSanitized)
        GTEST_SKIP() << "sanitizers reserve the address space this test caps";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(outOfMemoryScenario(), ::testing::ExitedWithCode(0), "refused as a bad message");
}

}  // namespace
