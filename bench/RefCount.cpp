// ky::Ref (count inside the object) beside std::shared_ptr (separate control
// block) on the same work: copying a handle and letting the copy go, and
// creating and dropping an object. Also the cost of one log line that no sink
// but the memory sink receives.
#include <benchmark/benchmark.h>

#include <memory>

#include "ky/Counted.h"
#include "ky/Formatter.h"
#include "ky/Log.h"
#include "ky/Ref.h"

namespace {

struct Payload : ky::Counted {
    int value = 7;
};

void BM_RefCopy(benchmark::State& state)
{
    ky::Ref<Payload> owner(new Payload);
    for (auto _ : state) {
        ky::Ref<Payload> copy = owner;
        benchmark::DoNotOptimize(copy.get());
    }
}

void BM_SharedPtrCopy(benchmark::State& state)
{
    auto owner = std::make_shared<Payload>();
    for (auto _ : state) {
        std::shared_ptr<Payload> copy = owner;
        benchmark::DoNotOptimize(copy.get());
    }
}

void BM_RefCreate(benchmark::State& state)
{
    for (auto _ : state) {
        ky::Ref<Payload> r(new Payload);
        benchmark::DoNotOptimize(r.get());
    }
}

void BM_SharedPtrCreate(benchmark::State& state)
{
    for (auto _ : state) {
        auto p = std::make_shared<Payload>();
        benchmark::DoNotOptimize(p.get());
    }
}

void BM_FormatterTwoArgs(benchmark::State& state)
{
    for (auto _ : state) {
        std::string s = (ky::Formatter("Invalid object type %0% for key %1%") % "string" % 42).str();
        benchmark::DoNotOptimize(s.data());
    }
}

void BM_LogLine(benchmark::State& state)
{
    for (auto _ : state)
        KY_LOG(Info) << "unit " << 42 << " moved";
}

}  // namespace

BENCHMARK(BM_RefCopy)->ThreadRange(1, 2);
BENCHMARK(BM_SharedPtrCopy)->ThreadRange(1, 2);
BENCHMARK(BM_RefCreate);
BENCHMARK(BM_SharedPtrCreate);
BENCHMARK(BM_FormatterTwoArgs);
BENCHMARK(BM_LogLine);
BENCHMARK_MAIN();
