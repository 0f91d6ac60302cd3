// The mesh, point-light, beam and string committers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/effects/EffectMath.h"
#include "client/effects/ParticleCommitter.h"
#include "client/effects/ParticleEmitter.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/effects/ParticleSpec.h"
#include "client/effects/ParticleWorld.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/Quat.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/ParticleSystem.h"
#include "vorl/render/Texture.h"
#include "vorl/resources/TexturePool.h"

namespace vorl {

namespace {

using Quatf = ky::Quat<float>;

// The result refers into the caller's `colors` array, so it holds only while that array lives. The
// index is clamped: a `useArmyColor` of 7 picks entry 2 and -1 picks entry 0, so a spec value out
// of range cannot read past the three colours.
const ParticleColor& tintOf(const BaseParticleEmitter& e, const ParticleColor colors[3])
{
    return colors[std::clamp<int64_t>(e.getSpec().useArmyColor, 0, 2)];
}

// Multiplies curve, particle and tint channel by channel, alpha included, without clamping: a red
// curve at 0.5, a particle red of 0.8 and a tint of 1 give 0.4. The samplers are taken by
// non-const reference and evaluated directly, not through a constant-value copy as the quad
// committers do.
ParticleColor colorAt(BaseParticleEmitter::LookSamplers& s, float t, const ky::Vec4<float>& particle,
                      const ParticleColor& tint)
{
    return {s.red.evaluate(t) * particle.x * tint.x, s.green.evaluate(t) * particle.y * tint.y,
            s.blue.evaluate(t) * particle.z * tint.z, s.alpha.evaluate(t) * particle.w * tint.w};
}

// Extends the box by a cube of half-edge `h` around `p`: with `h` = 2 at (1, 0, 0) it covers (-1,
// -2, -2) to (3, 2, 2). Both opposite corners are added, so a negative `h` gives the same box.
void grow(ky::AABB& box, const ky::Vec3<float>& p, float h)
{
    box.extend(p - ky::Vec3<float>{h, h, h});
    box.extend(p + ky::Vec3<float>{h, h, h});
}

// The rotation of a world matrix; a scaled one's columns are normalised first.
Quatf worldRotation(const ky::Mat4& w)
{
    bool unit = true;
    for (int c = 0; c < 3; ++c) {
        // Compares squared lengths, which saves the roots. A column scaled by 2 gives 4 and fails
        // the test, and so does one that rounding has pushed just above 1; that one merely takes
        // the normalising path below.
        const float l = ky::lengthSquared(effects::column(w, c));
        unit = unit && l >= 0.9999f && l <= 1.0f;
    }
    if (unit)
        return Quatf::fromMatrix(w);
    // Only the nine rotation elements of the copy are rewritten. Column `c` starts at element 4 *
    // c, so the caller's matrix and the translation stay as they were.
    ky::Mat4 n = w;
    for (int c = 0; c < 3; ++c) {
        const ky::Vec3<float> v = effects::normalizeGuarded(effects::column(w, c));
        n.m[4 * c] = v.x;
        n.m[4 * c + 1] = v.y;
        n.m[4 * c + 2] = v.z;
    }
    return Quatf::fromMatrix(n);
}

// One ribbon segment: P0, width 0, the point before, paramB, P1, width 1,
// texture coordinate and its change, paramA, 0, the colours at both ends.
void writeSegment(float* r, const ky::Vec3<float>& p0, float w0, const ky::Vec3<float>& before, float paramB,
                  const ky::Vec3<float>& p1, float w1, float tc, float dv, float paramA, const ParticleColor& c0,
                  const ParticleColor& c1)
{
    // 24 floats make the 6 units of 16 bytes that both ribbon setups request for their groups. The
    // order here, that unit count and the callers' step of 24 floats have to change together.
    const float record[24] = {p0.x,     p0.y,   p0.z,   w0,     before.x, before.y, before.z, paramB,
                              p1.x,     p1.y,   p1.z,   w1,     tc,       dv,       paramA,   0,
                              c0.x,     c0.y,   c0.z,   c0.w,   c1.x,     c1.y,     c1.z,     c1.w};
    std::memcpy(r, record, sizeof record);
}

}  // namespace

// --- Mesh

MeshParticleCommitter::MeshParticleCommitter(ren::LightingEnvironment* lighting, ky::Ref<Mesh> m)
    : ParticleCommitter(lighting), mesh(std::move(m))
{
}

// Defined here, where `Mesh.h` is included; the header only forward-declares `Mesh`, whose
// reference this destructor drops.
MeshParticleCommitter::~MeshParticleCommitter() = default;

void MeshParticleCommitter::setup(BaseParticleEmitter* e, std::vector<Particle>* list, ParticleSystem* system,
                                  ren::ParticleGroupCollection* collection, const ParticleEmitterSpec* spec,
                                  Material)
{
    const ParticleSpec& look = *spec->spec;
    Material m = MaterialData::create(look.shader);
    for (const MaterialVectorParam& v : look.vectorParams)
        m.setVector(v.name, {v.value[0], v.value[1], v.value[2], v.value[3]});
    // Without a system there are no colours to look up, so these parameters stay unset. An index
    // above 2 uses the last colour: 5 reads `colors[2]`.
    if (system)
        for (const MaterialColorIndexParam& c : look.colorIndexParams) {
            const ParticleColor& colour = system->colors[std::min<uint64_t>(c.index, 2)];
            m.setVector(c.name, {colour.x, colour.y, colour.z, colour.w});
        }
    // Textures need both a system and its world. If either is missing, or the world has no pool,
    // the material goes on without them.
    TexturePool* pool = system && system->getWorld() ? system->getWorld()->getTexturePool() : nullptr;
    if (pool)
        for (const MaterialTextureParam& t : look.textureParams)
            m.setTexture(t.name, pool->getTexture(t.path));
    emitter = e;
    particles = list;
    material = m;
    worldSpace = spec->useWorldSpace;
    if (collection) {
        // The material's parameters are all set by this point, before the group is created with
        // it. Unlike the quad groups, this one passes `NoSort` and ignores the spec's sort
        // setting.
        group = collection->createGroup(4, material, "Default", NoSort, spec->endDistance);
        if (group)
            group->setMesh(mesh.get());
    }
}

void MeshParticleCommitter::commit(const ky::Mat4& world, const ParticleColor colors[3], void*)
{
    static const uint32_t zone = probe::registerZoneName("vorl::MeshParticleCommitter::commit");
    probe::ScopedZone scope(zone);
    if (!ready())
        return;
    std::vector<Particle>& list = *particles;
    // Room is taken for the whole list at once, so the loop must write one record of 16 floats for
    // every particle and may not skip any.
    float* out = allocateRecords(list.size());
    if (!out)
        return;
    BaseParticleEmitter::LookSamplers& s = emitter->lookCurves;
    const ParticleColor& tint = tintOf(*emitter, colors);
    const ParticleFacing facing = emitter->getLook().facing;
    // The same for every particle, so it is worked out once, ahead of the loop.
    const Quatf worldQ = worldRotation(world);
    const ky::Vec3<float> z{0, 0, 1};
    ky::AABB box = ky::AABB::empty();
    for (const Particle& p : list) {
        const float t = normalizedAge(p);
        const float sx = p.sizeX * s.sizeX.evaluate(t);
        const float sy = p.sizeY * s.sizeY.evaluate(t);
        const ky::Vec3<float> at = worldSpace ? p.position : world.transformPoint(p.position);
        Quatf q;
        // Says whether `q` is still relative to the emitter and needs the world rotation on top.
        // The emitter-axis cases leave it true even for world-space particles, since their axis
        // belongs to the emitter and not to the particle.
        bool withWorld = true;
        switch (facing) {
        case FACING_EmitterX:
            // The right-hand factor acts first: the mesh spins about its own z by the particle's
            // rotation, then z is turned onto the emitter's x axis. Swapping the factors would
            // spin it about the wrong axis.
            q = Quatf::fromTo(z, {1, 0, 0}) * Quatf::fromAxisAngle(z, p.rotation);
            break;
        case FACING_EmitterY:
            q = Quatf::fromTo(z, {0, 1, 0}) * Quatf::fromAxisAngle(z, p.rotation);
            break;
        case FACING_EmitterZ:
            q = Quatf::fromAxisAngle(z, p.rotation);
            break;
        case FACING_AxialX:
            // The spin is about the mesh's own x, before z is laid along the particle's direction,
            // so here the rotation tips the mesh away from that direction instead of rolling
            // around it.
            q = Quatf::fromTo(z, p.direction) * Quatf::fromAxisAngle({1, 0, 0}, p.rotation);
            // A world-space particle's direction is already in world space; applying the world
            // rotation as well would turn it twice.
            withWorld = !worldSpace;
            break;
        case FACING_AxialY:
            q = Quatf::fromTo(z, p.direction) * Quatf::fromAxisAngle({0, 1, 0}, p.rotation);
            withWorld = !worldSpace;
            break;
        case FACING_Camera:
        case FACING_Velocity:
        case FACING_AxialZ:
            // Meshes have no separate camera-facing path: these three kinds all point z along the
            // particle's direction and roll about it.
            q = Quatf::fromTo(z, p.direction) * Quatf::fromAxisAngle(z, p.rotation);
            withWorld = !worldSpace;
            break;
        default:
            break;
        }
        if (withWorld)
            q = worldQ * q;
        const ParticleColor c = colorAt(s, t, p.color, tint);
        const float record[16] = {at.x, at.y, at.z, t,   sx,  sy,  s.polyAdjustCenter.evaluate(t), p.rampV,
                                  q.x,  q.y,  q.z,  q.w, c.x, c.y, c.z,                            c.w};
        std::memcpy(out, record, sizeof record);
        out += 16;
        // The full larger size serves as the half extent here, where the quad committers use half
        // of it.
        grow(box, at, std::max(std::fabs(sx), std::fabs(sy)));
    }
    setGroupBounds(box);
}

// --- PointLight

PointLightParticleCommitter::~PointLightParticleCommitter()
{
    releaseLights();
}

void PointLightParticleCommitter::releaseLights()
{
    // Clearing the list after the release makes a second call harmless and lets a later commit
    // start again with new lights.
    for (auto& l : lights)
        if (l)
            l->releaseLight();
    lights.clear();
}

void PointLightParticleCommitter::setup(BaseParticleEmitter* e, std::vector<Particle>* list, ParticleSystem*,
                                        ren::ParticleGroupCollection*, const ParticleEmitterSpec*, Material)
{
    // No group is created, so `ready()` would always be false for this kind; commit makes its own
    // checks instead.
    emitter = e;
    particles = list;
}

void PointLightParticleCommitter::commit(const ky::Mat4& world, const ParticleColor colors[3], void*)
{
    static const uint32_t zone = probe::registerZoneName("vorl::PointLightParticleCommitter::commit");
    probe::ScopedZone scope(zone);
    if (!lightingEnvironment || !particles)
        return;
    std::vector<Particle>& list = *particles;
    // Commit has to be called for hidden or empty emitters too, because this is where their lights
    // are given back. A shrinking but non-empty list only disables its surplus.
    if (!visible || list.empty()) {
        releaseLights();
        return;
    }
    const size_t n = list.size();
    // Surplus lights, from n on, go dark and wait for more particles.
    for (size_t i = n; i < lights.size(); ++i)
        lights[i]->setEnabled(false);
    while (lights.size() < n) {
        ky::Ref<ren::LightInstance> light = lightingEnvironment->createLight();
        // When no light can be had, the remaining particles go unlit this frame and the next
        // commit tries again. With 10 particles and 6 lights, the loop below serves the first 6.
        if (!light)
            break;
        lights.push_back(std::move(light));
    }
    BaseParticleEmitter::LookSamplers& s = emitter->lookCurves;
    const ParticleColor& tint = tintOf(*emitter, colors);
    const bool worldSpace = emitter->getSpec().useWorldSpace;
    ky::AABB box = ky::AABB::empty();
    for (size_t i = 0; i < n && i < lights.size(); ++i) {
        const Particle& p = list[i];
        const float t = normalizedAge(p);
        const ky::Vec3<float> at = worldSpace ? p.position : world.transformPoint(p.position);
        // Scales red, green and blue, so a light dims as its particle fades: at a curve alpha of
        // 0.5 and a particle alpha of 0.5 they drop to a quarter.
        const float a = s.alpha.evaluate(t) * p.color.w;
        ren::LightInstance& light = *lights[i];
        // The light may have been disabled as surplus in an earlier frame.
        light.setEnabled(true);
        light.setPosition(at.x, at.y, at.z);
        light.setDiffuse({s.red.evaluate(t) * p.color.x * a * tint.x, s.green.evaluate(t) * p.color.y * a * tint.y,
                          s.blue.evaluate(t) * p.color.z * a * tint.z, a * a * tint.w});
        const float radius = p.sizeX * s.sizeX.evaluate(t);
        light.setRadius(radius);
        grow(box, at, radius);
    }
    setGroupBounds(box);
}

// --- Beam

void BeamParticleCommitter::setup(BaseParticleEmitter* e, std::vector<Particle>* list, ParticleSystem*,
                                  ren::ParticleGroupCollection* collection, const ParticleEmitterSpec* spec,
                                  Material m)
{
    setupGroup(e, list, collection, spec, std::move(m), 6, "string");
}

void BeamParticleCommitter::commit(const ky::Mat4& world, const ParticleColor colors[3], void*)
{
    static const uint32_t zone = probe::registerZoneName("vorl::BeamParticleCommitter::commit");
    probe::ScopedZone scope(zone);
    // One point makes no segment. The size test also keeps the unsigned `n - 1` below at 1 or
    // more.
    if (!ready() || particles->size() < 2)
        return;
    std::vector<Particle>& list = *particles;
    const size_t n = list.size();
    float* out = allocateRecords(n - 1);
    if (!out)
        return;
    BaseParticleEmitter::LookSamplers& s = emitter->lookCurves;
    const ParticleColor& tint = tintOf(*emitter, colors);
    const bool worldSpace = emitter->getSpec().useWorldSpace;
    auto at = [&](size_t i) { return worldSpace ? list[i].position : world.transformPoint(list[i].position); };
    ky::AABB box = ky::AABB::empty();
    // Declared outside the loop because the far end's values are needed after it. With at least
    // two particles the loop runs at least once and sets both.
    float w1 = 0;
    ky::Vec3<float> p1;
    for (size_t i = 0; i + 1 < n; ++i) {
        const Particle& a = list[i];
        const Particle& b = list[i + 1];
        const float ta = normalizedAge(a), tb = normalizedAge(b);
        const ky::Vec3<float> p0 = at(i);
        p1 = at(i + 1);
        // The first point has no predecessor, so one is mirrored from the next: p0 = (1, 0, 0) and
        // p1 = (3, 0, 0) give (-1, 0, 0), which continues the first segment straight backwards.
        const ky::Vec3<float> before = i == 0 ? p0 * 2.0f - p1 : at(i - 1);
        const float w0 = a.sizeX * s.sizeX.evaluate(ta);
        w1 = b.sizeX * s.sizeX.evaluate(tb);
        // Each segment's far end is computed from the same particle as the next one's near end, so
        // position, width and colour meet at the joint. Coordinates 0.25 and 0.75 are passed as a
        // start of 0.25 and a change of 0.5.
        writeSegment(out, p0, w0, before, 0, p1, w1, a.texCoordV, b.texCoordV - a.texCoordV, 0,
                     colorAt(s, ta, a.color, tint), colorAt(s, tb, b.color, tint));
        out += 24;
        grow(box, p0, w0 / 2);
    }
    // The far end too, or a beam's last segment would stick out of its bounds.
    grow(box, p1, w1 / 2);
    setGroupBounds(box);
}

// --- String

void StringParticleCommitter::setup(BaseParticleEmitter* e, std::vector<Particle>* list, ParticleSystem*,
                                    ren::ParticleGroupCollection* collection, const ParticleEmitterSpec* spec,
                                    Material m)
{
    // Null for any other kind of emitter; commit then ends the ribbon at the world matrix's
    // translation.
    stringEmitter = dynamic_cast<const StandardStringParticleEmitter*>(e);
    setupGroup(e, list, collection, spec, std::move(m), 6, "string");
}

void StringParticleCommitter::commit(const ky::Mat4& world, const ParticleColor colors[3], void*)
{
    static const uint32_t zone = probe::registerZoneName("vorl::StringParticleCommitter::commit");
    probe::ScopedZone scope(zone);
    if (!ready() || particles->size() < 2)
        return;
    std::vector<Particle>& list = *particles;
    const size_t n = list.size();
    // One record more than a beam of the same length: `n - 1` segments between neighbours and a
    // last one from the final particle to `end`. Five particles give five records.
    float* out = allocateRecords(n);
    if (!out)
        return;
    BaseParticleEmitter::LookSamplers& s = emitter->lookCurves;
    const ParticleColor& tint = tintOf(*emitter, colors);
    // Local emitters keep their trail in system space: it is carried into
    // the world like every other particle.
    const bool worldSpace = emitter->getSpec().useWorldSpace;
    auto at = [&](size_t i) { return worldSpace ? list[i].position : world.transformPoint(list[i].position); };
    // Caps the age, so a particle at 1.0 samples its curves at 0.99 and the curves' value at 1 is
    // not used.
    auto ageOf = [](const Particle& p) { return std::min(normalizedAge(p), 0.99f); };
    const ky::Vec3<float> end = stringEmitter ? stringEmitter->getLastPosition() : world.translation();
    ky::AABB box = ky::AABB::empty();
    for (size_t i = 0; i < n; ++i) {
        const Particle& a = list[i];
        const float ta = ageOf(a);
        const ky::Vec3<float> p0 = at(i);
        const float w0 = a.sizeX * s.sizeX.evaluate(ta);
        const ParticleColor c0 = colorAt(s, ta, a.color, tint);
        ky::Vec3<float> p1;
        float w1, dv;
        ParticleColor c1;
        if (i + 1 < n) {
            const Particle& b = list[i + 1];
            const float tb = ageOf(b);
            p1 = at(i + 1);
            w1 = b.sizeX * s.sizeX.evaluate(tb);
            c1 = colorAt(s, tb, b.color, tint);
            dv = b.texCoordV - a.texCoordV;
        } else {
            // The closing end has no particle of its own, so it borrows the last one's size and
            // colour and takes only the age from here: that of a new particle while the emitter is
            // active, that of an expiring one once it has stopped.
            const float tEnd = emitter->isActive() ? 0.0f : 0.99f;
            p1 = end;
            w1 = a.sizeX * s.sizeX.evaluate(tEnd);
            c1 = colorAt(s, tEnd, a.color, tint);
            // Turns the remaining distance into texture coordinate by the particle's length per
            // unit: a gap of 3 with `texLengthV` 2 adds 1.5.
            dv = ky::length(p0 - end) / a.texLengthV;
        }
        const ky::Vec3<float> before = i == 0 ? p0 * 2.0f - p1 : at(i - 1);
        writeSegment(out, p0, w0, before, 0, p1, w1, a.texCoordV, dv, 0, c0, c1);
        out += 24;
        grow(box, p0, w0 / 2);
    }
    setGroupBounds(box);
}

}  // namespace vorl
