// The history stream's messages, byte for byte: the history control channel
// (time info both ways of its life, the client's open-viewpoint request), the
// client's requests on a viewpoint channel, the records the server sends on
// it, the timescope evaluator's camera payload, and StreamMirrors, the
// server's copy of what one client holds, which writes the spawn, update and
// forget records so that every record is a delta against exactly that copy.
//
// Readers raise net::MessageShort / net::MessageMalformed (trelproto/codec)
// for bytes that cannot be a message; the caller abandons that message.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "history/HistoryMaskSet.h"
#include "trelproto/codec/Reader.h"

class EntityHistory;
class EntityHistoryFactory;
class HistoryWorld;
class MemoryStatsNode;

namespace historystream {

using ByteArray = std::vector<uint8_t>;

// First byte of every record the server sends on a viewpoint channel.
enum class RecordOp : uint8_t {
    Sync = 0,              // the seek asked for has taken effect
    ValidRange = 1,        // varint start, varint end (sim ms, inclusive)
    Spawn = 2,             // varint type, spawn header, varint64 mask, delta
    Update = 3,            // varint id, varint64 mask, delta
    Forget = 4,            // varint id
    EvaluatorMessage = 5,  // the evaluator's payload
};

// First byte of every request a client sends on a viewpoint channel.
enum class RequestKind : uint8_t {
    Seek = 0,              // varint time, float32 playback rate
    Time = 1,              // varint time
    EvaluatorMessage = 2,  // the evaluator's payload
};

// --- History control channel -------------------------------------------------

// The first message: varint units per second, varint end of time, float32 speed.
ByteArray timeInfoMessage(uint32_t timeUnitsPerSecond, int32_t endOfTime, float simSpeed);
// Every later message: varint end of time, float32 speed.
ByteArray timeUpdateMessage(int32_t endOfTime, float simSpeed);

// The longest evaluator factory name kept from a request. Real names are a
// few letters; a longer one cannot match any, so only its first bytes are
// kept (for the log line), followed by "...".
inline constexpr uint32_t kMaxFactoryNameBytes = 64;

struct OpenViewpointRequest {
    uint32_t channelId = 0;  // as the client numbers the channel it opened
    std::string factoryName;
};
// A name that runs past the message is malformed.
OpenViewpointRequest readOpenViewpoint(trelproto::Reader& r);
ByteArray openViewpointMessage(uint32_t channelId, const std::string& factoryName);

// --- Viewpoint channel, client to server -------------------------------------

struct ViewpointRequest {
    enum Kind { Seek, Time, EvaluatorMessage, Ignored } kind = Ignored;
    // Seek and Time: the varint as a signed value. Negative means before the
    // start (the viewpoint clamps it to 0).
    int32_t time = 0;
    float rate = 0;  // Seek only; any value, NaN and infinities included
    // EvaluatorMessage: positioned after the kind byte, over the rest.
    trelproto::Reader payload;
};
// An empty message, a time that ends early and a seek without its rate are
// malformed. An unknown kind byte gives Ignored. The payload borrows `message`.
ViewpointRequest readViewpointRequest(const ByteArray& message);
ByteArray seekRequest(int32_t time, float rate);
ByteArray timeRequest(int32_t time);
ByteArray evaluatorRequest(const ByteArray& payload);

// --- Viewpoint channel, server to client -------------------------------------

ByteArray syncRecord();
ByteArray validRangeRecord(int32_t start, int32_t end);
ByteArray forgetRecord(uint32_t id);
ByteArray evaluatorMessageRecord(const ByteArray& payload);

// --- The timescope evaluator's camera payload ---------------------------------

// Camera slots a timescope viewpoint accepts: 0 .. kMaxTimescopeCameras - 1.
// A client shows a main view and a few picture-in-picture views; a higher
// slot is refused as malformed, so a client cannot make the server keep
// cameras without bound.
inline constexpr uint32_t kMaxTimescopeCameras = 16;

struct TimescopeCameraMessage {
    bool culling = false;   // false: culling off; nothing else follows
    uint32_t slot = 0;      // with culling
    bool cameraOn = false;  // false: the slot is switched off
    uint32_t planetId = 0;  // the camera is in this planet's frame (centre = origin)
    // Position x, y, z; orientation x, y, z, w; view slopes left, bottom,
    // right, top (tangents); near and far distance. All finite.
    std::array<float, 13> camera{};
};
// A slot at or above kMaxTimescopeCameras, and any camera value that is not
// finite, are malformed.
TimescopeCameraMessage readTimescopeCameraMessage(trelproto::Reader& r);
ByteArray timescopeCameraMessage(const TimescopeCameraMessage& m);

// --- The server's mirror of one client's copy ----------------------------------

// Where a viewpoint's records go. False: the pipe cannot take the record now
// (nothing was taken; try again later).
class RecordSink {
public:
    virtual bool sendRecord(const ByteArray& record) = 0;

protected:
    ~RecordSink() = default;
};

// One entry per entity id: none (nothing sent), a mirror not spawned (a spawn
// was prepared and refused), or spawned (the client holds the entity and the
// mirror equals its copy). The mirror's own mask set holds, per field, the
// stretches the client has received and that have not changed since.
//
// Forgets owed: a forget the rewind could not send (the pipe was full) is
// kept and goes out before any other record of this table, so a later spawn
// that reuses the id never reaches a client still holding the old entity.
//
// Not locked: one viewpoint's worker uses it, under the shared history lock.
class StreamMirrors {
public:
    struct Entry {
        std::unique_ptr<EntityHistory> history;
        bool spawned = false;
    };

    StreamMirrors();
    ~StreamMirrors();
    StreamMirrors(const StreamMirrors&) = delete;
    StreamMirrors& operator=(const StreamMirrors&) = delete;

    uint64_t size() const { return entries.size(); }
    EntityHistory* mirror(uint32_t id) const;
    bool isSpawned(uint32_t id) const;

    // Every record of the viewpoint goes through here: the forgets owed
    // first, then `record`. False when any of them was refused.
    bool send(RecordSink& sink, const ByteArray& record);

    // The writer of spawn and update records (see ViewpointServer). A spawn
    // carries every field over the window whatever `mask` asks; an update
    // whose delta comes out empty is not sent. An id the world holds no
    // history for sends nothing.
    bool sendHistory(const HistoryWorld& world, const EntityHistoryFactory& factory, RecordSink& sink, uint32_t id,
                     uint64_t mask, int32_t from, int32_t to);
    // A forget record when the client holds `id`, then the mirror is
    // dropped. False (nothing changed) when the record was refused.
    bool forget(RecordSink& sink, uint32_t id);
    // The rewind's forget: never refused. A record the pipe cannot take now
    // is owed instead, and the entry is dropped either way.
    void forgetOrOwe(RecordSink& sink, uint32_t id);
    // Drops the entries from `count` on; true when there were any.
    bool truncate(uint64_t count);
    uint64_t owedForgetCount() const { return owedForgets.size(); }

    // One child of `node` per entity kind held, named by the factory.
    void collectStats(MemoryStatsNode& node, const EntityHistoryFactory& namer) const;

private:
    bool sendOwed(RecordSink& sink);

    std::vector<Entry> entries;        // by entity id
    std::vector<uint32_t> owedForgets;  // in the order they were refused
    ByteArray scratchRecord;            // sendHistory's record and delta
    ByteArray scratchDelta;
    HistoryMaskSet scratchWritten;      // and the spans its delta wrote
};

}  // namespace historystream
