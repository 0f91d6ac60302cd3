// vorl::ren::ParticleSystem, its group collections and particle groups: the
// renderer side of particle effects. Records are written straight into the
// room a group allocates each frame.
//
// Threads: the frame's thread.
#pragma once

#include <cstdint>

#include "ky/Counted.h"
#include "ky/Mat3.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "ky/Vec.h"
#include "vorl/resources/Material.h"

namespace ky {
struct Frustum;
}

namespace vorl {
class Mesh;
}

namespace vorl::ren {

class LightingEnvironment;

class ParticleGroup : public ky::Counted {
public:
    virtual bool isDrawable() = 0;
    // Room for `recordCount` records, or null.
    virtual void* allocate(uint64_t recordCount) = 0;
    virtual void setBounds(float x, float y, float z, float radius) = 0;
    virtual void setOrientation(const ky::Mat3& orientation) = 0;
    virtual void setFlipbook(float a, float b) = 0;
    virtual void setMesh(Mesh* mesh) = 0;
    virtual void setParameter(ky::StringRange name, const ky::Vec4<float>& value) = 0;

protected:
    ~ParticleGroup() override = default;
};

class ParticleGroupCollection : public ky::Counted {
public:
    // `recordSize` in 16-byte units.
    virtual ky::Ref<ParticleGroup> createGroup(uint64_t recordSize, Material material, ky::StringRange technique,
                                               int32_t sortMode, float maxDrawDistance) = 0;
    virtual void computeBounds() = 0;
    virtual void preCommit() = 0;
    virtual void commit(const ky::Vec3<float>& camera, const ky::Frustum& frustum) = 0;
    virtual void setPassFlag(bool flag) = 0;
    virtual void setParameter(ky::StringRange name, const ky::Vec4<float>& value) = 0;

protected:
    ~ParticleGroupCollection() override = default;
};

class ParticleSystem : public ky::Counted {
public:
    virtual ky::Ref<ParticleGroupCollection> createGroupCollection(bool unsorted) = 0;
    virtual void setLightingEnvironment(LightingEnvironment* lighting) = 0;
    virtual void endFrame() = 0;
    virtual void setParameter(ky::StringRange name, const ky::Vec4<float>& value) = 0;
    // The pass class (0 to 4) the material draws in.
    virtual int32_t classifyMaterial(Material material) = 0;

protected:
    ~ParticleSystem() override = default;
};

}  // namespace vorl::ren
