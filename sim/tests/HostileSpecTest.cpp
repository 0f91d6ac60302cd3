// Mutated unit, weapon and ammunition files in a ticking sim: the files of an
// armed tank with some of their numbers replaced by hostile ones (past a
// float's range, past int32's, tiny, negative, zero, numbers as text), a
// pair of such tanks spawned on the unit test planet, one ordered to move and
// both to attack each other for 50 ticks. Whatever the numbers, the files
// load or are refused, the sim ticks on and no health becomes NaN; the
// sanitizer builds run it too, so an undefined conversion fails it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "UnitTestSupport.h"
#include "history/UnitHistory.h"
#include "ky/Ref.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/SimOrder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/testing/SimHarness.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/tests/LogCapture.h"
#include "vorl/resources/VexaRecords.h"

namespace {

using unittest::ground;

constexpr const char* kModel = "/qv/units/hostile_test_gunner.vexa";

// The stock files; "TOOL" and "AMMO" stand for the paths of each round's.
const char* const kUnit = R"({"max_health": 300, "build_metal_cost": 50, "physics": {"radius": 2, "mass": 20},
    "command_caps": ["ORDER_Move", "ORDER_Attack"], "mesh_bounds": [2, 2, 2],
    "unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Offense"],
    "navigation": {"type": "land-small", "move_speed": 10, "acceleration": 40, "brake": 40, "turn_speed": 180},
    "recon": {"observer": {"items": [{"radius": 150}]}, "observable": {"sphere_radius": 3}},
    "production": {"energy": 10, "metal": 1}, "consumption": {"energy": 5}, "passive_health_regen": 0,
    "wreckage_health_frac": 0.5, "model": {"filename": "/qv/units/hostile_test_gunner.vexa"},
    "tools": [{"spec_id": "TOOL", "aim_bone": "bone_turret", "primary_weapon": true}]})";
const char* const kTool = R"({"tool_type": "TOOL_Weapon", "max_range": 60, "rate_of_fire": 2, "auto_attack": true,
    "yaw_rate": 720, "pitch_rate": 720, "yaw_range": 360, "pitch_range": 90, "firing_standard_deviation": 0.2,
    "ammo_capacity": 10, "ammo_demand": 2, "ammo_per_shot": 1, "fire_delay": 0.1,
    "target_layers": ["WL_LandHorizontal"], "ammo_id": "AMMO"})";
const char* const kAmmo = R"({"ammo_type": "AMMO_Projectile", "flight_type": "Ballistic", "damage": 25,
    "splash_damage": 5, "splash_radius": 3, "initial_velocity": 25, "max_velocity": 25, "lifetime": 5,
    "armor_damage_map": {"AT_Structure": 0.5}, "physics": {"radius": 0.5, "gravity_scalar": 1}})";

const char* const kHostile[] = {"1e39",       "-1e39", "1e300",        "-1e300",     "0",
                                "-1",         "1e-39", "2147483648",   "-2147483649", "4294967296.5",
                                "1e10",       "-0.0",  "\"1e39\"",     "1e-300",      "999999999999"};

// The byte ranges of the numbers in a JSON text (outside strings).
std::vector<std::pair<size_t, size_t>> numbers(const std::string& text)
{
    std::vector<std::pair<size_t, size_t>> out;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            size_t end = i + 1;
            while (end < text.size() && (std::isdigit(uint8_t(text[end])) || text[end] == '.' || text[end] == 'e' ||
                                         text[end] == 'E' || text[end] == '-' || text[end] == '+'))
                ++end;
            out.emplace_back(i, end);
            i = end - 1;
        }
    }
    return out;
}

// `text` with `count` of its numbers (chosen by `rng`) replaced by hostile ones.
std::string mutate(std::string text, std::mt19937& rng, int count)
{
    for (int k = 0; k < count; ++k) {
        auto spans = numbers(text);
        const auto [b, e] = spans[rng() % spans.size()];
        text.replace(b, e - b, kHostile[rng() % std::size(kHostile)]);
    }
    return text;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(HostileSpecs, MutatedUnitsMoveAndFireWithoutFault)
{
    SimHarness h(unittest::unitWorld(1));
    h.content().writeSkeletonModel(kModel, {skeletonBone("bone_root", -1, 0, 0, 0),
                                            skeletonBone("bone_turret", 0, 0, 0, 3)});
    SimArmy* red = h.addArmy("red");
    SimArmy* blue = h.addArmy("blue");
    h.tick(1);
    std::mt19937 rng(41);
    spectest::LogCapture log;
    int spawned = 0;
    for (int round = 0; round < 32; ++round) {
        SCOPED_TRACE(round);
        const std::string n = std::to_string(round);
        const std::string unit = "/qv/units/hostile_" + n + ".json";
        const std::string tool = "/qv/tools/hostile_" + n + ".json";
        const std::string ammo = "/qv/ammo/hostile_" + n + "_ammo.json";
        // Round 0 is the stock tank, so that the scene itself is shown to fight.
        const int count = round == 0 ? 0 : 1 + int(rng() % 4);
        h.content().write(ammo, mutate(kAmmo, rng, count));
        h.content().write(tool, mutate(replaced(kTool, "AMMO", ammo), rng, count));
        h.content().write(unit, mutate(replaced(kUnit, "TOOL", tool), rng, count));

        // Held: a unit whose numbers kill it within the 50 ticks leaves the world.
        const ky::Ref<SimUnit> a(h.spawnUnit(red, unit, ground(0, 0), true));
        const ky::Ref<SimUnit> b(h.spawnUnit(blue, unit, ground(0, -20), true));
        if (!a || !b)
            continue;  // a file refused whole: logged, nothing to tick
        ++spawned;
        h.world().issuePositionOrder(OrderKind::Move, {a.get()}, h.world().planets.at(0)->id(), ground(10, 10), false);
        h.world().issueEntityOrder(OrderKind::Attack, {a.get()}, b->id(), true);
        h.world().issueEntityOrder(OrderKind::Attack, {b.get()}, a->id(), false);
        const int32_t before = h.world().now();
        h.tick(50);
        EXPECT_GT(h.world().now(), before);
        const float t = float(h.world().now());
        for (SimUnit* u : {a.get(), b.get()}) {
            if (!u->isDead()) {
                EXPECT_FALSE(std::isnan(u->unitHistory().health.sample(t)));
            }
        }
        if (round == 0) {
            EXPECT_LT(b->unitHistory().health.sample(t), 300.0f) << "the stock tanks fight";
        }
        const int32_t now = h.world().now();
        for (SimUnit* u : {a.get(), b.get()})
            if (!u->isDead())
                u->removeFromGame(now, -1);
        h.tick(1);
    }
    EXPECT_GT(spawned, 12) << "most mutations still load";
    EXPECT_GT(log.count("is outside the"), 0) << "numbers were clamped on the way";
}

}  // namespace
