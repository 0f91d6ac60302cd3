// EventResponseSpec: what a unit shows and plays when one of its events
// happens (one per event under the unit spec's "events"), with
// CameraShakeSpec, the shake of the view it may start. Read by the sim's
// unit events and the client's effects.
#pragma once

#include <string>

#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace ky {
class Json;
}

namespace vorl {
class ChangeWatcher;
class SpecLib;
struct CurveSpec;
}  // namespace vorl

struct CameraShakeSpec {
    float duration = 0;           // seconds
    float min_falloff_dist = 0;   // world units
    float max_falloff_dist = 0;   // world units
    float interval_variance = 0;  // seconds
    // Owned by the spec library; null when absent or failed to load.
    vorl::CurveSpec* interval = nullptr;
    vorl::CurveSpec* width = nullptr;
    vorl::CurveSpec* height = nullptr;

    // Does not require an object: any other value reads every key as missing.
    // The watcher is handed on to the curves, so their files reload the owner.
    static void parse(CameraShakeSpec& spec, ky::StringRange name, const ky::Json& json, vorl::SpecLib& lib,
                      ky::RefNoCount<vorl::ChangeWatcher> watcher);
};

struct EventResponseSpec {
    std::string audio_cue = "null";
    bool audio_interplanetary = false;
    std::string effect_spec = "null";  // audio-visual effect spec path
    float effect_scale = 1.0f;
    bool effect_world_aligned = true;
    bool effect_world_scaled = false;
    CameraShakeSpec* camera_shake = nullptr;  // owned by the spec library

    // Throws std::runtime_error for anything but an object.
    static void parse(EventResponseSpec& spec, ky::StringRange name, const ky::Json& json, vorl::SpecLib& lib,
                      ky::RefNoCount<vorl::ChangeWatcher> watcher);
};
