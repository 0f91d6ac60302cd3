// A 64 MiB download from civetweb on loopback through the download manager
// (the real HTTP loader, the body written beside its name and renamed over
// it, its MD5, the info file), beside a plain libcurl transfer written to a
// file with OpenSSL's MD5 over the same bytes. The manager should cost at
// most 1.3 times the plain transfer.
#include <benchmark/benchmark.h>
#include <civetweb.h>
#include <curl/curl.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "client/online/DownloadManager.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "net/CurlHttpLoader.h"
#include "net/LoopbackKnock.h"
#include "vorl/fs/Filesystem.h"

namespace {

namespace fs = std::filesystem;

// A multiple of 4, so the 32-bit words that fill the file cover it exactly: 67,108,864 bytes are
// 16,777,216 words.
constexpr size_t kBytes = 64u << 20;

struct Served {
    Served()
    {
        fs::create_directories(root / "www");
        fs::create_directories(root / "home");
        // The fixed seed gives the same file contents on each run.
        std::mt19937 rng(5);
        std::vector<uint32_t> words(kBytes / 4);
        for (uint32_t& w : words)
            w = rng();
        // The stream is a temporary, closed at the end of this statement, so the whole file is on
        // disk before the server starts.
        std::ofstream(root / "www" / "big.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(words.data()), std::streamsize(kBytes));
        const std::string doc = (root / "www").string();
        // Port 0 lets the kernel choose a free port; the number is read back below for url().
        const char* options[] = {"listening_ports", "127.0.0.1:0", "document_root", doc.c_str(), "num_threads", "2",
                                 nullptr};
        mg_callbacks callbacks{};
        context = mg_start(&callbacks, nullptr, options);
        mg_server_port ports[1];
        mg_get_server_ports(context, 1, ports);
        port = ports[0].port;
    }
    ~Served()
    {
        // The server stops before the directory it serves from is deleted.
        net::whileKnocking(uint16_t(port), [this] { mg_stop(context); });
        // With an error code remove_all reports failure instead of throwing, which in a destructor
        // would end the process.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/big.bin"; }
    // Initialized before the constructor body, which already builds paths from it; the random
    // suffix keeps runs apart.
    fs::path root = fs::temp_directory_path() / ("qvdlbench-" + std::to_string(std::random_device()()));
    mg_context* context = nullptr;
    int port = 0;
};

Served& served()
{
    // Built on the first call and shared by both benchmarks, so the file is generated once;
    // destroyed at process exit.
    static Served s;
    return s;
}

class Done : public client::DownloadHandler {
public:
    void onDownloadEvent(ky::Json event) override { state = event.get("state").toString(); }
    std::string state;
};

void BM_DownloadManager(benchmark::State& state)
{
    Served& s = served();
    auto loader = net::createCurlHttpLoader("");
    ky::ThreadSafeTaskQueue queue;
    ky::Ref<vorl::Filesystem> filesystem = vorl::createNativeFilesystem(false);
    // Declared before the manager, as are the loader and the queue, so all three outlive it: the
    // host holds pointers and a reference to them.
    Done done;
    client::DownloadManager::Host host;
    host.handler = &done;
    host.httpLoader = [&] { return loader.get(); };
    host.mainThreadQueue = &queue;
    host.userDataDirectory = (s.root / "home").string();
    client::DownloadManager manager(host);
    manager.attachFilesystem(*filesystem);
    for (auto _ : state) {
        // Otherwise the "complete" of the previous iteration would end the wait below at once.
        done.state.clear();
        manager.start(s.url(), "big.bin", -1, 5);
        // An empty state means no event has arrived yet. This thread drives both the loader and
        // the queue, without sleeping, until some other state ends the wait.
        while (done.state.empty() || done.state == "downloading") {
            loader->pump();
            queue.run();
        }
        if (done.state != "complete")
            state.SkipWithError("the download failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

size_t writeToFile(char* data, size_t size, size_t count, void* file)
{
    // libcurl expects the number of bytes taken and aborts the transfer on a smaller one; fwrite
    // counts items, hence the multiplication.
    return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

// The anchor: libcurl into a file, then OpenSSL's MD5 over the bytes.
void BM_CurlToFileAndMd5(benchmark::State& state)
{
    Served& s = served();
    const std::string path = (s.root / "home" / "anchor.bin").string();
    // Allocated once, outside the timed loop.
    std::vector<char> bytes(kBytes);
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "wb");
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, s.url().c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writeToFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
        curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        // Closing flushes what stdio still buffers; the read below would otherwise miss the tail.
        std::fclose(file);
        std::ifstream in(path, std::ios::binary);
        in.read(bytes.data(), std::streamsize(bytes.size()));
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_Digest(bytes.data(), size_t(in.gcount()), digest, &n, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

// Wall time, since the server works on its own threads and CPU time of this one would not cover
// the transfer.
BENCHMARK(BM_DownloadManager)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlToFileAndMd5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
