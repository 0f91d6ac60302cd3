// PlanetDecalDef (PlanetBuilder::DecalDef): one textured decal laid onto a
// planet's terrain: a world box, the projection from the world into the
// decal's texture square, a material and a draw order. Its generator places
// the decals of one decal layer in one surfel quad; the JSON form of a decal
// list is an object of parallel arrays, which planet sources carry under
// "decals" and "feature_decals".
//
// Threads: definitions are plain values (material references are counted
// atomically). A generator lives in one surfel job and draws from that job's
// generator. The JSON reader and writer run on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ky/AABB.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Random.h"
#include "ky/Vec.h"
#include "vorl/resources/Material.h"

namespace ky {
class Json;
}
namespace vorl {
class SpecLib;
}

struct DecalSpec;

struct PlanetDecalDef {
    ky::AABB bounds = ky::AABB::empty();  // world box that holds the decal
    // World point to decal space: x and y in [0, 1] across the texture, z
    // along the projection axis.
    ky::Mat4 matrix;
    vorl::Material material;          // may be none
    const DecalSpec* spec = nullptr;  // the generating layer; none for a decal read from a planet source
    int32_t bias = 0;                 // draw order: lower first
    bool baseOnly = true;             // projected onto base terrain brushes only

    // The decal generation of one surfel quad, made by
    // PlanetBuilder::makeDecalGenerator.
    struct Generator {
        ky::Vec3<float> corners[4];           // positions of (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1)
        ky::Vec3<float> cornerDirections[4];  // their unit directions
        ky::Quat<float> orientation;          // the identity
        uint32_t id = 0;  // (layer + 1) × 1000000 + (draw mod 500000): the bias base of the quad's decals
        ky::Random* random = nullptr;  // the job's generator, drawn from in turn

        // Generates the decals of `spec` in this quad and hands each to
        // `sink`. Draws, in order: the count, then per decal two position
        // fractions, a scale fraction and, unless the decal is pole or fixed
        // oriented, a heading fraction.
        void generate(const DecalSpec& spec, const std::function<void(PlanetDecalDef&&)>& sink) const;
    };
};

// Writes `decals` into `out` as an object: "specs", one entry per distinct
// spec in the order of first use (its material's three texture paths, {} for
// decals without a spec), and "decals", parallel arrays "index", "bias",
// "matrix", "bounds" and, when any decal is not base-only, "notBaseOnly".
void decalDefsToJson(ky::Json& out, const std::vector<PlanetDecalDef>& decals);

// Appends the decals of a JSON decal list to `out`, their materials made with
// `specLibrary`. Never fails: a value of the wrong shape, arrays of unequal
// length or a missing "specs" array read nothing, and a position whose spec
// index is out of range or whose material could not be made is skipped.
void readDecalDefList(const ky::Json& json, vorl::SpecLib& specLibrary, std::vector<PlanetDecalDef>& out);
