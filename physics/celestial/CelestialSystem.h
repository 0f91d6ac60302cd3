// CelestialSystem: the orbital layer of one game's solar system. It holds the
// bodies in insertion order (the first is the sun, fixed at the origin),
// chooses and validates their gravity wells, advances every orbit once per
// sim tick ("starSystem" phase), warns heavy bodies whose spheres touch, and
// restores orbits after a load, wells before their satellites.
//
// Celestial time (mTime, seconds) runs at 0.8 of sim time. It is derived
// from the sim's integer milliseconds at every tick, never summed up tick by
// tick, so a long game keeps its clock and a 1 s tick lands where ten 100 ms
// ticks do. Sim thread only; no locks. Iteration is always in list order, so
// runs repeat.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "ky/DListItem.h"
#include "ky/Vec.h"
#include "physics/celestial/CelestialBody.h"

class CelestialSystem {
public:
    // Seeds the spin draw of the body with this id and the repair offset of
    // its orbit when it lands on the sun. The owner gives a source keyed by
    // the id, so that a game replays and a body rebuilt from its history
    // draws what it drew when it was first added, whatever else was drawn in
    // between; the default is the calendar time in seconds.
    using SeedSource = std::function<uint32_t(int32_t bodyId)>;

    // timeMs: the sim time the system starts at, in milliseconds.
    explicit CelestialSystem(int32_t timeMs, SeedSource seeds = {});
    ~CelestialSystem();
    CelestialSystem(const CelestialSystem&) = delete;
    CelestialSystem& operator=(const CelestialSystem&) = delete;

    // The first body added becomes the sun (fixed, no well). The caller keeps
    // the pointer; the system frees the body in removeBody (or at its end).
    CelestialBody* addBody(int32_t id, const ky::Vec3<float>& position, const ky::Vec3<float>& velocity,
                           float weight, float radius, bool rebuildWells);
    // For owners restoring a body from its history: links one they built.
    void appendBody(CelestialBody* body);
    void removeBody(CelestialBody* body, int32_t time);
    CelestialBody* findGravWell(const CelestialBody& body) const;
    void chooseGravWell(CelestialBody& body);
    void reassignGravWells();
    CelestialBody* sun() const;
    // The first body in list order with this id, or null.
    CelestialBody* findBody(int32_t id) const;
    // The "starSystem" phase; t0 and t1 in sim milliseconds.
    void tick(int32_t t0, int32_t t1);
    // Restores the heavy bodies restoreOrbitState queued, wells first.
    // Throws std::runtime_error (after restoring what it can) when a record
    // names no body.
    void postLoadFixup(int32_t time);

    uint32_t seedFor(int32_t bodyId) { return seeds(bodyId); }

    // Celestial seconds at a sim time in milliseconds.
    static double secondsAt(int64_t ms) { return double(ms) * 0.0008; }

    // Calls f(body) for every body in list order; f must not add or remove bodies.
    template <class F> void forEachBody(F&& f) const
    {
        for (auto* i = bodies.nextItem(); i != &bodies; i = i->nextItem())
            f(*i->item());
    }
    std::vector<CelestialBody*> bodyList() const;

    // Celestial seconds, secondsAt(mTimeMs). Kept in double in memory only:
    // as a float it would be a tick off after half an hour. Fields that are
    // recorded as floats (offsets, transit times) round it once, where set.
    double mTime;
    int64_t mTimeMs;  // sim milliseconds of the last tick's end

    struct PendingRestore {
        int32_t bodyId;
        int32_t targetBodyId;
        ky::Vec3<float> targetLocation;
    };
    // By well id; ordered, so that leftovers restore in a fixed order.
    std::map<int32_t, std::vector<PendingRestore>> mPendingRestores;

private:
    // Over tickBodies.
    void advance(float dt);
    void touchingTest();

    ky::DListItem<CelestialBody> bodies;  // the list head
    // The bodies of the tick under way, in list order, and its heavy ones:
    // kept from tick to tick for their capacity.
    std::vector<CelestialBody*> tickBodies, tickHeavy;
    SeedSource seeds;
};
