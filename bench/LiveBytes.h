// The live bytes of this program's heap, counted by its own operator new
// and delete: include this header in one source file of a benchmark
// program, which then replaces the global allocation functions. Memory from
// malloc directly is not counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench {

inline std::atomic<int64_t> liveBytes{0};

namespace live_bytes_detail {

constexpr size_t kHeader = 16;  // keeps the default new alignment

inline void* countedNew(size_t n)
{
    void* p = std::malloc(n + kHeader);
    if (!p)
        throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    liveBytes.fetch_add(int64_t(n), std::memory_order_relaxed);
    return static_cast<char*>(p) + kHeader;
}

inline void countedDelete(void* p) noexcept
{
    if (!p)
        return;
    char* b = static_cast<char*>(p) - kHeader;
    liveBytes.fetch_sub(int64_t(*reinterpret_cast<size_t*>(b)), std::memory_order_relaxed);
    std::free(b);
}

}  // namespace live_bytes_detail

inline double liveMiB() { return double(liveBytes.load(std::memory_order_relaxed)) / (1024.0 * 1024.0); }

}  // namespace bench

void* operator new(size_t n) { return bench::live_bytes_detail::countedNew(n); }
void* operator new[](size_t n) { return bench::live_bytes_detail::countedNew(n); }
void operator delete(void* p) noexcept { bench::live_bytes_detail::countedDelete(p); }
void operator delete[](void* p) noexcept { bench::live_bytes_detail::countedDelete(p); }
void operator delete(void* p, size_t) noexcept { bench::live_bytes_detail::countedDelete(p); }
void operator delete[](void* p, size_t) noexcept { bench::live_bytes_detail::countedDelete(p); }
