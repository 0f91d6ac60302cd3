// SimRebuild: what the Sim's rebuilding of a loaded game and its console
// entry points decide on their own: which loaded histories become entities,
// and the reading of the "sim createunit" command's JSON argument. The Sim's
// functions themselves are in SimRebuild.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/Quat.h"
#include "ky/Vec.h"

class EntityHistory;

// A loaded history becomes an entity when it is alive at `now`: no retire
// time, or one still to come (an effect, a ping or a decal that lives on and
// then retires as it would have).
bool rebuildsHistory(const EntityHistory& history, int32_t now);

// The "sim createunit" command's values, with the defaults of missing keys.
struct CreateUnitCommand {
    uint32_t planet = 0;
    uint32_t army = 0;
    std::string what = "null";
    ky::Vec3<float> location{0, 0, 0};
    ky::Quat<float> orientation{0, 0, 0, 1};
};

// Reads `args` = {"createunit" (any case), one JSON object}. False with
// `error` set for another word, a missing or extra argument, a second
// argument that is not a JSON object, ids that are not whole numbers in the
// 32-bit range, and a location or orientation that is not finite.
bool parseCreateUnitCommand(const std::vector<std::string>& args, CreateUnitCommand& out, std::string* error);
