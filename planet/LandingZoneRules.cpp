/*
 * Tests a player count against a rule's bounds, both inclusive: with min 2 and max 4, 4 players
 * pass and 5 do not.
 */
#include "planet/LandingZoneRules.h"

namespace qvent {

bool landingZoneRuleAllows(int players, const ky::Json& rule)
{
    if (rule.type() != ky::Json::TYPE_Object || !rule.has("min") || !rule.has("max"))
        return true;
    const double min = rule.get("min").toNumber(0);
    const double max = rule.get("max").toNumber(0);
    if (min > 0 && min > players)
        return false;
    if (max > 0 && max < players)
        return false;
    return true;
}

}  // namespace qvent
