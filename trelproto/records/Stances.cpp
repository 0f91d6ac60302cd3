/*
 * Builds the schema types of four stances, each from its own table of names and numbers carried as
 * VarInt. Each function builds its type on the first call and returns the same pointer afterwards.
 */
#include "trelproto/records/Stances.h"

#include <iterator>

namespace trelproto {

const WireType* movementStanceWireType()
{
    static const EnumEntry entries[] = {{"HoldPosition", 0}, {"Maneuver", 1}, {"Roam", 2}};
    // A function-local static is initialised once, even if several threads make the first call
    // together.
    static const WireType* type = buildEnumWireType(ScalarKind::VarInt, entries, std::size(entries));
    return type;
}

const WireType* weaponStanceWireType()
{
    static const EnumEntry entries[] = {{"AtWill", 0}, {"ReturnFire", 1}, {"HoldFire", 2}};
    static const WireType* type = buildEnumWireType(ScalarKind::VarInt, entries, std::size(entries));
    return type;
}

const WireType* energyStanceWireType()
{
    static const EnumEntry entries[] = {{"Consume", 0}, {"Conserve", 1}, {"Auto", 2}};
    static const WireType* type = buildEnumWireType(ScalarKind::VarInt, entries, std::size(entries));
    return type;
}

const WireType* buildStanceWireType()
{
    static const EnumEntry entries[] = {{"Normal", 0}, {"Continuous", 1}};
    // The count comes from the table, 2 here against 3 above, so it follows when rows change.
    static const WireType* type = buildEnumWireType(ScalarKind::VarInt, entries, std::size(entries));
    return type;
}

} // namespace trelproto
