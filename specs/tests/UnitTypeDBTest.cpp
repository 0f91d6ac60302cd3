// The unit-type database over real unit list and unit spec files: per-type
// sets, the expression language with its messages, adding databases, and
// reloads racing evaluations on other threads.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "UnitSpecTestUtil.h"
#include "specs/SpecCallbacks.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"

namespace {

// name -> unit types; written as /qv/units/<name>.json.
const std::pair<const char*, const char*> kUnits[] = {
    {"fabber", R"(["Fabber", "Mobile", "Bot"])"},
    {"commander", R"(["Commander", "Fabber", "Mobile"])"},
    {"tank", R"(["Tank", "Mobile", "Land"])"},
    {"bot", R"(["Bot", "Mobile", "Land"])"},
    {"nuke", R"(["Structure", "Nuke"])"},
    {"antinuke", R"(["Structure", "NukeDefense"])"},
    {"nuketank", R"(["Tank", "Nuke", "Mobile"])"},
    {"orbital", R"(["Orbital", "Mobile"])"},
};

// The capture is declared after the spec fixture, so it is destroyed first and takes in nothing
// that the fixture's teardown logs.
struct UnitTypeDBTest : ::testing::Test {
    spectest::SpecFixture f;
    spectest::LogCapture log;

    // Writes one spec file per row of kUnits, then the list that names them. Two bad entries go in
    // right after fabber, so the list reads fabber, 5, missing, commander and so on: ten entries,
    // of which eight can load.
    UnitTypeDBTest()
    {
        std::string list = R"({"units": [)";
        bool first = true;
        for (auto [name, types] : kUnits) {
            f.write(std::string("qv/units/") + name + ".json", std::string(R"({"unit_types": )") + types + "}");
            list += (first ? "\"" : ", \"") + std::string("/qv/units/") + name + ".json\"";
            if (first)
                list += ", 5, \"/qv/units/missing.json\"";
            first = false;
        }
        f.write("qv/units/unit_list.json", list + "]}");
    }

    const UnitSpec* spec(const char* name)
    {
        // Goes through the same library the database loads from, because sets are asked about a
        // spec by its pointer.
        return loadSpec<UnitSpec>(*f.lib, std::string("/qv/units/") + name + ".json", nullptr);
    }

    // The names of the listed specs in the set.
    std::set<std::string> names(const UnitSpecSet& set)
    {
        // Only specs in kUnits can show up here. Tests that must notice an extra or doubled member
        // check count() as well.
        std::set<std::string> out;
        for (auto [name, types] : kUnits)
            if (set.contains(spec(name)))
                out.insert(name);
        return out;
    }
};

TEST_F(UnitTypeDBTest, ListLoadsAndSortsByType)
{
    UnitTypeDB db(*f.lib, "/qv/units/unit_list.json", f.pool);
    EXPECT_EQ(db.generation, 2) << "the reset and the finished list";
    // Index 1 is the number 5 the fixture puts behind fabber. Neither it nor the missing file
    // stops the entries after it from loading.
    EXPECT_TRUE(log.contains("/qv/units/unit_list.json: ignoring specid 1, not a string"));
    EXPECT_TRUE(log.contains("Failed to load unit spec: /qv/units/missing.json"));
    EXPECT_EQ(names(db.getSpecsOfType(uint8_t(UnitType::Mobile))),
              (std::set<std::string>{"fabber", "commander", "tank", "bot", "nuketank", "orbital"}));
    EXPECT_EQ(names(db.getSpecsOfType(uint8_t(UnitType::Nuke))), (std::set<std::string>{"nuke", "nuketank"}));
    EXPECT_TRUE(names(db.getSpecsOfType(uint8_t(UnitType::Titan))).empty());
    // The value for no type selects an empty set, as does a type that no listed unit has, like
    // Titan above.
    EXPECT_TRUE(names(db.getSpecsOfType(kNoUnitType)).empty());
    // Ten list entries less the number and the missing file.
    EXPECT_EQ(db.allSpecs().count(), 8);
}

TEST_F(UnitTypeDBTest, Expressions)
{
    UnitTypeDB db(*f.lib, "/qv/units/unit_list.json", f.pool);
    using S = std::set<std::string>;
    // Names side by side are a union: "Tank Bot" gives tank and nuketank plus bot and fabber,
    // since fabber also has the type Bot. Differences run left to right: the six Mobile specs less
    // Fabber less Commander leave four, while Mobile - (Fabber - Commander) would have kept
    // commander. Parentheses around a whole text can change its answer: "Tank & Titan | Bot"
    // selects nothing, but "(Tank & Titan | Bot)" selects bot and fabber.
    const struct {
        const char* text;
        // An error does not always empty the answer: "Tank |" keeps the tanks and "Blimp | Bot"
        // keeps the bots, while "Tank &" selects nothing.
        S specs;
        // Each text is matched against the end of a logged line, so whatever the logger puts in
        // front does not matter.
        std::vector<const char*> logged;  // in order
    } cases[] = {
        {"Fabber - Commander", {"fabber"}, {}},
        {"Fabber", {"fabber", "commander"}, {}},
        {"unittype_FABBER", {"fabber", "commander"}, {}},
        {"Tank Bot", {"tank", "bot", "nuketank", "fabber"}, {}},
        {"Orbital | Tank & Nuke", {"orbital", "nuketank"}, {}},
        {"(Tank & Nuke | Bot)", {"nuketank", "bot", "fabber"}, {}},
        {"Structure & (Nuke | NukeDefense)", {"nuke", "antinuke"}, {}},
        {"Mobile - Fabber - Commander", {"tank", "bot", "nuketank", "orbital"}, {}},
        {"(Mobile & Orbital) | (Nuke & Structure - Land)", {"orbital", "nuke"}, {}},
        {"Tank & Titan | Bot", {}, {}},
        {"(Tank & Titan | Bot)", {"bot", "fabber"}, {}},
        {"(Tank", {"tank", "nuketank"}, {}},
        {"()", {}, {}},
        {"", {}, {}},
        {"Tank)", {}, {"evalExpression: Found ')' without matching '('."}},
        {"-Tank", {}, {"evalExpression: Invalid starting character: -"}},
        {"   ", {}, {"evalExpression: Invalid starting character: "}},
        {"Tank ", {}, {"evalExpression: Invalid character: "}},
        {"Tank &", {}, {"readTerm: Invalid character: "}},
        {"Tank |", {"tank", "nuketank"}, {"readOr: Invalid starting character: "}},
        {"Tank\tBot", {}, {"evalExpression: Invalid character: \t"}},
        {"Tank2", {}, {"readToken: Unknown unit type: Tank2"}},
        {"Blimp | Bot", {"bot", "fabber"}, {"readToken: Unknown unit type: Blimp"}},
        {"Tank - ", {"tank", "nuketank"}, {"readTerm: Invalid character: "}},
        {"(Tank ", {}, {"readParen: Invalid character: "}},
        {"(*)", {}, {"readParen: Invalid starting character: *", "evalExpression: Invalid character: *"}},
        {"Tank | *", {}, {"readOr: Invalid starting character: *", "evalExpression: Invalid character: *"}},
    };
    for (const auto& c : cases) {
        log.clear();
        // Held by reference, because the cache check below compares addresses.
        const UnitSpecSet& result = db.evalExpressionCached(c.text);
        EXPECT_EQ(names(result), c.specs) << '"' << c.text << '"';
        std::vector<std::string> lines = log.all();
        // Must be an ASSERT: the loop below indexes c.logged by the number of captured lines.
        ASSERT_EQ(lines.size(), c.logged.size()) << '"' << c.text << '"';
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string line = lines[i];
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            // The length is tested first, since the unsigned subtraction would wrap for a line
            // shorter than the expected text.
            EXPECT_TRUE(line.size() >= strlen(c.logged[i]) &&
                        line.compare(line.size() - strlen(c.logged[i]), std::string::npos, c.logged[i]) == 0)
                << '"' << c.text << "\" logged " << line;
        }
        // Cached: the same object, no second evaluation, no second message.
        log.clear();
        EXPECT_EQ(&db.evalExpressionCached(c.text), &result) << c.text;
        EXPECT_TRUE(log.all().empty()) << c.text;
    }
}

// Groups are recursion: a hostile text of many '(' is refused, not followed
// down the stack; 256 levels still evaluate.
TEST_F(UnitTypeDBTest, DeepGroupsAreRefused)
{
    UnitTypeDB db(*f.lib, "/qv/units/unit_list.json", f.pool);
    log.clear();
    std::string deep = std::string(200000, '(') + "Tank" + std::string(200000, ')');
    EXPECT_EQ(db.evalExpressionCached(deep).count(), 0);
    // One message for the whole text, not one for each of the 200000 levels.
    EXPECT_EQ(log.count("readParen: groups nested deeper than 256"), 1);
    // Exactly at the limit, with a union behind the groups to show that parsing carries on
    // correctly after the last ')'. The bots add bot and fabber.
    std::string fine = std::string(256, '(') + "Tank" + std::string(256, ')') + " | Bot";
    EXPECT_EQ(names(db.evalExpressionCached(fine)), (std::set<std::string>{"tank", "nuketank", "bot", "fabber"}));
    // Bot alone would select two specs, but the 300 open groups after it pass the limit and the
    // whole answer becomes empty.
    std::string open = "Bot | " + std::string(300, '(') + "Tank";
    EXPECT_EQ(db.evalExpressionCached(open).count(), 0) << "no part of a refused text counts";
}

TEST_F(UnitTypeDBTest, EmptyDatabaseAndAdding)
{
    UnitTypeDB lists(*f.lib, "/qv/units/unit_list.json", f.pool);
    // Starts without specs at generation 0 and gets its content only through addUnitSpecs below.
    UnitTypeDB sim(*f.lib, "", f.pool);
    log.clear();
    EXPECT_EQ(sim.generation, 0);
    for (int t = 0; t < kUnitTypeCount; ++t)
        EXPECT_EQ(sim.getSpecsOfType(uint8_t(t)).count(), 0);
    EXPECT_EQ(sim.evalExpressionCached("Fabber - Commander").count(), 0);
    EXPECT_EQ(sim.evalExpressionCached("(Tank & Nuke | Bot)").count(), 0);
    EXPECT_TRUE(log.all().empty()) << "names resolve, they just select nothing";

    log.clear();
    // Taken before the adding, so this reference belongs to generation 0 and is read again after
    // that state has been replaced.
    const UnitSpecSet& broken = sim.evalExpressionCached("Tank)");
    EXPECT_EQ(broken.count(), 0);
    sim.addUnitSpecs(lists);
    // Adding counts as one generation, where loading a list counts two.
    EXPECT_EQ(sim.generation, 1);
    EXPECT_EQ(names(sim.evalExpressionCached("Fabber - Commander")),
              names(lists.evalExpressionCached("Fabber - Commander")));
    EXPECT_EQ(names(sim.evalExpressionCached("Fabber - Commander")), std::set<std::string>{"fabber"});
    sim.evalExpressionCached("Tank)");
    // The log was cleared just before the first evaluation, so the two messages are one from
    // generation 0 and one from generation 1. An answer cached across the adding would leave only
    // one.
    EXPECT_EQ(log.count("Found ')' without matching '('."), 2) << "evaluated again after adding";
    EXPECT_EQ(broken.count(), 0) << "the old answer is still readable";

    // A copy, so that the raw bits can be compared with those of the next generation.
    UnitSpecSet before = sim.getSpecsOfType(uint8_t(UnitType::Mobile));
    sim.addUnitSpecs(lists);
    EXPECT_EQ(sim.generation, 2);
    // Adding specs that are already there must neither renumber them nor append them again. Equal
    // bits show the first, and the count of 8 below the second.
    EXPECT_EQ(sim.getSpecsOfType(uint8_t(UnitType::Mobile)).bits, before.bits) << "positions kept";
    EXPECT_EQ(sim.allSpecs().count(), 8);
    // A spec with several types is in each of their sets and once in all.
    const UnitSpec* tank = spec("tank");
    for (UnitType t : {UnitType::Tank, UnitType::Mobile, UnitType::Land})
        EXPECT_TRUE(sim.getSpecsOfType(uint8_t(t)).contains(tank));
}

// A change of the list or of one of its unit specs reloads on the task
// queue, and re-arms; a destroyed database hears nothing more.
TEST_F(UnitTypeDBTest, FileChangesReloadOnTheQueue)
{
    auto db = std::make_unique<UnitTypeDB>(*f.lib, "/qv/units/unit_list.json", f.pool);
    // Drains whatever construction queued, so the generations counted below come from the file
    // changes alone.
    f.pool.run();
    ASSERT_EQ(db->generation, 2);
    f.change("qv/units/unit_list.json", R"({"units": ["/qv/units/tank.json", "/qv/units/bot.json"]})");
    // One reload adds two generations, the reset and the finished list: 2 becomes 4, and the next
    // change makes it 6.
    EXPECT_EQ(db->generation, 4);
    EXPECT_EQ(names(db->allSpecs()), (std::set<std::string>{"tank", "bot"}));

    // Only the unit file changes here, not the list. It comes after a reload, so it is noticed
    // only if that reload watched the specs of the new list.
    f.change("qv/units/bot.json", R"({"unit_types": ["Bot", "Air"]})");
    EXPECT_EQ(db->generation, 6);
    EXPECT_EQ(names(db->getSpecsOfType(uint8_t(UnitType::Air))), std::set<std::string>{"bot"});

    // Destroyed before the next change. A callback still registered would run on freed memory when
    // change() drains the queue.
    db.reset();
    f.change("qv/units/unit_list.json", R"({"units": []})");
}

TEST_F(UnitTypeDBTest, MissingListLeavesItEmpty)
{
    UnitTypeDB db(*f.lib, "/qv/units/nothing.json", f.pool);
    EXPECT_TRUE(log.contains("Failed to load unit list"));
    // Only the reset counts, as no finished list follows it.
    EXPECT_EQ(db.generation, 1);
    EXPECT_EQ(db.allSpecs().count(), 0);
}

// References held across reloads stay readable and keep the answer of their
// generation; nothing is cached from a half-built state.
TEST_F(UnitTypeDBTest, ReferencesOutliveReloads)
{
    UnitTypeDB db(*f.lib, "/qv/units/unit_list.json", f.pool);
    const UnitSpecSet& mobile = db.getSpecsOfType(uint8_t(UnitType::Mobile));
    const UnitSpecSet& expr = db.evalExpressionCached("Structure | Orbital");
    int64_t generation = db.generation;
    db.reloadUnitSpecs();
    db.reloadUnitSpecs();
    // The reloads finish inside the calls, with no run of the queue: two reloads at two
    // generations each.
    EXPECT_EQ(db.generation, generation + 4);
    EXPECT_EQ(mobile.count(), 6);
    EXPECT_EQ(names(expr), (std::set<std::string>{"nuke", "antinuke", "orbital"}));
    EXPECT_EQ(names(db.evalExpressionCached("Structure | Orbital")), names(expr));
}

// Releasing frees every replaced state; copies of sets taken before (as a
// weapon keeps its target priorities) still answer from their own
// numbering, which they keep alive (the address sanitizer sees a use after
// free otherwise), and references into the current state are untouched.
TEST_F(UnitTypeDBTest, ReleasedStatesGoButCopiesKeepAnswering)
{
    UnitTypeDB db(*f.lib, "/qv/units/unit_list.json", f.pool);
    const UnitSpec* tank = spec("tank");
    // Copies, not references: releaseRetired() below ends the life of the states these answers
    // came from.
    const UnitSpecSet tanks = db.evalExpressionCached("Tank");
    const UnitSpecSet mobile = db.getSpecsOfType(uint8_t(UnitType::Mobile));
    for (int i = 0; i < 5; ++i)
        db.reloadUnitSpecs();
    // The load in the constructor and five reloads make six loads, at two states each.
    EXPECT_EQ(db.retiredStateCount(), 12u) << "two per load: its reset and its result";
    db.releaseRetired();
    EXPECT_EQ(db.retiredStateCount(), 0u);
    EXPECT_TRUE(tanks.contains(tank));
    EXPECT_FALSE(tanks.contains(spec("bot")));
    EXPECT_EQ(names(tanks), (std::set<std::string>{"tank", "nuketank"}));
    EXPECT_EQ(mobile.count(), 6);
    // A spec the old numbering never saw is appended to it, not to freed memory.
    f.write("qv/units/stranger.json", R"({"unit_types": ["Tank"]})");
    const UnitSpec* stranger = spec("stranger");
    ASSERT_NE(stranger, nullptr);
    // Its type is Tank, yet the answer is no: the set records the specs selected when it was
    // evaluated and does not look at types again.
    EXPECT_FALSE(tanks.contains(stranger));

    const UnitSpecSet& now = db.evalExpressionCached("Tank");
    db.releaseRetired();
    // Nothing was reloaded since the last release, so the current state and its cache must survive
    // this one. The same address shows that the answer was not evaluated anew.
    EXPECT_EQ(&db.evalExpressionCached("Tank"), &now);
    EXPECT_EQ(names(now), names(tanks));
}

// Run under ThreadSanitizer too: evaluations and membership tests on four
// threads while the main thread reloads. Every answer is either the empty
// state a reload starts from or the whole list, never a part of it.
TEST_F(UnitTypeDBTest, ReloadsRaceEvaluations)
{
    UnitTypeDB db(*f.lib, "/qv/units/unit_list.json", f.pool);
    // Both specs are loaded before the threads start, so the workers use only the database and not
    // the library.
    const UnitSpec* tank = spec("tank");
    const UnitSpec* stranger = spec("orbital");
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<int64_t> evaluations{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            const char* texts[] = {"Mobile - Fabber - Commander", "(Tank & Nuke | Bot)", "Structure", "Land Orbital"};
            // Sizes over the full list, in the order of texts. The first is tank, bot, nuketank
            // and orbital, the second nuketank, bot and fabber, the third nuke and antinuke, the
            // last tank, bot and orbital.
            const int64_t wholeCounts[] = {4, 3, 2, 3};
            // Goes on until the reloads are over and the threads together have made 400
            // evaluations, so quick reloads cannot leave the test with almost no work done.
            while (!done.load() || evaluations.load() < 400) {
                for (int i = 0; i < 4; ++i) {
                    // The offset w starts each thread on a different text. The reference stays
                    // readable during reloads because nothing in this test calls releaseRetired().
                    const UnitSpecSet& s = db.evalExpressionCached(texts[(i + w) % 4]);
                    int64_t n = s.count();
                    if (n != 0 && n != wholeCounts[(i + w) % 4])
                        ++bad;
                    // May come from a later state than s, as a reload can fall between the two
                    // calls. So each set is checked by itself and never against the other.
                    const UnitSpecSet& mobile = db.getSpecsOfType(uint8_t(UnitType::Mobile));
                    if (mobile.count() != 0 && !mobile.contains(tank))
                        ++bad;
                    // The result is not used: the call is there for the concurrent read.
                    mobile.contains(stranger);
                    ++evaluations;
                }
            }
        });
    }
    for (int i = 0; i < 20; ++i)
        db.reloadUnitSpecs();
    done = true;
    // Joined before the checks, as the workers hold references to these locals and to the
    // database.
    for (std::thread& t : workers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    // Two from the constructor's load and two from each of the 20 reloads, 42 in all.
    EXPECT_EQ(db.generation, 2 + 40);
    EXPECT_EQ(db.evalExpressionCached("Mobile - Fabber - Commander").count(), 4);
}

}  // namespace
