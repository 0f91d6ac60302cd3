/*
 * Runs planet queries and changes on "SimThread" for callers that wait: hit tests against the
 * collision geometry, generation of metal spots, feature searches and the navigation debug
 * drawing. Methods that need the planet test planet_ inside the task, because takeEntity may have
 * emptied it, and then leave empty or default results. Both metal spot generators also request a
 * history copy after changing the planet. The debug drawing object is created here but owned by
 * the caller, who passes it back in for updates and input.
 */
#include "server/handles/PlanetHandleImpl.h"

#include <utility>

#include "history/EntityHistory.h"
#include "ky/Probe.h"
#include "nav/debug/NavDebugDraw.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/PhysicsWorld.h"
#include "server/game/GameServerImpl.h"
#include "server/handles/EntityInfo.h"
#include "sim/features/SimFeature.h"
#include "sim/planets/SimPlanet.h"
#include "sim/world/Sim.h"
#include "vorl/geometry/Ray.h"
#include "vorl/geometry/Sphere.h"

namespace {

// A mask naming layer 0x20 tests layer 0x40 as well.
constexpr uint32_t kPairedLayer = 0x20;
constexpr uint32_t kPairedLayerAlso = 0x40;
// Features this close to the centre are placeholders, not on the surface.
constexpr float kMinFeatureRadius = 10.0f;

// The widening goes one way: 0x20 becomes 0x60 and 0x21 becomes 0x61, but 0x40 alone stays 0x40.
uint32_t widenMask(uint32_t mask) { return (mask & kPairedLayer) ? (mask | kPairedLayerAlso) : mask; }

// Null when the planet has no physics world or that world has no geometry; both hit tests treat
// this as a miss. The pointer carries no ownership, so it is used only within the task that
// fetched it.
CollisionGeometry* geometryOf(SimPlanet& planet)
{
    PhysicsWorld* physics = planet.physics();
    return physics ? physics->collisionGeometry.get() : nullptr;
}

}  // namespace

PlanetHandleImpl::PlanetHandleImpl(GameServerImpl* server, SimPlanet* planet)
    : SimHandleBase<PlanetHandle>(server), id(planet->id()), config(planet->config()), planet_(planet)
{
}

PlanetHandleImpl::~PlanetHandleImpl() = default;

// The planet is referenced by the local before the member is cleared, so the hand-over never drops
// its count to zero.
ky::Ref<ky::Counted> PlanetHandleImpl::takeEntity()
{
    ky::Ref<ky::Counted> entity(planet_.get());
    planet_ = nullptr;
    return entity;
}

void PlanetHandleImpl::getInfo(PlanetInfo& info)
{
    static const uint32_t zone = probe::registerZoneName("PlanetHandleImpl::getInfo");
    // Handle and id come from the handle itself, so a detached planet still fills them.
    assignHandle<PlanetHandle>(info.handle, this);
    info.id = id;
    // Returns once every task posted before it has run.
    callOnSim(zone, "PlanetHandleImpl::getInfo", kScenarioScope, [](Sim&) {});
}

// Returns the mesh hit, or null for a miss, a detached planet or absent geometry. The three output
// pointers may each be null, and they are written only on a hit, so callers must test the returned
// mesh before reading them.
ky::Ref<CollisionMesh> PlanetHandleImpl::rayHitTest(const ky::Ray& ray, uint32_t layerMask, bool requireFlag1,
                                                    ky::Vec3<float>* hitPoint, float* hitDistance,
                                                    const CollisionTriangle** hitTriangle)
{
    static const uint32_t zone = probe::registerZoneName("PlanetHandleImpl::rayHitTest");
    ky::Ref<CollisionMesh> mesh;
    callOnSim(zone, "PlanetHandleImpl::rayHitTest", kScenarioScope, [&](Sim&) {
        CollisionGeometry* geometry = planet_ ? geometryOf(*planet_) : nullptr;
        if (!geometry)
            return;
        const RayHitResult hit = geometry->rayHitTest(ray, int32_t(widenMask(layerMask)), false, requireFlag1);
        if (!hit.mesh)
            return;
        mesh = hit.mesh;
        if (hitDistance)
            *hitDistance = hit.distance;
        // The distance counts in lengths of ray.direction, so it is a world distance only for a
        // unit direction. From origin (0, 0, 10) along (0, 0, -1), a distance of 4 gives the point
        // (0, 0, 6).
        if (hitPoint)
            *hitPoint = ray.origin + ray.direction * hit.distance;
        if (hitTriangle)
            *hitTriangle = hit.triangle;
    });
    return mesh;
}

// The bounded counterpart of rayHitTest, with the same mask widening and the same rule that
// outputs are written only on a hit. The hit point comes straight from the geometry's result, and
// no distance is reported.
ky::Ref<CollisionMesh> PlanetHandleImpl::segHitTest(const ky::Vec3<float>& start, const ky::Vec3<float>& end,
                                                    uint32_t layerMask, bool requireFlag1, ky::Vec3<float>* hitPoint,
                                                    const CollisionTriangle** hitTriangle)
{
    static const uint32_t zone = probe::registerZoneName("PlanetHandleImpl::segHitTest");
    ky::Ref<CollisionMesh> mesh;
    const CollisionSegment segment{start, end};
    callOnSim(zone, "PlanetHandleImpl::segHitTest", kScenarioScope, [&](Sim&) {
        CollisionGeometry* geometry = planet_ ? geometryOf(*planet_) : nullptr;
        if (!geometry)
            return;
        const SegmentHitResult hit =
            geometry->segmentHitTest(segment, int32_t(widenMask(layerMask)), false, requireFlag1);
        if (!hit.mesh)
            return;
        // The counted reference is taken inside the task and returned, so the mesh outlives the
        // query even if the geometry lets go of it. The triangle is passed out as a bare pointer
        // without a count of its own.
        mesh = hit.mesh;
        if (hitPoint)
            *hitPoint = hit.point;
        if (hitTriangle)
            *hitTriangle = hit.triangle;
    });
    return mesh;
}

void PlanetHandleImpl::generateMetalSpots()
{
    static const uint32_t zone = probe::registerZoneName("PlanetHandleImpl::generateMetalSpots");
    GameServerImpl* s = server();
    callOnSim(zone, "PlanetHandleImpl::generateMetalSpots", kScenarioScope, [&](Sim&) {
        if (!planet_)
            return;
        // Generation comes before the copy request, so that the requested copy can include the new
        // spots.
        planet_->generateMetalSpots();
        // Only posts: the spots reach the copies also while the sim is paused.
        s->requestHistoryCopy();
    });
}

void PlanetHandleImpl::generateMetalSpotsAndStartLocations(std::vector<ky::Vec3<float>>& out, float& radius,
                                                           float spacing, int32_t groupCount, int32_t maxPerGroup,
                                                           bool forceRandom)
{
    static const uint32_t zone = probe::registerZoneName("PlanetHandleImpl::generateMetalSpotsAndStartLocations");
    // Cleared before the trip, so a detached planet yields an empty list and not the caller's old
    // contents; radius then keeps its value.
    out.clear();
    GameServerImpl* s = server();
    callOnSim(zone, "PlanetHandleImpl::generateMetalSpotsAndStartLocations", kScenarioScope, [&](Sim&) {
        if (!planet_)
            return;
        // The planet takes these arguments in another order than this method: the counts first,
        // then spacing, then radius. Spacing and radius share a type, as do the two counts, so the
        // compiler would not catch a swap. radius is passed on as the caller's own variable.
        out = planet_->generateMetalSpotsAndStartLocations(groupCount, maxPerGroup, spacing, radius, forceRandom);
        s->requestHistoryCopy();
    });
}

// Appends the position of each feature the tree yields for typeMask. Unlike getFeaturesInSphere it
// does not filter by distance from the centre, so placeholders are listed too.
void PlanetHandleImpl::getAllFeatures(std::vector<ky::Vec3<float>>& out, uint32_t typeMask)
{
    static const uint32_t zone = probe::registerZoneName("PlanetHandleImpl::getAllFeatures");
    out.clear();
    callOnSim(zone, "PlanetHandleImpl::getAllFeatures", kScenarioScope, [&](Sim&) {
        if (!planet_)
            return;
        // The tree counts the walk as an enumeration, also when it throws.
        planet_->featureTree.forEach(typeMask, [&out](SimFeature* feature) {
            // Positions are copied out, so the caller holds no pointers to features once the task
            // ends.
            out.push_back(feature->position());
            return true;
        });
    });
}

void PlanetHandleImpl::getFeaturesInSphere(const ky::Sphere& sphere, std::vector<ky::Vec3<float>>& out,
                                           uint32_t typeMask)
{
    static const uint32_t zone = probe::registerZoneName("PlanetHandleImpl::getFeaturesInSphere");
    out.clear();
    callOnSim(zone, "PlanetHandleImpl::getFeaturesInSphere", kScenarioScope, [&](Sim&) {
        if (!planet_)
            return;
        planet_->featureTree.querySphere(
            sphere,
            [&out](SimFeature* feature) {
                const ky::Vec3<float>& p = feature->position();
                // The comparison is strict and measures from the planet's centre, not the
                // sphere's: a feature at radius 10 is dropped, one at 10.5 is kept, however large
                // the query sphere is.
                if (ky::length(p) > kMinFeatureRadius)
                    out.push_back(p);
                return true;
            },
            typeMask);
    });
}

// Constructs the drawing object on "SimThread" and hands ownership to the caller. The planet is
// not consulted, so this does not depend on planet_ being set.
std::unique_ptr<NavDebugDraw> PlanetHandleImpl::createNavDebug(vorl::ren::Scene* scene)
{
    static const uint32_t zone = probe::registerZoneName("PlanetHandleImpl::createNavDebug");
    static constexpr const char* kScope = "navdebug create";
    std::unique_ptr<NavDebugDraw> draw;
    callOnSim(zone, "PlanetHandleImpl::createNavDebug", kScope,
              [&](Sim&) { draw = std::make_unique<NavDebugDraw>(scene); });
    return draw;
}

void PlanetHandleImpl::updateNavDebug(NavDebugDraw& draw, float elapsedSeconds)
{
    static const uint32_t zone = probe::registerZoneName("PlanetHandleImpl::updateNavDebug");
    static constexpr const char* kScope = "navdebug update";
    callOnSim(zone, "PlanetHandleImpl::updateNavDebug", kScope, [&](Sim&) {
        // The drawing reads the planet's navigation world, so the update has to run where the sim
        // cannot change it meanwhile. Without a planet the drawing keeps its last state.
        if (planet_)
            draw.update(planet_->navWorld(), elapsedSeconds);
    });
}

bool PlanetHandleImpl::dispatchNavDebug(NavDebugDraw& draw, const vorl::UIEvent& event,
                                        const NavDebugRay& ray)
{
    static const uint32_t zone = probe::registerZoneName("PlanetHandleImpl::dispatchNavDebug");
    static constexpr const char* kScope = "navdebug dispatch";
    // Stays false unless the drawing reports that it consumed the event. Input goes to the drawing
    // on the same thread as its updates, so the two do not overlap, and the planet is not needed.
    bool handled = false;
    callOnSim(zone, "PlanetHandleImpl::dispatchNavDebug", kScope,
              [&](Sim&) { handled = draw.handleInput(event, ray); });
    return handled;
}
