/*
 * Turns a type code into the code that builds, restores or names that kind of history, through one
 * constant table whose row index is the code. A spawn record brings its code as an argument and a
 * snapshot through the union it was received into; both paths then call the row's function pointer
 * and give the new history to the caller as a unique_ptr. Static asserts tie the row order, the
 * type codes and the union's members together, so a row out of place stops the build. The sending
 * side used by KindHistory<H>::saveStorage is instantiated here too, beside the complete union.
 */
#include "history/EntityHistoryFactory.h"

#include <iostream>
#include <type_traits>
#include <utility>
#include <variant>

#include "history/ArmyHistory.h"
#include "history/AudioVisualEffectHistory.h"
#include "history/BeamHistory.h"
#include "history/BlipHistory.h"
#include "history/DynamicBrushHistory.h"
#include "history/DynamicDecalHistory.h"
#include "history/EntityHistory.h"
#include "history/EntityType.h"
#include "history/FactoryObjectBindingHistory.h"
#include "history/FeatureHistory.h"
#include "history/OrderHistory.h"
#include "history/PingHistory.h"
#include "history/PlanetHistory.h"
#include "history/PlayerHistory.h"
#include "history/ProjectileHistory.h"
#include "history/UnitHistory.h"
#include "net/TrelProtoPipe.h"
#include "trelproto/records/HistoryStorage.h"
#include "trelproto/codec/Reader.h"

namespace {

using SpawnFn = EntityHistory* (*)(HistoryWorld* world, trelproto::Reader& r);
using RestoreFn = EntityHistory* (*)(HistoryWorld* world, HistoryStorage& storage);

// A kind's header constructor (world, reader) reads id and spawn time, then
// the fixed fields its writeHeader writes, and files itself in the world as
// its last step, so a header that ends early unwinds with nothing registered.
template <class H> EntityHistory* spawnAs(HistoryWorld* world, trelproto::Reader& r) { return new H(world, r); }

// A kind's storage constructor (world, record) takes base_storage, the fixed
// fields and each curve from its pair of fields, and refuses a damaged record
// with net::MessageMalformed before anything is registered.
template <class H> EntityHistory* restoreAs(HistoryWorld* world, HistoryStorage& storage)
{
    // std::get throws std::bad_variant_access unless the record held is the one at index kType, so
    // this may run only from the row that storage.code() selects.
    return new H(world, std::get<H::kType>(storage.value));
}

// Plain function pointers let one array hold kinds whose classes differ. Lookups go by position;
// type repeats the row index only so that rowsInCodeOrder can check it.
struct EntityKind {
    uint32_t type;
    const char* name;
    SpawnFn spawn;
    RestoreFn restore;
};

template <class H> constexpr EntityKind kindOf() { return {H::kType, H::kTypeName, &spawnAs<H>, &restoreAs<H>}; }

// One row per type code, in code order.
constexpr EntityKind kKinds[kEntityTypeCount] = {
    kindOf<ArmyHistory>(),
    kindOf<PlayerHistory>(),
    kindOf<FeatureHistory>(),
    kindOf<UnitHistory>(),
    kindOf<ProjectileHistory>(),
    kindOf<OrderHistory>(),
    kindOf<BeamHistory>(),
    kindOf<DynamicDecalHistory>(),
    kindOf<PlanetHistory>(),
    kindOf<DynamicBrushHistory>(),
    kindOf<AudioVisualEffectHistory>(),
    kindOf<PingHistory>(),
    kindOf<FactoryObjectBindingHistory>(),
    kindOf<BlipHistory>(),
};

// Also catches a missing row: with 13 initialisers for 14 rows the last one is zero-filled, and
// its type 0 is not 13.
constexpr bool rowsInCodeOrder()
{
    for (uint32_t i = 0; i < kEntityTypeCount; ++i)
        if (kKinds[i].type != i)
            return false;
    return true;
}
static_assert(rowsInCodeOrder(), "row i holds the kind of type code i");
// A storage whose code() is kInvalid therefore fails findKind's range check instead of indexing a
// row.
static_assert(HistoryStorage::kInvalid == kEntityTypeCount, "snapshot members are indexed by type code");

// The code is unsigned, so one comparison covers every bad value: 14 and 0xFFFFFFFF both give
// null. Rows are static, so the pointer needs no release.
const EntityKind* findKind(uint32_t type) { return type < kEntityTypeCount ? &kKinds[type] : nullptr; }

} // namespace

// Moves from the caller's record. Pass an rvalue, as saveStorage does: S is then the plain record
// type, and emplace<S> finds its member by type, which compiles only if that type occurs once in
// the variant.
template <class S> bool sendHistoryStorage(netutil::TrelProtoPipe& pipe, S&& record)
{
    HistoryStorage storage;
    storage.value.template emplace<S>(std::move(record));
    return pipe.send(storage);
}

// One per kind, for KindHistory<H>::saveStorage.
#define QV_SEND_STORAGE(H)                                                                                          \
    static_assert(std::is_same_v<std::variant_alternative_t<H::kType, decltype(HistoryStorage::value)>,             \
                                 H::Storage>,                                                                       \
                  "a kind's record is the snapshot member of its type code");                                       \
    template bool sendHistoryStorage<H::Storage>(netutil::TrelProtoPipe&, H::Storage&&);
// A kind without its line here compiles but fails to link, since its saveStorage calls an
// instantiation that exists nowhere else.
QV_SEND_STORAGE(ArmyHistory)
QV_SEND_STORAGE(PlayerHistory)
QV_SEND_STORAGE(FeatureHistory)
QV_SEND_STORAGE(UnitHistory)
QV_SEND_STORAGE(ProjectileHistory)
QV_SEND_STORAGE(OrderHistory)
QV_SEND_STORAGE(BeamHistory)
QV_SEND_STORAGE(DynamicDecalHistory)
QV_SEND_STORAGE(PlanetHistory)
QV_SEND_STORAGE(DynamicBrushHistory)
QV_SEND_STORAGE(AudioVisualEffectHistory)
QV_SEND_STORAGE(PingHistory)
QV_SEND_STORAGE(FactoryObjectBindingHistory)
QV_SEND_STORAGE(BlipHistory)

std::unique_ptr<EntityHistory> QVEntityHistoryFactory::createOnSpawn(HistoryWorld* world, uint32_t type,
                                                                     trelproto::Reader& r) const
{
    const EntityKind* kind = findKind(type);
    if (!kind) {
        std::cerr << "ignoring spawn of unknown entity type " << type << '\n';
        return nullptr;
    }
    // The raw pointer gets its owner at once. If the constructor throws, new releases the memory
    // and the exception goes on to the caller.
    return std::unique_ptr<EntityHistory>(kind->spawn(world, r));
}

std::string QVEntityHistoryFactory::typeName(uint32_t type) const
{
    if (const EntityKind* kind = findKind(type))
        return kind->name;
    // The cast shows high codes as negative: 0xFFFFFFFF gives "EntityType(-1)", while
    // createOnSpawn logs the same code as 4294967295.
    return "EntityType(" + std::to_string(int32_t(type)) + ")";
}

std::unique_ptr<EntityHistory> QVEntityHistoryFactory::createFromStorage(HistoryWorld* world,
                                                                         netutil::TrelProtoPipe& pipe) const
{
    HistoryStorage storage;  // no member until one is received
    if (!pipe.recv(storage))
        return nullptr;
    // A successful recv does not prove that a known record arrived, so the code is checked before
    // any row is used.
    const EntityKind* kind = findKind(storage.code());
    if (!kind)
        return nullptr;
    return std::unique_ptr<EntityHistory>(kind->restore(world, storage));
}
