// EntityHistoryFactory: turns an entity type code and bytes back into a history
// of the right kind, from a spawn record of the history stream or from one
// snapshot of a save or replay, and names the types for dumps and memory
// reports. QVEntityHistoryFactory is the one both programs use; it has no
// state, so one instance serves any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class EntityHistory;
class HistoryWorld;
namespace netutil { class TrelProtoPipe; }
namespace trelproto { struct Reader; }

class EntityHistoryFactory {
public:
    // `r` stands just after the type code of a spawn record, at the spawn
    // header (id and spawn time, then the kind's fixed fields); the new history
    // is registered in `world` when one is given and its curves are empty, for
    // the delta that follows. A code no kind has: null, one line on standard
    // error, and the record's bytes left unread. A header that ends early or
    // holds a malformed varint throws net::MessageShort or
    // net::MessageMalformed, and nothing is left registered in `world`.
    virtual std::unique_ptr<EntityHistory> createOnSpawn(HistoryWorld* world, uint32_t type,
                                                         trelproto::Reader& r) const = 0;
    // "Army", "Planet", ... or "EntityType(<code as signed decimal>)" for a code no kind has.
    virtual std::string typeName(uint32_t type) const = 0;
    // Receives one HistoryStorage snapshot and builds its history. Null when the
    // pipe has no message, when it cannot read the sender's snapshots at all,
    // and for a snapshot whose kind this build does not know (its bytes are
    // consumed, so the next snapshot reads normally). Bad bytes throw the
    // message errors, and no history is made.
    virtual std::unique_ptr<EntityHistory> createFromStorage(HistoryWorld* world,
                                                             netutil::TrelProtoPipe& pipe) const = 0;
    virtual ~EntityHistoryFactory() = default;
};

class QVEntityHistoryFactory final : public EntityHistoryFactory {
public:
    std::unique_ptr<EntityHistory> createOnSpawn(HistoryWorld* world, uint32_t type,
                                                 trelproto::Reader& r) const override;
    std::string typeName(uint32_t type) const override;
    std::unique_ptr<EntityHistory> createFromStorage(HistoryWorld* world,
                                                     netutil::TrelProtoPipe& pipe) const override;
};
