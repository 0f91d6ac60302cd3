// OrderKind: the kind of a sim order, recorded in order histories and named
// in unit specs. MaxValue is the count of real kinds, not an order.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>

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

// The kind's name, or a value outside the enumeration as a signed number.
void printOrderKind(std::ostream& out, OrderKind kind);

// Spec text: an optional "ORDER_" prefix in any case, then a kind name in any
// case. AttackMove and MaxValue cannot be named. False, leaving `out` alone,
// for anything else; the caller reports it.
bool orderKindFromString(std::string_view text, OrderKind& out);

namespace trelproto {

// The enumeration schema over `VarInt`, built once.
const WireType* buildOrderKindWireType();
template <> struct EnumSchema<OrderKind> { static const WireType* get() { return buildOrderKindWireType(); } };

} // namespace trelproto
