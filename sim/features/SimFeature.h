// SimFeature: a static object on a planet's surface (a tree, a rock, a metal
// spot, a control point). It never moves. Its spec, loaded by path and
// applied again whenever the spec file changes, decides whether it blocks
// navigation (a cost stamp), holds metal to reclaim, burns, takes damage and
// claims a control point; the recon system sees it once it burns or is
// destroyed, so a ghost of a felled tree lingers for the armies that saw it.
// Its visible state is its FeatureHistory (entity type 2).
//
// Life: live -> destroyed (by damage, burning out, a damage volume, or
// reclaimed to nothing) -> retired once no other army holds a ghost of it.
//
// Threads: the sim thread. The spec watcher's callback arrives through the
// world's update queue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ky/Ref.h"
#include "ky/Vec.h"
#include "sim/components/Damageable.h"
#include "sim/components/Positionable.h"
#include "sim/components/Targetable.h"
#include "sim/world/SimEntity.h"
#include "vorl/geometry/SwizzleTree.h"

class BurningEntity;
class ControlPointEntry;
class FeatureHistory;
class ReconRecord;
class SimPlanet;
struct FeatureSpec;
namespace nav { class CostStampSet; }
namespace vorl { class ChangeWatcher; }

class SimFeature final : public SimEntity, public Targetable, public Positionable, public Damageable {
public:
    // FeatureHistory field masks.
    static constexpr uint64_t kCurrentReclaimValueMask = 2;
    static constexpr uint64_t kTotalReclaimValueMask = 4;
    static constexpr uint64_t kHealthMask = 8;
    static constexpr uint64_t kMaxHealthMask = 16;
    static constexpr uint64_t kObservabilityFlagsMask = 32;
    static constexpr uint64_t kFeatureFlagsMask = 64;
    // "feature_flags" bits.
    static constexpr uint32_t kBurning = 1;
    static constexpr uint32_t kBurnt = 2;
    static constexpr uint32_t kBeingReclaimed = 4;

    static constexpr float kReconRadius = 5.0f;
    static constexpr uint32_t kReconDefaultCode = 2;  // other armies know where features stand

    // A new feature of the spec at `specPath` on `planet` (required), spawned
    // at time with its first keys; the spec is applied fresh.
    static ky::Ref<SimFeature> create(SimWorld* world, const std::string& specPath, int32_t time, SimPlanet* planet,
                                      const ky::Vec3<float>& position, const ky::Quat<float>& orientation);
    // A feature rebuilt from its loaded history (already in the HistoryWorld),
    // its planet found by the history's planet id; the spec is applied at the
    // spawn time, not fresh. Null, with `error` set and the history left with
    // the caller, when the history names no planet of the world.
    static ky::Ref<SimFeature> createFromHistory(SimWorld* world, std::unique_ptr<FeatureHistory>& history,
                                                 std::string* error);

    ~SimFeature() override;

    // SimEntity.
    std::string getDebugName() const override { return specPath_; }
    Damageable* damageable() override;
    SimFeature* asFeature() override { return this; }
    Positionable* positionable() override { return this; }
    Reclaimable* reclaimable() override { return reclaimable_.get(); }
    Targetable* targetable() override { return this; }
    void execute(int32_t from, int32_t to) override;
    void postRetireCleanup() override;
    void detachFromWorld() override;
    void removeFromGame(int32_t time, int32_t armyIndex) override;

    // Targetable: an Entity target at the feature's place.
    TargetMessage getTarget() override;

    // Positionable: the spawn placement at any time.
    ky::Vec3<float> getPosition(int32_t) override { return position(); }
    ky::Quat<float> getOrientation(int32_t) override { return orientation(); }
    ky::Vec3<float> getCurrentPosition() override { return position(); }
    ky::Quat<float> getCurrentOrientation() override { return orientation(); }
    ky::Mat4 evalTransform(int32_t time) override;

    // Damageable: destruction also puts out its fire, shows it destroyed to
    // recon, and takes it out of the trees and the navigation world.
    void setDestroyed(int32_t time) override;

    // Loads the spec and applies it; `fresh` writes the starting health and
    // reclaim values. A spec that does not load leaves the previous one in use.
    void applySpec(int32_t time, bool fresh);
    // The recon record, made on the first call.
    ReconRecord* ensureReconRecord(int32_t time, bool fresh);

    FeatureHistory& featureHistory() const;
    const std::string& specPath() const { return specPath_; }
    const FeatureSpec* spec() const { return spec_; }
    SimPlanet* planet() const { return planet_.get(); }
    const ky::Vec3<float>& position() const;
    const ky::Quat<float>& orientation() const;
    uint32_t featureTypes() const;
    ReconRecord* reconRecord() const { return record_.get(); }
    BurningEntity* burningEntity() const { return burning_.get(); }
    ControlPointEntry* controlPoint() const { return controlPoint_.get(); }
    nav::CostStampSet* costStamp() const { return costStamp_.get(); }
    bool inTrees() const { return treeLeaf_ != nullptr; }
    bool tickWanted() const { return tickHandle_ != nullptr; }

private:
    SimFeature(SimWorld* world, std::unique_ptr<FeatureHistory> history, ky::Ref<SimPlanet> planet);

    void removeLeaves();
    void releaseCostStamp();
    void stopBurning(int32_t time);
    void cancelWatcher();
    void leavePlanet();
    void dropRecord();

    std::string specPath_;
    ky::Ref<SimPlanet> planet_;
    const FeatureSpec* spec_ = nullptr;  // the spec library's
    ky::Ref<vorl::ChangeWatcher> watcher_;
    ky::SwizzleTree<SimFeature>::Node* treeLeaf_ = nullptr;       // in the planet's featureTree
    ky::SwizzleTree<SimFeature>::Node* placementLeaf_ = nullptr;  // in its featurePlacementTree
    std::unique_ptr<nav::CostStampSet> costStamp_;
    ky::Ref<ReconRecord> record_;
    std::unique_ptr<Reclaimable> reclaimable_;
    std::unique_ptr<BurningEntity> burning_;
    ky::Ref<EntityTickHandle> tickHandle_;
    std::unique_ptr<ControlPointEntry> controlPoint_;
    bool onPlanet_ = false;
};
