/*
 * Fills an effect record from its JSON, the top-level keys first and the "spawned" entry of
 * "events" last, so an "events" value that is no object ends the parse with the other fields
 * already set.
 */
#include "specs/AudioVisualEffectSpec.h"

#include "ky/Json.h"
#include "specs/EventResponseSpec.h"
#include "specs/SpecCallbacks.h"

void AudioVisualEffectSpec::parse(AudioVisualEffectSpec& spec, const ky::Json& json, vorl::SpecLib& lib,
                                  ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    if (json.type() != ky::Json::TYPE_Object)
        return;
    parseReconSpec(spec.recon, json.get("recon"));
    spec.spawn_response = specFromJson<EventResponseSpec>(lib, {}, json.get("spawn_response"), watcher);
    spec.use_celestial_aspect = json.get("use_celestial_aspect").toBool(spec.use_celestial_aspect);
    spec.scale_to_planet = json.get("scale_to_planet").toBool(spec.scale_to_planet);

    ky::Json events = json.get("events");
    if (events.type() != ky::Json::TYPE_Object)
        return;
    // Only "spawned", byte for byte, names an event here.
    for (auto it = events.object_begin(); it != events.object_end(); ++it) {
        if (it->first != "spawned")
            continue;
        // A "spawned" value that is no object removes the entry, while an object whose load gives
        // null leaves the map untouched. As emplace does not replace, a response already stored
        // stays.
        if (it->second.type() != ky::Json::TYPE_Object) {
            spec.events.erase(AudioVisualEffectEvent::Spawned);
            continue;
        }
        if (const EventResponseSpec* response = specFromJson<EventResponseSpec>(lib, {}, it->second, watcher))
            spec.events.emplace(AudioVisualEffectEvent::Spawned, response);
    }
}
