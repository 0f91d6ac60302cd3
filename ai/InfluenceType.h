// InfluenceType: the sixteen categories of AI influence (threat) that the
// influence maps, the spec evaluation, placement rules and build conditions
// share, with their names as files and logs write them.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "ky/StringRange.h"

enum class InfluenceType : uint32_t {
    Economy = 0,
    EconomyProduction = 1,
    Commander = 2,
    Land = 3,
    Air = 4,
    Naval = 5,
    Sub = 6,
    Orbital = 7,
    Artillery = 8,
    Nuke = 9,
    AntiNuke = 10,
    AntiSurface = 11,
    AntiAir = 12,
    AntiSub = 13,
    AntiOrbital = 14,
    AntiPlanet = 15,
    // Not a category: queries take it as the sum of all sixteen.
    All = 16,
};

inline constexpr uint32_t kInfluenceTypeCount = 16;

// The name of a category; null for All and anything beyond.
const char* influenceTypeName(InfluenceType type);
// Whole, case-insensitive match against the sixteen names; on a match stores
// the value and returns true, else leaves `out` alone. No prefix matches.
bool influenceTypeFromString(ky::StringRange text, InfluenceType& out);
// The name, or the decimal value for anything that is not a category.
std::ostream& operator<<(std::ostream& out, InfluenceType type);
