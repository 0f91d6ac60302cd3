// Every request has a body cap and a total time-out by default: a server that
// streams a body without end, announces a huge one, or never answers costs a
// bounded amount and fails that request alone. Before, an endless body grew
// the process by 300 MiB/s and a silent server held its request for ever.
// The servers are civetweb in this process on 127.0.0.1, port 0.

#include <gtest/gtest.h>

#include <civetweb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "net/CurlHttpLoader.h"
#include "net/HttpLoader.h"
#include "net/NetLimits.h"
#include "net/tests/NetTestUtil.h"
#include "net/tests/StopHttpServer.h"

using namespace net;

namespace {

constexpr size_t kChunk = 64 << 10;
constexpr int kMaxChunks = 16384;  // 1 GiB: a server loop that stops by itself

struct ServerState {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t endlessWritten = 0;  // body bytes the endless handler got out
    int endlessDone = 0;
    bool gateOpen = false;
};

int writeText(mg_connection* conn, const std::string& text)
{
    return mg_write(conn, text.data(), text.size());
}

// No length: the body ends only when the client goes away.
int onEndless(mg_connection* conn, void* data)
{
    auto* s = static_cast<ServerState*>(data);
    writeText(conn, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
    std::vector<char> chunk(kChunk, 'x');
    uint64_t written = 0;
    for (int i = 0; i < kMaxChunks; ++i) {
        if (mg_write(conn, chunk.data(), chunk.size()) <= 0)
            break;
        written += chunk.size();
    }
    std::lock_guard<std::mutex> guard(s->mutex);
    s->endlessWritten = written;
    ++s->endlessDone;
    s->changed.notify_all();
    return 200;
}

// Announces 1 GiB, sends a little of it.
int onHuge(mg_connection* conn, void*)
{
    writeText(conn, "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\nConnection: close\r\n\r\n");
    std::vector<char> chunk(kChunk, 'y');
    mg_write(conn, chunk.data(), chunk.size());
    return 200;
}

// Accepts and never answers until the test ends.
int onNever(mg_connection* conn, void* data)
{
    auto* s = static_cast<ServerState*>(data);
    std::unique_lock<std::mutex> guard(s->mutex);
    s->changed.wait(guard, [&] { return s->gateOpen; });
    guard.unlock();
    writeText(conn, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    return 204;
}

int onHello(mg_connection* conn, void*)
{
    writeText(conn, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi");
    return 200;
}

struct Event {
    std::string kind;
    ky::Ref<HttpRequest> request;
    ky::Ref<HttpResponse> response;
    std::string error;
};

class Recorder : public HttpResultHandler {
public:
    void httpRequestCompleted(ky::Ref<HttpRequest> q, ky::Ref<HttpResponse> r) override
    {
        events.push_back({"completed", q, r, ""});
    }
    void httpRequestFailed(ky::Ref<HttpRequest> q, std::string text) override
    {
        events.push_back({"failed", q, nullptr, text});
    }
    void httpRequestAborted(ky::Ref<HttpRequest> q) override { events.push_back({"aborted", q, nullptr, ""}); }
    std::vector<Event> events;
};

class HttpLimitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "8", nullptr};
        mg_callbacks callbacks{};
        server = mg_start(&callbacks, nullptr, options);
        ASSERT_NE(server, nullptr);
        mg_server_port ports[4];
        ASSERT_GE(mg_get_server_ports(server, 4, ports), 1);
        base = "http://127.0.0.1:" + std::to_string(ports[0].port);
        mg_set_request_handler(server, "/endless", onEndless, &state);
        mg_set_request_handler(server, "/huge", onHuge, &state);
        mg_set_request_handler(server, "/never", onNever, &state);
        mg_set_request_handler(server, "/hello", onHello, &state);
    }

    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> guard(state.mutex);
            state.gateOpen = true;
            state.changed.notify_all();
        }
        loader.reset();
        if (server)
            nettest::stopHttpServer(server);
    }

    ky::Ref<HttpRequest> request(const std::string& path)
    {
        auto r = loader->createRequest();
        r->setUrl(base + path);
        r->setResultHandler(&recorder, &queue);
        return r;
    }

    // Runs handler tasks until the request has its result.
    Event resultOf(const ky::Ref<HttpRequest>& r)
    {
        for (int i = 0; i < 1000; ++i) {
            for (const Event& e : recorder.events)
                if (e.request == r)
                    return e;
            if (!queue.runOne())
                break;
        }
        ADD_FAILURE() << "no result";
        return {};
    }

    uint64_t endlessWrittenOnceDone(int handlers)
    {
        std::unique_lock<std::mutex> guard(state.mutex);
        EXPECT_TRUE(state.changed.wait_for(guard, std::chrono::seconds(60),
                                           [&] { return state.endlessDone >= handlers; }));
        return state.endlessWritten;
    }

    static constexpr uint64_t kCap = 1 << 20;
    ServerState state;
    mg_context* server = nullptr;
    std::string base;
    std::unique_ptr<HttpLoader> loader = createCurlHttpLoader("", {.maxBodyBytes = kCap, .timeoutSeconds = 1});
    nettest::TestQueue queue;
    Recorder recorder;
};

TEST_F(HttpLimitsTest, AnEndlessBodyStopsAtTheCapAndOtherRequestsComplete)
{
    auto endless = request("/endless");
    auto hello = request("/hello");
    endless->start();
    hello->start();
    Event e = resultOf(endless);
    ASSERT_EQ(e.kind, "failed");
    EXPECT_EQ(e.error, "response body exceeds 1048576 bytes");
    EXPECT_EQ(endless->errorText(), e.error);
    Event h = resultOf(hello);
    ASSERT_EQ(h.kind, "completed") << h.error;
    EXPECT_EQ(h.response->bodyText(), "hi");
    // The server got out what the cap and the socket buffers hold, then its
    // writes failed: nothing near the gigabyte it would have sent.
    EXPECT_LT(endlessWrittenOnceDone(1), uint64_t(64) << 20);

    // A request's own cap overrides the loader's.
    auto bigger = request("/endless");
    bigger->setMaxBodyBytes(3 * kCap);
    bigger->start();
    Event b = resultOf(bigger);
    ASSERT_EQ(b.kind, "failed");
    EXPECT_EQ(b.error, "response body exceeds 3145728 bytes");
    endlessWrittenOnceDone(2);
}

TEST_F(HttpLimitsTest, AnAnnouncedLengthAboveTheCapIsRefusedUpFront)
{
    auto huge = request("/huge");
    huge->start();
    Event e = resultOf(huge);
    ASSERT_EQ(e.kind, "failed");
    EXPECT_EQ(e.error, "response body exceeds 1048576 bytes");
    EXPECT_EQ(huge->bytesReceived(), 0u);
}

TEST_F(HttpLimitsTest, ASilentServerTimesOutByDefaultAndOthersAreServed)
{
    auto never = request("/never");
    never->start();
    auto hello = request("/hello");
    hello->start();
    Event h = resultOf(hello);
    ASSERT_EQ(h.kind, "completed") << h.error;
    Event e = resultOf(never);  // the loader's one-second default, no call to setTimeout
    ASSERT_EQ(e.kind, "failed");
    EXPECT_FALSE(e.error.empty());
    EXPECT_FALSE(never->isComplete());
}

// A loader made without options has the library's caps.
TEST_F(HttpLimitsTest, TheDefaultLoaderCapsBodiesToo)
{
    loader = createCurlHttpLoader("");
    auto huge = request("/huge");  // 1 GiB announced, above the default cap
    huge->start();
    Event e = resultOf(huge);
    ASSERT_EQ(e.kind, "failed");
    EXPECT_EQ(e.error, "response body exceeds " + std::to_string(limits::kHttpMaxBodyBytes) + " bytes");
    static_assert(limits::kHttpTimeoutSeconds > 0, "requests time out by default");
}

}  // namespace
