// BrushBiomeSpec: a brush layer of a terrain biome: which brush to place,
// how it is projected and combined, how its position snaps to latitude and
// longitude, and which decals decorate its edge and base; it begins with the
// common placement rules.
//
// Layers read from content are shared through the spec library and point to
// specs the library owns. The builder also makes layers of its own for the
// terrain chunks, which own their brush spec (ownsBrushSpec). Read-only once
// parsed or made.
#pragma once

#include <vector>

#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "planet/specs/BiomeLayerSpec.h"
#include "planet/specs/BrushSpec.h"

namespace vorl {
class ChangeWatcher;
class SpecLib;
}  // namespace vorl

struct DecalSpec;

struct BrushBiomeSpec : BiomeLayerSpec {
    BrushBiomeSpec() = default;
    ~BrushBiomeSpec();
    BrushBiomeSpec(const BrushBiomeSpec&) = delete;
    BrushBiomeSpec& operator=(const BrushBiomeSpec&) = delete;

    BrushSpec* brush_spec = nullptr;  // the library's, unless ownsBrushSpec; none when it did not load
    bool ownsBrushSpec = false;       // the layer deletes brush_spec with itself; never for content
    BrushOp op = BO_Add;
    BrushProjection proj = BP_Terrain;
    bool weight_hard = false;   // the weight-hard flag of each placed brush
    float latitude_snap = -1;   // spacing the position snaps to; <= 0 none
    float longitude_snap = -1;  // spacing the position snaps to; <= 0 none
    float edge_spacing = 10;    // "decals"."edge_spacing": spacing of the edge decals
    std::vector<DecalSpec*> edge;  // "decals"."edge", owned by the library
    std::vector<DecalSpec*> base;  // "decals"."base", owned by the library

    // Never fails. "brush_spec" is read as a path only: an inline object is
    // taken as its JSON text and fails to load like any unknown path.
    void parse(ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
               ky::RefNoCount<vorl::ChangeWatcher> watcher);
};
