// client::SystemEditorBrush: the editor's live copy of one CSG brush of a
// planet: the description the planet source stores (the same JSON object
// the planet builder reads from the source's "brushes" list), its placement
// matrix, the solid the builder's brush code makes of it, and the
// translucent fill and wireframe meshes that show it in the planet's scene.
//
// A brush whose spec does not load is inert: it is never drawn, and it
// writes back the description it was read from, unchanged.
//
// Threads: the main thread. The planet's builder surface is read only while
// the builder is idle.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ky/Json.h"
#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/geometry/ManifoldMeshData.h"

// Kept out of this header: the planet library's brush enumerations share
// their names with the wire records' (the numbers are the same).
struct BrushSpec;

namespace vorl {
class Mesh;
namespace ren {
class MeshInstance;
}
}  // namespace vorl

namespace client {

class SystemEditorBrush;
class SystemEditorPlanet;

// A brush without its geometry: what the view's clipboard holds and what a
// planet adds a brush from.
struct BrushDescription {
    const BrushSpec* spec = nullptr;  // the spec library's
    int32_t op = 0;    // BrushOp: 0 add, 1 subtract, 2 base
    int32_t proj = 0;  // BrushProjection: 0 none … 6 longitude pinch
    ky::Vec3<float> scale{1, 1, 1};
    ky::Vec3<float> position{0, 0, 0};
    float rotation = 0;  // radians
    float height = 0;
    bool mirrored = false;
    int32_t twinId = 0;
    bool pathable = false;
    bool mergeable = false;
    bool no_features = false;
    bool flooded = false;

    // Every field of the same name but `rotation`, which stays 0: a copy
    // is laid down unturned.
    static BrushDescription of(const SystemEditorBrush& brush);
};

class SystemEditorBrush {
public:
    // The fill and wireframe colours (RGBA) of a brush by its state.
    struct Look {
        ky::Vec4<float> fill, wire;
        const char* fillShader;
        const char* wireShader;
    };
    static Look lookOf(bool selected, int32_t op, bool pathable, bool mirrored);

    // Reads the description (see fromJson) with the spec its "spec" names
    // ("null" when absent) and computes the matrix; builds and draws
    // nothing until rebuild.
    SystemEditorBrush(SystemEditorPlanet& owner, const ky::Json& description);
    // From a description record: its fields, every other at its blank value.
    SystemEditorBrush(SystemEditorPlanet& owner, const BrushDescription& description);
    ~SystemEditorBrush();
    SystemEditorBrush(const SystemEditorBrush&) = delete;
    SystemEditorBrush& operator=(const SystemEditorBrush&) = delete;

    // Every key but "spec" and "transform", each with its default; the
    // three flags from the spec unless present. Numbers that are not
    // finite take the key's default; a scale component stays at 0.01 or
    // more (a brush flattened to nothing cannot be picked or seen again).
    void fromJson(const ky::Json& description);
    // The description in the builder's key order, "transform" included.
    ky::Json toJson() const;
    // rotation about local z, scale, lift by height, turn local z onto the
    // direction of position, then (mirrored) the reflection through the
    // equatorial plane.
    void updateTransform();
    // A new solid from the spec, then drawn (nothing while held).
    void rebuild();
    // Dropped at a surface point: no longer held, height = |point|.
    void setPosition(const ky::Vec3<float>& point);
    void clearPreview();
    void drawPreview();
    // The scale floor per component.
    static constexpr float kMinScale = 0.01f;
    bool isInert() const { return spec == nullptr; }

    SystemEditorPlanet& owner;
    const BrushSpec* spec = nullptr;  // the spec library's; null: inert
    ky::Json inertDescription;        // written back as read while inert
    int32_t op = 0;    // BrushOp
    int32_t proj = 0;  // BrushProjection
    ky::Vec3<float> scale{1, 1, 1};
    ky::Vec3<float> position{0, 0, 0};
    float rotation = 0;
    float height = 0;
    bool mirrored = false;
    ky::Vec4<float> weight{0, 0, 0, 0};
    bool weightHard = false;
    ky::Vec3<float> weightScale{1, 1, 1};
    int32_t twinId = 0;
    bool pathable = false;
    bool mergeable = false;
    bool no_features = false;
    bool flooded = false;
    ky::Mat4 transform;
    bool selected = false;
    bool held = false;  // carried by the pointer: not drawn, not written
    ky::Vec3<float> grabPosition{0, 0, 0};  // (0, 0, 0): nothing saved
    std::vector<ky::Ref<vorl::ren::MeshInstance>> previewInstances;
    std::vector<ky::Ref<vorl::Mesh>> previewMeshes;
    vorl::ManifoldGeometry geometry{0u};
    std::unique_ptr<vorl::ManifoldMeshData> meshData;
};

// A description from the UI completed: "brush_spec" copied to "spec", and
// scale (1, 1, 1), position (0, 0, 0), rotation 0 (also for one that is no
// number), height 0, not mirrored and twin id 0 where missing. Anything
// but an object is returned as it is.
ky::Json normalizeBrushDescription(ky::Json description);
// An object with every key a brush is laid down from.
bool isCompleteBrushDescription(const ky::Json& description);

}  // namespace client
