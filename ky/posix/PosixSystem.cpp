// Clocks, local time, debugger detection, errno text, thread names, the
// heap's pages and the cores the process may use.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "ky/Cores.h"
#include "ky/Fatal.h"
#include "ky/Heap.h"
#include "ky/PlatformDetail.h"
#include "ky/StringUtil.h"
#include "ky/ThreadName.h"

namespace ky {

namespace detail {

uint32_t tickCountMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

bool formatLocalTime(char* buffer, size_t size, const char* strftimeFormat)
{
    time_t now = time(nullptr);
    tm local;
    if (now == time_t(-1) || !localtime_r(&now, &local))
        return false;
    return strftime(buffer, size, strftimeFormat, &local) != 0;
}

bool debuggerAttached()
{
    // The kernel names the tracing process, 0 when there is none.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 10, "TracerPid:") == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    return false;
}

// The full name of the calling thread, read by the crash dump too.
thread_local char threadName[64];

}  // namespace detail

int usableCoreCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int(n);
}

std::string lastErrorString()
{
    int code = errno;
    char buffer[1024];
    // The GNU strerror_r may return a static text instead of filling buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    if (!text || !*text)
        return format("Error code %i", code);
    return text;
}

void setThreadName(StringRange name)
{
    size_t n = name.size() < sizeof detail::threadName - 1 ? name.size() : sizeof detail::threadName - 1;
    if (n)
        std::memcpy(detail::threadName, name.data(), n);
    detail::threadName[n] = 0;
    char shortName[16];
    size_t k = n < 15 ? n : 15;
    std::memcpy(shortName, detail::threadName, k);
    shortName[k] = 0;
    pthread_setname_np(pthread_self(), shortName);  // fails only on over-long names
}

std::string currentThreadName() { return detail::threadName; }

void returnFreeHeapPages()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void adviseHugePages(void* data, size_t bytes)
{
#if defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    constexpr size_t kLeast = size_t(32) << 20;
    const uintptr_t begin = (uintptr_t(data) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (uintptr_t(data) + bytes) & ~(kHugePage - 1);
    // Only advice: where the system has no huge pages to give, the range
    // keeps its small pages.
    if (data && bytes >= kLeast && end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace ky

namespace ky::detail {

void debugBreak() { raise(SIGTRAP); }

}  // namespace ky::detail
