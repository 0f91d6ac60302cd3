/*
 * Lays a personality's JSON over an AIPersonality that already holds values, and looks up its
 * tags. Each reader gets the field's current value as its fallback, so several JSON objects can be
 * applied in turn, each changing what it gives. Two groups differ: the opening shares start again
 * from the main shares on each call, and tags are added to those already there. The order of the
 * reads matters where one field supplies another's fallback.
 */
#include "ai/AIPersonality.h"

#include <cmath>
#include <limits>

#include "ai/AIDataFiles.h"
#include "ky/Log.h"

namespace {

float readFloat(const ky::Json& value, const char* key, float current)
{
    return static_cast<float>(value.get(key).toNumber(current));
}

// Shares aiBoolean's rule and its record of logged keys, so "idle": "no" reads as true and is
// logged once.
bool readBool(const ky::Json& value, const char* key, bool current)
{
    return aiBoolean(value, key, current);
}

int32_t readInt(const ky::Json& value, const char* key, int32_t current)
{
    return aiWholeNumber32(value.get(key), current);
}

// Seconds in the file, whole milliseconds (held in a float) in the record.
float readDelayMs(const ky::Json& value, const char* key, float current)
{
    const ky::Json v = value.get(key);
    // Returned unscaled because the field already holds milliseconds. Given to toNumber as the
    // fallback, it would be multiplied by 1000 again below.
    if (v.isNull())
        return current;
    double seconds = v.toNumber(std::numeric_limits<double>::quiet_NaN());
    if (std::isnan(seconds))
        return current;
    float ms = static_cast<float>(seconds) * 1000.0f;
    // Drops the fraction of a millisecond toward zero: 2.5 seconds gives 2500, and 0.0015 seconds
    // gives 1.
    return std::trunc(ms);
}

}  // namespace

void AIPersonality::adjustPersonality(AIPersonality& p, const ky::Json& value)
{
    if (value.type() != ky::Json::TYPE_Object) {
        KY_LOG(Error) << "AIPersonality::adjustPersonality - Json is not an object";
        // The opening shares follow the main shares on this path too, as they do for an object
        // without "percent_open_*" keys. With the default values both sides are already equal.
        p.percent_open_vehicle = p.percent_vehicle;
        p.percent_open_bot = p.percent_bot;
        p.percent_open_air = p.percent_air;
        p.percent_open_naval = p.percent_naval;
        p.percent_open_orbital = p.percent_orbital;
        return;
    }

    // "percent_land" splits evenly between vehicles and bots unless both of
    // those are given themselves.
    if (value.has("percent_land") && !(value.has("percent_vehicle") && value.has("percent_bot"))) {
        // A land share of 0.6 gives 0.3 each, and a lone "percent_vehicle" or "percent_bot" beside
        // it is ignored. If the land value is unreadable, the current sum is split instead: the
        // defaults 0.45 and 0.25 become 0.35 each.
        float land = readFloat(value, "percent_land", p.percent_vehicle + p.percent_bot);
        p.percent_vehicle = land * 0.5f;
        p.percent_bot = land * 0.5f;
    } else {
        p.percent_vehicle = readFloat(value, "percent_vehicle", p.percent_vehicle);
        p.percent_bot = readFloat(value, "percent_bot", p.percent_bot);
    }
    p.percent_air = readFloat(value, "percent_air", p.percent_air);
    p.percent_naval = readFloat(value, "percent_naval", p.percent_naval);
    p.percent_orbital = readFloat(value, "percent_orbital", p.percent_orbital);

    // These must come after the main shares, whose new values are the fallbacks. A file giving
    // only "percent_air" as 0.4 also gets an opening air share of 0.4, and an opening share set by
    // an earlier call is not kept.
    p.percent_open_vehicle = readFloat(value, "percent_open_vehicle", p.percent_vehicle);
    p.percent_open_bot = readFloat(value, "percent_open_bot", p.percent_bot);
    p.percent_open_air = readFloat(value, "percent_open_air", p.percent_air);
    p.percent_open_naval = readFloat(value, "percent_open_naval", p.percent_naval);
    p.percent_open_orbital = readFloat(value, "percent_open_orbital", p.percent_orbital);

    const ky::Json tag = value.get("personality_tag");
    // The single tag goes in ahead of the array's tags, and a file may use both keys. Duplicates
    // are kept, which does not affect hasTag.
    if (!tag.isNull())
        p.personality_tags.push_back(tag.toString());
    const ky::Json tags = value.get("personality_tags");
    if (tags.type() == ky::Json::TYPE_Array) {
        p.personality_tags.reserve(p.personality_tags.size() + tags.size());
        for (uint64_t i = 0; i < tags.size(); ++i) {
            const ky::Json t = tags.at(i);
            if (!t.isNull())
                p.personality_tags.push_back(t.toString());
        }
    }

    p.metal_drain_check = readFloat(value, "metal_drain_check", p.metal_drain_check);
    p.energy_drain_check = readFloat(value, "energy_drain_check", p.energy_drain_check);
    p.metal_demand_check = readFloat(value, "metal_demand_check", p.metal_demand_check);
    p.energy_demand_check = readFloat(value, "energy_demand_check", p.energy_demand_check);

    // Modulo 3 of the 64-bit two's-complement whole number, so -1 gives 0 and
    // -2 gives 2. Huge or NaN values, whose conversion would be undefined,
    // saturate to the 64-bit range first.
    const ky::Json micro = value.get("micro_type");
    if (!micro.isNull()) {
        double d = micro.toNumber(std::numeric_limits<double>::quiet_NaN());
        // NaN means the value gave no usable number, and the current type is kept.
        if (!std::isnan(d)) {
            int64_t whole;
            if (d >= 9223372036854775807.0)
                whole = std::numeric_limits<int64_t>::max();
            else if (d <= -9223372036854775808.0)
                whole = std::numeric_limits<int64_t>::min();
            else
                whole = static_cast<int64_t>(d);
            // The unsigned remainder keeps the result within 0 to 2; a signed one would give -1
            // for -1. A value of 7.9 is truncated to 7 and gives 1.
            p.micro_type = static_cast<int32_t>(static_cast<uint64_t>(whole) % 3u);
        }
    }

    p.go_for_the_kill = readBool(value, "go_for_the_kill", p.go_for_the_kill);
    p.priority_scout_metal_spots = readBool(value, "priority_scout_metal_spots", p.priority_scout_metal_spots);
    p.enable_commander_danger_responses =
        readBool(value, "enable_commander_danger_responses", p.enable_commander_danger_responses);
    p.idle = readBool(value, "idle", p.idle);

    p.neural_data_mod = readFloat(value, "neural_data_mod", p.neural_data_mod);
    p.adv_eco_mod = readFloat(value, "adv_eco_mod", p.adv_eco_mod);
    p.adv_eco_mod_alone = readFloat(value, "adv_eco_mod_alone", p.adv_eco_mod_alone);

    // The four delays are the fields that change unit while being read, so they go through
    // readDelayMs and not readFloat.
    p.factory_build_delay_min = readDelayMs(value, "factory_build_delay_min", p.factory_build_delay_min);
    p.factory_build_delay_max = readDelayMs(value, "factory_build_delay_max", p.factory_build_delay_max);
    p.unable_to_expand_delay = readDelayMs(value, "unable_to_expand_delay", p.unable_to_expand_delay);
    p.per_expansion_delay = readDelayMs(value, "per_expansion_delay", p.per_expansion_delay);

    p.fabber_to_factory_ratio_basic = readFloat(value, "fabber_to_factory_ratio_basic", p.fabber_to_factory_ratio_basic);
    p.fabber_to_factory_ratio_advanced =
        readFloat(value, "fabber_to_factory_ratio_advanced", p.fabber_to_factory_ratio_advanced);
    p.fabber_alone_on_planet_mod = readFloat(value, "fabber_alone_on_planet_mod", p.fabber_alone_on_planet_mod);
    p.basic_to_advanced_factory_ratio =
        readFloat(value, "basic_to_advanced_factory_ratio", p.basic_to_advanced_factory_ratio);
    p.factory_alone_on_planet_mod = readFloat(value, "factory_alone_on_planet_mod", p.factory_alone_on_planet_mod);

    p.min_basic_fabbers = readInt(value, "min_basic_fabbers", p.min_basic_fabbers);
    p.max_basic_fabbers = readInt(value, "max_basic_fabbers", p.max_basic_fabbers);
    p.min_advanced_fabbers = readInt(value, "min_advanced_fabbers", p.min_advanced_fabbers);
    p.max_advanced_fabbers = readInt(value, "max_advanced_fabbers", p.max_advanced_fabbers);

    p.intel_spacing = readFloat(value, "intel_spacing", p.intel_spacing);
    p.starting_location_evaluation_radius =
        readFloat(value, "starting_location_evaluation_radius", p.starting_location_evaluation_radius);
}

bool AIPersonality::hasTag(ky::StringRange tag) const
{
    for (const std::string& t : personality_tags) {
        // Equal size plus a prefix match means the whole tag is equal, so asking for "Fast" does
        // not find "FastAir". An empty tag matches only an empty stored one.
        if (t.size() == tag.size() && ky::StringRange(t).startsWithNoCase(tag))
            return true;
    }
    return false;
}
