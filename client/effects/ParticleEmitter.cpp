/*
 * Gives the particle emitters their shared machinery: one frame's clock step, how many particles
 * are due, the forces to apply, and where and how fast a new particle is born. The constructor
 * binds samplers to the curves of the spec and its look, and start must follow it, since the loop
 * range, delay and flip-book scale are set there. In a frame, prologue advances the clock first,
 * because emissionCount and integrateForces read it afterwards. The random draws share one
 * generator, so their order and number are part of the result for a given seed.
 */
#include "client/effects/ParticleEmitter.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "client/effects/EffectMath.h"
#include "client/effects/ParticleCommitter.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/effects/ParticleSpec.h"
#include "vorl/render/ParticleSystem.h"

namespace vorl {

using effects::normalizeGuarded;

namespace {

// Relaxed order is enough for this flag: no other data is published through it, so a reader just
// sees the switch a little earlier or later.
std::atomic<bool> lodDisabled{false};

// Length of one force step in seconds; integrateForces also divides by 60 directly, so the two
// must change together.
constexpr float kForceStep = 1.0f / 60.0f;  // 0.016666668

}  // namespace

bool particleLodDisabled()
{
    return lodDisabled.load(std::memory_order_relaxed);
}

void setParticleLodDisabled(bool disabled)
{
    lodDisabled.store(disabled, std::memory_order_relaxed);
}

ky::Vec3<float> slerpDirection(const ky::Vec3<float>& a, const ky::Vec3<float>& b, float t)
{
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos returns
    // NaN, hence the clamp. Both inputs must have unit length. For a = (1, 0, 0), b = (0, 1, 0)
    // and t = 0.5, c is 0, the angle is 45 degrees and the result is about (0.707, 0.707, 0).
    const float c = std::clamp(ky::dot(a, b), -1.0f, 1.0f);
    const float angle = std::acos(c) * t;
    // The part of b across a, as the second axis of the turn.
    const ky::Vec3<float> across = normalizeGuarded(b - a * c);
    return normalizeGuarded(a * std::cos(angle) + across * std::sin(angle));
}

// The spec is dereferenced in the initializer list, so it must not be null, and it is kept by
// pointer, so it must outlive the emitter. The committer may be null; the other methods test for
// that.
BaseParticleEmitter::BaseParticleEmitter(std::unique_ptr<ParticleCommitter> committer_,
                                         const ParticleEmitterSpec* spec_, ParticlePhysicsInterface* physics_,
                                         ParticleSystem* system_, uint32_t seed)
    : spec(spec_), look(spec_->spec), physics(physics_), system(system_), committer(std::move(committer_)),
      random(seed), useArmyColor(spec_->useArmyColor)
{
    const ParticleSpec& p = *look;
    // Filled by position: the order must match the members of LookSamplers. The entries share one
    // type, so a swapped pair would still compile and feed the wrong curve.
    lookCurves = {CurveSampler(p.altCurve0),    CurveSampler(p.altCurve1),        CurveSampler(p.altCurve2),
                  CurveSampler(p.altCurve3),    CurveSampler(p.red),              CurveSampler(p.green),
                  CurveSampler(p.blue),         CurveSampler(p.alpha),            CurveSampler(p.sizeX),
                  CurveSampler(p.sizeY),        CurveSampler(p.frameCurve),       CurveSampler(p.distortionStrength),
                  CurveSampler(p.texScrollX),   CurveSampler(p.texScrollY),       CurveSampler(p.texRotate),
                  CurveSampler(p.texScale),     CurveSampler(p.rotationRateMult), CurveSampler(p.cameraPush),
                  CurveSampler(p.polyAdjustCenter)};
    const ParticleEmitterSpec& e = *spec;
    // Also positional, in the member order of EmitterSamplers.
    curves = {CurveSampler(e.snapToSurfaceOffset),
              CurveSampler(e.emissionRate),
              CurveSampler(e.emissionByDist),
              CurveSampler(e.sizeX),
              CurveSampler(e.sizeRangeX),
              CurveSampler(e.sizeY),
              CurveSampler(e.sizeRangeY),
              CurveSampler(e.offsetX),
              CurveSampler(e.offsetY),
              CurveSampler(e.offsetZ),
              CurveSampler(e.offsetRangeX),
              CurveSampler(e.offsetRangeY),
              CurveSampler(e.offsetRangeZ),
              CurveSampler(e.velocityX),
              CurveSampler(e.velocityY),
              CurveSampler(e.velocityZ),
              CurveSampler(e.velocityRangeX),
              CurveSampler(e.velocityRangeY),
              CurveSampler(e.velocityRangeZ),
              CurveSampler(e.velocity),
              CurveSampler(e.velocityRange),
              CurveSampler(e.inheritedVelocity),
              CurveSampler(e.accelX),
              CurveSampler(e.accelY),
              CurveSampler(e.accelZ),
              CurveSampler(e.gravity),
              CurveSampler(e.drag),
              CurveSampler(e.red),
              CurveSampler(e.green),
              CurveSampler(e.blue),
              CurveSampler(e.alpha),
              CurveSampler(e.rampV),
              CurveSampler(e.rampRangeV),
              CurveSampler(e.panRate),
              CurveSampler(e.rotation),
              CurveSampler(e.rotationRange),
              CurveSampler(e.rotationRate),
              CurveSampler(e.rotationRateRange),
              CurveSampler(e.lifetime),
              CurveSampler(e.lifetimeRange)};
    // A negative budget is raised to 0 first; cast straight to size_t it would ask for an enormous
    // allocation.
    particles.reserve(size_t(std::max(0, e.maxParticles)));
}

BaseParticleEmitter::~BaseParticleEmitter()
{
    // The committer may still point at the particles: it goes first.
    committer.reset();
}

void BaseParticleEmitter::start(ren::ParticleGroupCollection* collection, Material material)
{
    // The committer receives the addresses of this emitter and its particle list, so neither may
    // move afterwards.
    if (committer)
        committer->setup(this, &particles, system, collection, spec, material);
    loopStart = spec->startLoop;
    // An endLoop of 0 means that the loop ends with the emitter's lifetime.
    loopEnd = spec->endLoop == 0 ? spec->emitterLifetime : spec->endLoop;
    const float columns = look->flipBookColumns, rows = look->flipBookRows;
    // A count of 0 or 1 in both directions means one whole image and no flip-book. A grid of 4
    // columns and 2 rows gives the cell sizes 0.25 and 0.5.
    if ((columns != 0 && columns != 1) || (rows != 0 && rows != 1)) {
        flipbook = true;
        invColumns = 1.0f / columns;
        invRows = 1.0f / rows;
    } else {
        invColumns = invRows = 1;
    }
    // Taken from the emitter's generator before any particle is spawned, so moving it would shift
    // the later draws of the same seed.
    delayLeft = random.spread(spec->delay, spec->delayRange);
    startSizeX = curves.sizeX.evaluate(0);
    startSizeY = spec->sizeSquareAspect ? startSizeX : curves.sizeY.evaluate(0);
}

void BaseParticleEmitter::setVisible(bool visible)
{
    if (committer)
        committer->visible = visible;
}

bool BaseParticleEmitter::inRange(float viewerDistance) const
{
    if (particleLodDisabled())
        return true;
    const float end = spec->endDistance;
    // Both bounds are inclusive, and an end of 0 or less means no far limit. With start 10 and end
    // 50, a viewer at 50 is in range and one at 51 is not; with end 0, one at 500 still is.
    return viewerDistance >= spec->startDistance && !(end > 0 && viewerDistance > end);
}

BaseParticleEmitter::Prologue BaseParticleEmitter::prologue(const EmitterFrame& f, bool deactivateFirst)
{
    // While waiting, neither the clocks nor the active and visible state change. With 0.05 s left
    // and frames of 0.03 s, the first frame leaves 0.02 s and waits; the second runs, and the
    // clock takes its whole 0.03 s.
    if (delayLeft - f.dt > 0) {
        delayLeft -= f.dt;
        return Prologue::Delaying;
    }
    // The delay is over for good: a later, shorter frame must not find a
    // remainder still to wait.
    delayLeft = 0;
    time += f.dt;
    totalTime += f.dt;
    active = f.active;
    // A loop end of 0 (an emitter lifetime of 0 and no "endLoop") would make
    // the wrapped clock NaN: such an emitter does not loop.
    if (time > loopEnd && spec->bLoop && loopEnd > 0) {
        // Counted before the comparison, so a loopCount of 3 wraps twice and plays three passes,
        // while 0 wraps without limit. After the last pass the clock runs on past the loop end.
        // With a loop from 0 to 2 s, a total time of 4.1 s wraps to 0.1 s.
        ++loopsDone;
        if (loopsDone < spec->loopCount || spec->loopCount == 0)
            time = std::fmod(totalTime, loopEnd) + loopStart;
    }
    auto dropOnDeactivate = [&] {
        if (!active && spec->killOnDeactivate) {
            particles.clear();
            return true;
        }
        return false;
    };
    // In this order a drop returns before the distance test, leaving last frame's visibility in
    // place. The other order refreshes range and visibility even in the frame that drops the
    // particles.
    if (deactivateFirst) {
        if (dropOnDeactivate())
            return Prologue::Dropped;
        committerInRange = inRange(f.viewerDistance);
        setVisible(committerInRange);
        return Prologue::Run;
    }
    committerInRange = inRange(f.viewerDistance);
    setVisible(committerInRange);
    return dropOnDeactivate() ? Prologue::Dropped : Prologue::Run;
}

bool BaseParticleEmitter::isAlive() const
{
    // The comparison is strict: an active emitter whose clock stands exactly at its lifetime is
    // still alive, even when empty.
    return !((time > spec->emitterLifetime || !active) && particles.empty());
}

bool BaseParticleEmitter::emitsFrom(float t0) const
{
    // Unlike isAlive, this ignores the active flag and looks at the clock before the step, not
    // after it.
    return !(t0 > spec->emitterLifetime && particles.empty());
}

// Expects prologue to have run: t0 is the clock before the step, while the time member already
// includes it. Call it once per frame, since it updates the fractional carry and may draw random
// numbers.
int64_t BaseParticleEmitter::emissionCount(float t0, float dt, float rateScale, float distanceMoved, size_t liveCount)
{
    const float step = dt;  // the whole frame: the bursts' window
    // A step that began within the emitter's life emits for the part of it
    // that lies there: one frame (or a late start's whole age) may reach
    // past an emitter shorter than itself, whose bursts must still fire.
    const float life = spec->emitterLifetime;
    if (t0 > life)
        return 0;
    // With a lifetime of 1 s, a step of 0.3 s from t0 = 0.9 emits continuously for 0.1 s only. The
    // burst window below keeps the full 0.3 s.
    if (time > life)
        dt = std::max(0.0f, life - t0);
    float rate = curves.emissionRate.evaluate(t0);
    // The greater of the two rates counts, not their sum: 10 from the time curve against 2 × 8
    // units moved gives 16.
    if (spec->useEmissionByDist && distanceMoved > 0)
        rate = std::max(rate, curves.emissionByDist.evaluate(t0) * distanceMoved);
    rate *= rateScale;
    // After a late start dt is the system's whole age: the product may pass
    // any integer range, and is clamped to the budget below anyway.
    const double g = double(rate) * double(dt) + double(emissionCarry);
    // The fraction waits for later frames, so low rates still emit. At 30 per second and 0.02 s
    // frames, the first frame yields 0.6, so none with 0.6 carried; the second yields 1.2, so one
    // with 0.2 carried.
    const double whole = std::floor(g);
    int64_t k = effects::toInt64(whole);
    // Cleared when the rate is not positive or the sum is not finite; a NaN kept here would spoil
    // the sums of the following frames.
    emissionCarry = rate > 0 && std::isfinite(g) ? float(g - whole) : 0.0f;
    for (const EmissionBurst& b : spec->emissionBursts) {
        // The window includes its start and excludes its end, so a burst on the boundary of two
        // frames belongs to the later one. A burst set exactly at the lifetime does not fire.
        if (!(b.time >= time - step && b.time < time && b.time < life))
            continue;
        // A random number is drawn only for a chance strictly between 0 and 1; certain and
        // impossible bursts leave the generator untouched.
        bool fires = b.chance >= 1;
        if (b.chance > 0 && b.chance < 1)
            fires = random.uniform() <= b.chance;
        if (!fires)
            continue;
        // In 64 bits, with the magnitude of the range: 2 × range + 1 passes
        // 32 bits, and a negative range would make a negative modulus.
        const int64_t range = std::abs(int64_t(b.countRange));
        // The result is even around the count: count 5 and range 2 take the draw modulo 5, giving
        // 0 to 4, hence 3 to 7 particles.
        const int64_t m = int64_t(b.count) + int64_t(uint64_t(random.next()) % uint64_t(2 * range + 1)) - range;
        if (m >= 1)
            k = k > INT64_MAX - m ? INT64_MAX : k + m;
    }
    // Particles beyond the budget are discarded, not carried over: with a maximum of 100 and 95
    // alive, 8 due become 5.
    return std::min<int64_t>(k, int64_t(spec->maxParticles) - int64_t(liveCount));
}

// Turns frame time into whole 1/60 s steps, so forces depend little on the frame rate. Each call
// consumes dt, so it belongs once in a frame, not once per particle. With 0.01 s carried and dt
// 0.03 s, two steps run and about 0.0067 s remain; an acceleration of 6 then sums to 0.2 and a
// drag of 0.9 gives the factor 0.81.
BaseParticleEmitter::Forces BaseParticleEmitter::integrateForces(float dt)
{
    const float ax = curves.accelX.evaluate(time), ay = curves.accelY.evaluate(time), az = curves.accelZ.evaluate(time);
    float drag = curves.drag.evaluate(time);
    // Drag is the share of speed kept per step, so an unset 0 is read as 1, no damping, rather
    // than as a full stop.
    if (drag == 0)
        drag = 1;
    forceCarry += dt;
    double steps = std::floor(double(forceCarry) / double(kForceStep));
    // Written as a negation so that NaN also ends up as zero steps.
    if (!(steps > 0))
        steps = 0;
    forceCarry -= float(steps * double(kForceStep));
    // Subtracting the rounded product can leave a tiny negative remainder.
    if (forceCarry < 0)
        forceCarry = 0;
    Forces f;
    if (steps == 0)
        return f;
    const float s = float(steps);
    f.accelerationSum = {s * ax / 60, s * ay / 60, s * az / 60};
    f.dragFactor = float(std::pow(double(drag), steps));
    return f;
}

ky::Vec3<float> BaseParticleEmitter::gravityCentre(const ky::Mat4& world) const
{
    if (spec->useWorldSpace)
        return {};
    // The inverse's translation is the world origin seen from the system: for an unrotated system
    // at (10, 0, 0) it is (-10, 0, 0).
    return ky::Mat4::affineInverse(world).translation();
}

ky::Vec3<float> BaseParticleEmitter::gravityDirection(const ky::Vec3<float>& position, float g,
                                                      const ky::Vec3<float>& centre) const
{
    if (g == 0)
        return {};
    // The vector runs from the centre to the particle, so a positive g points away from the centre
    // and a negative one toward it.
    return normalizeGuarded(position - centre) * g;
}

ky::Vec3<float> BaseParticleEmitter::meshPoint(const ky::Vec3<float>& o, const ky::Vec3<float>& r,
                                               ky::Vec3<float>& shapeDir)
{
    const EmitterMeshData& m = spec->meshData;
    ky::Vec3<float> point;
    const size_t triangles = m.indices.size() / 3;
    if (spec->mesh && triangles > 0) {
        size_t tri = 0;
        if (spec->triangleAreas.empty()) {
            tri = random.modulo(uint32_t(std::min<size_t>(triangles, UINT32_MAX)));
        } else {
            const float u = random.uniform();
            float sum = 0;
            // Picks a triangle by running sum, so the entries must be fractions of the total area,
            // in triangle order. For 0.2, 0.5, 0.3 and a draw of 0.6, the sums 0.2 and 0.7 select
            // triangle 1. If rounding keeps the sum below the draw, triangle 0 stays selected.
            for (size_t i = 0; i < spec->triangleAreas.size(); ++i) {
                sum += spec->triangleAreas[i];
                if (sum >= u) {
                    tri = i;
                    break;
                }
            }
        }
        float a = random.uniform(), b = random.uniform();
        // Folds the far half of the parallelogram back into the triangle, keeping the spread even:
        // 0.8 and 0.6 become 0.2 and 0.4.
        if (a + b > 1) {
            a = 1 - a;
            b = 1 - b;
        }
        const uint32_t* idx = &m.indices[tri * 3];
        const ky::Vec3<float>& pa = m.positions[idx[0]];
        const ky::Vec3<float>& pb = m.positions[idx[1]];
        const ky::Vec3<float>& pc = m.positions[idx[2]];
        point = pa + (pb - pa) * a + (pc - pa) * b;
        if (spec->useShapeVelocityDir && !m.normals.empty()) {
            const auto& na = m.normals[idx[0]];
            const auto& nb = m.normals[idx[1]];
            const auto& nc = m.normals[idx[2]];
            const ky::Vec3<float> ab = na + (nb - na) * a;
            shapeDir = normalizeGuarded(ab + (nc - ab) * b);
        }
    } else {
        // Without a mesh or a full triangle the point is the origin: no box offset is added and
        // nothing is drawn.
        return {};
    }
    // The box offset is added last, its draws z first.
    ky::Vec3<float> box;
    box.z = random.spread(o.z, r.z);
    box.y = random.spread(o.y, r.y);
    box.x = random.spread(o.x, r.x);
    return point + box;
}

// shapeDir is written only by the shapes that have a direction, so the caller must initialize it.
// The position, emitter and default cases leave it alone.
ky::Vec3<float> BaseParticleEmitter::spawnPosition(float t, const ky::Vec3<float>& base, ky::Vec3<float>& shapeDir)
{
    const ky::Vec3<float> o{curves.offsetX.evaluate(t), curves.offsetY.evaluate(t), curves.offsetZ.evaluate(t)};
    const ky::Vec3<float> r{curves.offsetRangeX.evaluate(t), curves.offsetRangeY.evaluate(t),
                            curves.offsetRangeZ.evaluate(t)};
    auto box = [&] {
        ky::Vec3<float> p;
        p.z = random.spread(o.z, r.z);
        p.y = random.spread(o.y, r.y);
        p.x = random.spread(o.x, r.x);
        return p;
    };
    auto unit = [&] {
        ky::Vec3<float> d = random.unitVector();
        // Mirrors the lower half upward instead of drawing again, so the number of draws stays the
        // same.
        if (!spec->offsetAllowNegZ)
            d.z = std::fabs(d.z);
        return d;
    };
    switch (spec->type) {
    case EMIT_POSITION:
        return box();
    case EMIT_SPHEROID: {
        const float fz = random.uniform(), fy = random.uniform(), fx = random.uniform();
        const ky::Vec3<float> d = unit();
        shapeDir = d;
        // Each axis is shrunk by its own factor, which fills the inside of the shape; the shell
        // case omits the factors and stays on the surface.
        return o + ky::Vec3<float>{d.x * fx * r.x, d.y * fy * r.y, d.z * fz * r.z};
    }
    case EMIT_SHELL: {
        const ky::Vec3<float> d = unit();
        shapeDir = d;
        return o + ky::Vec3<float>{d.x * r.x, d.y * r.y, d.z * r.z};
    }
    case EMIT_EMITTER:
        return base + box();
    case EMIT_CYLINDER_X:
    case EMIT_CYLINDER_Y:
    case EMIT_CYLINDER_Z: {
        // Along the cylinder's axis the box value is the position itself; on the other two axes it
        // serves as the radius that scales the direction.
        const ky::Vec3<float> b = box();
        const float q = 2 * random.uniform() - 1;
        const float p = 2 * random.uniform() - 1;
        ky::Vec3<float> dir;
        ky::Vec3<float> pos;
        if (spec->type == EMIT_CYLINDER_X) {
            dir = normalizeGuarded({0, p, q});
            pos = {b.x, dir.y * b.y, dir.z * b.z};
        } else if (spec->type == EMIT_CYLINDER_Y) {
            dir = normalizeGuarded({p, 0, q});
            pos = {dir.x * b.x, b.y, dir.z * b.z};
        } else {
            dir = normalizeGuarded({p, q, 0});
            pos = {dir.x * b.x, dir.y * b.y, b.z};
        }
        shapeDir = dir;
        return pos;
    }
    case EMIT_TORUS: {
        const float fz = random.uniform(), fy = random.uniform(), fx = random.uniform();
        const ky::Vec3<float> d = unit();
        const float theta = 6.2831855f * random.uniform();
        const float w = random.uniform();
        const float sw = std::sqrt(w);
        float c = std::cos(theta) * sw, s = std::sin(theta) * sw;
        const float k = 1.0f / (std::sqrt(c * c + s * s) + effects::kGuard);
        c *= k;
        s *= k;
        shapeDir = d;
        // Here the x and y offsets are the ring's radii, not a centre, and the ranges are the
        // radii of the tube around it. With offset (5, 5, 0) and theta 0, the tube's centre is
        // about (5, 0, 0).
        return {fx * r.x * d.x + c * o.x, fy * r.y * d.y + s * o.y, fz * r.z * d.z + o.z};
    }
    case EMIT_BOX_X:
    case EMIT_BOX_Y:
    case EMIT_BOX_Z: {
        const float side = random.side();
        // The two faces of the type and the share of the first, by their
        // ranges' sizes.
        int first, second;
        if (spec->type == EMIT_BOX_X) {
            first = 1;
            second = 2;
        } else if (spec->type == EMIT_BOX_Y) {
            first = 0;
            second = 2;
        } else {
            first = 0;
            second = 1;
        }
        // Wider ranges get more particles: for EMIT_BOX_X with ranges y = 3 and z = 1, the y faces
        // get about 0.75 of them. The small constant prevents a division by zero when both are 0.
        const float share = std::fabs(r[first]) / (std::fabs(r[second]) + std::fabs(r[first]) + 0.0001f);
        const int face = random.uniform() > share ? first : second;
        ky::Vec3<float> p;
        // The two axes within the face are spread over their range, z before x; the face axis is
        // then pinned to one end of its range.
        for (int axis = 2; axis >= 0; --axis)
            if (axis != face)
                p[axis] = random.spread(o[axis], r[axis]);
        p[face] = o[face] + side * r[face];
        shapeDir = {};
        shapeDir[face] = side;
        return p;
    }
    case EMIT_MESH:
        return meshPoint(o, r, shapeDir);
    default:
        return {};
    }
}

ky::Vec3<float> BaseParticleEmitter::spawnVelocity(float t, float velocityScale, const ky::Vec3<float>& position,
                                                   const ky::Vec3<float>& shapeDir)
{
    ky::Vec3<float> v;
    v.z = random.spread(curves.velocityZ.evaluate(t), curves.velocityRangeZ.evaluate(t));
    v.y = random.spread(curves.velocityY.evaluate(t), curves.velocityRangeY.evaluate(t));
    v.x = random.spread(curves.velocityX.evaluate(t), curves.velocityRangeX.evaluate(t));
    if (spec->useRadialVelocityDir)
        v += normalizeGuarded(position);
    if (spec->useShapeVelocityDir)
        v += shapeDir;
    // Without a direction there is no velocity, and the speed is not drawn either, so such a
    // particle uses fewer random numbers.
    if (v.x == 0 && v.y == 0 && v.z == 0)
        return {};
    const float speed = random.spread(curves.velocity.evaluate(t), curves.velocityRange.evaluate(t));
    // The summed vector gives only the direction: (0, 0, 4) with speed 3 and scale 2 becomes about
    // (0, 0, 6).
    return normalizeGuarded(v) * (speed * velocityScale);
}

ky::Vec3<float> BaseParticleEmitter::nextParticlePosition(uint64_t& cursor, const ky::Mat4& inverseWorld) const
{
    // The cursor is one above the index last read, so a fresh 0 starts at the oldest particle.
    // With three particles it runs 1, 2, 3, 1, and it also restarts at 1 when the list has shrunk
    // below it.
    cursor = cursor < particles.size() ? cursor + 1 : 1;
    if (particles.empty())
        return {};
    const ky::Vec3<float>& p = particles[size_t(cursor - 1)].position;
    return spec->useWorldSpace ? inverseWorld.transformPoint(p) : p;
}

BaseParticleEmitter::FlipbookOffset BaseParticleEmitter::flipbookOffset(float a, float s)
{
    if (!flipbook)
        return {};
    const float frames = look->flipBookFrames;
    // The fmod wraps a sum of 1 back to frame 0, so the index stays below the frame count. In a 4
    // × 2 grid of 8 frames, a sum of 0.6 gives frame 4, which is column 0 of row 1: u = 0, v =
    // 0.5.
    const float k = std::floor(std::fmod(lookCurves.frameCurve.evaluate(a) + s, 1.0f) * frames);
    FlipbookOffset out;
    out.u = std::floor(std::fmod(k, look->flipBookColumns)) * invColumns;
    out.v = std::floor(k * invColumns) * invRows;
    return out;
}

void BaseParticleEmitter::facingAxes(const ky::Mat4& world, ren::ParticleGroup& group) const
{
    const ParticleFacing f = look->facing;
    if (f != FACING_EmitterX && f != FACING_EmitterY && f != FACING_EmitterZ)
        return;
    // Normalized so that the system's scale does not leak into the orientation.
    const ky::Vec3<float> c0 = normalizeGuarded(effects::column(world, 0));
    const ky::Vec3<float> c1 = normalizeGuarded(effects::column(world, 1));
    const ky::Vec3<float> c2 = normalizeGuarded(effects::column(world, 2));
    ky::Vec3<float> a, b, c;
    if (f == FACING_EmitterX) {
        a = c2, b = c1, c = c0;
    } else if (f == FACING_EmitterY) {
        a = c2, b = c0, c = c1;
    } else {
        a = c1, b = c0, c = c2;
    }
    // The group's orientation: its columns are the quad's two axes and the
    // facing axis.
    ky::Mat3 m;
    const ky::Vec3<float> axes[3] = {a, b, c};
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row)
            m.m[3 * col + row] = axes[col][row];
    // The matrix is stored column by column: element 5 is the z part of the second axis.
    group.setOrientation(m);
}

}  // namespace vorl
