/*
 * Checks Region as a list of bands, where each band's spans hold from its row down to the next
 * band's row and a final empty band closes the shape. The small cases flatten a region with
 * bandsOf and compare rows and bounds literally. The random test applies the same rectangles to a
 * region and to a bitset grid, then compares the pixels through toGrid. Different band lists can
 * cover the same pixels, so expectNormalised checks the form of the list separately.
 */
#include "ky/Region.h"

#include "ky/Random.h"

#include <gtest/gtest.h>

#include <bitset>
#include <utility>
#include <vector>

namespace {

using ky::Region;
using ky::SpanList;
using Bands = std::vector<std::pair<int32_t, std::vector<int32_t>>>;

// Compares structure rather than coverage: a band that merely repeats the spans above it makes the
// result differ, though no pixel does.
Bands bandsOf(const Region& r) {
    Bands out;
    for (const Region::Band* b = r.firstBand(); b; b = r.nextBand(b))
        out.push_back({b->row, b->spans.bounds});
    return out;
}

TEST(Region, FromRect) {
    // Rectangles are x0, y0, x1, y1 with the far edges excluded, so row 50 is the closing band and
    // not a filled row.
    EXPECT_EQ(bandsOf(Region::fromRect({0, 0, 100, 50})), (Bands{{0, {0, 100}}, {50, {}}}));
}

TEST(Region, IntersectOverlappingRects) {
    Region r = Region::intersect(Region::fromRect({0, 0, 100, 50}), Region::fromRect({20, 10, 30, 80}));
    // Columns run from max(0, 20) to min(100, 30), rows from max(0, 10) to min(50, 80).
    EXPECT_EQ(bandsOf(r), (Bands{{10, {20, 30}}, {50, {}}}));
    EXPECT_TRUE(Region::intersect(Region::fromRect({0, 0, 10, 10}), Region::fromRect({20, 0, 30, 10})).empty());
    EXPECT_TRUE(Region::intersect(Region::fromRect({0, 0, 10, 10}), Region()).empty());
    // Rects that only share an edge have no pixel in common.
    EXPECT_TRUE(Region::intersect(Region::fromRect({0, 0, 10, 10}), Region::fromRect({0, 10, 10, 20})).empty());
}

TEST(Region, SubtractRects) {
    Region screen = Region::fromRect({0, 0, 100, 50});
    screen.subtract({10, 10, 90, 20});
    // The hole cuts one band into three: rows 10 to 19 keep [0, 10) and [90, 100), and row 20
    // needs its own band to bring back the full width.
    EXPECT_EQ(bandsOf(screen), (Bands{{0, {0, 100}}, {10, {0, 10, 90, 100}}, {20, {0, 100}}, {50, {}}}));
    Region whole = Region::fromRect({0, 0, 100, 50});
    whole.subtract({0, 0, 100, 50});
    EXPECT_TRUE(whole.empty());

    Region top = Region::fromRect({0, 0, 100, 50});
    top.subtract({0, 0, 100, 20});  // removes the first rows: no empty band left in front
    EXPECT_EQ(bandsOf(top), (Bands{{20, {0, 100}}, {50, {}}}));
    top.subtract({-10, 40, 200, 70});  // runs past the bottom
    // The closing band moves up to row 40, and the old one at 50 goes because it would repeat
    // empty spans.
    EXPECT_EQ(bandsOf(top), (Bands{{20, {0, 100}}, {40, {}}}));
    top.subtract({5, 30, 5, 35});  // empty: nothing happens
    // Reversed rows (35 to 30) count as empty too, even though the columns are valid.
    top.subtract({50, 35, 60, 30});
    EXPECT_EQ(bandsOf(top), (Bands{{20, {0, 100}}, {40, {}}}));
}

TEST(Region, SplitAt) {
    Region r = Region::fromRect({0, 10, 100, 50});
    Region::Node* cursor = r.head();
    // An existing row: that band, nothing added.
    Region::Band* b = r.splitAt(10, cursor);
    EXPECT_EQ(b, r.firstBand());
    EXPECT_EQ(bandsOf(r).size(), 2u);
    // Inside a band: a copy of its spans.
    EXPECT_EQ(r.splitAt(30, cursor)->spans, (SpanList{0, 100}));
    // Past the end: a copy of the final, empty band.
    EXPECT_TRUE(r.splitAt(60, cursor)->spans.empty());
    // The bands at 30 and 60 repeat the spans of the bands before them, so splitAt leaves a list
    // that is not normalised until normalize runs.
    EXPECT_EQ(bandsOf(r), (Bands{{10, {0, 100}}, {30, {0, 100}}, {50, {}}, {60, {}}}));
    // Above the first band, even with the cursor further down: an empty band
    // in front, rows still ascending.
    Region::Band* front = r.splitAt(0, cursor);
    EXPECT_EQ(front, r.firstBand());
    EXPECT_TRUE(front->spans.empty());
    EXPECT_EQ(bandsOf(r).front().first, 0);
    // The split changed no pixels: normalising gives the rectangle back.
    r.normalize(r.firstBand(), r.head()->prevItem()->item());
    // The empty band in front and the repeats at 30 and 60 are gone.
    EXPECT_EQ(bandsOf(r), (Bands{{10, {0, 100}}, {50, {}}}));
}

TEST(Region, MoveTransfersBands) {
    Region a = Region::fromRect({0, 0, 4, 4});
    Region b = std::move(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(bandsOf(b), (Bands{{0, {0, 4}}, {4, {}}}));
    a = std::move(b);
    EXPECT_EQ(bandsOf(a), (Bands{{0, {0, 4}}, {4, {}}}));
    a = Region::fromRect({1, 1, 2, 2});  // replaces, freeing the old bands
    EXPECT_EQ(bandsOf(a), (Bands{{1, {1, 2}}, {2, {}}}));
}

// A 32×32 pixel grid as the model for random subtractions and intersections.
constexpr int kSide = 32;
using Grid = std::bitset<kSide * kSide>;

// Pixel (x, y) is bit y * 32 + x, so (3, 2) is bit 67. Regions must stay inside the grid: a column
// of 32 or more would land in a later row.
Grid toGrid(const Region& r) {
    Grid g;
    for (const Region::Band* b = r.firstBand(); b; b = r.nextBand(b)) {
        const Region::Band* next = r.nextBand(b);
        // A band with no successor is drawn down to the grid's bottom, so spans wrongly left on
        // the last band show up as extra pixels.
        int32_t end = next ? next->row : kSide;
        for (int32_t y = b->row; y < end; ++y)
            for (size_t i = 0; i + 1 < b->spans.bounds.size(); i += 2)
                for (int32_t x = b->spans.bounds[i]; x < b->spans.bounds[i + 1]; ++x)
                    g.set(size_t(y * kSide + x));
    }
    return g;
}

// Fills pixel by pixel without calling Region's operations, so a mistake there cannot hide in the
// model as well.
Grid rectGrid(const Region::Rect& r) {
    Grid g;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x)
            g.set(size_t(y * kSide + x));
    return g;
}

// An empty region passes only if it has no bands at all, since a lone empty band fails the check
// on the first one.
void expectNormalised(const Region& r) {
    const Region::Band* prev = nullptr;
    for (const Region::Band* b = r.firstBand(); b; b = r.nextBand(b)) {
        if (!prev) {
            EXPECT_FALSE(b->spans.empty()) << "empty band in front at row " << b->row;
        } else {
            EXPECT_LT(prev->row, b->row);
            EXPECT_NE(prev->spans, b->spans) << "unmerged band at row " << b->row;
        }
        if (!r.nextBand(b)) {
            EXPECT_TRUE(b->spans.empty()) << "last band has spans";
        }
        prev = b;
    }
}

// The rectangle is never empty and never leaves the grid: x1 lies between x0 + 1 and 32. With x0 =
// 31 the modulus is 1, which gives x1 = 32.
Region::Rect randomRect(ky::Random& rng) {
    int32_t x0 = int32_t(rng.next() % kSide), y0 = int32_t(rng.next() % kSide);
    int32_t x1 = x0 + 1 + int32_t(rng.next() % uint32_t(kSide - x0));
    int32_t y1 = y0 + 1 + int32_t(rng.next() % uint32_t(kSide - y0));
    return {x0, y0, x1, y1};
}

TEST(Region, AgreesWithPixelModel) {
    ky::Random rng(7);
    for (int round = 0; round < 200; ++round) {
        Region r = Region::fromRect({0, 0, kSide, kSide});
        Grid want = rectGrid({0, 0, kSide, kSide});
        for (int step = 0; step < 12 && !r.empty(); ++step) {
            Region::Rect rect = randomRect(rng);
            Region::Rect probe = randomRect(rng);
            Region seen = Region::intersect(r, Region::fromRect(probe));
            ASSERT_EQ(toGrid(seen), want & rectGrid(probe)) << round << "/" << step;
            expectNormalised(seen);

            // Subtractions pile up on the same region and grid, so later steps meet the ragged
            // shapes left by earlier ones. A pixel mismatch ends the test at once, because the
            // steps after it would build on a wrong region.
            r.subtract(rect);
            want &= ~rectGrid(rect);
            ASSERT_EQ(toGrid(r), want) << round << "/" << step;
            expectNormalised(r);
        }
    }
}

}  // namespace
