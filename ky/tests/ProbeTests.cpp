/*
 * Runs the zone profiler end to end: captures are written to a temporary directory, stopped, and
 * read back through the strict parser, so that the events can be compared with what the test
 * recorded. Log lines gathered by a LineRecorder show steps that leave no trace in the file and
 * let a test wait for the profiler's own threads. Capture state is shared by the whole process, so
 * a capture has to end before the next can start, and the tests of the final shutdown run in child
 * processes. The last test covers callables run at thread exit.
 */
#include "ky/Probe.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ky/AtThreadExit.h"
#include "ky/LogSink.h"
#include "ky/tests/ProbeCapture.h"

namespace {

namespace fs = std::filesystem;
using namespace probe_capture;

// Collects log lines so that a test can wait for one. Waiting has no time-out:
// a line that never comes fails the test through the test runner's limit.
class LineRecorder : public ky::LogSink {
public:
    // Detaching has to happen here: by the time a base destructor runs, the mutex and the lines
    // are already destroyed, and a line logged then would touch dead members.
    ~LineRecorder() override { detach(); }

    void write(const std::string& line) override
    {
        // Lines may come from a profiler thread while the test thread searches, so the list is
        // touched only under the mutex.
        std::lock_guard lock(mutex);
        lines.push_back(line);
        changed.notify_all();
    }

    void waitFor(const std::string& text)
    {
        std::unique_lock lock(mutex);
        // The condition is checked before sleeping, and from the first line on, so a line logged
        // before the call ends the wait at once.
        changed.wait(lock, [&] { return findLocked(text, 0) >= 0; });
    }

    bool contains(const std::string& text)
    {
        std::lock_guard lock(mutex);
        return findLocked(text, 0) >= 0;
    }

    // Whether the texts appear in this order, each in a later line than the one before.
    bool inOrder(const std::vector<std::string>& texts)
    {
        std::lock_guard lock(mutex);
        long from = 0;
        for (const std::string& text : texts) {
            long at = findLocked(text, from);
            if (at < 0)
                return false;
            // The search resumes one line past the match, so two texts found in the same line do
            // not count as ordered. Taking the earliest match each time is enough, since it leaves
            // the most lines for the texts that follow.
            from = at + 1;
        }
        return true;
    }

private:
    // The caller must hold the mutex. Returns the index of the first matching line at or after
    // `from`, or -1; the signed type keeps "not found" apart from index 0.
    long findLocked(const std::string& text, long from) const
    {
        for (long i = from; i < long(lines.size()); ++i)
            if (lines[i].find(text) != std::string::npos)
                return i;
        return -1;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
};

struct TempDir {
    TempDir()
    {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and
        // afterwards the string holds the real name.
        std::string pattern = (fs::temp_directory_path() / "probe-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        path = pattern;
    }
    ~TempDir()
    {
        // With an error code the removal reports failure instead of throwing; an exception leaving
        // a destructor would end the process.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }

    fs::path path;
};

void putU32(std::vector<uint8_t>& out, uint32_t v)
{
    // Lowest byte first, whatever the host's byte order: 0x01020304 is stored as 04 03 02 01, the
    // order u32At reads.
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void putU64(std::vector<uint8_t>& out, uint64_t v)
{
    // The conversion drops the upper half, so the low word goes first and the high word follows.
    putU32(out, uint32_t(v));
    putU32(out, uint32_t(v >> 32));
}

// The sequence number is the lower half of a token. The upper half is the same for zones of one
// capture and differs between captures, so 0x0000000300000007 has sequence number 7.
uint32_t sequenceOf(uint64_t token)
{
    return uint32_t(token);
}

TEST(ProbeCapture, FileIsHeaderEventsAndNameTableByteForByte)
{
    TempDir dir;
    LineRecorder log;
    const uint32_t outer = probe::registerZoneName("probeTest::outer");
    const uint32_t inner = probe::registerZoneName("probeTest::inner");
    const uint32_t count = probe::registerZoneName("probeTest::count");
    const std::string path = dir.file("layout.tpf");

    ASSERT_TRUE(probe::startCapture(0, -1, path));
    uint64_t outerToken, firstInner, secondInner;
    {
        probe::ScopedZone a(outer);
        outerToken = a.token();
        {
            probe::ScopedZone b(inner);
            firstInner = b.token();
            // Both additions end up in one record of value 7. The counter is destroyed before its
            // zone, so its record stands between the inner zone's begin and end.
            probe::ScopedCounter counter(b, count);
            counter.add(5);
            counter.add(2);
        }
        {
            probe::ScopedZone b(inner);
            secondInner = b.token();
        }
    }
    probe::stopCapture();
    EXPECT_TRUE(log.contains("Performing profile capture to " + path));
    EXPECT_TRUE(log.contains("Trelprobe capture written."));

    // A token of 0 would mean that the zone was not recorded.
    ASSERT_NE(outerToken, 0u);
    EXPECT_EQ(outerToken >> 32, firstInner >> 32);
    // Numbers are handed out in the order zones begin: with s for the outer zone, the inner ones
    // get s + 1 and s + 2, although the outer one ends last.
    EXPECT_EQ(sequenceOf(firstInner), sequenceOf(outerToken) + 1);
    EXPECT_EQ(sequenceOf(secondInner), sequenceOf(outerToken) + 2);

    const std::vector<uint8_t> bytes = readBytes(path);
    const Capture c = parseCapture(bytes);
    ASSERT_TRUE(c.wellFormed) << c.error;
    // Three begins, three ends and one counter.
    ASSERT_EQ(c.events.size(), 7u);

    // Rebuild the expected file from what the test knows; only the event
    // times and the duration are the capture's own, so take those from it.
    const uint32_t s = sequenceOf(outerToken);
    // The thread index is taken from the first event too; writing it into the other begins
    // requires all three to agree on it.
    const uint32_t thread = c.events[0].field[1];
    EXPECT_NE(thread, 0u);
    std::vector<uint8_t> expected;
    // The 16-byte header: version 1, the facilities, and 10,000,000 ticks per second. A capture
    // started with a path and no facility argument records all of them.
    putU32(expected, 1);
    putU32(expected, probe::kAllFacilities);
    putU64(expected, 10000000);
    // Six words, 24 bytes. The index i picks the parsed event whose time is copied; every other
    // word is the test's own.
    auto begin = [&](size_t i, uint32_t zone, uint32_t seq, uint32_t parent) {
        putU32(expected, 16);
        putU32(expected, zone);
        putU32(expected, thread);
        putU32(expected, seq);
        putU32(expected, parent);
        putU32(expected, c.events[i].field[4]);
    };
    // Four words, 16 bytes; the last one must be zero or the parser refuses the record.
    auto end = [&](size_t i, uint32_t seq) {
        putU32(expected, 17);
        putU32(expected, seq);
        putU32(expected, c.events[i].field[1]);
        putU32(expected, 0);
    };
    begin(0, outer, s, 0);
    begin(1, inner, s + 1, s);
    // The counter is event 2, which is why the next end uses index 3. Its record names the zone by
    // sequence number and has neither time nor thread.
    putU32(expected, 19);
    putU32(expected, count);
    putU32(expected, s + 1);
    putU32(expected, 7);
    end(3, s + 1);
    begin(4, inner, s + 2, s);
    end(5, s + 2);
    end(6, s);
    putU32(expected, 255);
    putU32(expected, uint32_t(c.names.size()));
    putU64(expected, uint64_t(c.durationTicks));
    // The whole table is written back, since names registered elsewhere in the process are in it
    // as well. Each name is a 64-bit length followed by its bytes, without a terminator.
    for (const std::string& name : c.names) {
        putU64(expected, name.size());
        expected.insert(expected.end(), name.begin(), name.end());
    }
    EXPECT_EQ(bytes, expected);

    // `count` was registered last and so has the highest of the three indexes; this check covers
    // all three lookups below.
    ASSERT_GT(c.names.size(), count);
    EXPECT_EQ(c.names[outer], "probeTest::outer");
    EXPECT_EQ(c.names[inner], "probeTest::inner");
    EXPECT_EQ(c.names[count], "probeTest::count");
    EXPECT_GT(c.durationTicks, 0);

    // Times run forward: begin, begin, end, begin, end, end.
    const uint32_t times[] = {c.events[0].field[4], c.events[1].field[4], c.events[3].field[1],
                              c.events[4].field[4], c.events[5].field[1], c.events[6].field[1]};
    // The number in the message is a position in `times`, which leaves out the counter. Equal
    // neighbours are allowed because two events may fall into the same tick.
    for (size_t i = 1; i < std::size(times); ++i)
        EXPECT_LE(times[i - 1], times[i]) << "event " << i;
}

// A marker is a 16-byte record of its name, time and thread; the zone begun
// before it comes first in the file, from the chunk the marker handed on.
// Outside a capture a marker writes nothing.
TEST(ProbeCapture, MarkersRecordNameTimeAndThreadAndHandOnTheChunk)
{
    TempDir dir;
    const uint32_t zone = probe::registerZoneName("probeTest::frame");
    const uint32_t present = probe::registerZoneName("probeTest::Present");
    probe::writeMarker(present);  // no capture: nothing
    const std::string path = dir.file("marker.tpf");
    ASSERT_TRUE(probe::startCapture(0, -1, path));
    {
        probe::ScopedZone frame(zone);
    }
    probe::writeMarker(present);
    {
        probe::ScopedZone frame(zone);
    }
    probe::stopCapture();
    const Capture c = readCapture(path);
    ASSERT_TRUE(c.wellFormed) << c.error;
    ASSERT_EQ(c.events.size(), 5u);
    // Begin, end, marker, begin, end: file order follows the order of the calls. The marker
    // written before the capture would have been a sixth event.
    const uint8_t types[] = {16, 17, 18, 16, 17};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(c.events[i].type, types[i]) << i;
    const Event& marker = c.events[2];
    EXPECT_EQ(marker.field[0], present);
    EXPECT_EQ(marker.field[2], c.events[0].field[1]);  // the zone's thread
    EXPECT_GE(marker.field[1], c.events[1].field[1]);  // after the first zone's end
    EXPECT_LE(marker.field[1], c.events[3].field[4]);  // before the second's begin
    EXPECT_EQ(c.names[present], "probeTest::Present");
}

TEST(ProbeCapture, CaptureWithoutZonesHoldsEveryNameRegisteredSoFar)
{
    TempDir dir;
    const uint32_t name = probe::registerZoneName("probeTest::lastRegistered");
    const std::string path = dir.file("empty.tpf");
    ASSERT_TRUE(probe::startCapture(0, -1, path));
    probe::stopCapture();

    const Capture c = readCapture(path);
    ASSERT_TRUE(c.wellFormed) << c.error;
    EXPECT_EQ(c.version, 1u);
    EXPECT_EQ(c.ticksPerSecond, 10000000);
    EXPECT_TRUE(c.events.empty());
    // Indexes count up from 0, so the newest name's index plus one is the table size. This holds
    // only while nothing is registered after that name and before the stop.
    ASSERT_EQ(c.names.size(), size_t(name) + 1);
    EXPECT_EQ(c.names.back(), "probeTest::lastRegistered");
}

// Each worker records nested zones with a counter; some end before the
// capture stops (their chunks go to the writer at thread end), the others are
// still alive and holding their chunks when it stops.
TEST(ProbeCapture, ThreadsRecordingAtOnceLoseNoEvent)
{
    TempDir dir;
    const uint32_t outer = probe::registerZoneName("probeTest::worker");
    const uint32_t inner = probe::registerZoneName("probeTest::workerStep");
    const uint32_t steps = probe::registerZoneName("probeTest::workerSteps");
    const std::string path = dir.file("threads.tpf");
    constexpr int kExiting = 3;
    constexpr int kLingering = 2;
    // 1500 iterations of 24 + 24 + 16 + 16 + 16 bytes: three chunks per thread.
    constexpr uint32_t kIterations = 1500;

    ASSERT_TRUE(probe::startCapture(0, -1, path));

    // Locals close in reverse order, so one pass writes outer begin, step begin, step end,
    // counter, outer end. The counter starts at i and nothing is added, so its record holds i.
    auto work = [&] {
        for (uint32_t i = 0; i < kIterations; ++i) {
            probe::ScopedZone zone(outer);
            probe::ScopedCounter counter(zone, steps, i);
            probe::ScopedZone step(inner);
        }
    };

    std::mutex m;
    std::condition_variable cv;
    int lingeringDone = 0;
    bool stopped = false;
    std::vector<std::thread> lingering;
    for (int i = 0; i < kLingering; ++i) {
        lingering.emplace_back([&] {
            work();
            std::unique_lock lock(m);
            ++lingeringDone;
            // All waiters must be woken: the main thread and the other lingering threads sleep on
            // the same condition variable, and a single wake-up could reach one whose condition is
            // still false.
            cv.notify_all();
            cv.wait(lock, [&] { return stopped; });
        });
    }
    std::vector<std::thread> exiting;
    for (int i = 0; i < kExiting; ++i)
        exiting.emplace_back(work);
    // Joining before the stop makes sure these threads have handed over their chunks by the time
    // the capture ends.
    for (std::thread& t : exiting)
        t.join();
    {
        std::unique_lock lock(m);
        // Without this wait the stop could come while a lingering thread is still recording, and
        // the exact counts below would not hold.
        cv.wait(lock, [&] { return lingeringDone == kLingering; });
    }
    // The lingering threads are still asleep here, since `stopped` is set only afterwards; their
    // part-filled chunks have to be collected from live threads.
    probe::stopCapture();
    {
        std::lock_guard lock(m);
        stopped = true;
        cv.notify_all();
    }
    for (std::thread& t : lingering)
        t.join();

    const Capture c = readCapture(path);
    ASSERT_TRUE(c.wellFormed) << c.error;

    struct PerThread {
        uint32_t begins = 0, ends = 0, counters = 0;
        uint32_t lastTime = 0;
        bool timesForward = true;
    };
    std::map<uint32_t, PerThread> threads;
    // Zone ends and counters carry no thread index, so their thread is looked up through the
    // sequence number of their zone.
    std::map<uint32_t, uint32_t> threadOfSequence, zoneOfSequence, parentOfSequence;
    std::set<uint32_t> ended;
    uint64_t counterSum = 0;
    // Times have to run forward only within one thread; chunks of different threads may interleave
    // in the file.
    auto advance = [](PerThread& t, uint32_t time) {
        if (time < t.lastTime)
            t.timesForward = false;
        t.lastTime = time;
    };
    for (const Event& e : c.events) {
        if (e.type == 16) {
            PerThread& t = threads[e.field[1]];
            ++t.begins;
            advance(t, e.field[4]);
            // emplace reports false when the key is already there, so a number given to two zones,
            // even on different threads, stops the test.
            ASSERT_TRUE(threadOfSequence.emplace(e.field[2], e.field[1]).second) << "sequence reused";
            zoneOfSequence[e.field[2]] = e.field[0];
            parentOfSequence[e.field[2]] = e.field[3];
        } else if (e.type == 17) {
            // Looked up with count first, because the index operator below would insert an unknown
            // number as thread 0.
            ASSERT_TRUE(threadOfSequence.count(e.field[0])) << "end before its begin";
            PerThread& t = threads[threadOfSequence[e.field[0]]];
            ++t.ends;
            advance(t, e.field[1]);
            ASSERT_TRUE(ended.insert(e.field[0]).second) << "zone ended twice";
        } else {
            ASSERT_EQ(e.field[0], steps);
            ASSERT_EQ(zoneOfSequence[e.field[1]], outer);
            ++threads[threadOfSequence[e.field[1]]].counters;
            counterSum += e.field[2];
        }
    }

    ASSERT_EQ(threads.size(), size_t(kExiting + kLingering));
    for (const auto& [index, t] : threads) {
        // Two zones per pass, so 3000 begins and 3000 ends, against 1500 counters.
        EXPECT_EQ(t.begins, 2 * kIterations) << "thread " << index;
        EXPECT_EQ(t.ends, 2 * kIterations) << "thread " << index;
        EXPECT_EQ(t.counters, kIterations) << "thread " << index;
        EXPECT_TRUE(t.timesForward) << "thread " << index;
    }
    // One thread adds up 0 to 1499, which is 1500 * 1499 / 2 = 1,124,250; five threads give
    // 5,621,250. A lost or altered counter value shows up here.
    EXPECT_EQ(counterSum, uint64_t(kExiting + kLingering) * kIterations * (kIterations - 1) / 2);
    // Done after the whole file is read, so that every parent is known. A step's parent has to be
    // an outer zone of its own thread, even with five threads recording at once.
    for (const auto& [sequence, zone] : zoneOfSequence) {
        uint32_t parent = parentOfSequence[sequence];
        if (zone == outer) {
            EXPECT_EQ(parent, 0u);
        } else {
            ASSERT_EQ(zoneOfSequence[parent], outer);
            EXPECT_EQ(threadOfSequence[parent], threadOfSequence[sequence]);
        }
    }
}

TEST(ProbeCapture, RefusedRequestsChangeNothing)
{
    TempDir dir;
    LineRecorder log;
    const uint32_t zone = probe::registerZoneName("probeTest::refused");
    const std::string first = dir.file("first.tpf");

    // An empty facility set is turned down before anything starts, so the zone below gets token 0.
    EXPECT_FALSE(probe::startCapture(0, -1, 0u));
    EXPECT_TRUE(log.contains("No capture facilities specified, ignoring startCapture"));
    EXPECT_EQ(probe::beginZoneIfCapturing(zone), 0u);

    ASSERT_TRUE(probe::startCapture(0, -1, first));
    // Kept to show that neither refused request replaces the running capture.
    const uint32_t running = probe::activeCaptureId();
    EXPECT_NE(running, 0u);
    EXPECT_FALSE(probe::startCapture(0, -1, dir.file("second.tpf")));
    EXPECT_FALSE(probe::startCapture(0, -1, probe::kFacilityZones));
    EXPECT_TRUE(log.contains("Already performing a capture. This call is being ignored."));
    EXPECT_EQ(probe::activeCaptureId(), running);
    { probe::ScopedZone z(zone); }
    probe::stopCapture();
    EXPECT_EQ(probe::activeCaptureId(), 0u);

    // A refused request must not even create its file.
    EXPECT_FALSE(fs::exists(dir.file("second.tpf")));
    const Capture c = readCapture(first);
    ASSERT_TRUE(c.wellFormed) << c.error;
    EXPECT_EQ(c.events.size(), 2u);
}

TEST(ProbeCapture, OnlyTheZoneFacilityRecordsZones)
{
    TempDir dir;
    const uint32_t zone = probe::registerZoneName("probeTest::facility");
    // Starting with facilities instead of a path leaves the file name to the profiler, so the test
    // sets the directory and later lists it to find the file.
    probe::setCaptureDirectory(dir.path.string());

    ASSERT_TRUE(probe::startCapture(0, -1, probe::kFacilityMemory));
    // A capture is running, but zones are not among its facilities, so no token is given out.
    EXPECT_EQ(probe::beginZoneIfCapturing(zone), 0u);
    probe::stopCapture();

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir.path))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const Capture c = readCapture(files[0].string());
    ASSERT_TRUE(c.wellFormed) << c.error;
    EXPECT_EQ(c.facilities, probe::kFacilityMemory);
    EXPECT_TRUE(c.events.empty());
}

TEST(ProbeCapture, DatedNameGoesIntoCreatedCaptureDirectory)
{
    TempDir dir;
    LineRecorder log;
    // Neither level exists yet, and one has a space in its name.
    const fs::path captures = dir.path / "Perf Logs" / "nested";
    probe::setCaptureDirectory(captures.string());
    const uint32_t zone = probe::registerZoneName("probeTest::dated");

    ASSERT_TRUE(probe::startCapture(0, -1, probe::kFacilityZones));
    { probe::ScopedZone z(zone); }
    probe::stopCapture();

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(captures))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    // The whole name must match. No number is padded with zeros, and only the last three may be 0:
    // "quick_2024_3_7__9.5.0.tpf" fits, while "9.05.0" in the same place does not.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(quick_[1-9]\d*_[1-9]\d?_[1-9]\d?__(0|[1-9]\d?)\.(0|[1-9]\d?)\.(0|[1-9]\d?)\.tpf)")))
        << name;
    EXPECT_TRUE(log.contains("Performing profile capture to " + files[0].string()));
    const Capture c = readCapture(files[0].string());
    ASSERT_TRUE(c.wellFormed) << c.error;
    EXPECT_EQ(c.facilities, probe::kFacilityZones);
    EXPECT_EQ(c.events.size(), 2u);
}

TEST(ProbeCapture, ZonesOpenAcrossCaptureBoundariesStayConsistent)
{
    TempDir dir;
    const uint32_t zone = probe::registerZoneName("probeTest::boundary");

    // Opened before any capture: its close during the capture writes nothing.
    auto before = std::make_unique<probe::ScopedZone>(zone);
    ASSERT_TRUE(probe::startCapture(0, -1, dir.file("one.tpf")));
    // This zone was opened with no capture running; of the events in the first file, none may come
    // from it.
    before.reset();
    // Left open: its capture ends with the zone still open.
    const uint64_t leaked = probe::beginZoneIfCapturing(zone);
    ASSERT_NE(leaked, 0u);
    probe::stopCapture();
    // Closing it after its capture writes nothing either.
    probe::endZone(leaked);

    ASSERT_TRUE(probe::startCapture(0, -1, dir.file("two.tpf")));
    probe::endZone(leaked);  // a token of an earlier capture
    uint64_t fresh;
    { probe::ScopedZone z(zone); fresh = z.token(); }
    probe::stopCapture();
    // With different upper halves, the old token cannot name a zone of this capture even if the
    // sequence numbers agree.
    EXPECT_NE(fresh >> 32, leaked >> 32);

    const Capture one = readCapture(dir.file("one.tpf"));
    ASSERT_TRUE(one.wellFormed) << one.error;
    // Just the begin of the leaked zone; its end came after the stop. The parser accepts a begin
    // without an end.
    ASSERT_EQ(one.events.size(), 1u);
    EXPECT_EQ(one.events[0].type, 16);

    const Capture two = readCapture(dir.file("two.tpf"));
    ASSERT_TRUE(two.wellFormed) << two.error;
    ASSERT_EQ(two.events.size(), 2u);
    EXPECT_EQ(two.events[0].type, 16);
    EXPECT_EQ(two.events[0].field[3], 0u) << "the zone left open in the last capture is no parent here";
    EXPECT_EQ(two.events[1].type, 17);
    EXPECT_EQ(two.events[1].field[0], sequenceOf(fresh));
}

TEST(ProbeCapture, UnwritableCaptureFileIsLoggedAndRecovered)
{
    TempDir dir;
    LineRecorder log;
    const uint32_t zone = probe::registerZoneName("probeTest::unwritable");
    { std::ofstream(dir.file("plain-file")) << "x"; }
    // A plain file stands where a directory is needed, so creating the path fails whatever rights
    // the test runs with.
    const std::string bad = dir.file("plain-file/sub/capture.tpf");

    // The request itself still succeeds; the failure to open the file shows up in the log.
    ASSERT_TRUE(probe::startCapture(0, -1, bad));
    // Waiting here makes sure the writer has given up before the loop starts, so the loop meets
    // the refusal and not a race with it.
    log.waitFor("Could not open " + bad + " for writing. No Data will be saved");
    // Far more than one chunk's worth: refused once the writer gave up.
    for (int i = 0; i < 20000; ++i) {
        probe::ScopedZone z(zone);
    }
    probe::stopCapture();
    // A second stop finds nothing to end and must leave the profiler ready for the next capture.
    probe::stopCapture();
    EXPECT_FALSE(fs::exists(bad));

    const std::string good = dir.file("good.tpf");
    ASSERT_TRUE(probe::startCapture(0, -1, good));
    { probe::ScopedZone z(zone); }
    probe::stopCapture();
    const Capture c = readCapture(good);
    ASSERT_TRUE(c.wellFormed) << c.error;
    EXPECT_EQ(c.events.size(), 2u);
}

TEST(ProbeCapture, DelayedCaptureBeginsAndEndsByItself)
{
    TempDir dir;
    LineRecorder log;
    const std::string path = dir.file("delayed.tpf");
    ASSERT_TRUE(probe::startCapture(200, 100, path));
    // 200 ms at 10,000,000 ticks per second are 2,000,000 ticks; the 100 ms duration adds
    // 1,000,000 for the end tick.
    EXPECT_TRUE(log.contains("s_CaptureStartTick: 2000000"));
    EXPECT_TRUE(log.contains("s_CaptureEndTick: 3000000"));

    // The test makes no stop call for this capture. This line comes last, so after it both the log
    // order and the file can be checked.
    log.waitFor("Trelprobe capture written.");
    EXPECT_TRUE(log.inOrder({"Delaying capture start ....", "Beginning delayed capture",
                             "Sleeping for capture duration", "Ending capture with duration",
                             "Trelprobe capture written."}));
    const Capture c = readCapture(path);
    ASSERT_TRUE(c.wellFormed) << c.error;
    // Measured from the request, so it covers the delay and the duration.
    EXPECT_GE(c.durationTicks, 3000000);

    // Idle again: the next request is accepted.
    ASSERT_TRUE(probe::startCapture(0, -1, dir.file("next.tpf")));
    probe::stopCapture();
}

TEST(ProbeCapture, StopCancelsACaptureWaitingOutItsDelay)
{
    TempDir dir;
    LineRecorder log;
    const uint32_t zone = probe::registerZoneName("probeTest::cancelled");
    // The delay is an hour, so a stop that waited it out would run into the test runner's limit.
    ASSERT_TRUE(probe::startCapture(3600 * 1000, 1000, dir.file("never.tpf")));
    // Makes sure the delay has begun, so that the stop interrupts a waiting capture.
    log.waitFor("Delaying capture start ....");
    // While the delay runs no capture is active yet, and zones are not recorded.
    EXPECT_EQ(probe::activeCaptureId(), 0u);
    EXPECT_EQ(probe::beginZoneIfCapturing(zone), 0u);
    probe::stopCapture();

    const std::string path = dir.file("after.tpf");
    ASSERT_TRUE(probe::startCapture(0, -1, path));
    { probe::ScopedZone z(zone); }
    probe::stopCapture();

    EXPECT_FALSE(fs::exists(dir.file("never.tpf")));
    // Checked after a second capture has run in full, so a late start of the cancelled one would
    // have had time to appear. The second starts without delay and does not log this text.
    EXPECT_FALSE(log.contains("Beginning delayed capture"));
    const Capture c = readCapture(path);
    ASSERT_TRUE(c.wellFormed) << c.error;
    EXPECT_EQ(c.events.size(), 2u);
}

TEST(ProbeCapture, DelayedCaptureWithoutDurationRunsUntilStopped)
{
    TempDir dir;
    LineRecorder log;
    const uint32_t zone = probe::registerZoneName("probeTest::untilStopped");
    const std::string path = dir.file("until-stopped.tpf");
    // A duration of 0 sets no end time, so after the delay of 1 ms the capture runs until it is
    // stopped.
    ASSERT_TRUE(probe::startCapture(1, 0, path));
    // Without this wait the stop below could cancel the delay, and no file would be there to read.
    log.waitFor("Beginning delayed capture");
    // Refused while it runs; the refusal also waits for the control thread to
    // finish beginning it, since both hold the capture lock.
    EXPECT_FALSE(probe::startCapture(0, -1, dir.file("refused.tpf")));
    { probe::ScopedZone z(zone); }
    probe::stopCapture();
    const Capture c = readCapture(path);
    ASSERT_TRUE(c.wellFormed) << c.error;
    EXPECT_EQ(c.events.size(), 2u);
}

// shutdown() is final for the process, so these run in a child process.
class ProbeShutdown : public ::testing::Test {
protected:
    // In this style the child starts the test program afresh instead of going on from a fork,
    // which would copy locks but not the other threads that may hold them.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ProbeShutdown, DoesNotWaitOutAPendingDelay)
{
    // An hour's delay is pending when shutdown is called, and a second call must do no harm. The
    // child exits with 0 only if a later request is refused.
    EXPECT_EXIT(
        {
            probe::startCapture(3600 * 1000, 1000, probe::kFacilityZones);
            probe::shutdown();
            probe::shutdown();
            std::exit(probe::startCapture(0, -1, probe::kFacilityZones) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// In the child: a capture runs and a live thread holds a chunk at shutdown.
int shutDownWhileCapturing(const std::string& path)
{
    const uint32_t zone = probe::registerZoneName("probeTest::shutdown");
    // Each failure has its own exit code: 2 when the capture does not start, 3 when the worker
    // still gets a token after shutdown, 4 when the file is malformed or does not hold exactly two
    // events.
    if (!probe::startCapture(0, -1, path))
        return 2;
    std::mutex m;
    std::condition_variable cv;
    bool recorded = false;
    bool shutDown = false;
    int workerResult = 0;
    std::thread worker([&] {
        { probe::ScopedZone z(zone); }
        std::unique_lock lock(m);
        recorded = true;
        cv.notify_all();
        // Keeps the thread, and the chunk it recorded into, alive until shutdown has returned.
        cv.wait(lock, [&] { return shutDown; });
        // After shutdown: refused quietly; the chunk is freed at thread end.
        probe::ScopedZone late(zone);
        if (late.token() != 0 || probe::beginZone(zone, 1) != 0)
            workerResult = 3;
    });
    {
        std::unique_lock lock(m);
        // Shutdown may only come once the zone is recorded, or the file could lack its two events.
        cv.wait(lock, [&] { return recorded; });
    }
    // Called without holding the mutex, while the worker sleeps and cannot hand over its chunk
    // itself.
    probe::shutdown();
    {
        std::lock_guard lock(m);
        shutDown = true;
        cv.notify_all();
    }
    worker.join();
    // Read after the join, so the worker's write is complete and needs no lock.
    if (workerResult != 0)
        return workerResult;
    const Capture c = readCapture(path);
    // The two events are the begin and end of the worker's first zone; the late one must add
    // nothing.
    return c.wellFormed && c.events.size() == 2 ? 0 : 4;
}

TEST_F(ProbeShutdown, WritesTheRunningCaptureAndFreesChunksOfLiveThreads)
{
    TempDir dir;
    const std::string path = dir.file("shutdown.tpf");
    EXPECT_EXIT(std::exit(shutDownWhileCapturing(path)), ::testing::ExitedWithCode(0), "");
}

TEST(AtThreadExit, RunsEachThreadsCallablesInOrderWhenItEnds)
{
    std::mutex m;
    std::vector<std::string> ran;
    auto record = [&](std::string what) {
        std::lock_guard lock(m);
        ran.push_back(std::move(what));
    };
    std::thread t([&] {
        // The callables run after the thread's own function has returned, so they refer only to
        // objects of the test's frame, which last beyond the join.
        ky::atThreadExit([&] {
            record("first");
            ky::atThreadExit([&] { record("added while running"); });
        });
        ky::atThreadExit([&] { record("second"); });
        record("body");
    });
    // The callables have finished when join returns, so the list can be read below without the
    // lock.
    t.join();
    // A callable added by a running one goes to the back of the queue: "first" adds its follower
    // while "second" is already waiting, so the follower comes last.
    EXPECT_EQ(ran, (std::vector<std::string>{"body", "first", "second", "added while running"}));
}

}  // namespace
