// Client audio-visual effects over real effect spec files: the start offset
// and warm-up of an old effect (0.3 s: none; 5.25 s: 5 s in 75 steps; an
// hour: the steps capped, the offset kept), events held until the spec and
// played only while fully seen (the low three bits: 12 plays) on a known
// planet, and the spawn sound.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ClientLogCapture.h"
#include "UnitTestSupport.h"
#include "ViewpointSupport.h"
#include "client/audio/NullAudioWrapper.h"
#include "client/audio/WorldAudioDriver.h"
#include "client/entities/ClientAudioVisualEffect.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "ky/ThreadSafeTaskQueue.h"

namespace {

using client::ClientAudioVisualEffect;
using viewpointtest::at;

// Checks how an effect that is already old when it is created catches up, and when its events and
// spawn sound play. The first test feeds ages to the two static functions, startOffset and then
// warmupFor on its result. The second builds effects from a spec file, lets the loading finish,
// and looks at what was played. Events are held until the spec has arrived, so the counts are read
// once before settle() and again after it.
TEST(ClientAudioVisualEffectWarmup, OffsetAndSteps)
{
    struct Case {
        float age, offset;
        int32_t steps;
        bool remainder;
    };
    // 5 s in 75 steps is 15 steps a second. An age of 1 s gives an offset of 0.5263158 s, which is
    // 7.89 steps: 7 whole ones and a remainder. At 30 s and above the step count is capped and no
    // remainder is left over.
    const Case cases[] = {
        {0.3f, 0, 0, false}, {-2, 0, 0, false}, {5.25f, 5, 75, false}, {10, 10, 150, false},
        {30, 30, ClientAudioVisualEffect::kMaxWarmupSteps, false}, {3600, 3600, ClientAudioVisualEffect::kMaxWarmupSteps, false},
        {1.0f, 0.5263158f, 7, true},
    };
    for (const Case& c : cases) {
        const float w = ClientAudioVisualEffect::startOffset(c.age);
        EXPECT_NEAR(w, c.offset, 1e-4f) << c.age;
        const ClientAudioVisualEffect::Warmup warm = ClientAudioVisualEffect::warmupFor(w);
        EXPECT_EQ(warm.steps, c.steps) << c.age;
        EXPECT_EQ(warm.remainder > 0, c.remainder) << c.age;
    }
}

// Holds a world with one army, whose vision the viewer shares, one planet with id 50, and a spec
// library to load from. The queue and library are set before an effect is made, since loading a
// spec goes through them.
class ClientEffects : public unit_test::UnitSpecFixture {
protected:
    ClientEffects()
    {
        write("/qv/effects/boom.json", R"({
            "spawn_response": {"audio_cue": "/SE/Explosions/boom", "effect_spec": "null"},
            "events": {"spawned": {"audio_cue": "/SE/Explosions/echo"}}
        })");
        world.mainQueue = &completions;
        world.specLib = lib.get();
        army.id = 100;
        army.index = 0;
        armyEntity = std::make_unique<client::ClientArmy>(world, army);
        world.viewer.visionArmyIds = {100};
        ps.id = 50;
        planet = std::make_unique<client::ClientPlanet>(world, ps, at(0));
    }
    // Runs before the members are destroyed, so tasks still queued finish while the world, queue
    // and library exist.
    ~ClientEffects() override
    {
        effects.clear();
        settle();
    }
    ClientAudioVisualEffect& make(int32_t planetId, float born, float now, uint32_t code)
    {
        // Each state sits in its own allocation, so its address holds when the vector grows.
        auto s = std::make_unique<client::AudioVisualEffectState>();
        s->id = 10 + int32_t(states.size());
        s->specid = "/qv/effects/boom.json";
        s->planet = planetId;
        s->spawn = born;
        s->observability_flags.setWord(0, code);
        s->events.fresh = {{20, AudioVisualEffectEvent::Spawned}, {10, AudioVisualEffectEvent::Spawned}};
        states.push_back(std::move(s));
        effects.push_back(std::make_unique<ClientAudioVisualEffect>(world, *states.back(), at(now)));
        return *effects.back();
    }
    // A job on the pool can leave a completion for the main queue, and that can start more work,
    // so the two are run in turn for a fixed 8 rounds.
    void settle()
    {
        for (int i = 0; i < 8; ++i) {
            pool.run();
            completions.run();
        }
    }

    ClientLogCapture log;
    ky::ThreadSafeTaskQueue completions;
    vorl::NullAudioWrapper audio;
    // Declared after the queue and the audio it points to, so it is destroyed before them.
    client::ClientWorld world{nullptr, &audio};
    client::ArmyState army;
    std::unique_ptr<client::ClientArmy> armyEntity;
    client::PlanetState ps;
    std::unique_ptr<client::ClientPlanet> planet;
    std::vector<std::unique_ptr<client::AudioVisualEffectState>> states;
    std::vector<std::unique_ptr<ClientAudioVisualEffect>> effects;
};

TEST_F(ClientEffects, EventsWaitForTheSpecAndPlayOnlyFullySeenOnAKnownPlanet)
{
    struct Case {
        int32_t planet;
        uint32_t code;
        size_t played;
        bool sound;
    };
    // The low three bits of 12 are 4, the same as for code 4, so both play. Code 2 silences the
    // events but not the spawn sound, while the unknown planet 77 silences both.
    const Case cases[] = {{50, 4, 2, true}, {50, 12, 2, true}, {50, 2, 0, true}, {77, 4, 0, false}};
    for (const Case& c : cases) {
        ClientAudioVisualEffect& e = make(c.planet, 1.0f, 6.25f, c.code);
        EXPECT_EQ(e.pendingEventCount(), 2u);
        settle();
        ASSERT_NE(e.getSpec(), nullptr);
        // Zero even where nothing played: events that may not play once the spec is there are
        // dropped, not kept for later.
        EXPECT_EQ(e.pendingEventCount(), 0u);
        EXPECT_EQ(e.playedEventCount(), c.played) << c.planet << " " << c.code;
        EXPECT_EQ(e.spawnSound() != nullptr, c.sound) << "the spawn sound needs the planet: " << c.planet;
        EXPECT_NEAR(e.lastStartOffset(), 5.0f, 1e-4f) << "5.25 s old";
    }
}

}  // namespace
