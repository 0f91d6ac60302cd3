// The base committer and the five quad committers.
#include "client/effects/ParticleCommitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/effects/ParticleEmitter.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/effects/ParticleSpec.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/ParticleSystem.h"

namespace vorl {

ParticleCommitter::~ParticleCommitter() = default;

void ParticleCommitter::setup(BaseParticleEmitter* e, std::vector<Particle>* list, ParticleSystem*,
                              ren::ParticleGroupCollection*, const ParticleEmitterSpec*, Material m)
{
    emitter = e;
    particles = list;
    material = std::move(m);
}

void ParticleCommitter::setupGroup(BaseParticleEmitter* e, std::vector<Particle>* list,
                                   ren::ParticleGroupCollection* collection, const ParticleEmitterSpec* spec,
                                   Material m, uint64_t units, const char* technique)
{
    emitter = e;
    particles = list;
    material = std::move(m);
    if (collection)
        group = collection->createGroup(units, material, technique, spec->sort, spec->endDistance);
}

bool ParticleCommitter::ready() const
{
    return visible && particles && !particles->empty() && group && group->isDrawable();
}

float* ParticleCommitter::allocateRecords(uint64_t n)
{
    auto* out = static_cast<float*>(group->allocate(n));
    if (!out)
        KY_LOG(Error) << "Particle system overflow.";
    return out;
}

void ParticleCommitter::setGroupBounds(const ky::AABB& box)
{
    if (!group || box.isEmpty())
        return;
    const ky::Vec3<float> centre = (box.min + box.max) * 0.5f;
    const ky::Vec3<float> half = (box.max - box.min) * 0.5f;
    group->setBounds(centre.x, centre.y, centre.z, std::max({half.x, half.y, half.z}) * 1.7331022f);
}

namespace {

// What every quad record shares: the position in world space, the sizes and
// the colour of one particle at its normalized age.
struct QuadContext {
    BaseParticleEmitter& emitter;
    const ky::Mat4& world;
    bool worldSpace;
    ParticleColor tint;

    ky::Vec3<float> position(const Particle& p) const
    {
        return worldSpace ? p.position : world.transformPoint(p.position);
    }
};

QuadContext quadContext(BaseParticleEmitter& e, const ky::Mat4& world, const ParticleColor colors[3])
{
    const int64_t index = std::clamp<int64_t>(e.getSpec().useArmyColor, 0, 2);
    return {e, world, e.getSpec().useWorldSpace, colors[index]};
}

void growBox(ky::AABB& box, const ky::Vec3<float>& p, float h)
{
    box.extend(p - ky::Vec3<float>{h, h, h});
    box.extend(p + ky::Vec3<float>{h, h, h});
}

// The colour of Color-type records.
ParticleColor recordColor(BaseParticleEmitter::LookSamplers& s, float t, const Particle& p, const ParticleColor& tint)
{
    return {s.red.evaluate(t) * p.color.x * tint.x, s.green.evaluate(t) * p.color.y * tint.y,
            s.blue.evaluate(t) * p.color.z * tint.z, s.alpha.evaluate(t) * p.color.w * tint.w};
}

// Runs `write` (particle, t, sx, sy, p, record) for every particle into one
// allocation of `units` 16-byte units each, growing the bounds.
template <class Write>
void commitQuads(ParticleCommitter& c, uint32_t zone, uint64_t units, const ky::Mat4& world,
                 const ParticleColor colors[3], float boundsFactor, Write write)
{
    probe::ScopedZone scope(zone);
    BaseParticleEmitter& e = *c.emitter;
    e.facingAxes(world, *c.group);
    std::vector<Particle>& list = *c.particles;
    auto* out = static_cast<float*>(c.group->allocate(list.size()));
    if (!out) {
        KY_LOG(Error) << "Particle system overflow.";
        return;
    }
    const QuadContext q = quadContext(e, world, colors);
    BaseParticleEmitter::LookSamplers& s = e.lookCurves;
    ky::AABB box = ky::AABB::empty();
    for (const Particle& p : list) {
        const float t = normalizedAge(p);
        const float sx = p.sizeX * s.sizeX.evaluate(t);
        const float sy = p.sizeY * s.sizeY.evaluate(t);
        const ky::Vec3<float> at = q.position(p);
        write(p, t, sx, sy, at, q, out);
        out += units * 4;
        growBox(box, at, std::max(std::fabs(sx), std::fabs(sy)) * boundsFactor);
    }
    c.setGroupBounds(box);
}

}  // namespace

// --- Basic

void BasicParticleCommitter::setup(BaseParticleEmitter* e, std::vector<Particle>* list, ParticleSystem*,
                                   ren::ParticleGroupCollection* collection, const ParticleEmitterSpec* spec,
                                   Material m)
{
    setupGroup(e, list, collection, spec, std::move(m), 3, "standard");
}

void BasicParticleCommitter::commit(const ky::Mat4& world, const ParticleColor colors[3], void*)
{
    static const uint32_t zone = probe::registerZoneName("vorl::BasicParticleCommitter::commit");
    if (!ready())
        return;
    commitQuads(*this, zone, 3, world, colors, 0.5f,
                [](const Particle& p, float t, float sx, float sy, const ky::Vec3<float>& at, const QuadContext& q,
                   float* r) {
                    auto& s = q.emitter.lookCurves;
                    const float record[12] = {at.x, at.y, at.z, p.rotation, sx, sy, s.cameraPush.evaluate(t),
                                              s.polyAdjustCenter.evaluate(t), 0, 0, 0, 0};
                    std::memcpy(r, record, sizeof record);
                });
}

// --- AlphaColor

void AlphaColorParticleCommitter::setup(BaseParticleEmitter* e, std::vector<Particle>* list, ParticleSystem*,
                                        ren::ParticleGroupCollection* collection, const ParticleEmitterSpec* spec,
                                        Material m)
{
    setupGroup(e, list, collection, spec, std::move(m), 2, "alpha");
}

void AlphaColorParticleCommitter::commit(const ky::Mat4& world, const ParticleColor colors[3], void*)
{
    static const uint32_t zone = probe::registerZoneName("vorl::AlphaColorParticleCommitter::commit");
    if (!ready())
        return;
    commitQuads(*this, zone, 2, world, colors, 0.5f,
                [](const Particle& p, float t, float sx, float sy, const ky::Vec3<float>& at, const QuadContext& q,
                   float* r) {
                    auto& s = q.emitter.lookCurves;
                    const float record[8] = {at.x, at.y, at.z, p.rotation, sx, sy, s.cameraPush.evaluate(t),
                                             s.alpha.evaluate(t)};
                    std::memcpy(r, record, sizeof record);
                });
}

// --- Color

void ColorParticleCommitter::setup(BaseParticleEmitter* e, std::vector<Particle>* list, ParticleSystem*,
                                   ren::ParticleGroupCollection* collection, const ParticleEmitterSpec* spec,
                                   Material m)
{
    setupGroup(e, list, collection, spec, std::move(m), 4, "color");
}

void ColorParticleCommitter::commit(const ky::Mat4& world, const ParticleColor colors[3], void*)
{
    static const uint32_t zone = probe::registerZoneName("vorl::ColorParticleCommitter::commit");
    if (!ready())
        return;
    commitQuads(*this, zone, 4, world, colors, 0.5f,
                [](const Particle& p, float t, float sx, float sy, const ky::Vec3<float>& at, const QuadContext& q,
                   float* r) {
                    auto& s = q.emitter.lookCurves;
                    const ParticleColor c = recordColor(s, t, p, q.tint);
                    const float record[16] = {at.x, at.y, at.z, p.rotation, sx, sy, s.cameraPush.evaluate(t),
                                              s.polyAdjustCenter.evaluate(t), t, p.rampV, 0, 0, c.x, c.y, c.z, c.w};
                    std::memcpy(r, record, sizeof record);
                });
}

// --- ColorFlipbook

void ColorFlipbookParticleCommitter::setup(BaseParticleEmitter* e, std::vector<Particle>* list, ParticleSystem*,
                                           ren::ParticleGroupCollection* collection, const ParticleEmitterSpec* spec,
                                           Material m)
{
    setupGroup(e, list, collection, spec, std::move(m), 4, "colorFlipbook");
}

void ColorFlipbookParticleCommitter::commit(const ky::Mat4& world, const ParticleColor colors[3], void*)
{
    static const uint32_t zone = probe::registerZoneName("vorl::ColorFlipbookParticleCommitter::commit");
    if (!ready())
        return;
    // The shader's cell size: one column and one row of the sheet.
    const ParticleSpec& look = emitter->getLook();
    group->setFlipbook(look.flipBookColumns != 0 ? 1.0f / look.flipBookColumns : 1.0f,
                       look.flipBookRows != 0 ? 1.0f / look.flipBookRows : 1.0f);
    commitQuads(*this, zone, 4, world, colors, 0.5f,
                [](const Particle& p, float t, float sx, float sy, const ky::Vec3<float>& at, const QuadContext& q,
                   float* r) {
                    auto& s = q.emitter.lookCurves;
                    const ParticleColor c = recordColor(s, t, p, q.tint);
                    const auto cell = q.emitter.flipbookOffset(t, p.flipbookStart);
                    const float record[16] = {at.x, at.y, at.z, p.rotation, sx, sy, s.cameraPush.evaluate(t),
                                              s.polyAdjustCenter.evaluate(t), cell.u, cell.v, 0, 0, c.x, c.y, c.z,
                                              c.w};
                    std::memcpy(r, record, sizeof record);
                });
}

// --- VectorFacingColor

void VectorFacingColorParticleCommitter::setup(BaseParticleEmitter* e, std::vector<Particle>* list, ParticleSystem*,
                                               ren::ParticleGroupCollection* collection,
                                               const ParticleEmitterSpec* spec, Material m)
{
    setupGroup(e, list, collection, spec, std::move(m), 5, "colorvelocity");
}

void VectorFacingColorParticleCommitter::commit(const ky::Mat4& world, const ParticleColor colors[3], void*)
{
    static const uint32_t zone = probe::registerZoneName("vorl::VectorFacingColorParticleCommitter::commit");
    if (!ready())
        return;
    const ParticleSpec& look = emitter->getLook();
    group->setFlipbook(look.flipBookColumns != 0 ? 1.0f / look.flipBookColumns : 1.0f,
                       look.flipBookRows != 0 ? 1.0f / look.flipBookRows : 1.0f);
    commitQuads(*this, zone, 5, world, colors, 0.5f,
                [](const Particle& p, float t, float sx, float sy, const ky::Vec3<float>& at, const QuadContext& q,
                   float* r) {
                    auto& s = q.emitter.lookCurves;
                    const ParticleColor c = recordColor(s, t, p, q.tint);
                    const auto cell = q.emitter.flipbookOffset(t, p.flipbookStart);
                    const ky::Vec3<float> d = q.worldSpace ? p.direction : q.world.transformDir(p.direction);
                    const float record[20] = {at.x,   at.y,   at.z, p.rotation, sx,  sy,  s.cameraPush.evaluate(t),
                                              s.polyAdjustCenter.evaluate(t), t, p.rampV, cell.u, cell.v, d.x, d.y,
                                              d.z,    0,      c.x,  c.y,        c.z, c.w};
                    std::memcpy(r, record, sizeof record);
                });
}

}  // namespace vorl
