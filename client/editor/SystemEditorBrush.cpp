/*
 * Keeps one brush of the planet editor: its editable values, the transform derived from them and
 * the coloured preview in the owner's scene. Values come in from JSON or from a BrushDescription,
 * updateTransform turns them into a matrix, and rebuild projects the spec's geometry through that
 * matrix and draws it. The constructors stop at the matrix, so a new brush shows nothing until
 * rebuild runs. Rebuild uses the stored matrix, so a changed scale, rotation, height or position
 * needs updateTransform first. Two helpers at the end fill in and check descriptions that are
 * still plain JSON.
 */
#include "client/editor/SystemEditorBrush.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorWorld.h"
#include "ky/JsonMath.h"
#include "ky/Quat.h"
#include "planet/PlanetBuilder.h"
#include "planet/csg/ProjectBrushGeometry.h"
#include "planet/specs/BrushSpec.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Scene.h"
#include "vorl/resources/SpecLib.h"

namespace client {

namespace {

const char* projectionName(int32_t proj)
{
    switch (BrushProjection(proj)) {
    case BP_None: return "BP_None";
    case BP_Arch: return "BP_Arch";
    case BP_Terrain: return "BP_Terrain";
    case BP_Terrain_BelowZero: return "BP_Terrain_BelowZero";
    case BP_Longitude: return "BP_Longitude";
    case BP_LongitudePinch: return "BP_LongitudePinch";
    default: return "BP_Bend";  // BP_Bend and every value out of range
    }
}

// Any value other than subtract and base is written as BO_Add.
const char* opName(int32_t op)
{
    switch (BrushOp(op)) {
    case BO_Subtract: return "BO_Subtract";
    case BO_Base: return "BO_Base";
    default: return "BO_Add";
    }
}

// Tests after narrowing, because a finite double can overflow a float: 1e39 becomes infinite and
// yields def.
float finiteOr(double v, float def)
{
    const float f = float(v);
    return std::isfinite(f) ? f : def;
}

// One bad component discards the whole vector: {1, NaN, 3} with a default of {0, 0, 0} gives {0,
// 0, 0}, not {1, 0, 3}.
template <class V>
V finiteOr(V v, const V& def)
{
    // Walks the components from x on, so V must consist of nothing but consecutive floats with x
    // first.
    for (int i = 0; i < int(sizeof(V) / sizeof(float)); ++i)
        if (!std::isfinite((&v.x)[i]))
            return def;
    return v;
}

// Raises each component below kMinScale to it and leaves the others alone.
ky::Vec3<float> floorScale(ky::Vec3<float> s)
{
    return {std::max(s.x, SystemEditorBrush::kMinScale), std::max(s.y, SystemEditorBrush::kMinScale),
            std::max(s.z, SystemEditorBrush::kMinScale)};
}

// Null when the world has no spec library; a brush without a spec is kept but never drawn.
const BrushSpec* loadSpec(SystemEditorPlanet& owner, const std::string& path)
{
    vorl::SpecLib* lib = owner.world.specLibrary;
    return lib ? lib->get<BrushSpec>(path) : nullptr;
}

}  // namespace

BrushDescription BrushDescription::of(const SystemEditorBrush& b)
{
    BrushDescription d;
    d.spec = b.spec;
    d.op = b.op;
    d.proj = b.proj;
    d.scale = b.scale;
    d.position = b.position;
    d.height = b.height;
    d.mirrored = b.mirrored;
    d.twinId = b.twinId;
    d.pathable = b.pathable;
    d.mergeable = b.mergeable;
    d.no_features = b.no_features;
    d.flooded = b.flooded;
    return d;
}

// Depends on its arguments alone. The steps build on each other: selection or operation picks the
// base colour, pathable tints it, mirrored dims the outcome. An unselected, pathable, mirrored add
// brush goes from fill {0, 0, 1, 0.8} to {0, 1, 0.5, 0.8} and then {0, 0.5, 0.25, 0.4}.
SystemEditorBrush::Look SystemEditorBrush::lookOf(bool selected, int32_t op, bool pathable, bool mirrored)
{
    const bool subtract = op == BO_Subtract;
    Look look{};
    look.fillShader = subtract ? "csg_subtract_fill" : "csg_add_fill";
    look.wireShader = subtract ? "csg_subtract_wireframe" : "csg_add_wireframe";
    // Selection replaces the operation's colour, so on a selected brush only the shader still
    // tells subtract from add.
    if (selected) {
        look.fill = {0, 0.7019608f, 1, 1};
        look.wire = {0, 0.7019608f, 1, 0.5f};
    } else if (subtract) {
        look.fill = {1, 0, 0, 0.5f};
        look.wire = {1, 0, 0, 0.2f};
    } else {
        look.fill = {0, 0, 1, 0.8f};
        look.wire = {0, 0, 1, 0.35f};
    }
    if (pathable) {
        // Green marks ground units can cross.
        look.fill = {look.fill.x * 0.5f, 1, look.fill.z * 0.5f, look.fill.w};
        look.wire = {look.wire.x * 0.8f, 1, look.wire.z * 0.8f, look.wire.w};
    }
    if (mirrored) {
        // Halves alpha along with the colour.
        look.fill = look.fill * 0.5f;
        look.wire = look.wire * 0.5f;
    }
    return look;
}

SystemEditorBrush::SystemEditorBrush(SystemEditorPlanet& owner, const ky::Json& description)
    : owner(owner), meshData(std::make_unique<vorl::ManifoldMeshData>(owner.world.renderer.getMeshFactory()))
{
    // Must come before fromJson, which takes the defaults of pathable, mergeable and no_features
    // from the spec.
    spec = loadSpec(owner, description.get("spec").toString("null"));
    // Without a spec the description is kept whole, so that toJson can hand it back unchanged and
    // saving does not lose the brush.
    if (!spec)
        inertDescription = description;
    fromJson(description);
    updateTransform();
}

SystemEditorBrush::SystemEditorBrush(SystemEditorPlanet& owner, const BrushDescription& d)
    : owner(owner),
      spec(d.spec),
      op(d.op),
      proj(d.proj),
      scale(floorScale(d.scale)),
      position(d.position),
      height(d.height),
      mirrored(d.mirrored),
      twinId(d.twinId),
      pathable(d.pathable),
      mergeable(d.mergeable),
      no_features(d.no_features),
      flooded(d.flooded),
      meshData(std::make_unique<vorl::ManifoldMeshData>(owner.world.renderer.getMeshFactory()))
{
    // Has to be set before updateTransform, which reads it.
    rotation = d.rotation;
    updateTransform();
}

// Takes the instances out of the scene instead of only dropping the references to them.
SystemEditorBrush::~SystemEditorBrush() { clearPreview(); }

void SystemEditorBrush::fromJson(const ky::Json& json)
{
    proj = brushProjectionFromJson(json.get("proj"));
    op = brushOpFromJson(json.get("op"));
    scale = floorScale(finiteOr(ky::jsonToVec3(json.get("scale"), {0, 0, 0}), ky::Vec3<float>{1, 1, 1}));
    position = finiteOr(ky::jsonToVec3(json.get("position"), {0, 0, 0}), ky::Vec3<float>{0, 0, 0});
    rotation = finiteOr(json.get("rotation").toNumber(0), 0.0f);
    // Without a usable height the brush sits at its position's own distance from the centre: {0,
    // 3, 4} gives 5.
    height = finiteOr(json.get("height").toNumber(ky::length(position)), ky::length(position));
    weight = finiteOr(ky::jsonToVec4(json.get("weight"), {0, 0, 0, 0}), ky::Vec4<float>{0, 0, 0, 0});
    weightHard = json.get("weightHard").toBool(false);
    weightScale = finiteOr(ky::jsonToVec3(json.get("weightScale"), {1, 1, 1}), ky::Vec3<float>{1, 1, 1});
    mirrored = json.get("mirrored").toBool(false);
    // The range is checked on the double because converting one that does not fit an int32_t is
    // undefined. NaN fails both comparisons and gives 0; a fraction is cut off, 7.9 to 7.
    const double twin = json.get("twinId").toNumber(0);
    twinId = twin >= double(std::numeric_limits<int32_t>::min()) && twin <= double(std::numeric_limits<int32_t>::max())
                 ? int32_t(twin)
                 : 0;
    flooded = json.get("flooded").toBool(false);
    // The spec supplies the defaults, and a key in the JSON overrides them below.
    pathable = spec && spec->pathable;
    mergeable = spec && spec->mergeable;
    no_features = spec && spec->no_features;
    if (json.has("pathable"))
        pathable = json.get("pathable").toBool(pathable);
    if (json.has("mergeable"))
        mergeable = json.get("mergeable").toBool(mergeable);
    if (json.has("no_features"))
        no_features = json.get("no_features").toBool(no_features);
}

ky::Json SystemEditorBrush::toJson() const
{
    if (!spec)
        return inertDescription;
    ky::Json out = ky::Json::makeObject();
    out.set("spec", ky::Json(spec->specPath));
    out.set("proj", ky::Json(projectionName(proj)));
    out.set("op", ky::Json(opName(op)));
    // Written for readers of the file; fromJson ignores it and the constructor derives the matrix
    // again from the other values.
    out.set("transform", ky::Json(transform));
    out.set("scale", ky::Json(scale));
    out.set("position", ky::Json(position));
    out.set("rotation", ky::Json(double(rotation)));
    out.set("height", ky::Json(double(height)));
    out.set("weight", ky::Json(weight));
    out.set("weightHard", ky::Json(weightHard));
    out.set("weightScale", ky::Json(weightScale));
    out.set("mirrored", ky::Json(mirrored));
    out.set("twinId", ky::Json(double(twinId)));
    out.set("flooded", ky::Json(flooded));
    // These three are written even when they equal the spec's defaults, so a reloaded brush keeps
    // its own values if the spec changes.
    out.set("pathable", ky::Json(pathable));
    out.set("mergeable", ky::Json(mergeable));
    out.set("no_features", ky::Json(no_features));
    return out;
}

// The rightmost factor acts first: turn about z, scale, lift by height, then tilt z onto the
// position's direction. As the turn precedes the scale, after a quarter turn scale.x stretches
// what was the brush's own y axis.
void SystemEditorBrush::updateTransform()
{
    const ky::Mat4 turn = ky::Mat4::rotation({0, 0, 1}, rotation);
    ky::Mat4 size;
    size(0, 0) = scale.x;
    size(1, 1) = scale.y;
    size(2, 2) = scale.z;
    const ky::Mat4 lift = ky::Mat4::fromTranslation({0, 0, height});
    // A brush at the planet centre (a target not yet placed) keeps local z
    // as its up axis.
    const float n = ky::length(position);
    // Position gives only the direction and height the distance: position {0, 0, 500} with height
    // 520 puts the brush's origin at {0, 0, 520}, or at {0, 0, -520} when mirrored.
    const ky::Vec3<float> up = n > 0 ? position * (1.0f / n) : ky::Vec3<float>{0, 0, 1};
    const ky::Mat4 onto = ky::Quat<float>::toMat4(ky::Quat<float>::fromToUnit({0, 0, 1}, up));
    ky::Mat4 m = onto * (lift * (size * turn));
    if (mirrored) {
        // The reflection through z = 0 after the placement: the third row,
        // translation included, negated (as the builder mirrors its own).
        for (int col = 0; col < 4; ++col)
            m(2, col) = -m(2, col);
    }
    transform = m;
}

void SystemEditorBrush::rebuild()
{
    // Runs before the spec check so that no earlier preview is left behind in any case.
    clearPreview();
    if (!spec)
        return;
    // The terrain the projections follow, only while no build writes it.
    const PlanetSurface* surface =
        owner.builder && owner.builder->isIdle() ? owner.builder->surface.get() : nullptr;
    // A null surface means projecting without terrain, when there is no builder or it is busy.
    projectBrushGeometry(geometry, spec->geometry, BrushProjection(proj), BrushOp(op), mirrored, transform, surface,
                         true);
    drawPreview();
}

// Puts a held brush down. The flag is cleared first because drawPreview skips held brushes, and
// height is reset to the point's distance, which drops any earlier vertical offset.
void SystemEditorBrush::setPosition(const ky::Vec3<float>& point)
{
    held = false;
    position = point;
    height = ky::length(point);
    updateTransform();
    rebuild();
}

void SystemEditorBrush::clearPreview()
{
    for (ky::Ref<vorl::ren::MeshInstance>& instance : previewInstances)
        if (instance)
            instance->removeFromScene();
    // The instances go before the meshes they were created from.
    previewInstances.clear();
    previewMeshes.clear();
}

// Adds instances without removing earlier ones, so clearPreview has to come first, as in rebuild.
// A held brush therefore has no preview after a rebuild.
void SystemEditorBrush::drawPreview()
{
    if (held || !spec || !owner.scene || !meshData->meshFactory)
        return;
    // meshData is only a work buffer: emptied before use and again afterwards, while previewMeshes
    // keeps references to the finished meshes.
    meshData->reset();
    meshData->meshes.clear();
    geometry.buildMeshes(*meshData);
    const Look look = lookOf(selected, op, pathable, mirrored);
    const ky::Mat4 identity;  // the geometry is in planet space already
    for (const ky::Ref<vorl::Mesh>& mesh : meshData->meshes) {
        const std::vector<vorl::MeshMaterialGroup>* groups = mesh->materialGroups();
        auto instance = [&](const char* shader, const ky::Vec4<float>& colour) {
            ky::Ref<vorl::ren::MeshInstance> made =
                owner.scene->createMeshInstance(mesh.get(), owner.lighting, &identity, 0);
            // Material group g of the mesh is material slot g of the instance, so every group gets
            // the same shader and colour.
            if (made && groups)
                for (size_t g = 0; g < groups->size(); ++g) {
                    vorl::Material m = (*groups)[g].material;
                    if (!m)
                        m = vorl::MaterialData::create(shader);
                    m.setShader(shader);
                    m.setVector("Color", {colour.x, colour.y, colour.z, colour.w});
                    m.freeze();
                    made->setMaterial(int32_t(g), m);
                }
            if (made)
                previewInstances.push_back(made);
        };
        // Each mesh is shown twice, as a filled body and as a wireframe, each with its own shader
        // and colour.
        instance(look.fillShader, look.fill);
        instance(look.wireShader, look.wire);
        previewMeshes.push_back(mesh);
    }
    meshData->reset();
    meshData->meshes.clear();
}

// Fills gaps in a copy and returns it; anything but an object comes back as it was. A missing
// proj, op or spec is not invented, so the result can still fail isCompleteBrushDescription.
ky::Json normalizeBrushDescription(ky::Json d)
{
    if (d.type() != ky::Json::TYPE_Object)
        return d;
    // When both keys are present, brush_spec wins over spec.
    if (d.has("brush_spec"))
        d.set("spec", d.get("brush_spec"));
    auto xyz = [](float x, float y, float z) {
        ky::Json v = ky::Json::makeObject();
        v.set("x", ky::Json(double(x)));
        v.set("y", ky::Json(double(y)));
        v.set("z", ky::Json(double(z)));
        return v;
    };
    if (!d.has("scale"))
        d.set("scale", xyz(1, 1, 1));
    if (!d.has("position"))
        d.set("position", xyz(0, 0, 0));
    // Tests the type, not just presence: a rotation given as anything but a number becomes 0.
    if (d.get("rotation").type() != ky::Json::TYPE_Number)
        d.set("rotation", ky::Json(0.0));
    if (!d.has("height"))
        d.set("height", ky::Json(0.0));
    if (!d.has("mirrored"))
        d.set("mirrored", ky::Json(false));
    if (!d.has("twinId"))
        d.set("twinId", ky::Json(0.0));
    return d;
}

// Checks only that the keys exist, not their types or values. The pathable, mergeable, no_features
// and flooded keys are not required, since fromJson has defaults for them.
bool isCompleteBrushDescription(const ky::Json& d)
{
    if (d.type() != ky::Json::TYPE_Object)
        return false;
    for (const char* key : {"spec", "proj", "op", "scale", "position", "rotation", "height", "mirrored", "twinId"})
        if (!d.has(key))
            return false;
    return true;
}

}  // namespace client
