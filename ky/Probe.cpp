#include "ky/Probe.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ky/AtThreadExit.h"
#include "ky/Log.h"
#include "ky/NativeFile.h"
#include "ky/Path.h"
#include "ky/CrashHandler.h"
#include "ky/ProbeEventChunk.h"
#include "ky/ThreadName.h"

namespace probe {

namespace detail {
void localDateTime(int out[6]);  // ky/posix
}

namespace {

// Names a capture thread and registers it for crash dumps for its lifetime.
struct NamedThread {
    explicit NamedThread(const char* name)
    {
        ky::setThreadName(name);
        ky::registerThreadForCrashDump();
    }
    ~NamedThread() { ky::unregisterCrashDumpThread(); }
};

// Hot state, read by every zone without a lock. Constant-initialised so that
// zones in other files' static initialisers see it.
constinit std::atomic<uint32_t> g_activeCapture{0};  // 0: no capture
constinit std::atomic<uint32_t> g_facilities{0};
constinit std::atomic<int64_t> g_baseTick{0};  // event times count from it
constinit std::atomic<uint32_t> g_sequence{1};
constinit std::atomic<uint32_t> g_nextThreadIndex{1};
constinit std::atomic<bool> g_shuttingDown{false};

// Ten days: the longest single timed wait of the control thread.
constexpr int64_t kMaxWaitTicks = int64_t(10) * 24 * 3600 * kTicksPerSecond;
// Delays and durations are clamped to this so that tick arithmetic cannot
// overflow, whatever a caller passes.
constexpr int64_t kMaxRequestMs = int64_t(100) * 365 * 24 * 3600 * 1000;

int64_t ticksNow()
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return ns.count() / (1000000000 / kTicksPerSecond);
}

int64_t millisecondsToProbeTicks(int64_t ms)
{
    if (ms > kMaxRequestMs)
        ms = kMaxRequestMs;
    return static_cast<int64_t>(static_cast<double>(ms) * kTicksPerSecond * 0.001);
}

struct ChunkList {
    EventChunk* head = nullptr;
    EventChunk* tail = nullptr;

    bool empty() const { return head == nullptr; }

    void pushBack(EventChunk* c)
    {
        c->next = nullptr;
        c->prev = tail;
        if (tail)
            tail->next = c;
        else
            head = c;
        tail = c;
    }

    void remove(EventChunk* c)
    {
        (c->prev ? c->prev->next : head) = c->next;
        (c->next ? c->next->prev : tail) = c->prev;
        c->prev = c->next = nullptr;
    }

    EventChunk* popFront()
    {
        EventChunk* c = head;
        if (c)
            remove(c);
        return c;
    }

    void deleteAll()
    {
        while (EventChunk* c = popFront())
            delete c;
    }
};

struct ProbeState {
    // Capture mutex: requests, the control thread, the capture directory.
    std::mutex captureMutex;
    std::condition_variable controlWake;
    std::thread controlThread;
    bool shutdownRequested = false;
    int64_t startTick = -1;  // relative to the base tick; -1: nothing requested
    int64_t endTick = -1;    // -1: no end
    bool hasEnd = false;     // the request has a duration above 0
    uint64_t requestSerial = 0;  // changes with every start and stop
    std::string captureDirectory;
    std::string capturePath;
    std::vector<uint64_t> callStacks;  // nothing in the programs fills it

    // Probe mutex: chunk lists, the writer handshake, the writer's path.
    std::mutex probeMutex;
    std::condition_variable writerWake;
    std::thread writerThread;  // assigned and joined under the capture mutex too
    bool writerRunning = false;
    bool writerExit = false;
    bool writerFailed = false;  // the file could not be opened: stop collecting
    bool ended = true;
    uint32_t latestCapture = 0;
    uint32_t captureCounter = 1;
    uint32_t headerFacilities = 0;
    int64_t durationTicks = 0;
    std::string writerPath;
    ChunkList freeChunks;
    ChunkList fullChunks;
    ChunkList inUseChunks;

    std::mutex namesMutex;
    std::vector<std::string> names;
};

// Never destroyed: threads may record zones while the process exits.
ProbeState& state()
{
    static ProbeState* s = new ProbeState;
    return *s;
}

struct ThreadState {
    EventChunk* chunk = nullptr;
    std::vector<uint32_t>* zoneStack = nullptr;  // open zone sequence numbers
    uint32_t stackCapture = 0;                   // the capture zoneStack belongs to
    uint32_t threadIndex = 0;                    // 0 until the first zone
    bool exitHookRegistered = false;
};

constinit thread_local ThreadState t_thread;

void putU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void putU64(uint8_t* p, uint64_t v)
{
    putU32(p, uint32_t(v));
    putU32(p + 4, uint32_t(v >> 32));
}

// Room for `size` bytes in the thread's chunk, or null.
uint8_t* eventRoom(size_t size, uint32_t captureId)
{
    ThreadState& t = t_thread;
    uint8_t* p = t.chunk ? t.chunk->writePointer.load(std::memory_order_acquire) : nullptr;
    if (p == nullptr || size > size_t(t.chunk->end() - p)) {
        if (!acquireEventBuffer(t.chunk, captureId, p))
            return nullptr;
    }
    return p;
}

// Fails, dropping the record, when the writer took the chunk meanwhile.
void publishEvent(uint8_t* p, size_t size)
{
    t_thread.chunk->writePointer.compare_exchange_strong(
        p, p + size, std::memory_order_release, std::memory_order_relaxed);
}

uint32_t eventTime(int64_t tick)
{
    return uint32_t(uint64_t(tick - g_baseTick.load(std::memory_order_relaxed)));
}

bool zonesRecording(uint32_t captureId)
{
    return captureId != 0 && captureId == g_activeCapture.load(std::memory_order_relaxed) &&
           (g_facilities.load(std::memory_order_relaxed) & kFacilityZones) != 0;
}

void onThreadExit()
{
    ProbeState& s = state();
    std::lock_guard lock(s.probeMutex);
    ThreadState& t = t_thread;
    if (t.chunk) {
        s.inUseChunks.remove(t.chunk);
        if (s.writerExit) {
            delete t.chunk;
        } else {
            s.fullChunks.pushBack(t.chunk);
            s.writerWake.notify_all();
        }
        t.chunk = nullptr;
    }
}

void recycle(EventChunk* c)
{
    std::memset(c->data, 0, sizeof c->data);
    c->writePointer.store(c->data, std::memory_order_release);
}

// Takes the chunk's contents; returns false when the write failed.
bool writeChunk(std::FILE* f, EventChunk* c)
{
    uint8_t* p = c->writePointer.exchange(nullptr, std::memory_order_acq_rel);
    if (p == nullptr || p == c->data)
        return true;
    size_t n = size_t(p - c->data);
    return std::fwrite(c->data, 1, n, f) == n;
}

bool writeNameTable(std::FILE* f, ProbeState& s)
{
    std::lock_guard names(s.namesMutex);
    uint8_t head[16] = {kNameTableMarker, 0, 0, 0};
    putU32(head + 4, uint32_t(s.names.size()));
    putU64(head + 8, uint64_t(s.durationTicks));
    bool ok = std::fwrite(head, 1, sizeof head, f) == sizeof head;
    for (const std::string& name : s.names) {
        uint8_t length[8];
        putU64(length, name.size());
        ok = std::fwrite(length, 1, sizeof length, f) == sizeof length && ok;
        ok = std::fwrite(name.data(), 1, name.size(), f) == name.size() && ok;
    }
    return ok;
}

std::string parentDirectory(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void writerMain()
{
    NamedThread named("probe::writer");
    ProbeState& s = state();
    std::unique_lock lock(s.probeMutex);
    const std::string path = s.writerPath;
    std::string dir = parentDirectory(path);
    if (!dir.empty())
        ky::makeDirectories(dir);  // a failure shows when the file will not open
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        KY_LOG(Error) << "Could not open " << path << " for writing. No Data will be saved";
        // Without a writer nothing would recycle chunks, so threads would
        // allocate a new one every 64 KB until the capture is stopped.
        s.writerFailed = true;
        s.writerRunning = false;
        return;
    }

    uint8_t header[16];
    putU32(header, kCaptureFileVersion);
    putU32(header + 4, s.headerFacilities);
    putU64(header + 8, uint64_t(kTicksPerSecond));
    bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;

    for (;;) {
        // Drained once more after the end is seen: chunks of threads that
        // ended just before the stop are still on the list then.
        while (EventChunk* c = s.fullChunks.popFront()) {
            lock.unlock();
            ok = writeChunk(f, c) && ok;
            recycle(c);
            lock.lock();
            s.freeChunks.pushBack(c);
        }
        if (s.ended || s.writerExit)
            break;
        s.writerWake.wait(lock);
    }

    // What threads still hold. Taking the pointer stops them from adding to
    // these chunks; they need a new one, which the ended capture refuses.
    for (EventChunk* c = s.inUseChunks.head; c; c = c->next)
        ok = writeChunk(f, c) && ok;

    ok = writeNameTable(f, s) && ok;
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok)
        KY_LOG(Info) << "Trelprobe capture written.";
    else
        KY_LOG(Error) << "Writing " << path << " failed. The capture is incomplete";
    s.writerRunning = false;
}

// Under the capture mutex.
void beginCaptureLocked(ProbeState& s)
{
    uint32_t id;
    {
        std::lock_guard lock(s.probeMutex);
        // Whatever chunks hold now belongs to no capture. This must happen
        // before the new id is taken, not in the writer: threads may fill and
        // hand in chunks of the new capture before the writer first runs.
        while (EventChunk* c = s.fullChunks.popFront()) {
            recycle(c);
            s.freeChunks.pushBack(c);
        }
        for (EventChunk* c = s.inUseChunks.head; c; c = c->next)
            c->writePointer.store(nullptr);  // the owner must hand it in for a fresh one
        s.writerPath = s.capturePath;
        s.ended = false;
        s.writerFailed = false;
        s.headerFacilities = g_facilities.load();
        if (!s.writerRunning) {
            // A writer that gave up on its file has ended by itself.
            if (s.writerThread.joinable())
                s.writerThread.join();
            s.writerRunning = true;
            s.writerThread = std::thread(writerMain);
        }
        s.writerWake.notify_all();
        id = s.latestCapture = s.captureCounter++;
        if (s.captureCounter == 0)
            s.captureCounter = 1;
    }
    g_activeCapture.store(id);
    s.callStacks.clear();
}

// Under the capture mutex.
void stopCaptureLocked(ProbeState& s)
{
    g_activeCapture.store(0);
    s.startTick = -1;
    s.endTick = -1;
    s.hasEnd = false;
    ++s.requestSerial;
    g_facilities.store(0);

    KY_LOG(Info) << "Resolving " << s.callStacks.size() << " callstacks";
    KY_LOG(Info) << "Resolve complete";

    {
        std::lock_guard lock(s.probeMutex);
        s.ended = true;
        s.durationTicks = ticksNow() - g_baseTick.load();
        s.writerWake.notify_all();
    }
    // A control thread waiting out a start delay re-reads the request and
    // finds it gone.
    s.controlWake.notify_all();
    if (s.writerThread.joinable())
        s.writerThread.join();
}

// Waits on the control condition until `tick` (relative to the base tick) or
// a wake-up, whichever is first.
void waitUntilTick(ProbeState& s, std::unique_lock<std::mutex>& lock, int64_t tick)
{
    int64_t remaining = tick - (ticksNow() - g_baseTick.load());
    if (remaining <= 0)
        return;
    if (remaining > kMaxWaitTicks)
        remaining = kMaxWaitTicks;
    // Ticks to microseconds, exact and without overflow for any tick count.
    int64_t us = remaining / kTicksPerSecond * 1000000 + remaining % kTicksPerSecond * 1000000 / kTicksPerSecond;
    s.controlWake.wait_for(lock, std::chrono::microseconds(us));
}

void controlMain()
{
    NamedThread named("probe:capture");
    ProbeState& s = state();
    std::unique_lock lock(s.captureMutex);
    while (!s.shutdownRequested) {
        int64_t now = ticksNow() - g_baseTick.load();
        if (s.startTick > 0) {
            if (now < s.startTick) {
                KY_LOG(Info) << "Delaying capture start ....";
                waitUntilTick(s, lock, s.startTick);
                // Look at the request again: it may have been stopped,
                // replaced, or the wait ended early.
                continue;
            }
            s.startTick = 0;  // the end tick stays as it was
        }

        KY_LOG(Info) << "now - start: " << (now - s.startTick);
        if (s.startTick == -1 || (s.hasEnd && now >= s.endTick)) {
            KY_LOG(Info) << "not starting capture";
            s.controlWake.wait(lock);
            continue;
        }

        if (g_activeCapture.load() == 0) {
            KY_LOG(Info) << "Beginning delayed capture";
            beginCaptureLocked(s);
        }

        if (!s.hasEnd) {
            s.controlWake.wait(lock);
            continue;
        }

        KY_LOG(Info) << "Sleeping for capture duration";
        const uint64_t serial = s.requestSerial;
        waitUntilTick(s, lock, s.endTick);
        if (s.shutdownRequested)
            break;
        // Stop only the capture this wait was for, and only once it is due.
        if (s.requestSerial == serial && ticksNow() - g_baseTick.load() >= s.endTick) {
            KY_LOG(Info) << "Ending capture with duration";
            stopCaptureLocked(s);
        }
    }
}

bool isAbsolutePath(std::string_view path)
{
    if (!path.empty() && (path[0] == '/' || path[0] == '\\'))
        return true;
    return path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\') &&
           ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

std::string datedCaptureName()
{
    int t[6];
    detail::localDateTime(t);
    char name[96];
    std::snprintf(name, sizeof name, "quick_%d_%d_%d__%d.%d.%d.tpf", t[0], t[1], t[2], t[3], t[4], t[5]);
    return name;
}

bool requestCapture(int64_t delayMs, int64_t durationMs, uint32_t facilities, std::string_view fileName)
{
    ProbeState& s = state();
    std::lock_guard lock(s.captureMutex);
    if (s.shutdownRequested)
        return false;
    if (facilities == 0) {
        KY_LOG(Warn) << "No capture facilities specified, ignoring startCapture";
        return false;
    }
    if (s.startTick != -1) {
        KY_LOG(Warn) << "Already performing a capture. This call is being ignored.";
        return false;
    }
    if (!s.controlThread.joinable())
        s.controlThread = std::thread(controlMain);

    std::string name = fileName.empty() ? datedCaptureName() : std::string(fileName);
    s.capturePath = isAbsolutePath(name) ? name : ky::joinNativePath(s.captureDirectory, name);

    g_facilities.store(facilities);
    g_baseTick.store(ticksNow());
    ++s.requestSerial;
    if (delayMs < 1) {
        s.startTick = 0;
        beginCaptureLocked(s);
    } else {
        s.startTick = millisecondsToProbeTicks(delayMs);
    }
    // A duration of 0 means "no end", as it does for an undelayed capture.
    s.hasEnd = durationMs > 0;
    s.endTick = durationMs >= 0 ? millisecondsToProbeTicks(durationMs) + s.startTick : -1;

    KY_LOG(Info) << "s_CaptureStartTick: " << s.startTick;
    KY_LOG(Info) << "s_CaptureEndTick: " << s.endTick;
    if (delayMs > 0 || durationMs > 0)
        s.controlWake.notify_all();
    KY_LOG(Info) << "Performing profile capture to " << s.capturePath;
    return true;
}

}  // namespace

uint32_t registerZoneName(std::string_view name)
{
    ProbeState& s = state();
    std::lock_guard lock(s.namesMutex);
    s.names.emplace_back(name);
    return uint32_t(s.names.size() - 1);
}

bool acquireEventBuffer(EventChunk*& threadChunk, uint32_t captureId, uint8_t*& writePointer)
{
    ProbeState& s = state();
    std::lock_guard lock(s.probeMutex);
    if (captureId != s.latestCapture || captureId == 0 || g_shuttingDown.load() || s.ended || s.writerFailed)
        return false;
    if (threadChunk) {
        s.inUseChunks.remove(threadChunk);
        s.fullChunks.pushBack(threadChunk);
        s.writerWake.notify_all();
    }
    if (!t_thread.exitHookRegistered) {
        t_thread.exitHookRegistered = true;
        ky::atThreadExit(onThreadExit);
    }
    EventChunk* c = s.freeChunks.popFront();
    if (c == nullptr)
        c = new EventChunk();
    s.inUseChunks.pushBack(c);
    threadChunk = c;
    writePointer = c->writePointer.load(std::memory_order_acquire);
    return true;
}

uint64_t beginZone(uint32_t zoneIndex, uint32_t captureId, uint8_t flags)
{
    int64_t now = ticksNow();
    uint8_t* p = eventRoom(kZoneBeginBytes, captureId);
    if (p == nullptr)
        return 0;
    uint32_t sequence = g_sequence.fetch_add(1, std::memory_order_relaxed);

    ThreadState& t = t_thread;
    if (t.zoneStack == nullptr) {
        t.zoneStack = new std::vector<uint32_t>;
        t.zoneStack->reserve(128);
        ky::atThreadExit([] {
            delete t_thread.zoneStack;
            t_thread.zoneStack = nullptr;
        });
    }
    if (t.stackCapture != captureId) {
        t.zoneStack->clear();
        t.stackCapture = captureId;
    }
    uint32_t parent = t.zoneStack->empty() ? 0 : t.zoneStack->back();
    t.zoneStack->push_back(sequence);
    if (t.threadIndex == 0)
        t.threadIndex = g_nextThreadIndex.fetch_add(1, std::memory_order_relaxed);

    putU32(p, kEventZoneBegin);
    p[1] = flags;
    putU32(p + 4, zoneIndex);
    putU32(p + 8, t.threadIndex);
    putU32(p + 12, sequence);
    putU32(p + 16, parent);
    putU32(p + 20, eventTime(now));
    publishEvent(p, kZoneBeginBytes);
    return (uint64_t(captureId) << 32) | sequence;
}

uint64_t beginZoneIfCapturing(uint32_t zoneIndex, uint8_t flags)
{
    uint32_t capture = g_activeCapture.load(std::memory_order_relaxed);
    if (capture == 0 || (g_facilities.load(std::memory_order_relaxed) & kFacilityZones) == 0)
        return 0;
    return beginZone(zoneIndex, capture, flags);
}

void endZone(uint64_t token)
{
    uint32_t capture = uint32_t(token >> 32);
    if (token == 0 || !zonesRecording(capture))
        return;
    int64_t now = ticksNow();
    uint8_t* p = eventRoom(kZoneEndBytes, capture);
    if (p == nullptr)
        return;
    ThreadState& t = t_thread;
    if (t.zoneStack && t.stackCapture == capture && !t.zoneStack->empty())
        t.zoneStack->pop_back();
    putU32(p, kEventZoneEnd);
    putU32(p + 4, uint32_t(token));
    putU32(p + 8, eventTime(now));
    putU32(p + 12, 0);
    publishEvent(p, kZoneEndBytes);
}

void writeCounter(uint64_t zoneToken, uint32_t counterIndex, uint32_t value)
{
    uint32_t capture = uint32_t(zoneToken >> 32);
    if (zoneToken == 0 || !zonesRecording(capture))
        return;
    uint8_t* p = eventRoom(kCounterBytes, capture);
    if (p == nullptr)
        return;
    putU32(p, kEventCounter);
    putU32(p + 4, counterIndex);
    putU32(p + 8, uint32_t(zoneToken));
    putU32(p + 12, value);
    publishEvent(p, kCounterBytes);
}

void writeMarker(uint32_t nameIndex)
{
    uint32_t capture = g_activeCapture.load(std::memory_order_relaxed);
    if (!zonesRecording(capture))
        return;
    int64_t now = ticksNow();
    ThreadState& t = t_thread;
    uint8_t* p = nullptr;
    if (!acquireEventBuffer(t.chunk, capture, p))
        return;
    if (t.threadIndex == 0)
        t.threadIndex = g_nextThreadIndex.fetch_add(1, std::memory_order_relaxed);
    putU32(p, kEventMarker);
    putU32(p + 4, nameIndex);
    putU32(p + 8, eventTime(now));
    putU32(p + 12, t.threadIndex);
    publishEvent(p, kMarkerBytes);
}

bool startCapture(int64_t delayMs, int64_t durationMs, uint32_t facilities)
{
    return requestCapture(delayMs, durationMs, facilities, {});
}

bool startCapture(int64_t delayMs, int64_t durationMs, std::string_view fileName)
{
    return requestCapture(delayMs, durationMs, kAllFacilities, fileName);
}

void stopCapture()
{
    ProbeState& s = state();
    std::lock_guard lock(s.captureMutex);
    stopCaptureLocked(s);
}

uint32_t activeCaptureId()
{
    return g_activeCapture.load();
}

void setCaptureDirectory(std::string_view path)
{
    ProbeState& s = state();
    std::lock_guard lock(s.captureMutex);
    s.captureDirectory = std::string(path);
}

void shutdown()
{
    ProbeState& s = state();
    {
        std::lock_guard lock(s.captureMutex);
        if (s.shutdownRequested)
            return;
        s.shutdownRequested = true;
        s.controlWake.notify_all();
    }
    // Nothing assigns controlThread once shutdownRequested is set.
    if (s.controlThread.joinable())
        s.controlThread.join();
    {
        std::lock_guard lock(s.captureMutex);
        stopCaptureLocked(s);
    }
    std::lock_guard lock(s.probeMutex);
    g_shuttingDown.store(true);
    s.writerExit = true;
    s.freeChunks.deleteAll();
    s.fullChunks.deleteAll();
}

}  // namespace probe
