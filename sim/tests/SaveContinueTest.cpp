// A busy game saved between two ticks (every history's storage record),
// rebuilt by a new Sim and played on writes the very histories of the game
// that never stopped: units, orders, a factory's builds, the planet in orbit
// and the armies with their statistics and economy sums, at one thread and
// at eight.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "LoadedGameSupport.h"
#include "OrderTestSupport.h"
#include "history/ArmyHistory.h"
#include "history/EntityHistory.h"
#include "history/HistoryWorld.h"
#include "net/MsgPipe.h"
#include "net/TrelProtoPipe.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"

namespace {

using namespace ordertest;
using namespace savetest;
using unittest::ground;

constexpr const char* kPump = "/qv/units/save_continue_pump.json";
constexpr const char* kCrate = "/qv/units/save_continue_crate.json";
constexpr const char* kPlant = "/qv/units/save_continue_plant.json";
constexpr const char* kArm = "/qv/tools/save_continue_arm.json";

SimHarnessOptions gameWorld(int threads)
{
    SimHarnessOptions o = unittest::unitWorld(threads);
    o.files.emplace_back(kPump, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100,
        "build_metal_cost": 30, "consumption": {"energy": 15, "metal": 1}})");
    o.files.emplace_back(kCrate, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 100,
        "build_metal_cost": 20, "mesh_bounds": [4, 4, 4], "command_caps": ["ORDER_Move"]})");
    o.files.emplace_back(kArm, R"({"tool_type": "TOOL_BuildArm", "construction_demand": {"energy": 40, "metal": 20},
        "max_range": 50})");
    o.files.emplace_back(kPlant, std::string(R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Factory"],
        "max_health": 400, "build_metal_cost": 200, "buildable_types": "Tank", "mesh_bounds": [10, 10, 6],
        "command_caps": ["ORDER_Move", "ORDER_Patrol", "ORDER_FactoryBuild"],
        "wait_to_rolloff_time": 0.5, "factory_cooldown_time": 1,
        "tools": [{"spec_id": ")") + kArm + R"("}]})");
    o.files.emplace_back("/qv/units/unit_list.json", std::string(R"({"units": [")") + kPump + R"(", ")" + kCrate + R"(", ")" + kPlant +
                                                          R"(", ")" + unittest::kCommander + R"("]})");
    return o;
}

// Two armies, each with a commander for income and storage and
// energy-hungry pumps; a red plant whose arm spends energy and metal on
// crates, an urgent batch ahead of the first.
void populate(SimHarness& h)
{
    SimArmy* red = h.addArmy("red");
    SimArmy* blue = h.addArmy("blue");
    SimWorld& w = h.world();
    auto spawn = [&h](SimArmy* army, const char* spec, ky::Vec3<float> at) {
        SimUnit* u = h.spawnUnit(army, spec, at, true);
        EXPECT_NE(u, nullptr) << spec;
        return u;
    };
    spawn(red, unittest::kCommander, ground(-60, -20));
    spawn(blue, unittest::kCommander, ground(60, -20));
    spawn(red, kPump, ground(-60, 20));
    spawn(blue, kPump, ground(60, 20));
    spawn(blue, kPump, ground(40, 20));
    SimUnit* plant = spawn(red, kPlant, ground(-50, 45));
    w.issueFactoryBuild({plant}, kCrate, false, 3);
    w.issueFactoryBuild({plant}, kCrate, true, 2);
}

// Collects what a history's snapshot sends.
class Collector : public net::MsgPipe {
public:
    std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task, ky::TaskQueue&) override { return nullptr; }
    bool send(const std::vector<uint8_t>& message) override
    {
        bytes.insert(bytes.end(), message.begin(), message.end());
        bytes.push_back(0xFF);  // frames stay apart
        return true;
    }
    void sendEndOfStream() override {}
    std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task, ky::TaskQueue&) override { return nullptr; }
    bool recv(std::vector<uint8_t>&) override { return false; }
    bool atEndOfStream() override { return false; }
    bool failed() override { return false; }
    std::vector<uint8_t> bytes;
};

// Every history's storage record, by id (empty for an id without one).
std::vector<std::vector<uint8_t>> snapshots(const HistoryWorld& world)
{
    std::vector<std::vector<uint8_t>> out(world.tableSize());
    for (uint32_t id = 0; id < world.tableSize(); ++id)
        if (const EntityHistory* h = world.history(id)) {
            Collector c;
            netutil::TrelProtoPipe pipe(c);
            EXPECT_TRUE(h->saveStorage(pipe)) << id;
            out[id] = std::move(c.bytes);
        }
    return out;
}

// The first line where two dumps part, with what follows in each.
std::string firstDifference(const std::string& a, const std::string& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    size_t from = a.rfind('\n', i);
    from = from == std::string::npos ? 0 : from;
    return "never stopped:" + a.substr(from, 400) + "\n---- rebuilt:" + b.substr(from, 400);
}

TEST(SaveContinue, ABusyGameSavedMidwayAndRebuiltPlaysOnAsTheOneThatNeverStopped)
{
    struct Case {
        int saveAt;   // ticks played before the save
        int threads;  // of both games
    } cases[] = {{9, 1}, {9, 8}, {17, 1}, {17, 8}};
    constexpr int kEnd = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE("saved after tick " + std::to_string(c.saveAt) + ", " + std::to_string(c.threads) +
                     " threads");
        SimHarness original(gameWorld(c.threads));
        populate(original);
        original.tick(c.saveAt);
        SavedGame save(original, "save_continue");
        ASSERT_FALSE(HasFatalFailure());

        SimHarness rebuilt(loadedFrom(gameWorld(c.threads), save.path));
        ASSERT_EQ(rebuilt.world().armies.size(), 2u);
        original.tick(kEnd - c.saveAt);
        rebuilt.tick(kEnd - c.saveAt);

        // The game was busy: the armies spent energy and the plant's crates
        // came out; the comparison below is not of idle worlds.
        const ArmyHistory& red = original.world().armies[0]->armyHistory();
        const float end = float(original.world().now());
        EXPECT_GT(red.cumulativeDemand.sample(end).energy, 0);
        EXPECT_GT(red.cumulativeDemand.sample(end).metal, 0);
        EXPECT_GT(red.unitsCreated.sample(end), 3u) << "crates of the plant were made";

        const std::vector<std::vector<uint8_t>> a = snapshots(original.historyWorld());
        const std::vector<std::vector<uint8_t>> b = snapshots(rebuilt.historyWorld());
        ASSERT_EQ(a.size(), b.size()) << "the same entities were made";
        for (size_t id = 0; id < a.size(); ++id)
            EXPECT_TRUE(a[id] == b[id]) << "history " << id << " differs";
        const std::string da = original.dump(), db = rebuilt.dump();
        EXPECT_TRUE(da == db) << firstDifference(da, db);
    }
}

}  // namespace
