// The parses of the unit's sub-specs and of the transporter and burnable
// specs, and the enumeration readers they use. Each record's keys are one
// table; the rows are in the order the keys are read.
#include <cmath>
#include <stdexcept>
#include <string>

#include "ky/ContentRanges.h"
#include "ky/Json.h"
#include "ky/JsonMath.h"
#include "ky/Log.h"
#include "ky/StringUtil.h"
#include "physics/WorldLayer.h"
#include "specs/ArmorType.h"
#include "specs/AttachableSpec.h"
#include "specs/BurnableSpec.h"
#include "specs/DeathWeaponSpec.h"
#include "specs/EventResponseSpec.h"
#include "specs/FactorySpec.h"
#include "specs/KeyTable.h"
#include "specs/OrdersSpec.h"
#include "specs/PlanetPropertyRestrictions.h"
#include "specs/ScrollingUVSpec.h"
#include "specs/ShieldSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/TeleporterSpec.h"
#include "specs/TransporterSpec.h"
#include "specs/UseableSpec.h"
#include "specs/WreckageSpec.h"
#include "trelproto/records/OrderKind.h"
#include "vorl/resources/CurveSpec.h"

using key_table::Field;
using key_table::readFields;
using key_table::requireObject;

namespace {

// Appends the string elements of an array in order; anything else is skipped.
void appendStrings(const ky::Json& json, std::vector<std::string>& out)
{
    // A value that is not an array adds nothing, and elements already in `out` stay, so a second
    // parse into the same spec would append the list again.
    if (json.type() != ky::Json::TYPE_Array)
        return;
    for (uint64_t i = 0; i < json.size(); ++i)
        if (ky::Json e = json.at(i); e.type() == ky::Json::TYPE_String)
            out.push_back(e.toString());
}

template <class E>
void readEnum(const ky::Json& json, const char* key, const char* def, E& out)
{
    // The default is a word, not an enumerator: it goes through the same lookup as a written
    // value, so it must be a text enumFromText knows. The lookup's result is not passed on to the
    // caller.
    trelproto::enumFromText(json.get(key).toString(def), out);
}

}  // namespace

// --- factory, orders, attachment

void FactorySpec::parse(FactorySpec& spec, const ky::Json& json)
{
    requireObject(json, "FactorySpec");
    // Two tables instead of one, because the string lists and the build stance are read between
    // their rows. Both are static, so they are built on the first parse and only read afterwards.
    static const Field<FactorySpec> kFront[] = {
        {"store_units", &FactorySpec::store_units},
        {"deploy_projectile", &FactorySpec::deploy_projectile},
    };
    static const Field<FactorySpec> kBack[] = {
        {"initial_build_spec", &FactorySpec::initial_build_spec},
        {"hide_deploy_projectile", &FactorySpec::hide_deploy_projectile},
        {"hide_stored_units", &FactorySpec::hide_stored_units},
        {"pass_on_orders", &FactorySpec::pass_on_orders},
    };
    readFields<FactorySpec>(spec, json, kFront);
    appendStrings(json.get("spawn_points"), spec.spawn_points);
    appendStrings(json.get("default_ammo"), spec.default_ammo);
    // Reads just the first row, initial_build_spec; the other three rows follow after the stance.
    // A row inserted at the front of kBack would shift this split.
    readFields<FactorySpec>(spec, json, std::span(kBack).first(1));
    // Only the exact word in any case: "continuous " (trailing space) is Normal.
    std::string stance = json.get("default_build_stance").toString("Normal");
    // The stance is assigned on each parse, whatever the spec held before: "CONTINUOUS" gives
    // Continuous, while a missing key or another word gives Normal without a log line.
    spec.default_build_stance = ky::toLower(stance) == "continuous" ? BuildStance::Continuous : BuildStance::Normal;
    readFields<FactorySpec>(spec, json, std::span(kBack).subspan(1));
}

void OrdersSpec::parse(OrdersSpec& spec, const ky::Json& json)
{
    requireObject(json, "OrdersSpec");
    readEnum(json, "handler_type", "default", spec.handler_type);
}

void AttachableSpec::parse(AttachableSpec& spec, const ky::Json& json)
{
    requireObject(json, "AttachableSpec");
    // The field's present value is passed as the fallback, so the default set by the type survives
    // when the key gives no string.
    spec.default_attach_bone = json.get("default_attach_bone").toString(spec.default_attach_bone.c_str());
    ky::Json offsets = json.get("offsets");
    if (offsets.type() != ky::Json::TYPE_Object)
        return;
    // The member names are free keys rather than a fixed table, so the object is walked. Storing
    // through operator[] lets an entry replace an offset already held under the same name, and the
    // zero vector is the fallback for both the conversion and the content check.
    for (auto m = offsets.object_begin(); m != offsets.object_end(); ++m)
        spec.offsets[m->first] = ky::contentVec3("offsets", ky::jsonToVec3(m->second, ky::Vec3<float>{0, 0, 0}),
                                                 ky::Vec3<float>{0, 0, 0});
}

// Adds bits to `mask` and never clears it, so the caller decides the starting value; a value that
// is not an array leaves it unchanged. A bad element is logged and skipped, and the rest still
// count.
void orderTypeMaskFromJson(const ky::Json& json, uint32_t& mask)
{
    if (json.type() != ky::Json::TYPE_Array)
        return;
    for (uint64_t i = 0; i < json.size(); ++i) {
        ky::Json e = json.at(i);
        if (e.type() != ky::Json::TYPE_String) {
            KY_LOG_FLOOD(Error) << "Invalid order type! Not a string.";
            continue;
        }
        std::string text = e.toString();
        OrderKind kind;
        // `kind` is read only when the lookup succeeds, as it has no value before that. A kind of
        // 3 sets bit 3 and so adds 8 to an empty mask. The remainder keeps the shift below 32,
        // since shifting a 32-bit value further is undefined.
        if (orderKindFromString(text, kind))
            mask |= uint32_t(1) << (uint32_t(kind) % 32);
        else
            KY_LOG_FLOOD(Error) << "Invalid order type! Order type " << text << " not found.";
    }
}

// --- teleporters, useables, event responses

void TeleporterSpec::parse(TeleporterSpec& spec, const ky::Json& json)
{
    requireObject(json, "TeleporterSpec");
    static const Field<TeleporterSpec> kFields[] = {
        {"energy_demand", &TeleporterSpec::energy_demand},
        {"radius", &TeleporterSpec::radius},
    };
    readEnum(json, "type", "land", spec.type);
    readFields<TeleporterSpec>(spec, json, kFields);
}

void MassTeleporterSpec::parse(MassTeleporterSpec& spec, const ky::Json& json)
{
    requireObject(json, "MassTeleporterSpec");
    static const Field<MassTeleporterSpec> kFields[] = {
        {"radius", &MassTeleporterSpec::radius},
        {"phasing_duration", &MassTeleporterSpec::phasing_duration},
        {"phasing_health_frac", &MassTeleporterSpec::phasing_health_frac},
        {"fixup_radius", &MassTeleporterSpec::fixup_radius},
        {"energy_drain", &MassTeleporterSpec::energy_drain},
        {"energy_cost", &MassTeleporterSpec::energy_cost},
        {"unit_cap", &MassTeleporterSpec::unit_cap},
        {"target_types", &MassTeleporterSpec::target_types},
    };
    readFields<MassTeleporterSpec>(spec, json, kFields);
}

bool useableTypeFromString(ky::StringRange text, UseableType& type)
{
    return trelproto::enumFromText(text.view(), type);
}

void UseableSpec::parse(UseableSpec& spec, const ky::Json& json)
{
    requireObject(json, "UseableSpec");
    // The fallback word "null" goes through the same lookup as a written type. The returned flag
    // is not used here, so an unknown word does not stop the parse and the range is still read.
    useableTypeFromString(json.get("type").toString("null"), spec.type);
    spec.range = ky::readContentFloat(json, "range", spec.range);
}

void CameraShakeSpec::parse(CameraShakeSpec& spec, ky::StringRange, const ky::Json& json, vorl::SpecLib& lib,
                            ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    static const Field<CameraShakeSpec> kFields[] = {
        {"duration", &CameraShakeSpec::duration},
        {"min_falloff_dist", &CameraShakeSpec::min_falloff_dist},
        {"max_falloff_dist", &CameraShakeSpec::max_falloff_dist},
        {"interval_variance", &CameraShakeSpec::interval_variance},
    };
    readFields<CameraShakeSpec>(spec, json, kFields);
    // The three curves are specs of their own, not plain values, so each goes through specFromJson
    // instead of the table, with the caller's library and watcher handed down to it.
    spec.interval = specFromJson<vorl::CurveSpec>(lib, "", json.get("interval"), watcher);
    spec.width = specFromJson<vorl::CurveSpec>(lib, "", json.get("width"), watcher);
    spec.height = specFromJson<vorl::CurveSpec>(lib, "", json.get("height"), watcher);
}

void EventResponseSpec::parse(EventResponseSpec& spec, ky::StringRange, const ky::Json& json, vorl::SpecLib& lib,
                              ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    requireObject(json, "EventResponseSpec");
    static const Field<EventResponseSpec> kFields[] = {
        {"audio_cue", &EventResponseSpec::audio_cue},
        {"audio_interplanetary", &EventResponseSpec::audio_interplanetary},
        {"effect_spec", &EventResponseSpec::effect_spec},
        {"effect_scale", &EventResponseSpec::effect_scale},
        {"effect_world_aligned", &EventResponseSpec::effect_world_aligned},
        {"effect_world_scaled", &EventResponseSpec::effect_world_scaled},
    };
    readFields<EventResponseSpec>(spec, json, kFields);
    // Nests one level deeper: this request runs CameraShakeSpec's parse, which in turn requests
    // its three curves through the same library and watcher.
    spec.camera_shake = specFromJson<CameraShakeSpec>(lib, "", json.get("camera_shake"), watcher);
}

// --- wreckage, shield, death weapon, scrolling UV, armour, restrictions

void WreckageSpec::parse(WreckageSpec& spec, const ky::Json& json)
{
    requireObject(json, "WreckageSpec");
    ky::Json types = json.get("collision_types");
    // Without an array the collision types the spec started with stay; with one, the named types
    // are added to them rather than replacing them.
    if (types.type() == ky::Json::TYPE_Array) {
        for (uint64_t i = 0; i < types.size(); ++i) {
            ky::Json e = types.at(i);
            if (e.type() != ky::Json::TYPE_String) {
                KY_LOG_FLOOD(Error) << "Invalid physics type! Not a string.";
                continue;
            }
            std::string text = e.toString();
            // -1 has all bits set, so the value may be merged only after the lookup succeeds;
            // merging it regardless would switch on every type.
            int32_t type = -1;
            if (physicsTypeFromString(type, text, PT_None))
                spec.collision_types |= type;
            else
                KY_LOG_FLOOD(Error) << "Invalid physics type! Type " << text << " not found.";
        }
    }
    spec.remove_ground_cost_stamp = json.get("remove_ground_cost_stamp").toBool(spec.remove_ground_cost_stamp);
}

void ShieldSpec::parse(ShieldSpec& spec, const ky::Json& json)
{
    requireObject(json, "ShieldSpec");
    static const Field<ShieldSpec> kFields[] = {
        {"radius", &ShieldSpec::radius},
        {"energy_demand", &ShieldSpec::energy_demand},
        {"max_health", &ShieldSpec::max_health},
    };
    readFields<ShieldSpec>(spec, json, kFields);
    // Written as a negated comparison so that NaN is caught too: each comparison with NaN is
    // false, so a plain `>` would let it through, while this form replaces it with kMaxRadius.
    if (!(spec.radius <= kMaxRadius))
        spec.radius = kMaxRadius;
}

void DeathWeaponSpec::parse(DeathWeaponSpec& spec, const ky::Json& json)
{
    requireObject(json, "DeathWeaponSpec");
    static const Field<DeathWeaponSpec> kFields[] = {
        {"ground_ammo_spec", &DeathWeaponSpec::ground_ammo_spec},
        {"air_ammo_spec", &DeathWeaponSpec::air_ammo_spec},
        {"air_height_threshold", &DeathWeaponSpec::air_height_threshold},
    };
    readFields<DeathWeaponSpec>(spec, json, kFields);
}

void ScrollingUVSpec::parse(ScrollingUVSpec& spec, const ky::Json& json)
{
    requireObject(json, "ScrollingUVSpec");
    // Left without a value on purpose of the check below: `scroll` is read only when contentNumber
    // reports a number.
    double scroll;
    const bool scrolls = ky::contentNumber(json.get("scroll_rate"), scroll);
    // The written rate is divided by ten, in double before it is narrowed to float: 5 in the JSON
    // is stored as 0.5. An entry that is not a number gives 0, not the spec's previous value.
    spec.scroll_rate = scrolls ? ky::contentFloat("scroll_rate", scroll / 10.0, 0.0f) : 0.0f;
    // The fallback is the fixed value -1, so a missing key overwrites whatever the spec held.
    spec.uv_split = ky::readContentFloat(json, "uv_split", -1.0);
}

bool armorTypeFromString(ky::StringRange text, ArmorType& out)
{
    return trelproto::enumFromText(text.view(), out);
}

bool planetPropertyRestrictionsFromString(ky::StringRange text, int32_t& out)
{
    // Cleared first, so a caller that ignores the returned flag sees 0 after a failure. Empty text
    // counts as success with no flags.
    out = 0;
    if (text.empty())
        return true;
    struct Word {
        const char* name;
        int32_t flag;
    };
    // The names must be lower case: each input word is lowered before the comparison, so a row
    // with a capital letter would never match.
    static const Word kWords[] = {
        {"none", PPR_None},
        {"terrainless", PPR_Terrainless},
        {"metalplanet", PPR_MetalPlanet},
        {"thrustable", PPR_Thrustable},
    };
    // Flags gather in a local and reach `out` only when all words are known. For "terrainless foo"
    // the first word sets its flag here, the second fails, and the caller gets false with 0 rather
    // than half a result.
    int32_t flags = 0;
    for (const std::string& word : ky::split(text, ' ')) {
        std::string lower = ky::toLower(word);
        const Word* found = nullptr;
        for (const Word& w : kWords)
            if (lower == w.name)
                found = &w;
        if (!found) {
            KY_LOG_FLOOD(Error) << "planetPropertyRestrictionsFromString encountered unknown value [" << word << "]";
            return false;
        }
        // Merged with OR, so neither the order of the words nor a repeated word changes the
        // result.
        flags |= found->flag;
    }
    out = flags;
    return true;
}

// --- transporter, transportable, burnable

void TransporterSpec::parse(TransporterSpec& spec, ky::StringRange, const ky::Json& json)
{
    requireObject(json, "TransporterSpec");
    static const Field<TransporterSpec> kFields[] = {
        {"capacity", &TransporterSpec::capacity},
        {"load_range", &TransporterSpec::load_range},
        {"chase_range", &TransporterSpec::chase_range},
        {"transportable_unit_types", &TransporterSpec::transportable_unit_types},
        {"transporter_attach_bone", &TransporterSpec::transporter_attach_bone},
        {"transportable_attach_offset", &TransporterSpec::transportable_attach_offset},
    };
    readFields<TransporterSpec>(spec, json, kFields);
    ky::Json layers = json.get("transportable_layers");
    // No array and an empty array mean opposite things: without one the mask is -1, all bits set,
    // so no layer is ruled out, while an empty array leaves 0, no layer at all. The return skips
    // nothing else only because the layers are read last; a key added below the loop would be
    // missed here.
    if (layers.type() != ky::Json::TYPE_Array) {
        spec.transportable_layers = -1;
        return;
    }
    spec.transportable_layers = 0;
    for (uint64_t i = 0; i < layers.size(); ++i) {
        // Reset for each element, so a layer found for one cannot be merged again in place of the
        // next. An element that is not a string is looked up as "null".
        int32_t layer = 0;
        worldLayerFromString(layer, layers.at(i).toString("null"), 0);
        spec.transportable_layers |= layer;
    }
}

void TransportableSpec::parse(TransportableSpec& spec, ky::StringRange, const ky::Json& json)
{
    requireObject(json, "TransportableSpec");
    // The size already in the spec is the fallback handed to the conversion.
    spec.size = key_table::toInt32(json.get("size"), spec.size);
}

void BurnableSpec::parse(BurnableSpec& spec, ky::StringRange, const ky::Json& json)
{
    // Where the other record parses call requireObject, this one returns quietly, so a value that
    // is not an object leaves the spec's defaults as they are.
    if (json.type() != ky::Json::TYPE_Object)
        return;
    static const Field<BurnableSpec> kFields[] = {
        {"resistance", &BurnableSpec::resistance},
        {"burn_duration", &BurnableSpec::burn_duration},
        {"damage", &BurnableSpec::damage},
        {"damage_radius", &BurnableSpec::damage_radius},
        {"spread_chance", &BurnableSpec::spread_chance},
    };
    readFields<BurnableSpec>(spec, json, kFields);
}
