/*
 * Keeps one table with the name, layers and push rank of the movement types, and turns spec texts
 * into enum values. The getters and moveTypeFromString read the same rows, so a row's place must
 * equal its MoveType value. The text readers store the default first, turn away empty and null
 * texts, then call lookup, which writes only on a match. A text that names nothing is logged and
 * leaves the default standing.
 */
#include "nav/MoveType.h"

#include <algorithm>

#include "ky/Log.h"
#include "ky/StringUtil.h"
#include "physics/WorldLayer.h"
#include "trelproto/codec/EnumText.h"

namespace {

struct MoveTypeRow {
    std::string_view name;
    int32_t layerMask;
    int32_t collisionLayers;
    int32_t pushRank;
};

// Indexed by MoveType. The last row stands for indices past the table.
constexpr MoveTypeRow kMoveTypes[] = {
    {"land-small", WL_LandHorizontal, WL_AnyLand | WL_Structure, 1},
    {"amphibious", WL_LandHorizontal | WL_Seafloor, WL_AnyGround, 1},
    {"amphibious-large", WL_LandHorizontal | WL_Seafloor, WL_AnyGround, 2},
    {"hover", WL_LandHorizontal | WL_WaterSurface, WL_LandHorizontal | WL_Structure | WL_WaterSurface, 1},
    {"hover-large", WL_LandHorizontal | WL_WaterSurface, WL_LandHorizontal | WL_Structure | WL_WaterSurface, 2},
    {"water-hover", WL_WaterSurface, WL_WaterSurface, 1},
    {"deepwater", WL_DeepWater, WL_DeepWater | WL_WaterSurface, 1},
    {"underwater", WL_DeepWater, WL_DeepWater | WL_WaterSurface, 1},
    {"air", WL_Air, WL_Air | WL_AnyGround, 1},
    {"orbital", WL_Orbital, WL_Orbital | WL_AnyGround, 1},
    {"", 0, 0, 0},
};
constexpr uint32_t kLastRow = uint32_t(std::size(kMoveTypes)) - 1;
// Orbital is 9, so the empty row must sit at index 10; a row added or dropped alone does not
// compile. The order of the rows is not checked.
static_assert(kLastRow == uint32_t(MoveType::Orbital) + 1);

// Clamping makes an index of 200 read row 10, which gives zeros instead of a read past the table.
const MoveTypeRow& row(uint32_t moveType) { return kMoveTypes[std::min(moveType, kLastRow)]; }

// A prefix test, so "nullable" counts as null too; a text shorter than four characters just
// compares unequal.
bool startsWithNull(std::string_view text) { return text.substr(0, 4) == "null"; }

// text, message, '"', the text escaped, closing
void logInvalid(std::string_view text, const char* message, const char* closing)
{
    ky::LogPrinter line(ky::LOG_Error);
    line.stream() << text << message;
    ky::writeEscaped(line.stream(), text);
    line.stream() << closing;
}

template <class E>
bool lookup(std::string_view text, const trelproto::EnumTextEntry* entries, size_t count, E& out)
{
    int32_t v;
    if (!trelproto::enumFromText(text, {}, entries, count, v))
        return false;
    // The cast checks no range, so the entries must hold only values of E.
    out = E(v);
    return true;
}

}  // namespace

int32_t moveTypeLayerMask(uint32_t moveType) { return row(moveType).layerMask; }
int32_t moveTypeCollisionLayers(uint32_t moveType) { return row(moveType).collisionLayers; }
int32_t moveTypePushRank(uint32_t moveType) { return row(moveType).pushRank; }

namespace nav {

bool moveTypeFromString(MoveType& out, std::string_view text, MoveType def)
{
    out = def;
    if (text.empty() || text == "null")
        return false;
    // Stops before the last row, whose empty name is no type. Each row is wrapped as a one-entry
    // list with its index as the value, so the names need no second table.
    for (uint32_t i = 0; i < kLastRow; ++i) {
        trelproto::EnumTextEntry entry{kMoveTypes[i].name, int32_t(i)};
        if (lookup(text, &entry, 1, out))
            return true;
    }
    logInvalid(text, ": invalid movement type \"", "\"");
    return false;
}

bool groupPreferenceFromString(GroupPreference& out, std::string_view text)
{
    static constexpr trelproto::EnumTextEntry kNames[] = {{"front", 2}, {"back", 1}};
    out = GroupPreference::None;
    if (text.empty() || startsWithNull(text))
        return false;
    if (!lookup(text, kNames, std::size(kNames), out))
        logInvalid(text, ": invalid Group Preference \"", "\"");
    return true;
}

bool interPlanetaryMoveTypeFromString(InterPlanetaryMoveType& out, std::string_view text,
                                      InterPlanetaryMoveType def)
{
    static constexpr trelproto::EnumTextEntry kNames[] = {{"none", 0}, {"gravwell", 1}, {"system", 2}};
    out = def;
    if (text.empty() || startsWithNull(text))
        return false;
    if (!lookup(text, kNames, std::size(kNames), out))
        logInvalid(text, ": invalid interplanetary move type \"", "\"");
    return true;
}

void goalBehaviorFromString(GoalBehavior& out, std::string_view text, GoalBehavior def)
{
    static constexpr trelproto::EnumTextEntry kNames[] = {{"point", 0}, {"follow", 1}, {"line", 2}, {"circle", 3}};
    out = def;
    if (text.empty() || text == "null")
        return;
    // With no return value, a caller cannot tell the default from a parsed behavior; only the log
    // shows a bad text.
    if (!lookup(text, kNames, std::size(kNames), out))
        logInvalid(text, ": invalid goal behavior [", "]");
}

}  // namespace nav
