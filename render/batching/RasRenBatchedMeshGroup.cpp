/*
 * Draws many instances of one mesh with few instanced calls, using flat pictures of it far from
 * the camera. addInstance and removeInstance edit records sorted into cells by direction from the
 * origin and mark the derived batch data dirty. doRenderCulling rebuilds that data if needed,
 * drops cells outside the planes and copies the rest into a near and a far buffer. drawFull then
 * draws the near instances and drawImpostors the far ones, so culling has to run before both. The
 * last entry of drawCalls is the impostor's, those before it the material groups'.
 */
#include "render/batching/RasRenBatchedMeshGroup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/Quat.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/Mesh.h"
#include "render/scene/RasMesh.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenScene.h"
#include "render/ras/Rasterizer.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/render/VertexFormat.h"

namespace vorl {

namespace {

constexpr int32_t kBatchTransformCategory = 10;
constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;
// Of a flat mesh's box, for the impostor's frames and pictures.
constexpr float kMinHalfExtent = 0.05f;

// Held while the instances change: a frame's worker places and removes a
// planet's features while the present culls the cells under the same lock.
std::unique_lock<ky::CriticalSection> instancesLock(RasRenScene* scene)
{
    // Without a scene the returned lock owns no mutex, so callers can hold it either way.
    return scene ? std::unique_lock<ky::CriticalSection>(scene->lock()) : std::unique_lock<ky::CriticalSection>();
}

}  // namespace

// Fills one draw call per material group, then binds the material and builds the impostor. The
// draw calls keep the address of groupTransform, so the object must stay where it was constructed.
// For a mesh without material groups it returns early; groupCount is 0 then and drawFull has
// nothing to loop over.
RasRenBatchedMeshGroup::RasRenBatchedMeshGroup(RasRenScene* scene, Mesh* mesh, ren::LightingEnvironment* lighting,
                                               const ky::Mat4* transform, int32_t renderMode)
    : scene(scene), mesh(mesh), lighting(lighting), mode(renderMode)
{
    if (transform)
        groupTransform = *transform;
    const std::vector<MeshMaterialGroup>* groups = mesh ? mesh->materialGroups() : nullptr;
    RasRen* renderer = scene ? scene->renderer() : nullptr;
    groupCount = groups ? int32_t(groups->size()) : 0;
    // One per material group and one for the impostor.
    drawCalls.resize(size_t(groupCount) + 1);
    if (renderer) {
        textureBuffers = renderer->getTextureBufferFactory();
        // Quality 0 sets the distance at which impostors take over to 500; other qualities keep
        // the member's initial value.
        if (renderer->getImpostorQuality() == 0)
            impostorDistance = 500;
        ras::ShaderParameterRegistry& registry = renderer->getRasterizer().getShaderParameterRegistry();
        worldViewProjIndex = registry.getIndex("WorldViewProjTransform");
        worldIndex = registry.getIndex("WorldTransform");
        batchTransformsIndex = registry.getIndex("BatchTransforms");
        worldViewIndex = registry.getIndex("WorldViewTransform");
        cameraPosIndex = registry.getIndex("cameraPos");
    }
    if (!groups || groups->empty())
        return;
    // The cast gives null for a missing vertex buffer or one of another type. The draw calls then
    // get neither vertices nor indices, and drawFull passes over them.
    auto* vertices = dynamic_cast<RasMeshVertexBuffer*>(mesh->vertexBuffer().get());
    IndexBuffer* indices = mesh->indexBuffer().get();
    for (int32_t i = 0; i < groupCount; ++i) {
        const MeshMaterialGroup& g = (*groups)[size_t(i)];
        RasRenDrawCall& d = drawCalls[size_t(i)];
        d.transforms = &groupTransform;
        d.transformCount = 1;
        d.renderMode = renderMode;
        d.lighting = lighting;
        d.vertexBuffer = vertices;
        d.indexBuffer = vertices ? indices : nullptr;
        // Negative values are raised to 0 before the unsigned cast, which would turn -1 into
        // 4294967295.
        d.firstIndex = uint32_t(std::max(g.firstIndex, 0));
        d.primitiveCount = uint32_t(std::max(g.primitiveCount, 0));
        d.primitiveType = uint32_t(g.primitiveType);
    }
    if (renderer)
        material = renderer->resolveMaterial((*groups)[0].material);
    // Comes after the draw calls and the material are set, since bindMaterial clears the effect
    // when either the vertex buffer or the material is absent.
    bindMaterial();
    if (renderer && vertices)
        buildImpostor();
}

// Makes the picture target, the three crossed quads and the last draw call, but no pictures yet;
// drawImpostors has those drawn on first use. A failed step returns before the last draw call gets
// its vertex buffer, and drawImpostors then draws nothing.
void RasRenBatchedMeshGroup::buildImpostor()
{
    RasRen& renderer = *scene->renderer();
    impostorTarget_ = renderer.createImpostorTarget();
    if (!impostorTarget_)
        return;
    impostorMaterial = Material(MaterialData::create("impostor_cross"));
    impostorMaterial.setTexture("DiffuseTexture", impostorTarget_->getColorTexture(0));
    impostorMaterial.setTexture("NormalTexture", impostorTarget_->getColorTexture(1));

    const ky::AABB* bounds = mesh->boundingBox();
    const ky::AABB box = bounds && !bounds->isEmpty() ? *bounds : ky::AABB{{0, 0, 0}, {0, 0, 0}};
    const ky::Vec3<float> m = box.min, M = box.max;
    const float e = std::max(M.z, 0.1f);
    // A flat box still gets a frame (and the pictures a finite scale).
    const float hx = std::max((M.x - m.x) / 2, kMinHalfExtent);
    const float hy = std::max((M.y - m.y) / 2, kMinHalfExtent);
    struct Vertex {
        float position[3], normal[3], tangent[3], binormal[3], uv[2];
    };
    auto quad = [](std::vector<Vertex>& out, const ky::Vec3<float> corners[4], const float uvs[8],
                   const ky::Vec3<float>& n, const ky::Vec3<float>& t, const ky::Vec3<float>& b) {
        for (int k = 0; k < 4; ++k)
            out.push_back({{corners[k].x, corners[k].y, corners[k].z},
                           {n.x, n.y, n.z},
                           {t.x, t.y, t.z},
                           {b.x, b.y, b.z},
                           {uvs[2 * k], uvs[2 * k + 1]}});
    };
    std::vector<Vertex> vertices;
    const float third = 1.0f / 3, twoThirds = 2.0f / 3;
    // Corners run (max, max), (min, max), (max, min), (min, min) along the quad's two axes, and u
    // and v grow with those axes. This quad lies level at half the height of the box's top and
    // shows the left third of the target, the view from above.
    const ky::Vec3<float> a[4] = {{M.x, M.y, M.z / 2}, {m.x, M.y, M.z / 2}, {M.x, m.y, M.z / 2}, {m.x, m.y, M.z / 2}};
    const float uvA[8] = {third, 1, 0, 1, third, 0, 0, 0};
    quad(vertices, a, uvA, {0, 0, 1}, {1, 0, 0}, {0, e, 0});
    // The top's frame a quarter turn about x.
    const ky::Vec3<float> b[4] = {{M.x, 0, M.z}, {m.x, 0, M.z}, {M.x, 0, m.z}, {m.x, 0, m.z}};
    // The middle third holds the view along y: u follows x and v follows z, as in panel 1 of
    // renderImpostors.
    const float uvB[8] = {twoThirds, 1, third, 1, twoThirds, 0, third, 0};
    quad(vertices, b, uvB, {0, -1, 0}, {1, 0, 0}, {0, 0, hx});
    // A quarter turn about y, then about z.
    const ky::Vec3<float> c[4] = {{0, M.y, M.z}, {0, m.y, M.z}, {0, M.y, m.z}, {0, m.y, m.z}};
    // The right third holds the view along x, with u following y and v following z. The order of
    // the thirds must match the order of the panels in renderImpostors.
    const float uvC[8] = {1, 1, twoThirds, 1, 1, 0, twoThirds, 0};
    quad(vertices, c, uvC, {1, 0, 0}, {0, 1, 0}, {0, 0, hy});
    // Both triangles of a quad wind counter-clockwise seen from the side its normal points to. The
    // third quad, q = 2, gives 8, 9, 11, 11, 10, 8; three quads make the 6 triangles given as
    // primitiveCount below.
    std::vector<uint16_t> indices;
    for (uint16_t q = 0; q < 3; ++q)
        for (uint16_t k : {0, 1, 3, 3, 2, 0})
            indices.push_back(uint16_t(4 * q + k));

    MeshFactory& factory = *renderer.getMeshFactory();
    ky::Ref<VertexBuffer> vb = factory.createVertexBuffer(Position3Normal3Tan3Bin3TexCoord2, int32_t(vertices.size()),
                                                          0, kBatchTransformCategory);
    ky::Ref<IndexBuffer> ib = factory.createIndexBuffer(IF_UInt16, int32_t(indices.size()), 0, kBatchTransformCategory);
    if (!vb || !ib)
        return;
    vb->setData(vertices.data(), int64_t(vertices.size() * sizeof(Vertex)));
    ib->setData(indices.data(), int64_t(indices.size() * sizeof(uint16_t)));
    MeshMaterialGroup group;
    group.name = "Impostor";
    group.material = impostorMaterial;
    group.primitiveCount = 6;
    impostorMesh = factory.createMesh(vb.get(), ib.get(), &group, 1);
    auto* impostorVertices = impostorMesh ? dynamic_cast<RasMeshVertexBuffer*>(impostorMesh->vertexBuffer().get()) : nullptr;
    if (!impostorVertices)
        return;
    RasRenDrawCall& d = drawCalls[size_t(groupCount)];
    // The two members hold the effect and the parameters, while the draw call gets raw pointers to
    // them, so the members have to last as long as the draw call is used.
    impostorEffect_ = renderer.findEffect("impostor_cross", false);
    impostorParameters = impostorMaterial.getBoundParameters(&renderer.getRasterizer().getShaderParameterRegistry());
    d.effect = impostorEffect_.get();
    d.parameters = impostorParameters.get();
    d.transforms = &groupTransform;
    d.transformCount = 1;
    d.renderMode = mode;
    d.vertexBuffer = impostorVertices;
    d.indexBuffer = impostorMesh->indexBuffer().get();
    d.firstIndex = 0;
    d.primitiveCount = 6;
    d.primitiveType = ras::PrimitiveTriangles;
    d.lighting = lighting.get();
}

// Draws the mesh three times side by side into the impostor target, using the first draw call's
// geometry and parameters. It puts the earlier render target back but not the index buffer, vertex
// buffer or technique, so a caller has to bind its own afterwards.
void RasRenBatchedMeshGroup::renderImpostors()
{
    RasRen& renderer = *scene->renderer();
    ras::Rasterizer& rasterizer = renderer.getRasterizer();
    ky::Ref<RasRenEffect> effect = renderer.findEffect("impostor_render", false);
    const RasRenDrawCall& d = drawCalls[0];
    if (!effect || !effect->selectTechnique("Default") || !d.vertexBuffer || !impostorTarget_)
        return;
    RasRenTechnique* t = effect->getCurrentTechnique();
    ras::HalParameterBlock* block = t ? t->getParameterBlock() : nullptr;
    if (!block)
        return;
    // Panels as wide as the target is high, whatever the quality.
    const int32_t p = impostorTarget_->getHeight();
    const ky::AABB* bounds = mesh->boundingBox();
    const BoundingSphere* sphere = mesh->boundingSphere();
    const ky::AABB box = bounds && !bounds->isEmpty() ? *bounds : ky::AABB{{0, 0, 0}, {0, 0, 0}};
    const ky::Vec3<float> c = sphere && sphere->radius >= 0 ? sphere->centre : ky::Vec3<float>{};
    // Reciprocal half extents bring the box to the range -1 to 1 around the centre: a box 4 wide
    // gives sx = 0.5, which takes a point 2 away from the centre to 1. The minimum keeps a flat
    // box from dividing by zero.
    const float sx = 1 / std::max((box.max.x - box.min.x) / 2, kMinHalfExtent);
    const float sy = 1 / std::max((box.max.y - box.min.y) / 2, kMinHalfExtent);
    const float sz = 1 / std::max((box.max.z - box.min.z) / 2, kMinHalfExtent);
    // Views from above, along y and along x: panel k's screen axes are the
    // box's (x, y), (x, z) and (y, z), its depth the third.
    const ky::Mat4 toCentre = ky::Mat4::fromTranslation({-c.x, -c.y, -c.z});
    // The three vectors become the matrix rows, so a point's parts along right, up and depth come
    // out as x, y and z, each times its scale.
    auto axes = [](const ky::Vec3<float>& right, const ky::Vec3<float>& up, const ky::Vec3<float>& depth, float a,
                   float b, float z) {
        ky::Mat4 r;
        const ky::Vec3<float> rows[3] = {right, up, depth};
        const float scale[3] = {a, b, z};
        for (int i = 0; i < 3; ++i) {
            r(i, 0) = rows[i].x * scale[i];
            r(i, 1) = rows[i].y * scale[i];
            r(i, 2) = rows[i].z * scale[i];
        }
        return r;
    };
    // Depth grows away from each camera: above the box, on its -y side and
    // on its +x side.
    const ky::Mat4 views[3] = {axes({1, 0, 0}, {0, 1, 0}, {0, 0, -1}, 1, 1, 1) * toCentre,
                               axes({1, 0, 0}, {0, 0, 1}, {0, 1, 0}, 1, 1, 1) * toCentre,
                               axes({0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, 1, 1, 1) * toCentre};
    // The scales apply after the views have turned the axes, so their order differs by panel.
    // Panel 1 has the box's x, z and y as its right, up and depth, hence sx, sz, sy.
    const ky::Mat4 scales[3] = {axes({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, sx, sy, sz),
                                axes({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, sx, sz, sy),
                                axes({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, sy, sz, sx)};
    impostorTarget_->setViewportRect(0, 0, 3 * p, p);
    ky::Ref<ras::RenderTarget> previous = rasterizer.setRenderTarget(impostorTarget_);
    const float clear0[4] = {0, 0, 0, 0};
    const float clear1[4] = {0, 0, 0, 1};
    // The mask has one bit per colour texture. With 1 the first is cleared to transparent black
    // along with depth and stencil, with 2 the second to black with alpha 1, and -1 opens both
    // again for the draws.
    impostorTarget_->setDrawBufferMask(1);
    rasterizer.clear(ras::ClearColor | ras::ClearDepth | ras::ClearStencil, clear0, 1.0f, 0);
    impostorTarget_->setDrawBufferMask(2);
    rasterizer.clear(ras::ClearColor, clear1, 1.0f, 0);
    impostorTarget_->setDrawBufferMask(-1);
    const float camera[4] = {c.x, c.y, c.z, 1};
    for (int32_t k = 0; k < 3; ++k) {
        const ky::Mat4 worldViewProj = scales[k] * views[k];
        block->setMatrix4(worldViewProjIndex, worldViewProj.m);
        block->setMatrix4(worldViewIndex, views[k].m);
        block->setFloat4(cameraPosIndex, camera);
        // With a target 128 high the panels cover x from 0 to 128, 128 to 256 and 256 to 384.
        impostorTarget_->setViewportRect(k * p, 0, (k + 1) * p, p);
        if (d.indexBuffer)
            rasterizer.setIndexBuffer(d.indexBuffer);
        rasterizer.setVertexBuffer(d.vertexBuffer);
        if (d.parameters)
            t->bindParameters(d.parameters, true, true);
        t->apply();
        if (d.indexBuffer)
            rasterizer.drawIndexedPrimitive(ras::PrimitiveTriangles, 0, 0, d.vertexBuffer->vertexCount(),
                                            int32_t(d.firstIndex), int32_t(d.primitiveCount));
        else
            rasterizer.drawPrimitive(ras::PrimitiveTriangles, int32_t(d.firstIndex), int32_t(d.primitiveCount));
    }
    impostorTarget_->setViewportRect(0, 0, 3 * p, p);
    rasterizer.setRenderTarget(previous);
    // Mip levels are computed from the finished panels, so this follows the draws and the switch
    // back to the earlier target.
    for (int32_t i = 0; i < 2; ++i)
        if (ky::Ref<Texture> texture = impostorTarget_->getColorTexture(i))
            texture->generateMipmaps();
}

RasRenBatchedMeshGroup::~RasRenBatchedMeshGroup() = default;

// Points the first draw call at the effect and parameters of the current material. The members
// hold both and the draw call has raw pointers, so they are renewed together whenever the material
// changes. drawCalls has at least the impostor's entry, so index 0 exists even for a mesh without
// material groups.
void RasRenBatchedMeshGroup::bindMaterial()
{
    RasRenDrawCall& d = drawCalls[0];
    RasRen* renderer = scene ? scene->renderer() : nullptr;
    if (!renderer || !material || !d.vertexBuffer) {
        fullEffect = nullptr;
        fullParameters = nullptr;
    } else {
        fullEffect = renderer->findEffect(material->shaderName(), false);
        fullParameters = material.getBoundParameters(&renderer->getRasterizer().getShaderParameterRegistry());
    }
    d.effect = fullEffect.get();
    d.parameters = fullParameters.get();
}

void RasRenBatchedMeshGroup::removeFromScene()
{
    if (RasRenScene* s = scene)
        s->removeBatchedMeshGroup(this);
}

void RasRenBatchedMeshGroup::setRenderMode(int32_t renderMode)
{
    mode = renderMode;
    ++changes;
    for (RasRenDrawCall& d : drawCalls)
        d.renderMode = renderMode;
}

// Replaces the material of the first draw call, whose parameters drawFull uses for the other
// material groups too.
void RasRenBatchedMeshGroup::setMaterial(const Material& m)
{
    RasRen* renderer = scene ? scene->renderer() : nullptr;
    material = renderer ? renderer->resolveMaterial(m) : m;
    ++changes;
    bindMaterial();
}

// Maps a position to a cell by direction alone. Latitude is cut into bands of 9 degrees: the
// lowest is cell 0, the highest cell 1, and those between are split into 20 sectors of 18 degrees
// each.
int32_t RasRenBatchedMeshGroup::cellOf(const ky::Vec3<float>& c)
{
    const float r = std::hypot(c.x, c.y, c.z);
    // At the origin (or off every axis) the direction is undefined: the
    // south cell, instead of converting a NaN.
    if (!(r > 0) || !std::isfinite(r))
        return 0;
    // Rounding can push the quotient slightly past 1, where asin would return NaN.
    const float s = std::clamp(c.z / r, -1.0f, 1.0f);
    const int32_t band = int32_t((std::asin(s) + kHalfPi) / kHalfPi * 10);
    if (band <= 0)
        return 0;
    if (band >= 19)
        return 1;
    // The quotient is negative, so subtracting it adds the sector, and the 18 makes band 1 start
    // at cell 2, after the two poles. For (1, 0, 0) the band is 10 and the quotient -10, giving
    // 200 + 10 - 18 = 192. An angle of exactly pi yields sector 20 and so the next band's first
    // cell; the clamp bounds that in the topmost band.
    const int32_t cell = band * 20 - int32_t((std::atan2(c.y, c.x) + kPi) / -kPi * 10) - 18;
    return std::clamp(cell, 0, kCellCount - 1);
}

// Stores the instance as translation, one scale and a quaternion in the cell of its centre.
// Returns a handle made of cell and slot, or -1 if the cell is full. One scale is kept for all
// axes, so the transform has to be scaled uniformly.
int64_t RasRenBatchedMeshGroup::addInstance(const ky::Mat4& m)
{
    const auto hold = instancesLock(scene);
    Record r;
    // Elements 4 to 6 are the second column, where the transform sends the y axis; its length is
    // taken as the scale.
    const ky::Vec3<float> axisY{m.m[4], m.m[5], m.m[6]};
    const float scale = std::sqrt(axisY.x * axisY.x + axisY.y * axisY.y + axisY.z * axisY.z);
    ky::Mat4 rotation = m;
    // Dividing the three axis columns leaves a plain rotation for the quaternion. k % 4 == 3 skips
    // the bottom row, and a zero scale skips the division.
    if (scale > 0)
        for (int k = 0; k < 12; ++k)
            if (k % 4 != 3)
                rotation.m[k] /= scale;
    const ky::Quat<float> q = ky::Quat<float>::fromMatrix(rotation);
    const BoundingSphere* sphere = mesh ? mesh->boundingSphere() : nullptr;
    const ky::Vec3<float> t = m.translation();
    const ky::Vec3<float> centre = sphere ? sphere->centre : ky::Vec3<float>{};
    const ky::Vec3<float> c{centre.x + t.x, centre.y + t.y, centre.z + t.z};
    r.centre[0] = c.x;
    r.centre[1] = c.y;
    r.centre[2] = c.z;
    // A mesh without positions still gets a live record.
    r.radius = sphere && sphere->radius > 0 ? sphere->radius : 1e-6f;
    r.translation[0] = t.x;
    r.translation[1] = t.y;
    r.translation[2] = t.z;
    r.scale = scale;
    r.rotation[0] = q.x;
    r.rotation[1] = q.y;
    r.rotation[2] = q.z;
    r.rotation[3] = q.w;

    const int32_t index = cellOf(c);
    Cell& cell = cells[size_t(index)];
    int64_t slot = -1;
    // The count spares the search when the cell has no empty slot. A negative radius marks an
    // empty one, and filling it keeps the records from growing as instances come and go.
    if (cell.freeSlots > 0) {
        for (size_t k = 0; k < cell.records.size(); ++k)
            if (cell.records[k].radius < 0) {
                slot = int64_t(k);
                break;
            }
        if (slot >= 0) {
            cell.records[size_t(slot)] = r;
            --cell.freeSlots;
        }
    }
    if (slot < 0) {
        // Past 65536 records a slot number would reach into the next cell's
        // handles.
        if (cell.records.size() >= size_t(kSlotsPerCell)) {
            KY_LOG(Warn) << "Batched mesh group cell " << index << " is full (" << kSlotsPerCell
                            << " instances): instance not added";
            return -1;
        }
        cell.records.push_back(r);
        slot = int64_t(cell.records.size()) - 1;
    }
    ++liveCount;
    ++changes;
    batchInfoDirty = true;
    // Cell 192 and slot 3 give 192 * 65536 + 3 = 12582915. removeInstance splits this with a shift
    // of 16 and a mask of 0xFFFF, so kSlotsPerCell and those two constants have to agree.
    return int64_t(index) * kSlotsPerCell + slot;
}

// Empties the slot but leaves the record in place, since shifting the others would change their
// handles. A negative handle, such as the -1 from a full cell, an unknown slot and an already
// empty one are ignored. A later instance may take the slot, so a handle must not be used again
// after its removal.
void RasRenBatchedMeshGroup::removeInstance(int64_t handle)
{
    const auto hold = instancesLock(scene);
    if (handle < 0)
        return;
    const int64_t index = handle >> 16;
    const int64_t slot = handle & 0xFFFF;
    if (index >= kCellCount)
        return;
    Cell& cell = cells[size_t(index)];
    if (slot >= int64_t(cell.records.size()) || cell.records[size_t(slot)].radius < 0)
        return;
    cell.records[size_t(slot)].radius = -1;
    ++changes;
    ++cell.freeSlots;
    --liveCount;
    batchInfoDirty = true;
}

// Ends the handles given out so far: new instances start again at slot 0 of their cell and can get
// the same numbers.
void RasRenBatchedMeshGroup::clearInstances()
{
    const auto hold = instancesLock(scene);
    for (Cell& cell : cells) {
        cell.records.clear();
        cell.freeSlots = 0;
    }
    ++changes;
    liveCount = 0;
    batchInfoDirty = true;
}

// Packs the live records into instances, one unbroken run per cell given by first and live, so
// that culling can copy without testing for empty slots. visibleCells receives the cells with at
// least one live record; the view is not tested until doRenderCulling.
void RasRenBatchedMeshGroup::rebuildBatchInfo()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenBatchedMeshGroup::rebuildBatchInfo");
    probe::ScopedZone scope(zone);
    static const uint32_t fillZone =
        probe::registerZoneName("vorl::RasRenBatchedMeshGroup::rebuildBatchInfo Fill data");
    probe::ScopedZone fillScope(fillZone);
    instances.clear();
    visibleCells.clear();
    for (Cell& cell : cells) {
        cell.first = int32_t(instances.size());
        cell.box = ky::AABB::empty();
        for (const Record& r : cell.records) {
            if (!(r.radius > 0))
                continue;
            instances.push_back(r);
            // The box encloses the spheres, not just their centres: centre 10 and radius 2 stretch
            // it to 8 and 12 on that axis.
            for (int k = 0; k < 3; ++k) {
                (&cell.box.min.x)[k] = std::min((&cell.box.min.x)[k], r.centre[k] - r.radius);
                (&cell.box.max.x)[k] = std::max((&cell.box.max.x)[k], r.centre[k] + r.radius);
            }
        }
        cell.live = int32_t(instances.size()) - cell.first;
        if (cell.live > 0)
            visibleCells.push_back(&cell);
    }
    batchInfoDirty = false;
}

// Puts into slot a buffer with room for the live instances, taking the oldest retired one if it is
// free and large enough. Testing the front is enough to keep the order, as buffers queue up in the
// order they were retired. If a new buffer cannot be created, slot.buffer is null and
// doRenderCulling gives up for that pass.
void RasRenBatchedMeshGroup::takeBuffer(TransformBuffer& slot)
{
    // A buffer retired while the renderer had no frame fence waits for
    // nothing: holding it would block every buffer queued behind it, and
    // each pass would make new ones.
    if (!retired.empty() && (!retired.front().fence || retired.front().fence->isSignalled())) {
        slot = std::move(retired.front());
        retired.pop_front();
    } else {
        slot = TransformBuffer{};
    }
    // All instances may turn out near, or all far, so each of the two buffers has room for the
    // full number. The minimum of 1 avoids asking for an empty buffer.
    const int32_t needed = std::max(liveCount, 1);
    if ((!slot.buffer || slot.capacity < needed) && textureBuffers) {
        // Two four-float texels hold the eight floats of an instance, so 100 instances need 200
        // texels.
        slot.buffer = textureBuffers->createTextureBuffer(TF_RGBA32F, 2 * needed, true, kBatchTransformCategory);
        slot.capacity = slot.buffer ? needed : 0;
    }
    slot.fence = nullptr;
}

// Sorts cells into near and far, retires the last pass's buffers and fills two others. It takes no
// lock itself, so the caller has to hold the scene's. groupTransform is not applied here: camera
// and planes are compared with the instances' own coordinates and have to be given in them.
void RasRenBatchedMeshGroup::doRenderCulling(const ky::Vec3<float>& camera, const std::vector<ky::Plane>& planes)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenBatchedMeshGroup::doRenderCulling");
    probe::ScopedZone scope(zone);
    if (batchInfoDirty)
        rebuildBatchInfo();
    for (Cell* cell : visibleCells) {
        const ky::Vec3<float> m{(cell->box.min.x + cell->box.max.x) / 2, (cell->box.min.y + cell->box.max.y) / 2,
                                (cell->box.min.z + cell->box.max.z) / 2};
        const float dx = camera.x - m.x, dy = camera.y - m.y, dz = camera.z - m.z;
        // The distance to the middle of the box decides for the whole cell. A distance equal to
        // impostorDistance counts as far, and so does NaN, because the comparison is negated.
        cell->far = !(std::sqrt(dx * dx + dy * dy + dz * dz) < impostorDistance);
    }
    // Reset ahead of the early return below, so that after a pass without buffers the draw methods
    // find nothing to draw.
    nearCount = farCount = 0;
    RasRen* renderer = scene ? scene->renderer() : nullptr;
    ky::Ref<ras::Fence> fence = renderer ? renderer->getFrameFence() : nullptr;
    for (TransformBuffer* b : {&nearBuffer, &farBuffer})
        if (b->buffer) {
            // The GPU may still be reading the last pass's buffer. The frame's fence goes with it
            // into the queue, and takeBuffer does not hand it out for writing until that fence has
            // signalled.
            b->fence = fence;
            retired.push_back(std::move(*b));
            *b = TransformBuffer{};
        }
    takeBuffer(nearBuffer);
    takeBuffer(farBuffer);
    if (!nearBuffer.buffer || !farBuffer.buffer)
        return;
    auto* nearData = static_cast<float*>(nearBuffer.buffer->map());
    auto* farData = static_cast<float*>(farBuffer.buffer->map());
    if (nearData && farData) {
        for (const Cell* cell : visibleCells) {
            const ky::AABB& box = cell->box;
            const ky::Vec3<float> m{(box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2,
                                    (box.min.z + box.max.z) / 2};
            const float ex = box.max.x - box.min.x, ey = box.max.y - box.min.y, ez = box.max.z - box.min.z;
            // Half the diagonal is the radius of a sphere around the box. A box of 6 by 8 by 0
            // gives 5, so the cell is dropped once its middle lies more than 5 behind a plane.
            // Plane normals therefore have to point into the view.
            const float h = std::sqrt(ex * ex + ey * ey + ez * ez) / 2;
            bool outside = false;
            for (const ky::Plane& p : planes)
                if (p.normal.x * m.x + p.normal.y * m.y + p.normal.z * m.z + p.d < -h) {
                    outside = true;
                    break;
                }
            if (outside)
                continue;
            float* out = cell->far ? farData : nearData;
            int32_t& count = cell->far ? farCount : nearCount;
            const Record* first = instances.data() + cell->first;
            for (const Record* r = first; r != first + cell->live; ++r) {
                // Copies eight floats starting at translation: three of translation, the scale and
                // four of rotation. Record has to keep them adjacent and in the order the shader
                // reads them.
                std::memcpy(out + size_t(count) * 8, r->translation, 8 * sizeof(float));
                ++count;
            }
        }
    }
    // Each buffer is unmapped if its own map succeeded, even when the other's failed. In that case
    // nothing was copied and both are finalized with 0 texels.
    if (nearData)
        nearBuffer.buffer->unmap();
    if (farData)
        farBuffer.buffer->unmap();
    nearBuffer.buffer->finalize(2 * nearCount);
    farBuffer.buffer->finalize(2 * farCount);
}

// Draws the near instances, one instanced call per material group, and returns the number of
// groups drawn. hook runs after the parameters are bound and before doBatchDraws applies the
// technique.
int64_t RasRenBatchedMeshGroup::drawFull(RasRenTechnique* technique, const ky::Mat4& viewProjection,
                                         const std::function<void(RasRenDrawCall&)>& hook)
{
    if (nearCount == 0 || !technique || !scene || !scene->renderer())
        return 0;
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenBatchedMeshGroup::drawFull");
    probe::ScopedZone scope(zone);
    RasRen& renderer = *scene->renderer();
    renderer.getProfiler().addCounter("Batched Group", 1);
    ras::Rasterizer& rasterizer = renderer.getRasterizer();
    // Column vectors: the group's transform acts first, then the view.
    const ky::Mat4 worldViewProj = viewProjection * groupTransform;
    if (ras::HalParameterBlock* block = technique->getParameterBlock()) {
        block->setMatrix4(worldViewProjIndex, worldViewProj.m);
        block->setMatrix4(worldIndex, groupTransform.m);
    }
    int64_t draws = 0;
    // Every material group drawn with the first group's technique.
    for (int32_t k = 0; k < groupCount; ++k) {
        RasRenDrawCall& d = drawCalls[size_t(k)];
        if (!d.vertexBuffer || d.primitiveCount == 0 || (k > 0 && d.effect && d.effect != drawCalls[0].effect))
            continue;
        if (d.indexBuffer)
            rasterizer.setIndexBuffer(d.indexBuffer);
        rasterizer.setVertexBuffer(d.vertexBuffer);
        // bindMaterial sets parameters on the first draw call alone, so the other groups borrow
        // them, in keeping with the shared technique.
        const BoundParameterBlock* p = k == 0 ? d.parameters : drawCalls[0].parameters;
        if (p)
            technique->bindParameters(p, true, true);
        if (hook)
            hook(d);
        doBatchDraws(size_t(k), technique, nearCount, nearBuffer.buffer.get());
        ++draws;
    }
    return draws;
}

// Draws the far instances as crossed quads in a single call and returns 1, or 0 if there are none
// or the impostor could not be built.
int64_t RasRenBatchedMeshGroup::drawImpostors(RasRenTechnique* technique, const ky::Mat4& viewProjection,
                                              const std::function<void(RasRenDrawCall&)>& hook)
{
    RasRenDrawCall& d = drawCalls[size_t(groupCount)];
    if (farCount == 0 || !technique || !d.vertexBuffer || !scene || !scene->renderer())
        return 0;
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenBatchedMeshGroup::drawImpostors");
    probe::ScopedZone scope(zone);
    // The pictures are drawn once, on the first pass with far instances. This has to come before
    // the bindings below, which renderImpostors would replace.
    if (!impostorsRendered) {
        renderImpostors();
        impostorsRendered = true;
    }
    RasRen& renderer = *scene->renderer();
    renderer.getProfiler().addCounter("Batched Group Impostors", 1);
    ras::Rasterizer& rasterizer = renderer.getRasterizer();
    const ky::Mat4 worldViewProj = viewProjection * groupTransform;
    if (ras::HalParameterBlock* block = technique->getParameterBlock()) {
        block->setMatrix4(worldViewProjIndex, worldViewProj.m);
        block->setMatrix4(worldIndex, groupTransform.m);
    }
    if (d.indexBuffer)
        rasterizer.setIndexBuffer(d.indexBuffer);
    rasterizer.setVertexBuffer(d.vertexBuffer);
    if (d.parameters)
        technique->bindParameters(d.parameters, true, true);
    if (hook)
        hook(d);
    doBatchDraws(size_t(groupCount), technique, farCount, farBuffer.buffer.get());
    return 1;
}

// Last step of both draw methods, which must have bound the geometry and parameters by now. count
// is the number of instances, and buffer holds their transforms.
void RasRenBatchedMeshGroup::doBatchDraws(size_t call, RasRenTechnique* technique, int32_t count,
                                          TextureBuffer* buffer)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenBatchedMeshGroup::doBatchDraws");
    probe::ScopedZone scope(zone);
    if (count == 0 || !buffer)
        return;
    const RasRenDrawCall& d = drawCalls[call];
    // The buffer has to be in the texture block before apply, which puts the technique's state in
    // force for the draw.
    if (ras::HalTextureBlock* textures = technique->getTextureBlock())
        textures->setTextureBuffer(batchTransformsIndex, buffer);
    technique->apply();
    ras::Rasterizer& rasterizer = scene->renderer()->getRasterizer();
    const int32_t vertexCount = d.vertexBuffer->vertexCount();
    if (d.indexBuffer)
        rasterizer.drawIndexedPrimitiveInstanced(int32_t(d.primitiveType), 0, 0, vertexCount, int32_t(d.firstIndex),
                                                 int32_t(d.primitiveCount), count);
    else
        rasterizer.drawPrimitiveInstanced(int32_t(d.primitiveType), int32_t(d.firstIndex),
                                          int32_t(d.primitiveCount), count);
}

}  // namespace vorl
