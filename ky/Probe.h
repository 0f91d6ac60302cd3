// probe: the program-wide instrumenting profiler.
//
// A function marks its body as a zone; the name is registered once per call
// site and the zone records only while a capture runs:
//
//   void nav::NavWorld::tick() {
//       static const uint32_t zone = probe::registerZoneName("nav::NavWorld::tick");
//       probe::ScopedZone scope(zone);
//       ...
//   }
//
// While no capture runs a zone costs two atomic loads. During a capture each
// thread appends binary events to its own 64 KB chunk without taking a lock,
// and the "probe::writer" thread streams full chunks into a ".tpf" capture
// file, ending it with the table of zone names. Captures may start after a
// delay and end by themselves after a duration; the "probe:capture" thread
// times them.
//
// Locks: the capture mutex is taken before the probe mutex, never the other
// way round; the zone-name table's mutex is taken alone or inside the probe
// mutex.
#pragma once

#include <cstdint>
#include <string_view>

namespace probe {

// Appends `name` to the process-wide zone-name table and returns its index.
// Never deduplicates: the same text from two sites gets two indices. Zone and
// counter names share the table.
uint32_t registerZoneName(std::string_view name);

// Opens a zone of `captureId` on the calling thread and returns its token,
// (captureId << 32) | sequence number, or 0 when no room for the event could
// be had (the capture ended or was never begun). `flags` travel in the zone
// record's second byte: 0 for code, 8 for the interface's calls.
uint64_t beginZone(uint32_t zoneIndex, uint32_t captureId, uint8_t flags = 0);
// beginZone for the active capture when zone recording is on, else 0.
uint64_t beginZoneIfCapturing(uint32_t zoneIndex, uint8_t flags = 0);
// Closes a zone opened by beginZone; a token of 0 or of a capture that is no
// longer active writes nothing.
void endZone(uint64_t token);
// Writes one counter event for the zone of `zoneToken` (nothing for 0 or a
// capture that is no longer active).
void writeCounter(uint64_t zoneToken, uint32_t counterIndex, uint32_t value);

// Marks a moment of the calling thread (a frame's "Present", say) while zone
// recording is on: the thread's chunk goes to the writer and the marker
// opens a fresh one, so that a capture's file holds each marked stretch as
// soon as the next one begins. `nameIndex` comes from registerZoneName.
void writeMarker(uint32_t nameIndex);

// A zone for the lifetime of the object.
class ScopedZone {
public:
    explicit ScopedZone(uint32_t zoneIndex) : zoneToken(beginZoneIfCapturing(zoneIndex)) {}
    ~ScopedZone()
    {
        if (zoneToken != 0)
            endZone(zoneToken);
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

    uint64_t token() const { return zoneToken; }
    const uint64_t* tokenPointer() const { return &zoneToken; }

private:
    uint64_t zoneToken;
};

// A counter of the zone whose token it points to; its destruction writes the
// value, when that zone recorded at all. The zone must outlive the counter.
class ScopedCounter {
public:
    ScopedCounter(const uint64_t* zoneToken, uint32_t counterIndex, uint32_t value = 0)
        : zoneToken(zoneToken), counterIndex(counterIndex), counterValue(value) {}
    ScopedCounter(const ScopedZone& zone, uint32_t counterIndex, uint32_t value = 0)
        : ScopedCounter(zone.tokenPointer(), counterIndex, value) {}
    ~ScopedCounter()
    {
        if (*zoneToken != 0)
            writeCounter(*zoneToken, counterIndex, counterValue);
    }
    ScopedCounter(const ScopedCounter&) = delete;
    ScopedCounter& operator=(const ScopedCounter&) = delete;

    void set(uint32_t value) { counterValue = value; }
    void add(uint32_t amount) { counterValue += amount; }
    uint32_t value() const { return counterValue; }

private:
    const uint64_t* zoneToken;
    uint32_t counterIndex;
    uint32_t counterValue;
};

// Facility bits of a capture. Only kZones changes what is recorded; kMemory is
// carried into the file header for readers.
inline constexpr uint32_t kFacilityZones = 1u << 0;
inline constexpr uint32_t kFacilityMemory = 1u << 1;
inline constexpr uint32_t kAllFacilities = 0xFFFFFFFFu;

// Requests a capture into the capture directory under a dated name
// ("quick_<year>_<month>_<day>__<hour>.<minute>.<second>.tpf", local time).
// A delay below 1 ms begins at once; a duration above 0 ends the capture by
// itself, 0 or less runs it until stopCapture. Returns false, with a warning,
// when `facilities` is 0 or a capture is already requested or running, and
// after shutdown.
bool startCapture(int64_t delayMs, int64_t durationMs, uint32_t facilities);
// The same with every facility. A non-empty `fileName` replaces the dated
// name; an absolute one is used as it is, any other is put in the capture
// directory.
bool startCapture(int64_t delayMs = 0, int64_t durationMs = -1, std::string_view fileName = {});

// Ends the requested or running capture, if any, and waits until its file is
// written. Also cancels a capture still waiting out its delay.
void stopCapture();

// The id of the capture that is recording now, 0 when none is (including
// while a requested capture waits out its delay).
uint32_t activeCaptureId();

// Where captures with relative names go; missing directories are created
// when a capture begins.
void setCaptureDirectory(std::string_view path);

// Stops any capture, ends the capture threads and frees the event chunks.
// Later captures are refused. Call once, at exit.
void shutdown();

}  // namespace probe
