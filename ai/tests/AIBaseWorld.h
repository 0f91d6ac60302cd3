// Support of the base tests: the planet-life world (one small planet of
// radius 100, features on the test model) with metal spots, extractors, a
// control module, a factory and a walking fabber, the AI unit map that names
// them, and one AI army.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "AITestSupport.h"
#include "ai/AIBrain.h"
#include "ai/PlanetManager.h"
#include "sim/armies/SimArmy.h"
#include "sim/features/SimFeature.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tests/PlanetLifeSupport.h"
#include "sim/world/SimWorld.h"

namespace basetest {

// Each path is both the name a file is added under and the spec id by which the other files refer
// to it, so the two cannot drift apart.
constexpr const char* kSpot = "/qv/features/ai_base_metal_spot.json";
constexpr const char* kExtractor = "/qv/units/ai_base_extractor.json";
constexpr const char* kAdvancedExtractor = "/qv/units/ai_base_extractor_adv.json";
constexpr const char* kModule = "/qv/units/ai_base_module.json";
constexpr const char* kFactory = "/qv/units/ai_base_factory.json";
constexpr const char* kArm = "/qv/tools/ai_base_arm.json";
constexpr const char* kFabber = "/qv/units/ai_base_fabber.json";
constexpr const char* kFlyer = "/qv/units/ai_base_flyer.json";
constexpr const char* kTeleporter = "/qv/units/ai_base_teleporter.json";

// What a test may vary in the world; the defaults give one AI army, one thread and no metal spots.
struct BaseWorldOptions {
    int aiArmies = 1;
    int threads = 1;
    // Metal spots placed before the brains start.
    std::vector<ky::Vec3<float>> spots;
    // Unit-map entries beyond the standard ones: name -> spec path; a name
    // mapped to "" is left out.
    std::vector<std::pair<std::string, std::string>> unitMap;
    // Extra files (build lists and the like).
    std::vector<std::pair<std::string, std::string>> files;
    // Runs after the test model is written and the spots are placed, so it can build on both.
    std::function<void(SimHarness&)> beforeBrains;
    std::string personalityExtra;
};

// Both arguments are spliced in as raw JSON. `types` lands inside the array brackets and needs its
// own quotes and commas; a non-empty `more` follows the last property and must begin with a comma,
// as in `, "feature_requirements": ["Metal_Spot"]`.
inline std::string structureJson(const char* types, const char* more = "")
{
    return std::string(R"({"unit_types": [)") + types + R"(], "max_health": 100, "build_metal_cost": 50,
        "spawn_layers": "WL_LandHorizontal", "physics": {"type": "Structure", "radius": 3},
        "mesh_bounds": [4, 4, 4], "placement_size": [4, 4])" + more + "}";
}

// Only fills in options: the specs and AI data become in-memory file entries, while work that
// needs a live world is put off to the beforeBrains hook.
inline AIHarnessOptions baseWorld(const BaseWorldOptions& b = {})
{
    AIHarnessOptions o;
    o.sim = planetlife::planetWorld(b.threads);
    auto add = [&](const char* path, std::string text) { o.sim.files.emplace_back(path, std::move(text)); };
    add(kSpot, planetlife::featureJson(R"("feature_types": ["Metal_Spot"])"));
    // The requirement repeats the feature type given to kSpot above, which ties both extractors to
    // metal spots; they differ only in their Basic or Advanced type.
    add(kExtractor, structureJson(R"("UNITTYPE_Structure", "UNITTYPE_MetalProduction", "UNITTYPE_Basic")",
                                  R"(, "feature_requirements": ["Metal_Spot"])"));
    add(kAdvancedExtractor, structureJson(R"("UNITTYPE_Structure", "UNITTYPE_MetalProduction", "UNITTYPE_Advanced")",
                                          R"(, "feature_requirements": ["Metal_Spot"])"));
    add(kModule, structureJson(R"("UNITTYPE_Structure", "UNITTYPE_ControlModule")",
                               R"(, "feature_requirements": ["Control_Point"])"));
    add(kFactory, structureJson(R"("UNITTYPE_Structure", "UNITTYPE_Factory", "UNITTYPE_Tank")"));
    add(kArm, R"({"tool_type": "TOOL_BuildArm", "max_range": 15, "construction_demand": {"energy": 10, "metal": 5}})");
    add(kFabber, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Fabber", "UNITTYPE_Land"],
        "max_health": 100, "build_metal_cost": 50, "mesh_bounds": [2, 2, 2], "physics": {"radius": 1},
        "command_caps": ["ORDER_Move", "ORDER_Build"],
        "navigation": {"type": "land-small", "move_speed": 10, "acceleration": 20, "brake": 40},
        "tools": [{"spec_id": ")") + kArm + R"("}]})");
    add(kFlyer, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Fabber", "UNITTYPE_Air"],
        "max_health": 100, "build_metal_cost": 50, "mesh_bounds": [2, 2, 2], "physics": {"radius": 1},
        "navigation": {"type": "air", "move_speed": 10}, "tools": [{"spec_id": ")") + kArm + R"("}]})");
    add(kTeleporter, structureJson(R"("UNITTYPE_Structure", "UNITTYPE_Teleporter")",
                                   R"(, "teleporter": {"energy_demand": 100}, "consumption": {"energy": 10})"));
    // Lists the units only; the spot is a feature and the arm a tool that the fabbers name
    // themselves. A unit spec added above needs its entry here too.
    add("/qv/units/unit_list.json",
        std::string(R"({"units": [")") + kExtractor + "\", \"" + kAdvancedExtractor + "\", \"" + kModule + "\", \"" +
            kFactory + "\", \"" + kFabber + "\", \"" + kFlyer + "\", \"" + kTeleporter + "\", \"" + planetlife::kWall +
            "\"]}");
    // The fabber, the flyer and the teleporter have no name in the standard map; a test that wants
    // them mapped adds them through `unitMap`.
    std::vector<std::pair<std::string, std::string>> map = {{"BasicMetalExtractor", kExtractor},
                                                            {"AdvancedMetalExtractor", kAdvancedExtractor},
                                                            {"ControlModule", kModule},
                                                            {"BasicVehicleFactory", kFactory}};
    // A known name gets its path replaced and a new one is appended. The search also covers names
    // appended earlier in this loop, so of two entries with the same name the later wins.
    // {"ControlModule", ""} blanks the standard entry, which the loop below then drops.
    for (const auto& wanted : b.unitMap) {
        auto it = std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == wanted.first; });
        if (it != map.end())
            it->second = wanted.second;
        else
            map.push_back(wanted);
    }
    std::string unitMap = R"({"unit_map": {)";
    bool first = true;
    for (const auto& [name, path] : map) {
        // Skipped before `first` changes, so a blank entry at the front leaves no stray comma: the
        // next one written still opens the list.
        if (path.empty())
            continue;
        unitMap += (first ? "\"" : ", \"") + name + R"(": {"spec_id": ")" + path + "\"}";
        first = false;
    }
    add("/qv/ai/unit_maps/bases.json", unitMap + "}}");
    // The fabbers can build the vehicle factory (its flags need that), yet
    // the item never passes and no fabber is a builder of it.
    add("/qv/ai/fabber_builds/bases.json", R"({"build_list": [{"name": "vehicle factory",
        "to_build": "BasicVehicleFactory", "priority": 10, "instance_count": 0}]})");
    for (const auto& f : b.files)
        o.sim.files.push_back(f);
    // All AI armies share the same personality text; the number of entries also makes the harness
    // add armies when the world has too few.
    for (int i = 0; i < b.aiArmies; ++i)
        o.personalities.push_back(aitest::personality(b.personalityExtra));
    // The hook runs later, in the harness constructor, when `b` may be gone (the default argument
    // is a temporary), so it captures copies and not references.
    const std::vector<ky::Vec3<float>> spots = b.spots;
    auto before = b.beforeBrains;
    o.beforeBrains = [spots, before](SimHarness& h) {
        h.content().writeSkeletonModel(planetlife::kModel, {});
        // Spots go on the first planet, which must exist by the time the hook runs.
        for (const ky::Vec3<float>& at : spots)
            SimFeature::create(&h.world(), kSpot, h.world().now(), h.world().planets[0].get(), at, ky::Quat<float>{});
        // Calling an empty std::function would throw, and this hook is optional.
        if (before)
            before(h);
    };
    return o;
}

}  // namespace basetest
