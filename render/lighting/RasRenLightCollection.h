// vorl::RasRenLightCollection: lights of one technique key drawn together,
// one instanced draw per page of the lighting environment's instance buffer.
// The environment sorts its instanceable lights (point, capsule and
// projective-box lights without a shadow map) into collections once per
// viewport; each collection streams its lights' instance blocks, `stride`
// float4 each, into the paged buffer, and the "_instanced" form of its
// technique reads them from "LightInstanceData" at the page offset given in
// "InstanceBufferParams".
//
// Instance blocks, float4 by float4:
//   point    (position, radius); diffuse colour
//   capsule  (position, radius); (unit sweep axis, sweep length)
//   box      rows 0-3 of view space to light space; rows 0-3 of light volume
//            to view space; (light direction in view space, 0); diffuse colour
// Point and capsule blocks are in scene space (the shader moves them by
// "ViewTransform"); box blocks are already relative to view space.
//
// The geometry is the renderer's unit quad: like the lights drawn one by one,
// every instance covers the screen and its shader bounds it to its range.
//
// Threads: the frame's thread, inside the viewport's lighting stage.
#pragma once

#include <cstdint>
#include <vector>

#include "ky/Counted.h"
#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

namespace vorl {

class Mesh;
class RasRen;
class RasRenEffect;
class RasRenPagedBuffer;
class RasRenTechnique;
class Texture;
class TextureBuffer;

class RasRenLightCollection : public ky::Counted {
public:
    struct Page {
        TextureBuffer* buffer = nullptr;  // held by the paged buffer
        int32_t offset = 0;               // in float4
        int32_t count = 0;                // instances
    };

    // Looks up the technique `techniqueName` + "_instanced" in the effect;
    // without one the collection draws nothing (logged once per collection).
    RasRenLightCollection(RasRen& renderer, RasRenEffect* effect, RasRenPagedBuffer* instanceBuffer, int32_t shape,
                          const char* techniqueName, ky::Ref<Mesh> mesh, uint64_t stride);

    // Copies `count` instances of `stride` float4 each into pages of the
    // instance buffer; none: the collection draws nothing this viewport.
    void upload(const ky::Vec4<float>* data, uint64_t stride, uint64_t count);
    void upload() { upload(instances.data(), stride, instances.size() / stride); }
    // One instanced draw per page, when the last upload was of the instance
    // buffer's current update.
    void draw(const ky::Mat4& viewProjection, const ky::Mat4& view, const ky::Mat4& projection);

    // The instance blocks of this viewport, `stride` float4 per light.
    std::vector<ky::Vec4<float>> instances;

    uint64_t getStride() const { return stride; }
    int32_t getShape() const { return shape; }
    RasRenTechnique* getTechnique() const { return technique; }
    const std::vector<Page>& getPages() const { return pages; }
    uint32_t getUploadCount() const { return uploadCount; }
    void setGobo(ky::Ref<Texture> texture) { gobo = std::move(texture); }
    Texture* getGobo() const { return gobo.get(); }

protected:
    ~RasRenLightCollection() override;

private:
    enum Parameter { ProjTransform, ViewTransform, ViewProjTransform, InstanceBufferParams, LightInstanceData,
                     LightGobo, ParameterCount };

    uint64_t stride;
    ky::Ref<Mesh> mesh;
    RasRenEffect* effect;
    RasRenPagedBuffer* instanceBuffer;
    uint32_t uploadCount = 0;
    RasRenTechnique* technique = nullptr;
    int32_t shape;
    RasRen* renderer;
    ky::Ref<Texture> gobo;
    std::vector<Page> pages;
    int32_t parameters[ParameterCount] = {};
};

class RasRenPointLightCollection : public RasRenLightCollection {
public:
    static constexpr uint64_t kStride = 2;
    RasRenPointLightCollection(RasRen& renderer, RasRenEffect* effect, RasRenPagedBuffer* buffer,
                               const char* techniqueName, ky::Ref<Mesh> mesh);
};

class RasRenCapsuleLightCollection : public RasRenLightCollection {
public:
    static constexpr uint64_t kStride = 2;
    RasRenCapsuleLightCollection(RasRen& renderer, RasRenEffect* effect, RasRenPagedBuffer* buffer,
                                 const char* techniqueName, ky::Ref<Mesh> mesh);
};

class RasRenBoxLightCollection : public RasRenLightCollection {
public:
    static constexpr uint64_t kStride = 10;
    RasRenBoxLightCollection(RasRen& renderer, RasRenEffect* effect, RasRenPagedBuffer* buffer,
                             const char* techniqueName, ky::Ref<Mesh> mesh);
};

}  // namespace vorl
