// PlatoonThreatResponseTask: takes its platoon to the threatened base the
// strategic manager has assigned it to, fights the anti-surface threats
// found there, and goes home (and back to the pool) once no base is
// assigned any more. The platoon manager's respondToThreats sends pool units
// and interruptible attack platoons this way.
//
// States: 0 plan, 1 await path, 2 en route, 3 engage, 4 going home.
//
// Threads: the owning brain's tick; the path callbacks come from the
// strategic manager's path processing in the same step.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "ai/platoons/PlatoonTask.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

class InfluenceMap;
class PathRequest;
class SimUnit;

class PlatoonThreatResponseTask : public PlatoonTask {
public:
    enum State : int32_t { Plan = 0, AwaitPath = 1, EnRoute = 2, Engage = 3, GoingHome = 4 };
    // A platoon this near its base (in base radii) engages at once.
    static constexpr float kEngageShare = 1.5f;
    static constexpr int32_t kStuckTicks = 20;
    static constexpr int32_t kRetargetMs = 10000;
    static constexpr int32_t kIdleMs = 5000;

    PlatoonThreatResponseTask(Platoon* platoon, int32_t now);
    ~PlatoonThreatResponseTask() override;

    int32_t tick() override;
    void finish(bool) override {}
    bool isInterruptible() override { return true; }

    // The path cost: twice the hostile surplus of the threats the platoon's
    // movement types fear around the point.
    static float pathCost(InfluenceMap& map, const std::set<uint8_t>& moveTypes, const ky::Vec3<float>& point,
                          float radius);

    int32_t state = Plan;
    ky::Vec3<float> goal{};
    ky::Ref<SimUnit> target;
    std::vector<ky::Vec3<float>> waypoints;
    ky::Ref<PathRequest> pathRequest;
    ky::Vec3<float> platoonPosition{}, lastPosition{};
    std::set<uint8_t> moveTypes;
    int32_t idleSince = 0;  // sim ms; 0 not started
    int32_t lastTargetTime = 0;
    int32_t stuckCount = 0;
    bool pathReady = false;

private:
    int32_t plan(int32_t now);
    int32_t awaitPath(int32_t now);
    int32_t enRoute(int32_t now);
    int32_t engage(int32_t now);
    int32_t goingHome(int32_t now);
    void goHome();
    void reset(int32_t now);
};
