// vorl::audio::AudioProject: the sound project the back end loads
// ("/qv/audio/QV.fev"): the events that cue names address, the categories
// (volume groups) they play in and the reverb presets of the whole mix. A
// JSON document of our own:
//
//   {
//     "qv_audio_project": 1,                      // the format's version
//     "categories": [                             // parents before children
//       {"path": "master", "volume": 1.0},        // "master" is the whole mix
//       {"path": "SFX"},                          // under master
//       {"path": "SFX/Ingame/battle_sounds"}      // under "SFX/Ingame"
//     ],
//     "reverbs": {
//       "QV_generic_verb": {"wet": 0.12, "decay": 1.4, "damping": 0.4}
//     },
//     "events": [
//       {"path": "/SE/UI/click",                  // the cue name
//        "sound": "sounds/click.wav",             // WAV or Ogg Vorbis, under the project's folder
//        "category": "SFX/UI",                    // default "master"
//        "volume": 0.8,                           // linear, default 1
//        "loop": false, "3d": false,              // defaults false
//        "min_distance": 10, "max_distance": 2000,// 3D attenuation, in game units
//        "max_playbacks": 8,                      // instances playing at once, default 16
//        "parameters": {                          // names setParam and keyOff take
//          "volume": {"affects": "volume", "min": 0, "max": 1, "default": 1},
//          "sustain": {"affects": "sustain"}      // keyOff ends the loop: the sound plays out
//        }}
//     ]
//   }
//
// A category's parent is its path up to the last "/" (a missing parent is
// made, at volume 1); top-level categories lie under "master". Malformed
// entries are logged and left out; an event whose sound does not decode is
// left out too, so its cue plays nothing.
//
// Threads: loaded once, then only read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/audio/SoundData.h"
#include "ky/Ref.h"

namespace vorl::audio {

// Mode flags of events and sounds (the event property 14, "mode").
inline constexpr uint32_t kModeLoop = 0x2;
inline constexpr uint32_t kMode3D = 0x10;
inline constexpr uint32_t kModeStream = 0x80;
inline constexpr uint32_t kModeOpenMemory = 0x800;

struct EventParameter {
    enum Affects { Nothing, Volume, Sustain };
    Affects affects = Nothing;
    float min = 0, max = 1, initial = 1;
};

struct EventDescription {
    std::string path;
    ky::Ref<SoundData> sound;
    std::string category = "master";
    float volume = 1;
    bool loop = false;
    bool is3D = false;
    float minDistance = 1, maxDistance = 10000;
    int32_t maxPlaybacks = 16;
    std::map<std::string, EventParameter> parameters;

    uint32_t mode() const { return (loop ? kModeLoop : 0) | (is3D ? kMode3D : 0); }
};

struct CategoryDescription {
    std::string path;
    std::string parent;  // empty for "master"
    float volume = 1;
};

struct ReverbPreset {
    float wet = 0.1f, decaySeconds = 1.5f, damping = 0.5f;
};

struct AudioProject {
    std::vector<CategoryDescription> categories;  // parents before children; "master" first
    std::map<std::string, EventDescription> events;
    std::map<std::string, ReverbPreset> reverbs;
};

// Reads `file` in the native folder `mediaPath` (which ends with a
// separator) and the sounds it names. False, with `error`, when the file
// cannot be read or is not a project at all.
bool loadAudioProject(const std::string& mediaPath, const std::string& file, AudioProject& project,
                      std::string& error);
// The same from a document's text; sounds are read with `readSound`
// (relative path -> file bytes; false when missing).
bool parseAudioProject(const std::string& text, const std::function<bool(const std::string&, std::string&)>& readSound,
                       AudioProject& project, std::string& error);

}  // namespace vorl::audio
