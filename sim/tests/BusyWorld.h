// A busy world: SimUnits of two armies on the ground of planets of radius
// 300, one to each of a planet's even ground points, ten apart, nearest its
// pole first (a planet has some 4,000: 10,000 units take three planets),
// in a repeating pattern: per 21 units one factory producing walkers, one
// fabber building a pad next to it (a unit under construction that never
// completes), one fabber reclaiming a rock next to it, four gunners of
// alternating armies, each attacking the nearest gunner of the other army
// (health to spare, so that nobody dies), thirteen walkers patrolling
// between their spot and the farthest ground point within 30, and the pad.
// With more units than a planet's ground points (`crowded`), each point
// takes several, 3.5 apart: a crowd whose bodies never stop pushing each
// other apart.
//
// The sim tick benchmarks time it, and the determinism check plays it at
// several tick paths and thread counts and through a save.
//
//   busyworld::BusyWorld w({.units = 1000, .threads = 2});
//   w.h.tick(30);
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ky/Vec.h"
#include "HarnessPlanet.h"
#include "nav/NavWorld.h"
#include "nav/path/SearchSpaceRegistry.h"
#include "sim/armies/ArmyEconomy.h"
#include "sim/armies/SimArmy.h"
#include "sim/features/SimFeature.h"
#include "sim/orders/SimOrder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/testing/SimHarness.h"
#include "sim/units/Buildable.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "trelproto/records/PlanetConfig.h"
#include "vorl/resources/VexaRecords.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"

namespace busyworld {

using harnessplanet::addPlanet;

constexpr const char* kWalker = "/qv/units/bench_busy_walker.json";
constexpr const char* kGunner = "/qv/units/bench_busy_gunner.json";
constexpr const char* kFabber = "/qv/units/bench_busy_fabber.json";
constexpr const char* kFactory = "/qv/units/bench_busy_factory.json";
constexpr const char* kPad = "/qv/units/bench_busy_pad.json";
constexpr const char* kArm = "/qv/tools/bench_busy_arm.json";
constexpr const char* kGun = "/qv/tools/bench_busy_gun.json";
constexpr const char* kShell = "/qv/ammo/bench_busy_shell.json";
constexpr const char* kRock = "/qv/features/bench_busy_rock.json";
constexpr const char* kRockModel = "/qv/features/bench_busy_rock.vexa";

constexpr float kRadius = 300;
constexpr int64_t kUnitsPerPlanet = 3500;  // within a planet's ground points, one unit to a point
constexpr int kMaxSettleTicks = 1000;

struct BusyWorldOptions {
    int64_t units = 1000;  // placed at the start; the factories add walkers as they go
    // Planets the units are spread over; 0 takes as many as one unit to a
    // ground point needs.
    int planets = 0;
    int threads = 1;            // as SimHarnessOptions::threads
    bool multithreaded = true;  // updateParallel, else update
    bool serialNavigationCarry = true;
    // Each pad gets a builder's share (a millionth of the pad a tick) that
    // keeps it from failing before its fabber reaches it. The shares live
    // outside the histories, so a world that is to be saved goes without.
    bool builderShares = true;
    // Gunners that die: 30 health, no regeneration, shells of 10 with bodies
    // that hit (the busy world's shells have none and never land). Their
    // attack orders end as their targets fall, and the others' weapons
    // pick new targets.
    bool lethal = false;
    int warmUpTicks = 20;  // ticked by the constructor, after the orders
    // Then, when above 0, ticked on until this many ticks in a row integrate
    // no flow cell on any planet (at most kMaxSettleTicks more): the first
    // orders' floods share one world-wide budget, so that ten planets drain
    // them over some 35 ticks where one does in a few, and a world timed
    // before they are done times that start-up rather than the steady game.
    int settleQuietTicks = 0;
    float radius = kRadius;  // of every planet; a smaller one builds faster and holds fewer units
    uint32_t seed = 3;

    int planetCount() const
    {
        return planets > 0 ? planets : int(std::max<int64_t>(1, (units + kUnitsPerPlanet - 1) / kUnitsPerPlanet));
    }
};

// The harness options of the busy world: its content and planets, no armies
// or test entities. A loaded game of it takes the same options.
inline SimHarnessOptions harnessOptions(const BusyWorldOptions& b)
{
    SimHarnessOptions o;
    o.seed = b.seed;
    o.threads = b.threads;
    o.multithreaded = b.multithreaded;
    o.serialNavigationCarry = b.serialNavigationCarry;
    o.armies = 0;
    addPlanet(o, b.radius, {0.0f, 100.0f, 0.0f});
    // The others far apart on the first one's orbit.
    const int planets = b.planetCount();
    for (int p = 1; p < planets; ++p) {
        PlanetConfig c = o.planets.front();
        c.name += " " + std::to_string(p);
        const float a = 6.2831855f * float(p) / float(planets);
        c.position = ky::Vec3<float>{std::cos(a), std::sin(a), 0.0f} * 20000.0f;
        c.velocity = ky::Vec3<float>{-std::sin(a), std::cos(a), 0.0f} * 100.0f;
        o.planets.push_back(c);
    }
    const std::string rest = R"("build_metal_cost": 100,
        "mesh_bounds": [2, 2, 2], "physics": {"radius": 1}, "guard_layer": "WL_AnySurface",
        "recon": {"observer": {"items": [{"radius": 40}]}},
        "navigation": {"type": "land-small", "move_speed": 10, "acceleration": 20, "brake": 20}, )";
    const std::string body = R"("max_health": 100000, "passive_health_regen": 1000, )" + rest;
    const std::string gunnerBody = b.lethal ? R"("max_health": 30, )" + rest : body;
    o.files.emplace_back(kShell, std::string(R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "initial_velocity": 60, "max_velocity": 60, "lifetime": 1, )") +
                                     (b.lethal ? R"("damage": 10, "physics": {"radius": 0.5, "gravity_scalar": 0}})"
                                               : R"("damage": 1})"));
    o.files.emplace_back(kGun, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 30, "rate_of_fire": 1,
        "yaw_range": 180, "pitch_range": 90, "yaw_rate": 720, "pitch_rate": 720, "auto_attack": true,
        "ammo_id": ")") + kShell + R"(", "target_layers": ["WL_LandHorizontal"]})");
    o.files.emplace_back(kArm, R"({"tool_type": "TOOL_BuildArm", "max_range": 25,
        "construction_demand": {"energy": 0, "metal": 20}})");
    o.files.emplace_back(kWalker, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Land"],
        "command_caps": ["ORDER_Move", "ORDER_Patrol"], )" + body + R"("consumption": {"energy": 1}})");
    o.files.emplace_back(kGunner, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Offense"],
        "command_caps": ["ORDER_Move", "ORDER_Attack", "ORDER_Patrol"], )" + gunnerBody +
                                      R"("tools": [{"spec_id": ")" + kGun + R"(", "primary_weapon": true}]})");
    o.files.emplace_back(kFabber, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land", "UNITTYPE_Fabber"],
        "command_caps": ["ORDER_Move", "ORDER_Build", "ORDER_Reclaim"], "buildable_types": "Structure",
        "production": {"energy": 100, "metal": 20}, "storage": {"energy": 1000, "metal": 1000}, )" + body +
                                      R"("tools": [{"spec_id": ")" + kArm + R"("}]})");
    o.files.emplace_back(kFactory, std::string(R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Factory"],
        "max_health": 100000, "build_metal_cost": 200, "mesh_bounds": [6, 6, 4], "placement_size": [6, 6],
        "physics": {"type": "Structure", "radius": 3}, "buildable_types": "Tank",
        "command_caps": ["ORDER_Move", "ORDER_Patrol", "ORDER_FactoryBuild"], "factory_cooldown_time": 1,
        "production": {"energy": 100, "metal": 20}, "tools": [{"spec_id": ")") + kArm + R"("}]})");
    // Costly enough never to finish.
    o.files.emplace_back(kPad, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 1000,
        "build_metal_cost": 100000000, "mesh_bounds": [4, 4, 3], "placement_size": [4, 4],
        "physics": {"type": "Structure", "radius": 2}})");
    ky::Ref<vorl::VexaResource> model(new vorl::VexaResource);
    model->skeletons.push_back(ky::Ref<vorl::AnimSkeleton>(new vorl::AnimSkeleton));
    const std::vector<uint8_t> bytes = vorl::writeVexa(*model);
    o.files.emplace_back(kRockModel, std::string(bytes.begin(), bytes.end()));
    o.files.emplace_back(kRock, std::string(R"({"model": {"filename": ")") + kRockModel + R"("},
        "max_health": 20, "damageable": true, "metal_value": 100000000, "feature_types": ["Reclaimable"]})");
    o.files.emplace_back("/qv/units/unit_list.json", std::string(R"({"units": [")") + kWalker + R"(", ")" + kPad +
                                                          R"(", ")" + kFactory + R"("]})");
    return o;
}

struct BusyWorld {
    explicit BusyWorld(const BusyWorldOptions& b) : options(b), h(harnessOptions(b))
    {
        SimArmy* armies[2] = {h.addArmy("red"), h.addArmy("blue")};
        h.tick(1);
        const int planets = b.planetCount();
        const int64_t share = (b.units + planets - 1) / planets;
        for (int p = 0; p < planets; ++p)
            populate(p, std::min(b.units, units + share), armies);
        h.tick(b.warmUpTicks);
        for (int quiet = 0; quiet < b.settleQuietTicks && settleTicks < kMaxSettleTicks; ++settleTicks) {
            h.tick(1);
            quiet = cellsIntegrated() == 0 ? quiet + 1 : 0;
        }
    }
    ~BusyWorld()
    {
        for (auto& share : shares)
            if (share->isLinked())
                share->unlink();
    }
    BusyWorld(const BusyWorld&) = delete;
    BusyWorld& operator=(const BusyWorld&) = delete;

    // The flow cells the last tick's floods integrated, all planets together.
    int64_t cellsIntegrated()
    {
        int64_t cells = 0;
        for (const auto& planet : h.world().planets)
            if (const nav::NavWorld* nw = planet->navWorld(); nw && nw->state)
                cells += nw->state->searchSpaces.voxelsIntegrated;
        return cells;
    }

    // Fills planet p until the world holds `until` units.
    void populate(int p, int64_t until, SimArmy* armies[2])
    {
        SimWorld& w = h.world();
        SimPlanet* planet = w.planets[size_t(p)].get();
        const int64_t n = until - units;
        std::vector<SimUnit*> gunners;
        // The planet's even ground points for walkers, nearest the pole first.
        std::vector<TargetMessage> spots = planet->getPatrolPoints(0);
        const ky::Vec3<float> pole{0, 0, options.radius};
        std::stable_sort(spots.begin(), spots.end(), [&](const TargetMessage& a, const TargetMessage& b) {
            return ky::length(a.position - pole) < ky::length(b.position - pole);
        });
        // More units than points: each point takes `each` of them, 3.5 apart.
        const size_t each = std::max<size_t>(1, (size_t(n) + spots.size() - 1) / std::max<size_t>(1, spots.size()));
        perSpot = std::max(perSpot, each);
        for (size_t k = 0; k < spots.size() * each && units < until; ++k) {
            const ky::Vec3<float> spot = spots[k / each].position;
            const ky::Vec3<float> up = ky::normalize(spot);
            const ky::Vec3<float> side = ky::normalize(ky::cross(up, std::fabs(up.z) < 0.9f ? ky::Vec3<float>{0, 0, 1}
                                                                                            : ky::Vec3<float>{1, 0, 0}));
            const ky::Vec3<float> at = spot + side * (3.5f * float(k % each));
            SimArmy* army = armies[k % 2];
            SimUnit* u = nullptr;
            switch (k % 20) {
            case 5:
                u = h.spawnUnit(army, kFactory, at, true, size_t(p));
                if (u) {
                    u->buildStance = BuildStance::Continuous;
                    w.issueFactoryBuild({u}, kWalker, false, 1);
                }
                break;
            case 9:
                // A fabber building a pad on the ground point next to it.
                u = h.spawnUnit(army, kFabber, at, true, size_t(p));
                if (const TargetMessage* site = u ? nextTo(planet, at) : nullptr)
                    if (SimUnit* pad = h.spawnUnit(army, kPad, site->position, false, size_t(p))) {
                        if (options.builderShares) {
                            auto share = std::make_unique<BuildContribution>();
                            share->node = std::make_unique<ArmyEconomy::Node>();
                            share->node->effective.metal = 1000.0f;
                            pad->addContribution(*share);
                            shares.push_back(std::move(share));
                        }
                        w.issueBuild({u}, kPad, pad->getTarget(), false);
                        ++units;
                    }
                break;
            case 14:
                // A fabber reclaiming a rock next to it.
                u = h.spawnUnit(army, kFabber, at, true, size_t(p));
                if (const TargetMessage* site = u ? nextTo(planet, at) : nullptr)
                    if (ky::Ref<SimFeature> rock =
                            SimFeature::create(&w, kRock, w.now(), planet, site->position, ky::Quat<float>{}))
                        w.issueEntityOrder(OrderKind::Reclaim, {u}, rock->id(), false);
                break;
            case 0:
            case 4:
            case 8:
            case 12:
                // Gunners alternate between the armies.
                u = h.spawnUnit(armies[(k / 4) % 2], kGunner, at, true, size_t(p));
                if (u)
                    gunners.push_back(u);
                break;
            default:
                u = h.spawnUnit(army, kWalker, at, true, size_t(p));
                if (u) {
                    // Back and forth to the farthest ground point within 30.
                    std::vector<TargetMessage> nearby = planet->getPatrolPointsNear(at, 30, 0);
                    const TargetMessage* far = nullptr;
                    for (const TargetMessage& t : nearby)
                        if (!far || ky::length(t.position - at) > ky::length(far->position - at))
                            far = &t;
                    if (far)
                        w.issuePatrol({u}, *far, false, false);
                }
                break;
            }
            if (u)
                ++units;
        }
        // Each gunner attacks the nearest gunner of the other army.
        for (SimUnit* g : gunners) {
            SimUnit* nearest = nullptr;
            float best = 0;
            for (SimUnit* o : gunners) {
                const float d = ky::length(o->getCurrentPosition() - g->getCurrentPosition());
                if (o->army() != g->army() && (!nearest || d < best)) {
                    nearest = o;
                    best = d;
                }
            }
            if (nearest)
                w.issueEntityOrder(OrderKind::Attack, {g}, nearest->id(), false);
        }
    }

    // The nearest ground point 8 to 15 from `at`, or null.
    const TargetMessage* nextTo(SimPlanet* planet, const ky::Vec3<float>& at)
    {
        near = planet->getPatrolPointsNear(at, 15, 0);
        const TargetMessage* best = nullptr;
        for (const TargetMessage& t : near) {
            const float d = ky::length(t.position - at);
            if (d >= 8 && (!best || d < ky::length(best->position - at)))
                best = &t;
        }
        return best;
    }

    const BusyWorldOptions options;
    SimHarness h;
    std::vector<std::unique_ptr<BuildContribution>> shares;
    std::vector<TargetMessage> near;
    int64_t units = 0;
    size_t perSpot = 1;  // the most units placed on one ground point
    int settleTicks = 0;  // ticked after the warm-up until the floods settled
};

}  // namespace busyworld
