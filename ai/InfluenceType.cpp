/*
 * Converts influence categories to names and back through one table, indexed by the enum's value,
 * so that writing and parsing share the same spellings.
 */
#include "ai/InfluenceType.h"

#include <ostream>
#include <string_view>


namespace {

// Entries must stay in enum order: index 9 holds "Nuke" because InfluenceType::Nuke is 9. A
// swapped pair would still compile and mislabel both categories.
constexpr const char* kNames[kInfluenceTypeCount] = {
    "Economy", "EconomyProduction", "Commander", "Land",     "Air",         "Naval",       "Sub",         "Orbital",
    "Artillery", "Nuke",            "AntiNuke",  "AntiSurface", "AntiAir", "AntiSub",     "AntiOrbital", "AntiPlanet",
};

// Whole names only: the same length, then ASCII letters in any case.
bool equalsNoCase(ky::StringRange text, std::string_view name)
{
    return text.size() == name.size() && text.startsWithNoCase(name);
}

}  // namespace

const char* influenceTypeName(InfluenceType type)
{
    uint32_t v = static_cast<uint32_t>(type);
    return v < kInfluenceTypeCount ? kNames[v] : nullptr;
}

bool influenceTypeFromString(ky::StringRange text, InfluenceType& out)
{
    for (uint32_t i = 0; i < kInfluenceTypeCount; ++i) {
        if (equalsNoCase(text, kNames[i])) {
            out = static_cast<InfluenceType>(i);
            return true;
        }
    }
    return false;
}

std::ostream& operator<<(std::ostream& out, InfluenceType type)
{
    // All has no name, so it falls through and prints as 16.
    if (const char* name = influenceTypeName(type))
        return out << name;
    return out << static_cast<uint32_t>(type);
}
