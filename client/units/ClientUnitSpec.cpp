/*
 * Turns a unit's JSON into a ClientUnitSpec for a library that handles specs as untyped memory.
 * get and fetchAsync hand it the same three callbacks to create, parse and free the object, so
 * both routes build it alike. ClientUnitSpec::parse runs the UnitSpec parse first and then adds
 * what the client draws and plays: models, sounds, effects, beam offsets, headlights and lamps.
 * Most absent or mistyped values fall back to defaults instead of failing the parse.
 */
#include "client/units/ClientUnitSpec.h"

#include <cmath>
#include <cstring>
#include <new>

#include "client/effects/JsonConversions.h"
#include "client/units/UnitVexaMemo.h"
#include "ky/Color.h"
#include "ky/Json.h"
#include "ky/JsonMath.h"
#include "ky/Log.h"
#include "physics/WorldLayer.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"

namespace client {

namespace {

// Used by parseHeadlight when the entry has no string under "gobo".
constexpr const char* kDefaultGobo = "/qv/effects/textures/gobo/spotlight_gobo.vexa";

// The library's callbacks. The object starts zero-filled, so that a field the
// constructor does not name reads 0 whatever its type's own default.
void* newClientUnitSpec()
{
    // Raw storage from the global operator new, so that it can be filled before the constructor
    // runs. Filling it afterwards would wipe the members just built. freeClientUnitSpec gives it
    // back with a plain delete.
    void* memory = ::operator new(sizeof(ClientUnitSpec));
    std::memset(memory, 0, sizeof(ClientUnitSpec));
    return new (memory) ClientUnitSpec();
}

// Gives the member function the untyped signature the library calls. The pointer must be one that
// newClientUnitSpec returned.
void parseClientUnitSpec(void* spec, ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
                         ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    static_cast<ClientUnitSpec*>(spec)->parse(path, json, lib, watcher);
}

void freeClientUnitSpec(void* spec)
{
    if (spec)
        delete static_cast<ClientUnitSpec*>(spec);
}

// The size test turns a prefix match into equality. Without it "Moving_Forward" would match
// "Moving", which stands earlier in the list of effect types.
bool sameNoCase(ky::StringRange a, ky::StringRange b) { return a.size() == b.size() && a.startsWithNoCase(b); }

// An object stands for a one-element list.
ky::Json asList(const ky::Json& value)
{
    // Arrays pass through unchanged, and so does any other type, including a missing value.
    // Callers therefore still check for an array afterwards.
    if (value.type() != ky::Json::TYPE_Object)
        return value;
    ky::Json list = ky::Json::makeArray();
    list.push_back(value);
    return list;
}

// Intensity scales alpha along with the colour: (1, 0.5, 0, 1) at intensity 4 gives (4, 2, 0, 4).
// A missing colour counts as white and a missing intensity as 1.
ky::Vec4<float> colorTimes(const ky::Json& color, const ky::Json& intensity)
{
    const ky::Color c = ky::jsonToColor(color, ky::Color{1, 1, 1, 1});
    const float k = float(intensity.toNumber(1.0));
    return {c.r * k, c.g * k, c.b * k, c.a * k};
}

// The conjugate of a unit quaternion is its inverse, so the stored value undoes the rotation
// written in the JSON. headlightTransform multiplies it into a world-to-view matrix, where the
// inverse is the form needed.
ky::Quat<float> orientationOf(const ky::Json& value)
{
    return ky::readJsonRotation(value, ky::Quat<float>{0, 0, 0, 1}).conjugate();
}

ky::Vec4<float> readColor4(const ky::Json& array)
{
    return {float(array.at(0).toNumber(1.0)), float(array.at(1).toNumber(1.0)), float(array.at(2).toNumber(1.0)),
            float(array.at(3).toNumber(1.0))};
}

// The index of a name is cast to OrbitalOffsetView, so the order must follow that enum, and the
// loop in parseOrbitalOffset must cover as many names.
constexpr const char* kViewNames[] = {"Unselected", "Selected", "Ally", "Enemy", "Preview"};

// Reads one entry and stores a copy for each view named in "view_type", a string of names
// separated by spaces. Names that match no view are passed over without a message.
void parseOrbitalOffset(ClientUnitSpec& spec, const ky::Json& e)
{
    OrbitalOffsetSpec o;
    o.enabled = e.get("enabled").toBool(false);
    o.effect = e.get("effect").toString("null");
    o.texture = e.get("texture").toString("null");
    o.uvFactor = float(e.get("uv_factor").toNumber(0));
    o.scale = float(e.get("scale").toNumber(0));
    o.offsetFromUnit = float(e.get("offset_from_unit").toNumber(0));
    o.offsetFromGround = float(e.get("offset_from_ground").toNumber(0));
    o.useTeamColor = e.get("use_team_color").toBool(false);
    // Without an array the colour keeps the default of OrbitalOffsetSpec.
    if (ky::Json c = e.get("color_at_ground"); c.type() == ky::Json::TYPE_Array)
        o.colorAtGround = readColor4(c);
    if (ky::Json c = e.get("color_at_unit"); c.type() == ky::Json::TYPE_Array)
        o.colorAtUnit = readColor4(c);
    const ky::Json views = e.get("view_type");
    // An entry that names no view could never be looked up, so it is dropped.
    if (views.type() != ky::Json::TYPE_String)
        return;
    const std::string text = views.toString();
    size_t at = 0;
    // "Ally Enemy" has 10 characters: the first word ends at 4, the second runs from 5 to 10, and
    // at = 11 ends the loop. Doubled or trailing spaces give empty words, which match no name.
    while (at <= text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const ky::StringRange word(text.data() + at, end - at);
        for (int32_t v = 0; v < 5; ++v)
            if (sameNoCase(word, kViewNames[v]))
                spec.orbitalOffsets.emplace(OrbitalOffsetView(v), o);  // the first entry for a view stays
        at = end + 1;
    }
}

// Reads one headlight. Without a texture pool the gobo is left unset, while the rest is still
// read. The near and far values shape the frustum in headlightTransform.
HeadlightSpec parseHeadlight(const ky::Json& e, vorl::TexturePool* pool)
{
    HeadlightSpec h;
    if (pool) {
        const ky::Json gobo = e.get("gobo");
        h.gobo = pool->getTexture(gobo.type() == ky::Json::TYPE_String ? gobo.toString() : std::string(kDefaultGobo));
    }
    h.offset = ky::jsonToVec3(e.get("offset"), {0, 0, 0});
    h.orientation = orientationOf(e.get("orientation"));
    h.nearWidth = float(e.get("near_width").toNumber(1.0));
    h.nearHeight = float(e.get("near_height").toNumber(1.0));
    h.nearDistance = float(e.get("near_distance").toNumber(1.0));
    h.farDistance = float(e.get("far_distance").toNumber(10.0));
    h.color = colorTimes(e.get("color"), e.get("intensity"));
    h.debug = e.get("debug").toBool(false);
    // A missing bone is stored as the text "null", not as an empty string. The lookup in
    // updateLightingPostAnim then finds no such bone in the skeleton and uses the unit's own
    // transform.
    h.bone = e.get("bone").toString("null");
    // Truncated toward zero; a value outside 32 bits (or NaN) is no size.
    const double r = e.get("shadow_resolution").toNumber(0);
    // The range is tested before the cast because converting a double that does not fit in an
    // int32_t is undefined in C++. 512.9 becomes 512 and 3e9 becomes 0, which rebuildLights takes
    // as no shadow.
    h.shadowResolution = std::isfinite(r) && std::fabs(r) < 2147483648.0 ? int32_t(r) : 0;
    return h;
}

// A lamp has a position and a radius but no direction, so unlike a headlight it reads no
// orientation, frustum or gobo.
LampSpec parseLamp(const ky::Json& e)
{
    LampSpec l;
    l.offset = ky::jsonToVec3(e.get("offset"), {0, 0, 0});
    l.radius = float(e.get("radius").toNumber(0));
    l.color = colorTimes(e.get("color"), e.get("intensity"));
    l.debug = e.get("debug").toBool(false);
    l.bone = e.get("bone").toString("null");
    return l;
}

}  // namespace

// Accepts a list or a single object; anything else gives an empty list. Entries keep their order,
// and one with an unknown type is kept as FxOffsetType::None.
std::vector<FxOffset> parseFxOffsets(const ky::Json& value)
{
    std::vector<FxOffset> list;
    const ky::Json entries = asList(value);
    if (entries.type() != ky::Json::TYPE_Array)
        return list;
    for (uint64_t i = 0; i < entries.size(); ++i) {
        const ky::Json e = entries.at(i);
        FxOffset fx;
        fx.type = parseFxOffsetType(e.get("type"));
        fx.filename = e.get("filename").toString("null");
        fx.bone = e.get("bone").toString("null");
        fx.offset = ky::jsonToVec3(e.get("offset"), {0, 0, 0});
        fx.orientation = orientationOf(e.get("orientation"));
        fx.scale = float(e.get("scale").toNumber(1.0));
        list.push_back(std::move(fx));
    }
    return list;
}

// Matches the name without regard to case. A wrong type or an unknown name is logged and gives
// None, so one bad entry does not stop the rest of the spec.
FxOffsetType parseFxOffsetType(const ky::Json& value)
{
    if (value.type() != ky::Json::TYPE_String) {
        KY_LOG(Error) << "Unknown type (" << value.type() << ") for fx offset type, must be TYPE_String";
        return FxOffsetType::None;
    }
    static constexpr const char* kNames[] = {"Idle", "Enabled", "Energy", "Build", "Moving", "Moving_Forward",
                                             "Phasing"};
    const std::string text = value.toString();
    for (int32_t i = 0; i < 7; ++i)
        if (sameNoCase(text, kNames[i]))
            return FxOffsetType(i + 1);
    KY_LOG(Error) << "Unknown value (" << text << ") for fx offset type";
    return FxOffsetType::None;
}

ClientUnitSpec::ClientUnitSpec() = default;
ClientUnitSpec::~ClientUnitSpec() = default;

// Returns the extents of the box, not its corners: -2 to 3 along an axis gives 5. Only the first
// entry of models is measured; if there is none or its box is empty, the UnitSpec answer is used.
ky::Vec3<float> ClientUnitSpec::getMeshBounds() const
{
    if (!models.empty()) {
        const vorl::AnimationComponentSpec& m = models.begin()->second;
        // An entry whose file gave no model keeps its empty box (min above max).
        if (m.boundsMin[0] <= m.boundsMax[0])
            return {m.boundsMax[0] - m.boundsMin[0], m.boundsMax[1] - m.boundsMin[1], m.boundsMax[2] - m.boundsMin[2]};
    }
    return UnitSpec::getMeshBounds();
}

void ClientUnitSpec::parse(ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
                           ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    // This must come first: the steps below read model, spawn_layers and unit_types, which nothing
    // else in this function fills.
    UnitSpec::parse(*this, path, json, lib, watcher);
    vorl::TexturePool* pool = lib.texturePool();
    {
        // One memo serves all models of the unit, and the enclosing block ends its life before the
        // rest of the spec is read.
        UnitVexaMemo memo(lib.textureFactory(), lib.meshFactory(), pool, lib.resourceSystem());

        // A single model object applies to the layers the unit spawns in, while each entry of a
        // list names its own layer.
        if (model.type() == ky::Json::TYPE_Object) {
            parseUnitModel(*this, model, lib, watcher, memo, spawn_layers, pool);
        } else if (model.type() == ky::Json::TYPE_Array) {
            for (uint64_t i = 0; i < model.size(); ++i) {
                const ky::Json entry = model.at(i);
                int32_t layer = WL_Invalid;
                // "null", empty and unknown names give no layer (0).
                if (!worldLayerFromString(layer, entry.get("layer").toString("null"), WL_Invalid))
                    layer = WL_Invalid;
                parseUnitModel(*this, entry, lib, watcher, memo, layer, pool);
            }
        }
    }

    if (ky::Json r = json.get("replaceable_units"); r.type() == ky::Json::TYPE_Array)
        for (uint64_t i = 0; i < r.size(); ++i)
            replaceable_units.insert(r.at(i).toString("null"));

    if (ky::Json audio = json.get("audio"); audio.type() == ky::Json::TYPE_Object) {
        if (ky::Json loops = audio.get("loops"); loops.type() == ky::Json::TYPE_Object)
            parseUnitAudioLoops(loops, path, audioLoops);
        // A response changes only if its key holds an object. usesDefault is then cleared even
        // when the object has no "cue", in which case the cue text it had is kept.
        for (auto [key, cue] : {std::pair{"selection_response", &selectionResponse},
                                std::pair{"sing_selection_response", &singleSelectionResponse},
                                std::pair{"command_response", &commandResponse}})
            if (ky::Json r = audio.get(key); r.type() == ky::Json::TYPE_Object) {
                cue->usesDefault = false;
                cue->cue = r.get("cue").toString(cue->cue.c_str());
            }
    }

    if (ky::Json icon = json.get("selection_icon"); icon.type() == ky::Json::TYPE_Object) {
        selectionIcon.diameter = float(icon.get("diameter").toNumber(selectionIcon.diameter));
        // The JSON gives a thickness but its inverse is stored, so the default is inverted back
        // first. A thickness of 4 is stored as 0.25, and 0 is stored as 1 to avoid dividing by
        // zero.
        const float thickness = float(icon.get("thickness").toNumber(1.0 / selectionIcon.inverseThickness));
        selectionIcon.inverseThickness = thickness == 0 ? 1.0f : 1.0f / thickness;
        selectionIcon.verticalOffset = float(icon.get("vertical_offset").toNumber(selectionIcon.verticalOffset));
    }

    fxOffsets = parseFxOffsets(json.get("fx_offsets"));

    {
        // One object or a list of them. As the first entry for a view stays, the order in the list
        // is also the order of precedence.
        const ky::Json offsets = json.get("orbital_offset");
        if (offsets.type() == ky::Json::TYPE_Object)
            parseOrbitalOffset(*this, offsets);
        else if (offsets.type() == ky::Json::TYPE_Array)
            for (uint64_t i = 0; i < offsets.size(); ++i)
                parseOrbitalOffset(*this, offsets.at(i));
    }

    // The list is sized to the JSON, so light j of a unit belongs to entry j. A missing or
    // mistyped value empties it.
    if (ky::Json list = asList(json.get("headlights")); list.type() == ky::Json::TYPE_Array) {
        headlights.resize(list.size());
        for (uint64_t i = 0; i < list.size(); ++i)
            headlights[i] = parseHeadlight(list.at(i), pool);
    } else {
        headlights.clear();
    }
    if (ky::Json list = asList(json.get("lamps")); list.type() == ky::Json::TYPE_Array) {
        lamps.resize(list.size());
        for (uint64_t i = 0; i < list.size(); ++i)
            lamps[i] = parseLamp(list.at(i));
    } else {
        lamps.clear();
    }

    // The flag tells a missing name from one that is present but not a string; the latter is
    // stored as "null".
    hasSiName = json.has("si_name");
    if (hasSiName)
        siName = json.get("si_name").toString("null");

    // Absence is only worth a warning, since the next statement supplies 1.
    if (!json.has("strategic_icon_priority"))
        KY_LOG(Warn) << "UnitSpec[" << path.view() << "] does not have a strategic_icon_priority set!";
    strategicIconPriority = float(json.get("strategic_icon_priority").toNumber(1.0));
    selectionBiasScale = float(json.get("selection_bais_scale").toNumber(5.0));
    lodHidePixelSize = float(json.get("lod_hide_pixelsize").toNumber(32.0));
    hasDeathEffects = json.get("has_death_effects").toBool(false) ? 1.0f : 0.0f;
    // Derived from the unit types the UnitSpec parse filled in, not from a JSON key of its own.
    notOrbital = !unit_types.contains(UnitType::Orbital);
}

// The cast back from the library's untyped result relies on the typeid and the callbacks passed
// with it all belonging to ClientUnitSpec.
const ClientUnitSpec* ClientUnitSpec::get(vorl::SpecLib& lib, ky::StringRange path,
                                          ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    return static_cast<const ClientUnitSpec*>(lib.get(path, typeid(ClientUnitSpec), &newClientUnitSpec,
                                                      &parseClientUnitSpec, &freeClientUnitSpec, watcher));
}

// The path is copied into a string, because a StringRange does not own its characters and the
// fetch can outlive this call. The callback is moved in along with the queue for completions,
// which the caller must keep alive.
ky::Ref<vorl::SpecFetch> ClientUnitSpec::fetchAsync(vorl::SpecLib& lib, ky::StringRange path, FetchCallback callback,
                                                    ky::TaskQueue& completions,
                                                    ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    return vorl::SpecFetchImpl<ClientUnitSpec>::start(lib, path.toString(), &newClientUnitSpec, &parseClientUnitSpec,
                                                      &freeClientUnitSpec, std::move(callback), completions,
                                                      watcher);
}

}  // namespace client
