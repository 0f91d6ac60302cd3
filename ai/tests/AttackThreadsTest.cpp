// Four AI armies on the small planet, each with a land attack platoon among
// the others' plants, tick as four jobs on eight threads and decide on the
// one shared network "land_attack" (the sanitizer build with threads runs
// this); the game is the same as at one thread.
#include <gtest/gtest.h>

#include "AttackTestWorld.h"
#include "ai/platoons/LandAttackTask.h"

namespace {

struct Game {
    std::string dump;
    std::vector<std::map<std::string, int64_t>> decisions;
};

Game play(int threads)
{
    std::vector<std::pair<std::string, std::string>> files = attacktest::files();
    std::vector<float> bias(kLandAttackOutputCount, 0.1f);
    bias[6] = 0.9f;
    files.emplace_back(attacktest::network("land_attack"),
                       attacktest::biasOnlyNetwork(kNeuralStatCount, 385, kLandAttackOutputCount, 2, bias,
                                                   landAttackNetworkShape().outputNames,
                                                   landAttackNetworkShape().outputToTypes));
    AIHarnessOptions o = aitest::aiWorld(4, threads, files);
    const ky::Vec3<float> homes[] = {unittest::ground(-40, 0), unittest::ground(40, 0), unittest::ground(0, -40),
                                     unittest::ground(0, 40)};
    o.beforeBrains = [&homes](SimHarness& h) {
        for (size_t a = 0; a < 4; ++a) {
            SimArmy* army = h.world().armies[a].get();
            h.spawnUnit(army, attacktest::kPlant, homes[a], true);
            h.spawnUnit(army, attacktest::kSeer, homes[a] + ky::Vec3<float>{0, 8, 0}, true);
        }
    };
    AIHarness h(o);
    // Each army's walkers start among the next army's plants.
    std::vector<ky::Ref<Platoon>> platoons;
    for (size_t a = 0; a < 4; ++a) {
        PlatoonManager& m = *h.brains()[a]->planetManagers()[0]->platoonManager();
        ky::Ref<Platoon> p = m.createPlatoon();
        for (int i = 0; i < 3; ++i)
            p->addUnit(h.sim().spawnUnit(h.sim().world().armies[a].get(), attacktest::kWalker,
                                         homes[(a + 1) % 4] + ky::Vec3<float>{float(i) * 3, -10, 0}, true),
                       1);
        platoons.push_back(p);
    }
    while (h.sim().world().now() < 30000)
        h.tick();
    for (ky::Ref<Platoon>& p : platoons)
        p->setTask(PlatoonTaskType::LandAttack);
    while (h.sim().world().now() < 36000)
        h.tick();
    Game g{h.sim().dump(), {}};
    for (const ky::Ref<AIBrain>& b : h.brains())
        g.decisions.push_back(b->decisions);
    return g;
}

TEST(AttackThreads, FourBrainsDecideOnOneNetworkOnEightThreads)
{
    const Game eight = play(8);
    for (size_t a = 0; a < eight.decisions.size(); ++a)
        EXPECT_FALSE(eight.decisions[a].empty()) << "army " << a << " decided";
    const Game one = play(1);
    EXPECT_EQ(one.decisions, eight.decisions);
    EXPECT_TRUE(one.dump == eight.dump) << "the timelines differ";
}

}  // namespace
