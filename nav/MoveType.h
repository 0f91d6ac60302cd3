// Movement types and the small enumerations of movement data, with their
// text readers. Mover specs, cost stamp specs and the navigation spec read
// them; a text matches a name whole and in any letter case.
#pragma once

#include <cstdint>
#include <string_view>

// Values 0 to 7 move on the ground and own a per-voxel entry each; Air and
// Orbital move freely and never use voxels.
enum class MoveType : uint8_t {
    LandSmall = 0,
    Amphibious = 1,
    AmphibiousLarge = 2,
    Hover = 3,
    HoverLarge = 4,
    WaterHover = 5,
    Deepwater = 6,
    Underwater = 7,
    Air = 8,
    Orbital = 9,
};

// Per movement type (an index above 10 reads entry 10, which is all zero):
// the world layer a mover lives on, every layer its body may touch, and the
// push rank of its body (the lower rank is pushed).
int32_t moveTypeLayerMask(uint32_t moveType);
int32_t moveTypeCollisionLayers(uint32_t moveType);
int32_t moveTypePushRank(uint32_t moveType);

namespace nav {

enum class GroupPreference : int32_t { None = 0, Back = 1, Front = 2 };

enum class InterPlanetaryMoveType : int32_t { None = 0, GravWell = 1, System = 2 };

// What an agent does at its goal: stop, keep following, fly through and come
// back, or circle it.
enum class GoalBehavior : uint8_t { Point = 0, Follow = 1, Line = 2, Circle = 3 };

// "land-small" ... "orbital". Empty or "null": `def`, false, silent. A text
// naming nothing is logged at ERROR and gives `def` and false.
bool moveTypeFromString(MoveType& out, std::string_view text, MoveType def);
// "front", "back". Empty or beginning with "null": None and false. A text
// naming nothing is logged, gives None and still returns true.
bool groupPreferenceFromString(GroupPreference& out, std::string_view text);
// "none", "gravwell", "system". Empty or beginning with "null": `def`, false.
// A text naming nothing is logged, gives `def` and returns true.
bool interPlanetaryMoveTypeFromString(InterPlanetaryMoveType& out, std::string_view text,
                                      InterPlanetaryMoveType def);
// "point", "follow", "line", "circle". Empty or "null" gives `def`; a text
// naming nothing is logged and gives `def`.
void goalBehaviorFromString(GoalBehavior& out, std::string_view text, GoalBehavior def);

}  // namespace nav
