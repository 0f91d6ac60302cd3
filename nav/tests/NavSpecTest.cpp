/*
 * Checks the movement type tables, the readers that turn text into enum values, and the cost
 * stamp, structure and agent specs built from JSON. The spec tests write files through the fixture
 * and load them through the spec library, which is handed create, parse and destroy functions for
 * the wanted type. The library shares one record per path, so every table row gets a path of its
 * own. The log is cleared before each row's load, so its lines belong to that row alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "NavTestUtil.h"
#include "ky/Json.h"
#include "nav/AgentSpec.h"
#include "nav/CostStampSpec.h"
#include "nav/MoveType.h"
#include "nav/StructureSpec.h"

namespace {

using nav_test::SpecFixture;

// The library handles records as void pointers, so these templates bind its three callbacks to one
// spec type. All three must use the same T, because nothing checks the casts back from void.
template <class T>
void* create()
{
    return new T();
}
// Hands the path and the library on to the spec's own parser: the path can appear in messages, as
// in the braking warning below, and the library resolves stamps that are named by path.
template <class T>
void parse(void* s, ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
           ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    T::parse(*static_cast<T*>(s), path, json, lib, watcher);
}
// Undoes the new in create. The cast must come first, as deleting through a void pointer would not
// run T's destructor.
template <class T>
void destroy(void* s)
{
    delete static_cast<T*>(s);
}

// Loads or finds the record for a path, with typeid(T) telling the library which type is meant.
// The result is null when the load fails, as for a structure file that holds only a number.
template <class T>
T* load(vorl::SpecLib& lib, const std::string& path)
{
    return static_cast<T*>(lib.get(path, typeid(T), &create<T>, &parse<T>, &destroy<T>, nullptr));
}

TEST(MoveTypeTest, TablesPerMovementType)
{
    struct Row {
        const char* name;
        int32_t layer, collision, rank;
    };
    // Rows stand in the order of the enum, since the loop index is compared with the type and used
    // to read the tables. Each collision mask contains all bits of its row's layer mask (9 within
    // 15, 65 within 69), and only the two "-large" types have rank 2.
    const Row rows[] = {
        {"land-small", 1, 7, 1},   {"amphibious", 9, 15, 1}, {"amphibious-large", 9, 15, 2},
        {"hover", 65, 69, 1},      {"hover-large", 65, 69, 2}, {"water-hover", 64, 64, 1},
        {"deepwater", 32, 96, 1},  {"underwater", 32, 96, 1}, {"air", 128, 143, 1},
        {"orbital", 256, 271, 1},
    };
    for (uint32_t i = 0; i < std::size(rows); ++i) {
        // The value starts as Orbital and the default is LandSmall, so an unmatched name shows up
        // as a wrong value in the rows between. At the two ends the returned true is what tells a
        // match.
        MoveType t = MoveType::Orbital;
        EXPECT_TRUE(nav::moveTypeFromString(t, rows[i].name, MoveType::LandSmall)) << rows[i].name;
        EXPECT_EQ(uint32_t(t), i) << rows[i].name;
        EXPECT_EQ(moveTypeLayerMask(i), rows[i].layer) << rows[i].name;
        EXPECT_EQ(moveTypeCollisionLayers(i), rows[i].collision) << rows[i].name;
        EXPECT_EQ(moveTypePushRank(i), rows[i].rank) << rows[i].name;
    }
    // Indices past the table read its all-zero last entry.
    for (uint32_t i : {10u, 11u, 255u, 0xffffffffu}) {
        // 0xffffffff would be -1 as a signed number and slip under an upper bound, so the index
        // has to be compared as unsigned.
        EXPECT_EQ(moveTypeLayerMask(i), 0);
        EXPECT_EQ(moveTypeCollisionLayers(i), 0);
        EXPECT_EQ(moveTypePushRank(i), 0);
    }
}

// Runs four readers through one table, with the reader column choosing the call. The default 5
// differs from each value a matched name gives here, so a fallback can't pass for a match. The
// group reader takes no default and falls back to 0.
TEST(MoveTypeTest, TextReadersWithTheirDefaultsAndMessages)
{
    struct Case {
        const char* reader;
        const char* text;
        int value;      // what out holds after the call (the default is 5 where one is taken)
        // True doesn't mean that a name was matched: the group and interplanetary readers also
        // return true for an unknown name, after logging it, while the movement type reader
        // returns false.
        bool result;
        const char* logged;  // "" for silence
    };
    // The readers disagree on what counts as null. For "nullx" the movement and goal readers log
    // an error, the group reader stays silent, and the interplanetary reader silently accepts
    // "null and more". Matching ignores case but not spaces, so "air " is refused. In the movement
    // message the text comes first as it is and then quoted with escapes, which the tab shows.
    const Case cases[] = {
        {"move", "AIR", 8, true, ""},
        {"move", "Hover-Large", 4, true, ""},
        {"move", "", 5, false, ""},
        {"move", "null", 5, false, ""},
        {"move", "nullx", 5, false, "nullx: invalid movement type \"nullx\""},
        {"move", "air ", 5, false, "air : invalid movement type \"air \""},
        {"move", "ta\tb", 5, false, "ta\tb: invalid movement type \"ta\\tb\""},
        {"group", "front", 2, true, ""},
        {"group", "BACK", 1, true, ""},
        {"group", "nullx", 0, false, ""},
        {"group", "", 0, false, ""},
        {"group", "middle", 0, true, "middle: invalid Group Preference \"middle\""},
        {"inter", "GravWell", 1, true, ""},
        {"inter", "system", 2, true, ""},
        {"inter", "null and more", 5, false, ""},
        {"inter", "orbit", 5, true, "orbit: invalid interplanetary move type \"orbit\""},
        {"goal", "Circle", 3, true, ""},
        {"goal", "null", 5, true, ""},
        {"goal", "nullx", 5, true, "nullx: invalid goal behavior [nullx]"},
    };
    for (const Case& c : cases) {
        nav_test::LogCapture log;
        std::string reader = c.reader;
        int value = -1;
        // The goal reader returns nothing, so its rows rely on this starting value and list true.
        bool result = true;
        if (reader == "move") {
            MoveType t = MoveType::Air;
            result = nav::moveTypeFromString(t, c.text, MoveType(5));
            value = int(t);
        } else if (reader == "group") {
            // Starts as Front so that a fallback to None is seen to be written.
            nav::GroupPreference g = nav::GroupPreference::Front;
            result = nav::groupPreferenceFromString(g, c.text);
            value = int(g);
        } else if (reader == "inter") {
            nav::InterPlanetaryMoveType t = nav::InterPlanetaryMoveType::None;
            result = nav::interPlanetaryMoveTypeFromString(t, c.text, nav::InterPlanetaryMoveType(5));
            value = int(t);
        } else {
            nav::GoalBehavior b = nav::GoalBehavior::Point;
            nav::goalBehaviorFromString(b, c.text, nav::GoalBehavior(5));
            value = int(b);
        }
        EXPECT_EQ(value, c.value) << c.reader << " " << c.text;
        EXPECT_EQ(result, c.result) << c.reader << " " << c.text;
        if (*c.logged) {
            ASSERT_EQ(log.lines.size(), 1u) << c.reader << " " << c.text;
            // The added newline pins the end of the message: nothing may follow the quoted text.
            EXPECT_TRUE(log.contains(std::string(c.logged) + "\n")) << log.all();
            EXPECT_TRUE(log.contains(" ERROR ")) << log.all();
        } else {
            EXPECT_TRUE(log.lines.empty()) << c.reader << " " << c.text << ": " << log.all();
        }
    }
}

struct CostStampTest : SpecFixture {};

TEST_F(CostStampTest, ReadsShapeCostAndTypeData)
{
    struct Case {
        const char* json;
        int shape, cost;
        // Pairs of movement type and stamp type, in the order of the file.
        std::vector<std::pair<int, int>> typeData;
        std::vector<std::string> logged;
    };
    const char* noData = "CostStampSpec::parse failed to find any valid type data";
    // A missing or "null" stamp type gives 0, structure 1 and wall 2, in any case. A cost of 2.9
    // is cut to 2 and "7" converts. Of the six elements in the long row two survive, and the one
    // without a movement type is dropped without a message. A top-level array keeps all defaults
    // and, unlike an empty object, doesn't report missing type data.
    const Case cases[] = {
        {R"({})", 0, 1, {}, {noData}},
        // Costs are held within 0..253 rather than cut to their low byte.
        {R"({"shape": "BOX", "cost": 300, "type_data": [{"move_type": "air"}]})", 1, 253, {{8, 0}},
         {"cost 300 clamped to 253"}},
        {R"({"shape": "null", "cost": 2.9, "type_data": [{"move_type": "hover", "stamp_type": "WALL"}]})", 0, 2,
         {{3, 2}}, {}},
        {R"({"shape": "cone", "cost": -1, "type_data": [{"move_type": "land-small", "stamp_type": "null"}]})", 0,
         0, {{0, 0}}, {"cone: invalid cost stamp shape \"cone\"", "cost -1 clamped to 0"}},
        // Bad elements are skipped; a movement type may appear twice.
        {R"({"type_data": [3, {"move_type": "orbital", "stamp_type": "Structure"}, {"move_type": "boat"},
                           {"stamp_type": "wall"}, {"move_type": "air", "stamp_type": "fence"},
                           {"move_type": "orbital", "stamp_type": "structure"}]})",
         0, 1, {{9, 1}, {9, 1}},
         {"boat: invalid movement type \"boat\"", "fence: invalid cost stamp type \"fence\""}},
        {R"({"type_data": {"move_type": "air"}, "cost": "7"})", 0, 7, {}, {noData}},
        {R"({"cost": 1e300, "type_data": [{"move_type": "air"}]})", 0, 253, {{8, 0}}, {"clamped to 253"}},
        {R"({"cost": 253, "type_data": [{"move_type": "air"}]})", 0, 253, {{8, 0}}, {}},
        {R"([1, 2])", 0, 1, {}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string path = "/qv/stamps/s" + std::to_string(n++) + ".json";
        write(path, c.json);
        log.lines.clear();
        nav::CostStampSpec* spec = load<nav::CostStampSpec>(*lib, path);
        ASSERT_TRUE(spec) << c.json;
        EXPECT_EQ(spec->shape, c.shape) << c.json;
        EXPECT_EQ(spec->cost, c.cost) << c.json;
        std::vector<std::pair<int, int>> got;
        for (auto& e : spec->type_data)
            got.emplace_back(e.moveType, e.stampType);
        EXPECT_EQ(got, c.typeData) << c.json;
        // The count together with the search below rules out extra messages, but leaves their
        // order free.
        EXPECT_EQ(log.lines.size(), c.logged.size()) << c.json << "\n" << log.all();
        for (const std::string& line : c.logged)
            EXPECT_TRUE(log.contains(line)) << c.json << "\n" << log.all();
    }
}

// A stamp may be given as a path or as an object written in place, and may also be absent. The
// failing inputs differ in reach: a bad stamp path costs only the stamp, a bad top level the whole
// structure.
TEST_F(CostStampTest, StructureSpecTakesItsStampByPathOrInline)
{
    write("/qv/stamps/wall.json", R"({"cost": 9, "type_data": [{"move_type": "air", "stamp_type": "wall"}]})");
    write("/qv/a.json", R"({"cost_stamp": "/qv/stamps/wall.json"})");
    write("/qv/b.json", R"({"cost_stamp": {"cost": 3, "type_data": [{"move_type": "hover"}]}})");
    write("/qv/c.json", R"({})");
    write("/qv/d.json", R"(3)");
    write("/qv/e.json", R"({"cost_stamp": "/qv/stamps/missing.json"})");

    nav::StructureSpec* a = load<nav::StructureSpec>(*lib, "/qv/a.json");
    ASSERT_TRUE(a && a->cost_stamp);
    // Equal pointers, not just equal contents: a stamp named by path is the library's shared
    // record.
    EXPECT_EQ(a->cost_stamp, load<nav::CostStampSpec>(*lib, "/qv/stamps/wall.json"));
    nav::StructureSpec* b = load<nav::StructureSpec>(*lib, "/qv/b.json");
    ASSERT_TRUE(b && b->cost_stamp);
    EXPECT_EQ(b->cost_stamp->cost, 3);
    nav::StructureSpec* c = load<nav::StructureSpec>(*lib, "/qv/c.json");
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->cost_stamp);
    // A top level that is no object fails the load, whereas the cost stamp parser accepts one and
    // keeps its defaults.
    EXPECT_FALSE(load<nav::StructureSpec>(*lib, "/qv/d.json"));
    EXPECT_TRUE(log.contains("StructureSpec::parse received non-object Json"));
    nav::StructureSpec* e = load<nav::StructureSpec>(*lib, "/qv/e.json");
    ASSERT_TRUE(e);
    // The missing stamp file leaves a null pointer in a structure that is otherwise loaded.
    EXPECT_FALSE(e->cost_stamp);
}

struct AgentSpecTest : SpecFixture {};

TEST_F(AgentSpecTest, KeysDefaultsAndConversions)
{
    // Written before the loop because one of the rows names this stamp by path.
    write("/qv/stamps/park.json", R"({"type_data": [{"move_type": "land-small"}]})");
    struct Case {
        const char* json;
        // A plain function pointer, so the lambdas in the table can't capture anything; whatever
        // they check must come from the spec.
        void (*check)(const nav::AgentSpec&);
        const char* logged;  // "" for silence
    };
    // Each row's position becomes the number in its file name, and the long braking warning quotes
    // a6.json, so a row added or removed above it breaks that text. The distance is speed squared
    // over twice the brake: 60 * 60 / 20 = 180, and 30 * 30 / 6 = 150, which shows that the limit
    // of 150 itself already warns. A brake of 0 or ignore_overshoot gives no warning.
    const Case cases[] = {
        {R"({})",
         [](const nav::AgentSpec& s) {
             EXPECT_EQ(s.type, MoveType::LandSmall);
             EXPECT_EQ(s.inter_planetary_type, nav::InterPlanetaryMoveType::None);
             EXPECT_FALSE(s.turn_in_place);
             EXPECT_EQ(s.acceleration, 5.0f);
             EXPECT_EQ(s.brake, 10.0f);
             EXPECT_EQ(s.move_speed, 10.0f);
             EXPECT_FALSE(s.ignore_overshoot);
             // The default is 90 degrees; turn speeds are kept in radians and given in degrees.
             EXPECT_EQ(s.turn_speed, 1.5707964f);
             EXPECT_EQ(s.turn_accel, 0.0f);
             EXPECT_EQ(s.vertical_speed, 20.0f);
             EXPECT_EQ(s.dodge_radius, 5.0f);
             EXPECT_EQ(s.dodge_multiplier, 1.0f);
             EXPECT_EQ(s.aggressive_behavior, nav::GoalBehavior::Follow);
             EXPECT_EQ(s.aggressive_distance, 10.0f);
             EXPECT_EQ(s.aggressive_height, 0.0f);
             EXPECT_EQ(s.hover_time, -1.0f);
             EXPECT_EQ(s.circle_min_time, 1.0f);
             EXPECT_EQ(s.circle_max_time, 3.0f);
             EXPECT_EQ(s.bank_factor, 1.0f);
             EXPECT_EQ(s.wobble_factor, 0.2f);
             EXPECT_EQ(s.wobble_speed, 0.1f);
             EXPECT_EQ(s.group_preference, nav::GroupPreference::None);
             EXPECT_FALSE(s.park_stamp);
             EXPECT_EQ(s.leash_behavior, nav::GoalBehavior::Point);
             EXPECT_EQ(s.leash_distance, 10.0f);
         },
         ""},
        {R"({"type": "AIR", "turn_speed": 180, "turn_accel": 90, "aggressive_behavior": "line",
             "leash_behavior": "CIRCLE", "group_preference": "front", "turn_in_place": 1, "hover_time": "4",
             "park_stamp": "/qv/stamps/park.json", "leash_distance": 33, "wobble_speed": 0})",
         [](const nav::AgentSpec& s) {
             EXPECT_EQ(s.type, MoveType::Air);
             // Only an orbital type changes this default: without a key of its own it gets System,
             // as the next row shows, and an explicit key wins over that.
             EXPECT_EQ(s.inter_planetary_type, nav::InterPlanetaryMoveType::None);
             EXPECT_EQ(s.turn_speed, 3.1415927f);
             EXPECT_EQ(s.turn_accel, 1.5707964f);
             EXPECT_EQ(s.aggressive_behavior, nav::GoalBehavior::Line);
             EXPECT_EQ(s.leash_behavior, nav::GoalBehavior::Circle);
             EXPECT_EQ(s.group_preference, nav::GroupPreference::Front);
             EXPECT_TRUE(s.turn_in_place);
             EXPECT_EQ(s.hover_time, 4.0f);
             ASSERT_TRUE(s.park_stamp);
             EXPECT_EQ(s.park_stamp->type_data.size(), 1u);
             EXPECT_EQ(s.leash_distance, 33.0f);
             EXPECT_EQ(s.wobble_speed, 0.0f);
         },
         ""},
        {R"({"type": "orbital"})",
         [](const nav::AgentSpec& s) { EXPECT_EQ(s.inter_planetary_type, nav::InterPlanetaryMoveType::System); },
         ""},
        {R"({"type": "orbital", "inter_planetary_type": "gravwell"})",
         [](const nav::AgentSpec& s) { EXPECT_EQ(s.inter_planetary_type, nav::InterPlanetaryMoveType::GravWell); },
         ""},
        {R"({"type": "walker", "group_preference": "nullx", "park_stamp": {"cost": 2, "type_data": [{"move_type": "air"}]}})",
         [](const nav::AgentSpec& s) {
             EXPECT_EQ(s.type, MoveType::LandSmall);
             // "nullx" is silent for a group preference, so the unknown movement type is the row's
             // only message.
             EXPECT_EQ(s.group_preference, nav::GroupPreference::None);
             ASSERT_TRUE(s.park_stamp);
             EXPECT_EQ(s.park_stamp->cost, 2);
         },
         "walker: invalid movement type \"walker\""},
        // A number given as a name is its JSON text, and names nothing.
        {R"({"type": 8})", [](const nav::AgentSpec& s) { EXPECT_EQ(s.type, MoveType::LandSmall); },
         "8: invalid movement type \"8\""},
        {R"({"move_speed": 60, "brake": 10})", [](const nav::AgentSpec& s) { EXPECT_EQ(s.move_speed, 60.0f); },
         "nav spec[/qv/units/a6.json] moveSpeed[60] vs brake[10] results in a VERY LARGE "
         "distanceToStartBraking[180]!!!\n It's recommended that brake be increased or max move speed be "
         "decreased so 'distanceToStartBraking' is less than the radius of a small moon[150]."},
        {R"({"move_speed": 60, "brake": 10, "ignore_overshoot": true})", [](const nav::AgentSpec&) {}, ""},
        {R"({"move_speed": 60, "brake": 0})", [](const nav::AgentSpec&) {}, ""},
        {R"({"move_speed": 30, "brake": 3})", [](const nav::AgentSpec&) {}, "distanceToStartBraking[150]!!!"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string path = "/qv/units/a" + std::to_string(n++) + ".json";
        write(path, c.json);
        log.lines.clear();
        nav::AgentSpec* spec = load<nav::AgentSpec>(*lib, path);
        ASSERT_TRUE(spec) << c.json;
        // Runs before the log checks, so a wrong field is reported even if the row's messages are
        // wrong too.
        c.check(*spec);
        if (*c.logged) {
            EXPECT_EQ(log.lines.size(), 1u) << c.json << "\n" << log.all();
            EXPECT_TRUE(log.contains(c.logged)) << c.json << "\n" << log.all();
        } else {
            EXPECT_TRUE(log.lines.empty()) << c.json << "\n" << log.all();
        }
    }
}

}  // namespace
