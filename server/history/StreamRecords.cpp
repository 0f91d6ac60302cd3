/*
 * Encodes and decodes the stream's messages, and keeps the per-client mirrors that updates are
 * computed against. Sending an entity writes the difference between the world's history and its
 * mirror, offers the record to the sink, and applies the same bytes to the mirror only once the
 * sink has taken them. A refusal therefore leaves the mirror matching what the client holds, and
 * the call can be repeated later. Forgets that could not be sent wait in a queue that must drain
 * before any other record goes out.
 */
#include "server/history/StreamRecords.h"

#include <algorithm>
#include <cmath>

#include "history/EntityHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/HistoryMaskSet.h"
#include "history/HistoryWorld.h"
#include "history/MemoryStatsNode.h"
#include "ky/Log.h"
#include "trelproto/codec/Writer.h"

namespace historystream {

using namespace trelproto;

ByteArray timeInfoMessage(uint32_t timeUnitsPerSecond, int32_t endOfTime, float simSpeed)
{
    ByteArray out;
    writeVarUInt32(out, timeUnitsPerSecond);
    // Signed times travel as their 32-bit pattern, so -1 goes out as 0xFFFFFFFF and a cast back to
    // int32_t restores it.
    writeVarUInt32(out, uint32_t(endOfTime));
    writeFloat32(out, simSpeed);
    return out;
}

ByteArray timeUpdateMessage(int32_t endOfTime, float simSpeed)
{
    ByteArray out;
    writeVarUInt32(out, uint32_t(endOfTime));
    writeFloat32(out, simSpeed);
    return out;
}

OpenViewpointRequest readOpenViewpoint(Reader& r)
{
    OpenViewpointRequest req;
    req.channelId = readVarUInt32(r);
    uint32_t n = readVarUInt32(r);
    // Checked before the name is touched, since the copy below reads straight from the buffer.
    require(r, n);
    req.factoryName.assign(reinterpret_cast<const char*>(r.bytes + r.pos), std::min(n, kMaxFactoryNameBytes));
    if (n > kMaxFactoryNameBytes)
        req.factoryName += "...";
    // Skips the whole name, not just the part kept: a 70-byte name stores 64 bytes plus the dots,
    // yet moves the position by 70.
    r.pos += n;
    return req;
}

ByteArray openViewpointMessage(uint32_t channelId, const std::string& factoryName)
{
    ByteArray out;
    writeVarUInt32(out, channelId);
    writeVarUInt32(out, uint32_t(factoryName.size()));
    writeBytes(out, factoryName.data(), factoryName.size());
    return out;
}

ViewpointRequest readViewpointRequest(const ByteArray& message)
{
    Reader r(message.data(), message.size());
    ViewpointRequest req;
    switch (readUInt8(r)) {
    case uint8_t(RequestKind::Seek):
        req.kind = ViewpointRequest::Seek;
        req.time = int32_t(readVarUInt32(r));
        req.rate = readFloat32(r);
        break;
    case uint8_t(RequestKind::Time):
        req.kind = ViewpointRequest::Time;
        req.time = int32_t(readVarUInt32(r));
        break;
    case uint8_t(RequestKind::EvaluatorMessage):
        req.kind = ViewpointRequest::EvaluatorMessage;
        // Copies the reader with its position, so the payload starts right after the kind byte.
        req.payload = r;
        break;
    default:
        break;
    }
    return req;
}

ByteArray seekRequest(int32_t time, float rate)
{
    ByteArray out{uint8_t(RequestKind::Seek)};
    writeVarUInt32(out, uint32_t(time));
    writeFloat32(out, rate);
    return out;
}

ByteArray timeRequest(int32_t time)
{
    ByteArray out{uint8_t(RequestKind::Time)};
    writeVarUInt32(out, uint32_t(time));
    return out;
}

ByteArray evaluatorRequest(const ByteArray& payload)
{
    ByteArray out{uint8_t(RequestKind::EvaluatorMessage)};
    writeBytes(out, payload.data(), payload.size());
    return out;
}

ByteArray syncRecord()
{
    // The braces make an array of one byte holding the op. Parentheses would take the value as a
    // length, and Sync is 0.
    return ByteArray{uint8_t(RecordOp::Sync)};
}

ByteArray validRangeRecord(int32_t start, int32_t end)
{
    ByteArray out{uint8_t(RecordOp::ValidRange)};
    writeVarUInt32(out, uint32_t(start));
    writeVarUInt32(out, uint32_t(end));
    return out;
}

ByteArray forgetRecord(uint32_t id)
{
    ByteArray out{uint8_t(RecordOp::Forget)};
    writeVarUInt32(out, id);
    return out;
}

ByteArray evaluatorMessageRecord(const ByteArray& payload)
{
    ByteArray out{uint8_t(RecordOp::EvaluatorMessage)};
    writeBytes(out, payload.data(), payload.size());
    return out;
}

TimescopeCameraMessage readTimescopeCameraMessage(Reader& r)
{
    TimescopeCameraMessage m;
    m.culling = readUInt8(r) != 0;
    if (!m.culling)
        return m;
    m.slot = readVarUInt32(r);
    if (m.slot >= kMaxTimescopeCameras)
        throwMalformed();
    // The message's length carries the on/off state: one that ends after the slot switches that
    // camera off, and anything further must be a complete camera.
    if (r.remaining() == 0)
        return m;
    m.cameraOn = true;
    m.planetId = readVarUInt32(r);
    for (float& v : m.camera) {
        v = readFloat32(r);
        if (!std::isfinite(v))
            throwMalformed();
    }
    return m;
}

// Writes the three lengths the reader tells apart: culling off, slot only, and full camera. The
// slot and the floats are not checked here; the reader is what refuses bad ones.
ByteArray timescopeCameraMessage(const TimescopeCameraMessage& m)
{
    ByteArray out{uint8_t(m.culling ? 1 : 0)};
    if (!m.culling)
        return out;
    writeVarUInt32(out, m.slot);
    if (!m.cameraOn)
        return out;
    writeVarUInt32(out, m.planetId);
    for (float v : m.camera)
        writeFloat32(out, v);
    return out;
}

// Defined here because the header only forward-declares EntityHistory, and destroying the entries
// needs the complete type.
StreamMirrors::StreamMirrors() = default;
StreamMirrors::~StreamMirrors() = default;

// The table keeps ownership. A non-null result does not mean the client holds the entity, since a
// refused spawn leaves its mirror behind; isSpawned tells that.
EntityHistory* StreamMirrors::mirror(uint32_t id) const
{
    return id < entries.size() ? entries[id].history.get() : nullptr;
}

bool StreamMirrors::isSpawned(uint32_t id) const
{
    return id < entries.size() && entries[id].spawned;
}

bool StreamMirrors::sendOwed(RecordSink& sink)
{
    size_t sent = 0;
    // Stops at the first refusal to keep the order. With three owed and the second refused, one is
    // erased and two remain.
    while (sent < owedForgets.size() && sink.sendRecord(forgetRecord(owedForgets[sent])))
        ++sent;
    owedForgets.erase(owedForgets.begin(), owedForgets.begin() + std::ptrdiff_t(sent));
    return owedForgets.empty();
}

bool StreamMirrors::send(RecordSink& sink, const ByteArray& record)
{
    return sendOwed(sink) && sink.sendRecord(record);
}

// True means there is nothing to retry, which includes the cases where nothing was sent; false
// means the pipe refused and the same call should be made again.
bool StreamMirrors::sendHistory(const HistoryWorld& world, const EntityHistoryFactory& factory, RecordSink& sink,
                                uint32_t id, uint64_t mask, int32_t from, int32_t to)
{
    const EntityHistory* h = world.history(id);
    if (!h)
        return true;
    if (id >= entries.size())
        entries.resize(world.tableSize());
    Entry& e = entries[id];

    // Kept between calls, so that the records of a busy update reuse their
    // buffers instead of allocating new ones.
    ByteArray& record = scratchRecord;
    record.clear();
    if (e.spawned) {
        record.push_back(uint8_t(RecordOp::Update));
        writeVarUInt32(record, id);
    } else {
        // A spawn needs some field asked for and a lifetime that touches the window. For 1000 to
        // 2000, an entity retired at 900 is skipped and one retired at 1000 is sent; -1 means not
        // retired.
        if (mask == 0 || h->spawnTime() > to || (h->retireTime() != -1 && h->retireTime() < from))
            return true;
        record.push_back(uint8_t(RecordOp::Spawn));
        writeVarUInt32(record, h->type());
        size_t headerStart = record.size();
        h->writeHeader(record);
        // The mirror is built from the very header bytes the client will read, so both start out
        // alike. One left by a refused spawn is used again.
        if (!e.history) {
            Reader header(record.data() + headerStart, record.size() - headerStart);
            e.history = factory.createOnSpawn(nullptr, h->type(), header);
            if (!e.history) {
                KY_LOG(Error) << "History stream: no kind reads the header of entity " << id << " (type "
                              << h->type() << "); not sent";
                return true;
            }
            // Marks the retire time as already held for the stretch before retirement, or to the
            // end of time without one. This must come before writeDelta, which works from the
            // mirror.
            int32_t aliveUntil = h->retireTime() == -1 ? kHistoryEndOfTime : h->retireTime();
            if (aliveUntil > 0)
                e.history->mutations().merge(0, aliveUntil, kRetireTimeBit);
        }
        mask = ~uint64_t(0);
    }

    // The delta gets its own buffer because the mask that precedes it in the record is known only
    // after writeDelta returns.
    ByteArray& delta = scratchDelta;
    delta.clear();
    HistoryMaskSet& written = scratchWritten;
    written.clear();
    uint64_t m = h->writeDelta(*e.history, mask, from, to, delta, &written);
    // A spawn goes out even with an empty delta, because the client still has to learn that the
    // entity exists.
    if (e.spawned && m == 0)
        return true;
    writeVarUInt64(record, m);
    writeBytes(record, delta.data(), delta.size());
    if (!send(sink, record))
        return false;

    // Only reached once the record is taken. Reading back the same delta gives the mirror the
    // values the client will decode, and the written spans are then marked as held so that later
    // deltas can leave them out.
    e.spawned = true;
    Reader r(delta.data(), delta.size(), kUnlimitedDecodeBudget);
    e.history->readDelta(r, m);
    HistoryMaskSet& held = e.history->mutations();
    written.forEachSegment([&](int32_t s, int32_t end, uint64_t bits) {
        if (bits != 0)
            held.merge(s, end, bits);
    });
    return true;
}

// The record goes first and the mirror is dropped after it, so a refusal leaves both in place for
// another try. A mirror that never spawned is dropped without a record.
bool StreamMirrors::forget(RecordSink& sink, uint32_t id)
{
    if (id >= entries.size())
        return true;
    Entry& e = entries[id];
    if (e.spawned) {
        if (!send(sink, forgetRecord(id)))
            return false;
        e.spawned = false;
    }
    e.history.reset();
    return true;
}

void StreamMirrors::forgetOrOwe(RecordSink& sink, uint32_t id)
{
    if (id >= entries.size())
        return;
    Entry& e = entries[id];
    // An id cannot be queued twice: it is no longer spawned after this, and a new spawn has to
    // pass through send, which empties the queue first.
    if (e.spawned && !send(sink, forgetRecord(id)))
        owedForgets.push_back(id);
    e.spawned = false;
    e.history.reset();
}

// Writes no records and leaves the owed forgets alone, so forgets for entities the client still
// holds have to be issued before this call.
bool StreamMirrors::truncate(uint64_t count)
{
    if (count >= entries.size())
        return false;
    entries.resize(count);
    return true;
}

void StreamMirrors::collectStats(MemoryStatsNode& node, const EntityHistoryFactory& namer) const
{
    // Mirrors left by refused spawns are counted too, as they take memory all the same.
    for (const Entry& e : entries) {
        if (e.history)
            e.history->collectMemoryStats(node.child(namer.typeName(e.history->type())));
    }
}

}  // namespace historystream
