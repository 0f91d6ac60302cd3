/*
 * Sorts what a canvas walk delivers into two streams, geometry collected in the builder and text
 * made directly in the scene, and gives both one drawing order. Pending geometry becomes instances
 * only in finish, so the walk's owner must call it once more at the end.
 */
#include "vorl/canvas/CanvasMeshifier.h"

#include <utility>

#include "vorl/render/Scene.h"

namespace vorl {

namespace {

// Stream buffers suit meshes rebuilt at every update.
constexpr int32_t kStreamUsage = 2;

MeshBuilderVertex vertexAt(const ky::Mat4& t, const ky::Vec3<float>& p, ky::Color4b colour, ky::Vec2<float> uv)
{
    return {t.transformPoint(p), colour, uv};
}

ky::Vec4<float> toVec4(const ky::Color& c) { return {c.r, c.g, c.b, c.a}; }

}  // namespace

CanvasMeshifier::CanvasMeshifier(MeshFactory* meshFactory, ren::Scene* scene,
                                 std::vector<ky::Ref<ren::SceneInstance>>* output)
    : builder(meshFactory, false, kStreamUsage, 0), scene(scene), output(output)
{
}

void CanvasMeshifier::emit(ky::Ref<ren::SceneInstance> instance)
{
    if (!instance)
        return;
    // Numbered even when there is no output list; a null instance uses up no number.
    instance->setDrawOrder(int32_t(nextDrawOrder++));
    if (output)
        output->push_back(std::move(instance));
}

void CanvasMeshifier::visitText(TextItem& item, const ky::Mat4& transform)
{
    // Geometry visited before this text must take its draw orders first, or the text would be
    // drawn beneath items that precede it in the canvas.
    finish();
    if (!scene)
        return;
    emit(scene->createTextInstance(item.position, item.right, item.up, item.text, item.font.get(),
                                   toVec4(item.colour), &transform, 0));
}

void CanvasMeshifier::visitQuad(QuadItem& item, const ky::Mat4& transform)
{
    builder.setMaterial(item.material);
    // The colour goes into the vertices, so quads of one material but different colours can still
    // share a mesh.
    const ky::Color4b colour = ky::toColor4b(item.colour);
    MeshBuilderVertex v[4];
    for (int k = 0; k < 4; ++k)
        v[k] = vertexAt(transform, item.corners[k], colour, item.texCoords[k]);
    // Corners 2 and 3 swap places because addQuad expects them in order round the outline: the
    // triangles are (0, 1, 3) and (3, 2, 0).
    builder.addQuad(v[0], v[1], v[3], v[2]);
}

void CanvasMeshifier::visitPolyLine(PolyLineItem& item, const ky::Mat4& transform)
{
    // Leaving before setMaterial keeps an empty line from ending the pending mesh.
    if (item.points.size() < 2)
        return;
    builder.setMaterial(materialForColour(item.colour));
    const ky::Color4b white{255, 255, 255, 255};
    MeshBuilderVertex previous = vertexAt(transform, item.points[0], white, {0, 0});
    for (size_t i = 1; i < item.points.size(); ++i) {
        MeshBuilderVertex current = vertexAt(transform, item.points[i], white, {0, 0});
        builder.addLine(previous, current);
        previous = current;
    }
}

Material CanvasMeshifier::materialForColour(const ky::Color& colour)
{
    auto it = colourMaterials.find(colour);
    if (it != colourMaterials.end())
        return it->second;
    Material m = MaterialData::create("solid_unlit_transparent_nohdr");
    // In place, so that even a zero colour is stored under its name.
    m->setVector("Color", {colour.r, colour.g, colour.b, colour.a});
    m.freeze();
    colourMaterials.emplace(colour, m);
    return m;
}

void CanvasMeshifier::finish()
{
    builder.flush();
    if (scene) {
        // The vertices were transformed when they were added; any other matrix here would apply a
        // second transform.
        const ky::Mat4 identity;
        for (const ky::Ref<Mesh>& mesh : builder.getMeshes())
            emit(scene->createMeshInstance(mesh.get(), nullptr, &identity, 0));
    }
    // Drops the built meshes, so the next finish does not emit them again. The groups go too,
    // which is why the visits set a material before adding primitives.
    builder.clear();
}

}  // namespace vorl
