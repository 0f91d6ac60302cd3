// FactorySpec: a unit spec's "factory" sub-spec: how a factory keeps, sends
// out and arms what it builds. Read by the sim's factories.
#pragma once

#include <string>
#include <vector>

#include "ky/StringRange.h"
#include "trelproto/records/Stances.h"

namespace ky {
class Json;
}

struct FactorySpec {
    bool store_units = false;
    std::string deploy_projectile;        // ammunition spec path
    std::vector<std::string> spawn_points;  // model bone names, in file order
    std::vector<std::string> default_ammo;  // ammunition spec paths
    std::string initial_build_spec;       // unit spec path
    BuildStance default_build_stance = BuildStance::Normal;
    bool hide_deploy_projectile = false;
    bool hide_stored_units = false;
    bool pass_on_orders = true;

    // Throws std::runtime_error for anything but an object.
    static void parse(FactorySpec& spec, const ky::Json& json);
};
