// probe::EventChunk: one thread's run of capture events, and how a thread gets
// one. Internal to the zone profiler (ky/Probe.h) and its tests.
//
// Event records, little-endian, each starting with a 32-bit type word (type in
// the low byte; a zone begin's flags in the second byte; the other bytes 0).
// Times are the low 32 bits of
// (counter now - capture base tick), at the file header's ticks per second.
//   zone begin, 24 bytes: type, zone index, thread index, sequence,
//                         parent sequence (0: none open on this thread), time
//   zone end,   16 bytes: type, sequence, time, 0
//   counter,    16 bytes: type, counter index, zone sequence, value
//   marker,     16 bytes: type, name index, time, thread index
// Records never straddle chunks and a chunk holds the records of one thread
// in time order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace probe {

inline constexpr uint8_t kEventZoneBegin = 16;
inline constexpr uint8_t kEventZoneEnd = 17;
inline constexpr uint8_t kEventMarker = 18;
inline constexpr uint8_t kEventCounter = 19;
inline constexpr uint8_t kNameTableMarker = 255;
inline constexpr size_t kZoneBeginBytes = 24;
inline constexpr size_t kZoneEndBytes = 16;
inline constexpr size_t kCounterBytes = 16;
inline constexpr size_t kMarkerBytes = 16;

// Capture file header: u32 version 1, u32 facilities, i64 ticks per second.
inline constexpr uint32_t kCaptureFileVersion = 1;
// The counter the profiler's event times and ticks are in: 100 ns ticks, so
// that 32-bit event times wrap only every 429 seconds.
inline constexpr int64_t kTicksPerSecond = 10000000;

struct EventChunk {
    static constexpr size_t kDataBytes = 65536;

    EventChunk() : writePointer(data) {}

    // Links of whichever chunk list (free, full, in use) holds the chunk.
    EventChunk* prev = nullptr;
    EventChunk* next = nullptr;
    alignas(8) uint8_t data[kDataBytes] = {};
    // The next free byte of `data`. The owning thread publishes a record by a
    // compare-exchange from the value it read; the writer takes the contents
    // by exchanging it with null, after which the owner's exchange fails and
    // its record is dropped.
    std::atomic<uint8_t*> writePointer;

    uint8_t* end() { return data + kDataBytes; }
};

// Hands the calling thread a fresh chunk for `captureId`: `threadChunk` must be
// the calling thread's current chunk (null before its first). The old chunk
// goes to the writer; on success `threadChunk` and `writePointer` name the new
// one. Fails, changing nothing, unless `captureId` is the latest capture and
// that capture is still recording.
bool acquireEventBuffer(EventChunk*& threadChunk, uint32_t captureId, uint8_t*& writePointer);

}  // namespace probe
