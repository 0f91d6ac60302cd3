// client::ClientUnit's overlays: the ground beam up to a hovering unit and
// the rings of its orbit and itinerary. Main thread (frameUpdate).
#include <cmath>

#include "client/effects/BeamParticleGroup.h"
#include "client/effects/ParticleWorld.h"
#include "client/entities/ClientArmy.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "client/units/ClientUnit.h"
#include "client/world/RenderDomain.h"
#include "client/world/RingOverlay.h"
#include "ky/CriticalSection.h"
#include "physics/world/PhysicsWorld.h"

namespace client {

namespace {

// A planet's position in the system; the origin for an id the world does
// not know as a planet.
ky::Vec3<float> bodyPosition(const ClientWorld& world, uint32_t id)
{
    // 0xFFFFFFFF is -1 read as unsigned, the same value that marks no planet in the unit state, so
    // it is not looked up.
    const ClientPlanet* planet = id == 0xFFFFFFFFu ? nullptr : world.findPlanet(int32_t(id));
    return planet ? planet->getPosition() : ky::Vec3<float>{0, 0, 0};
}

// Multiplies each component, alpha included, when tint is set: (1, 0.5, 0, 1) with team colour
// (0.5, 1, 1, 1) gives (0.5, 0.5, 0, 1).
ky::Vec4<float> times(const ky::Vec4<float>& a, const LinearColor& c, bool tint)
{
    if (!tint)
        return a;
    return {a.x * c.r, a.y * c.g, a.z * c.b, a.w * c.a};
}

}  // namespace

// Picks which orbital offset entry the beam uses for the current viewer, or -1 for no beam. A
// result of 0 or more is certain to be a key of spec->orbitalOffsets.
int32_t ClientUnit::groundBeamViewNow() const
{
    if (!spec || spec->orbitalOffsets.empty())
        return -1;
    const UnitState& s = unitState();
    if (visibilityCode != 4 || s.health <= 0 || s.attach_parent != -1 || !isSelectable())
        return -1;
    const ClientPlanet* planet = world.findPlanet(s.planet);
    if (!planet || !planet->getPhysicsWorld())
        return -1;
    auto has = [&](OrbitalOffsetView v) { return spec->orbitalOffsets.contains(v); };
    const int32_t viewer = world.viewer.viewerArmyId;
    OrbitalOffsetView view = OrbitalOffsetView::Ally;
    // A viewer without a known army is treated like the owner. A selected unit falls back to
    // Unselected if the spec has no Selected entry, and a hostile one without an Enemy entry falls
    // back to Ally.
    if (!world.findArmy(viewer) || viewerOwns())
        view = isSelectedNow && has(OrbitalOffsetView::Selected) ? OrbitalOffsetView::Selected
                                                                 : OrbitalOffsetView::Unselected;
    else if (isHostileTo(viewer) && has(OrbitalOffsetView::Enemy))
        view = OrbitalOffsetView::Enemy;
    return has(view) ? int32_t(view) : -1;
}

// An itinerary takes precedence over the plain orbit ring. The beam comes last because its early
// returns leave the function.
void ClientUnit::updateOverlays()
{
    const UnitState& s = unitState();
    const bool scene = world.getRenderDomain() != nullptr;
    if (!s.celestial_itinerary.empty()) {
        orbitRing = nullptr;
        if (scene) {
            ky::CriticalSectionLock guard(world.sharedLock);
            // One ring for each leg. Rings that exist are kept and given a new arc, and surplus
            // ones are destroyed by the resize, which is why it happens under the lock.
            itineraryRings.resize(s.celestial_itinerary.size());
            for (size_t i = 0; i < s.celestial_itinerary.size(); ++i) {
                const OrbitalParameters& leg = s.celestial_itinerary[i];
                if (!itineraryRings[i])
                    itineraryRings[i] = std::make_unique<RingOverlay>(world, kItineraryRingColour);
                itineraryRings[i]->setArc(bodyPosition(world, leg.gravWell), bodyPosition(world, leg.targetBody),
                                          leg);
            }
        }
    } else if (orbitRing || (s.planet == -1 && scene)) {
        // A unit that was in space from the start has its ring made here.
        if (!orbitRing) {
            ky::CriticalSectionLock guard(world.sharedLock);
            orbitRing = std::make_unique<RingOverlay>(world, kOrbitRingColour);
        }
        // An orbit has no target body, so the origin is passed in its place. A ring that already
        // exists is updated here even when the unit's planet is no longer -1.
        orbitRing->setArc(bodyPosition(world, s.orbital_parameters.gravWell), {0, 0, 0}, s.orbital_parameters);
    }

    const int32_t view = groundBeamViewNow();
    // Returning before the flush is what hides the beam: nothing is written for this frame.
    if (view < 0)
        return;
    // at() cannot throw here, since groundBeamViewNow has just checked that the spec holds this
    // view.
    const OrbitalOffsetSpec& entry = spec->orbitalOffsets.at(OrbitalOffsetView(view));
    if (!entry.enabled)
        return;
    ClientPlanet* planet = world.findPlanet(s.planet);
    RenderDomain::Aspect* aspect = planet ? planet->getDefaultAspect() : nullptr;
    if (!aspect)
        return;
    // Effect and texture belong to the entry, so a change of view needs a new group. If creation
    // fails, groundBeam stays null and the next frame tries again.
    if (!groundBeam || groundBeamView != view) {
        ky::CriticalSectionLock guard(world.sharedLock);
        vorl::ParticleWorld& particles = aspect->getParticleWorld();
        groundBeam =
            particles.getBeamSystem().createGroup(particles.getTexturePool(), entry.effect, entry.texture, "");
        if (!groundBeam)
            return;
        groundBeam->uvLength = entry.uvFactor;
        groundBeamView = view;
    }
    const ky::Vec3<float> p = worldPosition();
    const ky::Vec3<float> up = p * (1.0f / (std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) + 1.1754944e-38f));
    // The offsets shorten the beam at both ends along the unit's up direction. With ground at 500,
    // the unit at 600 and offsets of 5 from the ground and 10 from the unit, it runs from 505 to
    // 590.
    const ky::Vec3<float> low = groundPoint() + up * entry.offsetFromGround, high = p - up * entry.offsetFromUnit;
    const ky::Vec4<float> cg = times(entry.colorAtGround, primaryColor, entry.useTeamColor),
                          cu = times(entry.colorAtUnit, primaryColor, entry.useTeamColor);
    // The nodes are rebuilt each frame as the unit moves, lower end first. Without the clear, the
    // pairs of earlier frames would pile up.
    groundBeam->nodes.clear();
    groundBeam->nodes.push_back({low.x, low.y, low.z, entry.scale, cg.x, cg.y, cg.z, cg.w});
    groundBeam->nodes.push_back({high.x, high.y, high.z, entry.scale, cu.x, cu.y, cu.z, cu.w});
    // This frame's records: a beam written once a frame, on the main
    // thread, draws until the next frame writes (or does not write) it.
    groundBeam->flush();
}

}  // namespace client
