// PlatoonSquadType and PlatoonTaskType: what an AI platoon is made of and
// what it is doing, and their readers. A template names a squad for each of
// its unit entries ("squad"); a platoon build item names its task
// ("task_type"). Task types print for statistics.
#pragma once

#include <cstdint>

#include "ky/StringRange.h"

// One bit per squad; operations that pick squads take a mask (-1: all).
enum class PlatoonSquadType : int32_t {
    General = 1,
    Fast = 2,
    Artillery = 4,
    Close = 8,
    Defense = 16,
    Escort = 32,
    Transport = 64,
    Suicide = 128,
};

// The order matters: the attack types above UnitCannon may be pulled into a
// threat response, which is ThreatResponse.
enum class PlatoonTaskType : int32_t {
    None = 0,
    Scout = 1,
    OrbitalRecon = 2,
    Patrol = 3,
    TransportToPlanet = 4,
    TransportToSafePlanet = 5,
    OrbitalFabberMoveToPlanet = 6,
    OrbitalFabberMoveToSafePlanet = 7,
    TransferReconToPlanet = 8,
    TransferOrbitalToPlanet = 9,
    TeleportLandToPlanet = 10,
    TeleportFabberToPlanet = 11,
    Commander = 12,
    Build = 13,
    BuilderAssist = 14,
    AreaBuild = 15,
    GiveUp = 16,
    ThreatResponse = 17,
    OrbitalFighterAttack = 18,
    OrbitalLaserAttack = 19,
    Nuke = 20,
    Artillery = 21,
    UnitCannon = 22,
    LandAttack = 23,
    BomberAttack = 24,
    FighterAttack = 25,
    NavalAttack = 26,
};

// A name of the same length equal without regard to ASCII case; no trimming,
// no prefixes. False, with `out` untouched, for anything else.
bool platoonSquadTypeFromString(PlatoonSquadType& out, ky::StringRange text);
bool platoonTaskTypeFromString(PlatoonTaskType& out, ky::StringRange text);
// The type's name as the files write it; "Unknown" outside the table.
const char* platoonTaskTypeName(PlatoonTaskType type);
