// The tasks that put one fabber to work for the AI's production: Build
// walks it to a site its base chose and orders one structure; AreaBuild
// orders a series of structures at spots its base chose; BuilderAssist
// makes it help a unit or structure being built. Each takes a platoon of
// exactly one unit and hands its fabber back to the planet's fabber manager
// when it is done or gives up.
//
// Paths: a build site farther than 1.5 base radii away waits for the
// strategic manager's path request, whose cost adds the hostile threat the
// fabber's movement types fear; the task keeps the request, and dropping
// it (the task's end) cancels it.
//
// Threads: the owning brain's tick only.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "ai/platoons/PlatoonTask.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

class AIBrain;
class AIUnitInfo;
class InfluenceMap;
class PathRequest;
class PlacementReservation;
class SimUnit;
class UnitSpec;

class PlatoonBuildTask : public PlatoonTask {
public:
    enum State : int32_t { Plan = 0, AwaitPath = 1, Building = 2, Done = 3 };
    static constexpr int32_t kStuckTests = 20;

    explicit PlatoonBuildTask(Platoon* platoon);
    ~PlatoonBuildTask() override;
    int32_t tick() override;
    // The path request's answer: the waypoints, and the wait is over.
    void onPathDone(std::vector<ky::Vec3<float>> points);
    // The path's extra cost at a point within a radius: twice the hostile
    // minus friendly threat of the categories the movement types fear
    // (surface for land and amphibious, air, orbital, sub for deep water and
    // underwater), never below 0.
    static float pathCost(InfluenceMap& map, const std::set<uint8_t>& moveTypes, const ky::Vec3<float>& point,
                          float radius);
    // The outstanding request, or null.
    PathRequest* pathRequest() const { return pathRequest_.get(); }

    int32_t state = Plan;
    const ky::Vec3<float>& buildPosition() const { return buildPosition_; }

private:
    int32_t plan();
    int32_t awaitPath();
    int32_t building();
    void orderBuild(bool append);
    void giveBack();

    SimUnit* fabber = nullptr;  // the platoon's squad holds it
    std::set<uint8_t> moveTypes;
    std::unique_ptr<PlacementReservation> reservation;
    std::vector<ky::Vec3<float>> waypoints;
    ky::Ref<PathRequest> pathRequest_;
    ky::Vec3<float> buildPosition_{};
    ky::Quat<float> buildOrientation{};
    ky::Vec3<float> lastPosition{};
    int32_t stuckCount = 0;
    bool pathReady = false;
};

class PlatoonAreaBuildTask : public PlatoonTask {
public:
    enum State : int32_t { Plan = 0, Building = 1, Done = 2 };

    explicit PlatoonAreaBuildTask(Platoon* platoon);
    ~PlatoonAreaBuildTask() override;
    int32_t tick() override;

    int32_t state = Plan;
    uint64_t plannedCount() const { return planned; }

private:
    void finishBuild();
    void updateProjectedEconomy(AIUnitInfo& info);

    SimUnit* fabber = nullptr;
    uint64_t planned = 0;
    const UnitSpec* buildSpec = nullptr;
    std::vector<std::unique_ptr<PlacementReservation>> reservations;
    ky::Vec3<float> lastPosition{};
    int32_t stuckCount = 0;
};

class PlatoonBuilderAssistTask : public PlatoonTask {
public:
    enum State : int32_t { Choose = 0, Assisting = 1, Done = 2 };

    explicit PlatoonBuilderAssistTask(Platoon* platoon);
    int32_t tick() override;

    int32_t state = Choose;
    SimUnit* assisted() const { return assisted_.get(); }

private:
    SimUnit* fabber = nullptr;
    ky::Ref<SimUnit> assisted_;
};

namespace buildertasks {
// Whether the fabber is at a build: busy building, its front order a
// build, its arm on a valid target.
bool isBuilding(SimUnit* fabber);
// The stuck test of the builder tasks: moved less than 1 (air) or 0.1 since
// the last test while the fabber is not at a build.
bool movedTooLittle(SimUnit* fabber, const ky::Vec3<float>& now, const ky::Vec3<float>& last);
// Hands the fabber back through the fabber manager of the planet manager
// its record names (nothing for null).
void giveFabberBack(AIBrain& brain, SimUnit* fabber);
// The platoon's one unit; else the message is logged and null.
SimUnit* onlyUnit(Platoon& platoon, const char* message);
}  // namespace buildertasks
