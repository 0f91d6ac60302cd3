// The brain's evaluation of unit specs (AIBrain::computeSpecInfo and its
// cache): influence per category from the spec's tools, body and economy.
#include <algorithm>
#include <sstream>

#include "ai/AIBrain.h"
#include "ai/AIOptions.h"
#include "ai/PlanetUtilities.h"
#include "ky/Log.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"

namespace {

// World layer bits of weapon target layers and build arm layers.
constexpr int32_t kSurfaceLayers = 0x47;  // land horizontal and vertical, structure, water surface
// Each of these masks is tested with a bitwise and, so a single shared bit is enough to match. For
// example, 0x47 & 0x01 is non-zero, so a weapon that reaches just that one layer counts as a
// surface weapon.
constexpr int32_t kUnderwaterLayer = 0x10;
constexpr int32_t kAirLayer = 0x80;
constexpr int32_t kOrbitalLayer = 0x100;
constexpr int32_t kAssistLayers = 0x4D;   // land horizontal, structure, seafloor, water surface
constexpr int32_t kReclaimLayers = 0x9;   // land horizontal, seafloor

bool hasType(const UnitSpec& spec, UnitType type)
{
    return spec.unit_types.contains(type);
}

}  // namespace

// Works in stages whose order matters: the tool loop sums or raises values, the body table adds
// health, production is added, and the type rules at the end overwrite Economy and the radius with
// fixed numbers. Moving a type rule above the production block would let its fixed number be added
// to.
AISpecInfo AIBrain::computeSpecInfo(const UnitSpec& spec)
{
    UnitTypeDB& db = world_->sharedUnitTypes();
    auto in = [&](const char* expression) { return db.evalExpressionCached(expression).contains(&spec); };
    vorl::SpecLib& lib = *world_->services->specLib;

    AISpecInfo info;
    info.values.fill(0);
    float radius = 0;
    const bool isCommander = hasType(spec, UnitType::Commander);
    const bool isMobile = hasType(spec, UnitType::Mobile);
    const bool isFabber = hasType(spec, UnitType::Fabber);
    bool builder = false;

    for (const UnitToolEntry& entry : spec.tools) {
        const ToolSpec* tool = entry.toolSpec;  // loaded with the unit spec, by the library
        if (!tool || !tool->isComplete())
            continue;
        if (tool->tool_type == ToolType::BuildArm) {
            // A skipped arm leaves builder false, so commanders and nuke structures earn no
            // Economy from their build arms.
            if (isCommander || in("Structure & (Nuke | NukeDefense)"))
                continue;
            builder = true;
            // The strongest arm sets the value instead of the sum of the arms. With a metal demand
            // of 10, a fabber's arm rates 10 * 20 = 200 and another builder's arm 100.
            const float e = tool->construction_demand.metal * (isFabber ? 20.0f : 10.0f);
            float& economy = info.value(InfluenceType::Economy);
            economy = std::max(economy, e);
            if (in("Factory & Artillery & Advanced"))
                economy *= 2;
            if (isMobile && (tool->assist_layers & kAssistLayers) && (tool->reclaim_layers & kReclaimLayers))
                info.value(InfluenceType::AntiSurface) += 1;
        } else if (tool->tool_type == ToolType::Weapon) {
            // The continue keeps nuke and anti-nuke weapons out of both the damage sums and the
            // range, so their reach does not widen the influence radius.
            if (hasType(spec, UnitType::Nuke)) {
                info.value(InfluenceType::Nuke) = 1;
                continue;
            }
            if (hasType(spec, UnitType::NukeDefense)) {
                info.value(InfluenceType::AntiNuke) = 1;
                continue;
            }
            radius = std::max(radius, tool->max_range);
            const AmmoSpec* ammo = nullptr;
            // The first entry that loads and is complete stands for the whole weapon; later
            // entries are not looked at.
            for (const ToolAmmoEntry& a : tool->ammo) {
                if (a.path.empty())
                    continue;
                const AmmoSpec* candidate = loadSpec<AmmoSpec>(lib, a.path, nullptr);
                if (candidate && candidate->isComplete()) {
                    ammo = candidate;
                    break;
                }
            }
            if (!ammo)
                continue;
            // Nuke and NukeDefense specs have left the loop above, so artillery and tactical
            // structures are what reaches this branch. Advanced artillery stops here with a flat
            // 1, while basic artillery and tactical structures go on to have their damage counted
            // as well.
            if (in("Structure & (Artillery | Tactical | Nuke | NukeDefense)")) {
                if (hasType(spec, UnitType::Artillery) || hasType(spec, UnitType::Tactical))
                    info.value(InfluenceType::Artillery) = 1;
                if (!in("Structure & ((Artillery & Basic) | Tactical)"))
                    continue;
            }
            // The full rate goes to every category whose layers match; it is not split. Target
            // layers of 0x90 (0x80 | 0x10) add d to AntiAir and again to AntiSub.
            const float d = weaponDamageRate(*tool, *ammo) * float(entry.projectiles_per_fire);
            if (tool->target_layers & kAirLayer)
                info.value(InfluenceType::AntiAir) += d;
            if (tool->target_layers & kSurfaceLayers)
                info.value(InfluenceType::AntiSurface) += d;
            if (tool->target_layers & kUnderwaterLayer)
                info.value(InfluenceType::AntiSub) += d;
            if (tool->target_layers & kOrbitalLayer)
                info.value(InfluenceType::AntiOrbital) += d;
            if (ammo->planet_impact_spec)
                info.value(InfluenceType::AntiPlanet) += 1;
        }
    }

    struct Body {
        InfluenceType type;
        const char* expression;
    } bodies[] = {
        {InfluenceType::Land,
         "(Mobile & Land) | (Structure & Defense - ((Artillery & Advanced) | Tactical | Nuke | NukeDefense | "
         "Orbital)) | (Structure & Teleporter)"},
        {InfluenceType::Air, "Mobile & Air"},
        {InfluenceType::Orbital, "(Mobile & Orbital) | (Orbital & Structure - Land)"},
        {InfluenceType::Naval, "(Mobile & Naval) - Sub"},
        {InfluenceType::Sub, "Mobile & Sub"},
    };
    // The rows are tested independently, so a spec that matches two of them counts its full health
    // in both categories.
    for (const Body& b : bodies) {
        if (in(b.expression))
            info.value(b.type) = std::max(info.value(b.type), spec.max_health);
    }

    const bool producer = spec.production.energy != 0 || spec.production.metal != 0;
    if ((producer || builder) && !isCommander) {
        float& economy = info.value(InfluenceType::Economy);
        economy = spec.build_metal_cost / 100 + economy;
        if (producer) {
            // Takes the better of the two scaled outputs, not their sum. Energy 500 and metal 10
            // give max(5, 250) = 250; with a build cost of 2000 and no build arm, Economy becomes
            // 20 + 250 = 270.
            const float p = std::max(spec.production.energy / 100, spec.production.metal * 25);
            if (!isMobile)
                info.value(InfluenceType::EconomyProduction) += p;
            economy += p;
            radius = 5;
        }
    }

    // The rules from here on assign, so when a spec has several of these types the last match
    // decides Economy. A spec that is both Teleporter and Scout ends with 5 or 10, not 100.
    if (hasType(spec, UnitType::Teleporter)) {
        info.value(InfluenceType::Economy) = 100;
        radius = 5;
    }
    if (hasType(spec, UnitType::ControlModule) || hasType(spec, UnitType::PlanetEngine) ||
        in("Structure & Advanced & SelfDestruct")) {
        info.value(InfluenceType::Economy) = 15000;
        radius = 5;
    }
    if (hasType(spec, UnitType::Transport)) {
        info.value(InfluenceType::Economy) = 10;
        radius = 5;
    }
    if (hasType(spec, UnitType::Recon) || hasType(spec, UnitType::Scout)) {
        info.value(InfluenceType::Economy) = hasType(spec, UnitType::Basic) ? 5 : 10;
        radius = 5;
    }
    if (isCommander)
        info.value(InfluenceType::Commander) = 100000;
    // A spec with no weapon and no special type still has radius 0 here and is raised to 1, which
    // keeps the field's lower bound.
    info.influenceRadius = std::max(1.0f, radius);
    return info;
}

// Clearing the map ends the life of all entries, so a reference obtained earlier from getSpecInfo
// must not be used after a rebuild.
void AIBrain::rebuildSpecInfoCache()
{
    UnitTypeDB& db = world_->sharedUnitTypes();
    specInfos.clear();
    // Read before the specs are listed: if the generation moves on during the rebuild, the older
    // number is stored and the next getSpecInfo rebuilds again. Reading it afterwards could mark
    // stale entries as current.
    const int64_t generation = db.generation.load();
    const UnitSpecSet all = db.allSpecs();
    for (uint32_t i = 0; i < all.index->size(); ++i) {
        if (!all.containsPosition(i))
            continue;
        const UnitSpec* spec = all.index->specAt(i);
        if (!spec)
            continue;
        const AISpecInfo& info = specInfos[spec] = computeSpecInfo(*spec);
        if (debug_ && isFirstBrain_) {
            std::ostringstream line;
            line << spec->id << ", " << info.influenceRadius;
            for (uint32_t t = 0; t < kInfluenceTypeCount; ++t)
                line << ", " << InfluenceType(t) << ":" << info.values[t];
            KY_LOG(Info) << line.str();
        }
    }
    specInfoGeneration = generation;
}

// The spec must not be null, since a miss dereferences it. A changed generation discards the whole
// cache first, so the lookup below sees entries of the current generation.
const AISpecInfo& AIBrain::getSpecInfo(const UnitSpec* spec)
{
    if (world_->sharedUnitTypes().generation.load() != specInfoGeneration)
        rebuildSpecInfoCache();
    auto it = specInfos.find(spec);
    // A spec that the rebuild did not list is evaluated on demand and stays cached until the next
    // rebuild.
    if (it == specInfos.end())
        it = specInfos.emplace(spec, computeSpecInfo(*spec)).first;
    return it->second;
}
