// The libcurl loader against a civetweb server in this process on 127.0.0.1.

#include <gtest/gtest.h>

#include <civetweb.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "net/CurlHttpLoader.h"
#include "net/HttpLoader.h"
#include "net/tests/NetTestUtil.h"
#include "net/tests/StopHttpServer.h"

using namespace net;

namespace {

// What the server saw of the last request, and a gate that holds the slow
// handler until the test opens it.
struct ServerState {
    // Handlers run on the server's worker threads while the tests run on their own, so every field
    // here is read and written under this mutex.
    std::mutex mutex;
    // One condition variable serves three changes: slowEntered, gateOpen and answered. Each waiter
    // checks its own predicate, so a wakeup meant for another does no harm.
    std::condition_variable changed;
    std::string method, body, contentType;
    std::vector<std::string> runLines;  // every "X-Run" and "Content-Type" line, in order
    // Once open, the gate stays open for the rest of the test, and a later request to the slow
    // handler passes straight through.
    bool gateOpen = false;
    bool slowEntered = false;
    // Counts answers of onHello only; the other handlers leave it alone.
    int answered = 0;
};

// Sends a complete response, status line and headers included, exactly as spelled, which lets a
// handler send a header that is malformed on purpose. The length comes from strlen, so the text
// can't contain a zero byte. The nonzero return tells civetweb that the request has been handled;
// the status the client sees is the one in the text.
int writeRaw(mg_connection* conn, const char* text)
{
    mg_write(conn, text, std::strlen(text));
    return 200;
}

int onHello(mg_connection* conn, void* data)
{
    auto* s = static_cast<ServerState*>(data);
    const mg_request_info* info = mg_get_request_info(conn);
    std::string body;
    char buf[512];
    // mg_read gives 0 at the end of the body and a negative number on an error, and both end the
    // loop. A GET without a body leaves the string empty.
    for (int n; (n = mg_read(conn, buf, sizeof buf)) > 0;)
        body.append(buf, size_t(n));
    const char* type = mg_get_header(conn, "Content-Type");
    {
        // The record is complete before the first byte of the answer goes out, so a test that has
        // seen "completed" finds this request's data here. The lock is dropped before the write to
        // keep network I/O outside it.
        std::lock_guard<std::mutex> guard(s->mutex);
        s->runLines.clear();
        for (int i = 0; i < info->num_headers; ++i) {
            const std::string name = info->http_headers[i].name;
            // The comparison is exact in case, and headers that the client adds by itself, such as
            // Host, are left out so that tests can compare the whole list.
            if (name == "X-Run" || name == "Content-Type")
                s->runLines.push_back(name + ": " + info->http_headers[i].value);
        }
        s->method = info->request_method;
        s->body = body;
        s->contentType = type ? type : "";
    }
    writeRaw(conn, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Twice: first\r\nx-twice: second\r\n"
                   "Connection: close\r\n\r\nhi");
    // Counted only after the write, so a test that sees answered == 1 knows the response has
    // already been handed to the connection.
    std::lock_guard<std::mutex> guard(s->mutex);
    ++s->answered;
    s->changed.notify_all();
    return 200;
}

int onMissing(mg_connection* conn, void*)
{
    return writeRaw(conn, "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone");
}

int onBadLength(mg_connection* conn, void*)
{
    return writeRaw(conn, "HTTP/1.1 200 OK\r\nContent-Length: 4 bytes\r\nConnection: close\r\n\r\nbody");
}

int onSlow(mg_connection* conn, void* data)
{
    auto* s = static_cast<ServerState*>(data);
    std::unique_lock<std::mutex> guard(s->mutex);
    s->slowEntered = true;
    s->changed.notify_all();
    // The wait releases the mutex while it blocks, which is what lets openGate take it. With the
    // predicate, a gate opened before the request came in is noticed too.
    s->changed.wait(guard, [&] { return s->gateOpen; });
    guard.unlock();
    return writeRaw(conn, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nlate");
}

// One handler call. The response is set only for "completed" and the error text only for "failed";
// the other kinds leave them null and empty.
struct Event {
    std::string kind;  // "completed", "failed", "aborted"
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

    // A push may move the elements, so a reference to an event holds only until the next one is
    // recorded.
    std::vector<Event> events;  // on the test thread only
};

class HttpLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, which is read back below to build the base URL.
        // With several workers, one parked in the slow handler doesn't block the rest.
        const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "4", nullptr};
        mg_callbacks callbacks{};
        server = mg_start(&callbacks, nullptr, options);
        ASSERT_NE(server, nullptr);
        mg_server_port ports[4];
        int n = mg_get_server_ports(server, 4, ports);
        ASSERT_GE(n, 1);
        base = "http://127.0.0.1:" + std::to_string(ports[0].port);
        mg_set_request_handler(server, "/hello", onHello, &state);
        mg_set_request_handler(server, "/missing", onMissing, &state);
        mg_set_request_handler(server, "/badlength", onBadLength, &state);
        mg_set_request_handler(server, "/slow", onSlow, &state);
    }

    void TearDown() override
    {
        // The order matters: a worker parked in onSlow can't finish until the gate opens, so that
        // comes first. The loader goes next, while the recorder and queue its requests point to
        // still exist; they are declared after it and would otherwise be destroyed before it. The
        // server is null if it failed to start or if the test has stopped it already.
        openGate();
        loader.reset();
        if (server)
            nettest::stopHttpServer(server);
    }

    void openGate()
    {
        std::lock_guard<std::mutex> guard(state.mutex);
        state.gateOpen = true;
        state.changed.notify_all();
    }

    void waitForSlowHandler()
    {
        std::unique_lock<std::mutex> guard(state.mutex);
        state.changed.wait(guard, [&] { return state.slowEntered; });
    }

    ky::Ref<HttpRequest> request(const std::string& path)
    {
        auto r = loader->createRequest();
        r->setUrl(base + path);
        r->setResultHandler(&recorder, &queue);
        return r;
    }

    // Runs handler tasks until one more result has arrived.
    const Event& nextEvent()
    {
        // Only results recorded after this point count, so call it once for each expected result.
        // An event that is already in the list is not returned again.
        size_t before = recorder.events.size();
        while (recorder.events.size() == before)
            EXPECT_TRUE(queue.runOne());
        return recorder.events.back();
    }

    ServerState state;
    mg_context* server = nullptr;
    std::string base;
    std::unique_ptr<HttpLoader> loader = createCurlHttpLoader("");
    nettest::TestQueue queue;
    Recorder recorder;
};

TEST_F(HttpLoaderTest, GetCompletesWithStatusBodyAndFirstOfRepeatedHeaders)
{
    auto r = request("/hello");
    r->start();
    const Event& e = nextEvent();
    ASSERT_EQ(e.kind, "completed") << e.error;
    EXPECT_EQ(e.request, r);
    EXPECT_TRUE(r->isComplete());
    auto response = r->response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response, e.response);
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->bodyText(), "hi");
    EXPECT_EQ(response->bodySize(), 2u);
    EXPECT_EQ(response->expectedBytes(), 2u);
    // Lookup ignores case and the first of the repeated lines wins, while headerText() below keeps
    // both lines as they were sent.
    EXPECT_EQ(response->header("X-TWICE"), "first");
    EXPECT_EQ(response->header("absent"), "");
    std::string text = response->headerText();
    EXPECT_NE(text.find("X-Twice: first\r\n"), std::string::npos);
    EXPECT_NE(text.find("x-twice: second\r\n"), std::string::npos);
    EXPECT_EQ(response->url(), base + "/hello");
    EXPECT_EQ(response->effectiveUrl(), base + "/hello");
    std::lock_guard<std::mutex> guard(state.mutex);
    EXPECT_EQ(state.method, "GET");
    EXPECT_EQ(state.contentType, "");
}

TEST_F(HttpLoaderTest, PostSendsTheBodyAndItsContentType)
{
    auto r = request("/hello");
    r->setPostData("a=1&b=2", "application/x-www-form-urlencoded");
    r->start();
    ASSERT_EQ(nextEvent().kind, "completed");
    std::lock_guard<std::mutex> guard(state.mutex);
    EXPECT_EQ(state.method, "POST");
    EXPECT_EQ(state.body, "a=1&b=2");
    EXPECT_EQ(state.contentType, "application/x-www-form-urlencoded");
}

// Header lines are never removed: each run of a request sends every line
// added before it, once, in the order added, also lines added after a cancel.
TEST_F(HttpLoaderTest, HeaderLinesStayForLaterRunsOfARequest)
{
    auto runLines = [&] {
        std::lock_guard<std::mutex> guard(state.mutex);
        return state.runLines;
    };
    auto r = request("/hello");
    r->addHeader("X-Run: one");
    r->setPostData("x", "text/plain");
    r->start();
    ASSERT_EQ(nextEvent().kind, "completed");
    // The content type given to setPostData takes its place among the header lines in call order,
    // here after "one". The second run sends it again without another setPostData, ahead of "two".
    EXPECT_EQ(runLines(), (std::vector<std::string>{"X-Run: one", "Content-Type: text/plain"}));
    r->addHeader("X-Run: two");
    r->start();
    ASSERT_EQ(nextEvent().kind, "completed");
    EXPECT_EQ(runLines(), (std::vector<std::string>{"X-Run: one", "Content-Type: text/plain", "X-Run: two"}));

    auto slow = request("/slow");
    slow->addHeader("X-Run: before");
    slow->start();
    waitForSlowHandler();
    slow->cancel();
    // This must not throw although the "aborted" result is still waiting in the queue: cancel()
    // makes the request changeable at once.
    slow->addHeader("X-Run: after the cancel");
    ASSERT_EQ(nextEvent().kind, "aborted");
    openGate();
    slow->setUrl(base + "/hello");
    slow->start();
    ASSERT_EQ(nextEvent().kind, "completed");
    // onSlow records no header lines and onHello clears the list first, so these two come from the
    // last run alone.
    EXPECT_EQ(runLines(), (std::vector<std::string>{"X-Run: before", "X-Run: after the cancel"}));
}

TEST_F(HttpLoaderTest, HttpErrorsStillComplete)
{
    auto r = request("/missing");
    r->start();
    const Event& e = nextEvent();
    ASSERT_EQ(e.kind, "completed");
    // An HTTP error status is still an answer. "failed" is for transfers that bring none, as
    // TransportFailuresReachTheHandler shows.
    EXPECT_EQ(e.response->status(), 404);
    EXPECT_EQ(e.response->bodyText(), "gone");
}

TEST_F(HttpLoaderTest, AnUnparsableContentLengthIsLoggedOnce)
{
    nettest::LogCapture log;
    auto r = request("/badlength");
    r->start();
    const Event& e = nextEvent();
    auto lines = log.matching("curlHeaders could not parse ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("curlHeaders could not parse Content-Length: 4 bytes Invalid argument"),
              std::string::npos)
        << lines[0];
    ASSERT_EQ(e.kind, "completed") << e.error;
    EXPECT_EQ(e.response->bodyText(), "body");
}

TEST_F(HttpLoaderTest, AnActiveRequestRefusesChangesAndCanRunAgainAfterwards)
{
    auto r = request("/slow");
    r->start();
    EXPECT_THROW(r->start(), std::runtime_error);
    EXPECT_THROW(r->setUrl(base + "/hello"), std::runtime_error);
    EXPECT_THROW(r->addHeader("X-A: b"), std::runtime_error);
    EXPECT_FALSE(r->isComplete());
    EXPECT_FALSE(r->response());
    waitForSlowHandler();
    openGate();
    const Event& first = nextEvent();
    ASSERT_EQ(first.kind, "completed");
    // Copied out of the event, because the second result may move the recorder's elements and
    // leave "first" dangling.
    ky::Ref<HttpResponse> firstResponse = first.response;

    r->setUrl(base + "/hello");  // drops the complete response
    EXPECT_FALSE(r->isComplete());
    r->start();
    const Event& second = nextEvent();
    ASSERT_EQ(second.kind, "completed");
    EXPECT_NE(second.response, firstResponse);
    EXPECT_EQ(second.response->bodyText(), "hi");
    EXPECT_EQ(firstResponse->bodyText(), "late") << "a response outlives its request's next run";
}

TEST_F(HttpLoaderTest, CancelAbortsAnActiveRequestOnlyOnce)
{
    auto r = request("/slow");
    r->start();
    waitForSlowHandler();
    r->cancel();
    EXPECT_FALSE(r->isComplete());
    ASSERT_EQ(nextEvent().kind, "aborted");
    r->cancel();  // idle: nothing to report
    // Gives a second abort or a late result the chance to surface before the queue is checked for
    // being empty.
    loader->pump();
    EXPECT_EQ(queue.runPending(), 0u);
    EXPECT_EQ(recorder.events.size(), 1u);
}

TEST_F(HttpLoaderTest, TransportFailuresReachTheHandler)
{
    auto slow = request("/slow");
    // The gate is still shut, so the timeout is the only way this request can end.
    slow->setTimeout(1.9f);  // whole seconds: 1
    slow->start();
    const Event& timedOut = nextEvent();
    ASSERT_EQ(timedOut.kind, "failed");
    EXPECT_FALSE(timedOut.error.empty());
    EXPECT_EQ(slow->errorText(), timedOut.error);
    EXPECT_FALSE(slow->isComplete());

    // The client has given up, but the server's worker is still parked in onSlow and has to be
    // released before the server is stopped.
    openGate();
    nettest::stopHttpServer(server);
    // Keeps TearDown from stopping the server a second time. The base URL still names the old
    // port, where nothing listens now.
    server = nullptr;
    auto refused = request("/hello");
    refused->start();
    const Event& e = nextEvent();
    ASSERT_EQ(e.kind, "failed");
    EXPECT_FALSE(e.error.empty());
}

TEST_F(HttpLoaderTest, PumpDeliversAResponseThatHasArrived)
{
    auto r = request("/hello");
    r->start();
    {
        std::unique_lock<std::mutex> guard(state.mutex);
        state.changed.wait(guard, [&] { return state.answered == 1; });
    }
    // The answer was written before the handler returned; the pump sees to it.
    loader->pump();
    loader->pump();
    // The pump only queues the result; the handler hasn't been called yet and runs in nextEvent
    // below.
    EXPECT_GE(queue.pending(), 1u);
    ASSERT_EQ(nextEvent().kind, "completed");
}

TEST_F(HttpLoaderTest, DestroyingTheLoaderAbortsTransfersInFlight)
{
    auto r = request("/slow");
    // Never started, so it adds no event when the loader goes: the first result has to be the
    // abort of the active request.
    auto idle = request("/hello");
    r->start();
    waitForSlowHandler();
    loader.reset();
    ASSERT_EQ(nextEvent().kind, "aborted");
    EXPECT_FALSE(r->isComplete());
    EXPECT_FALSE(r->response());
    EXPECT_EQ(r->bytesReceived(), 0u);
    EXPECT_EQ(r->url(), base + "/slow");
    // The server's threads are running, and forking a process with several threads is risky. This
    // style starts the test program afresh for the death check instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(r->setUrl("http://127.0.0.1:1/"),
                 "using CurlHttpRequest after the CurlHttpRequstLoader has been destroyed");
}

}  // namespace
