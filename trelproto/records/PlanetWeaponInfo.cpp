/*
 * Prints a planet weapon record as indented text and instantiates its codec.
 */
#include "trelproto/records/PlanetWeaponInfo.h"

#include <ostream>
#include <string>

#include "trelproto/codec/RecordCodecImpl.h"

template struct trelproto::RecordCodec<PlanetWeaponInfo>;

void PlanetWeaponInfo::dump(int indent, const char* name, std::ostream& out) const
{
    // A negative indent counts as 0; converted straight to size_t it would ask for an enormous
    // string.
    std::string pad(size_t(indent < 0 ? 0 : indent), ' ');
    out << pad << name << ":\n";
    out << pad << "  controllingArmy: " << controllingArmy << "\n";
    out << pad << "  targetPlanet: " << targetPlanet << "\n";
    out << pad << "  state: ";
    trelproto::printEnum(out, state);
    out << "\n";
}
