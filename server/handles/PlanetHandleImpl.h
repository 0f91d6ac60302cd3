// PlanetHandleImpl: the handle of one SimPlanet. Everything but the id and
// the configuration runs on "SimThread" while the caller waits: the hit tests
// against the planet's collision geometry, the metal spots and start
// locations, the feature queries, and the navigation debug drawer of the
// server program's debug view.
//
// Threads: as every handle (SimHandleImpl.h).
#pragma once

#include <cstdint>

#include "ky/Ref.h"
#include "server/handles/SimHandle.h"
#include "server/handles/SimHandleImpl.h"
#include "trelproto/records/PlanetConfig.h"

class SimPlanet;

class PlanetHandleImpl final : public SimHandleBase<PlanetHandle> {
public:
    // On "SimThread" with the server's mutex held.
    PlanetHandleImpl(GameServerImpl* server, SimPlanet* planet);
    ~PlanetHandleImpl() override;

    uint32_t getId() override { return id; }
    const PlanetConfig* getPlanetConfig() override { return &config; }
    void getInfo(PlanetInfo& info) override;
    ky::Ref<CollisionMesh> rayHitTest(const ky::Ray& ray, uint32_t layerMask, bool requireFlag1,
                                      ky::Vec3<float>* hitPoint, float* hitDistance,
                                      const CollisionTriangle** hitTriangle) override;
    ky::Ref<CollisionMesh> segHitTest(const ky::Vec3<float>& start, const ky::Vec3<float>& end, uint32_t layerMask,
                                      bool requireFlag1, ky::Vec3<float>* hitPoint,
                                      const CollisionTriangle** hitTriangle) override;
    void generateMetalSpots() override;
    void generateMetalSpotsAndStartLocations(std::vector<ky::Vec3<float>>& out, float& radius, float spacing,
                                             int32_t groupCount, int32_t maxPerGroup, bool forceRandom) override;
    void getAllFeatures(std::vector<ky::Vec3<float>>& out, uint32_t typeMask) override;
    void getFeaturesInSphere(const ky::Sphere& sphere, std::vector<ky::Vec3<float>>& out,
                             uint32_t typeMask) override;
    std::unique_ptr<NavDebugDraw> createNavDebug(vorl::ren::Scene* scene) override;
    void updateNavDebug(NavDebugDraw& draw, float elapsedSeconds) override;
    bool dispatchNavDebug(NavDebugDraw& draw, const vorl::UIEvent& event,
                          const NavDebugRay& ray) override;

    // "SimThread" only: the planet, null once detached.
    SimPlanet* planet() const { return planet_.get(); }

private:
    ky::Ref<ky::Counted> takeEntity() override;
    bool releasesOnSim() const override { return false; }

    const uint32_t id;
    const PlanetConfig config;  // copied at birth: getPlanetConfig's pointer outlives the sim
    ky::Ref<SimPlanet> planet_;
};
