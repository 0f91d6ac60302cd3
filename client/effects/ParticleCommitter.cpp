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

// One look curve as the record loop reads it. A constant curve's value is
// kept here, in a local of the loop that no record store can alias; read
// through the emitter, every curve would be loaded again after each store
// of a record (a float store may alias any float). Other curves go to their
// sampler, each sampler seeing the particles' ages in the same order as
// before, so that its segment cache gives the same values.
class LoopCurve {
public:
    explicit LoopCurve(CurveSampler& s) : sampler(&s), constant(s.isConstant()), value(constant ? s.evaluate(0) : 0)
    {
    }
    float operator()(float t) const { return constant ? value : sampler->evaluate(t); }

private:
    CurveSampler* sampler;
    bool constant;
    float value;
};

// The look curves the quad records read.
struct QuadCurves {
    explicit QuadCurves(BaseParticleEmitter::LookSamplers& s)
        : sizeX(s.sizeX), sizeY(s.sizeY), cameraPush(s.cameraPush), polyAdjustCenter(s.polyAdjustCenter),
          red(s.red), green(s.green), blue(s.blue), alpha(s.alpha)
    {
    }
    LoopCurve sizeX, sizeY, cameraPush, polyAdjustCenter, red, green, blue, alpha;
};

// What every quad record shares: the position in world space, the sizes and
// the colour of one particle at its normalized age. The world matrix is a
// copy for the same reason as the curves'.
struct QuadContext {
    BaseParticleEmitter& emitter;
    ky::Mat4 world;
    bool worldSpace;
    ParticleColor tint;
    QuadCurves curves;

    // As ky::Mat4::transformPoint, term for term (no contraction: the
    // build turns it off), here where the loop can inline it.
    ky::Vec3<float> position(const Particle& p) const
    {
        if (worldSpace)
            return p.position;
        const float* m = world.m;
        const ky::Vec3<float>& v = p.position;
        return {m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12], m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13],
                m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14]};
    }
};

QuadContext quadContext(BaseParticleEmitter& e, const ky::Mat4& world, const ParticleColor colors[3])
{
    const int64_t index = std::clamp<int64_t>(e.getSpec().useArmyColor, 0, 2);
    return {e, world, e.getSpec().useWorldSpace, colors[index], QuadCurves(e.lookCurves)};
}

// The colour of Color-type records; inlined, so that the curves stay in the
// loop's registers.
[[gnu::always_inline]] inline ParticleColor recordColor(const QuadCurves& s, float t, const Particle& p,
                                                        const ParticleColor& tint)
{
    return {s.red(t) * p.color.x * tint.x, s.green(t) * p.color.y * tint.y, s.blue(t) * p.color.z * tint.z,
            s.alpha(t) * p.color.w * tint.w};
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
    ky::AABB box = ky::AABB::empty();
    for (const Particle& p : list) {
        const float t = normalizedAge(p);
        const float sx = p.sizeX * q.curves.sizeX(t);
        const float sy = p.sizeY * q.curves.sizeY(t);
        const ky::Vec3<float> at = q.position(p);
        write(p, t, sx, sy, at, q, out);
        out += units * 4;
        const float h = std::max(std::fabs(sx), std::fabs(sy)) * boundsFactor;
        box.extend(at - ky::Vec3<float>{h, h, h});
        box.extend(at + ky::Vec3<float>{h, h, h});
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
                    const QuadCurves& s = q.curves;
                    const float record[12] = {at.x, at.y, at.z, p.rotation, sx, sy, s.cameraPush(t),
                                              s.polyAdjustCenter(t), 0, 0, 0, 0};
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
                    const QuadCurves& s = q.curves;
                    const float record[8] = {at.x, at.y, at.z, p.rotation, sx, sy, s.cameraPush(t), s.alpha(t)};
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
                    const QuadCurves& s = q.curves;
                    const ParticleColor c = recordColor(s, t, p, q.tint);
                    const float rotation = p.rotation, push = s.cameraPush(t), adjust = s.polyAdjustCenter(t);
                    const float rampV = p.rampV;
                    // Stored one by one: a record built in an array on the
                    // stack and copied is read back in 16-byte loads while
                    // its floats are still being stored, and each such load
                    // stalls (a third of the commit of 100,000 particles).
                    r[0] = at.x, r[1] = at.y, r[2] = at.z, r[3] = rotation;
                    r[4] = sx, r[5] = sy, r[6] = push, r[7] = adjust;
                    r[8] = t, r[9] = rampV, r[10] = 0, r[11] = 0;
                    r[12] = c.x, r[13] = c.y, r[14] = c.z, r[15] = c.w;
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
                    const QuadCurves& s = q.curves;
                    const ParticleColor c = recordColor(s, t, p, q.tint);
                    const auto cell = q.emitter.flipbookOffset(t, p.flipbookStart);
                    const float record[16] = {at.x, at.y, at.z, p.rotation, sx, sy, s.cameraPush(t),
                                              s.polyAdjustCenter(t), cell.u, cell.v, 0, 0, c.x, c.y, c.z, c.w};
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
                    const QuadCurves& s = q.curves;
                    const ParticleColor c = recordColor(s, t, p, q.tint);
                    const auto cell = q.emitter.flipbookOffset(t, p.flipbookStart);
                    const ky::Vec3<float> d = q.worldSpace ? p.direction : q.world.transformDir(p.direction);
                    const float record[20] = {at.x, at.y, at.z, p.rotation, sx, sy, s.cameraPush(t),
                                              s.polyAdjustCenter(t), t, p.rampV, cell.u, cell.v, d.x, d.y,
                                              d.z, 0, c.x, c.y, c.z, c.w};
                    std::memcpy(r, record, sizeof record);
                });
}

}  // namespace vorl
