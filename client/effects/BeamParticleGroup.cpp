/*
 * Turns an owner's polyline into renderer records, one per segment. BeamParticleSystem builds a
 * material and wraps a new renderer group made from its collection; the owner then fills the
 * nodes, and flush writes them into that group. Nodes stay in place after a flush, so an owner
 * whose line changes must rewrite them itself.
 */
#include "client/effects/BeamParticleGroup.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ky/AABB.h"
#include "ky/Log.h"
#include "vorl/render/ParticleSystem.h"
#include "vorl/render/Texture.h"
#include "vorl/resources/TexturePool.h"

namespace vorl {

BeamParticleGroup::BeamParticleGroup(ren::ParticleGroupCollection* collection, Material material)
{
    // A null collection leaves the group null, and flush then returns early.
    if (collection)
        group = collection->createGroup(6, std::move(material), "string", 4, 3.4028235e38f);
}

BeamParticleGroup::~BeamParticleGroup() = default;

void BeamParticleGroup::flush()
{
    if (!enabled || nodes.size() < 2)
        return;
    if (!group || !group->isDrawable())
        return;
    const size_t n = nodes.size();
    // n nodes make n - 1 segments, so 4 nodes ask for 3 records. A refused allocation drops the
    // whole line for this flush.
    auto* out = static_cast<float*>(group->allocate(n - 1));
    if (!out) {
        KY_LOG(Error) << "Particle system overflow";
        return;
    }
    // A zero (or negative) repeat length would make every coordinate infinite.
    const float repeat = uvLength > 0 ? uvLength : 1.0f;
    float v = vOffset;
    ky::AABB box = ky::AABB::empty();
    auto grow = [&box](const BeamNode& node) {
        const float w = node.width;
        box.extend({node.x - w, node.y - w, node.z - w});
        box.extend({node.x + w, node.y + w, node.z + w});
    };
    for (size_t i = 0; i + 1 < n; ++i) {
        const BeamNode& a = nodes[i];
        const BeamNode& b = nodes[i + 1];
        // The first node has no predecessor, so b is mirrored through a: with a.x = 0 and b.x =
        // 10, bx is -10. The line then continues straight through its start.
        float bx = a.x * 2 - b.x, by = a.y * 2 - b.y, bz = a.z * 2 - b.z;
        if (i > 0) {
            bx = nodes[i - 1].x;
            by = nodes[i - 1].y;
            bz = nodes[i - 1].z;
        }
        const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
        // Texture coordinates run on from segment to segment by world length. With uvLength 4 and
        // vOffset 0.5, a segment 10 long goes from 0.5 to 3.0, and the record stores the start 0.5
        // and the advance 2.5.
        const float next = v + std::sqrt(dx * dx + dy * dy + dz * dz) / repeat;
        const float record[24] = {a.x, a.y, a.z, a.width, bx,  by,  bz,  segmentParamB,
                                  b.x, b.y, b.z, b.width, v,   next - v, segmentParamA, 0,
                                  a.r, a.g, a.b, a.a,     b.r, b.g, b.b, b.a};
        std::memcpy(out, record, sizeof record);
        out += 24;
        // Each node by its own width: a wide node after a thin first one
        // must not stick out of the bounds.
        grow(a);
        v = next;
    }
    // The loop grows the box only by each segment's start, so the last node is added here.
    grow(nodes.back());
    const ky::Vec3<float> centre = (box.min + box.max) * 0.5f;
    const ky::Vec3<float> half = (box.max - box.min) * 0.5f;
    group->setBounds(centre.x, centre.y, centre.z, std::max({half.x, half.y, half.z}) * 1.4144272f);
}

BeamParticleSystem::BeamParticleSystem(ky::Ref<ren::ParticleGroupCollection> c) : collection(std::move(c)) {}

BeamParticleSystem::~BeamParticleSystem() = default;

ky::Ref<BeamParticleGroup> BeamParticleSystem::createGroup(TexturePool* pool, const std::string& shader,
                                                           const std::string& texture, const std::string& ramp)
{
    Material m = MaterialData::create(shader);
    if (pool && !texture.empty())
        m.setTexture("Texture", pool->getTexture(texture));
    if (pool && !ramp.empty())
        m.setTexture("Ramp", pool->getTexture(ramp));
    // Freezing comes after both textures are set.
    if (!m.isFrozen())
        m.freeze();
    return ky::Ref<BeamParticleGroup>(new BeamParticleGroup(collection.get(), std::move(m)));
}

}  // namespace vorl
