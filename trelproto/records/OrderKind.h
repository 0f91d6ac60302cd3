// OrderKind: the kind of a sim order, recorded in order histories and named
// in unit specs. MaxValue is the count of real kinds, not an order.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>

#include "trelproto/codec/EnumTable.h"
#include "trelproto/codec/ScalarCodecs.h"

enum class OrderKind : int32_t {
    Move = 0,
    SpecialMove = 1,
    Patrol = 2,
    Build = 3,
    FactoryBuild = 4,
    Attack = 5,
    AttackMove = 6,
    Reclaim = 7,
    Repair = 8,
    Assist = 9,
    Use = 10,
    Load = 11,
    Unload = 12,
    FireSecondaryWeapon = 13,
    Ping = 14,
    MassTeleport = 15,
    MaxValue = 16,
};

// MaxValue is named too: the schema and the dumps have always carried it.
template <> struct trelproto::EnumTable<OrderKind> {
    static constexpr OrderKind last = OrderKind::MaxValue;
    static constexpr std::string_view names[] = {
        "Move",   "SpecialMove", "Patrol", "Build", "FactoryBuild", "Attack",  "AttackMove",          "Reclaim", "Repair",
        "Assist", "Use",         "Load",   "Unload", "FireSecondaryWeapon", "Ping", "MassTeleport", "MaxValue",
    };
    static constexpr std::string_view textPrefix = "ORDER_";
    // AttackMove is an order the sim makes itself; unit specs cannot name it.
    static constexpr OrderKind notInText[] = {OrderKind::AttackMove, OrderKind::MaxValue};
};

// The kind's name, or a value outside the enumeration as a signed number.
inline void printOrderKind(std::ostream& out, OrderKind kind) { trelproto::printEnum(out, kind); }

// Spec text: an optional "ORDER_" prefix in any case, then a kind name in any
// case. AttackMove and MaxValue cannot be named. False, leaving `out` alone,
// for anything else; the caller reports it.
inline bool orderKindFromString(std::string_view text, OrderKind& out) { return trelproto::enumFromText(text, out); }

namespace trelproto {

// The enumeration schema over `VarInt`, built once.
inline const WireType* buildOrderKindWireType() { return enumTableWireType<OrderKind>(); }

} // namespace trelproto
