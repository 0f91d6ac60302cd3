// BuildCondition: the pool attack family (types 107 to 111): could the
// units waiting in the planet's pool, taken as the build item's platoon
// template would take them, attack somewhere now, or answer a call for air
// support. Each evaluation gathers the units afresh and runs a destination
// search, with a network when the type names a usable one.
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "ai/AIBrain.h"
#include "ai/BuildCondition.h"
#include "ai/BuildItem.h"
#include "ai/NeuralNetwork.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/platoons/PlatoonManager.h"
#include "ai/strategy/StrategicManager.h"
#include "ky/StringUtil.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "sim/units/SimUnit.h"
#include "specs/UnitTypeDB.h"

namespace {

// The group's spread: half each unit's horizontal diagonal, summed, over
// ceil(sqrt(n)).
float groupSpread(const std::vector<SimUnit*>& units)
{
    if (units.empty())
        return 0;
    float sum = 0;
    for (SimUnit* u : units) {
        if (const DynamicObj* body = u->dynamicObj())
            sum += 0.5f * std::sqrt(body->extents.x * body->extents.x + body->extents.y * body->extents.y);
    }
    return sum / std::ceil(std::sqrt(float(units.size())));
}

const char* networkOfType(int32_t type)
{
    switch (type) {
    case 108: return "land_attack";
    case 109: return "bomber_attack";
    case 110: return "fighter_attack";
    default: return nullptr;
    }
}

}  // namespace

bool BuildCondition::readPoolLayer(const std::string& text, int32_t& layer)
{
    worldLayerFromString(layer, text, 0);
    if (layer != 0 && layer != WL_Invalid)
        return true;
    report(ky::format("BuildCondition: world layer %s", text.c_str()), false);
    valid_ = false;
    return false;
}

bool BuildCondition::checkPoolAttack(PlanetManager* pm, BuildItem* item)
{
    const int32_t t = int32_t(type_);
    PlatoonManager* platoons = pm ? pm->platoonManager() : nullptr;
    StrategicManager* strategy = pm ? pm->strategicManager() : nullptr;
    if (!platoons || !strategy || !item)
        return false;
    std::map<int32_t, std::vector<SimUnit*>> squads;
    if (!platoons->gatherTemplateUnits(item->spec().to_build, squads))
        return false;
    std::vector<SimUnit*> group;
    for (const auto& [squad, units] : squads)
        group.insert(group.end(), units.begin(), units.end());

    if (t == 111) {
        NeuralNetwork* net = spec_.string0.empty() ? nullptr : brain->getNeuralNetwork(spec_.string0);
        if (!net || !net->isValid())
            return false;
        int32_t own = 0, theirs = 0;
        if (!readPoolLayer(spec_.string1, own) || !readPoolLayer(spec_.string2, theirs))
            return false;
        const float reach = std::max(maxWeaponRangeForUnitsForLayers(group, own), maxSightRangeForUnits(group));
        const float radius = std::max(pm->intelRadius(), reach + groupSpread(group) / 2);
        UnitTypeDB* db = brain->armyUnitTypeDB();
        const UnitSpecSet specs = db ? db->evalExpressionCached(spec_.unit_type_string0) : UnitSpecSet{};
        return strategy->findAirSupportRequest(group, radius, *net, 0.5f, specs, own, theirs) != nullptr;
    }

    int32_t first = 0;
    if (!readPoolLayer(spec_.string0, first))
        return false;
    const ky::Vec3<float>& origin = spec_.boolean ? pm->navalRallyPoint() : pm->landRallyPoint();
    IntelPosition* chosen = nullptr;
    ky::Vec3<float> destination{};
    const char* name = networkOfType(t);
    NeuralNetwork* net = name ? brain->getNeuralNetwork(name) : nullptr;
    if (net && net->isValid()) {
        int32_t second = 0;
        if (!readPoolLayer(spec_.string1, second))
            return false;
        // The second layer selects the positions' statistics (128 air).
        destination = strategy->findPlaceToAttackNeural(group, origin, *net, 0.5f, first, second, chosen, -1);
    } else {
        destination = strategy->findPlaceToAttack(group, origin, first, chosen, false);
    }
    return ky::lengthSquared(destination) > 0;
}
