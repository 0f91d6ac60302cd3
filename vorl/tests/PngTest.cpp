#include <gtest/gtest.h>
#include <zlib.h>

#include <squish.h>

#include <memory>
#include <string>
#include <vector>

#include "FsTestUtil.h"
#include "RenderTestUtil.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/File.h"
#include "vorl/fs/posix/PosixFilesystem.h"
#include "vorl/resources/Png.h"
#include "vorl/resources/PngFormat.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SettingsFile.h"
#include "vorl/resources/TextureData.h"
#include "vorl/resources/TextureImport.h"
#include "vorl/resources/TextureResource.h"

namespace vorl {
namespace {

using test::encodePng;
using test::PngSpec;

struct PngFixture : ::testing::Test {
    PngFixture()
    {
        disk = new PosixFilesystem();
        disk->mount(root.path(), "/", false);
        settings = std::make_unique<SettingsCache>(disk, pool, false);
    }
    ~PngFixture() override
    {
        settings.reset();
        pool.run();
    }

    PngReadResult read(const std::string& bytes, TextureData& out)
    {
        root.write("qv/t.png", bytes);
        std::unique_ptr<File> f = disk->open("/qv/t.png", nullptr);
        return readPng(*f, out);
    }

    // Imports an image with the given ".settings" text for the asset path.
    TextureData import(const std::string& path, TextureData image, const std::string& settingsText)
    {
        root.write(path.substr(1) + ".settings", settingsText);
        TextureImportContext ctx{image, settings->getAssetSettings(path), path, nullptr};
        importTexture(ctx);
        return image;
    }

    static TextureData image(int w, int h, int32_t format = TF_A8R8G8B8)
    {
        TextureData t;
        t.format = format;
        t.width = w;
        t.height = h;
        t.mipCount = 1;
        t.data = test::gradient(w, h);
        return t;
    }

    test::TempDir root;
    test::LogCapture log;
    ky::ThreadSafeTaskQueue pool;
    ky::Ref<PosixFilesystem> disk;
    std::unique_ptr<SettingsCache> settings;
};

TEST_F(PngFixture, DecodesEveryLayoutToRgba)
{
    // RGBA, in red, green, blue, alpha order.
    {
        TextureData t;
        PngReadResult r = read(encodePng({3, 2, PNG_COLOR_TYPE_RGBA, 8, false, test::gradient(3, 2), {}, {}}), t);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(t.format, TF_A8R8G8B8);
        EXPECT_EQ(t.width, 3);
        EXPECT_EQ(t.height, 2);
        EXPECT_EQ(t.mipCount, 1);
        EXPECT_EQ(t.data, test::gradient(3, 2));
    }
    // Palette with transparency: real alpha, but described as X8R8G8B8.
    {
        PngSpec s{2, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {0, 1}, {{10, 20, 30}, {40, 50, 60}}, {128, 255}};
        TextureData t;
        ASSERT_TRUE(read(encodePng(s), t).ok);
        EXPECT_EQ(t.format, TF_X8R8G8B8);
        EXPECT_EQ(t.data, (std::vector<uint8_t>{10, 20, 30, 128, 40, 50, 60, 255}));
    }
    // 16-bit grey: low byte dropped, grey to RGB, 0xFF filler.
    {
        PngSpec s{2, 1, PNG_COLOR_TYPE_GRAY, 16, false, {0x12, 0x34, 0xAB, 0xCD}, {}, {}};
        TextureData t;
        ASSERT_TRUE(read(encodePng(s), t).ok);
        EXPECT_EQ(t.format, TF_X8R8G8B8);
        EXPECT_EQ(t.data, (std::vector<uint8_t>{0x12, 0x12, 0x12, 0xFF, 0xAB, 0xAB, 0xAB, 0xFF}));
    }
    // 1-bit grey expands to 8 bits.
    {
        PngSpec s{8, 1, PNG_COLOR_TYPE_GRAY, 1, false, {0xA0}, {}, {}};
        TextureData t;
        ASSERT_TRUE(read(encodePng(s), t).ok);
        EXPECT_EQ(t.data[0], 255);
        EXPECT_EQ(t.data[4], 0);
        EXPECT_EQ(t.data[8], 255);
        EXPECT_EQ(t.data[3], 255);
    }
    // Grey with alpha has an alpha channel.
    {
        PngSpec s{1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {7, 9}, {}, {}};
        TextureData t;
        ASSERT_TRUE(read(encodePng(s), t).ok);
        EXPECT_EQ(t.format, TF_A8R8G8B8);
        EXPECT_EQ(t.data, (std::vector<uint8_t>{7, 7, 7, 9}));
    }
}

TEST_F(PngFixture, InterlacedGivesTheSamePixels)
{
    // Big enough that the file spans several 16 KiB reads.
    std::vector<uint8_t> pixels = test::gradient(181, 97);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(pixels[i] * 31 + i * 7);
    TextureData plain, interlaced;
    ASSERT_TRUE(read(encodePng({181, 97, PNG_COLOR_TYPE_RGBA, 8, false, pixels, {}, {}}), plain).ok);
    ASSERT_TRUE(read(encodePng({181, 97, PNG_COLOR_TYPE_RGBA, 8, true, pixels, {}, {}}), interlaced).ok);
    EXPECT_EQ(plain.data, pixels);
    EXPECT_EQ(interlaced.data, pixels);
}

TEST_F(PngFixture, BrokenFilesFailWithTheirReason)
{
    std::string good = encodePng({16, 16, PNG_COLOR_TYPE_RGBA, 8, false, test::gradient(16, 16), {}, {}});
    TextureData t;
    EXPECT_EQ(read(good.substr(0, good.size() - 20), t).error, "premature EOF");
    EXPECT_EQ(read("", t).error, "premature EOF");

    std::string corrupt = good;
    corrupt[30] ^= 0x55;  // inside the IHDR chunk: its CRC no longer matches
    PngReadResult r = read(corrupt, t);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());

    EXPECT_FALSE(read("not a png at all, just text", t).ok);

    // A header claiming 100000 pixels a side is refused before any buffer.
    std::string huge = encodePng({1, 1, PNG_COLOR_TYPE_RGBA, 8, false, {1, 2, 3, 4}, {}, {}});
    huge[16] = 0, huge[17] = 1, huge[18] = char(0x86), huge[19] = char(0xA0);  // width 100000
    TextureData h;
    r = read(huge, h);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(h.data.empty());
}

// A header within the side cap whose pixels exceed the decode budget is
// refused from the header alone; the budget's own size still decodes.
TEST_F(PngFixture, PixelBudgetRefusesFromTheHeader)
{
    // The IHDR chunk's width and height rewritten, its CRC made anew.
    auto withSize = [](std::string png, uint32_t w, uint32_t h) {
        for (int i = 0; i < 4; ++i) {
            png[16 + i] = char(w >> (24 - 8 * i));
            png[20 + i] = char(h >> (24 - 8 * i));
        }
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
        for (int i = 0; i < 4; ++i)
            png[29 + i] = char(crc >> (24 - 8 * i));
        return png;
    };
    const std::string tiny = encodePng({1, 1, PNG_COLOR_TYPE_RGBA, 8, false, {1, 2, 3, 4}, {}, {}});
    struct Case {
        uint32_t w, h;
    } cases[] = {{kMaxPngSide, kMaxPngSide}, {kMaxPngSide, 4097}, {8193, 8192}};
    for (const Case& c : cases) {
        TextureData t;
        PngReadResult r = read(withSize(tiny, c.w, c.h), t);
        EXPECT_FALSE(r.ok) << c.w << "x" << c.h;
        EXPECT_NE(r.error.find("decode budget"), std::string::npos) << r.error;
        EXPECT_TRUE(t.data.empty());
    }
    TextureData same;
    ASSERT_TRUE(read(withSize(tiny, 1, 1), same).ok) << "the rewrite alone keeps the file valid";
    EXPECT_EQ(same.data, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(PngFixture, WarningsAreLoggedAndTheImageKept)
{
    std::string good = encodePng({2, 2, PNG_COLOR_TYPE_RGBA, 8, false, test::gradient(2, 2), {}, {}});
    // An ancillary text chunk with a wrong CRC right after the header: libpng
    // warns and skips it.
    const char chunk[] = {0, 0, 0, 3, 't', 'E', 'X', 't', 'a', 0, 'b', 1, 2, 3, 4};
    std::string warned = good.substr(0, 33) + std::string(chunk, sizeof chunk) + good.substr(33);
    TextureData t;
    PngReadResult r = read(warned, t);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(t.data, test::gradient(2, 2));
    bool found = false;
    for (const std::string& line : log.lines)
        found |= line.find("Warning reading PNG:") != std::string::npos && line.find("INFO") != std::string::npos;
    EXPECT_TRUE(found);
}

TEST_F(PngFixture, ImportLevelCountsAndSizes)
{
    struct Case {
        int w, h;
        std::string settings;
        int32_t format, width, height, levels;
    } cases[] = {
        {256, 256, "", TF_A8R8G8B8, 256, 256, 8},
        {300, 200, "", TF_A8R8G8B8, 300, 200, 9},
        {512, 512, "texture-max-size: 128\n", TF_A8R8G8B8, 128, 128, 7},
        {1024, 16, "texture-max-size: 256\n", TF_A8R8G8B8, 256, 4, 8},
        {8, 4, "texture-max-size: 0\n", TF_A8R8G8B8, 2, 1, 1},
        {1, 1, "", TF_A8R8G8B8, 1, 1, 1},
        {2, 2, "", TF_A8R8G8B8, 2, 2, 1},
        {64, 64, "texture-generate-mipmaps: no\n", TF_A8R8G8B8, 64, 64, 1},
        {16, 16, "texture-format-alpha: RGB\n", TF_X8R8G8B8, 16, 16, 4},
        {16, 16, "texture-format-alpha: dxt1\n", TF_DXT1, 16, 16, 4},
        {16, 16, "texture-format-alpha: Dxt3\n", TF_DXT3, 16, 16, 4},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A path per case: the settings cache keeps a file it has read.
        TextureData t = import("/qv/c" + std::to_string(n++) + ".png", image(c.w, c.h), c.settings);
        EXPECT_EQ(t.format, c.format) << c.w << "x" << c.h << " " << c.settings;
        EXPECT_EQ(t.width, c.width) << c.settings;
        EXPECT_EQ(t.height, c.height) << c.settings;
        EXPECT_EQ(t.mipCount, c.levels) << c.w << "x" << c.h << " " << c.settings;
        EXPECT_EQ(int64_t(t.data.size()), t.dataSize(t.mipCount)) << c.settings;
    }
    // An X8R8G8B8 image reads the no-alpha key.
    TextureData x = import("/qv/x.png", image(8, 8, TF_X8R8G8B8), "texture-format-noalpha: RGB\n");
    EXPECT_EQ(x.format, TF_X8R8G8B8);
    // An image in any other format is left exactly as it came.
    TextureData other = image(4, 4, TF_A8B8G8R8);
    TextureData same = import("/qv/o.png", other, "texture-format-alpha: dxt5\n");
    EXPECT_EQ(same.format, TF_A8B8G8R8);
    EXPECT_EQ(same.mipCount, 1);
    EXPECT_EQ(same.data, other.data);
}

TEST_F(PngFixture, ImportDxt5MatchesLibsquishLevelByLevel)
{
    TextureData t = import("/qv/d.png", image(64, 64), "texture-format-alpha: dxt5\n");
    ASSERT_EQ(t.format, TF_DXT5);
    ASSERT_EQ(t.mipCount, 6);
    const int64_t sizes[] = {4096, 1024, 256, 64, 16, 16};
    int64_t offset = 0;
    for (int i = 0; i < 6; ++i) {
        TextureDesc one = t;
        one.width = TextureDesc::levelSide(64, i);
        one.height = one.width;
        EXPECT_EQ(one.dataSize(1), sizes[i]);
        offset += sizes[i];
    }
    EXPECT_EQ(int64_t(t.data.size()), offset);
    // Level 0 is libsquish's own encoding of the image.
    std::vector<uint8_t> expect(4096);
    std::vector<uint8_t> src = test::gradient(64, 64);
    squish::CompressImage(src.data(), 64, 64, expect.data(), squish::kDxt5);
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), t.data.begin()));
}

TEST_F(PngFixture, NonPowerOfTwoChainsFollowOneRule)
{
    // 7×5: levels 7×5, 4×3, 2×2; halving rounds up, so the last column of
    // level 1 is the source's last column averaged with itself.
    TextureData t = import("/qv/n.png", image(7, 5), "");
    ASSERT_EQ(t.mipCount, 3);
    EXPECT_EQ(int64_t(t.data.size()), (7 * 5 + 4 * 3 + 2 * 2) * 4);
    const uint8_t* level1 = t.data.data() + 7 * 5 * 4;
    // Pixel (3, 0) of level 1: source columns 6 and 6 of rows 0 and 1.
    EXPECT_EQ(level1[3 * 4 + 0], 6);
    EXPECT_EQ(level1[3 * 4 + 3], 255 - 6);

    test::RecordingTextureFactory factory;
    ky::Ref<Texture> tex = factory.createTexture2D(t.format, t.width, t.height, t.mipCount, 7, false, 0);
    auto* rec = static_cast<test::RecordingTexture*>(tex.get());
    EXPECT_EQ(uploadTextureLevels(*tex, t, t.data.data(), int64_t(t.data.size())), 3);
    EXPECT_EQ(rec->levels[2].size(), 16u);
    // Data one byte short of the chain uploads only the complete levels.
    EXPECT_EQ(uploadTextureLevels(*tex, t, t.data.data(), int64_t(t.data.size()) - 1), 2);
    EXPECT_EQ(uploadTextureLevels(*tex, t, t.data.data(), 10), 0);
}

TEST_F(PngFixture, SrgbExpressionAndBadSettings)
{
    EXPECT_TRUE(import("/qv/units/tank_diffuse.png", image(4, 4), "srgb-texname-expression: _diffuse\n").srgb);
    EXPECT_FALSE(import("/qv/units/tank_normal.png", image(4, 4), "srgb-texname-expression: _diffuse\n").srgb);

    TextureData bad = import("/qv/b.png", image(4, 4), "srgb-texname-expression: ([a\n");
    EXPECT_FALSE(bad.srgb);
    EXPECT_EQ(bad.mipCount, 2);  // the import went on
    EXPECT_TRUE(log.contains("Bad regular expression for srgb-texname-expression in .settings file: "));

    TextureData f = import("/qv/f.png", image(4, 4), "\ntexture-format-alpha: dxt9\n");
    EXPECT_EQ(f.format, TF_A8R8G8B8);
    EXPECT_TRUE(log.contains("/qv/f.png.settings, line 2: invalid texture format"));
}

// Expressions as the settings files write them keep their meaning; ones
// that would overflow the stack or backtrack for ever under a backtracking
// engine are answered at once, and ones the linear engine cannot express
// (or only with a program past its budget) are refused with the usual line;
// the texture imports either way.
TEST_F(PngFixture, SrgbExpressionsAreLinearAndBoundedInDepth)
{
    const std::string longPath = "/qv/" + std::string(200, 'a') + ".png";
    const std::string deep = std::string(20000, '(') + "a" + std::string(20000, ')');
    struct Case {
        const char* name;
        std::string expression;
        std::string path;
        bool srgb;
        bool refused;
    };
    // Each case its own asset: the settings cache keeps a path's file.
    const Case cases[] = {
        {"anchored suffix", R"(_diffuse\.png$)", "/qv/units/tank_diffuse.png", true, false},
        {"class and alternation", "[Dd]iffuse|albedo", "/qv/units/commander_albedo.png", true, false},
        {"digits and repeats", R"(/qv/units/t\d{2,}_)", "/qv/units/t42_a.png", true, false},
        {"no match", "^/qv/terrain/", "/qv/units/rock_diffuse.png", false, false},
        {"nested stars over a long path", "(a*)*b", longPath, false, false},
        {"nesting past any stack", deep, "/qv/deep_a.png", true, false},
        {"back-reference", R"((a)\1)", "/qv/aa.png", false, true},
        {"look-ahead", "a(?=b)", "/qv/ab.png", false, true},
        {"repeats past the program budget", "((a{100}){100}){100}", "/qv/big_a.png", false, true},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        TextureData t = import(c.path, image(4, 4), "srgb-texname-expression: " + c.expression + "\n");
        EXPECT_EQ(t.srgb, c.srgb) << c.name;
        EXPECT_EQ(t.mipCount, 2) << c.name << ": the import went on";
        EXPECT_EQ(log.contains("Bad regular expression for srgb-texname-expression in .settings file: "), c.refused)
            << c.name;
    }
}

TEST_F(PngFixture, FormatLoadsAndUploadsEveryLevel)
{
    root.write("qv/tex/a.png", encodePng({32, 16, PNG_COLOR_TYPE_RGBA, 8, false, test::gradient(32, 16), {}, {}}));
    root.write("qv/tex/a.png.settings", "texture-format-alpha: dxt1\n");
    root.write("qv/tex/broken.png", "garbage");
    test::RecordingTextureFactory factory;
    PngFormat format(&factory, settings.get());
    ResourceSystemImpl resources(disk, pool);
    resources.registerFormat(".png", &format);

    ky::Ref<TextureResource> r = resources.fetchBlocking<TextureResource>("/qv/tex/a.png", nullptr);
    ASSERT_TRUE(r);
    auto* tex = static_cast<test::RecordingTexture*>(r->texture.get());
    EXPECT_EQ(tex->desc.format, TF_DXT1);
    EXPECT_EQ(tex->desc.mipCount, 5);
    EXPECT_EQ(tex->flags, kTextureUsageContent);
    EXPECT_EQ(tex->memoryCategory, kMemoryCategoryPngTexture);
    ASSERT_EQ(tex->levels.size(), 5u);
    EXPECT_EQ(tex->levels[0].size(), 8u * 4 * 8);
    EXPECT_EQ(tex->levels[4].size(), 8u);

    EXPECT_FALSE(resources.fetchBlocking<TextureResource>("/qv/tex/broken.png", nullptr));
    EXPECT_TRUE(log.contains("/qv/tex/broken.png: failure reading PNG: "));

    // Headless: no factory, no texture.
    PngFormat headless(nullptr, settings.get());
    ResourceSystemImpl other(disk, pool);
    other.registerFormat(".png", &headless);
    EXPECT_FALSE(other.fetchBlocking<TextureResource>("/qv/tex/a.png", nullptr));
    pool.run();
}

}  // namespace
}  // namespace vorl
