// client::UIBridge::sendMessage of a 64 KiB payload to 8 ready panels beside
// its anchor, one ky::Json::write of the same payload: the bridge makes the
// message text once and hands it to each panel. The panels here have no
// browser, so the 8 emissions to the kit are not in either figure.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "client/ui/UIBridge.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"

namespace {

// An object of 1 KiB strings, 64 KiB when written.
ky::Json payload()
{
    ky::Json out = ky::Json::makeObject();
    for (int i = 0; i < 64; ++i)
        out.set("field" + std::to_string(i), std::string(1000, char('a' + i % 26)));
    return out;
}

void BM_UIBridgeSendMessage64KiBTo8Panels(benchmark::State& state)
{
    ky::ThreadSafeTaskQueue queue;
    client::UIBridge::Services services;
    services.uiQueue = &queue;
    client::UIBridge bridge(services);
    bridge.resize(320, 240);
    for (int i = 0; i < 8; ++i) {
        bridge.createPanel(ky::Json::parse(R"({"src": "coui://ui/page.html"})"), 0);
        bridge.getPanel(uint64_t(i))->ready = true;
    }
    const ky::Json value = payload();
    for (auto _ : state)
        benchmark::DoNotOptimize(bridge.sendMessage("feed", value));
    state.SetBytesProcessed(int64_t(state.iterations()) * (64 << 10));
    state.SetLabel("ours: bridge");
}

void BM_KyJsonWrite64KiB(benchmark::State& state)
{
    const ky::Json value = payload();
    for (auto _ : state) {
        std::ostringstream out;
        value.write(out, -1);
        benchmark::DoNotOptimize(out.str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (64 << 10));
    state.SetLabel("anchor: ky::Json::write");
}

}  // namespace

BENCHMARK(BM_UIBridgeSendMessage64KiBTo8Panels);
BENCHMARK(BM_KyJsonWrite64KiB);
BENCHMARK_MAIN();
