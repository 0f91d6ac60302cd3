// Events that unit and ammo (projectile, beam) histories record, and the
// readers that turn spec text into them and into target kinds. Spec text
// names: "fired", "build_complete", ... with an optional "unitevent_" or
// "ammoevent_" prefix, in any case. Teleported, Linked and Splashed happen in
// the sim but cannot be named in specs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trelproto/codec/EnumTable.h"
#include "trelproto/codec/ScalarCodecs.h"

namespace ky {
class Json;
}

enum class UnitEvent : int32_t {
    Fired = 0,
    Fired0 = 1,
    Fired1 = 2,
    Fired2 = 3,
    Fired3 = 4,
    BuildComplete = 5,
    Died = 6,
    Destroyed = 7,
    Spawned = 8,
    Enabled = 9,
    Disabled = 10,
    ChildAttached = 11,
    ChildDetached = 12,
    Teleported = 13,
    Linked = 14,
};

enum class AmmoEvent : int32_t {
    Spawned = 0,
    Fired = 1,
    Collided = 2,
    Splashed = 3,
    Died = 4,
    ChildAttached = 5,
    ChildDetached = 6,
};

// Schema and dump names are the enumerators'; spec text spells them in lower
// case with underscores, and "" marks an event specs cannot name.
template <> struct trelproto::EnumTable<UnitEvent> {
    static constexpr UnitEvent last = UnitEvent::Linked;
    static constexpr std::string_view names[] = {
        "Fired",    "Fired0",   "Fired1",        "Fired2",        "Fired3",     "BuildComplete", "Died",   "Destroyed",
        "Spawned",  "Enabled",  "Disabled",      "ChildAttached", "ChildDetached", "Teleported", "Linked",
    };
    static constexpr std::string_view textPrefix = "unitevent_";
    static constexpr std::string_view textNames[] = {
        "fired",   "fired0",  "fired1",   "fired2",         "fired3",         "build_complete", "died", "destroyed",
        "spawned", "enabled", "disabled", "child_attached", "child_detached", "",               "",
    };
};

template <> struct trelproto::EnumTable<AmmoEvent> {
    static constexpr AmmoEvent last = AmmoEvent::ChildDetached;
    static constexpr std::string_view names[] = {"Spawned", "Fired",         "Collided",     "Splashed",
                                                 "Died",    "ChildAttached", "ChildDetached"};
    static constexpr std::string_view textPrefix = "ammoevent_";
    static constexpr std::string_view textNames[] = {"spawned", "fired",          "collided",      "",
                                                     "died",    "child_attached", "child_detached"};
};

// False, leaving `out` alone, for text that names no spec-nameable event.
inline bool unitEventFromString(std::string_view text, UnitEvent& out) { return trelproto::enumFromText(text, out); }
inline bool ammoEventFromString(std::string_view text, AmmoEvent& out) { return trelproto::enumFromText(text, out); }

namespace trelproto {
// Enumeration schemas over `VarInt`, named as the enumerators; built once.
inline const WireType* unitEventWireType() { return enumTableWireType<UnitEvent>(); }
inline const WireType* ammoEventWireType() { return enumTableWireType<AmmoEvent>(); }
} // namespace trelproto

// The unit list spec: the spec ids of the unit specs to load, in file order.
struct UnitListSpec {
    std::vector<std::string> units;

    // Reads the array "units"; a missing or non-array member leaves the list
    // as it was, and a non-string element is skipped and logged with its index.
    static void parse(UnitListSpec& spec, std::string_view path, const ky::Json& json);
};
