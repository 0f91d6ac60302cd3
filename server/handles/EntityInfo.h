// The per-entity records the handles' getInfo and getStats fill in place:
// the "sim" script module keeps one per planet, army, player, unit and
// effect and shows its fields as the script properties named beside them.
// A record holds its handle, so it keeps the handle (and while attached, the
// entity) alive. The module may wrap a record with fields of its own; only
// the fields below are written by the handles.
//
// Threads: a record belongs to its holder's thread; getInfo writes it while
// its caller waits.
#pragma once

#include <cstdint>
#include <string>

#include "ky/Json.h"
#include "ky/Ref.h"
#include "server/handles/SimHandle.h"

struct PlanetInfo {
    ky::Ref<PlanetHandle> handle;
    uint32_t id = 0;
};

struct ArmyInfo {
    ky::Ref<ArmyHandle> handle;  // "id" and "index" read through it
    uint32_t id = 0;
    std::string name;             // "name"
    uint32_t primaryColor = 0;    // "primary_color": packed r, g, b, a; red in the low byte
    uint32_t secondaryColor = 0;  // "secondary_color"
    std::string specTag;          // "spec_tag"
    int32_t allianceGroup = 0;    // "alliance_group": 0 none, 1 to 16 an alliance; getInfo writes 0
    bool ai = false;              // "ai": a brain plays the army
    ky::Json personality;         // the brain's, null without one
    ky::Ref<AIHandle> aiHandle;   // null without a brain
    float econRate = 1.0f;        // "econ_rate": the army's economy rate
};

struct PlayerInfo {
    ky::Ref<PlayerHandle> handle;
    uint32_t id = 0;
    int32_t armyIndex = -1;  // "army": the army record at that index; -1 for none
    std::string name;        // "name"
};

struct UnitInfo {
    ky::Ref<UnitHandle> handle;
    uint32_t id = 0;
    int32_t armyIndex = -1;  // "army": the army record at that index
    std::string specPath;    // "spec"
};

struct EffectInfo {
    ky::Ref<AudioVisualEffectHandle> handle;
    uint32_t id = 0;
    int32_t armyIndex = -1;  // -1 when the effect has no army
    std::string specPath;    // "spec"
};

// An army's statistics counters ("stats"), sampled now.
struct ArmyStats {
    uint32_t unitsCreated = 0;         // "units_created"
    uint32_t unitsLost = 0;            // "units_lost"
    uint32_t enemyUnitsDestroyed = 0;  // "enemy_units_destroyed"
    uint32_t commandsGiven = 0;        // "commands_given"
};
