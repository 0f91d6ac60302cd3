// client::ClientFeature: the client's mirror of one feature of a planet
// (type code 2): a tree, rock, wreck, metal spot or control point. Once its
// spec arrives and the viewer has seen it, it is filed in its planet's
// feature tree (its placement box, the spec's feature types as the mask) and
// stamps its path cost into the planet's navigation world; while it burns
// and is fully seen it runs the burn effect and the fire loop; it stages its
// strategic icon into the planet's feature icons, and answers the hover
// query with its record.
//
// A feature on a dead planet keeps its tree entry (the planet's revival
// finds it there to show it again) but gives up its cost stamps.
//
// Threads: the thread that runs the client views, except postUpdate
// (parallel-for workers), which stages the icon under the planet's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "client/effects/ParticleSystemSet.h"
#include "client/entities/ClientEntity.h"
#include "client/entities/ParticleSystemDirect.h"
#include "client/entities/planet/PlanetDecals.h"
#include "client/viewpoint/ObjectStates.h"
#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/ScopedCallback.h"

struct FeatureSpec;

namespace nav {
class CostStampSet;
}

namespace vorl {
class ChangeWatcher;
class SpecFetch;
}  // namespace vorl

namespace client {

class WorldAudioHandle;

class ClientFeature final : public ClientEntity {
public:
    static constexpr uint64_t kObservabilityBit = 1u << 4;
    static constexpr uint64_t kFlagsBit = 1u << 5;
    static constexpr int32_t kBurning = 1, kBurned = 2;  // feature_flags bits
    static constexpr int32_t kMetalSpotType = 4, kControlPointType = 8;  // feature_types bits
    static constexpr const char* kBurnEffect = "/qv/effects/specs/feature_burn.pfx";
    static constexpr const char* kFireLoop = "/SE/Environment/Tree_fire_loop";
    static constexpr const char* kScorchDecal = "/qv/effects/specs/scorch_feature_01.json";

    ClientFeature(ClientWorld& world, const FeatureState& state);
    ~ClientFeature() override;

    const FeatureState& featureState() const { return static_cast<const FeatureState&>(state); }
    const FeatureState& kindState() const { return featureState(); }
    const FeatureSpec* getSpec() const { return spec; }

    // ClientEntity.
    ClientFeature* asFeature() override { return this; }
    bool isReclaimable() const override;
    void stateChanged(uint64_t changeMask, const TimescopeTime& time) override;
    // Looks the icon up again once the atlas's page listed its icons.
    void frameUpdate(float time, float step, bool ownArmy, bool selected) override;
    void postUpdate() override;
    void updateObservability() override;

    void setObservability(uint8_t code);
    uint8_t shownCode() const { return shown; }
    bool isPlaced() const { return placed; }
    // Stamps the spec's path cost once the planet has a navigation world
    // (the planet calls it again when its world arrives).
    void applyCostStamp();
    bool hasCostStamp() const { return costStamp != nullptr; }
    void dropCostStamp();
    // The planet is going: its tree and nav world with it.
    void forgetPlanet();
    // Its planet came after it: counted, and placed when shown.
    void planetArrived(ClientPlanet& planet);
    bool isBurnShown() const { return burning; }
    bool hasScorch() const { return scorched; }
    // The scorch decal's page-mapper ids and page rectangles (empty without
    // paint).
    std::vector<int32_t> scorchIds() const;
    std::vector<vorl::CornerRect> scorchRegions() const;
    WorldAudioHandle* fireSound() const { return fireLoop.get(); }
    int32_t strategicIcon() const { return iconIndex; }
    // The hover record; the spec's rows only with a spec.
    void writeJson(ky::Json& out) const;

    void fetchSpec();
    void onSpecLoaded(const FeatureSpec* loaded);

    vorl::ParticleSystemSet particles;

private:
    // In its planet's tree and batch; nothing while the planet is unknown.
    void place();
    void unplace();
    // The largest metal spot or control point half size the planet knows.
    void noteSpotSize(ClientPlanet& planet) const;
    void burnUpdate();
    void stopBurning();
    void lookUpIcon();

    const FeatureSpec* spec = nullptr;
    ky::Ref<vorl::SpecFetch> fetch;
    ky::Ref<vorl::ChangeWatcher> watcher;
    EntityTree::Node* treeEntry = nullptr;
    int32_t treePlanetId = -1;  // the planet whose tree holds treeEntry
    std::unique_ptr<nav::CostStampSet> costStamp;
    int32_t iconIndex = 0;
    size_t iconListSize = 0;  // the atlas's icon count iconIndex was found in
    uint8_t shown = 0;
    bool placed = false;
    bool burning = false;
    bool scorched = false;
    // The scorch decal's paint on the planet while the feature shows it;
    // painted on the main thread through the planet's decal gate, at once
    // when the builder is idle, else once it is.
    std::unique_ptr<DynamicDecalRecord> scorchRecord;
    ky::ScopedCallback scorchCallback;
    void addScorch();
    void paintScorch();
    void removeScorch();
    vorl::ParticleSystemHandle burnEffect;
    ky::Ref<WorldAudioHandle> fireLoop;
};

}  // namespace client
