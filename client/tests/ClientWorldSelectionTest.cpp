// The world selection over real client units: their specs read from files
// through a real spec library, their sounds played through the FMOD back
// end on a pulled output (the handles the world's audio driver holds are
// what a selection response started).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AudioTestSupport.h"
#include "ClientLogCapture.h"
#include "UnitTestSupport.h"
#include "ViewpointSupport.h"
#include "client/audio/FmodAudioWrapper.h"
#include "client/audio/WorldAudioDriver.h"
#include "client/entities/ClientAttachable.h"
#include "client/game/ClientWorld.h"
#include "client/holodeck/ClientWorldSelection.h"
#include "client/units/ClientUnit.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"

namespace {

using client::ClientUnit;
using client::ClientWorldSelection;
using client::SelectionMode;
using namespace viewpointtest;

// Both events use the same sound and category, so a test tells a selection response from a command
// response by how many handles appear, not by what is heard. The event paths must match the cues
// in the unit specs the fixture writes.
constexpr const char* kProject = R"({
  "qv_audio_project": 1,
  "categories": [{"path": "master"}, {"path": "SFX"}],
  "events": [
    {"path": "/World/select", "sound": "tone.wav", "category": "SFX"},
    {"path": "/World/order", "sound": "tone.wav", "category": "SFX"}
  ]
})";

constexpr int32_t kPlanet = 3;  // where the units stand (no planet entity: sounds only)

// Builds a world with one army and lets a test add units by spec name. The member order matters:
// members are destroyed in reverse, so what the world points at (the audio wrapper and the
// completion queue) is declared before it, and the states are declared before the units that refer
// to them.
class ClientWorldSelectionTest : public unit_test::UnitSpecFixture {
protected:
    ClientWorldSelectionTest()
    {
        // The project and its sound go to disk first, because the wrapper below is given the
        // folder's path and the project's name.
        folder.write("QV.fev", kProject);
        folder.write("tone.wav", audiotest::wav(audiotest::sine(440, 1.0f, 0.25f), 48000, 1));
        audio = std::make_unique<vorl::FmodAudioWrapper>(folder.mediaPath(), "QV.fev", "Quorvant", false, false, false,
                                                         std::make_unique<audiotest::PulledOutput>(output));
        // The world gets a plain pointer, so the fixture stays the owner of the wrapper and has to
        // keep it alive as long as the world.
        world = std::make_unique<client::ClientWorld>(nullptr, audio.get());
        // A bare key and value without outer braces, spliced in as the last entry of a spec. Only
        // the tank and the factory receive it, so the other kinds stay silent when selected.
        const char* audioJson =
            R"("audio": {"selection_response": {"cue": "/World/select"}, "command_response": {"cue": "/World/order"}})";
        // The kinds differ just where the selection's summary looks. Move is shared by the tank,
        // hover, lift and shell, attack belongs to the tank, load to the lift, and the factory has
        // neither navigation nor a move order.
        write("/qv/units/tank/tank.json", std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land"],
            "command_caps": ["ORDER_Move", "ORDER_Attack"], "navigation": {"type": "land-small"}, )") +
                                              audioJson + "}");
        write("/qv/units/hover/hover.json", R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Naval"],
            "command_caps": ["ORDER_Move"], "navigation": {"type": "hover"}, "transportable": {}})");
        write("/qv/units/factory/factory.json", std::string(R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Factory"],
            "command_caps": ["ORDER_FactoryBuild"], )") + audioJson + "}");
        write("/qv/units/lift/lift.json", R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Air"],
            "command_caps": ["ORDER_Move", "ORDER_Load"], "navigation": {"type": "air"}, "transporter": {}})");
        write("/qv/units/shell/shell.json", R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Orbital"],
            "command_caps": ["ORDER_Move"], "navigation": {"type": "orbital"}, "enable_orbital_shell": true})");
        // The queue and the spec library are handed over as raw pointers before any unit exists,
        // since units made later are built against this world.
        world->mainQueue = &completions;
        world->specLib = lib.get();
        // The id and the index differ on purpose: units name their army by the id 100, while the
        // index is 0. Both are filled in before the army is built from the state.
        armyState.id = 100;
        armyState.index = 0;
        army = std::make_unique<client::ClientArmy>(*world, armyState);
        selection.setWorld(world.get());
    }
    // Takes things down from the most dependent to the least: attachments, units, army, world.
    ~ClientWorldSelectionTest() override
    {
        // Links between units are cut while every unit still exists. Otherwise destroying a
        // transport or its cargo could leave the other end holding a link to a unit that is gone.
        for (auto& u : units)
            if (u->attachable)
                u->attachable->detachAll();
        units.clear();
        // Work still queued is run out while the world is alive, as the queued tasks may refer to
        // it.
        settle();
        army.reset();
        world.reset();
    }

    // Adds a living, finished unit of army 100 whose spec path is built from the kind: "tank"
    // becomes /qv/units/tank/tank.json. A health of 0 gives a dead unit, and a kind with no file
    // gives one without a spec. Call settle() before relying on the spec.
    ClientUnit& make(int32_t id, const std::string& kind, float health = 10)
    {
        auto s = std::make_unique<client::UnitState>();
        s->id = id;
        s->specid = "/qv/units/" + kind + "/" + kind + ".json";
        s->army = 100;
        s->planet = kPlanet;
        s->health = health;
        s->built_frac = 1;
        // The unit is built from a reference to this state. Holding the states by pointer keeps
        // their addresses fixed when the vector grows with later calls, and the same goes for the
        // unit reference returned here.
        states.push_back(std::move(s));
        units.push_back(std::make_unique<ClientUnit>(*world, *states.back(), at(0), nullptr));
        return *units.back();
    }
    // Alternates the worker pool and the main queue, because a pool task can post a completion and
    // a completion can start another pool task. Eight rounds cover a chain that hops between the
    // two up to eight times.
    void settle()
    {
        for (int i = 0; i < 8; ++i) {
            pool.run();
            completions.run();
        }
    }
    // Needs a non-null audio driver. A planet without handles may yield null, which counts as 0.
    // Tests compare running totals, as the sounds of earlier steps are still counted in later
    // ones.
    size_t soundsPlaying() const
    {
        const auto* handles = world->audioDriver->handlesOn(kPlanet);
        return handles ? handles->size() : 0;
    }

    ClientLogCapture log;
    audiotest::ProjectFolder folder;
    std::shared_ptr<audiotest::PulledOutput::Shared> output = std::make_shared<audiotest::PulledOutput::Shared>();
    std::unique_ptr<vorl::FmodAudioWrapper> audio;
    ky::ThreadSafeTaskQueue completions;
    std::unique_ptr<client::ClientWorld> world;
    client::ArmyState armyState;
    std::unique_ptr<client::ClientArmy> army;
    std::vector<std::unique_ptr<client::UnitState>> states;
    std::vector<std::unique_ptr<ClientUnit>> units;
    ClientWorldSelection selection;
};

TEST(SelectionTables, ModeTextsAndMoveLayers)
{
    // Matching is exact: a capital letter, a trailing space or an extra letter makes the text
    // invalid instead of falling back to the default mode.
    const std::pair<const char*, SelectionMode> modes[] = {
        {"add", client::SelectAdd},         {"remove", client::SelectRemove}, {"toggle", client::SelectToggle},
        {"", client::SelectDefault},        {"default", client::SelectDefault}, {"cancel", client::SelectCancel},
        {"Add", client::SelectInvalid},     {"add ", client::SelectInvalid},  {"defaults", client::SelectInvalid},
        {"bogus", client::SelectInvalid},
    };
    for (const auto& [text, mode] : modes)
        EXPECT_EQ(client::parseSelectionMode(text), mode) << "'" << text << "'";
    // By movement type: land-small ... orbital, then everything past them.
    const uint32_t layers[] = {7, 15, 15, 69, 69, 64, 96, 96, 143, 271, 1, 1, 1};
    // The type number is the index into the table. For example type 0 gives 7 and type 9 gives
    // 271, the values a tank and an orbital shell report in the refresh test below.
    for (int32_t t = 0; t < int32_t(std::size(layers)); ++t)
        EXPECT_EQ(client::moveTypeLayers(t), layers[t]) << t;
    // A number far beyond the table must give the same 1 as the entries just past orbital, so the
    // lookup has to check its range.
    EXPECT_EQ(client::moveTypeLayers(200), 1u);
}

TEST_F(ClientWorldSelectionTest, ModesCombineTheBaseWithTheGivenIds)
{
    // All four are living tanks, so the refresh has no reason to drop one and the results show the
    // modes alone.
    for (int32_t id = 1; id <= 4; ++id)
        make(id, "tank");
    settle();
    struct Case {
        const char* mode;
        std::vector<int32_t> base, given, want;
    };
    // In the first case 2 is in both lists and leaves, 3 is in the given list only and enters, and
    // 1 is untouched, which leaves {1, 3}.
    const Case cases[] = {
        {"toggle", {1, 2}, {2, 3}, {1, 3}},
        {"add", {1, 2}, {2, 3}, {1, 2, 3}},
        {"remove", {1, 2}, {2, 4}, {1}},
        {"remove", {1, 2}, {4}, {1, 2}},   // not selected: nothing changes but the refresh
        {"", {1, 2}, {3, 3, 4}, {3, 4}},   // repeats once
        {"default", {}, {4, 99}, {4}},     // 99 names no unit: dropped
    };
    // The base is passed in with each call, so a case doesn't depend on the selection the one
    // before it left behind.
    for (const Case& c : cases) {
        selection.modify(client::parseSelectionMode(c.mode), c.base, c.given);
        EXPECT_EQ(selection.getIds(), c.want) << c.mode;
    }

    // "cancel" and unknown texts touch nothing: ids, summary and the record
    // of what was selected (no refresh, no responses).
    selection.modify(client::SelectDefault, {}, {1, 2});
    selection.allCommandCaps = 12345;  // a refresh would recompute it
    const size_t before = soundsPlaying();
    // An empty base with {3} given makes a slip visible: treating any of these texts as the
    // default mode would leave {3} instead of {1, 2}. "Toggle" fails on its capital letter.
    for (const char* text : {"cancel", "Toggle", "x"}) {
        selection.modify(client::parseSelectionMode(text), {}, {3});
        EXPECT_EQ(selection.getIds(), (std::vector<int32_t>{1, 2})) << text;
        EXPECT_EQ(selection.allCommandCaps, 12345u) << text;
    }
    EXPECT_EQ(soundsPlaying(), before);
}

TEST_F(ClientWorldSelectionTest, RefreshKeepsMobileUnitsOfAMixAndSummarisesThem)
{
    make(1, "tank");
    make(2, "tank");
    make(3, "factory");
    make(4, "factory");
    make(5, "hover");
    make(6, "lift");
    make(7, "shell");
    make(8, "shell");
    settle();
    // The comparisons below are masked with these three bits, so other command bits a spec may set
    // don't affect them.
    const uint32_t move = 1u << 0, attack = 1u << 5, load = 1u << 11;

    // The factory is given between the tanks, so its removal must also keep the order of those
    // left.
    selection.modify(client::SelectDefault, {}, {1, 3, 2});
    EXPECT_EQ(selection.getIds(), (std::vector<int32_t>{1, 2})) << "the factory goes";
    EXPECT_TRUE(selection.selectedMobile);
    EXPECT_FALSE(selection.onlyNonMobile);
    EXPECT_EQ(selection.anyCommandCaps & (move | attack), move | attack);
    EXPECT_EQ(selection.moveLayers, 7u);

    // With no mobile unit in the selection the factories stay. They have no navigation, hence no
    // move layers.
    selection.modify(client::SelectDefault, {}, {3, 4});
    EXPECT_EQ(selection.getIds(), (std::vector<int32_t>{3, 4}));
    EXPECT_FALSE(selection.selectedMobile);
    EXPECT_TRUE(selection.onlyNonMobile);
    EXPECT_EQ(selection.moveLayers, 0u);

    // Caps: the union, and the intersection.
    selection.modify(client::SelectDefault, {}, {1, 5, 6});
    EXPECT_EQ(selection.anyCommandCaps & (move | attack | load), move | attack | load);
    // Attack comes from the tank alone and load from the lift alone, so move is the one bit of the
    // three that survives the intersection.
    EXPECT_EQ(selection.allCommandCaps & (move | attack | load), move);
    // The layers are a union as well: 7, 69 and 143 combine to 207.
    EXPECT_EQ(selection.moveLayers, 7u | 69u | 143u);
    // The lift is the one transporter and the hover the one transportable unit among the three, so
    // neither "all" flag may hold.
    EXPECT_FALSE(selection.allTransporters);
    EXPECT_FALSE(selection.allTransportable);
    EXPECT_TRUE(selection.anyNonOrbital);

    // Orbital shells only.
    selection.modify(client::SelectDefault, {}, {7, 8});
    EXPECT_TRUE(selection.allOrbitalShell);
    EXPECT_FALSE(selection.anyNonOrbital);
    EXPECT_EQ(selection.moveLayers, 271u);

    // Nothing selected.
    selection.modify(client::SelectDefault, {}, {});
    // An empty selection needs its own answer. An intersection started from all bits, or an "all"
    // flag started from true, would otherwise stay set when there is no unit to clear it.
    EXPECT_EQ(selection.anyCommandCaps, 0u);
    EXPECT_EQ(selection.allCommandCaps, 0u);
    EXPECT_FALSE(selection.allOrbitalShell);
    EXPECT_FALSE(selection.selectedMobile);
    EXPECT_FALSE(selection.onlyNonMobile);

    // Without a world nothing is selected.
    ClientWorldSelection none;
    none.modify(client::SelectDefault, {}, {1, 2});
    EXPECT_TRUE(none.getIds().empty());
}

TEST_F(ClientWorldSelectionTest, CarriedHiddenUnbuiltDeadAndSpecLessUnitsAreDropped)
{
    ClientUnit& lift = make(1, "lift");
    ClientUnit& cargo = make(2, "tank");
    ClientUnit& hidden = make(3, "tank");
    ClientUnit& unbuilt = make(4, "tank");
    make(5, "tank", 0);
    // No spec file is written for this kind, so the unit exists but never gets a spec.
    make(6, "missing");
    make(7, "tank");
    settle();
    // Cargo hangs from the transport.
    lift.attachable = new client::ClientAttachable(lift);
    cargo.attachable = new client::ClientAttachable(cargo);
    cargo.attachable->attach(*lift.attachable, "");
    // Vision counts once the viewer names its armies: the hidden tank has
    // code 0, the others are seen (4).
    world->viewer.visionArmyIds = {100};
    // All units are marked seen first and the hidden one is then set back to 0. In the other order
    // the loop would make it visible again.
    for (auto& u : units)
        u->applyObservability(4);
    hidden.applyObservability(0);
    // Still in its factory, half built.
    unbuilt.inFactory = true;
    // unitState() gives a const view, but the object behind it is the fixture's own non-const
    // state, so writing through the cast is well defined.
    const_cast<client::UnitState&>(unbuilt.unitState()).built_frac = 0.5f;

    selection.modify(client::SelectDefault, {}, {1, 2, 3, 4, 5, 6, 7});
    // Of the seven, 2 is carried, 3 unseen, 4 unfinished in its factory, 5 has no health and 6 no
    // spec. The carrying lift and the plain tank remain.
    EXPECT_EQ(selection.getIds(), (std::vector<int32_t>{1, 7}));
    EXPECT_TRUE(selection.hasTransportPayload) << "the lift carries the tank";
    selection.modify(client::SelectDefault, {}, {1});
    EXPECT_TRUE(selection.allTransporters);

    // Seen again and out of the factory, both come back.
    hidden.applyObservability(4);
    // built_frac is still 0.5 here, so leaving the factory is enough to make the unit selectable
    // again.
    unbuilt.inFactory = false;
    selection.modify(client::SelectAdd, selection.getIds(), {3, 4});
    EXPECT_EQ(selection.getIds(), (std::vector<int32_t>{1, 3, 4}));
}

TEST_F(ClientWorldSelectionTest, OnlyNewlySelectedLiveUnitsPlayTheirSelectionResponse)
{
    make(1, "tank");
    make(2, "tank");
    make(3, "tank");
    make(4, "tank", 0);
    settle();
    // soundsPlaying() goes through this pointer, so the test has to stop here if it is null.
    ASSERT_NE(world->audioDriver, nullptr);
    selection.modify(client::SelectDefault, {}, {1, 2});
    EXPECT_EQ(soundsPlaying(), 2u);
    selection.modify(client::SelectAdd, selection.getIds(), {2, 3, 4});
    EXPECT_EQ(soundsPlaying(), 3u) << "only 3 is new; 4 is dead";
    // The base is empty, yet no unit counts as new: newness is judged against what was selected
    // before the call, not against the base passed in.
    selection.modify(client::SelectDefault, {}, {1, 2, 3});
    EXPECT_EQ(soundsPlaying(), 3u) << "all were selected already";
    selection.playCommandResponse();
    // The command response isn't limited to new units. The three selected ones play one each, so 3
    // becomes 6.
    EXPECT_EQ(soundsPlaying(), 6u);
}

// A unit whose only line is its sing line says it on being selected while
// the game's "sing" switch (as the world's viewer asks it) is on, and
// nothing while it is off.
TEST_F(ClientWorldSelectionTest, ASelectedUnitSingsWhileTheSwitchIsOn)
{
    // The file has to exist before the unit is made and settled. It has no plain selection
    // response, so any sound heard must come from the sing line.
    write("/qv/units/choir/choir.json", R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land"],
        "command_caps": ["ORDER_Move"], "audio": {"sing_selection_response": {"cue": "/World/select"}}})");
    make(1, "choir");
    settle();
    ASSERT_NE(world->audioDriver, nullptr);
    bool sing = false;
    // The callback reads the local by reference, so setting sing later changes the answer without
    // installing a new callback.
    world->viewer.singing = [&sing] { return sing; };
    selection.modify(client::SelectDefault, {}, {1});
    EXPECT_EQ(soundsPlaying(), 0u) << "off: no plain line to say";
    // The unit is deselected first, because a unit that is still selected would not count as new
    // and would stay silent either way.
    selection.modify(client::SelectDefault, {}, {});
    sing = true;
    selection.modify(client::SelectDefault, {}, {1});
    EXPECT_EQ(soundsPlaying(), 1u) << "on: its sing line";
}

TEST_F(ClientWorldSelectionTest, TheResultEchoesTheGivenIdsBesideTheSummary)
{
    make(1, "tank");
    make(2, "tank");
    make(3, "factory");
    settle();
    // 3 is a factory that the mix with tanks drops, and 77 names no unit. Both still appear in the
    // echoed list, while the ids grouped by spec hold just 2 and 1, in the order given.
    const std::vector<int32_t> given = {2, 1, 3, 77};
    selection.modify(client::SelectDefault, {}, given);
    std::string text;
    selection.writeResult(text, given);
    const ky::Json result = ky::Json::parse(text);
    EXPECT_EQ(result.get("selectionResult").toString(), "[2,1,3,77]") << text;
    EXPECT_EQ(result.get("spec_ids").toString(), R"({"/qv/units/tank/tank.json":[2,1]})") << text;
    EXPECT_TRUE(result.get("selected_mobile").toBool(false)) << text;
    EXPECT_FALSE(result.get("has_transport_payload").toBool(true)) << text;
    EXPECT_EQ(result.get("movement").toString(), R"(["hold position"])") << text;
    // Printing the parsed result must give the same text back, which rules out extra spaces and
    // line breaks in what was written.
    EXPECT_EQ(text, result.toString()) << "compact text";
}

}  // namespace
