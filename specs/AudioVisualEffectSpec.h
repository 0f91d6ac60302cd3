// AudioVisualEffectSpec: a short-lived sim entity that exists only to be seen
// and heard (an explosion, a flash, a sound at a place), named by ammunition
// as its fire and impact effect. One shared record per path, loaded through
// the spec library; read-only once parsed, from any thread. The event
// responses point into the library, which owns them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "specs/ReconSpec.h"
#include "trelproto/records/SnapshotEnums.h"

namespace ky {
class Json;
}

namespace vorl {
class ChangeWatcher;
class SpecLib;
}  // namespace vorl

struct EventResponseSpec;

// Only the spawned event can be given in a spec; the event enumeration is
// the one the effect's history records.

struct AudioVisualEffectSpec {
    std::string name;  // the effect's debug name; the parse is not handed the path and leaves it empty
    std::map<AudioVisualEffectEvent, const EventResponseSpec*> events;
    const EventResponseSpec* spawn_response = nullptr;
    ReconSpec recon;
    bool use_celestial_aspect = false;
    bool scale_to_planet = false;

    // Reads an object; anything else leaves the record as created. Never
    // throws, logs nothing; `watcher` goes to every event response load.
    static void parse(AudioVisualEffectSpec& spec, const ky::Json& json, vorl::SpecLib& lib,
                      ky::RefNoCount<vorl::ChangeWatcher> watcher);
};
