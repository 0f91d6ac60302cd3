// ReplayHistories: the entity histories of a replay or save file, read back
// as the game server wrote them (the "QVR0" magic, then LEB128-framed typed
// records: the replay header, the history header, the sim's resume state
// and one snapshot per history), for a client that checks its own copy of
// a game against the server's.
//
// A ".qvr.gz" file (any letter case) is inflated whole, under kMaxInflatedBytes;
// any other name is read as the uncompressed stream. The file is outside
// input: a wrong magic, a damaged frame or record, an entity id at or above
// kMaxEntityId or a repeated one gives an error text, never a crash.
//
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "history/HistoryWorld.h"

class ReplayHistories {
public:
    static constexpr size_t kMaxInflatedBytes = size_t(2) << 30;  // 2 GiB: far above any replay
    static constexpr uint32_t kMaxEntityId = 1u << 24;

    ReplayHistories() = default;
    ~ReplayHistories();
    ReplayHistories(const ReplayHistories&) = delete;
    ReplayHistories& operator=(const ReplayHistories&) = delete;

    // Empty on success, else why the file was refused; the histories read
    // before a damaged record are dropped too.
    std::string read(const std::string& path);

    // The replay's histories by id; its end of time is the history header's.
    const HistoryWorld& world() const { return world_; }
    // The same, for a history server that serves it (a benchmark's).
    HistoryWorld& world() { return world_; }
    int32_t endOfTime() const { return world_.endOfTime; }
    uint64_t historyCount() const;
    // The bytes of the largest history's snapshot in the file: how much one
    // stream record of it may weigh, uncompressed.
    uint64_t largestSnapshotBytes() const { return largestSnapshot_; }

private:
    void clear();

    HistoryWorld world_;
    uint64_t largestSnapshot_ = 0;
};
