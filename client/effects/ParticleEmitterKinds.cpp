// The frame steps of the four emitter kinds.
#include <algorithm>
#include <cmath>

#include "client/effects/EffectMath.h"
#include "client/effects/ParticleCommitter.h"
#include "client/effects/ParticleEmitter.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/effects/ParticleSpec.h"
#include "ky/Probe.h"
#include "vorl/resources/CurveSpec.h"

namespace vorl {

using effects::normalizeGuarded;

namespace {

// A path emitter may define any subset of its curves, so one with pathX alone keeps y and z at 0
// instead of reading through a null pointer.
float evaluateOr0(const CurveSpec* c, float x)
{
    return c ? c->evaluate(x) : 0.0f;
}

// Sizes are at least 0 (NaN included).
void clampSize(float& s)
{
    // The comparison is negated on purpose: NaN >= 0 is false, so NaN lands in the branch and
    // becomes 0, while a plain s < 0 would let it through.
    if (!(s >= 0))
        s = 0;
}

}  // namespace

// Ages and moves the living particles first, then spawns this frame's new ones behind them, so the
// list stays in birth order. Returns the number of live particles, or 1 while the delay runs,
// whatever the list holds.
int64_t StandardParticleEmitter::update(const EmitterFrame& f)
{
    static const uint32_t zone = probe::registerZoneName("vorl::StandardParticleEmitter::update");
    probe::ScopedZone scope(zone);
    // Taken before prologue() runs: spawning samples its curves from the clock as it stood on
    // entry, while gravity below reads `time` as prologue() left it.
    const float t0 = time;
    const float dt = f.dt;
    const Prologue step = prologue(f);
    if (step == Prologue::Delaying)
        return 1;
    if (step == Prologue::Dropped)
        return 0;
    const ParticleEmitterSpec& e = *spec;
    const ParticleSpec& p = *look;
    // The accumulated acceleration and drag are worked out once per frame and shared by all
    // particles; only gravity depends on where a particle is.
    const Forces forces = integrateForces(dt);
    const float g = curves.gravity.evaluate(time);
    const ky::Vec3<float> centre = g != 0 ? gravityCentre(f.world) : ky::Vec3<float>{};

    // Age and move, compacting the survivors in birth order. Without
    // gravity the step adds nothing, and a constant spin multiplier needs
    // no age: both are left out of the loop (the benchmark's hot path).
    const bool followVelocity = p.facing == FACING_Velocity && !p.useInitialVelocityDir && !p.useRandomDir;
    const bool spinCurve = !lookCurves.rotationRateMult.isConstant();
    const float spin = spinCurve ? 0.0f : lookCurves.rotationRateMult.evaluate(0);
    size_t kept = 0;
    for (size_t i = 0, n = particles.size(); i < n; ++i) {
        Particle& q = particles[i];
        q.age += dt;
        // A particle whose age equals its lifetime still lives for this frame. Skipping the rest
        // of the loop leaves its slot free for the next survivor.
        if (q.age > q.lifetime)
            continue;
        ky::Vec3<float> v = q.velocity + forces.accelerationSum;
        if (g != 0)
            v += gravityDirection(q.position, g, centre) * dt;
        // Acceleration and gravity go in before the drag factor, so drag also damps what this
        // frame added. The position then moves by the new velocity, not the old one.
        q.velocity = v * forces.dragFactor;
        q.position += q.velocity * dt;
        if (followVelocity)
            q.direction = q.velocity;
        q.rotation += (spinCurve ? lookCurves.rotationRateMult.evaluate(q.age / q.lifetime) : spin) * dt * q.rotationRate;
        // `kept` never runs ahead of `i`, so a copy can't overwrite a particle still to be
        // visited. With five particles and index 1 expired, 2, 3 and 4 move to 1, 2 and 3, and the
        // resize cuts the list to four.
        if (kept != i)
            particles[kept] = q;
        ++kept;
    }
    particles.resize(kept);

    // An emitter that is finished, out of range or inactive stops spawning, but the particles it
    // already has were aged above and live out their time.
    if (!emitsFrom(t0) || !committerInRange || !active)
        return int64_t(particles.size());
    const ky::Vec3<float> here = f.world.translation();
    const ky::Vec3<float> moved = f.previousWorld.translation() - here;
    const float distance = ky::length(moved);
    int64_t k = emissionCount(t0, dt, f.rateScale, distance, particles.size());
    const bool followsLinked = e.type == EMIT_EMITTER && f.linked;
    // A linked emitter spawns k particles for each particle of the other one, limited to the room
    // left. With k 3, 200 linked particles, a budget of 500 and 100 alive, min(400, 600) gives
    // 400. The division checks for overflow before multiplying, and it is reached only when the
    // linked count is above 0. No room left gives k <= 0 and ends the step below.
    if (followsLinked)
        k = std::min<int64_t>(int64_t(e.maxParticles) - int64_t(particles.size()),
                              k > 0 && f.linked->particleCount() > 0
                                  ? (k > INT64_MAX / int64_t(f.linked->particleCount())
                                         ? INT64_MAX
                                         : k * int64_t(f.linked->particleCount()))
                                  : 0);
    if (k <= 0) {
        if (particles.empty())
            setVisible(false);
        return int64_t(particles.size());
    }
    // `moved` points from the present position back to the previous one, hence the minus sign.
    // Going from x 1 to x 3 in 0.5 s gives moved -2 and an inherited velocity of +4 before the
    // curve scales it. The lower bound on dt prevents a division by zero.
    const ky::Vec3<float> inherited = e.useWorldSpace && e.inheritVelocity
                                          ? moved * (-1.0f / std::max(dt, 0.0001f)) *
                                                curves.inheritedVelocity.evaluate(t0)
                                          : ky::Vec3<float>{};
    particles.reserve(particles.size() + size_t(k));
    // Births are spread evenly over the frame. With dt 0.1 and k 4 the step is 0.025: the curves
    // are sampled at t0, t0 + 0.025 and so on, and the particles start with ages 0.075, 0.05,
    // 0.025 and 0, oldest first.
    const float stepTime = dt / float(k);
    float t = t0;
    float remaining = dt;
    const ky::Mat4 inverseWorld = ky::Mat4::affineInverse(f.world);
    // The translation of the inverse matrix is the world's origin as seen from the emitter. The
    // arc-length branch uses it as the centre of its sphere.
    const ky::Vec3<float> localOrigin = inverseWorld.translation();
    for (int64_t i = 0; i < k; ++i) {
        const ky::Vec3<float> base =
            followsLinked ? f.linked->nextParticlePosition(linkCursor, inverseWorld) : ky::Vec3<float>{};
        Particle q;
        ky::Vec3<float> shapeDir;
        q.position = spawnPosition(t, base, shapeDir);
        q.velocity = spawnVelocity(t, f.velocityScale, q.position, shapeDir);
        // Kept in emitter space, because spawn interpolation turns it by both the present and the
        // previous world matrix, and q.velocity may be in world space by then.
        const ky::Vec3<float> birthVelocity = q.velocity;
        // Bends the flat spawn offset around a sphere centred on the world's origin, so that
        // distance sideways becomes length along the arc. For an emitter 100 from the origin and
        // an offset of 50 sideways, r is 100 and a is 0.5 rad: the particle ends about 47.9 to the
        // side and 12.2 nearer the origin. kGuard sits in the divisors for an emitter at the
        // origin or an offset with no sideways part.
        if (e.useArcLengthSpace) {
            const float radius = ky::length(localOrigin);
            const ky::Vec3<float> n = localOrigin / (radius + effects::kGuard);
            const float h = ky::dot(n, q.position);
            const ky::Vec3<float> across = q.position - n * h;
            const float acrossLength = ky::length(across);
            const float r = radius - h;
            const float a = acrossLength / (r + effects::kGuard);
            q.position = localOrigin - n * (r * std::cos(a)) + across / (acrossLength + effects::kGuard) * (r * std::sin(a));
        }
        if (e.useWorldSpace) {
            q.position = f.world.transformPoint(q.position);
            q.velocity = f.world.transformDir(q.velocity);
        }
        q.flipbookStart = flipbook && p.flipBookRandomStart ? random.uniform() : 0.0f;
        remaining -= stepTime;
        q.age = remaining;
        if (e.useWorldSpace) {
            // Places the particle where a moving emitter would have been at its birth. The first
            // of four has fraction 0.75, so it goes three quarters of the way back to the previous
            // position, with its heading blended between both orientations. It then gets the pull
            // and travel of its `remaining` time, so that its position matches its starting age.
            if (e.interpolateSpawn) {
                const float fraction = remaining / dt;
                q.position += moved * fraction;
                const ky::Vec3<float> a = normalizeGuarded(f.world.transformDir(birthVelocity));
                const ky::Vec3<float> b = normalizeGuarded(f.previousWorld.transformDir(birthVelocity));
                const float speed = ky::length(q.velocity);
                q.velocity = slerpDirection(a, b, fraction) * speed;
                q.velocity -= normalizeGuarded(q.position) * (g * remaining);
                q.position += q.velocity * remaining;
            }
            // Added after the catch-up move above, so the inherited part first shifts the particle
            // in the next frame's integration.
            q.velocity += inherited;
        }
        // The surface query works in world space. Particles kept in emitter space are taken there
        // and brought back, or they would snap to a point unrelated to where they are drawn.
        if (e.snapToSurface && physics) {
            const float offset = curves.snapToSurfaceOffset.evaluate(t);
            if (e.useWorldSpace)
                q.position = physics->snapToSurface(q.position, offset);
            else
                q.position = inverseWorld.transformPoint(physics->snapToSurface(f.world.transformPoint(q.position), offset));
        }
        if (e.alignVelocityToSurface) {
            const ky::Vec3<float> c = gravityCentre(f.world);
            const ky::Vec3<float> n = normalizeGuarded(q.position - c);
            const float len = ky::length(q.position);
            const ky::Vec3<float> ref = ky::Vec3<float>{q.position.x, -q.position.y, q.position.z} / len;
            const ky::Vec3<float> kAxis = normalizeGuarded(ref - n * (ky::dot(ref, n) / ky::dot(n, n)));
            const ky::Vec3<float> mAxis = normalizeGuarded(ky::cross(kAxis, n));
            q.velocity = {ky::dot(mAxis, q.velocity), ky::dot(kAxis, q.velocity), ky::dot(n, q.velocity)};
        }
        float sx = curves.sizeX.evaluate(t);
        float sy = e.sizeSquareAspect ? sx : curves.sizeY.evaluate(t);
        // One draw changes both sizes and keeps their ratio. With sx 2, sy 4 and d 0.5, sy becomes
        // 4 + 0.5 * 4 / 2 = 5 and sx 2.5. The height must be computed first, since it divides by
        // the unchanged width.
        if (e.sizeConstantAspect) {
            const float d = random.spread(0, curves.sizeRangeX.evaluate(t));
            // A zero width keeps its height: d·sy/sx would be NaN.
            if (sx != 0)
                sy = sy + d * sy / sx;
            sx = sx + d;
        } else {
            sy = random.spread(sy, curves.sizeRangeY.evaluate(t));
            sx = random.spread(sx, curves.sizeRangeX.evaluate(t));
        }
        clampSize(sx);
        clampSize(sy);
        // A flip is stored as a negative size, so it has to come after clampSize(), which would
        // turn it into 0. The coin is tossed only when the flag is set.
        if (e.sizeRandomFlipX && random.coin())
            sx = -sx;
        if (e.sizeRandomFlipY && random.coin())
            sy = -sy;
        q.sizeX = sx * f.sizeScaleX;
        q.sizeY = sy * f.sizeScaleY;
        q.lifetime = random.spread(curves.lifetime.evaluate(t), curves.lifetimeRange.evaluate(t)) * f.lifetimeScale;
        q.color = {curves.red.evaluate(t), curves.green.evaluate(t), curves.blue.evaluate(t), curves.alpha.evaluate(t)};
        q.rampV = random.spread(curves.rampV.evaluate(t), curves.rampRangeV.evaluate(t));
        q.rotation = random.spread(curves.rotation.evaluate(t), curves.rotationRange.evaluate(t));
        q.rotationRate = random.spread(curves.rotationRate.evaluate(t), curves.rotationRateRange.evaluate(t));
        // Advanced only after the curves above are sampled, so the first particle of the frame
        // uses t0 itself.
        t += stepTime;
        // A random direction wins over the facing. Facing by velocity takes the final velocity,
        // inherited part included. Any other facing uses a fixed axis, X unless AxialY or AxialZ
        // asks otherwise, turned into world space when the particles live there.
        if (p.useRandomDir) {
            q.direction = random.unitVector();
        } else if (p.facing == FACING_Velocity) {
            q.direction = q.velocity;
        } else {
            ky::Vec3<float> axis{1, 0, 0};
            if (p.facing == FACING_AxialY)
                axis = {0, 1, 0};
            else if (p.facing == FACING_AxialZ)
                axis = {0, 0, 1};
            q.direction = e.useWorldSpace ? f.world.transformDir(axis) : axis;
        }
        particles.push_back(q);
    }
    if (particles.empty())
        setVisible(false);
    return int64_t(particles.size());
}

// Nothing is integrated here: each frame every slot gets its age from the clock and its position
// from the path curves at that age. Size and colour are worked out once and shared by all slots.
int64_t StandardPathParticleEmitter::update(const EmitterFrame& f)
{
    static const uint32_t zone = probe::registerZoneName("vorl::StandardPathParticleEmitter::update");
    probe::ScopedZone scope(zone);
    const Prologue step = prologue(f);
    if (step == Prologue::Delaying)
        return 1;
    if (step == Prologue::Dropped)
        return 0;
    const ParticleEmitterSpec& e = *spec;
    const float life = curves.lifetime.evaluate(0);
    const float rate = curves.emissionRate.evaluate(0);
    // Whole particles per lifetime, spaced evenly. A life of 2 and a rate of 2.5 give 5 particles
    // 0.4 apart; at time 1.0 the phase is 0.2 and the ages are 0.2, 0.6, 1.0, 1.4 and 1.8. When
    // the phase wraps to 0, each slot takes over the place its predecessor had reached, so the
    // flow along the path shows no jump.
    const double perLife = std::trunc(double(rate) * double(life));
    const float spacing = float(double(life) / perLife);
    const float phase = std::fmod(time, spacing);
    int64_t n = effects::toInt64(double(life * f.lifetimeScale / life) * (double(rate) * double(life)));
    // The inner max keeps the upper bound from falling below the lower one, for which std::clamp
    // is undefined.
    n = std::clamp<int64_t>(n, 0, std::max(0, e.maxParticles));
    if (int64_t(particles.size()) != n)
        particles.resize(size_t(n));

    float sx, sy;
    if (e.sizeConstantAspect) {
        random.next();
        const float range = curves.sizeRangeX.evaluate(0);
        // Dividing the generator's state by 2^32 gives a fraction, which is stretched to the span
        // from -range to +range. The same d is added to both sizes.
        const float d = -range + 2 * range * float(double(random.state) / 4294967296.0);
        sy = startSizeY + d;
        sx = startSizeX + d;
    } else {
        sy = random.spread(startSizeY, curves.sizeRangeY.evaluate(0));
        sx = random.spread(startSizeX, curves.sizeRangeX.evaluate(0));
    }
    clampSize(sx);
    clampSize(sy);
    sx *= f.sizeScaleX;
    sy *= f.sizeScaleY;
    const ky::Vec4<float> colour{curves.red.evaluate(0), curves.green.evaluate(0), curves.blue.evaluate(0),
                                 curves.alpha.evaluate(0)};
    constexpr float kPi = 3.14159265f;
    for (int64_t i = 0; i < n; ++i) {
        Particle& q = particles[size_t(i)];
        const float a = phase + float(i) * spacing;
        // Since phase is below one spacing, the oldest slot's age stays below n * spacing, and no
        // particle here ever outlives its lifetime.
        q.lifetime = float(n) * spacing;
        q.age = a;
        q.sizeX = sx;
        q.sizeY = sy;
        q.color = colour;
        // Scales only the point read from the path curves; the stored age stays in unscaled time.
        const float s = a * f.pathTimeScale;
        q.position = ky::Vec3<float>{evaluateOr0(e.pathX, s), evaluateOr0(e.pathY, s), evaluateOr0(e.pathZ, s)} *
                     f.pathScale;
        ky::Vec3<float> dir;
        if (e.usePolarPath) {
            // The theta curve is in degrees; the factor is pi / 180.
            const float theta = evaluateOr0(e.pathTheta, s) * 0.017453292f;
            const float ecc = f.pathEccentricity;
            const float c = std::cos(theta - f.pathAngle);
            // The polar equation of an ellipse about its focus, with pathAngle turning its long
            // axis. At radius 10, scale 1 and ecc 0.5, rho runs from 5 (c = -1) to 15 (c = 1).
            // With ecc 0 it is the plain radius.
            const float rho = evaluateOr0(e.pathRadius, s) * f.pathScale * (1 - ecc * ecc) / (1 - ecc * c);
            // A reference, so the polar offset is added on top of whatever the pathX, pathY and
            // pathZ curves gave.
            ky::Vec3<float>& x = q.position;
            if (e.usePolarXY) {
                x.x += rho * std::cos(theta);
                x.y += rho * std::sin(theta);
                if (ecc != 0) {
                    float gamma = -std::atan(ecc * std::sin(theta - f.pathAngle) / (1 - ecc * c));
                    while (gamma > kPi)
                        gamma -= 2 * kPi;
                    while (gamma < -kPi)
                        gamma += 2 * kPi;
                    dir = normalizeGuarded(ky::Mat4::rotation({0, 0, 1}, kPi / 2 - gamma).transformDir(x));
                } else {
                    dir = {x.y, -x.x, 0};
                }
            } else if (e.usePolarXZ) {
                x.x += rho * std::cos(theta);
                x.z += rho * std::sin(theta);
                dir = {x.z, 0, -x.x};
            } else if (e.usePolarYZ) {
                x.y += rho * std::cos(theta);
                x.z += rho * std::sin(theta);
                dir = {0, x.z, -x.y};
            }
        }
        // The velocity is only a heading for this kind; this method never moves a particle by it.
        q.velocity = dir;
        q.direction = dir;
    }
    return n;
}

// Lays a row of points from the emitter to the target and treats them as one unit: they are born
// together, and the next beam starts only after the last of them has expired. Directions don't
// hold a facing here but the anchor each point hangs on.
int64_t StandardBeamParticleEmitter::update(const EmitterFrame& f)
{
    static const uint32_t zone = probe::registerZoneName("vorl::StandardBeamParticleEmitter::update");
    probe::ScopedZone scope(zone);
    const float t0 = time;
    const float dt = f.dt;
    // Stored before prologue(), so the end point is current even in a frame that returns early.
    beamEnd = f.targetPoint;
    const Prologue step = prologue(f);
    if (step == Prologue::Delaying)
        return 1;
    if (step == Prologue::Dropped)
        return 0;
    const ParticleEmitterSpec& e = *spec;
    const ky::Mat4 inverseWorld = ky::Mat4::affineInverse(f.world);
    // Positive infinity in x stands for no target. The beam then has length 0 and all its anchors
    // lie at the emitter.
    const ky::Vec3<float> target =
        std::isinf(beamEnd.x) && beamEnd.x > 0 ? ky::Vec3<float>{} : inverseWorld.transformPoint(beamEnd);

    // Segments: a beam has at least two points. A budget of one would make
    // the steps below divide by zero.
    int64_t n;
    if (e.beamSegmentLength > 0.1f) {
        // The extra 1 is there because n counts points, not segments. A length of 10 with segments
        // of 3 gives ceil(3.33) + 1 = 5 points, or 4 when maxParticles is 4. Segment lengths of
        // 0.1 or less use the whole budget instead.
        n = effects::toInt64(std::ceil(double(ky::length(target)) / double(e.beamSegmentLength))) + 1;
        n = n < 2 ? 2 : std::min<int64_t>(n, std::max(2, e.maxParticles));
    } else {
        n = e.maxParticles > 2 ? e.maxParticles : 2;
    }
    // Dividing by n - 1 puts point 0 on the emitter and point n - 1 on the target.
    const ky::Vec3<float> anchorStep = target / float(n - 1);
    const float curveStep = 1.0f / float(n - 1);

    if (!particles.empty()) {
        const Forces forces = integrateForces(dt);
        const float g = curves.gravity.evaluate(time);
        const ky::Vec3<float> centre = g != 0 ? gravityCentre(f.world) : ky::Vec3<float>{};
        const float pan = curves.panRate.evaluate(time) * dt;
        bool young = false;
        // Expired points are not removed one by one: the index selects the anchor, so a gap would
        // shift every later point along the beam.
        for (size_t i = 0; i < particles.size(); ++i) {
            Particle& q = particles[i];
            q.age += dt;
            // A point with a negative age has not started yet. It ages, but doesn't move until its
            // age passes 0.
            if (q.age > 0) {
                q.velocity = (q.velocity + forces.accelerationSum) * forces.dragFactor +
                             gravityDirection(q.position, g, centre) * dt;
                q.position += q.velocity * dt;
            }
            if (!e.useWorldSpace) {
                // Shifts the point by the change of its anchor, so that drift survives a moving
                // target. A point that drifted from anchor (4, 0, 0) to (4, 1, 0) goes to (5, 1,
                // 0) when its anchor becomes (5, 0, 0). World-space points are left where they
                // were born.
                const ky::Vec3<float> anchor = anchorStep * float(i);
                q.position += anchor - q.direction;
                q.direction = anchor;
            }
            q.texCoordV += pan;
            if (q.age < q.lifetime)
                young = true;
        }
        if (young)
            return n;
        particles.clear();
    }

    // The emission count serves only as a trigger; whatever its size, a full beam of n points is
    // emitted.
    if (emissionCount(t0, dt, f.rateScale, 0, particles.size()) > 0 && n > 0) {
        float interval = dt / float(n);
        float running = dt;
        // Staggers the points along the beam. With dt 0.1 and n 5, a rate of 10 makes the interval
        // 0.12 and the birth ages -0.02, -0.14 down to -0.5, so later points start later. A rate
        // of -10 starts from 0.5 with an interval of 0.08, giving ages from 0.42 down to 0.1.
        const float rate = e.beamSegmentEmitRate;
        if (rate != 0) {
            interval += 1.0f / rate;
            if (rate < 0) {
                running = dt - interval * float(n);
                interval = -interval;
            }
        }
        particles.reserve(size_t(n));
        for (int64_t k = 0; k < n; ++k) {
            // Runs from 0 at the emitter to 1 at the target: the curves below are sampled by place
            // along the beam, not by time.
            const float s = float(k) * curveStep;
            const ky::Vec3<float> anchor = anchorStep * float(k);
            Particle q;
            ky::Vec3<float> shapeDir;
            const ky::Vec3<float> offset = spawnPosition(s, {}, shapeDir);
            const ky::Vec3<float> v = spawnVelocity(s, f.velocityScale, offset, shapeDir);
            q.position = anchor + offset;
            q.velocity = v;
            q.direction = anchor;
            if (e.useWorldSpace) {
                q.position = f.world.transformPoint(q.position);
                q.velocity = f.world.transformDir(q.velocity);
            }
            running -= interval;
            q.age = running;
            float sy = random.spread(curves.sizeY.evaluate(s), curves.sizeRangeY.evaluate(s));
            float sx = random.spread(curves.sizeX.evaluate(s), curves.sizeRangeX.evaluate(s));
            clampSize(sx);
            clampSize(sy);
            q.sizeX = sx * f.sizeScaleX;
            q.sizeY = sy * f.sizeScaleY;
            q.lifetime = random.spread(curves.lifetime.evaluate(s), curves.lifetimeRange.evaluate(s)) * f.lifetimeScale;
            q.color = {curves.red.evaluate(s), curves.green.evaluate(s), curves.blue.evaluate(s),
                       curves.alpha.evaluate(s)};
            q.texLengthV = random.spread(curves.rampV.evaluate(s), curves.rampRangeV.evaluate(s));
            // The length divides the distance below, so 0 is replaced by 1.
            if (q.texLengthV == 0)
                q.texLengthV = 1;
            if (particles.empty()) {
                q.texCoordV = e.rampOffsetV ? random.uniform() : 0.0f;
            } else {
                const Particle& before = particles.back();
                // Continues the texture from the previous point by the distance between them. A
                // previous V of 0.5, a distance of 3 and a length of 2 give 2.0.
                q.texCoordV = before.texCoordV + ky::length(q.position - before.position) / q.texLengthV;
            }
            q.rotationRate = 0;
            particles.push_back(q);
        }
        if (particles.empty())
            setVisible(false);
    }
    return int64_t(particles.size());
}

// Points form a strip in birth order, since each new one continues the texture coordinate of the
// last in the list. Any change to the compaction or the spawn loop must keep that order.
int64_t StandardStringParticleEmitter::update(const EmitterFrame& f)
{
    static const uint32_t zone = probe::registerZoneName("vorl::StandardStringParticleEmitter::update");
    probe::ScopedZone scope(zone);
    const float t0 = time;
    const float dt = f.dt;
    const Prologue step = prologue(f, true);
    if (step == Prologue::Delaying)
        return 1;
    if (step == Prologue::Dropped)
        return 0;
    const ParticleEmitterSpec& e = *spec;
    const ParticleSpec& p = *look;
    const Forces forces = integrateForces(dt);
    const float g = curves.gravity.evaluate(time);
    const ky::Vec3<float> centre = g != 0 ? gravityCentre(f.world) : ky::Vec3<float>{};
    size_t kept = 0;
    for (size_t i = 0, n = particles.size(); i < n; ++i) {
        Particle q = particles[i];
        q.age += dt;
        if (q.age > q.lifetime)
            continue;
        // Gravity is added after the drag factor here, so this frame's pull is not damped, unlike
        // in the standard kind.
        q.velocity = (q.velocity + forces.accelerationSum) * forces.dragFactor +
                     gravityDirection(q.position, g, centre) * dt;
        q.position += q.velocity * dt;
        particles[kept++] = q;
    }
    particles.resize(kept);

    if (!emitsFrom(t0) || !committerInRange || !active)
        return int64_t(particles.size());
    const ky::Vec3<float> here = f.world.translation();
    const ky::Vec3<float> moved = f.previousWorld.translation() - here;
    lastPosition = here;
    const int64_t k = emissionCount(t0, dt, f.rateScale, ky::length(moved), particles.size());
    if (k <= 0)
        return int64_t(particles.size());
    const ky::Mat4 inverseWorld = ky::Mat4::affineInverse(f.world);
    // Asked once per frame, so all points born in this frame share one linked position. The
    // standard kind asks again for each particle.
    const ky::Vec3<float> base = e.type == EMIT_EMITTER && f.linked
                                     ? f.linked->nextParticlePosition(linkCursor, inverseWorld)
                                     : ky::Vec3<float>{};
    particles.reserve(particles.size() + size_t(k));
    const float stepTime = dt / float(k);
    float remaining = dt;
    float t = t0;
    for (int64_t i = 0; i < k; ++i) {
        Particle q;
        ky::Vec3<float> shapeDir;
        q.position = spawnPosition(t, base, shapeDir);
        q.velocity = spawnVelocity(t, f.velocityScale, q.position, shapeDir);
        const ky::Vec3<float> birthVelocity = q.velocity;
        if (e.useWorldSpace) {
            q.position = f.world.transformPoint(q.position);
            q.velocity = f.world.transformDir(q.velocity);
        }
        // The axis comes straight from the emitter's world matrix, whether or not the points are
        // in world space. Other facings keep the direction a new Particle starts with.
        switch (p.facing) {
        case FACING_EmitterX:
        case FACING_AxialX:
            q.direction = effects::column(f.world, 0);
            break;
        case FACING_EmitterY:
        case FACING_AxialY:
            q.direction = effects::column(f.world, 1);
            break;
        case FACING_EmitterZ:
        case FACING_AxialZ:
            q.direction = effects::column(f.world, 2);
            break;
        default:
            break;
        }
        remaining -= stepTime;
        q.age = remaining;
        // The same catch-up as in the standard kind, here without an inherited velocity. It must
        // come before the texture coordinate, which measures the distance between final spawn
        // positions.
        if (e.useWorldSpace && e.interpolateSpawn) {
            const float fraction = remaining / dt;
            q.position += moved * fraction;
            const ky::Vec3<float> a = normalizeGuarded(f.world.transformDir(birthVelocity));
            const ky::Vec3<float> b = normalizeGuarded(f.previousWorld.transformDir(birthVelocity));
            const float speed = ky::length(q.velocity);
            q.velocity = slerpDirection(a, b, fraction) * speed;
            q.velocity -= normalizeGuarded(q.position) * (g * remaining);
            q.position += q.velocity * remaining;
        }
        float sy = random.spread(curves.sizeY.evaluate(t), curves.sizeRangeY.evaluate(t));
        float sx = random.spread(curves.sizeX.evaluate(t), curves.sizeRangeX.evaluate(t));
        clampSize(sx);
        clampSize(sy);
        q.sizeX = sx * f.sizeScaleX;
        q.sizeY = sy * f.sizeScaleY;
        q.lifetime = random.spread(curves.lifetime.evaluate(t), curves.lifetimeRange.evaluate(t)) * f.lifetimeScale;
        q.color = {curves.red.evaluate(t), curves.green.evaluate(t), curves.blue.evaluate(t), curves.alpha.evaluate(t)};
        q.texLengthV = random.spread(curves.rampV.evaluate(t), curves.rampRangeV.evaluate(t));
        if (q.texLengthV == 0)
            q.texLengthV = 1;
        // The last point may be from an earlier frame, which keeps the texture continuous across
        // frames. Once the strip has died out, the coordinate starts afresh.
        if (particles.empty()) {
            q.texCoordV = e.rampOffsetV ? random.uniform() : 0.0f;
        } else {
            const Particle& before = particles.back();
            q.texCoordV = before.texCoordV + ky::length(q.position - before.position) / q.texLengthV;
        }
        q.rotationRate = 0;
        t += stepTime;
        particles.push_back(q);
    }
    return int64_t(particles.size());
}

}  // namespace vorl
