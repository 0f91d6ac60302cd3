#include "trelproto/records/PlanetWeaponInfo.h"

#include <ostream>
#include <string>

#include "trelproto/codec/RecordCodecImpl.h"

template struct trelproto::RecordCodec<PlanetWeaponInfo>;

void PlanetWeaponInfo::dump(int indent, const char* name, std::ostream& out) const
{
    std::string pad(size_t(indent < 0 ? 0 : indent), ' ');
    out << pad << name << ":\n";
    out << pad << "  controllingArmy: " << controllingArmy << "\n";
    out << pad << "  targetPlanet: " << targetPlanet << "\n";
    out << pad << "  state: ";
    switch (state) {
    case PlanetWeaponState::Idle: out << "Idle"; break;
    case PlanetWeaponState::Aiming: out << "Aiming"; break;
    case PlanetWeaponState::Firing: out << "Firing"; break;
    default: out << int32_t(state); break;
    }
    out << "\n";
}
