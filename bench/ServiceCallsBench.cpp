// 1,000 online-service calls (eight in flight, the rest waiting in order)
// against a civetweb stub on loopback, beside the same 1,000 requests made
// straight on net::HttpLoader, eight at a time: the calls' admission,
// headers and result handling should cost little beside the transfers.
#include <benchmark/benchmark.h>
#include <civetweb.h>

#include <string>

#include "client/online/OnlineServices.h"
#include "client/online/PendingCalls.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "net/CurlHttpLoader.h"
#include "net/HttpLoader.h"
#include "net/LoopbackKnock.h"

namespace {

// Times a batch of small GET requests through the service layer and through the bare HTTP loader,
// both against one in-process server. The server starts on first use and gives every request the
// same short reply, so the transfer work is alike. Each benchmark drives its own loader and task
// queue from the measuring thread, pumping the loader and then running the queue until the batch
// has ended.
constexpr int kCalls = 1000;

struct Stub {
    Stub()
    {
        // Port 0 lets the system pick a free port, which is read back below for the URL. Sixteen
        // workers are twice the eight requests the anchor keeps in flight.
        const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "16", nullptr};
        mg_callbacks callbacks{};
        context = mg_start(&callbacks, nullptr, options);
        mg_server_port ports[1];
        mg_get_server_ports(context, 1, ports);
        port = ports[0].port;
        mg_set_request_handler(
            context, "/",
            [](mg_connection* c, void*) -> int {
                static const char body[] = R"({"Friends":[]})";
                // The length leaves out the literal's terminator: sizeof body is 15, so 14 is
                // sent.
                mg_printf(c, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %zu\r\n\r\n%s",
                          sizeof body - 1, body);
                return 200;
            },
            nullptr);
    }
    // mg_stop returns once the server's threads have ended.
    ~Stub() { net::whileKnocking(uint16_t(port), [this] { mg_stop(context); }); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    mg_context* context = nullptr;
    int port = 0;
};

Stub& stub()
{
    static Stub s;
    return s;
}

void BM_TrelNetCalls(benchmark::State& state)
{
    // Declared before services and so destroyed after it, as is the queue; the host holds
    // references to both.
    auto loader = net::createCurlHttpLoader("");
    ky::ThreadSafeTaskQueue queue;
    client::OnlineServices::Host host;
    host.httpLoader = [&] { return loader.get(); };
    host.mainThreadQueue = &queue;
    host.clientVersion = "bench";
    const std::string base = stub().url();
    host.trelNetUrl = [base] { return base; };
    host.userAgentHeader = [](const std::string& p) { return "User-Agent: QV/CURL/linux/" + p + "/bench"; };
    client::OnlineServices services(std::move(host));
    services.sessionTicket = "T";
    for (auto _ : state) {
        // The whole batch is created before the first pump. The pointers are not kept, so
        // liveCalls() falling to 0 is what ends the round.
        for (int i = 0; i < kCalls; ++i)
            new client::PendingTrelNetCall(services, -1, false, "/GameClient/GetTrelFriendsList", "", true);
        while (services.liveCalls() > 0) {
            loader->pump();
            queue.run();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCalls);
}

// The anchor: the same GETs with the same headers, eight at a time.
class Counter : public net::HttpResultHandler {
public:
    void httpRequestCompleted(ky::Ref<net::HttpRequest>, ky::Ref<net::HttpResponse> r) override
    {
        bytes += r->bodyText().size();
        ++done;
    }
    // Failures and aborts count as done too; otherwise one lost request would keep the round's
    // loop waiting forever.
    void httpRequestFailed(ky::Ref<net::HttpRequest>, std::string) override { ++done; }
    void httpRequestAborted(ky::Ref<net::HttpRequest>) override { ++done; }
    int done = 0;
    size_t bytes = 0;
};

void BM_HttpLoaderRequests(benchmark::State& state)
{
    auto loader = net::createCurlHttpLoader("");
    ky::ThreadSafeTaskQueue queue;
    Counter counter;
    const std::string url = stub().url() + "/GameClient/GetTrelFriendsList";
    for (auto _ : state) {
        // Only done restarts each round; bytes keeps adding up over the run.
        counter.done = 0;
        int started = 0;
        auto startOne = [&] {
            ky::Ref<net::HttpRequest> r = loader->createRequest();
            r->setResultHandler(&counter, &queue);
            r->setUrl(url);
            r->addHeader("X-Authorization: T");
            r->addHeader("User-Agent: QV/CURL/linux/TrelNet/bench");
            r->start();
            ++started;
        };
        while (started < 8)
            startOne();
        while (counter.done < kCalls) {
            loader->pump();
            // Taken just before the queue runs, so the difference is what this run delivered. If
            // done goes from 5 to 8, three new requests start and eight stay in flight; near the
            // end, started reaching kCalls stops the refill.
            const int before = counter.done;
            queue.run();
            for (int i = before; i < counter.done && started < kCalls; ++i)
                startOne();
        }
        benchmark::DoNotOptimize(counter.bytes);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCalls);
}

// Wall time is used because much of a round is spent in transfers and the server's threads, which
// this thread's CPU time would not show.
BENCHMARK(BM_TrelNetCalls)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpLoaderRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
