// client::ClientUnitSpec: the client's view of one unit type. It is the
// sim's UnitSpec read from the same JSON file (with its "base_spec" chain
// merged), plus what the client shows and plays for the unit: its models per
// world layer with their animations and animation tree, audio loops and
// response cues, effect attachment points, the beam drawn under orbital
// units, headlights and lamps, the selection icon, and the strategic icon
// and level-of-detail values.
//
// The spec library creates, parses, shares and frees it (one per path);
// consumers hold plain pointers from a fetch and never write it. Bad values
// are logged and replaced by their defaults; nothing in the client part
// throws.
//
// Threads: parsed on the library's loader thread (a fetch) or on whichever
// thread first asks the library for the path; read by any thread after a
// fetch delivered it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/effects/AnimationWorld.h"
#include "client/units/SpecFetch.h"
#include "client/units/UnitAudioLoop.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "ky/Vec.h"
#include "specs/UnitSpec.h"

namespace ky {
class Json;
class TaskQueue;
}  // namespace ky

namespace vorl {
class ChangeWatcher;
class SpecLib;
class Texture;
}  // namespace vorl

namespace client {

// A voice line of the unit; usesDefault stays true until the spec names one.
struct UnitResponseCue {
    std::string cue;  // audio cue path
    bool usesDefault = true;
};

struct SelectionIconSpec {
    float diameter = 40.0f;
    float inverseThickness = 1.0f;  // 1 / thickness, so 1.0 is a thickness of 1.0
    float verticalOffset = 1.45f;
};

// When an effect attached to the unit plays. Values are the spec's.
enum class FxOffsetType : int32_t {
    None = 0,
    Idle = 1,
    Enabled = 2,
    Energy = 3,
    Build = 4,
    Moving = 5,
    MovingForward = 6,
    Phasing = 7,
};

// One effect attachment point.
struct FxOffset {
    FxOffsetType type = FxOffsetType::None;
    std::string filename;  // effect spec path
    std::string bone;
    ky::Vec3<float> offset{0, 0, 0};
    ky::Quat<float> orientation{0, 0, 0, 1};  // the conjugate of the spec's rotation
    float scale = 1.0f;  // of the effect; the unit's effects read it
};

// The textured beam from the ground below a unit up to it, drawn as a
// two-point beam strip. The defaults are those of a record the unit makes
// itself; a parse overwrites every field but the two colours.
struct OrbitalOffsetSpec {
    std::string effect = "particle_transparent";  // material effect name
    std::string texture = "/qv/effects/textures/particles/path_direction.vexa";
    ky::Vec4<float> colorAtUnit{0, 0, 0, 1};
    ky::Vec4<float> colorAtGround{0, 0, 0, 1};
    float uvFactor = 2.0f;
    float scale = 2.0f;  // the beam's width
    float offsetFromUnit = 1.0f;
    float offsetFromGround = 1.0f;
    bool useTeamColor = false;
    bool enabled = false;
};

// Which viewer sees an orbital offset. Values are the spec's.
enum class OrbitalOffsetView : int32_t { Unselected = 0, Selected = 1, Ally = 2, Enemy = 3, Preview = 4 };

// A projected spot light.
struct HeadlightSpec {
    ky::Ref<vorl::Texture> gobo;  // null without a texture pool or when it failed to load
    ky::Vec3<float> offset{0, 0, 0};
    ky::Quat<float> orientation{0, 0, 0, 1};  // the conjugate of the spec's rotation
    float nearWidth = 1.0f;
    float nearHeight = 1.0f;
    float nearDistance = 1.0f;
    float farDistance = 10.0f;
    ky::Vec4<float> color{1, 1, 1, 1};  // already times the intensity
    bool debug = false;
    std::string bone;
    int32_t shadowResolution = 0;
};

// A point light.
struct LampSpec {
    ky::Vec3<float> offset{0, 0, 0};
    float radius = 0;
    ky::Vec4<float> color{1, 1, 1, 1};  // already times the intensity
    bool debug = false;
    std::string bone;
};

class ClientUnitSpec : public UnitSpec {
public:
    ClientUnitSpec();
    ~ClientUnitSpec() override;

    // The size (max minus min) of the box of the model with the lowest layer
    // key. Without a model to measure (no entry, or that entry's file gave
    // none) it is the spec's own "mesh_bounds".
    ky::Vec3<float> getMeshBounds() const override;

    // The spec library's parse step: the sim's part first, then the
    // client's. Only the sim's part can throw (an unnamed spec).
    void parse(ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
               ky::RefNoCount<vorl::ChangeWatcher> watcher);

    // The spec of `path` from the library, loaded on the calling thread when
    // needed; null when it cannot be loaded.
    static const ClientUnitSpec* get(vorl::SpecLib& lib, ky::StringRange path,
                                     ky::RefNoCount<vorl::ChangeWatcher> watcher = nullptr);

    using FetchCallback = std::function<void(const ClientUnitSpec*)>;
    // Loads on the library's loader queue and calls back on `completions`
    // with the spec, or null when it could not be loaded. Cancelling the
    // fetch before delivery suppresses the callback. `watcher` (may be null)
    // fires at the next change of a file the spec was read from.
    //
    // The client unit, the building preview and the client view's build
    // placement fetch through here. Missing caller: the holodeck.
    static ky::Ref<vorl::SpecFetch> fetchAsync(vorl::SpecLib& lib, ky::StringRange path, FetchCallback callback,
                                               ky::TaskQueue& completions,
                                               ky::RefNoCount<vorl::ChangeWatcher> watcher = nullptr);

    UnitResponseCue selectionResponse;
    UnitResponseCue singleSelectionResponse;
    UnitResponseCue commandResponse;
    SelectionIconSpec selectionIcon;
    // "replaceable_units" is read by the sim's part into replaceable_units:
    // the client part reads the same key into the same set.
    std::map<int32_t, vorl::AnimationComponentSpec> models;  // WorldLayer mask -> model
    std::string animTree;  // path of the animation tree JSON; the last model entry's
    std::map<std::string, UnitAudioLoopSpec> audioLoops;
    std::vector<FxOffset> fxOffsets;
    std::vector<HeadlightSpec> headlights;
    std::vector<LampSpec> lamps;
    std::map<OrbitalOffsetView, OrbitalOffsetSpec> orbitalOffsets;
    bool hasSiName = false;
    std::string siName;  // the strategic icon's name when hasSiName, else the spec's own
    float strategicIconPriority = 0;
    float selectionBiasScale = 0;
    float lodHidePixelSize = 0;
    bool notOrbital = false;
    float hasDeathEffects = 0;  // 0.0 or 1.0
};

// "Idle" ... "Phasing" without regard to case; anything else, or a value
// that is not a string, is logged and gives None.
FxOffsetType parseFxOffsetType(const ky::Json& value);
// "fx_offsets": one entry or a list of them; anything else gives none.
// Also a puppet's effects (client/entities/ClientPuppet.h).
std::vector<FxOffset> parseFxOffsets(const ky::Json& value);

}  // namespace client
