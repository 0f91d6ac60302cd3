// Unit audio loops through the world audio driver over the silent back end,
// which here keeps a log of every call it takes: the nine conditions, when a
// loop starts and stops (never both in one step), "loop_param" keyed off on
// every stop, muting off the listener's planet unless interplanetary, cues
// that make no sound, and the loops a unit builds from its spec's records.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "client/audio/NullAudioWrapper.h"
#include "client/audio/WorldAudioDriver.h"
#include "client/units/UnitAudioLoop.h"
#include "client/viewpoint/ObjectStates.h"

namespace {

using client::UnitAudioLoop;

// The silent back end with a log: every handle call as one line naming the
// handle's cue. Cues in `mute` make no sound (no handle).
class LoggedSilence : public vorl::NullAudioWrapper {
public:
    class Handle : public vorl::NullAudioHandle {
    public:
        Handle(LoggedSilence& owner, std::string cue) : owner(owner), cue(std::move(cue)) {}
        void start() override
        {
            stopped = false;
            owner.calls.push_back("start " + cue);
        }
        void stop() override
        {
            stopped = true;
            owner.calls.push_back("stop " + cue);
        }
        void SetMute(bool m) override { owner.calls.push_back("mute " + cue + (m ? " on" : " off")); }
        void keyOff(ky::StringRange name) override { owner.calls.push_back("keyOff " + cue + " " + name.toString()); }
        void set3DAttributes(const vorl::AudioVector& p, const vorl::AudioVector&) override { position = p; }
        bool isStopped() override { return stopped; }

        LoggedSilence& owner;
        std::string cue;
        bool stopped = true;
        vorl::AudioVector position;
    };

    ky::Ref<vorl::AudioHandle> createSound(ky::StringRange cue) override
    {
        calls.push_back("create " + cue.toString());
        if (silentCues.count(cue.toString()))
            return nullptr;
        return new Handle(*this, cue.toString());
    }

    std::vector<std::string> take() { return std::exchange(calls, {}); }

    std::vector<std::string> calls;
    std::set<std::string> silentCues;
};

struct TestUnit : client::AudioLoopSubject {
    const client::UnitState& loopState() const override { return state; }
    ky::Vec3<float> loopWorldPosition() const override { return world; }
    float loopAmmoFraction() const override { return ammo; }

    client::UnitState state;
    ky::Vec3<float> world{0, 0, 100};
    float ammo = 0;
};

using Strings = std::vector<std::string>;

class UnitLoops : public ::testing::Test {
protected:
    UnitLoops() : driver(audio, nullptr) { driver.update(1, {}); }  // the listener on planet 1

    std::unique_ptr<UnitAudioLoop> moveLoop(const std::string& cue, bool interplanetary = false)
    {
        client::UnitPredicate start, stop;
        EXPECT_TRUE(client::makeAudioLoopPredicate(unit, "is_moving", start));
        EXPECT_TRUE(client::makeAudioLoopPredicate(unit, "is_not_moving", stop));
        return std::make_unique<UnitAudioLoop>(cue, start, stop, interplanetary);
    }
    // Velocities are per millisecond: metres per second / 1000.
    void speed(float metresPerSecond) { unit.state.velocity = {metresPerSecond / 1000.0f, 0, 0}; }
    void step(UnitAudioLoop& loop, int32_t planet = 1) { loop.update(driver, planet, {1, 2, 3}, {0, 0, 0}); }

    LoggedSilence audio;
    client::WorldAudioDriver driver;
    TestUnit unit;
};

TEST_F(UnitLoops, ConditionsReadTheSampledState)
{
    struct Case {
        const char* name;
        void (*setUp)(TestUnit&);
        bool want;
    };
    const Case kCases[] = {
        {"has_build_target", [](TestUnit& u) { u.state.build_target = 7, u.state.health = 1; }, true},
        {"has_build_target", [](TestUnit& u) { u.state.build_target = 7, u.state.health = 0; }, false},
        {"has_build_target", [](TestUnit& u) { u.state.build_target = -1, u.state.health = 1; }, false},
        {"no_build_target", [](TestUnit& u) { u.state.build_target = -1, u.state.health = 1; }, true},
        {"is_moving", [](TestUnit& u) { u.state.velocity = {0.002f, 0, 0}; }, true},
        {"is_moving", [](TestUnit& u) { u.state.velocity = {0.0005f, 0, 0}; }, false},
        {"is_not_moving", [](TestUnit& u) { u.state.velocity = {0.0005f, 0, 0}; }, false},  // the band
        {"is_not_moving", [](TestUnit& u) { u.state.velocity = {0.00005f, 0, 0}; }, true},
        // 5 m/s straight up from the planet's centre is no lateral motion.
        {"is_moving_laterally", [](TestUnit& u) { u.state.velocity = {0, 0, 0.005f}; }, false},
        {"is_moving_laterally", [](TestUnit& u) { u.state.velocity = {0.0015f, 0, 0.005f}; }, true},
        {"is_moving_laterally",
         [](TestUnit& u) {
             u.world = {0, 100, 0};
             u.state.velocity = {0, 0.005f, 0.0009f};
         },
         false},
        {"is_enabled", [](TestUnit& u) { u.state.enable = true; }, true},
        {"is_disabled", [](TestUnit& u) { u.state.enable = true; }, false},
        {"is_charging", [](TestUnit& u) { u.ammo = 0.5f, u.state.health = 3; }, true},
        {"is_charging", [](TestUnit& u) { u.ammo = 1.0f, u.state.health = 3; }, false},
        {"is_charging", [](TestUnit& u) { u.ammo = 0.5f, u.state.health = 0; }, false},
        {"is_not_charging", [](TestUnit& u) { u.ammo = 0.0f, u.state.health = 3; }, true},
    };
    for (const Case& c : kCases) {
        TestUnit u;
        c.setUp(u);
        client::UnitPredicate p;
        ASSERT_TRUE(client::makeAudioLoopPredicate(u, c.name, p)) << c.name;
        EXPECT_EQ(p(), c.want) << c.name;
    }
    client::UnitPredicate none;
    EXPECT_FALSE(client::makeAudioLoopPredicate(unit, "Is_Moving", none));
    EXPECT_FALSE(client::makeAudioLoopPredicate(unit, "null", none));
    EXPECT_FALSE(none);
}

TEST_F(UnitLoops, StartsAndStopsOncePerStepAndKeysOffItsSustain)
{
    std::unique_ptr<UnitAudioLoop> loop = moveLoop("/SE/Movement/tank_loop");
    speed(0);
    step(*loop);
    EXPECT_TRUE(audio.take().empty()) << "not moving: no sound asked for";

    speed(5);
    step(*loop);
    EXPECT_EQ(audio.take(), (Strings{"create /SE/Movement/tank_loop", "start /SE/Movement/tank_loop",
                                     "mute /SE/Movement/tank_loop off"}));
    ASSERT_TRUE(loop->isPlaying());
    auto* played = static_cast<LoggedSilence::Handle*>(loop->getHandle()->getAudio());
    EXPECT_EQ(played->position, (ky::Vec3<float>{1, 2, 3}));
    ASSERT_TRUE(driver.handlesOn(1));
    EXPECT_EQ(driver.handlesOn(1)->size(), 1u);

    // In the band (0.5 m/s) neither condition holds: it keeps playing.
    speed(0.5f);
    step(*loop);
    EXPECT_TRUE(loop->isPlaying());
    EXPECT_TRUE(audio.take().empty());

    speed(0);
    step(*loop);
    EXPECT_EQ(audio.take(), (Strings{"keyOff /SE/Movement/tank_loop loop_param", "stop /SE/Movement/tank_loop"}));
    EXPECT_FALSE(loop->isPlaying());
    EXPECT_TRUE(driver.handlesOn(1)->empty());

    // Held at the start of a step, it is only tested for stopping; silent,
    // only for starting: a start and a stop never fall in one step.
    speed(5);
    step(*loop);
    audio.take();
    loop.reset();
    EXPECT_EQ(audio.take(), (Strings{"keyOff /SE/Movement/tank_loop loop_param", "stop /SE/Movement/tank_loop"}))
        << "a loop destroyed while playing stops";
}

TEST_F(UnitLoops, OffThePlanetOfTheListenerOnlyInterplanetaryLoopsAreHeard)
{
    speed(5);
    std::unique_ptr<UnitAudioLoop> local = moveLoop("/SE/local");
    std::unique_ptr<UnitAudioLoop> far = moveLoop("/SE/far", true);
    step(*local, 2);
    EXPECT_EQ(audio.take(), (Strings{"create /SE/local", "start /SE/local", "mute /SE/local on",
                                     "mute /SE/local on"}));
    step(*far, 2);
    EXPECT_EQ(audio.take(), (Strings{"create /SE/far", "start /SE/far", "mute /SE/far on", "mute /SE/far off"}));
    EXPECT_TRUE(far->getHandle()->interplanetary);
    EXPECT_FALSE(local->getHandle()->interplanetary);

    // A cue that makes no sound stays silent, without a line, and is asked
    // for again at the next step whose start condition holds.
    audio.silentCues.insert("/SE/none");
    ClientLogCapture log;
    std::unique_ptr<UnitAudioLoop> none = moveLoop("/SE/none");
    step(*none);
    step(*none);
    EXPECT_EQ(audio.take(), (Strings{"create /SE/none", "create /SE/none"}));
    EXPECT_FALSE(none->isPlaying());
    EXPECT_TRUE(log.all().empty());
}

TEST_F(UnitLoops, AUnitBuildsItsLoopsFromItsSpecsRecords)
{
    std::map<std::string, client::UnitAudioLoopSpec> records;
    records["a_move"] = {"/SE/move", 0x40, "is_moving", "is_not_moving", false};
    records["b_build"] = {"/SE/build", 0x80000, "has_build_target", "no_build_target", true};
    records["c_bad_start"] = {"/SE/x", 0x40, "is_flying", "is_not_moving", false};
    records["d_bad_stop"] = {"/SE/y", 0x40, "is_moving", "null", false};
    ClientLogCapture log;
    client::UnitAudioLoops loops = client::makeUnitAudioLoops(records, unit, "/qv/units/tank/tank.json");
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_EQ(loops.count(0x40), 1u);
    ASSERT_EQ(loops.count(0x80000), 1u);
    EXPECT_EQ(loops.find(0x80000)->second->getCue(), "/SE/build");
    EXPECT_EQ(log.count("ClientUnit::initAudioLoops - Could not find start func: [is_flying] for unit: "
                        "[/qv/units/tank/tank.json]"),
              1u);
    EXPECT_EQ(log.count("ClientUnit::initAudioLoops - Could not find stop func: [null] for unit: "
                        "[/qv/units/tank/tank.json]"),
              1u);

    // The predicates read the unit as it is at each step.
    unit.state.build_target = 12;
    unit.state.health = 10;
    UnitAudioLoop& build = *loops.find(0x80000)->second;
    step(build);
    EXPECT_TRUE(build.isPlaying());
    unit.state.build_target = -1;
    step(build);
    EXPECT_FALSE(build.isPlaying());
}

}  // namespace
