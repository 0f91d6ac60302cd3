// The strategic manager's production needs: which fabbers and factories the
// planet wants next, from the personality's factory mix, fabber-to-factory
// ratios, fabber limits and the alone-on-planet modifiers, and which factory
// kind a new base should favour.
//
// Kinds are unit types: 4 Tank, 5 Bot, 37 Naval, 38 Air, 39 Orbital; 68
// (kNoKind) none. Counts are of the army's units on this planet, those under
// construction included unless said otherwise.
#include <cstdint>

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/FabberManager.h"
#include "ai/PlanetManager.h"
#include "ai/strategy/StrategicManager.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "specs/UnitSpec.h"
#include "specs/UnitType.h"
#include "specs/UnitTypeDB.h"

namespace {

constexpr uint8_t kTank = uint8_t(UnitType::Tank);
constexpr uint8_t kBot = uint8_t(UnitType::Bot);
constexpr uint8_t kNaval = uint8_t(UnitType::Naval);
constexpr uint8_t kAir = uint8_t(UnitType::Air);
constexpr uint8_t kOrbital = uint8_t(UnitType::Orbital);

// Index 0 basic, 1 advanced; null where the kind has no such set.
struct KindExpressions {
    uint8_t kind;
    const char* fabbers[2];
    const char* factories[2];
};

// Rows are found by kind, so their order carries no meaning. The tank and bot rows subtract
// Orbital to leave out factories carrying both types, and the orbital row tells its tiers apart by
// Land instead of Basic and Advanced.
constexpr KindExpressions kKinds[] = {
    {kTank,
     {"Fabber & Tank & Basic", "Fabber & Tank & Advanced"},
     {"(Factory & Construction & Tank & Basic) - Orbital", "(Factory & Construction & Tank & Advanced) - Orbital"}},
    {kBot,
     {"Fabber & Bot & Basic", "Fabber & Bot & Advanced"},
     {"(Factory & Construction & Bot & Basic) - Orbital", "(Factory & Construction & Bot & Advanced) - Orbital"}},
    {kAir,
     {"Fabber & Air & Basic", "Fabber & Air & Advanced"},
     {"Factory & Construction & Air & Basic", "Factory & Construction & Air & Advanced"}},
    {kNaval, {nullptr, nullptr}, {"Factory & Construction & Naval & Basic", "Factory & Construction & Naval & Advanced"}},
    {kOrbital, {nullptr, nullptr}, {"Orbital & Factory & Land", "Orbital & Factory - Land"}},
};

// Null for a kind without a row, kNoKind included, so a kind that comes from a caller has to be
// tested.
const KindExpressions* expressionsOf(uint8_t kind)
{
    for (const KindExpressions& k : kKinds) {
        if (k.kind == kind)
            return &k;
    }
    return nullptr;
}

constexpr const char* kAllFabbers[2] = {"Fabber & Basic & (Tank | Bot | Air)", "Fabber & Advanced & (Tank | Bot | Air)"};
constexpr const char* kTierFactories[2] = {"(Factory & Basic) - NukeDefense - Nuke",
                                           "(Factory & Advanced) - NukeDefense - Nuke"};
constexpr const char* kAllFactories = "(Factory & (Basic | Advanced)) - NukeDefense - Nuke";

bool isLand(uint8_t kind) { return kind == kTank || kind == kBot || kind == kAir; }

}  // namespace

// Tests tank, bot and air in that order with strict comparisons, so equal shares can end in
// kNoKind. Because bot is tested before air and against percent_bot, it can win with a smaller
// opening share than air: vehicle 0.2, bot 0.3, air 0.4 and percent_bot 0.5 return kBot.
uint8_t StrategicManager::preferredBaseLayer() const
{
    const AIPersonality& p = brain_->personality();
    const float v = p.percent_open_vehicle, b = p.percent_open_bot, a = p.percent_open_air;
    if (v > b && v > a)
        return kTank;
    // The bot rule weighs the bot mix share against the open air share,
    // as the personality data have always been tuned for.
    if (b > v && p.percent_bot > a)
        return kBot;
    if (a > v && a > b)
        return kAir;
    return kNoKind;
}

UnitSpecSet StrategicManager::preferredFactorySpecs() const
{
    switch (preferredBaseLayer()) {
    case kTank:
        return brain_->specsForFriendlyName("BasicVehicleFactory");
    case kBot:
        return brain_->specsForFriendlyName("BasicBotFactory");
    case kAir:
        return brain_->specsForFriendlyName("BasicAirFactory");
    default:
        break;
    }
    UnitTypeDB* db = brain_->armyUnitTypeDB();
    // With no preferred kind the answer is an empty set: a copy of the database's full set with
    // its bits cleared, or a default set without a database.
    UnitSpecSet none = db ? db->allSpecs() : UnitSpecSet{};
    none.bits = ky::BitVec();
    return none;
}

// A zero denominator yields the bare numerator count instead of a division by zero: 4 basic
// against 0 advanced factories reads as a ratio of 4.
float StrategicManager::planetShareRatio(const UnitSpecSet& numerator, const UnitSpecSet& denominator) const
{
    const SimArmy& army = *brain_->army();
    const float a = float(army.countUnitsOfTypes(numerator, false, planet()));
    const float b = float(army.countUnitsOfTypes(denominator, false, planet()));
    return b == 0 ? a : a / b;
}

// Wants another fabber while the kind's fabbers per factory of the same tier stay under the
// personality's ratio, within a limit on that tier's tank, bot and air fabbers together. With
// ratio 2, modifier 1 and 2 factories, 3 fabbers give 1.5 and a yes; 4 give 2 and a no.
bool StrategicManager::needFabber(uint8_t kind, bool basic)
{
    AI_ZONE("StrategicManager::needFabber");
    UnitTypeDB* db = brain_->armyUnitTypeDB();
    const KindExpressions* k = expressionsOf(kind);
    if (!db || !k || !k->fabbers[0])
        return false;
    const int tier = basic ? 0 : 1;
    const UnitSpecSet fabberSet = db->evalExpressionCached(k->fabbers[tier]);
    if (!fabberSet.any())
        return false;
    const SimArmy& army = *brain_->army();
    const SimPlanet* here = planet();
    const int32_t all = army.countUnitsOfTypes(db->evalExpressionCached(kAllFabbers[tier]), false, here);
    const int32_t factories = army.countUnitsOfTypes(db->evalExpressionCached(k->factories[tier]), false, here);
    // Nothing is wanted without a factory of this kind and tier, which also keeps the divisor at
    // the end above zero.
    if (factories == 0)
        return false;
    const int32_t fabbers = army.countUnitsOfTypes(fabberSet, false, here);
    const AIPersonality& p = brain_->personality();
    const float mod = isAloneOnPlanet() ? p.fabber_alone_on_planet_mod : 1.0f;
    const float most = float(basic ? p.max_basic_fabbers : p.max_advanced_fabbers) * mod;
    // The limit binds once the kind has a fabber. The first of a kind gets past it even when the
    // other kinds have filled it.
    if (fabbers > 0 && float(all) >= most)
        return false;
    const float ratio = basic ? p.fabber_to_factory_ratio_basic : p.fabber_to_factory_ratio_advanced;
    return float(fabbers) / float(factories) < mod * ratio;
}

// Works in stages that can each refuse: specs must exist, another planet's first factory goes
// ahead, fabbers must keep up, the tiers must balance (when ratioCheck is set) and a counted base
// must have room. What remains compares the kind's part of the tier's factories with its part of
// the mix.
bool StrategicManager::needFactory(uint8_t kind, bool basic, bool ratioCheck)
{
    AI_ZONE("StrategicManager::needFactory");
    UnitTypeDB* db = brain_->armyUnitTypeDB();
    const KindExpressions* k = expressionsOf(kind);
    if (!db || !k)
        return false;
    const int tier = basic ? 0 : 1;
    const SimArmy& army = *brain_->army();
    const SimPlanet* here = planet();
    PlanetManager& pm = *planetManager_;
    const AIPersonality& p = brain_->personality();
    // Copies: the expression cache's sets are evaluated one after another here.
    auto set = [db](const char* expression) { return db->evalExpressionCached(expression); };
    auto count = [&](const UnitSpecSet& s) { return army.countUnitsOfTypes(s, false, here); };

    const UnitSpecSet kindSet = set(k->factories[tier]);
    if (!kindSet.any())
        return false;
    if (kind == kOrbital && !basic && !set(k->factories[0]).any())
        return false;

    // A planet that already has a factory lets a planet with a fabber and
    // no factory get its first one.
    const UnitSpecSet allFactories = set(kAllFactories);
    // Orbital fabbers don't count, nor do units still listed by this manager while on another
    // planet.
    auto groundFabberOn = [](const PlanetManager& m) {
        for (const ky::Ref<SimUnit>& u : m.fabberManager()->units()) {
            if (u->isDead() || u->planet() != m.planet() || !u->spec())
                continue;
            if (!u->spec()->unit_types.contains(UnitType::Orbital))
                return true;
        }
        return false;
    };
    if (pm.fabberManager() && groundFabberOn(pm) && army.hasUnitOfTypes(allFactories, false, here)) {
        for (const ky::Ref<PlanetManager>& other : brain_->planetManagers()) {
            if (other.get() == &pm || other->state == PlanetManager::kStateGone || other->planet()->isDead() ||
                !other->mainBase() || !other->fabberManager())
                continue;
            if (groundFabberOn(*other) && !army.hasUnitOfTypes(allFactories, false, other->planet()))
                return false;
        }
    }

    const bool alone = isAloneOnPlanet();
    const float mod = alone ? p.fabber_alone_on_planet_mod : 1.0f;
    if (isLand(kind)) {
        const int32_t all = count(set(kAllFabbers[tier]));
        const int32_t factories = count(kindSet);
        const int32_t least = basic ? p.min_basic_fabbers : p.min_advanced_fabbers;
        const float ratio = basic ? p.fabber_to_factory_ratio_basic : p.fabber_to_factory_ratio_advanced;
        // Fabbers come first: with 2 factories, 3 fabbers in the tier, a minimum of 5, ratio 2 and
        // modifier 1, 3 / 2 is under 2 and the factory waits. A kind's first factory is exempt.
        if (factories > 0 && all < least && mod * ratio > float(all) / float(factories))
            return false;
    }

    const UnitSpecSet tierTotal = set(kTierFactories[tier]);
    if (ratioCheck) {
        const float t = planetShareRatio(set(kTierFactories[0]), set(kTierFactories[1]));
        const float m = alone ? p.factory_alone_on_planet_mod : 1.0f;
        // The tiers are judged from opposite sides of one target. With target 3, modifier 1, 4
        // basic and 1 advanced factories, t is 4: basic is refused and advanced passes. Exactly on
        // target, both pass.
        if (basic ? p.basic_to_advanced_factory_ratio < t * m : t * m < p.basic_to_advanced_factory_ratio)
            return false;
    }
    const float z = planetShareRatio(kindSet, tierTotal);

    auto tierSetOf = [&](uint8_t other) { return set(expressionsOf(other)->factories[tier]); };
    const bool orbitalPossible = tierSetOf(kOrbital).any();
    bool navalPossible = false;
    if (tierSetOf(kNaval).any()) {
        const BaseManager* main = pm.mainBase();
        // A naval spot at the main base or a naval or air fabber here makes naval possible; the
        // loop below still asks each counted base for its own spot.
        navalPossible = (main && main->canPlaceNavalFactory) ||
                        army.hasUnitOfTypes(set("Fabber & Naval & Basic"), true, here) ||
                        army.hasUnitOfTypes(set("Fabber & Naval & Advanced"), true, here) ||
                        army.hasUnitOfTypes(set("Fabber & Air & Basic"), true, here) ||
                        army.hasUnitOfTypes(set("Fabber & Air & Advanced"), true, here);
    }

    // The mix the counted bases have room for.
    const bool anyFabber = army.hasUnitOfTypes(db->getSpecsOfType(uint8_t(UnitType::Fabber)), true, here);
    // Each flag is raised once, so a kind's percentage enters the total a single time however many
    // bases have room for it.
    bool vehicle = false, bot = false, air = false, naval = false, orbital = false;
    float total = 0;
    for (const ky::Ref<BaseManager>& b : pm.bases()) {
        if (vehicle && bot && air && naval && orbital)
            break;
        if (b.get() != pm.mainBase() && !(b->activityState == 0 && anyFabber))
            continue;
        if (!vehicle && b->canPlaceVehicleFactory && b->canDeployLand) {
            vehicle = true;
            total += p.percent_vehicle;
        }
        if (!bot && b->canPlaceBotFactory) {
            bot = true;
            total += p.percent_bot;
        }
        if (!air && b->canPlaceAirFactory) {
            air = true;
            total += p.percent_air;
        }
        if (!naval && navalPossible && b->canPlaceNavalFactory && b->canDeployNaval) {
            naval = true;
            total += p.percent_naval;
        }
        if (!orbital && orbitalPossible && (b->canPlaceOrbitalLauncher || !basic)) {
            orbital = true;
            total += p.percent_orbital;
        }
    }
    float share = 0;
    switch (kind) {
    case kTank:
        if (!vehicle)
            return false;
        share = p.percent_vehicle;
        break;
    case kBot:
        if (!bot)
            return false;
        share = p.percent_bot;
        break;
    case kAir:
        if (!air)
            return false;
        share = p.percent_air;
        break;
    case kNaval:
        if (!naval)
            return false;
        share = p.percent_naval;
        break;
    // Only kOrbital gets here, because kinds without a row were refused at the top.
    default:
        if (!orbital)
            return false;
        share = p.percent_orbital;
        break;
    }

    // The opening factory is the preferred kind's.
    const uint8_t preferred = preferredBaseLayer();
    // Until the preferred kind has a factory of either tier, it is accepted whatever its share and
    // other kinds are refused. If no counted base has room for it the rule is skipped, or it would
    // block the others.
    if ((preferred == kTank && vehicle) || (preferred == kBot && bot) || (preferred == kAir && air)) {
        const KindExpressions* pk = expressionsOf(preferred);
        if (count(set(pk->factories[0])) == 0 && count(set(pk->factories[1])) == 0)
            return kind == preferred;
    }

    // With room for just one of tank and bot, the other's percentage is added as well: a tank
    // query at 0.4 with bot shut out at 0.3 uses a share of 0.7.
    if (vehicle != bot) {
        const float other = vehicle ? p.percent_bot : p.percent_vehicle;
        total += other;
        share += other;
    }
    // Yes while z is no more than the kind's part of the mix: with share 0.5 and total 1.0, 2 of 5
    // factories (0.4) pass and 3 of 5 (0.6) don't. The second test leaves orbital out for other
    // kinds: share 0.4, total 1.0, orbital 0.2 and z 0.45 fail at 0.45 but pass at 0.36.
    return share >= total * z || (orbital && kind != kOrbital && share >= (total - p.percent_orbital) * z);
}
