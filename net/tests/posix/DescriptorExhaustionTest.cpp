// Out of file descriptors on the accept path, for real: a child process
// lowers its own RLIMIT_NOFILE, fills what is left, and lets loopback clients
// connect. Before, the listener fired again at once after every failed accept:
// 207,000 callbacks and ERROR lines in 8 s, with the clients left waiting.
// Now each pending connection is taken and closed (its client sees the
// close), the listener goes quiet, the episode is logged once, and accepting
// resumes once descriptors are free.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "ky/WhenHandle.h"
#include "net/SocketFactory.h"
#include "net/tests/NetTestUtil.h"

using namespace net;
using nettest::kLoopback;

namespace {

#define REQUIRE(cond)                                                              \
    do {                                                                           \
        if (!(cond)) {                                                             \
            std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            std::_Exit(1);                                                         \
        }                                                                          \
    } while (0)

ky::Ref<Socket> connectClient(SocketFactory& factory, uint16_t port)
{
    auto c = factory.createSocket(Protocol::TCP);
    c->setBlocking(false);
    ConnectResult r = c->connect(kLoopback, port);
    REQUIRE(r == ConnectResult::InProgress || r == ConnectResult::Worked);
    return c;
}

// True once the client's connection has been closed by the server: end of
// stream, or a reset.
bool closedByServer(Socket& client)
{
    char b;
    try {
        return client.recv(&b, 1) == 0;
    } catch (const std::runtime_error&) {
        return true;
    }
}

void exhaustionScenario()
{
    nettest::LogCapture log;
    auto factory = createSocketFactory();
    nettest::TestQueue queue;
    auto listener = factory->createSocket(Protocol::TCP);
    listener->setBlocking(false);
    REQUIRE(listener->bind(kLoopback, 0) == BindResult::Worked);
    listener->listen(64);
    uint32_t address;
    uint16_t port;
    listener->localAddress(address, port);

    constexpr int kClients = 5;
    std::vector<ky::Ref<Socket>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(connectClient(*factory, port));
    // Connected (queued on the listener, not yet accepted) before the
    // descriptors run out, so that their readiness is read, not written.
    for (auto& c : clients) {
        ConnectResult result = ConnectResult::Invalid;
        auto wait = c->whenConnected([&result](ConnectResult r) { result = r; }, queue);
        REQUIRE(queue.runOne());
        REQUIRE(result == ConnectResult::Worked);
    }

    // A low limit, then every descriptor under it taken.
    rlimit limit{};
    REQUIRE(getrlimit(RLIMIT_NOFILE, &limit) == 0);
    limit.rlim_cur = 512;
    REQUIRE(setrlimit(RLIMIT_NOFILE, &limit) == 0);
    std::vector<int> filler;
    for (int i = 0; i < 1024; ++i) {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        filler.push_back(fd);
    }
    REQUIRE(::open("/dev/null", O_RDONLY) < 0);

    int callbacks = 0;
    std::vector<ky::Ref<Socket>> accepted;
    auto acceptWait = listener->whenRecvable([&] {
        ++callbacks;
        uint32_t a;
        uint16_t p;
        if (auto s = listener->accept(a, p))
            accepted.push_back(s);
    }, queue);
    // Clients hear their connection closed. The bound only stops a broken
    // build from running on; the fixed one needs a handful of tasks.
    std::vector<std::unique_ptr<ky::WhenHandle>> clientWaits;
    int closed = 0;
    std::vector<char> seen(kClients, 0);  // a close is reported on every arming after it
    for (int i = 0; i < kClients; ++i) {
        Socket* raw = clients[size_t(i)].get();
        clientWaits.push_back(raw->whenRecvable([&closed, &seen, raw, i] {
            if (!seen[size_t(i)] && closedByServer(*raw)) {
                seen[size_t(i)] = 1;
                ++closed;
            }
        }, queue));
    }
    for (int i = 0; i < 20000 && closed < kClients && callbacks <= 1000; ++i) {
        REQUIRE(queue.runOne());
        queue.runPending();
        acceptWait->rearm();
        for (int c = 0; c < kClients; ++c)
            if (!seen[size_t(c)])
                clientWaits[size_t(c)]->rearm();
    }
    REQUIRE(closed == kClients);
    REQUIRE(accepted.empty());
    REQUIRE(callbacks <= 2 * kClients + 2);
    REQUIRE(log.matching("out of file descriptors (").size() == 1);
    clientWaits.clear();
    clients.clear();

    // Descriptors come back: the next client is served, and the end of the
    // episode is said once.
    for (int fd : filler)
        ::close(fd);
    auto late = connectClient(*factory, port);  // the server's side is all this test watches
    for (int i = 0; i < 1000 && accepted.empty(); ++i) {
        REQUIRE(queue.runOne());
        acceptWait->rearm();
    }
    REQUIRE(accepted.size() == 1);
    auto again = log.matching("accepting connections again");
    REQUIRE(again.size() == 1);
    REQUIRE(again[0].find("5 were closed unserved") != std::string::npos);
    REQUIRE(log.matching("out of file descriptors (").size() == 1);
    std::fprintf(stderr, "exhaustion scenario passed\n");
    std::_Exit(0);
}

// The sanitizer runtimes open files of their own while checking (type
// information, reports), which this test's exhausted table leaves them none of.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(DescriptorExhaustion, PendingConnectionsAreClosedAndTheListenerGoesQuiet)
{
    if (kSanitized)
        GTEST_SKIP() << "the sanitizer runtimes need descriptors this test takes away";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exhaustionScenario(), ::testing::ExitedWithCode(0), "exhaustion scenario passed");
}

}  // namespace
