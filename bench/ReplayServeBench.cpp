// A client's copy of a long stock replay (bench/StockReplay.h) over
// [0, end], beside the reference reader decoding the same records. Goal: the
// copy within 1.3x of the decode.
//
// BM_ClientCopyOfStockReplay: the replay's histories served by a history
// server of their own to one client at the far end of real pipe stacks (an
// in-process pipe pair under the multiplexers, the viewpoint's throttle, LZ4
// and packer each way), through a "timescope" viewpoint with culling off and
// full vision that seeks 0 and asks for the end, as the observer's does; the
// client reads every record into its StreamReader as it arrives, until its
// copy holds every history and a pass brings nothing more. The throttle's
// clock is a fake one that each pass moves by 0.2 s (a pass sends at most
// the backlog's 104,857 bytes), so the figure is the work of the path, not
// the protocol's 512 KiB/s; `stream_s` says how long the same bytes take at
// that rate. BM_ReferenceReaderDecodesTheSameRecords: a StreamReader alone
// over the records the client received, in memory. Wall time per iteration.
// The copy does more than the decode by its nature: the server encodes each
// record from its history, applies it to its mirror of the client's copy
// (a decode of its own), and LZ4 packs and unpacks every byte.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "StockReplay.h"
#include "history/EntityHistoryFactory.h"
#include "ky/BitVec.h"
#include "ky/Log.h"
#include "server/history/HistoryServer.h"
#include "server/history/QVEvaluator.h"
#include "server/history/StreamRecords.h"
#include "server/observer/ObserverClient.h"
#include "server/observer/ReplayHistories.h"
#include "server/tests/HistoryServerHarness.h"

namespace {

using historytest::Client;
using historytest::ClientViewpoint;

constexpr float kPass = 0.2f;  // seconds of the throttle's clock a pass

struct Replay {
    ReplayHistories histories;
    std::string error;
    std::vector<std::vector<uint8_t>> records;  // what the client got, the first time
    uint64_t streamBytes = 0;                    // those records' bytes
    std::string difference;                     // the client's copy against the replay

    Replay()
    {
        const std::string path = stockreplay::fifteenMinutes();
        error = path.empty() ? "no stock replay: the server program is missing or did not finish its game"
                             : histories.read(path);
    }
};

Replay& replay()
{
    static Replay r;
    return r;
}

// One client's copy of the whole replay: the passes it took.
int serveOnce(Replay& r, std::vector<std::vector<uint8_t>>* records)
{
    ky::Monitor historyLock;
    std::unique_ptr<ky::FakeAlarmClock> clock = ky::FakeAlarmClock::create();
    QVEntityHistoryFactory factory;
    QVEvaluatorFactory timescope{nullptr, ky::Json()};
    vorl::WorkerThread net("NetworkThread");
    HistoryServer server(r.histories.world(), historyLock, 1000, factory, {&timescope}, *clock);
    int passes = 0;
    {
        Client c(server, net, "client");
        auto settle = [&] {
            for (int round = 0; round < 6; ++round) {
                net.waitUntilIdle();
                c.connection->waitUntilIdle();
            }
        };
        settle();  // the control channel open both ways
        ky::BitVec vision;
        vision.setWord(0, ~0u);
        server.setVisionBits(*c.connection, vision);
        ClientViewpoint& vp = c.open("timescope", net, factory);
        settle();
        historystream::TimescopeCameraMessage noCulling{.culling = false};
        vp.send(historystream::evaluatorRequest(historystream::timescopeCameraMessage(noCulling)));
        vp.send(historystream::seekRequest(0, 0.0f));
        vp.send(historystream::timeRequest(r.histories.endOfTime()));
        const uint64_t count = r.histories.historyCount();
        for (int64_t before = -1; vp.reader.heldCount() < count || vp.reader.recordCount != before;) {
            before = vp.reader.recordCount;
            clock->advance(kPass);
            settle();
            server.update(kPass);
            settle();
            c.drainControl();
            vp.drain();
            ++passes;
        }
        if (records) {
            *records = vp.records;
            r.difference = ObserverClient::differenceFromReplay(vp.reader, r.histories);
        }
        server.disconnect(c.connection);
        c.connection = nullptr;
        net.waitUntilIdle();
    }
    return passes;
}

void BM_ClientCopyOfStockReplay(benchmark::State& state)
{
    Replay& r = replay();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    ky::logThreshold = 2;
    int passes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        passes = serveOnce(r, r.records.empty() ? &r.records : nullptr);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    r.streamBytes = 0;
    for (const auto& m : r.records)
        r.streamBytes += m.size();
    if (!r.difference.empty())
        state.SkipWithError(("the client's copy differs from the replay: " + r.difference).c_str());
    state.counters["passes"] = passes;
    state.counters["records"] = double(r.records.size());
    state.counters["record_MB"] = double(r.streamBytes) / 1e6;
    state.counters["stream_s"] = double(r.streamBytes) / double(HistoryServer::kViewpointRate);
}

void BM_ReferenceReaderDecodesTheSameRecords(benchmark::State& state)
{
    Replay& r = replay();
    if (!r.error.empty() || r.records.empty()) {
        state.SkipWithError("no records: BM_ClientCopyOfStockReplay runs first");
        return;
    }
    QVEntityHistoryFactory factory;
    uint64_t held = 0;
    for (auto _ : state) {
        auto reader = std::make_unique<historytest::StreamReader>(factory);
        const auto start = std::chrono::steady_clock::now();
        for (const auto& m : r.records)
            reader->read(m);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        held = reader->heldCount();
    }
    state.counters["histories"] = double(held);
}

}  // namespace

BENCHMARK(BM_ClientCopyOfStockReplay)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceReaderDecodesTheSameRecords)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
