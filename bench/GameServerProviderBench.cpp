// One online-service request through the game-server provider and the curl
// loader, start to callback, beside a bare libcurl request with the same
// address, headers and body, both against one civetweb fake on loopback.
// The bare request asks for HTTP/2 as the loader does (over plain HTTP that
// is the same upgrade offer), and makes its own easy handle each time, as the
// loader does. Interleave the two with --benchmark_repetitions and compare
// medians; the goal is within 1.2x.
#include <benchmark/benchmark.h>
#include <civetweb.h>
#include <curl/curl.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "ky/TaskQueue.h"
#include "net/CurlHttpLoader.h"
#include "net/HttpLoader.h"
#include "server/online/GameServerProvider.h"

namespace {

int answer(mg_connection* conn, void*)
{
    char buffer[1024];
    while (mg_read(conn, buffer, sizeof buffer) > 0) {
    }
    static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                "Connection: close\r\n\r\n{}";
    mg_write(conn, reply, sizeof reply - 1);
    return 200;
}

class Fake {
public:
    Fake()
    {
        const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "4", nullptr};
        mg_callbacks callbacks{};
        server = mg_start(&callbacks, nullptr, options);
        mg_server_port ports[2];
        mg_get_server_ports(server, 2, ports);
        base = "http://127.0.0.1:" + std::to_string(ports[0].port);
        mg_set_request_handler(server, "/", answer, nullptr);
    }
    ~Fake() { mg_stop(server); }
    std::string base;

private:
    mg_context* server = nullptr;
};

Fake& fake()
{
    static Fake f;
    return f;
}

// The callback's queue: the benchmark thread waits on it.
class WaitQueue : public ky::TaskQueue {
public:
    void enqueue(ky::Task task) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        pending = std::move(task);
        ready = true;
        changed.notify_one();
    }
    void runOne()
    {
        ky::Task task;
        {
            std::unique_lock<std::mutex> guard(mutex);
            changed.wait(guard, [&] { return ready; });
            ready = false;
            task = std::move(pending);
        }
        task();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    ky::Task pending;
    bool ready = false;
};

const char kSecret[] = "bench-secret-key";

void BM_ProviderRequestThroughTheLoader(benchmark::State& state)
{
    std::unique_ptr<net::HttpLoader> loader = net::createCurlHttpLoader("");
    net::HttpTrelNetGameServerProvider provider(loader.get(), fake().base + "/mon", fake().base + "/svc", kSecret,
                                                fake().base + "/maps/ladder/");
    WaitQueue queue;
    int64_t failures = 0;
    for (auto _ : state) {
        bool done = false;
        provider.incrementTitleStatistic(
            "games", 1,
            [&](net::GSProviderPendingOperation*, net::GSPResult result) {
                failures += result != net::GSPResult::Success;
                done = true;
            },
            &queue);
        while (!done)
            queue.runOne();
    }
    state.counters["failures"] = double(failures);
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_BareCurlRequest(benchmark::State& state)
{
    const std::string url = fake().base + "/svc/PlayerStatistics/SetTitleStatistics?Increment=true";
    const std::string body = "{\"TitleStatistics\":{\"games\":1}}\n";
    int64_t failures = 0;
    for (auto _ : state) {
        CURL* easy = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        headers = curl_slist_append(headers, (std::string("X-SecretKey: ") + kSecret).c_str());
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2_0));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, long(body.size()));
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        long status = 0;
        if (curl_easy_perform(easy) != CURLE_OK ||
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
            ++failures;
        curl_slist_free_all(headers);
        curl_easy_cleanup(easy);
    }
    state.counters["failures"] = double(failures);
}

}  // namespace

BENCHMARK(BM_ProviderRequestThroughTheLoader)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCurlRequest)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
