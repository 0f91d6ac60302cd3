/*
 * Turns the JSON of one ammo spec into an AmmoSpec and judges whether the result is usable. parse
 * takes the spec's id from its name and then hands the JSON to the kFields table, where each entry
 * reads one key, either through a shared field helper or through a small reader of its own. Nested
 * specs such as stages, event responses and damage volumes load through the library and watcher
 * carried in the Context. isComplete works on the filled spec without changing it, so it is
 * meaningful after parse, and it covers combinations of values that no single field reader can
 * judge.
 */
#include "specs/AmmoSpec.h"

#include <stdexcept>

#include "ky/ContentRanges.h"
#include "ky/JsonMath.h"
#include "ky/Log.h"
#include "physics/WorldLayer.h"
#include "specs/AttachableSpec.h"
#include "specs/DamageVolumeSpec.h"
#include "specs/EventResponseSpec.h"
#include "specs/KeyTable.h"
#include "specs/PlanetWeaponSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/StageSpec.h"
#include "specs/TransporterSpec.h"

namespace {

using namespace key_table;

// A key that is missing and a key set to null count as the same thing for the readers below.
bool present(const ky::Json& value) { return !value.isNull(); }

// `def` is the text looked up when the key gives no string, so a missing key goes through the same
// name lookup as a written one. interplanetary_type passes its own name for that case.
template <class E>
void readEnum(const ky::Json& json, const char* key, E& out, const char* def = "null")
{
    trelproto::enumFromText(json.get(key).toString(def), out);
}

// Stored unchanged, payload shared, when present and not null.
void readJson(const ky::Json& json, const char* key, ky::Json& out)
{
    ky::Json value = json.get(key);
    if (present(value))
        out = value;
}

// Writes `out` in either case, unlike readJson: a missing or null key replaces whatever the member
// held with the placeholder.
void readShownText(const ky::Json& json, const char* key, std::string& out, const char* missing)
{
    ky::Json value = json.get(key);
    out = present(value) ? value.toString() : std::string(missing);
}

void readImpactDecals(AmmoSpec& spec, const ky::Json& json, const Context&)
{
    ky::Json decals = json.get("impact_decals");
    if (decals.type() != ky::Json::TYPE_Array)
        return;
    for (uint64_t i = 0; i < decals.size(); ++i) {
        ky::Json decal = decals.at(i);
        // A bad entry costs just itself: ["a", 5, "b"] logs once and appends "a" and "b".
        if (decal.type() == ky::Json::TYPE_String)
            spec.impact_decals.push_back(decal.toString());
        else
            KY_LOG_FLOOD(Error) << "Invalid impact decal! Not a string.";
    }
}

// Members in order; a name the armour reader refuses is logged there and
// skipped, and the first member of an armour type wins.
void readArmorDamageMap(AmmoSpec& spec, const ky::Json& json, const Context&)
{
    ky::Json map = json.get("armor_damage_map");
    if (map.type() != ky::Json::TYPE_Object)
        return;
    for (auto it = map.object_begin(); it != map.object_end(); ++it) {
        ArmorType type;
        double d;
        if (armorTypeFromString(it->first, type)) {
            // `d` has no value until contentNumber succeeds, so the next line may read it only
            // when `number` is true.
            const bool number = ky::contentNumber(it->second, d);
            // A value that is not a number still makes an entry, with 0. As emplace never
            // replaces, that 0 also holds the armour type's place against a later member naming
            // the same type.
            spec.armor_damage_map.emplace(type, number ? ky::contentFloat("armor_damage_map", d, 0.0f) : 0.0f);
        }
    }
}

// An object loads as an anonymous event response, kept unless the event has
// one already; any other value removes the event's entry.
void readEvents(AmmoSpec& spec, const ky::Json& json, const Context& c)
{
    ky::Json events = json.get("events");
    // A missing key is normal and passes silently; the log line below is for a value of the wrong
    // type.
    if (events.isNull())
        return;
    if (events.type() != ky::Json::TYPE_Object) {
        KY_LOG_FLOOD(Error) << spec.id << ": ignoring events, not an object";
        return;
    }
    for (auto it = events.object_begin(); it != events.object_end(); ++it) {
        AmmoEvent event;
        if (!ammoEventFromString(it->first, event))
            continue;
        if (it->second.type() != ky::Json::TYPE_Object) {
            // {"some_event": null} therefore clears an entry the spec already holds for that
            // event, while an unknown event name has been skipped above.
            spec.events.erase(event);
            continue;
        }
        // The empty name makes the response anonymous. One that fails to load comes back null and
        // is dropped, which leaves the event as it was.
        if (const EventResponseSpec* response = specFromJson<EventResponseSpec>(*c.lib, {}, it->second, c.watcher))
            spec.events.emplace(event, response);
    }
}

// Stages keep the order of the array, but one that fails to load leaves no gap: if the second of
// three fails, the third ends up at index 1.
void readStages(AmmoSpec& spec, const ky::Json& json, const Context& c)
{
    ky::Json stages = json.get("stages");
    for (uint64_t i = 0; i < stages.size(); ++i)
        if (const StageSpec* stage = specFromJson<StageSpec>(*c.lib, {}, stages.at(i), c.watcher))
            spec.stages.push_back(stage);
}

// A custom reader receives the whole ammo object and looks up its own key, so the key inside the
// reader must match the one given to custom(). Order matters where a reader uses a member filled
// by an earlier entry, as full_damage_splash_radius does.
const Field<AmmoSpec> kFields[] = {
    custom<AmmoSpec>("model", [](AmmoSpec& s, const ky::Json& j, const Context&) { readJson(j, "model", s.model); }),
    custom<AmmoSpec>("display_name",
                     [](AmmoSpec& s, const ky::Json& j, const Context&) {
                         readShownText(j, "display_name", s.display_name, "{no display name}");
                     }),
    custom<AmmoSpec>("description",
                     [](AmmoSpec& s, const ky::Json& j, const Context&) {
                         readShownText(j, "description", s.description, "{no description}");
                     }),
    flag("has_notifications", &AmmoSpec::has_notifications),
    custom<AmmoSpec>("ammo_type", [](AmmoSpec& s, const ky::Json& j, const Context&) { readEnum(j, "ammo_type", s.ammo_type); }),
    custom<AmmoSpec>("flight_type",
                     [](AmmoSpec& s, const ky::Json& j, const Context&) {
                         flightTypeFromString(j.get("flight_type").toString("null"), s.flight_type);
                     }),
    custom<AmmoSpec>("flight_layer",
                     [](AmmoSpec& s, const ky::Json& j, const Context&) {
                         // WL_Air is the layer handed in as the fallback.
                         worldLayerFromString(s.flight_layer, j.get("flight_layer").toString("null"), WL_Air);
                     }),
    custom<AmmoSpec>("interplanetary_type",
                     [](AmmoSpec& s, const ky::Json& j, const Context&) {
                         readEnum(j, "interplanetary_type", s.interplanetary_type, "INTER_None");
                     }),
    // Kept as JSON and parsed by every weapon and round that uses it: its
    // numbers are vetted here, once, under this file's name.
    custom<AmmoSpec>("physics",
                     [](AmmoSpec& s, const ky::Json& j, const Context&) {
                         readJson(j, "physics", s.physics);
                         // Has to follow readJson, since it works on the stored value and puts the
                         // vetted JSON in its place.
                         s.physics = ky::vetContentNumbers(s.physics);
                     }),
    custom<AmmoSpec>("damage_target",
                     [](AmmoSpec& s, const ky::Json& j, const Context&) { readEnum(j, "damage_target", s.damage_target); }),
    number("damage", &AmmoSpec::damage),
    number("splash_damage", &AmmoSpec::splash_damage),
    number("splash_radius", &AmmoSpec::splash_radius),
    custom<AmmoSpec>("full_damage_splash_radius",
                     [](AmmoSpec& s, const ky::Json& j, const Context&) {
                         // Defaults to the splash radius just read, so this entry must stay below
                         // splash_radius. With splash_radius 10 and no key of its own, it becomes
                         // 10; moved above, it would pick up the value from before the read.
                         s.full_damage_splash_radius =
                             ky::readContentFloat(j, "full_damage_splash_radius", s.splash_radius);
                     }),
    custom<AmmoSpec>("armor_damage_map", &readArmorDamageMap),
    number("lifetime", &AmmoSpec::lifetime),
    number("initial_velocity", &AmmoSpec::initial_velocity),
    number("max_velocity", &AmmoSpec::max_velocity),
    number("accel_rate", &AmmoSpec::accel_rate),
    custom<AmmoSpec>("local_forward",
                     [](AmmoSpec& s, const ky::Json& j, const Context&) {
                         // The member's current value is the fallback at both steps, for the
                         // conversion from JSON and for the content check after it.
                         s.local_forward = ky::contentVec3(
                             "local_forward", ky::jsonToVec3(j.get("local_forward"), s.local_forward), s.local_forward);
                     }),
    degrees("turn_rate", &AmmoSpec::turn_rate),
    number("ground_target_area_spread", &AmmoSpec::ground_target_area_spread),
    flag("splash_damage_orbital", &AmmoSpec::splash_damage_orbital),
    flag("splash_damages_allies", &AmmoSpec::splash_damages_allies),
    text("spawn_unit_on_death", &AmmoSpec::spawn_unit_on_death),
    flag("spawn_unit_on_death_with_velocity", &AmmoSpec::spawn_unit_on_death_with_velocity),
    custom<AmmoSpec>("collision_check",
                     [](AmmoSpec& s, const ky::Json& j, const Context&) { readEnum(j, "collision_check", s.collision_check); }),
    custom<AmmoSpec>("collision_response",
                     [](AmmoSpec& s, const ky::Json& j, const Context&) {
                         readEnum(j, "collision_response", s.collision_response);
                     }),
    number("collision_bounds", &AmmoSpec::collision_bounds),
    number("cruise_height", &AmmoSpec::cruise_height),
    custom<AmmoSpec>("stage_on_planet_handoff",
                     [](AmmoSpec& s, const ky::Json& j, const Context&) {
                         // The current value serves as the default for a missing number and again
                         // as the fallback of the conversion to an integer.
                         s.stage_on_planet_handoff = truncatedInt(
                             j.get("stage_on_planet_handoff").toNumber(s.stage_on_planet_handoff), s.stage_on_planet_handoff);
                     }),
    custom<AmmoSpec>("stages", &readStages),
    custom<AmmoSpec>("fx_trail", [](AmmoSpec& s, const ky::Json& j, const Context&) { readJson(j, "fx_trail", s.fx_trail); }),
    nullText("fx_beam_spec", &AmmoSpec::fx_beam_spec),
    nullText("fx_collision_spec", &AmmoSpec::fx_collision_spec),
    nullText("audio_loop", &AmmoSpec::audio_loop),
    nullText("collision_audio", &AmmoSpec::collision_audio),
    custom<AmmoSpec>("events", &readEvents),
    custom<AmmoSpec>("impact_decals", &readImpactDecals),
    custom<AmmoSpec>("recon",
                     [](AmmoSpec& s, const ky::Json& j, const Context&) { parseReconSpec(s.recon, j.get("recon")); }),
    number("build_metal_cost", &AmmoSpec::build_metal_cost),
    number("atrophy_rate", &AmmoSpec::atrophy_rate),
    number("atrophy_cool_down", &AmmoSpec::atrophy_cool_down),
    custom<AmmoSpec>("attachable",
                     [](AmmoSpec& s, const ky::Json& j, const Context& c) {
                         s.attachable = getAttachableSpec(*c.lib, j.get("attachable"), c.watcher);
                     }),
    custom<AmmoSpec>("transporter",
                     [](AmmoSpec& s, const ky::Json& j, const Context& c) {
                         s.transporter = getTransporterSpec(*c.lib, j.get("transporter"), c.watcher);
                     }),
    custom<AmmoSpec>("planet_impact_spec",
                     [](AmmoSpec& s, const ky::Json& j, const Context& c) {
                         // The result is stored as it comes, null included, whereas stages and
                         // events skip a null.
                         s.planet_impact_spec =
                             specFromJson<PlanetImpactSpec>(*c.lib, {}, j.get("planet_impact_spec"), c.watcher);
                     }),
    text("sim_fire_effect", &AmmoSpec::sim_fire_effect),
    text("sim_impact_effect", &AmmoSpec::sim_impact_effect),
    zero("system_velocity_multiplier", &AmmoSpec::system_velocity_multiplier),
    zero("gravwell_velocity_multiplier", &AmmoSpec::gravwell_velocity_multiplier),
    number("burn_damage", &AmmoSpec::burn_damage),
    number("burn_radius", &AmmoSpec::burn_radius),
    custom<AmmoSpec>("damage_volume",
                     [](AmmoSpec& s, const ky::Json& j, const Context& c) {
                         s.damage_volume = specFromJson<DamageVolumeSpec>(*c.lib, {}, j.get("damage_volume"), c.watcher);
                     }),
    number("influence_radius", &AmmoSpec::influence_radius),
    text("signal_type", &AmmoSpec::signal_type),
};

// Returns false in every case, so that a check can log and refuse in one statement. `what` brings
// its own leading space, because the log prefix ends at the full stop.
bool failed(const char* what, const std::string& id)
{
    KY_LOG_FLOOD(Error) << "AmmoSpec::isComplete check failed." << what << " [" << id << "]";
    return false;
}

}  // namespace

// Expects a freshly made spec: the list readers append and the map readers keep existing entries,
// so parsing twice into one object would double its stages and decals. An empty name throws before
// the spec is touched.
void AmmoSpec::parse(AmmoSpec& spec, ky::StringRange name, const ky::Json& json, vorl::SpecLib& lib,
                     ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    if (name.empty())
        throw std::runtime_error("ammo specs must be named");
    spec.id = name.toString();
    readFields(spec, json, kFields, Context{name, &lib, watcher});
}

// Stops at the first failed check, so a spec with several problems logs one of them per call.
bool AmmoSpec::isComplete() const
{
    if (id.empty()) {
        KY_LOG_FLOOD(Error) << "AmmoSpec::isComplete check failed.  Ammo spec has no id!";
        return false;
    }
    if (ammo_type == AmmoType::None)
        return failed("  Ammo spec has no ammo_type!", id);
    // A projectile without a flight type still passes when it has at least one stage.
    if (ammo_type == AmmoType::Projectile && flight_type == FlightType::None && stages.empty())
        return failed("  Projectile ammo spec has no flight_type!", id);
    // Destroy is accepted together with the Target check alone; every other collision_check value
    // fails here.
    if (collision_response == CollisionResponse::Destroy && collision_check != CollisionCheck::Target)
        return failed(" Invalid combination CollisionResponse=Destroy and CollisionCheck!=Target", id);
    // A physics value given as a path has no members, and passes.
    if (ammo_type == AmmoType::Projectile && flight_type == FlightType::Ballistic && present(physics) &&
        physics.get("ignore_gravity").toBool(false))
        return failed(" Invalid combination flight_type=FLIGHT_Ballistic and ignore_gravity==true", id);
    return true;
}

// Matches the text anywhere in the path, not just at its end: "/x/shell_ammo.json.tag" counts,
// while "/x/ammo.json" does not, for want of the underscore. The view is built from pointer and
// size, so the range needs no terminating zero.
bool isAmmoSpecPath(ky::StringRange path)
{
    return std::string_view(path.begin(), path.size()).find("_ammo.json") != std::string_view::npos;
}

bool flightTypeFromString(std::string_view text, FlightType& out) { return trelproto::enumFromText(text, out); }
