#include "history/EntityHistoryFactory.h"

#include <iostream>
#include <variant>

#include "history/EntityHistory.h"
#include "history/EntityType.h"
#include "net/TrelProtoPipe.h"
#include "trelproto/HistoryStorage.h"
#include "trelproto/Reader.h"

namespace {

using SpawnFn = EntityHistory* (*)(HistoryWorld* world, trelproto::Reader& r);
using RestoreFn = EntityHistory* (*)(HistoryWorld* world, HistoryStorage& storage);

// A kind's header constructor (world, reader) reads id and spawn time, then
// the fixed fields its writeHeader writes, and files itself in the world as
// its last step, so a header that ends early unwinds with nothing registered.
template <class H> EntityHistory* spawnAs(HistoryWorld* world, trelproto::Reader& r) { return new H(world, r); }

// A kind's storage constructor (world, record) takes base_storage, the fixed
// fields and each curve from its pair of fields. The record is the factory's
// own and dies right after, so the constructor may move its lists out.
template <class H, EntityType T> EntityHistory* restoreAs(HistoryWorld* world, HistoryStorage& storage)
{
    return new H(world, std::get<size_t(T)>(storage.value));
}

struct EntityKind {
    const char* name;
    SpawnFn spawn;      // null: no history class of this kind in the build yet
    RestoreFn restore;  // likewise
};

// One row per type code, in code order. A kind's row names its history class
// once that class exists: {"Planet", &spawnAs<PlanetHistory>, &restoreAs<PlanetHistory, EntityType::Planet>}.
constexpr EntityKind kKinds[kEntityTypeCount] = {
    {"Army", nullptr, nullptr},
    {"Player", nullptr, nullptr},
    {"Feature", nullptr, nullptr},
    {"Unit", nullptr, nullptr},
    {"Projectile", nullptr, nullptr},
    {"Order", nullptr, nullptr},
    {"Beam", nullptr, nullptr},
    {"DynamicDecal", nullptr, nullptr},
    {"Planet", nullptr, nullptr},
    {"DynamicBrush", nullptr, nullptr},
    {"AudioVisualEffect", nullptr, nullptr},
    {"Ping", nullptr, nullptr},
    {"FactoryObjectBinding", nullptr, nullptr},
    {"Blip", nullptr, nullptr},
};

static_assert(HistoryStorage::kInvalid == kEntityTypeCount, "snapshot members are indexed by type code");

const EntityKind* kindOf(uint32_t type) { return type < kEntityTypeCount ? &kKinds[type] : nullptr; }

} // namespace

std::unique_ptr<EntityHistory> QVEntityHistoryFactory::createOnSpawn(HistoryWorld* world, uint32_t type,
                                                                     trelproto::Reader& r) const
{
    const EntityKind* kind = kindOf(type);
    if (!kind || !kind->spawn) {
        std::cerr << "ignoring spawn of unknown entity type " << type << '\n';
        return nullptr;
    }
    return std::unique_ptr<EntityHistory>(kind->spawn(world, r));
}

std::string QVEntityHistoryFactory::typeName(uint32_t type) const
{
    if (const EntityKind* kind = kindOf(type))
        return kind->name;
    return "EntityType(" + std::to_string(int32_t(type)) + ")";
}

std::unique_ptr<EntityHistory> QVEntityHistoryFactory::createFromStorage(HistoryWorld* world,
                                                                         netutil::TrelProtoPipe& pipe) const
{
    HistoryStorage storage;  // no member until one is received
    if (!pipe.recv(storage))
        return nullptr;
    const EntityKind* kind = kindOf(storage.code());
    if (!kind || !kind->restore)
        return nullptr;
    return std::unique_ptr<EntityHistory>(kind->restore(world, storage));
}
