// Work spread over the parallel-for driver in fixed chunks: the range is
// cut into chunks of a fixed size whatever the thread count, and the
// threads take the chunks one at a time from a shared counter, so that a
// thread that wakes late or is held up by another program holds back no
// more than the chunk in its hands. A body that collects its results per
// chunk and merges them in chunk order afterwards therefore gets the same
// merged results at every thread count.
//
//   std::vector<std::vector<T>> found(chunkCount(n, 64));
//   forEachChunk(driver, n, 64, [&](size_t c, size_t begin, size_t end) { ... found[c] ... });
//
// Threads: the body runs on the driver's threads, on the caller and on the
// threads waiting in lendUntil with the same driver, at once; without a
// driver, or with fewer than four chunks, the caller runs every chunk in
// order.
// The caller never waits for a driver thread that has not yet taken a
// chunk; while others hold chunks it lends itself (lendUntil) until they
// are done. Bodies must not throw.
#pragma once

#include <cstddef>
#include <functional>

namespace vorl { class AsyncParallelForDriver; }

// The number of chunks of `chunkSize` (at least 1) that cover `count` items.
constexpr size_t chunkCount(size_t count, size_t chunkSize)
{
    return chunkSize == 0 ? 0 : (count + chunkSize - 1) / chunkSize;
}

using ChunkBody = std::function<void(size_t chunk, size_t begin, size_t end)>;

// Runs body over items 0 .. count-1, one call per chunk [begin, end), and
// returns when every chunk is done.
void forEachChunk(vorl::AsyncParallelForDriver* driver, size_t count, size_t chunkSize, const ChunkBody& body);

// Waits until done() returns true, meanwhile running chunks of the
// forEachChunk calls of `driver` that others made: a thread that waits for
// work in other hands takes work that would otherwise wait for a thread.
// With no chunks to take it spins a few microseconds (a chunk is short, and
// a sleep and wake-up cost more than that) and then sleeps until a call
// opens or ends or wakeLenders is called. done is called often, on this
// thread, and must not throw.
void lendUntil(const vorl::AsyncParallelForDriver* driver, const std::function<bool()>& done);

// Has every thread in lendUntil call its done again: call it after changing
// what a waiter's done reads (forEachChunk's own calls do).
void wakeLenders();
