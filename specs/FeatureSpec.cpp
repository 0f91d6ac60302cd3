/*
 * Builds a feature record from JSON and merges the meshes of its model file into one geometry. The
 * parse reads the plain values, fetches the file and passes its models in turn to
 * addVexaModelToGeometry, which appends the mesh bindings that pass checkMesh. The append helpers
 * index raw buffers without bounds tests of their own, so that check has to come first. Later
 * meshes go behind earlier ones in the same vertex and triangle arrays.
 */
#include "specs/FeatureSpec.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "ky/ContentRanges.h"
#include "ky/JsonMath.h"
#include "ky/Log.h"
#include "ky/Mat4.h"
#include "nav/CostStampSpec.h"
#include "specs/BurnableSpec.h"
#include "specs/NavCollisionMesh.h"
#include "specs/SpecCallbacks.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/resources/ResourceSystem.h"
#include "vorl/resources/VexaMemo.h"
#include "vorl/resources/VexaResource.h"

namespace {

// A triangle's tag: it comes from a feature model, not from a brush.
constexpr uint64_t kFeatureTriangleTag = ~uint64_t(0);

using Vertex = vorl::VertexP3N3G3B3C4T4;

// Where a source format keeps what the geometry's vertex takes; -1 where it
// has nothing (the field stays zero).
struct SourceLayout {
    int32_t format;
    int32_t stride;
    int32_t normal, tangent, binormal, color, texCoord;
};
// Byte offsets add up from the parts before them: in the first row position, normal, tangent and
// binormal take 12 bytes apiece, which puts the colour at 48; its 4 bytes put the texture
// coordinates at 52, and their 16 bytes end at the stride of 68.
constexpr SourceLayout kLayouts[] = {
    {vorl::Position3Normal3Tan3Bin3Color4TexCoord4, 68, 12, 24, 36, 48, 52},
    {vorl::Position3Normal3Tan3Bin3TexCoord4, 64, 12, 24, 36, -1, 48},
    {vorl::Position3Normal3Color4TexCoord4, 44, 12, -1, -1, 24, 28},
};

const SourceLayout* layoutOf(int32_t format)
{
    for (const SourceLayout& l : kLayouts)
        if (l.format == format)
            return &l;
    return nullptr;
}

// The vertex `index` of a buffer already checked to hold count × stride
// bytes. Formats without a layout give a zero vertex.
Vertex readVertex(const SourceLayout* layout, const uint8_t* data, uint64_t index)
{
    Vertex v;
    if (!layout)
        return v;
    const uint8_t* p = data + index * uint64_t(layout->stride);
    std::memcpy(&v.position, p, 12);
    if (layout->normal >= 0)
        std::memcpy(&v.normal, p + layout->normal, 12);
    if (layout->tangent >= 0)
        std::memcpy(&v.tangent, p + layout->tangent, 12);
    if (layout->binormal >= 0)
        std::memcpy(&v.binormal, p + layout->binormal, 12);
    if (layout->color >= 0)
        std::memcpy(v.colour, p + layout->color, 4);
    if (layout->texCoord >= 0) {
        std::memcpy(&v.texcoord0, p + layout->texCoord, 8);
        std::memcpy(&v.texcoord1, p + layout->texCoord + 8, 8);
    }
    return v;
}

// There is no bounds test here: the caller must know that the position lies within the data.
// Whatever is not IF_UInt32 is read as two bytes, so position 5 then takes bytes 10 and 11.
uint32_t readIndex(const vorl::VexaIndexBuffer& ib, uint64_t position)
{
    if (ib.format == vorl::IF_UInt32) {
        uint32_t i;
        std::memcpy(&i, ib.data.data() + position * 4, 4);
        return i;
    }
    uint16_t i;
    std::memcpy(&i, ib.data.data() + position * 2, 2);
    return i;
}

// Why a mesh's buffers cannot be read as they claim, or null when they can.
// Every size is worked out in 64 bits: the counts come from the file.
const char* checkMesh(const vorl::VexaMesh& mesh, uint64_t baseVertex)
{
    if (!mesh.vertexBuffer || !mesh.indexBuffer)
        return "no vertex or index buffer";
    const vorl::VexaVertexBuffer& vb = *mesh.vertexBuffer;
    const vorl::VexaIndexBuffer& ib = *mesh.indexBuffer;
    uint64_t stride = uint64_t(vorl::vertexFormatStride(vb.format));
    // A stride of 0 would make the size test below pass for a buffer of any length.
    if (stride == 0)
        return "unknown vertex format";
    if (vb.count > uint64_t(INT32_MAX) || uint64_t(vb.data.size()) < uint64_t(vb.count) * stride)
        return "vertex count exceeds the vertex data";
    // Triangle corners are stored as int32_t offsets into the merged vertex array, so the vertices
    // already there and the new ones must fit that range together.
    if (baseVertex + vb.count > uint64_t(INT32_MAX))
        return "too many vertices for one geometry";
    uint64_t indexSize = uint64_t(vorl::indexFormatSize(ib.format));
    if (indexSize == 0)
        return "unknown index format";
    if (uint64_t(ib.data.size()) < uint64_t(ib.count) * indexSize)
        return "index count exceeds the index data";
    // Must follow the size test, since readIndex relies on it. Afterwards appendMesh can add an
    // index to its base without leaving the mesh's own vertices.
    for (uint64_t i = 0; i < ib.count; ++i)
        if (readIndex(ib, i) >= vb.count)
            return "index past the vertex count";
    // A group starting at index 6 with 4 primitives ends at 18, so it needs a buffer of at least
    // 18 indices.
    for (const vorl::VexaMeshGroup& g : mesh.groups)
        if (uint64_t(g.firstIndex) + 3 * uint64_t(g.primitiveCount) > ib.count)
            return "material group past the index count";
    return nullptr;
}

// The range is half-open: a group with firstIndex 6 and 2 primitives holds positions 6 to 11, not
// 12.
bool groupHolds(const vorl::VexaMeshGroup& g, uint64_t position)
{
    return position >= g.firstIndex && position < uint64_t(g.firstIndex) + 3 * uint64_t(g.primitiveCount);
}

// Row-major product a × b of matrices acting on row vectors.
std::array<float, 16> multiply(const std::array<float, 16>& a, const float* b)
{
    // With row vectors v(ab) equals (va)b, so `a` acts first; addVexaModelToGeometry passes the
    // binding's matrix as `a` and the caller's as `b`.
    std::array<float, 16> c{};
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[r * 4 + k] * b[k * 4 + col];
            c[r * 4 + col] = s;
        }
    return c;
}

// Requires a mesh that checkMesh accepted against the geometry's present vertex count. Bounds and
// triangle tree are left for the caller to rebuild.
void appendMesh(vorl::ManifoldGeometry& geometry, const vorl::VexaMesh& mesh, const std::array<float, 16>& c,
                vorl::VexaMemo& memo)
{
    // A row-major matrix for row vectors has the bytes of the column-major
    // matrix for column vectors, so ky::Mat4 inverts it as it stands; the
    // inverse's bytes read row-major are C^-1 itself.
    ky::Mat4 cm;
    std::memcpy(cm.m, c.data(), sizeof(cm.m));
    ky::Mat4 inv = ky::Mat4::inverse(cm);
    auto n = [&](int i, int j) { return inv.m[i * 4 + j]; };
    // Sums along the inverse's rows, which for row vectors means multiplying by the inverse
    // transpose; that keeps a normal perpendicular to its surface under uneven scaling. A matrix
    // that doubles x turns (1, 1, 0) into (0.5, 1, 0); the length is not restored.
    auto normalLike = [&](const ky::Vec3<float>& v) {
        return ky::Vec3<float>{n(0, 0) * v.x + n(0, 1) * v.y + n(0, 2) * v.z,
                               n(1, 0) * v.x + n(1, 1) * v.y + n(1, 2) * v.z,
                               n(2, 0) * v.x + n(2, 1) * v.y + n(2, 2) * v.z};
    };

    const vorl::VexaVertexBuffer& vb = *mesh.vertexBuffer;
    const vorl::VexaIndexBuffer& ib = *mesh.indexBuffer;
    const SourceLayout* layout = layoutOf(vb.format);
    // Taken before any vertex is added: with 100 vertices present, the mesh's index 3 becomes 103
    // below.
    uint64_t base = geometry.vertices.size();
    geometry.vertices.reserve(base + vb.count);
    for (uint64_t i = 0; i < vb.count; ++i) {
        Vertex v = readVertex(layout, vb.data.data(), i);
        // A copy, because the loop overwrites v.position one component at a time while all three
        // old values are still needed.
        ky::Vec3<float> p = v.position;
        for (int col = 0; col < 3; ++col)
            v.position[col] = p.x * c[col] + p.y * c[4 + col] + p.z * c[8 + col] + c[12 + col];
        v.normal = normalLike(v.normal);
        v.tangent = normalLike(v.tangent);
        v.binormal = normalLike(v.binormal);
        std::memset(v.colour, 0, sizeof(v.colour));  // the source colour is dropped
        geometry.vertices.push_back(v);
    }

    // Triangles that no group covers (and every triangle of a mesh without
    // groups) are left out: they would have no material.
    const vorl::VexaMeshGroup* group = mesh.groups.empty() ? nullptr : &mesh.groups[0];
    vorl::Material material = group ? memo.getMaterial(group->material) : vorl::Material();
    // Integer division drops one or two leftover indices: 7 indices give 2 triangles.
    for (uint64_t t = 0; t < ib.count / 3; ++t) {
        uint64_t first = 3 * t;
        // The previous triangle's group is tried first, so a run of triangles in one group needs
        // one material lookup. Where groups overlap, the current one therefore keeps the triangle
        // even if an earlier list entry also holds it.
        if (!group || !groupHolds(*group, first)) {
            group = nullptr;
            for (const vorl::VexaMeshGroup& g : mesh.groups)
                if (groupHolds(g, first)) {
                    group = &g;
                    material = memo.getMaterial(g.material);
                    break;
                }
            if (!group)
                continue;
        }
        vorl::ManifoldTriangle tri;
        for (int k = 0; k < 3; ++k)
            tri.index[k] = int32_t(base + readIndex(ib, first + k));
        tri.material = material;
        tri.tag = kFeatureTriangleTag;
        geometry.triangles.push_back(std::move(tri));
    }
}

}  // namespace

// Constructor and destructor are defined here because unique_ptr needs the complete
// ManifoldGeometry, which the header only declares. Parse relies on the geometry existing from the
// start.
FeatureSpec::FeatureSpec() : geometry(std::make_unique<vorl::ManifoldGeometry>()) {}

FeatureSpec::~FeatureSpec() = default;

void addVexaModelToGeometry(vorl::ManifoldGeometry& geometry, const vorl::VexaModel& model, vorl::VexaMemo& memo,
                            const ky::Mat4& matrix, std::string_view assetPath)
{
    if (std::string why = modelBudgetRefusal(model); !why.empty()) {
        KY_LOG_FLOOD(Error) << assetPath << ": model \"" << model.name << "\" left out of the feature geometry: " << why;
        return;
    }
    bool appended = false;
    for (const vorl::VexaMeshBinding& binding : model.bindings) {
        const char* refused = binding.mesh ? checkMesh(*binding.mesh, geometry.vertices.size()) : "no mesh";
        if (refused) {
            KY_LOG_FLOOD(Error) << assetPath << ": mesh binding \"" << binding.name << "\" of model \"" << model.name
                                << "\" left out of the feature geometry: " << refused;
            continue;
        }
        appendMesh(geometry, *binding.mesh, multiply(binding.transform, matrix.m), memo);
        appended = true;
    }
    // Once for the whole model: both are made afresh from every vertex and
    // triangle, so rebuilding them per binding cost the square of the model.
    if (appended) {
        geometry.computeBounds();
        geometry.buildTriangleTree();
    }
}

void FeatureSpec::parse(FeatureSpec& spec, ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
                        ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    if (path.empty())
        throw std::runtime_error("feature specs must be named");
    spec.name = path.toString();
    spec.model = json.get("model");
    ky::Json displayName = json.get("display_name");
    spec.display_name = displayName.isNull() ? std::string("Feature") : displayName.toString();
    spec.max_health = ky::readContentFloat(json, "max_health", 0.0);
    spec.metal_value = ky::readContentFloat(json, "metal_value", 0.0);
    spec.metal_rate = ky::readContentFloat(json, "metal_rate", 0.0);
    // An absent key means true here, though the member starts as false in a record that was not
    // parsed.
    spec.reclaimable = json.get("reclaimable").toBool(true);
    spec.damageable = json.get("damageable").toBool(false);
    spec.cost_stamp = getCostStampSpec(lib, json.get("cost_stamp"), watcher);

    std::string filename = spec.model.get("filename").toString("null");
    vorl::ResourceSystem* resources = lib.resourceSystem();
    ky::Ref<vorl::VexaResource> resource =
        resources ? resources->fetchBlocking<vorl::VexaResource>(filename, watcher) : nullptr;
    // Without a resource system the pointer is null as well, so that case ends in the same
    // exception. By then the fields read above are set, while those below keep their initial
    // values.
    if (!resource) {
        KY_LOG_FLOOD(Error) << filename << ": getResource() failed";
        throw std::runtime_error("could not load necessary resource");
    }
    spec.modelResource = resource;
    {
        vorl::VexaMemo memo(lib.textureFactory(), lib.meshFactory(), lib.texturePool(), lib.resourceSystem(),
                            filename);
        for (const std::unique_ptr<vorl::VexaModel>& model : resource->models)
            addVexaModelToGeometry(*spec.geometry, *model, memo, ky::Mat4(), filename);
    }

    spec.show_strategic_icon = json.get("show_strategic_icon").toBool(spec.show_strategic_icon);
    ky::Json types = json.get("feature_types");
    if (!types.isNull())
        featureTypesFromJson(types, spec.feature_types);
    ky::Json size = json.get("placement_size");
    if (!size.isNull())
        spec.placement_size =
            ky::contentVec3("placement_size", ky::jsonToVec3(size, spec.placement_size), spec.placement_size);
    // A null result does not fail the parse; it marks a feature that does not burn.
    spec.burnable = specFromJson<BurnableSpec>(lib, {}, json.get("burnable"), watcher);
}
