#include "sim/entities/SimDynamicBrush.h"

#include <limits>

#include "history/DynamicBrushHistory.h"
#include "planet/PlanetBuilder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/world/SimWorld.h"

ky::Ref<SimDynamicBrush> SimDynamicBrush::createFromHistory(SimWorld* world,
                                                            std::unique_ptr<DynamicBrushHistory> history)
{
    ky::Ref<SimDynamicBrush> b(new SimDynamicBrush(world, std::move(history)));
    if (SimPlanet* planet = world->getPlanet(b->brushHistory().planet))
        b->attachToPlanet(planet);
    return b;
}

SimDynamicBrush::SimDynamicBrush(SimWorld* world, std::unique_ptr<DynamicBrushHistory> history)
    : SimEntity(world, std::move(history))
{
}

DynamicBrushHistory& SimDynamicBrush::brushHistory() const { return static_cast<DynamicBrushHistory&>(*history()); }

void SimDynamicBrush::attachToPlanet(SimPlanet* planet)
{
    const DynamicBrushHistory& h = brushHistory();
    // Activation times beyond the signed range stand at the end of time.
    const int32_t t = h.activationTime > uint32_t(std::numeric_limits<int32_t>::max())
                          ? std::numeric_limits<int32_t>::max()
                          : int32_t(h.activationTime);
    if (planet->preparedThrough >= t)
        planet->preparedThrough = -1;
    if (planet->appliedThrough >= t)
        planet->appliedThrough = -1;
    planet->brushTimeline.emplace(t, ky::Ref<SimDynamicBrush>(this));
    if (PlanetBuilder* builder = planet->builder())
        builder->addDynamicBrush(t, h.specid, int32_t(h.projection), int32_t(h.operation), h.transform);
}
