// ReconRecord: the observable side of one entity (a unit, feature,
// projectile, beam, effect or decal, or a fire cluster): its army, planet,
// recon layer, shape and state, and the code every army holds for it. Its
// owner registers it with the world's ReconDatabase through update (once, at
// set-up or after loading); from the next recon phase on the database
// re-evaluates it every tick, writes changed codes to the owner history's
// "observability_flags" curve and keeps one blip per army that has only a
// radar contact with it. unregister takes it out again (for units at
// retirement).
//
// A child record belongs to no database: it follows its parent's
// visibility (the trees of a fire cluster).
//
// Counted: an owner holds its record by ky::Ref; fire clusters share theirs.
//
// Threads: the sim thread, except that the recon phase re-evaluates and
// writes records on its parallel-for workers, one worker per record (and its
// children); the setters must not run during the recon phase.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "history/StepCurve.h"
#include "ky/BitVec.h"
#include "ky/Counted.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "sim/units/ReconObservability.h"
#include "sim/world/CurveBinding.h"
#include "specs/ReconSpec.h"

class ReconDatabase;
class SimBlip;

// The entity id -1: no entity (an army-less record's army, a fire cluster's owner).
constexpr uint32_t kReconNoEntity = 0xFFFFFFFFu;

class ReconRecord : public ky::Counted {
public:
    enum class State : int32_t { UnderConstruction = 0, Complete = 1, Dead = 2, Destroyed = 3 };
    using FlagsBinding = CurveBinding<StepCurve<ky::BitVec>>;
    using ForgetCallback = std::function<void()>;

    // Registers nothing yet. `armyIndex` -1 has no army (its army entity id is
    // -1 too); otherwise the army entity id comes from the armies registered
    // with the database. `planetId` -1 is space. `defaultCode` is what other
    // armies hold at creation. An unbound `binding` writes no history.
    ReconRecord(ReconDatabase* database, int32_t armyIndex, uint32_t entityId, int32_t planetId,
                uint32_t defaultCode, const FlagsBinding& binding, State state, const ky::Vec3<float>& segmentStart,
                const ky::Vec3<float>& segmentEnd, float radius);
    // Leaves the database's lists and drops its blips without writing any
    // history (owners unregister first; this covers teardown).
    ~ReconRecord() override;
    ReconRecord(const ReconRecord&) = delete;
    ReconRecord& operator=(const ReconRecord&) = delete;

    // Takes the spec's layer, sphere radius and flags, and joins the
    // database's pending list from t on (a record already listed stays where
    // it is). A record that is not `fresh` reads its codes back from its
    // curve at t; a fresh one gives every army of the database its starting
    // code (4 for its own army or when always visible, else the default). A
    // bound record then writes its codes at t, with its blips.
    void update(const ReconObservableSpec& spec, int32_t t, bool fresh);

    // Shape and planet; a change moves every blip of the record at the
    // world's current time.
    void setPosition(const ky::Vec3<float>& point);
    void setSegment(const ky::Vec3<float>& start, const ky::Vec3<float>& end);
    void setPlanet(int32_t planetId);
    void setRadius(float radius) { radius_ = radius; }
    // Kept current by the owner (for units from their body's layer and altitude).
    void setLayer(ReconItemLayer layer) { layer_ = layer; }
    void setState(State state) { state_ = state; }

    // Frees every blip, leaves the pending and active lists, or for a child
    // its parent's child list. Afterwards the record is re-evaluated no more.
    void unregister();
    // Makes `child` (a registered record of the same database, or a free one)
    // follow this record's visibility: the child leaves the database's lists
    // and keeps its own curve.
    void addChild(ReconRecord* child);

    // Runs once, in the recon phase after its re-evaluation, when every army
    // of the database holds code 5 for the record.
    void setForgetCallback(ForgetCallback callback) { forgetCallback = std::move(callback); }
    // Some army other than the record's own holds a ghost (level 1 to 3).
    bool isGhostedByOthers() const;

    ReconDatabase* database() const { return database_; }
    ReconRecord* parent() const { return parent_; }
    int32_t armyIndex() const { return armyIndex_; }
    uint32_t armyEntityId() const { return armyEntityId_; }
    uint32_t entityId() const { return entityId_; }
    int32_t planetId() const { return planetId_; }
    ReconItemLayer layer() const { return layer_; }
    State state() const { return state_; }
    const ky::Vec3<float>& segmentStart() const { return segmentStart_; }
    const ky::Vec3<float>& segmentEnd() const { return segmentEnd_; }
    float radius() const { return radius_; }
    const ObservabilityFlags& flags() const { return flags_; }
    uint32_t code(int32_t armyIndex) const { return flags_.get(armyIndex); }
    const ReconObservableSpec& observable() const { return observable_; }
    uint32_t defaultCode() const { return defaultCode_; }
    const FlagsBinding& binding() const { return binding_; }
    const std::vector<ReconRecord*>& children() const { return children_; }
    // The blip shown to the observer army (by entity id), or null.
    SimBlip* blipFor(uint32_t observerArmyId) const;
    size_t blipCount() const { return blips.size(); }
    // Whether the record is in the database's pending or active list.
    bool listed() const { return pending || activeIndex >= 0; }

private:
    friend class ReconDatabase;

    // A blip change decided while the record was written, made afterwards.
    struct BlipChange {
        uint32_t observerArmyId;
        bool create;
    };

    void moveBlips();
    void leaveLists();

    ReconDatabase* database_;  // null for a child, and once the database is gone
    ReconRecord* parent_ = nullptr;
    int32_t armyIndex_;
    uint32_t armyEntityId_ = kReconNoEntity;
    uint32_t entityId_;
    int32_t planetId_;
    ReconItemLayer layer_ = ReconItemLayer::SurfaceAndAir;
    ObservabilityFlags flags_;
    bool queued = true;  // waiting in the changed list, or never written yet
    uint32_t defaultCode_;
    FlagsBinding binding_;
    State state_;
    ky::Vec3<float> segmentStart_;
    ky::Vec3<float> segmentEnd_;
    float radius_;
    ReconObservableSpec observable_;
    // Per observing army index, the id of the sight item that saw the record
    // at its last re-evaluation (0: none); written only by the worker that
    // re-evaluates the record. The first few sit in the record itself, among
    // the fields the phase reads; further armies' go to the vector below.
    struct SightHintEntry {
        int32_t armyIndex = -1;
        uint64_t itemId = 0;
    };
    static constexpr size_t kInlineSightHints = 3;
    std::array<SightHintEntry, kInlineSightHints> sightHints{};
    uint32_t sightHintCount = 0;  // the inline entries in use
    std::vector<ReconRecord*> children_;  // not counted: a child leaves before it goes
    // The fields above are what a re-evaluation reads; those below it
    // touches seldom or never.
    int32_t forgetCount = 0;
    bool forgetDue = false;  // the callback waits for the end of the re-evaluation
    ForgetCallback forgetCallback;
    // Ordered by observer army entity id, so blips are freed in the same order every run.
    std::map<uint32_t, ky::Ref<SimBlip>> blips;
    std::vector<BlipChange> blipChanges;

    // The database's bookkeeping.
    uint64_t serial = 0;       // creation order: the order of blip changes and listener ids
    bool pending = false;
    int64_t activeIndex = -1;  // position in the active list
    std::vector<SightHintEntry> moreSightHints;  // the sight hints beyond the inline ones
};
