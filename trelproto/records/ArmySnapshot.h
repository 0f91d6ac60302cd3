// Snapshot records of armies and players: the fixed values, then each curve
// as its key times and key values (see trelproto/HistorySnapshot.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trelproto/records/HistorySnapshot.h"
#include "trelproto/records/ResourcesMessage.h"
#include "trelproto/records/SnapshotEnums.h"

// Colours are packed r, g, b, a with r in the low byte: opaque black is 0xFF000000.
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// Each curve is a pair of parallel vectors: entry i of `X_curve_times` is the time of entry i of
// `X`, so three keys mean three times and three values. An empty pair is a curve without keys. The
// struct does not tie the two lengths together, so code that adds or removes a key must do it in
// both vectors.
struct ArmyHistoryStorage {
    EntityHistoryStorage base_storage;
    std::string name;
    uint32_t index = 0xFFFFFFFF;  // no army index until a sender gives one
    // With r in the low byte, opaque red would be 0xFF0000FF and opaque blue 0xFFFF0000.
    uint32_t primary_color = kOpaqueBlack;
    uint32_t secondary_color = kOpaqueBlack;
    std::vector<int32_t> total_production_curve_times;
    std::vector<ResourcesMessage> total_production;
    std::vector<int32_t> total_demand_curve_times;
    std::vector<ResourcesMessage> total_demand;
    std::vector<int32_t> net_production_curve_times;
    std::vector<ResourcesMessage> net_production;
    std::vector<int32_t> cumulative_demand_curve_times;
    std::vector<ResourcesMessage> cumulative_demand;
    std::vector<int32_t> cumulative_production_curve_times;
    std::vector<ResourcesMessage> cumulative_production;
    // The misspelling is the field's wire name; saves depend on it.
    std::vector<int32_t> cumulative_build_efficency_curve_times;
    std::vector<float> cumulative_build_efficency;
    std::vector<int32_t> current_resources_curve_times;
    std::vector<ResourcesMessage> current_resources;
    std::vector<int32_t> total_storage_curve_times;
    std::vector<ResourcesMessage> total_storage;
    std::vector<int32_t> shared_resources_curve_times;
    std::vector<ResourcesMessage> shared_resources;
    std::vector<int32_t> unit_count_curve_times;
    std::vector<uint32_t> unit_count;
    std::vector<int32_t> units_created_curve_times;
    std::vector<uint32_t> units_created;
    std::vector<int32_t> units_lost_curve_times;
    std::vector<uint32_t> units_lost;
    std::vector<int32_t> metal_lost_curve_times;
    std::vector<uint32_t> metal_lost;
    std::vector<int32_t> enemy_units_destroyed_curve_times;
    std::vector<uint32_t> enemy_units_destroyed;
    std::vector<int32_t> enemy_commanders_destroyed_curve_times;
    std::vector<uint32_t> enemy_commanders_destroyed;
    std::vector<int32_t> enemy_metal_destroyed_curve_times;
    std::vector<uint32_t> enemy_metal_destroyed;
    std::vector<int32_t> commands_given_curve_times;
    std::vector<uint32_t> commands_given;
    std::vector<int32_t> total_army_metal_curve_times;
    std::vector<uint32_t> total_army_metal;
    std::vector<int32_t> mobile_army_count_curve_times;
    std::vector<uint32_t> mobile_army_count;
    std::vector<int32_t> fabber_army_count_curve_times;
    std::vector<uint32_t> fabber_army_count;
    std::vector<int32_t> factory_army_count_curve_times;
    std::vector<uint32_t> factory_army_count;
    std::vector<int32_t> total_combat_units_in_combat_curve_times;
    std::vector<uint32_t> total_combat_units_in_combat;
    std::vector<int32_t> defeated_curve_times;
    // std::vector<bool> packs its elements into bits, so they are reached through proxies: there
    // is no data() pointer and no bool& to an element, unlike the other value vectors.
    std::vector<bool> defeated;
    std::vector<int32_t> allies_curve_times;
    // The outer index is the key, the inner one the army: allies[2][5] is the state towards army
    // index 5 at time allies_curve_times[2].
    std::vector<std::vector<DiplomaticState>> allies;  // per key, one state per army index
    std::string tag;
    std::vector<int32_t> econ_handicap_curve_times;
    std::vector<float> econ_handicap;
    std::vector<int32_t> bounty_army_curve_times;
    std::vector<uint32_t> bounty_army;  // army ids, as `VarUInt`
};

struct PlayerHistoryStorage {
    EntityHistoryStorage base_storage;
    std::string name;
    // All bits set is the value held until an army is assigned; zero would look like a real
    // number.
    uint32_t army = 0xFFFFFFFF;
    std::vector<int32_t> chat_curve_times;
    std::vector<std::string> chat;  // one chat text per key
};

// The strings are the names that go into the schema, so a C++ member can be renamed freely but its
// string cannot without breaking existing saves. A new member has to be added here as well as in
// the struct, or the codec knows nothing of it. The visits follow the declaration order of the
// struct.
template <class V> void visitFields(ArmyHistoryStorage& m, V&& v)
{
    using trelproto::curveField;
    using trelproto::ScalarKind;
    // Visited as a single nested record with a codec of its own; its fields are not flattened into
    // this one.
    v("base_storage", m.base_storage);
    v("name", m.name);
    v("index", m.index, ScalarKind::UInt32);
    // A fixed width suits colours: with alpha 0xFF in the top byte a varint would need five bytes,
    // the fixed form takes four. Opaque black goes out as 00 00 00 FF, which is r, g, b, a in
    // order.
    v("primary_color", m.primary_color, ScalarKind::UInt32);
    v("secondary_color", m.secondary_color, ScalarKind::UInt32);
    // In each call the times come before the values. Many curves share the same vector types, so
    // pairing the times of one curve with the values of another would still compile; check both
    // arguments when adding or copying a line.
    curveField(v, "total_production", m.total_production_curve_times, m.total_production);
    curveField(v, "total_demand", m.total_demand_curve_times, m.total_demand);
    curveField(v, "net_production", m.net_production_curve_times, m.net_production);
    curveField(v, "cumulative_demand", m.cumulative_demand_curve_times, m.cumulative_demand);
    curveField(v, "cumulative_production", m.cumulative_production_curve_times, m.cumulative_production);
    // Keep this spelling, since a corrected string would be a different field to a reader of older
    // saves.
    curveField(v, "cumulative_build_efficency", m.cumulative_build_efficency_curve_times, m.cumulative_build_efficency);
    curveField(v, "current_resources", m.current_resources_curve_times, m.current_resources);
    curveField(v, "total_storage", m.total_storage_curve_times, m.total_storage);
    curveField(v, "shared_resources", m.shared_resources_curve_times, m.shared_resources);
    // No wire type is passed for this and the following counts, so their elements use the one that
    // belongs to uint32_t itself.
    curveField(v, "unit_count", m.unit_count_curve_times, m.unit_count);
    curveField(v, "units_created", m.units_created_curve_times, m.units_created);
    curveField(v, "units_lost", m.units_lost_curve_times, m.units_lost);
    curveField(v, "metal_lost", m.metal_lost_curve_times, m.metal_lost);
    curveField(v, "enemy_units_destroyed", m.enemy_units_destroyed_curve_times, m.enemy_units_destroyed);
    curveField(v, "enemy_commanders_destroyed", m.enemy_commanders_destroyed_curve_times, m.enemy_commanders_destroyed);
    curveField(v, "enemy_metal_destroyed", m.enemy_metal_destroyed_curve_times, m.enemy_metal_destroyed);
    curveField(v, "commands_given", m.commands_given_curve_times, m.commands_given);
    curveField(v, "total_army_metal", m.total_army_metal_curve_times, m.total_army_metal);
    curveField(v, "mobile_army_count", m.mobile_army_count_curve_times, m.mobile_army_count);
    curveField(v, "fabber_army_count", m.fabber_army_count_curve_times, m.fabber_army_count);
    curveField(v, "factory_army_count", m.factory_army_count_curve_times, m.factory_army_count);
    curveField(v, "total_combat_units_in_combat", m.total_combat_units_in_combat_curve_times,
               m.total_combat_units_in_combat);
    curveField(v, "defeated", m.defeated_curve_times, m.defeated);
    curveField(v, "allies", m.allies_curve_times, m.allies);
    v("tag", m.tag);
    curveField(v, "econ_handicap", m.econ_handicap_curve_times, m.econ_handicap);
    // The memory type is the same as for the counts above, so the wire type has to be passed
    // explicitly to get varint elements. Id 5 then takes one byte, 300 takes two (AC 02) and
    // 0xFFFFFFFF takes five.
    curveField(v, "bounty_army", m.bounty_army_curve_times, m.bounty_army,
               trelproto::scalarListWireType(ScalarKind::VarUInt));
}

template <class V> void visitFields(PlayerHistoryStorage& m, V&& v)
{
    v("base_storage", m.base_storage);
    v("name", m.name);
    // Small numbers take one byte as a varint, while the unassigned default 0xFFFFFFFF takes five.
    v("army", m.army, trelproto::ScalarKind::VarUInt);
    trelproto::curveField(v, "chat", m.chat_curve_times, m.chat);
}

// This specialisation has to be declared before anything that would instantiate CodecTraits for
// the record, such as the wireTypeOf calls at the end of the header; otherwise the program is
// ill-formed.
template <> struct trelproto::CodecTraits<ArmyHistoryStorage> : trelproto::RecordCodec<ArmyHistoryStorage> {};
// Suppresses implicit instantiation in including files, so a program that uses the codec must link
// the source file that instantiates it.
extern template struct trelproto::RecordCodec<ArmyHistoryStorage>;
template <> struct trelproto::CodecTraits<PlayerHistoryStorage> : trelproto::RecordCodec<PlayerHistoryStorage> {};
extern template struct trelproto::RecordCodec<PlayerHistoryStorage>;

// Compares through the shared record helper, so there is no second list of members to keep up to
// date here.
inline bool operator==(const ArmyHistoryStorage& a, const ArmyHistoryStorage& b) { return trelproto::recordEquals(a, b); }
inline bool operator==(const PlayerHistoryStorage& a, const PlayerHistoryStorage& b)
{
    return trelproto::recordEquals(a, b);
}

namespace trelproto {
inline const WireType* armyHistoryStorageWireType() { return wireTypeOf<ArmyHistoryStorage>(); }
inline const WireType* playerHistoryStorageWireType() { return wireTypeOf<PlayerHistoryStorage>(); }
} // namespace trelproto
