/*
 * Applies one viewpoint's records in arrival order: the leading byte picks the operation, and
 * spawn, update and forget change a table of owned histories indexed by entity id. The counters
 * tell a test afterwards what arrived and what did not fit. sameHistory then sets a held copy
 * against another history.
 */
#include "server/testing/StreamReader.h"

#include "history/EntityHistory.h"
#include "history/EntityHistoryFactory.h"
#include "server/history/StreamRecords.h"
#include "trelproto/codec/Reader.h"

namespace historytest {

using namespace trelproto;
using historystream::RecordOp;

StreamReader::StreamReader(const EntityHistoryFactory& factory) : factory(factory) {}
StreamReader::~StreamReader() = default;

void StreamReader::read(const std::vector<uint8_t>& record)
{
    Reader r(record.data(), record.size());
    ++recordCount;
    switch (RecordOp(readUInt8(r))) {
    case RecordOp::Sync:
        ++syncCount;
        break;
    case RecordOp::ValidRange:
        validStart = int32_t(readVarUInt32(r));
        validEnd = int32_t(readVarUInt32(r));
        break;
    case RecordOp::Spawn: {
        ++spawnCount;
        // Once set, the flag stays set: a later sync raises syncCount but does not clear it.
        historyBeforeSync = historyBeforeSync || syncCount == 0;
        uint32_t type = readVarUInt32(r);
        std::unique_ptr<EntityHistory> h = factory.createOnSpawn(nullptr, type, r);
        if (!h) {
            ++faults;
            return;
        }
        // The mask is an argument, so it is taken from r before readDelta reads the field data
        // behind it.
        h->readDelta(r, readVarUInt64(r));
        uint32_t id = h->id();
        // The sum is made in 64 bits so that the largest id cannot wrap to 0. Id 4 in an empty
        // table gives five slots, the first four null.
        if (id >= held.size())
            held.resize(uint64_t(id) + 1);
        // A second spawn for a held id is counted, yet the new history still replaces the old one.
        if (held[id])
            ++faults;
        held[id] = std::move(h);
        break;
    }
    case RecordOp::Update: {
        ++updateCount;
        historyBeforeSync = historyBeforeSync || syncCount == 0;
        uint32_t id = readVarUInt32(r);
        uint64_t mask = readVarUInt64(r);
        if (id >= held.size() || !held[id]) {
            ++faults;
            return;
        }
        held[id]->readDelta(r, mask);
        break;
    }
    case RecordOp::Forget: {
        ++forgetCount;
        uint32_t id = readVarUInt32(r);
        if (id >= held.size() || !held[id]) {
            ++faults;
            return;
        }
        held[id].reset();
        break;
    }
    case RecordOp::EvaluatorMessage:
        evaluatorMessages.emplace_back(record.begin() + 1, record.end());
        break;
    default:
        ++faults;
        break;
    }
}

EntityHistory* StreamReader::history(uint32_t id) const
{
    return id < held.size() ? held[id].get() : nullptr;
}

uint64_t StreamReader::heldCount() const
{
    uint64_t n = 0;
    for (const auto& h : held)
        n += h ? 1 : 0;
    return n;
}

bool sameHistory(const EntityHistory& a, const EntityHistory& b)
{
    if (a.type() != b.type() || a.id() != b.id())
        return false;
    EntityHistory::ByteArray ha, hb;
    a.writeHeader(ha);
    b.writeHeader(hb);
    if (ha != hb)
        return false;
    // The union of both masks makes a field that only one side has count as well.
    uint64_t mask = a.allFieldsMask() | b.allFieldsMask();
    return a.earliestDifference(b, mask, 0, kHistoryEndOfTime - 1) == -1;
}

}  // namespace historytest
