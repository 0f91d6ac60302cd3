#include "sim/units/SimBlip.h"

#include <cmath>

#include "history/BlipHistory.h"
#include "sim/world/SimWorld.h"

namespace {

bool finite(const ky::Vec3<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

ky::Ref<SimBlip> SimBlip::create(SimWorld* world, uint32_t observableArmyId, uint32_t observerArmyId,
                                 int32_t planetId, const ky::Vec3<float>& position, int32_t t)
{
    auto history = std::make_unique<BlipHistory>(world->historyWorld, world->nextEntityId(), t, observableArmyId,
                                                 observerArmyId);
    ky::Ref<SimBlip> blip(new SimBlip(world, std::move(history)));
    BlipHistory& h = blip->blipHistory();
    h.planet.appendStep(&h, kPlanetMask, t, planetId);
    h.pos.appendImpulse(&h, kPosMask, t, position);
    return blip;
}

ky::Ref<SimBlip> SimBlip::createFromHistory(SimWorld* world, std::unique_ptr<BlipHistory> history)
{
    return ky::Ref<SimBlip>(new SimBlip(world, std::move(history)));
}

SimBlip::SimBlip(SimWorld* world, std::unique_ptr<BlipHistory> history) : SimEntity(world, std::move(history)) {}

BlipHistory& SimBlip::blipHistory() const { return static_cast<BlipHistory&>(*history()); }

void SimBlip::setPlanetAndPosition(int32_t planetId, const ky::Vec3<float>& position, int32_t t)
{
    BlipHistory& h = blipHistory();
    h.planet.appendStep(&h, kPlanetMask, t, planetId);
    if (h.pos.empty()) {
        h.pos.appendImpulse(&h, kPosMask, t, position);
        return;
    }
    const auto& last = h.pos.back();
    // Curves blend keys as f * next + (1 - f) * previous. A glide to the
    // parked (infinite) position would read NaN at its start (0 * inf), so
    // parking is a jump. A glide from the parked position reads infinity up to
    // its end and the new position there: the blip reappears at once. A jump
    // out of it instead would hold a second infinite key and read NaN at the
    // parking time.
    if (last.time == t || !finite(position))
        h.pos.appendImpulse(&h, kPosMask, t, position);
    else
        h.pos.appendSegment(&h, kPosMask, last.time, last.value, t, position);
}
