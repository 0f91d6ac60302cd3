// AIPersonality: the numbers and switches that make one AI army play
// differently from another: its unit mix, its economic caution, fabber and
// factory counts, expansion pace and attack behaviour. Filled once when the
// brain is made (defaults, then adjustPersonality over the personality JSON)
// and only read afterwards, on the brain's own thread of work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/Json.h"
#include "ky/StringRange.h"

struct AIPersonality {
    // The opening mix picks the preferred first factory; each defaults to its
    // percent_* value after that was read.
    float percent_open_vehicle = 0.45f;
    float percent_open_bot = 0.25f;
    float percent_open_air = 0.2f;
    float percent_open_naval = 0.05f;
    float percent_open_orbital = 0.05f;
    // Wanted shares of the unit mix; stored as given, never normalised.
    float percent_vehicle = 0.45f;
    float percent_bot = 0.25f;
    float percent_air = 0.2f;
    float percent_naval = 0.05f;
    float percent_orbital = 0.05f;
    std::vector<std::string> personality_tags;
    // Production-to-drain ratios the economy conditions require.
    float metal_drain_check = 0.55f;
    float energy_drain_check = 0.65f;
    float metal_demand_check = 0.72f;
    float energy_demand_check = 0.8f;
    int32_t micro_type = 2;  // 0 to 2: 0 no range or micro variants, 1 range ones, 2 both
    bool go_for_the_kill = true;
    bool priority_scout_metal_spots = true;
    bool enable_commander_danger_responses = true;
    bool idle = false;  // the brain skips all its tick work
    float neural_data_mod = 1.0f;
    float adv_eco_mod = 1.3f;
    float adv_eco_mod_alone = 0.85f;
    // Milliseconds (whole numbers held in floats); the JSON gives seconds.
    float factory_build_delay_min = 0;
    float factory_build_delay_max = 0;
    float unable_to_expand_delay = 0;
    float per_expansion_delay = 0;
    float fabber_to_factory_ratio_basic = 1.5f;
    float fabber_to_factory_ratio_advanced = 1.0f;
    float fabber_alone_on_planet_mod = 2.0f;
    float basic_to_advanced_factory_ratio = 0;
    float factory_alone_on_planet_mod = 0.5f;
    int32_t min_basic_fabbers = 1;
    int32_t max_basic_fabbers = 8;
    int32_t min_advanced_fabbers = 3;
    int32_t max_advanced_fabbers = 20;
    float intel_spacing = 200;  // read and kept; nothing spaces by it yet
    float starting_location_evaluation_radius = -1;  // -1: none

    // Overrides the fields from `value`; absent keys and nulls keep the
    // current value. A value that is not an object logs one ERROR line and
    // changes nothing. Never fails.
    static void adjustPersonality(AIPersonality& personality, const ky::Json& value);
    // A tag of the same length equal to `tag` without regard to ASCII case.
    bool hasTag(ky::StringRange tag) const;
};
