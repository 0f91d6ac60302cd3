// The script-facing handles of the sim's entities: counted references that
// the scripts (and the server program's debug view) keep to one planet,
// army, player, unit, audio-visual effect or AI brain each. Only the game
// server hands them out (GameServer's script-facing operations); their
// implementations are in SimHandleImpl.h, PlanetHandleImpl.h and
// EntityHandleImpls.h.
//
// Threads: any thread but "SimThread". An operation marked "waits" posts its
// work to "SimThread" and returns once it ran there, between two ticks; one
// called on "SimThread" itself could never return and is fatal. "Direct"
// operations read values fixed at the entity's birth on the calling thread.
//
// Lifetime: a handle keeps its entity object alive while it is attached.
// When the sim shuts down (or the server goes), every live handle is
// detached: it lets go of its entity and answers from then on as a handle of
// nothing (ids still read, "waits" operations return at once with the empty
// answer: false, null, an empty list, a record with only its handle and id).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ky/Counted.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "ky/Vec.h"

class CollisionMesh;
struct AIStartLocation;
struct ArmyInfo;
struct ArmyStats;
struct CollisionTriangle;
struct EffectInfo;
struct PlanetConfig;
struct PlanetInfo;
struct PlayerInfo;
struct UnitInfo;
namespace ky {
struct Ray;
struct Sphere;
}  // namespace ky
class NavDebugDraw;
struct NavDebugRay;
namespace vorl {
struct UIEvent;
namespace ren { class Scene; }
}  // namespace vorl

class PlanetHandle : public ky::Counted {
public:
    // The planet's entity id; direct.
    virtual uint32_t getId() = 0;
    // The configuration the planet was built from, copied when the handle
    // was made: valid for as long as the handle lives; direct.
    virtual const PlanetConfig* getPlanetConfig() = 0;
    // Sets the record's handle (to this one) and id, then waits until every
    // task posted to "SimThread" before the call has run.
    virtual void getInfo(PlanetInfo& info) = 0;
    // The nearest mesh of the planet's collision geometry that the ray hits
    // (facing triangles only) among the layers of `layerMask` (0x20 also
    // tests 0x40), with mesh flag 1 when `requireFlag1`; null without a hit.
    // Through the pointers (each may be null): the hit distance in units of
    // the direction, and on a hit the point and the triangle, which stays
    // valid while the mesh is held. An empty mask logs a WARN and gives null.
    // Waits.
    virtual ky::Ref<CollisionMesh> rayHitTest(const ky::Ray& ray, uint32_t layerMask, bool requireFlag1,
                                              ky::Vec3<float>* hitPoint, float* hitDistance,
                                              const CollisionTriangle** hitTriangle) = 0;
    // The same for the segment from `start` to `end`; no distance. Waits.
    virtual ky::Ref<CollisionMesh> segHitTest(const ky::Vec3<float>& start, const ky::Vec3<float>& end,
                                              uint32_t layerMask, bool requireFlag1, ky::Vec3<float>* hitPoint,
                                              const CollisionTriangle** hitTriangle) = 0;
    // Places the metal spots and posts a history copy, so that they reach
    // the clients also while the sim is paused. Waits.
    virtual void generateMetalSpots() = 0;
    // Start locations for `groupCount` armies, up to `maxPerGroup` each,
    // `spacing` apart, then the metal spots; `radius` is the zone radius in
    // and what the planet shrank it to out. `out` is cleared first. Waits.
    virtual void generateMetalSpotsAndStartLocations(std::vector<ky::Vec3<float>>& out, float& radius,
                                                     float spacing, int32_t groupCount, int32_t maxPerGroup,
                                                     bool forceRandom) = 0;
    // The positions of the planet's features whose type mask meets
    // `typeMask`, in the feature tree's order; `out` is cleared first. Waits.
    virtual void getAllFeatures(std::vector<ky::Vec3<float>>& out, uint32_t typeMask) = 0;
    // The same within the sphere, leaving out features within 10 of the
    // planet's centre. Waits.
    virtual void getFeaturesInSphere(const ky::Sphere& sphere, std::vector<ky::Vec3<float>>& out,
                                     uint32_t typeMask) = 0;
    // The navigation debug drawer over the scene, made on "SimThread"; the
    // caller owns it. Null once detached. Waits. These three wait for their
    // caller, the server window's debug view, which is not built yet.
    virtual std::unique_ptr<NavDebugDraw> createNavDebug(vorl::ren::Scene* scene) = 0;
    // One frame of the drawer over the planet's navigation world. Waits.
    virtual void updateNavDebug(NavDebugDraw& draw, float elapsedSeconds) = 0;
    // Hands the drawer an input event with the pick ray; true when it took
    // the event. Waits.
    virtual bool dispatchNavDebug(NavDebugDraw& draw, const vorl::UIEvent& event,
                                  const NavDebugRay& ray) = 0;
};

class ArmyHandle : public ky::Counted {
public:
    // The army's entity id and its index (armies the sim had before it); direct.
    virtual uint32_t getId() = 0;
    virtual uint32_t getIndex() = 0;
    // The army's "defeated" curve now. Waits.
    virtual bool isDefeated() = 0;
    // Posts the defeat and returns: the curve reads true from now, and every
    // other AI army hears of it once at its brain's next tick. A later
    // operation of the same caller sees it, since tasks run in posting order.
    virtual void setDefeated() = 0;
    // The army's record: handle, id, name, colours, spec tag, alliance group
    // 0 and economy rate (waits), then whether a brain plays it, its
    // personality and its AI handle (under the server's mutex).
    virtual void getInfo(ArmyInfo& info) = 0;
    // The four statistics counters now. Waits.
    virtual void getStats(ArmyStats& stats) = 0;
};

class PlayerHandle : public ky::Counted {
public:
    virtual uint32_t getId() = 0;  // direct
    // Handle and id direct, then waits for the name and the index of the
    // player's army (-1 for none).
    virtual void getInfo(PlayerInfo& info) = 0;
};

class UnitHandle : public ky::Counted {
public:
    virtual uint32_t getId() = 0;  // direct
    // The unit's dead flag. Waits.
    virtual bool isDead() = 0;
    // Whether the unit's spec has the unit type of that name (an optional
    // "UNITTYPE_" prefix, any letter case); false for a name that names no
    // type. Direct: a unit's spec never changes.
    virtual bool isUnitType(ky::StringRange typeName) = 0;
    // Handle, id, army index and spec path. Waits.
    virtual void getInfo(UnitInfo& info) = 0;
};

class AudioVisualEffectHandle : public ky::Counted {
public:
    virtual uint32_t getId() = 0;  // direct
    // Handle, id, army index (-1 without an army) and spec path. Waits.
    virtual void getInfo(EffectInfo& info) = 0;
};

class AIHandle : public ky::Counted {
public:
    // The entity id of the army the brain plays; direct.
    virtual uint32_t getArmyId() = 0;
    // The brain's choice among the candidates (at least one): `out` is set
    // to the first candidate, then to the whole candidate the brain returns
    // (left at the first when it returns none). Waits.
    virtual void chooseStartLocation(AIStartLocation& out, const std::vector<AIStartLocation>& candidates) = 0;
};
