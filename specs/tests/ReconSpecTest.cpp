/*
 * Checks how JSON becomes a ReconSpec: what the observable part and the observer's items end up
 * as, and what is logged on the way. A table drives most of it, with each row parsed into a fresh
 * spec under its own log capture and then compared field by field. Two smaller checks call the
 * item parser and the list parser directly, the latter to show that parsing appends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorl/tests/SpecTestUtil.h"
#include "ky/Json.h"
#include "specs/ReconSpec.h"

namespace {

// A parsed item with its enums as ints, so that a row can be written as plain numbers and whole
// lists compared with ==. The operator<< below lets a failed comparison print its items.
struct Item {
    int layer, channel, shape;
    float radius, height;
    bool usesEnergy;
    bool operator==(const Item&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Item& i)
{
    return out << "{" << i.layer << ", " << i.channel << ", " << i.shape << ", " << i.radius << ", " << i.height
               << ", " << i.usesEnergy << "}";
}

TEST(ReconSpecTest, ObservableAndObserverItems)
{
    struct Case {
        const char* json;
        int layer;
        float sphereRadius;
        bool ignoreRadar;
        std::vector<Item> items;
        const char* logged;
    };
    // What an item without usable members becomes. The rows for {}, for the number 5 and for a
    // sphere that gives only a height expect it, so a height on a sphere is dropped.
    const Item plain{1, 1, 0, 1.0f, 1.0f, false};
    // Prefixes are optional and case does not matter: LAYER_orbital gives 2 and Celestial gives 3.
    // A prefix counts only for its own kind, so LAYER_sight is no channel; the default 1 stays and
    // the whole text is logged.
    const Case cases[] = {
        {R"(null)", 1, 5.0f, false, {}, ""},
        {R"({"observable": {"layer": "LAYER_orbital", "ignore_radar": true}})", 2, 5.0f, true, {}, ""},
        {R"({"observable": {"layer": "Celestial", "sphere_radius": "12"}})", 3, 12.0f, false, {}, ""},
        {R"({"observer": {"items": [{"channel": "channel_RADAR", "radius": 200}]}})", 1, 5.0f, false,
         {{1, 0, 0, 200.0f, 1.0f, false}}, ""},
        {R"({"observer": {"items": [{"shape": "capsule", "radius": 10, "height": 40, "uses_energy": 1}]}})", 1,
         5.0f, false, {{1, 1, 1, 10.0f, 40.0f, true}}, ""},
        {R"({"observer": {"items": [{"shape": "SHAPE_sphere", "height": 40}]}})", 1, 5.0f, false, {plain}, ""},
        {R"({"observer": {"items": [5, {}]}})", 1, 5.0f, false, {plain, plain}, ""},
        {R"({"observer": {"items": [{"layer": "underground", "channel": "radar_jammer"}]}})", 1, 5.0f, false,
         {{1, 3, 0, 1.0f, 1.0f, false}}, "reconItemLayerFromString encountered unknown value: [underground]"},
        {R"({"observer": {"items": [{"layer": "mine", "channel": "LAYER_sight", "shape": "cube"}]}})", 1, 5.0f,
         false, {{4, 1, 0, 1.0f, 1.0f, false}},
         "reconItemChannelFromString encountered unknown value: [LAYER_sight]"},
        {R"({"observable": {"layer": 2}})", 1, 5.0f, false, {},
         "reconItemLayerFromString encountered unknown value: [2]"},
        {R"({"observer": {"items": {"layer": "mine"}}})", 1, 5.0f, false, {}, ""},
        {R"({"observer": [{"layer": "mine"}]})", 1, 5.0f, false, {}, ""},
    };
    for (const Case& c : cases) {
        spec_test::LogCapture log;
        ReconSpec spec;
        parseReconSpec(spec, ky::Json::parse(c.json));
        EXPECT_EQ(int(spec.observable.layer), c.layer) << c.json;
        EXPECT_EQ(spec.observable.sphere_radius, c.sphereRadius) << c.json;
        EXPECT_EQ(spec.observable.ignore_radar, c.ignoreRadar) << c.json;
        EXPECT_FALSE(spec.observable.ignore_sight || spec.observable.always_visible ||
                     spec.observable.retain_visible || spec.observable.show_ghost)
            << c.json;
        std::vector<Item> items;
        for (const ReconObserverItem& i : spec.observer)
            items.push_back({int(i.layer), int(i.channel), int(i.shape), i.radius, i.height, i.uses_energy});
        EXPECT_EQ(items, c.items) << c.json;
        // An empty text in the row means that the parse must log nothing at all.
        if (*c.logged)
            EXPECT_TRUE(log.contains(c.logged)) << c.json << "\n" << log.all();
        else
            EXPECT_TRUE(log.lines.empty()) << c.json << "\n" << log.all();
    }
    // The "cube" shape line is the second of its case.
    spec_test::LogCapture log;
    ReconObserverItem item;
    parseReconObserverItem(item, ky::Json::parse(R"({"shape": "cube"})"));
    EXPECT_TRUE(log.contains("reconItemShapeFromString encountered unknown value: [cube]"));
}

TEST(ReconSpecTest, ItemsAddToWhatTheListHolds)
{
    // The entry already in the list must come through the parse unchanged, with the new one behind
    // it.
    std::vector<ReconObserverItem> list(1);
    list[0].radius = 9;
    parseReconObserverItems(list, ky::Json::parse(R"({"items": [{"radius": 3}]})"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].radius, 9.0f);
    EXPECT_EQ(list[1].radius, 3.0f);
}

}  // namespace
