// BrushSpec: one kind of brush, the solid that the planet's CSG adds to or
// cuts from the terrain (a crater, a mountain, a cliff): its triangle
// geometry from a packed model, child brushes placed with it, and the
// defaults of the flags every brush made from it carries. Also the two
// enumerations every brush user reads: BrushProjection and BrushOp.
//
// Loaded and shared through the spec library (loadSpec<BrushSpec>): parsed
// once on the loading thread, then read by the builder threads without
// locks. The builder also makes its own, unshared specs for the terrain
// chunks it cuts into.
//
// Models arrive in mods: a mesh part whose counts, indices or material
// groups do not hold is left out with one ERROR line, and the brush keeps
// the rest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/Color.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "ky/Vec.h"
#include "vorl/geometry/ManifoldGeometry.h"

namespace ky {
class Json;
struct Mat4;
}

namespace vorl {
class ChangeWatcher;
class SpecLib;
class VexaMemo;
class VexaResource;
struct VexaModel;
}  // namespace vorl

// How a brush is laid onto the sphere.
enum BrushProjection : int32_t {
    BP_None = 0,
    BP_Arch = 1,
    BP_Terrain = 2,
    BP_Terrain_BelowZero = 3,
    BP_Bend = 4,
    BP_Longitude = 5,
    BP_LongitudePinch = 6,
};

// What a brush does to the solid.
enum BrushOp : int32_t {
    BO_Add = 0,
    BO_Subtract = 1,
    BO_Base = 2,
};

// The names exactly as written ("BP_Arch"); any other value, or none, is
// BP_Terrain.
BrushProjection brushProjectionFromJson(ky::Json json);
// "BO_Add", "BO_Subtract" or "BO_Base" exactly; anything else is BO_Add.
BrushOp brushOpFromJson(ky::Json json);

struct BrushSpec {
    struct Child {
        ky::Vec3<float> position{0, 0, 0};  // in the parent's brush space
        ky::Vec3<float> scale{1, 1, 1};
        float rotation = 0;  // added to the parent's heading
        BrushOp op = BO_Add;
        BrushSpec* spec = nullptr;  // owned by the spec library; null when it did not load
    };

    std::vector<Child> children;  // in JSON order
    std::string specPath;         // empty for an anonymous spec
    std::string vexa;             // the model's path; empty when none
    // Every mesh binding of every model of the file, in file order; indices
    // address this geometry's own vertex list. Triangles carry the tag
    // ~0 and neighbours -1.
    vorl::ManifoldGeometry geometry{0u};
    // Defaults of the same flags of each brush made from the spec.
    bool pathable = false;
    bool mergeable = false;
    bool no_features = false;  // feature placement skips such brushes
    bool hasBiomeColor = false;  // the JSON had "biomeColor"
    ky::Color biomeColor{0, 0, 0, 1};

    // Throws std::runtime_error "could not load necessary resource", after
    // the ERROR line vexa + ": getResource() failed", when "vexa" names a
    // model that cannot be fetched.
    void parse(ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
               ky::RefNoCount<vorl::ChangeWatcher> watcher);
};

// Appends a model's mesh bindings to `geometry`, each moved by transform ×
// its binding's matrix; the indices of each binding are offset by the
// vertices already in the geometry, and a binding that fails the model
// checks is left out with an ERROR line naming `assetPath`.
void appendVexaModel(vorl::ManifoldGeometry& geometry, const vorl::VexaModel& model, vorl::VexaMemo& memo,
                     const ky::Mat4& transform, std::string_view assetPath);

// The brush geometry of a packed model: every model appended in order with
// the identity transform, then the manifold test. False when a triangle edge
// has no neighbour (an open model, used as it is); the neighbours are reset
// to -1 afterwards.
bool loadBrushGeometry(vorl::ManifoldGeometry& geometry, const vorl::VexaResource& resource, vorl::VexaMemo& memo,
                       std::string_view assetPath);
