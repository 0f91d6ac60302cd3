/*
 * Rebuilds a terrain brush from its history and files it with the planet that the history names.
 * Every value is checked before the planet is touched, so a refused brush leaves the timeline, the
 * progress marks and the builder as they were. The progress marks are then set back where needed,
 * and the builder receives the same values that were checked.
 */
#include "sim/entities/SimDynamicBrush.h"

#include <cmath>
#include <limits>
#include <string>

#include "history/DynamicBrushHistory.h"
#include "ky/Log.h"
#include "planet/PlanetBuilder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/world/SimWorld.h"

ky::Ref<SimDynamicBrush> SimDynamicBrush::createFromHistory(SimWorld* world,
                                                            std::unique_ptr<DynamicBrushHistory> history)
{
    ky::Ref<SimDynamicBrush> b(new SimDynamicBrush(world, std::move(history)));
    // With no such planet, or after a refusal, the brush is still returned as an entity; it just
    // has no effect on terrain.
    if (SimPlanet* planet = world->getPlanet(b->brushHistory().planet))
        b->attachToPlanet(planet);
    return b;
}

SimDynamicBrush::SimDynamicBrush(SimWorld* world, std::unique_ptr<DynamicBrushHistory> history)
    : SimEntity(world, std::move(history))
{
}

DynamicBrushHistory& SimDynamicBrush::brushHistory() const { return static_cast<DynamicBrushHistory&>(*history()); }

std::string SimDynamicBrush::refusal() const
{
    const DynamicBrushHistory& h = brushHistory();
    // The history's time is unsigned while the sim's is signed. 2147483647 passes; 4294967295
    // would turn into -1 in the cast that attachToPlanet makes, so it is refused here.
    if (h.activationTime > uint32_t(std::numeric_limits<int32_t>::max()))
        return "activation time " + std::to_string(h.activationTime) + " lies beyond the sim's times";
    // The value is compared as an integer because a loaded history can hold a number that no
    // enumerator has. The test relies on None being the lowest and LongitudePinch the highest
    // projection.
    const int32_t projection = int32_t(h.projection);
    if (projection < int32_t(trelproto::BrushProjection::None) || projection > int32_t(trelproto::BrushProjection::LongitudePinch))
        return "projection " + std::to_string(projection) + " names no projection";
    // Add and Base bound the range in the same way, so an operation added outside them would be
    // refused.
    const int32_t operation = int32_t(h.operation);
    if (operation < int32_t(trelproto::BrushOp::Add) || operation > int32_t(trelproto::BrushOp::Base))
        return "operation " + std::to_string(operation) + " names no operation";
    for (float v : h.transform.m)
        if (!std::isfinite(v))
            return "its transform is not finite";
    if (h.specid.empty())
        return "it names no brush spec";
    return {};
}

bool SimDynamicBrush::attachToPlanet(SimPlanet* planet)
{
    const DynamicBrushHistory& h = brushHistory();
    if (const std::string why = refusal(); !why.empty()) {
        KY_LOG(Error) << "SimDynamicBrush [" << id() << "] is not applied to planet [" << planet->id()
                      << "]: " << why;
        return false;
    }
    // Work already done up to or past the activation time lacks this brush, so its mark drops to
    // -1. For a brush at 300, a mark of 500 or 300 is reset and one of 200 stays.
    const int32_t t = int32_t(h.activationTime);
    if (planet->preparedThrough >= t)
        planet->preparedThrough = -1;
    if (planet->appliedThrough >= t)
        planet->appliedThrough = -1;
    planet->brushTimeline.emplace(t, ky::Ref<SimDynamicBrush>(this));
    // A planet without a builder still files the brush in its timeline, and the call still counts
    // as a success.
    if (PlanetBuilder* builder = planet->builder())
        builder->addDynamicBrush(t, h.specid, int32_t(h.projection), int32_t(h.operation), h.transform);
    return true;
}
