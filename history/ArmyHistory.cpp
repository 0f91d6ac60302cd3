// The army and player kinds: their field tables.
#include "history/ArmyHistory.h"

#include "history/HistoryFields.h"
#include "history/PlayerHistory.h"
#include "trelproto/records/ArmySnapshot.h"

using historyfields::Enc;

// ------------------------------------------------------------------ army

const auto& ArmyHistory::fieldTable()
{
    using H = ArmyHistory;
    using S = ArmyHistoryStorage;
    using T = historyfields::Table<H, S>;
    // Each entry ties a field's name to its member here and its place in the storage record. A
    // fixed field has one storage member; a curve has two, its times and its values, which must be
    // named as a matching pair. The entry does not spell out the curve's type, which comes from
    // the member: currentResources is a LinearCurve, the other curves are StepCurves. The colours
    // alone carry Enc::Color; with red in the low byte, 0xFF0000FF is opaque red. A new field
    // needs its member, its storage members and an entry here.
    static const auto table = std::make_tuple(
        T::fixed("name", &H::name, &S::name),
        T::fixed("index", &H::index, &S::index),
        T::fixed("primary_color", &H::primaryColor, &S::primary_color, Enc::Color),
        T::fixed("secondary_color", &H::secondaryColor, &S::secondary_color, Enc::Color),
        T::curve<&H::totalProduction>("total_production", &S::total_production_curve_times, &S::total_production),
        T::curve<&H::totalDemand>("total_demand", &S::total_demand_curve_times, &S::total_demand),
        T::curve<&H::netProduction>("net_production", &S::net_production_curve_times, &S::net_production),
        T::curve<&H::cumulativeDemand>("cumulative_demand", &S::cumulative_demand_curve_times, &S::cumulative_demand),
        T::curve<&H::cumulativeProduction>("cumulative_production", &S::cumulative_production_curve_times,
                                           &S::cumulative_production),
        // The misspelling is the field's name everywhere, saves included.
        T::curve<&H::cumulativeBuildEfficency>("cumulative_build_efficency",
                                               &S::cumulative_build_efficency_curve_times,
                                               &S::cumulative_build_efficency),
        T::curve<&H::currentResources>("current_resources", &S::current_resources_curve_times, &S::current_resources),
        T::curve<&H::totalStorage>("total_storage", &S::total_storage_curve_times, &S::total_storage),
        T::curve<&H::sharedResources>("shared_resources", &S::shared_resources_curve_times, &S::shared_resources),
        T::curve<&H::unitCount>("unit_count", &S::unit_count_curve_times, &S::unit_count),
        T::curve<&H::unitsCreated>("units_created", &S::units_created_curve_times, &S::units_created),
        T::curve<&H::unitsLost>("units_lost", &S::units_lost_curve_times, &S::units_lost),
        T::curve<&H::metalLost>("metal_lost", &S::metal_lost_curve_times, &S::metal_lost),
        T::curve<&H::enemyUnitsDestroyed>("enemy_units_destroyed", &S::enemy_units_destroyed_curve_times,
                                          &S::enemy_units_destroyed),
        T::curve<&H::enemyCommandersDestroyed>("enemy_commanders_destroyed",
                                               &S::enemy_commanders_destroyed_curve_times,
                                               &S::enemy_commanders_destroyed),
        T::curve<&H::enemyMetalDestroyed>("enemy_metal_destroyed", &S::enemy_metal_destroyed_curve_times,
                                          &S::enemy_metal_destroyed),
        T::curve<&H::commandsGiven>("commands_given", &S::commands_given_curve_times, &S::commands_given),
        T::curve<&H::totalArmyMetal>("total_army_metal", &S::total_army_metal_curve_times, &S::total_army_metal),
        T::curve<&H::mobileArmyCount>("mobile_army_count", &S::mobile_army_count_curve_times, &S::mobile_army_count),
        T::curve<&H::fabberArmyCount>("fabber_army_count", &S::fabber_army_count_curve_times, &S::fabber_army_count),
        T::curve<&H::factoryArmyCount>("factory_army_count", &S::factory_army_count_curve_times,
                                       &S::factory_army_count),
        T::curve<&H::totalCombatUnitsInCombat>("total_combat_units_in_combat",
                                               &S::total_combat_units_in_combat_curve_times,
                                               &S::total_combat_units_in_combat),
        T::curve<&H::defeated>("defeated", &S::defeated_curve_times, &S::defeated),
        T::curve<&H::allies>("allies", &S::allies_curve_times, &S::allies),
        T::fixed("tag", &H::tag, &S::tag),
        T::curve<&H::econHandicap>("econ_handicap", &S::econ_handicap_curve_times, &S::econ_handicap),
        T::curve<&H::bountyArmy>("bounty_army", &S::bounty_army_curve_times, &S::bounty_army));
    // The static table is built on the first call and shared by later ones, so returning a
    // reference is sound. The return type is deduced from this body, so code that calls fieldTable
    // has to come after it.
    return table;
}

// Sets just the fixed fields; the economy, statistics and diplomacy curves start
// default-constructed and are filled later. The id, index and both colours are all uint32_t, so
// arguments passed in the wrong order still compile.
ArmyHistory::ArmyHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, const std::string& name,
                         uint32_t index, uint32_t primaryColor, uint32_t secondaryColor, const std::string& tag)
    : KindHistory(world, id, spawnTime), name(name), index(index), primaryColor(primaryColor),
      secondaryColor(secondaryColor), tag(tag)
{
    // Registration waits for the constructor body, when the base and every member are built. Done
    // from the base constructor, it would expose an army whose name, index and curves did not
    // exist yet.
    registerInWorld();
}

// The header declares KindHistory<ArmyHistory> as an extern template, so files including it do not
// instantiate it implicitly. This line must stay below fieldTable, whose deduced type is unknown
// before its body.
QV_HISTORY_KIND(ArmyHistory);

// ------------------------------------------------------------------ player

const auto& PlayerHistory::fieldTable()
{
    using H = PlayerHistory;
    using S = PlayerHistoryStorage;
    using T = historyfields::Table<H, S>;
    // The army is a fixed field, so a player record names one army for its whole life. Chat is the
    // only part kept over time, with its times and its values in separate storage members.
    static const auto table = std::make_tuple(T::fixed("name", &H::name, &S::name),
                                              T::fixed("army", &H::army, &S::army),
                                              T::curve<&H::chat>("chat", &S::chat_curve_times, &S::chat));
    return table;
}

// Chat takes no argument and starts default-constructed. The id and the army are both uint32_t,
// with the spawn time and name between them; mixing the two up is not a compile error.
PlayerHistory::PlayerHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, const std::string& name,
                             uint32_t army)
    : KindHistory(world, id, spawnTime), name(name), army(army)
{
    // As with the army, this comes last so that the name and army are set before the world is told
    // of the player.
    registerInWorld();
}

// Kept after the player's fieldTable for the same reason as the army's line above: the table's
// type is deduced from its body.
QV_HISTORY_KIND(PlayerHistory);
