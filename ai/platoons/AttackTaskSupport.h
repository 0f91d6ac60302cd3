// What the network attack tasks share: the way to a destination and back
// home, the sides of a fight as the network sees them, pointing a platoon's
// weapons at a unit, falling back to the safest base, and reading a network
// output's name and target expression.
//
// Threads: the owning brain's tick.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ai/InfluenceType.h"
#include "ai/platoons/PlatoonTask.h"
#include "ai/strategy/StrategicManager.h"
#include "ai/strategy/NeuralNetInputs.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "specs/UnitSpecSet.h"

class AIBrain;
class AttackDestination;
class IntelPosition;
class PlanetManager;
class Platoon;
class SimUnit;
struct NeuralNetworkShape;

// One output of an attack network: its name, the unit-type expression of
// its targets and its Platoon::findPlatoonTarget criterion (-1 none).
struct AttackNetworkOutput {
    const char* name;
    const char* types;
    int32_t choice;
};

namespace attacktask {

// 77 inputs, two hidden layers of 385 nodes, and the outputs' names and types.
NeuralNetworkShape networkShape(std::span<const AttackNetworkOutput> outputs);
// Where a platoon falls back to: the land rally point, else the main base
// (zero without either).
ky::Vec3<float> homeOf(const PlanetManager& pm);
// Lets go of a claim, clearing its platoon first so no list names it.
void releaseClaim(ky::Ref<AttackDestination>& claim);
// A path callback's delivery: the task ticks at the next pass.
void takePath(PlatoonTask& task, const std::vector<ky::Vec3<float>>& path, std::vector<ky::Vec3<float>>& waypoints,
              bool& ready);
// The task's path request, costed and delivered by the task's own pathCost
// and onPathFound.
template <class Task>
ky::Ref<PathRequest> requestPath(StrategicManager& strategy, Task* task, const ky::Vec3<float>& from,
                                 const ky::Vec3<float>& to, uint8_t moveType)
{
    return strategy.requestPath(
        from, to, moveType, [task](const ky::Vec3<float>& point, float& radius) { return task->pathCost(point, radius); },
        [task](const std::vector<ky::Vec3<float>>& path) { task->onPathFound(path); });
}
// Whether a platoon choosing or on its way starts again: its claim's spot
// shows no enemy on the layers or has them all cleared; else, once the
// interval has passed since lastMergeCheck (then set to now), a mergeable
// platoon of the type within the radius gave it its units, squads kept.
bool spotGoneOrMerged(Platoon& platoon, const AttackDestination* claim, int32_t layers, PlatoonTaskType type,
                      const ky::Vec3<float>& position, float radius, int32_t intervalMs, int32_t now,
                      int32_t& lastMergeCheck);
// Sets the layers in the claim's intel position's cleared mask when the
// platoon at `from` sees the whole spot on the recon layer (its sight
// reaches the distance plus half the spot's diagonal); whether it did.
bool markClearedInSight(Platoon& platoon, AttackDestination* claim, const ky::Vec3<float>& from, int32_t reconLayer,
                        int32_t layers);
// Stops the units and gives them back to the pool; the task's end (-1).
int32_t disband(Platoon& platoon);
// Hostile minus allied threat of the type within the radius (0 without a
// strategic manager).
float netHostileThreat(Platoon& platoon, const ky::Vec3<float>& position, float radius, InfluenceType type);
// factor x max(0, hostile threat of the type within the radius).
float hostileThreatCost(Platoon& platoon, const ky::Vec3<float>& position, float radius, InfluenceType type,
                        float factor);

// Known to the army now: in sight, a ghost, or a radar contact.
bool seenBy(SimUnit* unit, uint32_t armyIndex);
// The expression's specs in the army's unit-type database; empty without one.
UnitSpecSet specsOf(AIBrain& brain, const std::string& expression);

// Both sides around `centre`: the seen units ("Mobile | Structure") of the
// army and its allies, with the platoon's own units, sorted by id without
// duplicates; and the seen hostile ones.
struct Sides {
    std::vector<ky::Ref<SimUnit>> allies, enemies;
    std::vector<SimUnit*> enemyList;
};
Sides gatherSides(Platoon& platoon, const ky::Vec3<float>& centre, float radius);
// The network's inputs of the two sides' statistics over the layer masks
// (the enemies' mask the allies' unless given), the allies' scaled by the
// personality's neural_data_mod.
NeuralNetInputs sideInputs(Platoon& platoon, const Sides& sides, int32_t layerMask, int32_t enemyLayerMask = 0);

// Every weapon of the typed squads at the unit: an entity target with the
// unit's planet id (or none), position and orientation now.
void aimWeapons(Platoon& platoon, SimUnit* target);
// A move to the main base or, nearer, a live (calmOnly: calm) base other
// than the one nearest `from` (unless that is the main base) with allied
// threat of the type around it. Nothing without a main base.
void runToSafeBase(Platoon& platoon, const ky::Vec3<float>& from, InfluenceType alliedThreat, bool calmOnly = false);

}  // namespace attacktask

// The land, fighter and bomber attacks' common part: the destination and its
// claim, the path there, and the way home. Their first three states are
// alike: choosing (0), awaiting the path (1) and on the way (2).
//
// Lifetime: the claim is let go (its platoon cleared first) and the path
// request dropped at the latest when the task goes.
class NetworkAttackTask : public PlatoonTask {
public:
    ~NetworkAttackTask() override;

    void onPathFound(const std::vector<ky::Vec3<float>>& path);
    // The cost of a point of the path (the path request's cost callback).
    virtual float pathCost(const ky::Vec3<float>& position, float radius) = 0;

    const ky::Vec3<float>& destination() const { return destination_; }
    AttackDestination* attackDestination() const { return attackDestination_.get(); }
    PathRequest* pathRequest() const { return pathRequest_.get(); }
    bool returningToBase() const { return returningToBase_; }

protected:
    static constexpr int32_t kChoosing = 0;
    static constexpr int32_t kAwaitingPath = 1;
    static constexpr int32_t kOnTheWay = 2;

    explicit NetworkAttackTask(Platoon* platoon);

    // Back to choosing; with clearDestination the destination and its claim
    // go and the units stop where they stand.
    virtual void reset(int32_t now, bool clearDestination) = 0;
    // A reset with the destination cleared, then home (the land rally point,
    // else the main base) as the destination.
    void returnToBase(int32_t now);
    // After a choice: home when `reached` or without a strategic manager;
    // without a common movement type no path is asked (on the way home the
    // task gives up, else it heads home); otherwise the destination is
    // claimed (not on the way home) over the layers at the priority and its
    // path asked: 300.
    int32_t setOff(int32_t now, StrategicManager* strategy, bool reached, IntelPosition* chosen, int32_t layers,
                   int32_t priority);
    // On the way along the path once it came; without one home, or on the way
    // home a last move to the destination and the platoon disbanded (-1).
    int32_t awaitPath();
    // The units stopped and given back to the pool (-1).
    int32_t giveUp();
    void releaseAttackDestination();

    int32_t state_ = kChoosing;
    ky::Vec3<float> destination_{};
    ky::Ref<AttackDestination> attackDestination_;
    std::vector<ky::Vec3<float>> waypoints;
    ky::Ref<PathRequest> pathRequest_;
    ky::Vec3<float> position_{};
    float diameter = 0;
    bool returningToBase_ = false;
    bool pathReady = false;
};
