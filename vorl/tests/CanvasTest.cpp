/*
 * Checks a canvas from three sides: text streamed into it, the walk that hands its items to a
 * visitor, and the adding and removing of items. The stream tests write through a CanvasStreambuf
 * and compare the text items it leaves, one for each line that has something to show. The walk
 * tests use a Recorder that notes kind, item and combined transform in visiting order. A canvas
 * shares its items by reference, so the tests can change an item after adding it and can hold the
 * same item twice.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "vorl/canvas/Canvas.h"
#include "vorl/canvas/CanvasStreambuf.h"
#include "vorl/tests/FontTestUtil.h"

namespace {

using vorl::test::StockFonts;

// A serif font with line height 24, ascent 19 and descent 5.
ky::Ref<vorl::Font> font24()
{
    StockFonts fonts;
    // The replacement has to be in place before the engine creates the font. At size 24 the 1900
    // and 500 units come out as 19 and 5, which add up to the line height and keep the expected
    // baselines in whole numbers.
    fonts.replace("/fonts/DejaVuSerif.ttf",
                  vorl::test::withVerticalMetrics(vorl::test::dejaVuBytes("DejaVuSerif.ttf"), 1900, -500, 0));
    ky::Ref<vorl::Font> font = fonts.engine()->createFont({"serif", 24});
    EXPECT_FLOAT_EQ(font->ascent, 19);
    EXPECT_FLOAT_EQ(font->descent, 5);
    return font;
}

struct Written {
    std::string text;
    ky::Vec3<float> position;
};

// Writes `text` as the server writes its status text, from (10, h - 10).
std::vector<Written> streamed(const ky::Ref<vorl::Font>& font, const std::string& text, float h,
                              ky::Ref<vorl::Canvas>* into = nullptr)
{
    ky::Ref<vorl::Canvas> canvas(new vorl::Canvas);
    {
        // The inner scope ends the stream and its buffer before the items are read, so a last line
        // without a newline is complete by then. The buffer is declared first because the stream
        // must go before it.
        vorl::CanvasStreambuf buf(canvas, font, {1, 0, 0}, {0, 1, 0}, {1, 1, 1, 1}, {10, h - 10, 0});
        std::ostream out(&buf);
        out << text;
    }
    std::vector<Written> items;
    for (const auto& item : canvas->items) {
        auto* t = dynamic_cast<vorl::TextItem*>(item.get());
        // An ASSERT cannot be used in a function that returns a value, so a failed cast is
        // reported here and the item is then skipped.
        EXPECT_TRUE(t);
        if (t)
            items.push_back({t->text, t->position});
    }
    if (into)
        *into = canvas;
    return items;
}

// Spaces and 0x7F are kept; tabs, carriage returns, other control characters and bytes above 0x7F
// are dropped. A line with nothing left gives no item, and neither does the empty rest after a
// final newline.
TEST(CanvasStreambufTest, OneItemALineOnTheLinesBaseline)
{
    const ky::Ref<vorl::Font> font = font24();
    const float h = 720;
    struct Case {
        std::string text;
        std::vector<Written> items;
    };
    // With h = 720 the stream starts at 710. The first baseline lies one ascent lower, 710 - 19 =
    // 691 = h - 29, and the second a line height below that, 667 = h - 53. The literals are split
    // after some escapes because a hex escape takes in every hex digit that follows, so a "b" or
    // "e" directly behind it would become part of the number.
    const Case cases[] = {
        {"ab\ncd", {{"ab", {10, h - 29, 0}}, {"cd", {10, h - 53, 0}}}},
        {"\n\nx", {{"x", {10, h - 10 - 48 - 19, 0}}}},  // empty lines still advance
        {"one two  three", {{"one two  three", {10, h - 29, 0}}}},
        {"a\xC3\xA9" "b\tc\rd\x01" "e", {{"abcde", {10, h - 29, 0}}}},
        {"\xC3\xA9\t", {}},
        {"x\n", {{"x", {10, h - 29, 0}}}},
        {"\x7F", {{"\x7F", {10, h - 29, 0}}}},
    };
    for (const Case& c : cases) {
        std::vector<Written> got = streamed(font, c.text, h);
        ASSERT_EQ(got.size(), c.items.size()) << testing::PrintToString(c.text);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, c.items[i].text) << testing::PrintToString(c.text);
            EXPECT_FLOAT_EQ(got[i].position.x, c.items[i].position.x) << testing::PrintToString(c.text);
            EXPECT_FLOAT_EQ(got[i].position.y, c.items[i].position.y) << testing::PrintToString(c.text);
            EXPECT_EQ(got[i].position.z, c.items[i].position.z);
        }
    }

    // Items carry the stream's directions, font and colour.
    ky::Ref<vorl::Canvas> canvas(new vorl::Canvas);
    {
        vorl::CanvasStreambuf buf(canvas, font, {0, 0, 1}, {0, 2, 0}, {0.5f, 0.25f, 1, 0.75f}, {0, 100, 0});
        std::ostream out(&buf);
        out << "q\nr";
    }
    ASSERT_EQ(canvas->items.size(), 2u);
    auto* second = static_cast<vorl::TextItem*>(canvas->items.back().get());
    EXPECT_EQ(second->right, (ky::Vec3<float>{0, 0, 1}));
    EXPECT_EQ(second->up, (ky::Vec3<float>{0, 2, 0}));
    EXPECT_EQ(second->font.get(), font.get());
    EXPECT_EQ(second->colour, (ky::Color{0.5f, 0.25f, 1, 0.75f}));
    // Lines and baselines go against the up direction, scaled by it.
    EXPECT_FLOAT_EQ(second->position.y, 100 - 2 * 24 - 2 * 19);
}

// Records what a walk hands over.
class Recorder : public vorl::CanvasVisitor {
public:
    struct Visit {
        char kind;
        // A plain pointer that holds no reference, so recorded visits do not show in an item's use
        // count. It is valid only while something else keeps the item.
        vorl::CanvasItem* item;
        ky::Mat4 transform;
    };
    void visitText(vorl::TextItem& i, const ky::Mat4& t) override { visits.push_back({'t', &i, t}); }
    void visitQuad(vorl::QuadItem& i, const ky::Mat4& t) override { visits.push_back({'q', &i, t}); }
    void visitPolyLine(vorl::PolyLineItem& i, const ky::Mat4& t) override { visits.push_back({'p', &i, t}); }
    // Grows across walks, so each walk that is counted gets a new Recorder.
    std::vector<Visit> visits;
};

TEST(CanvasTest, WalksVisibleItemsInOrderWithNestedTransforms)
{
    ky::Ref<vorl::Canvas> root(new vorl::Canvas);
    ky::Ref<vorl::Canvas> inner(new vorl::Canvas);
    ky::Ref<vorl::Canvas> hiddenCanvas(new vorl::Canvas);
    ky::Ref<vorl::TextItem> text(new vorl::TextItem);
    ky::Ref<vorl::QuadItem> quad(new vorl::QuadItem);
    ky::Ref<vorl::PolyLineItem> line(new vorl::PolyLineItem);
    ky::Ref<vorl::PolyLineItem> hiddenLine(new vorl::PolyLineItem);
    // Not hidden itself; only its parent canvas is, and that must be enough to leave it out.
    ky::Ref<vorl::PolyLineItem> underHidden(new vorl::PolyLineItem);
    hiddenLine->hidden = true;
    hiddenCanvas->hidden = true;
    hiddenCanvas->add(underHidden);

    root->transform = ky::Mat4::fromTranslation({5, 0, 0});
    inner->transform = ky::Mat4::rotation({0, 0, 1}, 1.5707964f);
    vorl::Canvas& chained = root->add(text).add(inner).add(hiddenLine).add(hiddenCanvas).add(line);
    EXPECT_EQ(&chained, root.get());
    // Added after the inner canvas went into the root. The walk still finds it, because the root
    // refers to that canvas and holds no copy.
    inner->add(quad);

    const ky::Mat4 parent = ky::Mat4::fromTranslation({0, 0, 3});
    Recorder r;
    root->accept(r, parent);
    ASSERT_EQ(r.visits.size(), 3u);
    EXPECT_EQ(r.visits[0].kind, 't');
    EXPECT_EQ(r.visits[1].kind, 'q');
    EXPECT_EQ(r.visits[2].kind, 'p');
    // Both the hidden and the visible line would be recorded as 'p', so the item is compared too.
    EXPECT_EQ(r.visits[2].item, line.get());
    EXPECT_EQ(r.visits[0].transform, parent * root->transform);
    EXPECT_EQ(r.visits[1].transform, parent * root->transform * inner->transform);
    // Outer on the left: the rotation acts first, then the translations.
    const ky::Vec3<float> p = r.visits[1].transform.transformPoint({1, 0, 0});
    // The quarter turn takes (1, 0, 0) to (0, 1, 0), the root adds 5 along x and the parent 3
    // along z. The angle is a rounded float, hence the tolerance.
    EXPECT_NEAR(p.x, 5, 1e-6);
    EXPECT_NEAR(p.y, 1, 1e-6);
    EXPECT_NEAR(p.z, 3, 1e-6);
    EXPECT_FALSE(underHidden->hidden);

    // The walked canvas's own flag is its parent's business.
    root->hidden = true;
    Recorder again;
    root->accept(again, ky::Mat4());
    EXPECT_EQ(again.visits.size(), 3u);

    root->clear();
    EXPECT_TRUE(root->items.empty());
    // Only the local reference is left, so clear has released the canvas's own.
    EXPECT_EQ(text->useCount(), 1);
}

TEST(CanvasTest, ItemDefaultsAndSetLine)
{
    ky::Ref<vorl::PolyLineItem> line(new vorl::PolyLineItem);
    // Five points to start with, so that setLine must replace the whole list: appending, or
    // overwriting the first two, would leave too many.
    line->points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    EXPECT_EQ(&line->setLine({7, 8, 9}, {1, 2, 3}), line.get());
    EXPECT_EQ(line->points, (std::vector<ky::Vec3<float>>{{7, 8, 9}, {1, 2, 3}}));
    EXPECT_EQ(line->colour, (ky::Color{1, 1, 1, 1}));

    ky::Ref<vorl::QuadItem> quad(new vorl::QuadItem);
    EXPECT_EQ(quad->corners[3], (ky::Vec3<float>{1, 1, 0}));
    EXPECT_EQ(quad->texCoords[1], (ky::Vec2<float>{1, 0}));
    EXPECT_FALSE(quad->material);
    ky::Ref<vorl::TextItem> text(new vorl::TextItem);
    EXPECT_EQ(text->right, (ky::Vec3<float>{1, 0, 0}));
    EXPECT_EQ(text->up, (ky::Vec3<float>{0, 1, 0}));
    EXPECT_EQ(text->colour, (ky::Color{1, 1, 1, 1}));
    EXPECT_FALSE(text->hidden);
}

}  // namespace

// remove takes the first entry of the item out and chains; an item the
// canvas does not hold changes nothing, or, when it must be there, stops
// the program.
TEST(CanvasTest, RemoveTakesTheItemOutOnce)
{
    ky::Ref<vorl::Canvas> root(new vorl::Canvas);
    ky::Ref<vorl::QuadItem> rectangle(new vorl::QuadItem);
    ky::Ref<vorl::TextItem> text(new vorl::TextItem);
    // The same item may be held twice and is then visited twice.
    root->add(rectangle).add(text).add(rectangle);
    EXPECT_EQ(&root->remove(rectangle, true), root.get());
    Recorder r;
    root->accept(r, ky::Mat4());
    ASSERT_EQ(r.visits.size(), 2u);
    // The text now comes before the rectangle, which shows that the first entry went and not the
    // last.
    EXPECT_EQ(r.visits[0].item, text.get());
    EXPECT_EQ(r.visits[1].item, rectangle.get());
    // With false a missing item is tolerated; the true used above and below demands that it be
    // there.
    root->remove(rectangle, false);
    root->remove(rectangle, false);  // no longer there: unchanged
    Recorder after;
    root->accept(after, ky::Mat4());
    ASSERT_EQ(after.visits.size(), 1u);
    EXPECT_EQ(after.visits[0].item, text.get());
    // The statement runs in a child process, so the root here is unharmed. The message is matched
    // as a regular expression, hence the escaped full stop.
    EXPECT_DEATH(root->remove(rectangle, true),
                 "Trying to remove canvas element not contained in canvas which is invalid\\.");
}
