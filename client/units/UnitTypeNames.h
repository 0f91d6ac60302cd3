// Unit type names for the user interface: a type value as its "UNITTYPE_"
// name, and a unit's set of types as a JSON array of such names (the unit
// spec records' "types").
#pragma once

#include <cstdint>
#include <string>

#include "specs/UnitType.h"

namespace ky {
class Json;
}

namespace client {

// "UNITTYPE_Commander" for 0 ... "UNITTYPE_RadarJammer" for 67; any other
// value is logged and named "Invalid".
std::string unitTypeToString(uint8_t type);

// The names of the set's types 0 to 67 in ascending order; an empty set gives
// an empty array. Bits 68 and up are never reported.
//
// The UI bridge's unit-spec records ("types") use it.
ky::Json unitTypeSetToJson(const UnitTypeSet& types);

}  // namespace client
