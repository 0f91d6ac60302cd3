/*
 * Turns the squad and task names used in AI data into enum values, and task values back into
 * names. Two constant tables hold the pairs. One template searches either table for the two
 * readers, and the name printer walks the task table in the other direction. The tables are fixed
 * at compile time, so calls share no changing state and may come in any order.
 */
#include "ai/platoons/PlatoonTypes.h"

#include <utility>

namespace {

constexpr std::pair<const char*, PlatoonSquadType> kSquads[] = {
    {"General", PlatoonSquadType::General},     {"Fast", PlatoonSquadType::Fast},
    {"Artillery", PlatoonSquadType::Artillery}, {"Close", PlatoonSquadType::Close},
    {"Defense", PlatoonSquadType::Defense},     {"Escort", PlatoonSquadType::Escort},
    {"Transport", PlatoonSquadType::Transport}, {"Suicide", PlatoonSquadType::Suicide},
};

// The rows follow no numeric order, because lookups compare row by row and never index by value. A
// task type added to the enum needs a row here too, or its name will not parse and it prints as
// "Unknown".
constexpr std::pair<const char*, PlatoonTaskType> kTasks[] = {
    {"None", PlatoonTaskType::None},
    {"Commander", PlatoonTaskType::Commander},
    {"Scout", PlatoonTaskType::Scout},
    {"OrbitalRecon", PlatoonTaskType::OrbitalRecon},
    {"Patrol", PlatoonTaskType::Patrol},
    {"LandAttack", PlatoonTaskType::LandAttack},
    {"BomberAttack", PlatoonTaskType::BomberAttack},
    {"FighterAttack", PlatoonTaskType::FighterAttack},
    {"NavalAttack", PlatoonTaskType::NavalAttack},
    {"OrbitalFighterAttack", PlatoonTaskType::OrbitalFighterAttack},
    {"OrbitalLaserAttack", PlatoonTaskType::OrbitalLaserAttack},
    {"Nuke", PlatoonTaskType::Nuke},
    {"Artillery", PlatoonTaskType::Artillery},
    {"UnitCannon", PlatoonTaskType::UnitCannon},
    {"ThreatResponse", PlatoonTaskType::ThreatResponse},
    {"TransportToPlanet", PlatoonTaskType::TransportToPlanet},
    {"TransportToSafePlanet", PlatoonTaskType::TransportToSafePlanet},
    {"OrbitalFabberMoveToPlanet", PlatoonTaskType::OrbitalFabberMoveToPlanet},
    {"OrbitalFabberMoveToSafePlanet", PlatoonTaskType::OrbitalFabberMoveToSafePlanet},
    {"TransferReconToPlanet", PlatoonTaskType::TransferReconToPlanet},
    {"TransferOrbitalToPlanet", PlatoonTaskType::TransferOrbitalToPlanet},
    {"TeleportLandToPlanet", PlatoonTaskType::TeleportLandToPlanet},
    {"TeleportFabberToPlanet", PlatoonTaskType::TeleportFabberToPlanet},
    {"Build", PlatoonTaskType::Build},
    {"BuilderAssist", PlatoonTaskType::BuilderAssist},
    {"AreaBuild", PlatoonTaskType::AreaBuild},
    {"GiveUp", PlatoonTaskType::GiveUp},
};

template <class E, size_t N>
bool lookUp(const std::pair<const char*, E> (&table)[N], E& out, ky::StringRange text)
{
    for (const auto& [name, value] : table) {
        ky::StringRange n(name);
        // Equal length plus a prefix match amounts to equality of the whole name: "nuke" finds
        // "Nuke", "Nukes" fails on its size, and "Build" cannot be taken for "BuilderAssist".
        if (text.size() == n.size() && text.startsWithNoCase(n)) {
            out = value;
            return true;
        }
    }
    return false;
}

}  // namespace

bool platoonSquadTypeFromString(PlatoonSquadType& out, ky::StringRange text)
{
    return lookUp(kSquads, out, text);
}

bool platoonTaskTypeFromString(PlatoonTaskType& out, ky::StringRange text)
{
    return lookUp(kTasks, out, text);
}

const char* platoonTaskTypeName(PlatoonTaskType type)
{
    for (const auto& [name, value] : kTasks) {
        if (value == type)
            return name;
    }
    return "Unknown";
}
