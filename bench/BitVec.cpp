// ky::BitVec word operations beside std::bitset on the same bits: OR of two
// vectors, in-place AND, and counting, over 32768 bits (1024 words).
#include <benchmark/benchmark.h>

#include <bitset>
#include <cstdint>

#include "ky/BitVec.h"

namespace {

constexpr int kBits = 32768;

// Writes the same generated words into both containers, so each BitVec benchmark and its bitset
// partner work on equal data.
void fill(ky::BitVec& v, std::bitset<kBits>& b, uint32_t seed) {
    v.reserveWords(kBits / 32);
    uint32_t x = seed;
    for (int w = 0; w < kBits / 32; ++w) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence depends on the seed alone. Seed 1
        // gives 1015568748 as its first word.
        x = x * 1664525u + 1013904223u;  // any fixed pattern will do
        v.words()[w] = x;
        // The lowest bit comes first: bit 5 of word 1 becomes bitset position 37.
        for (int i = 0; i < 32; ++i)
            b[w * 32 + i] = (x >> i) & 1u;
    }
}

struct Inputs {
    ky::BitVec a, b;
    std::bitset<kBits> sa, sb;
    Inputs() {
        fill(a, sa, 1);
        fill(b, sb, 2);
    }
};

void BM_BitVecOr(benchmark::State& state) {
    Inputs in;
    for (auto _ : state) {
        // The result is constructed inside the loop, so making and destroying it is part of the
        // measured time.
        ky::BitVec r = in.a | in.b;
        benchmark::DoNotOptimize(r.words());
    }
}

void BM_BitsetOr(benchmark::State& state) {
    Inputs in;
    for (auto _ : state) {
        std::bitset<kBits> r = in.sa | in.sb;
        benchmark::DoNotOptimize(r);
    }
}

void BM_BitVecAndInPlace(benchmark::State& state) {
    Inputs in;
    // Lives across iterations: after the first pass it already equals a & b, and later passes
    // leave its value unchanged.
    ky::BitVec r = in.a;
    for (auto _ : state) {
        r &= in.b;
        benchmark::DoNotOptimize(r.words());
    }
}

void BM_BitsetAndInPlace(benchmark::State& state) {
    Inputs in;
    std::bitset<kBits> r = in.sa;
    for (auto _ : state) {
        r &= in.sb;
        benchmark::DoNotOptimize(r);
    }
}

void BM_BitVecCount(benchmark::State& state) {
    Inputs in;
    for (auto _ : state)
        benchmark::DoNotOptimize(in.a.countSetBits());
}

void BM_BitsetCount(benchmark::State& state) {
    Inputs in;
    for (auto _ : state)
        benchmark::DoNotOptimize(in.sa.count());
}

}  // namespace

// Registered in pairs, so each BitVec figure prints directly above its bitset counterpart.
BENCHMARK(BM_BitVecOr);
BENCHMARK(BM_BitsetOr);
BENCHMARK(BM_BitVecAndInPlace);
BENCHMARK(BM_BitsetAndInPlace);
BENCHMARK(BM_BitVecCount);
BENCHMARK(BM_BitsetCount);
BENCHMARK_MAIN();
