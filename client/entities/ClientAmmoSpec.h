// client::ClientAmmoSpec: the client's form of one ammunition file, the
// sim's AmmoSpec read from the same JSON (so its events, effects and sounds
// are the sim's own) plus what only the client draws: the render model of
// the "model" entry with its skeleton and bounds, the strategic-icon switch
// and the optional icon name ("si_name").
//
// The spec library creates, parses, shares and frees it (one per path);
// beams and projectiles hold plain pointers from a fetch and never write it.
// A missing or empty "filename" leaves the model empty: the holders then
// show no mesh but still play their effects, sounds and icons.
//
// Threads: parsed on the library's loader thread; read by any thread after
// a fetch delivered it.
#pragma once

#include <functional>
#include <limits>
#include <string>

#include "client/effects/RenderWorld.h"
#include "client/units/SpecFetch.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "specs/AmmoSpec.h"
#include "vorl/resources/VexaRecords.h"

namespace ky {
class Json;
class TaskQueue;
}  // namespace ky

namespace vorl {
class ChangeWatcher;
class SpecLib;
}  // namespace vorl

namespace client {

class ClientAmmoSpec : public AmmoSpec {
public:
    // The sim's part first, then the client's. Only the sim's part throws
    // (an unnamed spec).
    void parse(ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
               ky::RefNoCount<vorl::ChangeWatcher> watcher);

    // The spec of `path` from the library, loaded on the calling thread when
    // needed; null when it cannot be loaded.
    static const ClientAmmoSpec* get(vorl::SpecLib& lib, ky::StringRange path,
                                     ky::RefNoCount<vorl::ChangeWatcher> watcher = nullptr);

    using FetchCallback = std::function<void(const ClientAmmoSpec*)>;
    // Loads on the library's loader queue and calls back on `completions`
    // with the spec, or null; a cancelled fetch never calls back.
    static ky::Ref<vorl::SpecFetch> fetchAsync(vorl::SpecLib& lib, ky::StringRange path, FetchCallback callback,
                                               ky::TaskQueue& completions,
                                               ky::RefNoCount<vorl::ChangeWatcher> watcher);

    // The model's parts (empty without one) and its skeleton (null without
    // one); the box is empty (min above max) until a model is read.
    vorl::RenderComponentSpec model;
    ky::Ref<vorl::AnimSkeleton> skeleton;
    float boundsMin[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::infinity()};
    float boundsMax[3] = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
    bool showStrategicIcon = false;
    bool hasIconName = false;
    std::string iconName;  // the interface's "sicon_override" when hasIconName
};

}  // namespace client
