// ReconSpec: who can see what. Units, ammunition and audio-visual effects
// carry one under their key "recon": how the thing can be observed (its
// observable part) and the areas in which it observes others (its observer
// items). A value member of its owning spec; read-only once parsed.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "trelproto/codec/EnumTable.h"

namespace ky {
class Json;
}

enum class ReconItemLayer : int32_t { Underwater = 0, SurfaceAndAir = 1, Orbital = 2, Celestial = 3, Mine = 4 };
enum class ReconItemChannel : int32_t { Radar = 0, Sight = 1, DeepSpace = 2, RadarJammer = 3 };
enum class ReconItemShape : int32_t { Sphere = 0, Capsule = 1 };

template <> struct trelproto::EnumTable<ReconItemLayer> {
    static constexpr ReconItemLayer last = ReconItemLayer::Mine;
    static constexpr std::string_view names[] = {"underwater", "surface_and_air", "orbital", "celestial", "mine"};
    static constexpr std::string_view textPrefix = "LAYER_";
};
template <> struct trelproto::EnumTable<ReconItemChannel> {
    static constexpr ReconItemChannel last = ReconItemChannel::RadarJammer;
    static constexpr std::string_view names[] = {"radar", "sight", "deep_space", "radar_jammer"};
    static constexpr std::string_view textPrefix = "CHANNEL_";
};
template <> struct trelproto::EnumTable<ReconItemShape> {
    static constexpr ReconItemShape last = ReconItemShape::Capsule;
    static constexpr std::string_view names[] = {"sphere", "capsule"};
    static constexpr std::string_view textPrefix = "SHAPE_";
};

struct ReconObservableSpec {
    ReconItemLayer layer = ReconItemLayer::SurfaceAndAir;
    float sphere_radius = 5.0f;  // world units
    bool ignore_sight = false;
    bool ignore_radar = false;
    bool always_visible = false;
    bool retain_visible = false;
    bool show_ghost = false;
};

struct ReconObserverItem {
    ReconItemLayer layer = ReconItemLayer::SurfaceAndAir;
    ReconItemChannel channel = ReconItemChannel::Sight;
    ReconItemShape shape = ReconItemShape::Sphere;
    float radius = 1.0f;  // world units
    float height = 1.0f;  // world units; capsules only
    bool uses_energy = false;
};

struct ReconSpec {
    ReconObservableSpec observable;
    std::vector<ReconObserverItem> observer;  // in file order
};

// Each reads only an object and leaves everything as it was otherwise;
// nothing throws. parseReconSpec reads "observable", then "observer", whose
// "items" are appended to what the list holds.
void parseReconSpec(ReconSpec& spec, const ky::Json& json);
void parseReconObservable(ReconObservableSpec& observable, const ky::Json& json);
void parseReconObserverItems(std::vector<ReconObserverItem>& list, const ky::Json& json);
void parseReconObserverItem(ReconObserverItem& item, const ky::Json& json);

// Optional prefix ("LAYER_", "CHANNEL_", "SHAPE_"), then a whole name, in any
// letter case. A text naming nothing is logged at ERROR as
// "reconItemLayerFromString encountered unknown value: [" + text + "]" (and
// likewise for the others), returns false and leaves `out` alone.
bool reconItemLayerFromString(ReconItemLayer& out, std::string_view text);
bool reconItemChannelFromString(ReconItemChannel& out, std::string_view text);
bool reconItemShapeFromString(ReconItemShape& out, std::string_view text);
