// ViewpointEvaluator: what a history viewpoint asks of the evaluator that
// decides what it streams, the factory that makes evaluators by name, and
// ViewpointServer, what an evaluator may do with its viewpoint.
//
// Threads: every call in both directions runs on the connection's
// "NoNameWorker" thread, with the history lock held shared by the caller, so
// an evaluator needs no lock of its own for the world, its viewpoint or
// itself.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

class EntityHistory;
class HistoryWorld;
namespace ky { class BitVec; }
namespace trelproto { struct Reader; }

// The viewpoint's side. Entity ids index the viewpoint's mirror table: the
// server's copy of what the client holds.
class ViewpointServer {
public:
    virtual ~ViewpointServer() = default;

    // Sim time units per second announced to clients (1000: milliseconds).
    virtual int timeUnitsPerSecond() const = 0;
    // The history world that is streamed; readable under the shared lock.
    virtual HistoryWorld* world() const = 0;
    // The mirror of entity id; null when there is none or id is out of range.
    virtual EntityHistory* mirror(uint32_t id) const = 0;
    // The client holds entity id (its spawn went out, no forget since).
    virtual bool isSpawned(uint32_t id) const = 0;
    // Sends what the client lacks of entity id for the fields of `mask` over
    // [from, to] (a spawn record with every field when it does not hold it).
    // False only when the pipe refused the record: nothing changed, and the
    // same call later sends the same bytes. True also when nothing was due.
    virtual bool sendHistory(uint32_t id, uint64_t mask, int32_t from, int32_t to) = 0;
    // Sends a forget record when the client holds the entity, then drops the
    // mirror. False when the pipe refused the record (nothing changed).
    virtual bool forget(uint32_t id) = 0;
    // Drops the mirror entries from `count` on, then tells the evaluator
    // (historyTruncated); nothing when count is not below the table size.
    virtual void truncate(uint32_t count) = 0;
    // One evaluator message record with this payload; false when refused.
    virtual bool sendEvaluatorMessage(std::span<const uint8_t> payload) = 0;
    // The valid range last sent to the client, inclusive, sim milliseconds.
    virtual int32_t validRangeStart() const = 0;
    virtual int32_t validRangeEnd() const = 0;
    // Sends whatever the packer holds.
    virtual void flush() = 0;
};

class ViewpointEvaluator {
public:
    // When the viewpoint goes or a rewind replaces the evaluator.
    virtual ~ViewpointEvaluator() = default;

    // One evaluator message of the client, `r` just after the request kind
    // byte. A malformed payload throws net::MessageShort or
    // net::MessageMalformed; what was read before the throw has taken effect.
    virtual void processMessageEx(trelproto::Reader& r) = 0;
    // After each change pass of the history server (and once by the
    // evaluator's own constructor): take in new histories and changes.
    virtual void processHistoryChanges() = 0;
    // After each viewpoint update that got its valid range and sync records
    // out: send what is due. dt in seconds.
    virtual void update(float dt) = 0;
    // On creation (the connection's bits) and whenever the client's vision
    // changes: bit n set = the client sees with the army of index n.
    virtual void setVisionBits(const ky::BitVec& bits) = 0;
    // The viewpoint's mirror table was truncated by a rewind: forget any
    // scheduling state that may name removed entities.
    virtual void historyTruncated() = 0;
};

class ViewpointEvaluatorFactory {
public:
    virtual ~ViewpointEvaluatorFactory() = default;

    // The name clients ask for ("timescope", "stats"), compared byte for byte.
    virtual std::string_view name() const = 0;
    // A new evaluator working for `viewpoint`, which must outlive it. Runs
    // the evaluator's first change pass, so the caller holds the history
    // lock shared.
    virtual std::unique_ptr<ViewpointEvaluator> create(ViewpointServer& viewpoint) = 0;
};
