// The bodies of the client commands that give orders to units: moves and
// other targeted orders, builds, factory builds, ground and location orders,
// stop, self-destruct and the four stance settings. Each is a plain record
// whose visitFields order is its wire order; every "entities" and
// "factories" list is a vector of `VarUInt` on the wire.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/Vec.h"
#include "trelproto/codec/RecordCodec.h"
#include "trelproto/records/Stances.h"
#include "trelproto/records/TargetMessage.h"
#include "trelproto/codec/WireValues.h"

// "issue_move", "issue_special_move", "issue_attack", "issue_reclaim",
// "issue_repair", "issue_assist", "issue_patrol", "issue_use",
// "issue_unload", "issue_load".
struct UnitOrderMessage {
    TargetMessage target;
    bool append = false;  // queue behind current orders instead of replacing them
    bool group = true;    // move and patrol as one group
    std::vector<uint32_t> entities;
};

// "issue_build".
struct BuildCommandMessage {
    std::string what;                // spec path of what to build
    uint32_t planet = 0xFFFFFFFFu;   // the server takes the site's planet from the target
    TargetMessage target;            // the build site
    bool append = false;
    std::vector<uint32_t> entities;  // the builders
};

// "issue_factory_build".
struct FactoryBuildMessage {
    std::string what;       // spec path; "_ammo.json" in it names ammunition
    bool priority = false;  // front of each queue instead of the back
    int32_t count = 0;      // negative removes that many queued builds of the spec
    std::vector<uint32_t> factories;
};

// "issue_attack_ground", "issue_fire_secondary_weapon", "issue_mass_teleport".
struct LocationOrderMessage {
    uint32_t planet = 0xFFFFFFFFu;
    ky::Vec3<float> location{};
    bool append = false;
    std::vector<uint32_t> entities;
};

// "issue_stop".
struct EntityListMessage {
    std::vector<uint32_t> entities;
};

// "issue_self_destruct".
struct SelfDestructMessage {
    bool append = false;      // the client's queue choice; the server ignores it
    float wait_time = 0.5f;   // seconds before each unit destroys itself
    std::vector<uint32_t> entities;
};

template <class Stance> struct StanceMessage {
    Stance stance{};
    std::vector<uint32_t> entities;
};

// "set_movement_stance", "set_weapon_stance", "set_energy_stance", "set_build_stance".
using MovementStanceMessage = StanceMessage<MovementStance>;
using WeaponStanceMessage = StanceMessage<WeaponStance>;
using EnergyStanceMessage = StanceMessage<EnergyStance>;
using BuildStanceMessage = StanceMessage<BuildStance>;

template <class V> void visitFields(UnitOrderMessage& m, V&& v)
{
    v("target", m.target);
    v("append", m.append);
    v("group", m.group);
    trelproto::varUIntList(v, "entities", m.entities);
}

template <class V> void visitFields(BuildCommandMessage& m, V&& v)
{
    v("what", m.what);
    v("planet", m.planet, trelproto::ScalarKind::VarUInt);
    v("target", m.target);
    v("append", m.append);
    trelproto::varUIntList(v, "entities", m.entities);
}

template <class V> void visitFields(FactoryBuildMessage& m, V&& v)
{
    v("what", m.what);
    v("priority", m.priority);
    v("count", m.count, trelproto::ScalarKind::VarInt);
    trelproto::varUIntList(v, "factories", m.factories);
}

template <class V> void visitFields(LocationOrderMessage& m, V&& v)
{
    v("planet", m.planet, trelproto::ScalarKind::VarUInt);
    v("location", m.location);
    v("append", m.append);
    trelproto::varUIntList(v, "entities", m.entities);
}

template <class V> void visitFields(EntityListMessage& m, V&& v) { trelproto::varUIntList(v, "entities", m.entities); }

template <class V> void visitFields(SelfDestructMessage& m, V&& v)
{
    v("append", m.append);
    v("wait_time", m.wait_time);
    trelproto::varUIntList(v, "entities", m.entities);
}

template <class Stance, class V> void visitFields(StanceMessage<Stance>& m, V&& v)
{
    v("stance", m.stance);
    trelproto::varUIntList(v, "entities", m.entities);
}

#define QV_ORDER_RECORD(T)                                                                                 \
    template <> struct trelproto::CodecTraits<T> : trelproto::RecordCodec<T> {};                          \
    extern template struct trelproto::RecordCodec<T>;                                                      \
    inline bool operator==(const T& a, const T& b) { return trelproto::recordEquals(a, b); }

QV_ORDER_RECORD(UnitOrderMessage)
QV_ORDER_RECORD(BuildCommandMessage)
QV_ORDER_RECORD(FactoryBuildMessage)
QV_ORDER_RECORD(LocationOrderMessage)
QV_ORDER_RECORD(EntityListMessage)
QV_ORDER_RECORD(SelfDestructMessage)
QV_ORDER_RECORD(MovementStanceMessage)
QV_ORDER_RECORD(WeaponStanceMessage)
QV_ORDER_RECORD(EnergyStanceMessage)
QV_ORDER_RECORD(BuildStanceMessage)

#undef QV_ORDER_RECORD
