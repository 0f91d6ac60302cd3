// The cursor's choice over a client world's armies and units: spectators
// see ping or hover; players the command mode's image, else what the
// selection can do to the unit under the pointer, else the hover images.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ViewpointSupport.h"
#include "client/audio/NullAudioWrapper.h"
#include "client/entities/ClientFeature.h"
#include "client/game/ClientWorld.h"
#include "client/holodeck/ClientWorldSelection.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "client/view/InterfaceCursor.h"
#include "specs/BurnableSpec.h"
#include "specs/FeatureSpec.h"
#include "specs/TeleporterSpec.h"
#include "specs/TransporterSpec.h"
#include "specs/UseableSpec.h"
#include "trelproto/records/OrderKind.h"

namespace {

using client::InterfaceCursor;
using I = InterfaceCursor::Image;

// One bit per order kind, the form command_caps takes. The kind's value must stay below 32, since
// a wider shift of a 32-bit value is undefined.
constexpr uint32_t bit(OrderKind k) { return 1u << uint32_t(k); }
constexpr uint32_t kAll = bit(OrderKind::Move) | bit(OrderKind::Attack) | bit(OrderKind::Reclaim) |
                          bit(OrderKind::Repair) | bit(OrderKind::Assist) | bit(OrderKind::Use);

// Armies 100 (the player's), 101 allied to it, 102 hostile.
class CursorChoice : public ::testing::Test {
protected:
    // Fills the specs that the tests share; units keep pointers to them, so they are set up here
    // once and then left alone. What tells them apart is small: unit type, command caps, and which
    // of the transporter, transportable, teleporter and useable pointers is set.
    CursorChoice()
    {
        for (int32_t index : {0, 1, 2}) {
            client::ArmyState& a = armyStates.emplace_back();
            a.id = 100 + index;
            a.index = index;
        }
        // Indexed by the other army's index, not its id: entry 1 makes army 101 allied and entry 2
        // makes 102 hostile. The player's army alone gets a table, as the cases ask only how it
        // sees the others.
        armyStates[0].allies = {DiplomaticState::Self, DiplomaticState::Allied,
                                DiplomaticState::Hostile};
        // Runs after every state has been filled, so each army is built from a complete record.
        for (client::ArmyState& a : armyStates)
            armies.push_back(std::make_unique<client::ClientArmy>(world, a));
        orbital.unit_types.insert(uint8_t(UnitType::Orbital));
        orbital.command_caps = kAll;
        mover.unit_types.insert(uint8_t(UnitType::Orbital));
        mover.command_caps = bit(OrderKind::Move);
        // Copies from mover, so mover must be filled first. The carrier can only move, which
        // leaves its transporter pointer as the one reason for the load cursor.
        carrier.unit_types = mover.unit_types;
        carrier.command_caps = mover.command_caps;
        carrier.transporter = &transporterSpec;
        // Has every order bit but lacks the Orbital type, so the type alone explains why it gets
        // no cursor where the orbital spec gets one.
        lander.command_caps = kAll;  // not orbital
        plain.unit_types.insert(uint8_t(UnitType::Tank));
        factory.unit_types.insert(uint8_t(UnitType::Factory));
        cargo.transportable = &transportableSpec;
        gate.teleporter = &landGate;
        gate.command_caps = kAll;
        gate.unit_types.insert(uint8_t(UnitType::Orbital));
        // Same type and caps as the ordinary gate; the two differ only in the teleporter they
        // point at. The pair of cases over a second gate thus isolates the teleporter's type:
        // LinkGate for land gates, Assist for orbital ones.
        orbitalGate.unit_types = gate.unit_types;
        orbitalGate.command_caps = gate.command_caps;
        orbitalGate.teleporter = &orbitGate;
        usable.useable = &useableSpec;
        usable.teleporter = &landGate;
        orbitGate.type = TeleporterType::Orbital;
    }
    // Units go first, then armies, while the selection, the states, the specs and the world are
    // all still alive.
    ~CursorChoice() override
    {
        units.clear();
        armies.clear();
    }
    // Adds a unit to the world and hands it its spec directly, with no loader involved. Maximum
    // health is fixed at 10, so health 5 makes a damaged unit and 0 a wreck, while built 0.5 makes
    // an unfinished one. The spec is kept by address and must outlive the unit.
    client::ClientUnit* unit(const client::ClientUnitSpec& spec, int32_t army, float health = 10, float built = 1)
    {
        client::UnitState& s = unitStates.emplace_back();
        s.id = nextId++;
        s.army = army;
        s.health = health;
        s.max_health = 10;
        s.built_frac = built;
        units.push_back(std::make_unique<client::ClientUnit>(world, s, viewpointtest::at(0), nullptr));
        units.back()->onSpecLoaded(&spec);
        return units.back().get();
    }
    // Builds a player's inputs by way of the real selection: set the world, assign the ids,
    // refresh, and only then summarise it for the cursor. The selection member is shared, so each
    // call replaces what the previous one selected. Tests change single fields of the result
    // afterwards to reach the other states.
    client::CursorInputs player(const std::vector<client::ClientUnit*>& selected, client::ClientEntity* hover,
                                int32_t mode = 0)
    {
        client::CursorInputs in;
        in.spectator = false;
        in.commandMode = mode;
        in.world = &world;
        in.hover = hover;
        // An army id, not an index: 100 is the army at index 0.
        in.playerArmyId = 100;
        std::vector<int32_t> ids;
        for (client::ClientUnit* u : selected)
            ids.push_back(u->id());
        selection.setWorld(&world);
        selection = ids;
        selection.refresh();
        in.selection = client::CursorSelection::of(selection);
        return in;
    }

    // Declared ahead of the world, which takes its address, so it is also destroyed after it.
    vorl::NullAudioWrapper audio;
    client::ClientWorld world{nullptr, &audio};
    // A deque because emplace_back leaves references to earlier elements valid; in a vector,
    // growth would move the states out from under the armies built on them. unitStates relies on
    // the same property.
    std::deque<client::ArmyState> armyStates;
    std::vector<std::unique_ptr<client::ClientArmy>> armies;
    TransporterSpec transporterSpec;
    TransportableSpec transportableSpec;
    UseableSpec useableSpec;
    TeleporterSpec landGate, orbitGate;
    client::ClientUnitSpec orbital, mover, carrier, lander, plain, factory, cargo, gate, orbitalGate, usable;
    std::deque<client::UnitState> unitStates;
    std::vector<std::unique_ptr<client::ClientUnit>> units;
    client::ClientWorldSelection selection;
    // Units and the burnable test's features draw from this one counter, so no two entities in the
    // world share an id.
    int32_t nextId = 1;
};

TEST_F(CursorChoice, PlayersByModeSelectionAndHover)
{
    client::ClientUnit* all = unit(orbital, 100);
    client::ClientUnit* moves = unit(mover, 100);
    client::ClientUnit* carries = unit(carrier, 100);
    client::ClientUnit* lands = unit(lander, 100);
    client::ClientUnit* gateA = unit(gate, 100);
    client::ClientUnit* gateB = unit(gate, 100);
    client::ClientUnit* orbitA = unit(orbitalGate, 100);
    client::ClientUnit* orbitB = unit(orbitalGate, 100);
    client::ClientUnit* enemy = unit(plain, 102);
    client::ClientUnit* wreck = unit(plain, 102, 0);
    client::ClientUnit* hurt = unit(plain, 100, 5);
    client::ClientUnit* unbuilt = unit(plain, 100, 10, 0.5f);
    client::ClientUnit* works = unit(factory, 100);
    client::ClientUnit* friendUnit = unit(plain, 101);
    client::ClientUnit* own = unit(plain, 100);
    client::ClientUnit* ownCargo = unit(cargo, 100);
    client::ClientUnit* enemyCargo = unit(cargo, 102);
    client::ClientUnit* shrine = unit(usable, 100);
    client::ClientUnit* enemyOfNone = unit(plain, 999);  // an army the world does not hold
    struct Case {
        const char* what;
        std::vector<client::ClientUnit*> selected;
        client::ClientUnit* hover;
        int32_t mode;
        I want;
    };
    // The rows also fix what outranks what. With nothing hovered, mode 0 gives Move but mode 17
    // gives Default, so a mode without an image does not fall back to the selection's choice. A
    // hostile unit gives Attack while alive and Reclaim at health 0, though the selection holds
    // both orders. A gate over itself cannot link, so it ends at Assist like any gate that finds
    // no partner.
    const Case cases[] = {
        {"nothing hovered: move", {all}, nullptr, 0, I::Move},
        {"a mode's image", {all}, enemy, 3, I::Attack},
        {"the ping mode", {all}, nullptr, 16, I::Ping},
        {"the stop mode has none", {all}, nullptr, 17, I::Default},
        {"mass teleport", {all}, nullptr, 18, I::MassTeleport},
        {"enemy alive", {all}, enemy, 0, I::Attack},
        {"enemy wreck", {all}, wreck, 0, I::Reclaim},
        {"own damaged", {all}, hurt, 0, I::Repair},
        {"own unbuilt", {all}, unbuilt, 0, I::Repair},
        {"own factory", {all}, works, 0, I::Assist},
        {"ally", {all}, friendUnit, 0, I::Assist},
        {"unknown army is hostile", {all}, enemyOfNone, 0, I::Attack},
        {"a move-only selection over its own", {moves}, own, 0, I::HoverFriendly},
        {"a move-only selection over the enemy", {moves}, enemy, 0, I::HoverEnemy},
        {"nothing selected, own unit", {}, own, 0, I::HoverEnemy},
        {"nothing selected, nothing hovered", {}, nullptr, 0, I::Default},
        {"transporters over cargo", {carries}, ownCargo, 0, I::Load},
        {"transporters over the enemy's cargo", {carries}, enemyCargo, 0, I::HoverEnemy},
        {"a gate over another gate", {gateA}, gateB, 0, I::LinkGate},
        {"a gate over itself", {gateA}, gateA, 0, I::Assist},
        {"two orbital gates never pair", {orbitA}, orbitB, 0, I::Assist},
        {"a usable gate", {all}, shrine, 0, I::Use},
        {"a lander without a focus planet", {lands}, nullptr, 0, I::Default},
        {"a lander's mode too", {lands}, nullptr, 3, I::Default},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(InterfaceCursor::choose(player(c.selected, c.hover, c.mode)), c.want);
    }
    // Both overrides are laid over inputs that would otherwise give an image: mode 3 stands for
    // attack, and the hovered enemy gives Attack in mode 0. Placing a structure or scrubbing time
    // turns each into Default.
    client::CursorInputs placing = player({all}, nullptr, 3);
    placing.placingStructure = true;
    EXPECT_EQ(InterfaceCursor::choose(placing), I::Default);
    client::CursorInputs scrubbing = player({all}, enemy);
    scrubbing.timeControl = true;
    EXPECT_EQ(InterfaceCursor::choose(scrubbing), I::Default);
}

// A feature that burns (a tree) takes the reclaim cursor, or the attack one
// from a selection that cannot reclaim; one that does not burn (a rock)
// only the hover image.
TEST_F(CursorChoice, ABurnableFeatureTakesReclaimOrAttack)
{
    BurnableSpec burns;
    FeatureSpec tree, rock;
    tree.burnable = &burns;
    client::ClientUnitSpec shooter;
    shooter.unit_types.insert(uint8_t(UnitType::Orbital));
    // Everything the burnable rule looks at except Reclaim, so the attack cursor can only come
    // from the fallback.
    shooter.command_caps = bit(OrderKind::Attack) | bit(OrderKind::Move);
    client::ClientUnit* all = unit(orbital, 100);
    client::ClientUnit* shoots = unit(shooter, 100);
    client::ClientUnit* moves = unit(mover, 100);
    std::deque<client::FeatureState> states;
    std::vector<std::unique_ptr<client::ClientFeature>> features;
    // Makes a feature the way unit() makes a unit: a state in a deque, whose address stays put,
    // then the spec handed over directly.
    auto feature = [&](const FeatureSpec& spec) {
        client::FeatureState& s = states.emplace_back();
        s.id = nextId++;
        features.push_back(std::make_unique<client::ClientFeature>(world, s));
        features.back()->onSpecLoaded(&spec);
        return features.back().get();
    };
    client::ClientFeature* treeFeature = feature(tree);
    client::ClientFeature* rockFeature = feature(rock);
    // The first row holds both orders and still gets Reclaim, so reclaiming comes before
    // attacking. The rock row has the same selection, which leaves the missing burnable pointer as
    // the only difference.
    const struct {
        const char* what;
        client::ClientUnit* selected;
        client::ClientEntity* hover;
        I want;
    } cases[] = {
        {"reclaims the tree", all, treeFeature, I::Reclaim},
        {"shoots the tree", shoots, treeFeature, I::Attack},
        {"can do neither", moves, treeFeature, I::HoverEnemy},
        {"a rock", all, rockFeature, I::HoverEnemy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(InterfaceCursor::choose(player({c.selected}, c.hover)), c.want);
    }
    // Before the specs they point at.
    features.clear();
    // The units are fixture members and would outlive this test's body, but one of them points at
    // the local shooter spec.
    units.clear();
}

TEST_F(CursorChoice, SpectatorsSeePingOrHover)
{
    client::ClientUnit* all = unit(orbital, 100);
    struct Case {
        int32_t mode;
        bool timeControl;
        bool hover;
        I want;
    };
    // Time control drops the ping image but keeps the hover one, whereas for a player it gives
    // Default even over an enemy. Mode 3 over a unit shows the hover image, as spectators have no
    // attack cursor.
    const Case cases[] = {
        {16, false, false, I::Ping}, {16, true, false, I::Default}, {16, true, true, I::HoverFriendly},
        {3, false, true, I::HoverFriendly}, {3, false, false, I::Default}, {0, false, false, I::Default},
    };
    for (const Case& c : cases) {
        // The selection is left in place on purpose of the comparison: with nothing hovered in
        // mode 0 it would give a player Move, and a spectator gets Default.
        client::CursorInputs in = player({all}, c.hover ? all : nullptr, c.mode);
        in.spectator = true;
        in.timeControl = c.timeControl;
        EXPECT_EQ(InterfaceCursor::choose(in), c.want) << c.mode << " " << c.timeControl << " " << c.hover;
    }
}

TEST(CursorNames, ModesAndNames)
{
    const std::pair<int32_t, const char*> kModes[] = {
        {1, "icons_command_move"},     {2, "icons_command_patrol"},  {3, "icons_command_attack"},
        {4, "icons_command_assist"},   {5, "icons_command_repair"},  {6, "icons_command_reclaim"},
        {7, "icons_command_capture"},  {10, "icons_command_move_special"}, {11, "icons_command_unload"},
        {12, "icons_command_load"},    {13, "icons_command_use"},    {14, "icons_command_link_gate"},
        {15, "icons_command_attack_special"}, {16, "icons_command_ping"}, {18, "icons_command_mass_teleport"},
    };
    // Goes from mode to image to name, so it fails if either the mode mapping or the order of
    // kNames against the image values slips.
    for (const auto& [mode, name] : kModes)
        EXPECT_EQ(InterfaceCursor::kNames[size_t(InterfaceCursor::forCommandMode(mode))], name) << mode;
    // No mode, the gaps in the numbering, the stop mode, and a value past each end all land on
    // Default.
    for (int32_t mode : {0, 8, 9, 17, 19, -1})
        EXPECT_EQ(InterfaceCursor::forCommandMode(mode), I::Default) << mode;
}

}  // namespace
