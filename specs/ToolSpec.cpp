/*
 * Fills a ToolSpec from a tool's JSON and judges whether the result can be used. ToolSpec::parse
 * stores the name as the id and then hands the kFields table to readFields; plain keys are table
 * rows, while enumerations, masks, resources and lists go through the small readers above the
 * table. Those readers take their input from the JSON and write into the spec, and one of them
 * also reads a field filled by an earlier row, so the order of the rows matters. The layer and
 * reclaim-type lists share one walk, parseMaskList, which the public parseTargetLayers and
 * parseReclaimTypes also use. A spec that was parsed can still lack a tool type, which is why
 * isComplete is a separate step after loading.
 */
#include "specs/ToolSpec.h"

#include <stdexcept>

#include "ky/Json.h"
#include "ky/Log.h"
#include "physics/WorldLayer.h"
#include "specs/KeyTable.h"
#include "trelproto/codec/EnumText.h"

namespace {

using namespace key_table;

bool isArray(const ky::Json& json) { return json.type() == ky::Json::TYPE_Array; }
bool isText(const ky::Json& json) { return json.type() == ky::Json::TYPE_String; }

// Text reading with default "null" through the enumeration's reader.
template <class E>
void readEnum(const ky::Json& json, const char* key, E& out)
{
    // A missing key is read as the text "null", which is in none of the name tables, so the field
    // keeps its create default; for tool_type that is None, which isComplete then refuses.
    trelproto::enumFromText(json.get(key).toString("null"), out);
}

// Present and not null: set to 0, then ORed from the list.
void readMask(const ky::Json& json, const char* key, int32_t& mask, void (*parse)(const ky::Json&, int32_t&))
{
    // A null or missing key keeps the default mask, but any other value replaces it. An empty list
    // therefore gives 0, and so does a value that is no list, because parseMaskList returns
    // without touching the zeroed mask.
    ky::Json value = json.get(key);
    if (value.isNull())
        return;
    mask = 0;
    parse(value, mask);
}

// Takes two forms: a single path used on every layer, or a list of layer and id pairs. List order
// is kept, and it matters because the first matching entry is the one fired.
void readAmmo(ToolSpec& spec, const ky::Json& json, const Context&)
{
    ky::Json value = json.get("ammo_id");
    if (isText(value)) {
        // An empty text adds no entry at all, so the tool ends up without ammunition choices
        // rather than with one whose path is empty.
        std::string path = value.toString();
        if (!path.empty())
            spec.ammo.push_back({WL_AnyLayer, path});
        return;
    }
    // Every element gives an entry, malformed or not; a missing or bad layer
    // gives mask 0, which no layer matches.
    for (uint64_t i = 0; i < value.size(); ++i) {
        ky::Json element = value.at(i);
        // The messages here and below do not end the round. The entry is still pushed, so
        // positions in spec.ammo match positions in the JSON list even when an element is
        // malformed.
        if (element.type() != ky::Json::TYPE_Object)
            KY_LOG_FLOOD(Error) << "ammo_id json is incorrect. Array element is not an object";
        ky::Json layer = element.get("layer");
        if (!isText(layer) || !isText(element.get("id")))
            KY_LOG_FLOOD(Error) << "ammo_id json is incorrect. Object elements are not strings";
        ToolAmmoEntry entry;
        // The missing layer is read as "null", and the 0 passed last is the mask to use when the
        // text names no layer.
        worldLayerFromString(entry.layer, layer.toString("null"), 0);
        entry.path = element.get("id").toString();
        spec.ammo.push_back(std::move(entry));
    }
}

void readAntiEntityTargets(ToolSpec& spec, const ky::Json& json, const Context&)
{
    // Works on the value already stored in the spec, not on the JSON, so the auto_task_type row
    // must have run. Tools of another task type leave here without a message, and their
    // anti_entity_targets key is ignored.
    if (spec.auto_task_type != "anti_entity")
        return;
    ky::Json value = json.get("anti_entity_targets");
    if (value.isNull()) {
        KY_LOG_FLOOD(Error) << spec.id << ": tool is type anti_entity, yet no anti entity targets are found";
        return;
    }
    // Cleared before the array test, so a present value of the wrong type leaves the set empty,
    // while a missing one returned above with the set untouched. Repeated ids in the list collapse
    // into one because the target is a set.
    spec.anti_entity_targets.clear();
    if (!isArray(value)) {
        KY_LOG_FLOOD(Error) << spec.id << ": ignoring anti_entity_targets, not an array";
        return;
    }
    for (uint64_t i = 0; i < value.size(); ++i)
        spec.anti_entity_targets.insert(value.at(i).toString("null"));
}

void readTargetPriorities(ToolSpec& spec, const ky::Json& json, const Context&)
{
    // Null keeps the current list, whereas a value that is no array is logged and leaves the list
    // empty. The elements go into a vector in file order, since their position is their priority,
    // and duplicates stay.
    ky::Json value = json.get("target_priorities");
    if (value.isNull())
        return;
    spec.target_priorities.clear();
    if (!isArray(value)) {
        KY_LOG_FLOOD(Error) << spec.id << ": ignoring target priorities, not an array";
        return;
    }
    for (uint64_t i = 0; i < value.size(); ++i)
        spec.target_priorities.push_back(value.at(i).toString("null"));
}

// Rows made with degrees convert to radians, so 180 in the file is stored as about 3.1416. A
// custom row receives the whole spec object, not the value of its key, which is why its function
// names the key a second time; keep both spellings the same when renaming one.
const Field<ToolSpec> kFields[] = {
    custom<ToolSpec>("tool_type", [](ToolSpec& s, const ky::Json& j, const Context&) { readEnum(j, "tool_type", s.tool_type); }),
    custom<ToolSpec>("construction_demand",
                     [](ToolSpec& s, const ky::Json& j, const Context&) {
                         // The null test keeps the default demand when the key is absent;
                         // otherwise the whole resource record is replaced.
                         ky::Json v = j.get("construction_demand");
                         if (!v.isNull())
                             s.construction_demand = resourcesFromJson(v);
                     }),
    custom<ToolSpec>("ammo_id", &readAmmo),
    custom<ToolSpec>("target_layers",
                     [](ToolSpec& s, const ky::Json& j, const Context&) { readMask(j, "target_layers", s.target_layers, &parseTargetLayers); }),
    text("exclude_unit_types", &ToolSpec::exclude_unit_types),
    custom<ToolSpec>("assist_layers",
                     [](ToolSpec& s, const ky::Json& j, const Context&) { readMask(j, "assist_layers", s.assist_layers, &parseTargetLayers); }),
    custom<ToolSpec>("reclaim_layers",
                     [](ToolSpec& s, const ky::Json& j, const Context&) { readMask(j, "reclaim_layers", s.reclaim_layers, &parseTargetLayers); }),
    custom<ToolSpec>("reclaim_types",
                     [](ToolSpec& s, const ky::Json& j, const Context&) { readMask(j, "reclaim_types", s.reclaim_types, &parseReclaimTypes); }),
    flag("can_only_assist_with_buildable_items", &ToolSpec::can_only_assist_with_buildable_items),
    custom<ToolSpec>("arc_type", [](ToolSpec& s, const ky::Json& j, const Context&) { readEnum(j, "arc_type", s.arc_type); }),
    number("max_firing_velocity", &ToolSpec::max_firing_velocity),
    number("min_firing_velocity", &ToolSpec::min_firing_velocity),
    number("firing_standard_deviation", &ToolSpec::firing_standard_deviation),
    number("rate_of_fire", &ToolSpec::rate_of_fire),
    number("reload_rate", &ToolSpec::reload_rate),
    number("max_range", &ToolSpec::max_range),
    degrees("yaw_rate", &ToolSpec::yaw_rate),
    degrees("pitch_rate", &ToolSpec::pitch_rate),
    degrees("yaw_range", &ToolSpec::yaw_range),
    degrees("pitch_range", &ToolSpec::pitch_range),
    degrees("firing_arc_yaw", &ToolSpec::firing_arc_yaw),
    degrees("firing_arc_pitch", &ToolSpec::firing_arc_pitch),
    degrees("default_firing_pitch", &ToolSpec::default_firing_pitch),
    custom<ToolSpec>("ammo_source",
                     [](ToolSpec& s, const ky::Json& j, const Context&) {
                         // A missing key is read as "null", which names none of the five sources,
                         // so the tool stays on Infinite.
                         ammoSourceFromString(j.get("ammo_source").toString("null"), s.ammo_source);
                     }),
    number("ammo_capacity", &ToolSpec::ammo_capacity),
    number("ammo_demand", &ToolSpec::ammo_demand),
    number("ammo_per_shot", &ToolSpec::ammo_per_shot),
    number("idle_aim_delay", &ToolSpec::idle_aim_delay),
    flag("force_fire_from_muzzle", &ToolSpec::force_fire_from_muzzle),
    flag("auto_attack", &ToolSpec::auto_attack),
    flag("auto_repair", &ToolSpec::auto_repair),
    flag("auto_reclaim", &ToolSpec::auto_reclaim),
    flag("manual_fire", &ToolSpec::manual_fire),
    flag("spread_fire", &ToolSpec::spread_fire),
    flag("carpet_fire", &ToolSpec::carpet_fire),
    flag("carpet_wait_for_full_ammo", &ToolSpec::carpet_wait_for_full_ammo),
    flag("charge_ammo_when_targeting", &ToolSpec::charge_ammo_when_targeting),
    flag("auto_fire_when_charged", &ToolSpec::auto_fire_when_charged),
    flag("only_fire_once", &ToolSpec::only_fire_once),
    flag("start_fully_charged", &ToolSpec::start_fully_charged),
    flag("self_destruct", &ToolSpec::self_destruct),
    flag("no_busy_auto_attack", &ToolSpec::no_busy_auto_attack),
    flag("anti_entity_targets_units", &ToolSpec::anti_entity_targets_units),
    number("fire_delay", &ToolSpec::fire_delay),
    text("auto_task_type", &ToolSpec::auto_task_type),
    custom<ToolSpec>("anti_entity_targets", &readAntiEntityTargets),  // after auto_task_type, which it reads
    custom<ToolSpec>("target_priorities", &readTargetPriorities),
};

// The layer and reclaim-type list walk, with the messages of each.
void parseMaskList(const ky::Json& json, int32_t& mask, bool (*reader)(std::string_view, int32_t&),
                   const char* notFoundLead, const char* notFoundTail, const char* notAString)
{
    // No message is given here, and the mask stays as the caller passed it: zeroed when called
    // through readMask, unchanged when parseTargetLayers or parseReclaimTypes is called directly.
    if (!isArray(json))
        return;
    for (uint64_t i = 0; i < json.size(); ++i) {
        ky::Json element = json.at(i);
        if (!isText(element)) {
            KY_LOG_FLOOD(Error) << notAString;
            continue;
        }
        std::string name = element.toString();
        // Each name is read into its own variable, so a name that fails adds nothing to the mask.
        // For reclaim types, "Unit" and "Feature" give 1 | 4 = 5, and an unknown name between them
        // is logged without changing that result.
        int32_t bits = 0;
        if (reader(name, bits))
            mask |= bits;
        else
            KY_LOG_FLOOD(Error) << notFoundLead << name << notFoundTail;
    }
}

}  // namespace

// The name is tested before the record is written. The id is then set ahead of the fields because
// the list readers put spec.id in their messages.
void ToolSpec::parse(ToolSpec& spec, ky::StringRange name, const ky::Json& json)
{
    if (name.empty())
        throw std::runtime_error("tool specs must be named");
    spec.id = name.toString();
    readFields(spec, json, kFields);
}

// Meant to run after parse, which accepts a file without a tool_type. Since unknown type names
// also leave None behind, the second test catches both a missing and a misspelt type.
bool ToolSpec::isComplete() const
{
    if (id.empty()) {
        KY_LOG_FLOOD(Error) << "isComplete() check failed: Tool spec has no id!";
        return false;
    }
    if (tool_type == ToolType::None) {
        KY_LOG_FLOOD(Error) << "isComplete() check failed: Tool spec has no tool_type! [" << id << "]";
        return false;
    }
    return true;
}

void parseTargetLayers(const ky::Json& json, int32_t& mask)
{
    // The lambda swaps the arguments of worldLayerFromString into the order parseMaskList expects,
    // and passes 0 as the fallback so that an unknown name brings no bits.
    parseMaskList(
        json, mask, [](std::string_view text, int32_t& bits) { return worldLayerFromString(bits, text, 0); },
        "Invalid target layer! Layer ", " not found.", "Invalid target layers! Not a string.");
}

void parseReclaimTypes(const ky::Json& json, int32_t& mask)
{
    parseMaskList(json, mask, &reclaimTypeFromString, "Invalid reclaim type! Type ", " not found.",
                  "Invalid reclaim type! Not a string.");
}

bool reclaimTypeFromString(std::string_view text, int32_t& out)
{
    // The values are mask bits and not positions in the list, so "RET_Feature" gives 4. A new
    // reclaim type needs both a free bit in ReclaimType and a row here.
    static constexpr trelproto::EnumTextEntry kNames[] = {
        {"Unit", RET_Unit},
        {"Wreckage", RET_Wreckage},
        {"Feature", RET_Feature},
        {"Friendly_Commander", RET_Friendly_Commander},
    };
    return trelproto::enumFromText(text, "RET_", kNames, std::size(kNames), out);
}

bool ammoSourceFromString(std::string_view text, AmmoSource& out) { return trelproto::enumFromText(text, out); }
