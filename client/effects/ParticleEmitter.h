// vorl::BaseParticleEmitter, one emitter of a running particle effect, and its
// four kinds: standard (free particles born over time and moved by forces),
// path (a fixed set slid along a curve or polar orbit), beam (one chain from
// the emitter to a target, reborn whole) and string (a trail drawn as a
// ribbon ending at the emitter).
//
// The particle system (client/effects/ParticleWorld.h) makes one emitter per
// emitter spec with the committer that draws it, calls start once, then
// update and the committer's commit every frame. The base holds the particle
// list, the emitter's own generator, a cached sampler for every curve of its
// spec and look, the clock with its delay and loops, the emission count,
// fixed-step forces and the birth position and velocity of each emitter
// type. Draw order is fixed (see the spawn functions), so a seed always gives
// the same effect.
//
// Threads: an emitter belongs to one particle system and runs on the thread
// that updates it; nothing here locks.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "client/effects/Particle.h"
#include "ky/Counted.h"
#include "ky/Mat4.h"
#include "ky/Vec.h"
#include "vorl/resources/Material.h"

namespace vorl {

class ParticleCommitter;
class ParticleSystem;
struct ParticleEmitterSpec;
struct ParticleSpec;
namespace ren {
class ParticleGroup;
class ParticleGroupCollection;
}  // namespace ren

// Surface snapping for emitters that ask for it ("snapToSurface"): a client
// planet, or the world's default, which returns the point unchanged.
class ParticlePhysicsInterface {
public:
    virtual ky::Vec3<float> snapToSurface(const ky::Vec3<float>& point, float offset) = 0;
    virtual ~ParticlePhysicsInterface() = default;
};

// One frame's inputs to an emitter, from its particle system.
struct EmitterFrame {
    float dt = 0;                // seconds; the whole age on a system's first update
    float viewerDistance = 0;    // to the nearest viewer, as last committed
    ky::Mat4 world;              // the system's transform this frame
    ky::Mat4 previousWorld;      // and last frame (equal on the first)
    class BaseParticleEmitter* linked = nullptr;  // the emitter at the spec's linkIndex, or none
    float rateScale = 1;
    float sizeScaleX = 1;
    float sizeScaleY = 1;
    float velocityScale = 1;
    float lifetimeScale = 1;
    float pathScale = 1;
    float pathEccentricity = 0;
    float pathAngle = 0;  // radians
    float pathTimeScale = 1;
    ky::Vec3<float> targetPoint{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::infinity()};
    bool active = true;
    void* context = nullptr;  // handed on, never read
};

// The process-wide switch of the emitters' distance test (the console
// variable "debug.DisableParticleLOD"); false at start.
bool particleLodDisabled();
void setParticleLodDisabled(bool disabled);

class BaseParticleEmitter : public ky::Counted {
public:
    // Seeds the generator and builds the samplers; reserves the budget.
    BaseParticleEmitter(std::unique_ptr<ParticleCommitter> committer, const ParticleEmitterSpec* spec,
                        ParticlePhysicsInterface* physics, ParticleSystem* system, uint32_t seed);

    virtual void setBeamEnd(const ky::Vec3<float>&) {}
    // Once, right after construction: the committer's setup, the loop range,
    // the flip-book grid, the start delay and the start sizes.
    void start(ren::ParticleGroupCollection* collection, Material material);
    // The frame step: the live count, or 1 while the start delay runs.
    virtual int64_t update(const EmitterFrame& frame) = 0;
    // For an emitter that follows this one: the next particle's position
    // (world-space ones carried by `inverseWorld`), visiting the particles in
    // birth order and wrapping; (0, 0, 0) without particles.
    ky::Vec3<float> nextParticlePosition(uint64_t& cursor, const ky::Mat4& inverseWorld) const;
    size_t particleCount() const { return particles.size(); }
    // False once the clock passed its lifetime (or the emitter was
    // deactivated) and no particle is left.
    bool isAlive() const;

    // What the committers read.
    struct FlipbookOffset {
        float u = 0, v = 0;
    };
    FlipbookOffset flipbookOffset(float normalizedAge, float start);
    // Hands the group the emitter's axes for EmitterX, EmitterY and EmitterZ
    // looks; nothing for other facings.
    void facingAxes(const ky::Mat4& world, ren::ParticleGroup& group) const;
    ParticleCommitter* getCommitter() const { return committer.get(); }
    const ParticleEmitterSpec& getSpec() const { return *spec; }
    const ParticleSpec& getLook() const { return *look; }
    bool isActive() const { return active; }
    bool hasFlipbook() const { return flipbook; }

    std::vector<Particle> particles;  // birth order, oldest first

    // Look samplers, at a particle's normalized age.
    struct LookSamplers {
        CurveSampler altCurve0, altCurve1, altCurve2, altCurve3;
        CurveSampler red, green, blue, alpha;
        CurveSampler sizeX, sizeY;
        CurveSampler frameCurve, distortionStrength;
        CurveSampler texScrollX, texScrollY, texRotate, texScale;
        CurveSampler rotationRateMult, cameraPush, polyAdjustCenter;
    } lookCurves;

protected:
    ~BaseParticleEmitter() override;

    enum class Prologue { Run, Delaying, Dropped };
    // Delay, clock, loop, distance test and deactivation. `deactivateFirst`
    // is the string emitter's order (and its visible flag only with a
    // committer).
    Prologue prologue(const EmitterFrame& frame, bool deactivateFirst = false);
    // Particles to spawn this frame (may be 0 or below).
    int64_t emissionCount(float t0, float dt, float rateScale, float distanceMoved, size_t liveCount);
    // Whether a step that began at clock t0 may emit or has particles to
    // move: isAlive as of the step's start, so that a step reaching past
    // the lifetime still emits what fell within it.
    bool emitsFrom(float t0) const;
    struct Forces {
        ky::Vec3<float> accelerationSum;
        float dragFactor = 1;
    };
    Forces integrateForces(float dt);
    // The gravity term's direction times g (without dt), or zero.
    ky::Vec3<float> gravityDirection(const ky::Vec3<float>& position, float g, const ky::Vec3<float>& centre) const;
    // Where gravity pulls from: the world origin, in system space for local
    // emitters.
    ky::Vec3<float> gravityCentre(const ky::Mat4& world) const;
    ky::Vec3<float> spawnPosition(float t, const ky::Vec3<float>& base, ky::Vec3<float>& shapeDir);
    ky::Vec3<float> spawnVelocity(float t, float velocityScale, const ky::Vec3<float>& position,
                                  const ky::Vec3<float>& shapeDir);
    void setVisible(bool visible);
    bool inRange(float viewerDistance) const;

    const ParticleEmitterSpec* spec;
    const ParticleSpec* look;
    ParticlePhysicsInterface* physics;
    ParticleSystem* system;
    std::unique_ptr<ParticleCommitter> committer;
    ParticleRandom random;

    struct EmitterSamplers {
        CurveSampler snapToSurfaceOffset, emissionRate, emissionByDist;
        CurveSampler sizeX, sizeRangeX, sizeY, sizeRangeY;
        CurveSampler offsetX, offsetY, offsetZ, offsetRangeX, offsetRangeY, offsetRangeZ;
        CurveSampler velocityX, velocityY, velocityZ, velocityRangeX, velocityRangeY, velocityRangeZ;
        CurveSampler velocity, velocityRange, inheritedVelocity;
        CurveSampler accelX, accelY, accelZ, gravity, drag;
        CurveSampler red, green, blue, alpha;
        CurveSampler rampV, rampRangeV, panRate;
        CurveSampler rotation, rotationRange, rotationRate, rotationRateRange;
        CurveSampler lifetime, lifetimeRange;
    } curves;
    int64_t useArmyColor;

    float time = 0;          // emitter clock, seconds; wraps when looping
    float totalTime = 0;     // since the delay ended; never wraps
    float emissionCarry = 0;  // fractional particles carried to the next frame
    float forceCarry = 0;     // seconds not yet consumed by force steps
    int32_t loopsDone = 0;
    float loopStart = 0;
    float loopEnd = 0;
    bool active = true;
    float delayLeft = 0;
    bool flipbook = false;
    float invColumns = 1, invRows = 1;
    float startSizeX = 0, startSizeY = 0;
    bool committerInRange = false;  // this frame's distance test

private:
    ky::Vec3<float> meshPoint(const ky::Vec3<float>& o, const ky::Vec3<float>& r, ky::Vec3<float>& shapeDir);
};

class StandardParticleEmitter : public BaseParticleEmitter {
public:
    using BaseParticleEmitter::BaseParticleEmitter;
    int64_t update(const EmitterFrame& frame) override;

protected:
    uint64_t linkCursor = 0;
};

class StandardPathParticleEmitter : public StandardParticleEmitter {
public:
    using StandardParticleEmitter::StandardParticleEmitter;
    int64_t update(const EmitterFrame& frame) override;
};

class StandardBeamParticleEmitter : public BaseParticleEmitter {
public:
    using BaseParticleEmitter::BaseParticleEmitter;
    void setBeamEnd(const ky::Vec3<float>& point) override { beamEnd = point; }
    int64_t update(const EmitterFrame& frame) override;

private:
    ky::Vec3<float> beamEnd{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::infinity()};  // world space
};

class StandardStringParticleEmitter : public BaseParticleEmitter {
public:
    using BaseParticleEmitter::BaseParticleEmitter;
    int64_t update(const EmitterFrame& frame) override;
    // The world translation at the last update that emitted: where the
    // ribbon ends.
    const ky::Vec3<float>& getLastPosition() const { return lastPosition; }

private:
    uint64_t linkCursor = 0;
    ky::Vec3<float> lastPosition;
};

// a rotated toward b by the fraction t along the great circle.
ky::Vec3<float> slerpDirection(const ky::Vec3<float>& a, const ky::Vec3<float>& b, float t);

}  // namespace vorl
