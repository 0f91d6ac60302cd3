/*
 * Checks how an effect spec reads its JSON: the event map, the spawn response and the loosely
 * typed flags. The fixture saves each text under a path of its own and loads it, and the checks
 * then look at fields, pointers and the captured log.
 */
#include <gtest/gtest.h>

#include <string>

#include "vorl/tests/SpecTestUtil.h"
#include "ky/Json.h"
#include "specs/AudioVisualEffectSpec.h"
#include "specs/EventResponseSpec.h"
#include "specs/SpecCallbacks.h"

namespace {

struct AudioVisualEffectSpecTest : spec_test::SpecFixture {
    AudioVisualEffectSpec* effect(const std::string& json)
    {
        // Loads of one path share one object, as the pointer check on spawn_response shows, so the
        // counter keeps each text from meeting an earlier spec.
        std::string path = "/qv/fx/e" + std::to_string(n++) + ".json";
        write(path, json);
        log.lines.clear();
        return loadSpec<AudioVisualEffectSpec>(*lib, path, nullptr);
    }
    int n = 0;
};

TEST_F(AudioVisualEffectSpecTest, KeysAndEvents)
{
    AudioVisualEffectSpec* initial = effect("[1, 2]");
    ASSERT_TRUE(initial);
    EXPECT_TRUE(initial->events.empty());
    EXPECT_FALSE(initial->spawn_response || initial->use_celestial_aspect || initial->scale_to_planet);
    EXPECT_EQ(initial->recon.observable.sphere_radius, 5.0f);
    EXPECT_EQ(initial->name, "");

    write("/qv/fx/boom_response.json", R"({"audio_cue": "/qv/sounds/boom"})");
    AudioVisualEffectSpec* e = effect(R"({"spawn_response": "/qv/fx/boom_response.json", "scale_to_planet": 1,
        "use_celestial_aspect": "", "recon": {"observable": {"always_visible": true}},
        "events": {"spawned": {"audio_cue": "/qv/sounds/spawn"}, "died": {"audio_cue": "/qv/sounds/died"},
                   "Spawned": {"audio_cue": "/qv/sounds/other"}}})");
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->spawn_response);
    EXPECT_EQ(e->spawn_response, loadSpec<EventResponseSpec>(*lib, "/qv/fx/boom_response.json", nullptr));
    EXPECT_TRUE(e->scale_to_planet);
    EXPECT_FALSE(e->use_celestial_aspect);
    EXPECT_TRUE(e->recon.observable.always_visible);
    // Three keys give one entry: "died" is dropped, and the capitalised "Spawned" neither adds an
    // entry nor replaces the cue of "spawned".
    ASSERT_EQ(e->events.size(), 1u);
    EXPECT_EQ(e->events.at(AudioVisualEffectEvent::Spawned)->audio_cue, "/qv/sounds/spawn");

    // Of two equal keys the later decides, even when its value, 3, is no response: the event ends
    // up without an entry.
    AudioVisualEffectSpec* cleared = effect(R"({"events": {"spawned": {"audio_cue": "a"}, "spawned": 3}})");
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->events.empty());
    AudioVisualEffectSpec* notObject = effect(R"({"events": ["spawned"], "spawn_response": {"audio_cue": "b"}})");
    ASSERT_TRUE(notObject);
    EXPECT_TRUE(notObject->events.empty());
    ASSERT_TRUE(notObject->spawn_response);
    EXPECT_EQ(notObject->spawn_response->audio_cue, "b");
    EXPECT_TRUE(log.lines.empty()) << log.all();
}

}  // namespace
