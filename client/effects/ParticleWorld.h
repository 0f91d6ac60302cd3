// vorl::ParticleWorld, every running particle effect of one render-domain
// aspect (one scene), and vorl::ParticleSystem, one effect placed in it.
//
// A system instantiates a vorl::ParticleSystemSpec: at its first update in
// range it makes one emitter per emitter spec with the committer that draws
// it, then updates and commits them every frame. Owners (client entities,
// usually through a vorl::ParticleSystemSet) construct systems, move them
// and kill or deactivate them; the world deletes killed systems at the start
// of its next update, before anything else of it runs, and empties every
// vorl::ParticleSystemHandle to them. Killing is the only way to end one.
//
// Level of detail: a system does not start while every viewer is farther
// than its emitters' largest end distance (an end distance of 0 counts as
// 1500); each emitter tests its own start and end distance, a test the
// console variable "debug.DisableParticleLOD" turns off for every world.
//
// Threads: update runs on one thread a frame and spreads the systems over the
// parallel-for driver (chunks of at least 5); each system is updated and
// committed by one thread. kill takes the world's lock and may be called from
// any thread, a system's own update included. Owners construct and destroy
// systems on their own thread, never while the world's update runs.
//
// Each render-domain aspect makes one world on first use; the client's
// commitStaged updates every aspect's world once a frame (on the client
// game's main thread, before the present that draws its groups).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "client/effects/ColorCurves.h"
#include "client/effects/ParticleEmitter.h"
#include "ky/CriticalSection.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

namespace vorl {

class AsyncParallelForDriver;
class BeamParticleSystem;
class ParticleWorld;
class TexturePool;
struct ParticleEmitterSpec;
struct ParticleSystemSpec;
namespace ren {
class LightingEnvironment;
class ParticleGroupCollection;
class ParticleSystem;
class Renderer;
class Scene;
}  // namespace ren

// One viewer of the world: a camera position and three floats not read here.
struct ParticleViewer {
    ky::Vec3<float> position;
    float unused[3] = {0, 0, 0};
};

// A link of a system's intrusive list of handles: the system's own head, or
// a vorl::ParticleSystemHandle (client/effects/ParticleSystemSet.h).
struct ParticleSystemHandleNode {
    ParticleSystemHandleNode() = default;
    ParticleSystemHandleNode(const ParticleSystemHandleNode&) = delete;
    ParticleSystemHandleNode& operator=(const ParticleSystemHandleNode&) = delete;

    ParticleSystemHandleNode* prev = this;
    ParticleSystemHandleNode* next = this;
    class ParticleSystem* target = nullptr;  // null in the head and in empty handles
};

class ParticleSystem {
public:
    // Registers with the world; the world owns the system from here on.
    // Owners construct it with the world's physics, render system and
    // lighting environment, then place it.
    ParticleSystem(const ParticleSystemSpec* spec, ParticlePhysicsInterface* physics, ParticleWorld* world,
                   ren::ParticleSystem* renderSystem, ren::LightingEnvironment* lighting);
    ParticleSystem(const ParticleSystem&) = delete;
    ParticleSystem& operator=(const ParticleSystem&) = delete;

    // Once only; any thread.
    void kill();
    void setParentTransform(const ky::Mat4& parent);
    void setLocalTransform(const ky::Vec3<float>& position, const ky::Quat<float>& orientation);
    // Scales the sizes and the local transform by s (applied to a point
    // before the old local transform); calls accumulate.
    void setScale(float s);

    // The world's parallel step.
    void update(float dt, void* context);
    void commit(void* context, const std::vector<ParticleViewer>& viewers);
    void createEmitter(const ParticleEmitterSpec* spec, uint32_t seed);

    bool isKilled() const { return killed.load(std::memory_order_acquire); }
    bool isStarted() const { return started; }
    const ParticleSystemSpec* getSpec() const { return spec; }
    ParticleWorld* getWorld() const { return world; }
    const std::vector<ky::Ref<BaseParticleEmitter>>& getEmitters() const { return emitters; }
    int32_t getWorldIndex() const { return worldIndex; }
    int32_t getId() const { return id; }
    const ky::Mat4& getWorldTransform() const { return worldTransform; }

    // Written by owners directly, outside the world's update.
    bool active = true;
    ParticleColor colors[3];  // the effect's colour, the owner's primary and secondary
    ky::Vec3<float> targetPoint;  // a beam's far end; +infinity for none
    struct Inputs {
        float rateScale = 1;
        float sizeScaleX = 1;
        float sizeScaleY = 1;
        float velocityScale = 1;
        float lifetimeScale = 1;
        float pathScale = 1;
        float pathEccentricity = 0;
        float pathAngle = 0;
        float pathTimeScale = 1;
    } emitterInputs;
    // Read by owners.
    float age = 0;             // seconds
    float viewerDistance;      // to the nearest viewer at the last commit
    float endDistance = 0;     // the largest of the emitters'
    float lifetime;            // the longest non-looping emitter lifetime, or +infinity

private:
    friend class ParticleWorld;
    friend class ParticleSystemHandle;
    ~ParticleSystem();

    ParticleSystemHandleNode handles;  // every handle to this system
    const ParticleSystemSpec* spec;
    ParticlePhysicsInterface* physics;
    ren::ParticleSystem* renderSystem;
    ky::Ref<ren::ParticleGroupCollection> collections[5];  // one per pass class, made on first use
    ren::LightingEnvironment* lightingEnvironment;
    ParticleWorld* world;
    bool started = false;
    ky::Mat4 localTransform;
    ky::Mat4 parentTransform;
    ky::Mat4 worldTransform;  // local first, then parent
    ky::Mat4 previousWorldTransform;
    int32_t id;
    std::vector<ky::Ref<BaseParticleEmitter>> emitters;
    std::vector<BaseParticleEmitter*> linked;  // per emitter: the emitter its spec follows, or null
    int32_t worldIndex = -1;
    std::atomic<bool> killed{false};
};

class ParticleWorld {
public:
    // The renderer makes the world's particle system for (scene, lighting)
    // and its beam system's collection. All pointers are borrowed.
    ParticleWorld(ren::Renderer& renderer, TexturePool* texturePool, const ky::Ref<ren::Scene>& scene,
                  const ky::Ref<ren::LightingEnvironment>& lighting, AsyncParallelForDriver* parallelFor);
    // Deletes every remaining system (its handles become empty).
    ~ParticleWorld();
    ParticleWorld(const ParticleWorld&) = delete;
    ParticleWorld& operator=(const ParticleWorld&) = delete;

    // Under the lock; also the renderer system's.
    void setLightingEnvironment(ren::LightingEnvironment* environment);
    // The frame: destroys the killed systems, then updates and commits every
    // system on the parallel-for driver.
    void update(float dt, void* context, const std::vector<ParticleViewer>& viewers);
    void deferredDestroy();

    ParticlePhysicsInterface* physics;  // handed to new systems; a planet may set itself
    ren::LightingEnvironment* getLightingEnvironment() const { return lightingEnvironment; }
    ren::ParticleSystem* getRenderSystem() const { return renderSystem.get(); }
    BeamParticleSystem& getBeamSystem() const { return *beamSystem; }
    TexturePool* getTexturePool() const { return texturePool; }
    ren::Scene* getScene() const { return scene; }
    // Under the lock: the live systems (killed ones until the next update).
    size_t systemCount();
    ParticleSystem* systemAt(size_t index);

    static constexpr uint64_t kMinimumChunk = 5;  // systems per parallel chunk

private:
    friend class ParticleSystem;

    struct DefaultPhysics : ParticlePhysicsInterface {
        ky::Vec3<float> snapToSurface(const ky::Vec3<float>& point, float) override { return point; }
    };

    std::vector<ParticleSystem*> systems;
    std::vector<ParticleSystem*> deadSystems;
    ren::LightingEnvironment* lightingEnvironment;
    ren::Scene* scene;
    // Owners on several threads construct systems: the ids must not repeat.
    std::atomic<int32_t> nextSystemId{0};
    DefaultPhysics defaultPhysics;
    ky::Ref<ren::ParticleSystem> renderSystem;
    std::unique_ptr<BeamParticleSystem> beamSystem;
    TexturePool* texturePool;
    AsyncParallelForDriver* parallelFor;
    ky::CriticalSection lock;
    float frameDt = 0;
    void* frameContext = nullptr;
};

}  // namespace vorl
