// FeatureBiomeSpec: a feature layer of a terrain biome: which feature spec
// to scatter, in clusters of what size and count and in which distribution,
// with an optional decal per feature; it begins with the common placement
// rules. Shared through the spec library, read-only once parsed.
#pragma once

#include <cstdint>

#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "ky/Vec.h"
#include "planet/specs/BiomeLayerSpec.h"

namespace vorl {
class ChangeWatcher;
class SpecLib;
}  // namespace vorl

struct DecalSpec;
struct FeatureSpec;

// How a cluster spreads around its first feature.
enum FeatureDistribution : int32_t {
    FD_Gaussian = 0,  // Gaussian offsets scaled by cluster_size
    FD_Regular = 1,   // on a ring of radius cluster_size
};

struct FeatureBiomeSpec : BiomeLayerSpec {
    FeatureSpec* feature_spec = nullptr;  // owned by the library; none when it did not load
    DecalSpec* decal = nullptr;           // owned by the library; none for no decal
    FeatureDistribution distribution = FD_Gaussian;  // "FD_Regular" exactly, else FD_Gaussian
    ky::Vec2<int32_t> cluster_count_range{0, 10};    // bounds of the features per cluster
    float cluster_size = 16;  // metres
    float spacing = 0;        // read and kept; placement does not use it

    // Never fails.
    void parse(ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
               ky::RefNoCount<vorl::ChangeWatcher> watcher);
};
