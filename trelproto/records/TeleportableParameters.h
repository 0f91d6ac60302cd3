// TeleportableParameters: which teleporter a unit is using and in which
// phase of the transport it is.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>

#include "trelproto/codec/EnumTable.h"
#include "trelproto/codec/RecordCodec.h"
#include "trelproto/codec/ScalarCodecs.h"

enum class TeleportableState : int32_t { Idle = 0, EnteringPortal = 1, ExitingPortal = 2, TeleportFailed = 3, Phasing = 4 };

template <> struct trelproto::EnumTable<TeleportableState> {
    static constexpr TeleportableState last = TeleportableState::Phasing;
    static constexpr std::string_view names[] = {"Idle", "EnteringPortal", "ExitingPortal", "TeleportFailed",
                                                 "Phasing"};
};

namespace trelproto {
// The enumeration schema over `VarInt`, built once.
inline const WireType* buildTeleportableStateWireType() { return enumTableWireType<TeleportableState>(); }
} // namespace trelproto

struct TeleportableParameters {
    uint32_t teleporter = 0xFFFFFFFFu;  // none
    TeleportableState state = TeleportableState::Idle;

    friend bool operator==(const TeleportableParameters& a, const TeleportableParameters& b)
    {
        return trelproto::recordEquals(a, b);
    }

    // "<indent>name:", then "teleporter" and "state" (its name, or the number)
    // two deeper.
    void dump(int indent, const char* name, std::ostream& out) const;
};

template <class V> void visitFields(TeleportableParameters& m, V&& v)
{
    v("teleporter", m.teleporter, trelproto::ScalarKind::VarUInt);
    v("state", m.state);
}

template <> struct trelproto::CodecTraits<TeleportableParameters> : trelproto::RecordCodec<TeleportableParameters> {};
extern template struct trelproto::RecordCodec<TeleportableParameters>;

namespace trelproto {
inline const WireType* teleportableParametersWireType() { return wireTypeOf<TeleportableParameters>(); }
} // namespace trelproto
