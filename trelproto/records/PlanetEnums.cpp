/*
 * Builds the wire schemas of three planet enumerations from tables of names and numbers. Each
 * schema sits in a function-local static, so it is built on the first call and later calls return
 * the same pointer.
 */
#include "trelproto/records/PlanetEnums.h"

#include <iterator>

namespace trelproto {

const WireType* planetWeaponStateWireType()
{
    // The numbers are what crosses the wire, so they must equal the enumerators' values.
    static const EnumEntry entries[] = {{"Idle", 0}, {"Aiming", 1}, {"Firing", 2}};
    static const WireType* type = buildEnumWireType(ScalarKind::VarInt, entries, std::size(entries));
    return type;
}

const WireType* brushOpWireType()
{
    static const EnumEntry entries[] = {{"Add", 0}, {"Subtract", 1}, {"Base", 2}};
    static const WireType* type = buildEnumWireType(ScalarKind::VarInt, entries, std::size(entries));
    return type;
}

const WireType* brushProjectionWireType()
{
    static const EnumEntry entries[] = {{"None", 0},  {"Arch", 1},      {"Terrain", 2},       {"Terrain_BelowZero", 3},
                                        {"Bend", 4},  {"Longitude", 5}, {"LongitudePinch", 6}};
    static const WireType* type = buildEnumWireType(ScalarKind::VarInt, entries, std::size(entries));
    return type;
}

} // namespace trelproto
