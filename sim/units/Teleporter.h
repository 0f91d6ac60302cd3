// Teleporter and Teleportable: the gate facet of a unit whose spec has a
// "teleporter" section, and the traveller facet of a unit whose spec has a
// "teleportable" one.
//
// Two gates are linked as partners (Teleporter::link, the "link teleporters"
// command); a unit that uses a linked gate is sent through
// Teleporter::teleport to the partner, possibly on another planet. A land
// gate puts the traveller on its own ramp, keeping the traveller's sideways
// offset across the gate and facing away from it; an orbital gate puts it on
// free ground within `radius` of the gate's axis.
//
// An unlinked gate draws no energy: it sits in the Conserve stance, and
// linking puts both gates in Consume. While the link is ready the gate holds
// a flow node of half its `energy_demand` in its army's economy.
//
// Threads: the sim thread. record runs on parallel-for workers beside other
// units' records and only reads the partner.
#pragma once

#include <cstdint>
#include <memory>

#include "ky/Quat.h"
#include "ky/Vec.h"
#include "sim/armies/ArmyEconomy.h"
#include "sim/world/CurveBinding.h"
#include "trelproto/records/TeleportableParameters.h"
#include "trelproto/records/UnitEvents.h"

class SimPlanet;
class SimUnit;
struct TeleporterSpec;
struct TeleportableSpec;
template <class T> class StepCurve;
template <class T> class EventCurve;

class Teleporter {
public:
    struct Bindings {
        CurveBinding<StepCurve<uint32_t>> linkedEntity;
        CurveBinding<StepCurve<bool>> enable;
        CurveBinding<EventCurve<UnitEvent>> events;
    };

    Teleporter(SimUnit* unit, const TeleporterSpec* spec, const Bindings& bindings);
    // A gate that goes while linked leaves both gates unlinked, in Conserve.
    ~Teleporter();
    Teleporter(const Teleporter&) = delete;
    Teleporter& operator=(const Teleporter&) = delete;

    // Pairs two gates. Nothing happens when `b` is already `a`'s partner, is
    // `a` itself, or when both are orbital. Each gate first leaves its old
    // partner (both go to Conserve); then both are linked, go to Consume,
    // and `a`'s unit records a Linked event. Both must be live gates.
    static void link(Teleporter* a, Teleporter* b);

    // Both this gate's unit and its partner's are alive, fully built,
    // powered, on a planet and not held by an arrival freeze.
    bool isLinkReady() const;
    // Sends `traveller` from this gate to `destination` (its partner) and
    // hands it the destination's rally orders when its own queue holds fewer
    // than two. False, with the traveller left where it is, when the link is
    // not ready, a part is missing or no exit spot is found.
    bool teleport(Teleporter* destination, SimUnit* traveller);

    // Drops the link on both sides; both units go to Conserve.
    void unlink();
    // Forgets the partner without touching either unit (teardown).
    void forgetPartner() { partner_ = nullptr; }

    // The execute step: the flow node follows link readiness.
    void updateFlow();
    // The record step: linked_entity, and enable with its Enabled or
    // Disabled event when readiness changed.
    void record(int32_t t, int32_t to);
    // After a load: the partner named by linked_entity at `time`.
    void postLoadFixup(int32_t time);

    SimUnit* unit() const { return unit_; }
    const TeleporterSpec& spec() const { return *spec_; }
    Teleporter* partner() const { return partner_; }
    const ArmyEconomy::Node* flowNode() const { return flowNode_.get(); }

private:
    // Where the traveller comes out; false when no spot is found.
    bool findOrbitalExit(SimUnit* traveller, SimPlanet* planet, const ky::Vec3<float>& p,
                         const ky::Quat<float>& q, ky::Vec3<float>& exit);
    bool findLandExit(SimUnit* traveller, Teleporter* source, const ky::Vec3<float>& p, const ky::Quat<float>& q,
                      ky::Vec3<float>& exit);
    void takeRallyOrders(SimUnit* traveller);

    SimUnit* const unit_;  // the gate; owns this facet
    const TeleporterSpec* const spec_;
    const Bindings bindings_;
    Teleporter* partner_ = nullptr;  // not owned; each side clears the other before it goes
    std::unique_ptr<ArmyEconomy::Node> flowNode_;
};

class Teleportable {
public:
    Teleportable(SimUnit* unit, const TeleportableSpec* spec,
                 const CurveBinding<StepCurve<TeleportableParameters>>& parameters);

    // Records {gate id or -1, state} from `time` on.
    void setParameters(int32_t time, uint32_t gateId, TeleportableState state);
    TeleportableParameters parameters(int32_t time) const;
    bool hasParameters() const;

    SimUnit* unit() const { return unit_; }
    const TeleportableSpec* spec() const { return spec_; }

private:
    SimUnit* const unit_;
    const TeleportableSpec* const spec_;
    const CurveBinding<StepCurve<TeleportableParameters>> parameters_;
};
