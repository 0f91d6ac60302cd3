#include "ai/PlanetManager.h"

#include <algorithm>

#include "ai/AIBrain.h"
#include "ai/AIUnitInfo.h"
#include "history/PlanetHistory.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"

namespace {

bool hasBuildArm(const UnitSpec& spec)
{
    for (const UnitToolEntry& e : spec.tools) {
        if (e.toolSpec && e.toolSpec->tool_type == ToolType::BuildArm)
            return true;
    }
    return false;
}

void eraseId(std::vector<uint32_t>& ids, uint32_t id)
{
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

}  // namespace

PlanetManager::PlanetManager(AIBrain* brain, SimPlanet* planet)
    : brain_(brain), planet_(planet), id_(brain->takePlanetManagerId())
{
}

PlanetManager::~PlanetManager() = default;

void PlanetManager::tick(bool fullUpdate)
{
    ++ticks;
    if (fullUpdate)
        ++fullUpdates;
    // The managers that act on a full update (strategic, platoons, fabbers,
    // bases and factories) are not built yet.
}

void PlanetManager::addUnit(SimUnit* unit)
{
    AIUnitInfo& info = brain_->getUnitInfo(unit);
    info.planetManager = this;
    units_.push_back(unit->id());
    const UnitSpec* spec = unit->spec();
    if (!spec || !hasBuildArm(*spec))
        return;
    if (spec->unit_types.contains(UnitType::Mobile))
        fabbers_.push_back(unit->id());
    else if (spec->unit_types.contains(UnitType::Structure))
        factories_.push_back(unit->id());
}

void PlanetManager::removeUnit(SimUnit* unit)
{
    eraseId(units_, unit->id());
    eraseId(fabbers_, unit->id());
    eraseId(factories_, unit->id());
}

void PlanetManager::shutdown()
{
    units_.clear();
    fabbers_.clear();
    factories_.clear();
    sharedCounts.clear();
    state = kStateGone;
}

bool PlanetManager::isGone() const
{
    return state == kStateGone || planet_->planetHistory().dead.sample(brain_->world()->now());
}

bool PlanetManager::hasTerrain() const
{
    return planet_->hasTerrain();
}
