// StreamReader: the client side of one viewpoint's history stream, for tests
// of the history server and of what later builds on it. It reads records as
// a client does (spawn through EntityHistoryFactory::createOnSpawn, then
// EntityHistory::readDelta) into its own copy of each entity, and counts the
// records that a correct server never sends (an update or forget for an
// entity not held, a spawn over one that is).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class EntityHistory;
class EntityHistoryFactory;

namespace historytest {

class StreamReader {
public:
    explicit StreamReader(const EntityHistoryFactory& factory);
    ~StreamReader();

    // One record. Malformed bytes throw net::MessageShort /
    // net::MessageMalformed; the copy keeps what was applied before.
    void read(const std::vector<uint8_t>& record);

    EntityHistory* history(uint32_t id) const;
    uint64_t heldCount() const;

    int32_t validStart = -1;
    int32_t validEnd = -1;
    int64_t syncCount = 0;
    int64_t recordCount = 0;
    int64_t spawnCount = 0;
    int64_t updateCount = 0;
    int64_t forgetCount = 0;
    std::vector<std::vector<uint8_t>> evaluatorMessages;  // payloads, in order
    int64_t faults = 0;  // records a correct server never sends
    // Records before the first sync that named a history (the client would
    // show them at the wrong position after a seek).
    bool historyBeforeSync = false;

private:
    const EntityHistoryFactory& factory;
    std::vector<std::unique_ptr<EntityHistory>> held;  // by entity id
};

// Same kind, id, spawn header and, over all of sim time, the same value in
// every field.
bool sameHistory(const EntityHistory& a, const EntityHistory& b);

}  // namespace historytest
