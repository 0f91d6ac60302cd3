// What the bridge and the icon atlas draw, read back from the window: the
// program's one browser and its GL window (SDL's offscreen one over Mesa,
// 320x240). A panel's nine-slice border lands around its page where its
// sizes and insets put it; the atlas page's icons land in the atlas
// texture at their grid cells.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "UIBrowserFixture.h"
#include "client/ui/ClientIconAtlas.h"
#include "client/ui/UIBridge.h"
#include "client/ui/kit/EventHandler.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Texture.h"
#include "vorl/render/TextureFormat.h"

namespace {

using client::UIBridge;
using client::test::UIBrowser;

constexpr int32_t kWidth = 320, kHeight = 240;

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

void PrintTo(const Rgb& c, std::ostream* out) { *out << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

bool near(const Rgb& a, const Rgb& b) { return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2; }

class UIBridgeDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        browser = &UIBrowser::shared(qvtest::sourceDir());
        ASSERT_TRUE(browser->ready) << "the browser did not start";
        renderer = browser->renderer();
        ASSERT_NE(renderer, nullptr) << "no GL";
        UIBridge::Services s;
        s.host = browser->ui.get();
        s.uiQueue = &queue;
        s.renderer = renderer;
        s.textures = [this](const std::string& path) -> ky::Ref<vorl::Texture> {
            auto found = textures.find(path);
            return found == textures.end() ? nullptr : found->second;
        };
        bridge = std::make_unique<UIBridge>(s);
        bridge->resize(kWidth, kHeight);
        renderer->clearViewports();
        bridge->addUiViewport();
        renderer->setFrameCapture(true, kWidth, kHeight);
        capture.assign(size_t(kWidth) * kHeight * 4, 0);
    }
    void TearDown() override
    {
        if (renderer)
            renderer->clearViewports();
        bridge.reset();
        if (browser)
            browser->runUntil([] { return true; });
    }

    // One pass of the main loop: the kit, the main queue, the bridge, a
    // frame, and the window's pixels (one frame behind).
    void frame()
    {
        browser->ui->update();
        queue.run();
        bridge->update();
        renderer->beginFrame();
        renderer->present();
        renderer->readFrameCapture(capture.data());
    }
    bool runUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            frame();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            browser->ui->getViewContext()->waitForActivity(5);
        }
    }
    // The window's pixel at (x, y), top down (the capture's rows are).
    Rgb at(int x, int y) const
    {
        const uint8_t* p = &capture[(size_t(y) * kWidth + size_t(x)) * 4];
        return {p[2], p[1], p[0]};
    }
    bool atIs(int x, int y, const Rgb& c) const { return near(at(x, y), c); }

    // A texture of RGBA pixels, as the texture pool makes of a PNG, sampled
    // as sRGB (so its bytes reach the window as they are).
    ky::Ref<vorl::Texture> makeTexture(int32_t w, int32_t h, const std::vector<uint8_t>& rgba)
    {
        ky::Ref<vorl::Texture> t = renderer->getTextureFactory()->createTexture2D(
            vorl::TF_A8R8G8B8, w, h, 1, vorl::kTextureUsageContent, true, 0);
        t->setBits(0, rgba.data(), w * 4, 0);
        return t;
    }

    UIBrowser* browser = nullptr;
    vorl::ren::Renderer* renderer = nullptr;
    ky::ThreadSafeTaskQueue queue;
    std::map<std::string, ky::Ref<vorl::Texture>> textures;
    std::unique_ptr<UIBridge> bridge;
    std::vector<uint8_t> capture;
};

// The page: rgb(51, 102, 153) over (80, 60)-(240, 180). The border image is
// nine blocks, each side's as wide as that side's border size (drawn 1:1),
// the centre transparent; each of the eight edge blocks has its colour.
TEST_F(UIBridgeDraw, ANineSliceBorderFramesThePageBySizeAndInset)
{
    const Rgb page{51, 102, 153}, black{0, 0, 0};
    // Top-left, top, top-right, left, (centre), right, bottom-left, bottom,
    // bottom-right.
    const Rgb colours[9] = {{255, 0, 0},   {0, 255, 0}, {0, 0, 255},     {255, 255, 0},  {0, 0, 0},
                            {0, 255, 255}, {255, 0, 255}, {255, 255, 255}, {255, 128, 0}};
    struct Case {
        const char* json;            // the border, its image "border<n>"
        float size[4], inset[4];     // top, right, bottom, left
    };
    const Case kCases[] = {
        {R"({"image": "border0", "size": 10})", {10, 10, 10, 10}, {0, 0, 0, 0}},
        {R"({"image": "border1", "size": [8, 12, 16, 20], "inset": [4, 6, 2, 10]})", {8, 12, 16, 20}, {4, 6, 2, 10}},
    };
    for (size_t n = 0; n < std::size(kCases); ++n) {
        const Case& c = kCases[n];
        SCOPED_TRACE(c.json);
        const int sT = int(c.size[0]), sR = int(c.size[1]), sB = int(c.size[2]), sL = int(c.size[3]);
        const int iT = int(c.inset[0]), iR = int(c.inset[1]), iB = int(c.inset[2]), iL = int(c.inset[3]);
        // The image: columns sL, 4, sR wide; rows sT, 4, sB high.
        const int cw[3] = {sL, 4, sR}, ch[3] = {sT, 4, sB};
        const int tw = sL + 4 + sR, th = sT + 4 + sB;
        std::vector<uint8_t> rgba(size_t(tw) * th * 4, 0);
        for (int y = 0, row = 0, rowStart = 0; y < th; ++y) {
            if (y >= rowStart + ch[row])
                rowStart += ch[row++];
            for (int x = 0, col = 0, colStart = 0; x < tw; ++x) {
                if (x >= colStart + cw[col])
                    colStart += cw[col++];
                const int cell = row * 3 + col;
                uint8_t* p = &rgba[(size_t(y) * tw + x) * 4];
                p[0] = uint8_t(colours[cell].r);
                p[1] = uint8_t(colours[cell].g);
                p[2] = uint8_t(colours[cell].b);
                p[3] = cell == 4 ? 0 : 255;
            }
        }
        textures["border" + std::to_string(n)] = makeTexture(tw, th, rgba);

        ky::Json json = ky::Json::parse(R"({"src": "coui://ui/test/solid.html", "left": 0.25, "top": 0.25,
                                            "right": 0.75, "bottom": 0.75})");
        json.set("border", ky::Json::parse(c.json));
        bridge->clearPanels();
        const int64_t id = bridge->createPanel(json, 0);
        ASSERT_EQ(id, 0);
        ASSERT_TRUE(bridge->getPanel(0)->border.texture) << "the border image was not found";
        // The page shows in the frame's open centre.
        UIBridge::Panel& panel = *bridge->getPanel(0);
        ASSERT_TRUE(runUntil([&] { return panel.drawCount > 0 && atIs(160, 120, page); }))
            << ::testing::PrintToString(at(160, 120));
        for (int i = 0; i < 3; ++i)
            frame();

        // Where each band lies, top down: outside the page by its size,
        // moved in by its inset.
        const int xs[4] = {80 + iL - sL, 80 + iL, 240 - iR, 240 - iR + sR};
        const int ys[4] = {60 + iT - sT, 60 + iT, 180 - iB, 180 - iB + sB};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) {
                const int cell = row * 3 + col;
                const int x = (xs[col] + xs[col + 1]) / 2, y = (ys[row] + ys[row + 1]) / 2;
                const Rgb want = cell == 4 ? page : colours[cell];
                EXPECT_TRUE(atIs(x, y, want)) << "cell " << cell << " at (" << x << ", " << y << "): "
                                              << ::testing::PrintToString(at(x, y));
            }
        // Just outside the frame: the window's own black. Just inside each
        // outer edge: the band.
        EXPECT_TRUE(atIs(xs[0] - 2, 120, black)) << ::testing::PrintToString(at(xs[0] - 2, 120));
        EXPECT_TRUE(atIs(xs[3] + 1, 120, black)) << ::testing::PrintToString(at(xs[3] + 1, 120));
        EXPECT_TRUE(atIs(160, ys[0] - 2, black)) << ::testing::PrintToString(at(160, ys[0] - 2));
        EXPECT_TRUE(atIs(160, ys[3] + 1, black)) << ::testing::PrintToString(at(160, ys[3] + 1));
        EXPECT_TRUE(atIs(xs[0] + 1, 120, colours[3]));
        EXPECT_TRUE(atIs(xs[3] - 2, 120, colours[5]));
        EXPECT_TRUE(atIs(160, ys[0] + 1, colours[1]));
        EXPECT_TRUE(atIs(160, ys[3] - 2, colours[7]));
        // The page's next frames reach the window under the same frame.
        panel.view->executeScript("document.body.style.background = 'rgb(200, 40, 90)'");
        EXPECT_TRUE(runUntil([&] { return atIs(160, 120, Rgb{200, 40, 90}); })) << ::testing::PrintToString(at(160, 120));
        EXPECT_TRUE(atIs(xs[0] + 1, 120, colours[3]));
        // Gone with its panel.
        bridge->clearPanels();
        ASSERT_TRUE(runUntil([&] { return atIs(160, 120, black) && atIs(xs[0] + 1, 120, black); }));
    }
}

// A panel of at most 64 pixels a side (which the renderer might pack into a
// shared texture) shows each new frame of its page, not only its first.
TEST_F(UIBridgeDraw, ASmallPanelShowsItsPagesLaterFrames)
{
    const int64_t id = bridge->createPanel(
        ky::Json::parse(R"({"src": "coui://ui/test/solid.html", "width": 0.15, "height": 0.2})"), 0);
    UIBridge::Panel& panel = *bridge->getPanel(uint64_t(id));
    ASSERT_TRUE(runUntil([&] { return panel.drawCount > 0 && atIs(24, 24, Rgb{51, 102, 153}); }))
        << ::testing::PrintToString(at(24, 24));
    EXPECT_EQ(panel.pixelWidth, 48);
    EXPECT_EQ(panel.pixelHeight, 48);
    for (const char* colour : {"rgb(200, 40, 90)", "rgb(10, 220, 30)"}) {
        SCOPED_TRACE(colour);
        panel.view->executeScript(std::string("document.body.style.background = '") + colour + "'");
        const Rgb want = colour[4] == '2' ? Rgb{200, 40, 90} : Rgb{10, 220, 30};
        EXPECT_TRUE(runUntil([&] { return atIs(24, 24, want); })) << ::testing::PrintToString(at(24, 24));
    }
    bridge->clearPanels();
}

// The atlas page lists five icons of 40 pixels (a grid of 2 columns and 3
// rows, 80x120) and paints each cell its own colour; the atlas copies the
// cells into its texture, shown here at the window's bottom-left corner.
TEST_F(UIBridgeDraw, TheAtlasCopiesEachIconIntoItsCellOfTheTexture)
{
    browser->files.write("atlas.html", R"(<!DOCTYPE html><html><body style="margin:0;background:black">
<script>
const colours = ['rgb(255,0,0)', 'rgb(0,255,0)', 'rgb(0,0,255)', 'rgb(255,255,0)', 'rgb(255,0,255)'];
colours.forEach(function (c, i) {
  const d = document.createElement('div');
  d.style.cssText = 'position:absolute;width:40px;height:40px;left:' + (i % 2) * 40 + 'px;top:' +
                    Math.floor(i / 2) * 40 + 'px;background:' + c;
  document.body.appendChild(d);
});
engine.call('handle_icon_list', ['red', 'green', 'blue', 'yellow', 'magenta'], 40);
</script></body></html>)");
    client::ClientIconAtlas atlas("TestAtlas");
    atlas.init(renderer, browser->platform.get(), nullptr);
    browser->ui->createView("coui://ui/tmp/atlas.html", 8, 8, &atlas, false, "");
    ASSERT_TRUE(runUntil([&] { return atlas.getIconCount() == 5 && atlas.getDrawCount() > 0 && atlas.getTexture(); }));
    EXPECT_EQ(atlas.getWidth(), 80);
    EXPECT_EQ(atlas.getHeight(), 120);
    EXPECT_EQ(atlas.findIcon("yellow"), 3u);
    EXPECT_EQ(atlas.getTexture()->width(), 80);
    EXPECT_EQ(atlas.getTexture()->height(), 120);

    // The texture drawn 1:1, its top row at the top.
    ky::Ref<vorl::QuadItem> quad = new vorl::QuadItem;
    quad->corners[0] = {0, 0, 0};
    quad->corners[1] = {80, 0, 0};
    quad->corners[2] = {0, 120, 0};
    quad->corners[3] = {80, 120, 0};
    quad->texCoords[0] = {0, 1};
    quad->texCoords[1] = {1, 1};
    quad->texCoords[2] = {0, 0};
    quad->texCoords[3] = {1, 0};
    quad->material = vorl::MaterialData::createWithTexture(UIBridge::kSurfaceShader, "Texture", atlas.getTexture());
    bridge->getCanvas().add(quad);
    bridge->resize(kWidth, kHeight);  // the canvas is drawn anew

    // Cell i's centre: column i % 2, row i / 2, from the texture's top at
    // 240 - 120.
    const Rgb want[5] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {255, 0, 255}};
    auto cellAt = [&](size_t i) { return at(int(i % 2) * 40 + 20, kHeight - 120 + int(i / 2) * 40 + 20); };
    ASSERT_TRUE(runUntil([&] { return near(cellAt(0), want[0]); })) << ::testing::PrintToString(cellAt(0));
    for (size_t i = 0; i < 5; ++i)
        EXPECT_TRUE(near(cellAt(i), want[i])) << "icon " << i << ": " << ::testing::PrintToString(cellAt(i));

    bridge->getCanvas().remove(quad, true);
    atlas.detach(*browser->ui);
}

}  // namespace
