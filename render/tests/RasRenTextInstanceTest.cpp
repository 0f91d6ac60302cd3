// Text and UI quad instances without a renderer: the glyph layout of a text
// instance, its colour, and both kinds' places in their scene's lists through
// a frame's queue, removal and the scene's death.
#include <gtest/gtest.h>

#include <vector>

#include "vorl/fonts/Font.h"
#include "render/batching/CharBitmapCache.h"
#include "vorl/render/NullResources.h"
#include "render/scene/RasRenScene.h"
#include "render/scene/RasRenTextInstance.h"
#include "render/batching/RasRenUIQuadInstance.h"

namespace vorl {
namespace {

// Glyphs of fixed metrics: 'a' advances 7, 'b' 9, U+00E9 5; every other code
// point 3, and a space has no box.
class StepFont : public Font {
public:
    StepFont() : Font({"step", 10}, 8, 2) {}
    float getAdvance(int32_t c) const override { return c == 'a' ? 7.0f : c == 'b' ? 9.0f : c == 0xE9 ? 5.0f : 3.0f; }
    GlyphBox getGlyphBox(int32_t c) const override
    {
        if (c == ' ')
            return {};
        return {4, 6, 1, -6};
    }
    void renderGlyph(int32_t, uint8_t* buffer, int32_t width, int32_t height, int32_t stride) const override
    {
        for (int32_t i = 0; i < height; ++i)
            for (int32_t j = 0; j < width; ++j)
                buffer[i * stride + j] = 255;
    }
};

struct Pen {
    uint32_t advance;
    ky::Vec3<float> at;
};

struct RasRenTextInstanceTest : ::testing::Test {
    NullTextureFactory textures;
    CharBitmapCache glyphs{textures};
    ky::Ref<Font> font{new StepFont};
    ky::Ref<RasRenScene> scene{new RasRenScene(nullptr, nullptr)};

    ky::Ref<RasRenTextInstance> text(const char* s)
    {
        ky::Ref<ren::TextInstance> t =
            scene->createTextInstance({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, s, font.get(), {1, 1, 1, 1}, nullptr, 0);
        return ky::Ref<RasRenTextInstance>(static_cast<RasRenTextInstance*>(t.get()));
    }
    ky::Ref<RasRenUIQuadInstance> quad(Texture* texture = nullptr)
    {
        ren::QuadCorner c{};
        ky::Ref<ren::UIQuadInstance> q = scene->createUIQuadInstance(c, c, c, c, texture, nullptr, 4);
        return ky::Ref<RasRenUIQuadInstance>(static_cast<RasRenUIQuadInstance*>(q.get()));
    }
    std::vector<Pen> layout(const RasRenTextInstance& t)
    {
        std::vector<Pen> pens;
        t.layout(glyphs, [&](const CharBitmap& g, const ky::Vec3<float>& pen) {
            pens.push_back({uint32_t(g.advance), pen});
        });
        return pens;
    }
};

TEST_F(RasRenTextInstanceTest, PensMoveByEachGlyphsAdvanceAlongTheAdvanceAxis)
{
    ky::Ref<RasRenTextInstance> t = text("abb");
    std::vector<Pen> pens = layout(*t);
    ASSERT_EQ(pens.size(), 3u);
    EXPECT_EQ(pens[0].at, (ky::Vec3<float>{0, 0, 0}));
    EXPECT_EQ(pens[1].at, (ky::Vec3<float>{7, 0, 0}));
    EXPECT_EQ(pens[2].at, (ky::Vec3<float>{16, 0, 0}));

    // The axis scales the advance; the origin moves the whole line.
    t->setOrigin({1, 2, 3});
    t->setAdvanceAxis({0, 0, -2});
    pens = layout(*t);
    ASSERT_EQ(pens.size(), 3u);
    EXPECT_EQ(pens[1].at, (ky::Vec3<float>{1, 2, -11}));
    EXPECT_EQ(pens[2].at, (ky::Vec3<float>{1, 2, -29}));
}

TEST_F(RasRenTextInstanceTest, CodePointsNotBytesBecomeGlyphs)
{
    struct Case {
        const char* text;
        std::vector<uint32_t> advances;
    } cases[] = {
        {"", {}},
        {"a\xC3\xA9" "b", {7, 5, 9}},  // a two-byte sequence is one glyph
        {"\xE9", {5}},                 // a lone Latin-1 byte decodes as itself
        {"a b", {7, 3, 9}},            // a space without a box still advances
    };
    for (const Case& c : cases) {
        ky::Ref<RasRenTextInstance> t = text(c.text);
        std::vector<uint32_t> advances;
        for (const Pen& p : layout(*t))
            advances.push_back(p.advance);
        EXPECT_EQ(advances, c.advances) << c.text;
    }
    // Without a font nothing is laid out.
    ky::Ref<RasRenTextInstance> t = text("ab");
    t->setFont(nullptr);
    EXPECT_TRUE(layout(*t).empty());
}

TEST_F(RasRenTextInstanceTest, ColoursAreFourClampedBytesRedLowest)
{
    ky::Ref<RasRenTextInstance> t = text("a");
    EXPECT_EQ(t->color, 0xFFFFFFFFu);
    t->setColor({1, 0.5f, 0, 0.25f});
    EXPECT_EQ(t->color, 0x40008000u | 0xFFu);
    t->setColor({2, -1, 0, 7});
    EXPECT_EQ(t->color, 0xFF0000FFu);
}

TEST_F(RasRenTextInstanceTest, InstancesJoinAndLeaveTheirListsAtTheFramesEnd)
{
    ky::Ref<RasRenTextInstance> a = text("a");
    ky::Ref<RasRenUIQuadInstance> q = quad();
    ASSERT_EQ(scene->textInstances.size(), 1u);
    ASSERT_EQ(scene->uiQuadInstances.size(), 1u);

    scene->beginFrame();
    ky::Ref<RasRenTextInstance> b = text("b");
    ky::Ref<RasRenUIQuadInstance> r = quad();
    a->removeFromScene();
    a->removeFromScene();  // queued twice: erases a's one entry
    q->removeFromScene();
    EXPECT_EQ(scene->textInstances.size(), 1u);
    EXPECT_EQ(scene->uiQuadInstances.size(), 1u);
    std::vector<ky::Ref<ren::SceneInstance>> released;
    scene->endFrame(released);
    ASSERT_EQ(scene->textInstances.size(), 1u);
    EXPECT_EQ(scene->textInstances[0], b);
    ASSERT_EQ(scene->uiQuadInstances.size(), 1u);
    EXPECT_EQ(scene->uiQuadInstances[0], r);
    // The removed UI quad's references wait for the caller.
    EXPECT_FALSE(released.empty());
    for (auto& s : released)
        EXPECT_EQ(s.get(), static_cast<ren::SceneInstance*>(q.get()));

    // Outside a frame a removal applies at once; a second changes nothing.
    b->removeFromScene();
    b->removeFromScene();
    r->removeFromScene();
    EXPECT_TRUE(scene->textInstances.empty());
    EXPECT_TRUE(scene->uiQuadInstances.empty());
}

TEST_F(RasRenTextInstanceTest, InstancesOutliveTheirSceneInert)
{
    ky::Ref<RasRenTextInstance> t = text("a");
    ky::Ref<RasRenUIQuadInstance> q = quad();
    scene->beginFrame();
    ky::Ref<RasRenTextInstance> pending = text("b");
    scene = nullptr;
    EXPECT_EQ(t->scene, nullptr);
    EXPECT_EQ(q->scene, nullptr);
    EXPECT_EQ(pending->scene, nullptr);
    t->removeFromScene();
    q->removeFromScene();
    pending->removeFromScene();

    // Made without a scene, removal is nothing.
    ky::Ref<RasRenTextInstance> loose(
        new RasRenTextInstance(nullptr, {}, {1, 0, 0}, {0, 1, 0}, "x", font.get(), {1, 1, 1, 1}, nullptr, 0));
    loose->removeFromScene();
    EXPECT_EQ(layout(*loose).size(), 1u);
}

TEST_F(RasRenTextInstanceTest, UIQuadsDrawTheirTextureThroughTheTransparentUnlitEffect)
{
    ky::Ref<Texture> first = textures.createTexture2D(1, 8, 8, 1, 7, false, 0);
    ky::Ref<Texture> second = textures.createTexture2D(1, 8, 8, 1, 7, false, 0);
    ky::Mat4 placed;
    placed.m[12] = 5;
    ren::QuadCorner c[4] = {{{0, 0, 0}, 0, {0, 0}}, {{1, 0, 0}, 0xFF0000FFu, {1, 0}},
                            {{1, 1, 0}, 0x00FF00FFu, {1, 1}}, {{0, 1, 0}, 0xFFFFFFFFu, {0, 1}}};
    ky::Ref<ren::UIQuadInstance> made = scene->createUIQuadInstance(c[0], c[1], c[2], c[3], first.get(), &placed, 2);
    auto* q = static_cast<RasRenUIQuadInstance*>(made.get());
    EXPECT_EQ(q->material->shaderName(), "textured_unlit_transparent_nohdr");
    EXPECT_EQ(q->material->parameters().textures.at("Texture"), first);
    EXPECT_EQ(q->transform.m[12], 5);
    EXPECT_EQ(q->batchKey, 2);
    EXPECT_EQ(q->drawOrder, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(q->corners[i].color, c[i].color) << i;

    q->setTexture(second.get());
    EXPECT_EQ(q->texture, second);
    EXPECT_EQ(q->material->parameters().textures.at("Texture"), second);
    // The texture already held still reaches the material, here a fresh one.
    q->material = MaterialData::create("textured_unlit_transparent_nohdr");
    q->setTexture(second.get());
    EXPECT_EQ(q->material->parameters().textures.at("Texture"), second);
}

}  // namespace
}  // namespace vorl
