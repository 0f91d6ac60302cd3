// landingZoneRuleAllows: whether a planet source's landing-zone rule lets a
// zone be used for a game of so many players. A rule is an object with
// "min" and "max" player counts, where 0 means no bound on that side.
#pragma once

#include "ky/Json.h"

namespace qvent {

// False only for an object holding both "min" and "max" where min > 0 and
// min > players, or max > 0 and max < players; true for anything else.
bool landingZoneRuleAllows(int players, const ky::Json& rule);

}  // namespace qvent
