// FeatureSpec: a static object of a planet's surface (a rock, a tree, a metal
// spot, a control point), with its model merged into one manifold geometry.
// One shared record per path, loaded through the spec library
// (loadSpec<FeatureSpec>); read-only once parsed, from any thread.
//
// Feature specs and their models arrive in mods that clients upload: every
// index and range of the model is checked, and a mesh part that fails a check
// is left out with a log line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "ky/Vec.h"

namespace vorl {
class ChangeWatcher;
class ManifoldGeometry;
class SpecLib;
class VexaMemo;
class VexaResource;
struct VexaModel;
}  // namespace vorl

namespace ky {
struct Mat4;
}

namespace nav {
struct CostStampSpec;
}

struct BurnableSpec;

// Bits of a feature's kind mask (also a unit's "feature_requirements").
enum FeatureType : int32_t {
    FEATURETYPE_Reclaimable = 1,
    FEATURETYPE_Burnable = 2,
    FEATURETYPE_Metal_Spot = 4,
    FEATURETYPE_Control_Point = 8,
};

struct FeatureSpec {
    FeatureSpec();
    ~FeatureSpec();
    FeatureSpec(const FeatureSpec&) = delete;
    FeatureSpec& operator=(const FeatureSpec&) = delete;

    std::string name;  // the spec path
    ky::Ref<vorl::VexaResource> modelResource;
    // Every mesh of every model of the resource, merged; empty until parsed.
    std::unique_ptr<vorl::ManifoldGeometry> geometry;
    ky::Json model;  // the "model" value itself
    std::string display_name;
    ky::Vec3<float> placement_size{1, 1, 1};  // full extents of the feature's box
    float max_health = 0;
    float metal_value = 0;  // metal gained by reclaiming it
    float metal_rate = 0;
    bool reclaimable = false;
    bool damageable = false;
    bool show_strategic_icon = false;
    const nav::CostStampSpec* cost_stamp = nullptr;  // owned by the spec library
    int32_t feature_types = 0;                      // FeatureType bits
    const BurnableSpec* burnable = nullptr;          // owned by the spec library; null: does not burn

    // Throws std::runtime_error for an empty path and, after the level-1 line
    // filename + ": getResource() failed", "could not load necessary
    // resource" when the model file cannot be fetched as a Vexa file.
    static void parse(FeatureSpec& spec, ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
                      ky::RefNoCount<vorl::ChangeWatcher> watcher);
};

// mask = 0, then the bit of every text of an array ORed in; bad elements are
// logged and skipped. Anything but an array gives 0.
void featureTypesFromJson(const ky::Json& json, int32_t& mask);
// Optional "FEATURETYPE_", then "Reclaimable", "Burnable", "Metal_Spot" /
// "MetalSpot" or "Control_Point" / "ControlPoint", in any letter case.
bool featureTypeFromString(std::string_view text, int32_t& bit);

// A cost stamp reference: a path (shared), an object (anonymous) or null.
nav::CostStampSpec* getCostStampSpec(vorl::SpecLib& lib, const ky::Json& json,
                                     ky::RefNoCount<vorl::ChangeWatcher> watcher);

// Appends every mesh binding of `model` to `geometry`, each transformed by its
// binding's matrix and then by `matrix`, materials taken from `memo`. A mesh
// whose buffers do not hold what its counts, groups and indices claim is
// left out with a log line naming `assetPath`.
void addVexaModelToGeometry(vorl::ManifoldGeometry& geometry, const vorl::VexaModel& model, vorl::VexaMemo& memo,
                            const ky::Mat4& matrix, std::string_view assetPath);
