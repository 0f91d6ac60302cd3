// The icon atlas's grid and lookups, as the atlas page lists its icons: the
// view's size from the count and the icon size, each icon's place, and the
// lists it refuses. (The frames it copies into its texture are drawn in the
// client game's own test, on Mesa.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/ui/ClientIconAtlas.h"
#include "vorl/tests/LogCapture.h"

namespace {

using client::ClientIconAtlas;

std::vector<std::string> names(size_t count)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back("icon" + std::to_string(i));
    return out;
}

TEST(UIIconAtlas, TheGridHasSqrtColumnsAndOneRowMoreThanItNeeds)
{
    struct Case {
        size_t count;
        int32_t size;
        size_t columns, rows;
        int32_t width, height;  // rounded up to multiples of 4
    };
    const Case kCases[] = {
        {16, 32, 4, 5, 128, 160},
        {9, 50, 3, 4, 152, 200},
        {1, 7, 1, 2, 8, 16},
        {20, 32, 4, 6, 128, 192},
        {0, 32, 0, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.count) + " of " + std::to_string(c.size));
        ClientIconAtlas atlas;
        atlas.handleIconList(names(c.count), c.size);
        EXPECT_EQ(atlas.getIconCount(), c.count);
        EXPECT_EQ(atlas.getColumns(), c.columns);
        EXPECT_EQ(atlas.getRows(), c.rows);
        EXPECT_EQ(atlas.getWidth(), c.width);
        EXPECT_EQ(atlas.getHeight(), c.height);
    }
}

TEST(UIIconAtlas, IconsAreFoundByNameOrSpecPathAtTheirCells)
{
    ClientIconAtlas atlas;
    atlas.handleIconList({"none", "tank", "bot", "b", "jet"}, 32);
    // 5 icons: 2 columns, 3 rows, 64 x 96.
    EXPECT_EQ(atlas.findIcon("bot"), 2u);
    EXPECT_EQ(atlas.findIcon("missing"), 0u);
    EXPECT_EQ(atlas.findIconForSpec("/qv/units/land/tank/tank.json"), 1u);
    EXPECT_EQ(ClientIconAtlas::specBaseName("a/b.c.d"), "b");
    EXPECT_EQ(ClientIconAtlas::specBaseName("plain"), "plain");
    EXPECT_EQ(ClientIconAtlas::specBaseName("/qv/x.y/z.json"), "z");
    EXPECT_EQ(atlas.findIconForSpec("a/b.c.d"), 3u);
    const auto [u, v] = atlas.getIconUV(3);
    EXPECT_FLOAT_EQ(u, 0.5f);
    EXPECT_FLOAT_EQ(v, 1.0f / 3.0f);
    const auto [u4, v4] = atlas.getIconUV(4);
    EXPECT_FLOAT_EQ(u4, 0.0f);
    EXPECT_FLOAT_EQ(v4, 2.0f / 3.0f);
}

// The cells' coordinates are worked out once per list: a new list (another
// grid and icon size) moves every cell, a refused one moves none, and an
// index past the list still gets the grid's place.
TEST(UIIconAtlas, CellCoordinatesFollowEachNewList)
{
    ClientIconAtlas atlas;
    EXPECT_EQ(atlas.getIconUV(0), (std::pair<float, float>{0, 0})) << "no list yet";
    struct Step {
        size_t count;
        int32_t size;
        size_t index;
        float u, v;
    };
    const Step kSteps[] = {
        {5, 32, 3, 0.5f, 1.0f / 3.0f},  // 2 x 3 cells, 64 x 96
        {16, 16, 3, 0.75f, 0.0f},       // 4 x 5 cells, 64 x 80
        {16, 16, 6, 0.5f, 0.2f},
        {16, 16, 21, 0.25f, 1.0f},      // past the list: the grid's sixth row
        {4, 600, 6, 0.5f, 0.2f},        // refused: the old grid stays
        {9, 50, 4, 50.0f / 152, 0.25f}, // 3 x 4 cells, 152 x 200
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(std::to_string(s.count) + " of " + std::to_string(s.size) + ", icon " + std::to_string(s.index));
        atlas.handleIconList(names(s.count), s.size);
        const auto [u, v] = atlas.getIconUV(s.index);
        EXPECT_FLOAT_EQ(u, s.u);
        EXPECT_FLOAT_EQ(v, s.v);
    }
}

TEST(UIIconAtlas, ListsBeyondItsBoundsAreRefusedAndTheOldOneStays)
{
    vorl::test::LogCapture log;
    ClientIconAtlas atlas;
    atlas.handleIconList(names(16), 32);
    for (auto [count, size] : {std::pair<size_t, int32_t>{4, 0}, {4, -3}, {4, 513}, {100000, 64}}) {
        atlas.handleIconList(names(count), size);
        EXPECT_EQ(atlas.getIconCount(), 16u);
        EXPECT_EQ(atlas.getWidth(), 128);
    }
    EXPECT_TRUE(log.contains("handle_icon_list error"));
    // Initialising without a renderer is refused.
    EXPECT_THROW(atlas.init(nullptr, nullptr, {}), std::runtime_error);
}

}  // namespace
