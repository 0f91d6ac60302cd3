/*
 * Tests font loading, measuring, rendering and caching against the DejaVu files installed on the
 * machine. StockFonts mounts them under a memory filesystem, where a test replaces or hides a file
 * before it builds the engine, because the fonts are read while the engine is constructed. Metrics
 * and glyph boxes are compared with hand-worked numbers or with stb_truetype called directly.
 * Later tests put a counting engine behind FontCache, and build an engine on a thread pool with
 * delivery through a task queue.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "ky/ThreadSafeTaskQueue.h"
#include "ky/Utf.h"
#include "vorl/fonts/FontCache.h"
#include "vorl/fonts/StbttFontEngine.h"
#include "vorl/fs/File.h"
#include "vorl/tests/FontTestUtil.h"
#include "vorl/tests/FsTestUtil.h"
#include "vorl/tests/LogCapture.h"
#include "vorl/threads/ThreadPool.h"

namespace {

using vorl::test::StockFonts;

// These paths are used to replace or hide a file in the memory filesystem and also appear in the
// expected log messages, so they must match the "/fonts" mount in StockFonts.
const char* const kSerif = "/fonts/DejaVuSerif.ttf";
const char* const kSans = "/fonts/DejaVuSans.ttf";
const char* const kMono = "/fonts/DejaVuSansMono.ttf";

// The scale is size / (ascender - descender + lineGap). The second case gives 20 / (1600 + 300 +
// 100) = 0.01, hence an ascent of 16 and a descent of 3; without the gap the divisor would be
// 1900. Descent is reported as a positive distance although the font stores it as negative.
TEST(FontEngineTest, ScaleSpansAscenderDescenderAndLineGap)
{
    struct Case {
        int ascender, descender, lineGap;
        float size;
        float scale, ascent, descent;
    };
    const Case cases[] = {
        {1900, -500, 0, 24, 0.01f, 19, 5},
        // A line gap is part of the divisor, unlike a pixel-height scale.
        {1600, -300, 100, 20, 0.01f, 16, 3},
        {1000, -200, 300, 30, 0.02f, 20, 4},
    };
    for (const Case& c : cases) {
        StockFonts fonts;
        fonts.replace(kSerif, vorl::test::withVerticalMetrics(vorl::test::dejaVuBytes("DejaVuSerif.ttf"),
                                                              c.ascender, c.descender, c.lineGap));
        auto engine = fonts.engine();
        ky::Ref<vorl::Font> font = engine->createFont({"serif", c.size});
        ASSERT_TRUE(font);
        auto* stb = static_cast<vorl::StbttFont*>(font.get());
        EXPECT_FLOAT_EQ(stb->scale, c.scale) << c.ascender;
        // The line height equals the requested size because the gap is already in the divisor.
        EXPECT_FLOAT_EQ(font->lineHeight, c.size);
        EXPECT_FLOAT_EQ(font->ascent, c.ascent);
        EXPECT_FLOAT_EQ(font->descent, c.descent);
        EXPECT_EQ(font->desc.family, "serif");
        // The caller holds the sole reference: the engine keeps none to the fonts it makes.
        EXPECT_EQ(font->useCount(), 1);
    }
}

TEST(FontEngineTest, StockFamiliesAndGlyphQueries)
{
    StockFonts fonts;
    auto engine = fonts.engine();
    for (const char* family : {"serif", "sansserif", "mono"})
        EXPECT_TRUE(engine->createFont({family, 16})) << family;
    // Family names match by exact case.
    EXPECT_FALSE(engine->createFont({"Serif", 16}));
    EXPECT_FALSE(engine->createFont({"fantasy", 16}));
    // NaN fails ordinary comparisons, so a plain "size <= 0" test would let it through; infinity
    // has to be refused separately.
    for (float bad : {0.0f, -12.0f, NAN, INFINITY})
        EXPECT_FALSE(engine->createFont({"serif", bad})) << bad;

    ky::Ref<vorl::Font> font = engine->createFont({"sansserif", 48});
    ASSERT_TRUE(font);
    // Each call makes a new font.
    EXPECT_NE(engine->createFont({"sansserif", 48}).get(), font.get());
    // A reference into the font's face, so font must stay alive while info is used.
    const stbtt_fontinfo& info = static_cast<vorl::StbttFont*>(font.get())->face->info;
    const float scale = static_cast<vorl::StbttFont*>(font.get())->scale;

    // Boxes use one scale for x and y and no sub-pixel shift.
    for (int cp : {int('A'), int('g'), int('j'), int('.'), 0xE9, 0x20AC}) {
        int x0, y0, x1, y1;
        stbtt_GetCodepointBitmapBox(&info, cp, scale, scale, &x0, &y0, &x1, &y1);
        vorl::GlyphBox box = font->getGlyphBox(cp);
        EXPECT_EQ(box.xOffset, x0) << cp;
        EXPECT_EQ(box.yOffset, y0) << cp;
        EXPECT_EQ(box.width, x1 - x0) << cp;
        EXPECT_EQ(box.height, y1 - y0) << cp;
    }
    // Offsets are measured from the baseline with y growing downwards, so the top of 'A' is
    // negative and the bottom of 'g', its offset plus its height, is positive.
    EXPECT_LT(font->getGlyphBox('A').yOffset, 0);
    EXPECT_GT(font->getGlyphBox('g').height + font->getGlyphBox('g').yOffset, 0);  // below the baseline

    vorl::GlyphBox space = font->getGlyphBox(' ');
    EXPECT_EQ(space.width, 0);
    EXPECT_EQ(space.height, 0);
    EXPECT_EQ(space.xOffset, 0);
    EXPECT_EQ(space.yOffset, 0);
    // An empty box still moves the pen: a space has no pixels but does have a width.
    EXPECT_GT(font->getAdvance(' '), 0);

    // A code point the font lacks measures as the missing glyph.
    EXPECT_EQ(font->getAdvance(0x10FFFD), font->getAdvance(0xE000));

    // The bitmap fills the box's rows, stride apart, and nothing beyond them.
    vorl::GlyphBox box = font->getGlyphBox('H');
    // Five spare bytes per row, prefilled with 0xAB, show whether rendering writes past the box
    // width.
    const int stride = box.width + 5;
    std::vector<uint8_t> pixels(size_t(stride * box.height), 0xAB);
    font->renderGlyph('H', pixels.data(), box.width, box.height, stride);
    int full = 0;
    for (int y = 0; y < box.height; ++y) {
        for (int x = 0; x < box.width; ++x)
            full += pixels[size_t(y * stride + x)] == 255;
        for (int x = box.width; x < stride; ++x)
            EXPECT_EQ(pixels[size_t(y * stride + x)], 0xAB);
    }
    EXPECT_GT(full, box.height);  // the two stems at least

    // Sizes that cannot describe a buffer write nothing.
    std::vector<uint8_t> guard(64, 0xAB);
    // In turn: a stride of 4 below the width of 8, a negative width, and a null buffer.
    font->renderGlyph('H', guard.data(), 8, 8, 4);
    font->renderGlyph('H', guard.data(), -8, 8, 8);
    font->renderGlyph('H', nullptr, 8, 8, 8);
    EXPECT_EQ(guard, std::vector<uint8_t>(64, 0xAB));
}

// Checks that measureText adds up the advances of the code points that ky::utf8DecodeNext yields.
// Malformed input is never dropped: a byte that starts no complete sequence counts as the code
// point of its own value.
TEST(FontEngineTest, MeasuresUtf8WithLeadByteFallback)
{
    StockFonts fonts;
    auto engine = fonts.engine();
    ky::Ref<vorl::Font> font = engine->createFont({"sansserif", 20});
    ASSERT_TRUE(font);
    struct Case {
        std::string text;
        std::vector<int32_t> units;
    };
    // For E2 82 'A' the lead needs two continuation bytes and finds one, so it yields 0xE2 alone;
    // decoding then resumes at 0x82, which also stands for itself, and then 'A'. Literals such as
    // "\xE9" "A" are split because a hex escape would otherwise swallow the A as another digit.
    const Case cases[] = {
        {"", {}},
        {"A", {'A'}},
        {"\xC3\xA9", {0xE9}},
        {"x\xE9", {'x', 0xE9}},             // a lone lead byte at the end is its own value
        {"\xE9" "A", {0xE9, 'A'}},          // and so is one followed by no continuation
        {"\xE2\x82\xAC", {0x20AC}},
        {"\xE2\x82" "A", {0xE2, 0x82, 'A'}},  // cut short: the walk resumes after the lead
        {"\xF0\x9F\x98\x80", {0x1F600}},
        {"\xC3", {0xC3}},
        {"\x80\xC1\xF5\xFF", {0x80, 0xC1, 0xF5, 0xFF}},
        {"\xC0\xAF", {0xC0, 0xAF}},
        {"\xE0\x80\x80", {0}},  // overlong forms are not refused
    };
    for (const Case& c : cases) {
        float expected = 0;
        for (int32_t u : c.units)
            expected += font->getAdvance(u);
        // An exact float comparison, so it depends on measureText adding the same advances in the
        // same order as the loop above.
        EXPECT_EQ(font->measureText(c.text), expected) << testing::PrintToString(c.text);
        std::vector<int32_t> decoded;
        // The decoder advances p itself. The loop ends when p equals the end exactly, so each call
        // must consume at least one byte and never step over the end.
        for (const char* p = c.text.data(); p != c.text.data() + c.text.size();)
            decoded.push_back(int32_t(ky::utf8DecodeNext(p, c.text.data() + c.text.size())));
        EXPECT_EQ(decoded, c.units) << testing::PrintToString(c.text);
    }
    // The fallback reads Latin-1, which differs from the two-byte form's
    // lead and continuation measured apart.
    EXPECT_NE(font->measureText("\xC3\xA9"), font->getAdvance(0xC3) + font->getAdvance(0xA9));
}

TEST(FontEngineTest, MissingFileLeavesOnlyItsFamilyAbsent)
{
    StockFonts fonts;
    fonts.mem->suppressFile(kMono);
    // Set up before the engine is built, since the message is logged during loading.
    vorl::test::LogCapture log;
    auto engine = fonts.engine();
    EXPECT_FALSE(engine->createFont({"mono", 12}));
    EXPECT_TRUE(engine->createFont({"serif", 12}));
    EXPECT_TRUE(engine->createFont({"sansserif", 12}));
    EXPECT_TRUE(log.contains(std::string("Failed to read font: ") + kMono));
}

TEST(FontEngineTest, UnusableFontFilesAreRefused)
{
    const std::string sans = vorl::test::dejaVuBytes("DejaVuSans.ttf");
    std::string noCmap = sans;
    // Renames the table in the directory and leaves its data in place, so the lookup for "cmap"
    // finds nothing.
    std::memcpy(&noCmap[vorl::test::fontTableRecord(noCmap, "cmap")], "xmap", 4);
    std::string tableOutside = sans;
    // Byte 8 of a table record is the high byte of its big-endian offset, so the table now claims
    // to start at 0x7F000000 or beyond.
    tableOutside[vorl::test::fontTableRecord(sans, "glyf") + 8] = char(0x7F);  // offset far past the end
    std::string manyTables = sans;
    // Bytes 4 and 5 hold the table count. 65535 records of 16 bytes need over a million bytes for
    // the directory alone.
    vorl::test::putI16(manyTables, 4, 0xFFFF);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The six-byte header is given an explicit length because it contains NUL bytes, at which a
    // plain literal would end. The last case makes the scale's divisor 0 - 0 + 0 = 0.
    const Case cases[] = {
        {"empty", ""},
        {"shorter than a header", std::string("\0\1\0\0\0\1", 6)},
        {"cut after the directory", sans.substr(0, 600)},
        {"cut in half", sans.substr(0, sans.size() / 2)},
        {"directory larger than the file", manyTables},
        {"table outside the file", tableOutside},
        {"no character map", noCmap},
        {"no height", vorl::test::withVerticalMetrics(sans, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        // Fresh fonts per case, so one damaged file does not carry over into the next.
        StockFonts fonts;
        fonts.replace(kSans, c.bytes);
        vorl::test::LogCapture log;
        auto engine = fonts.engine();
        EXPECT_FALSE(engine->createFont({"sansserif", 12})) << c.name;
        EXPECT_TRUE(engine->createFont({"serif", 12})) << c.name;
        EXPECT_TRUE(log.contains(std::string("Refused font ") + kSans)) << c.name;
    }

    // Bytes that hold no font at all fail the whole engine.
    StockFonts fonts;
    // The cases above cost just their own family; here the exception leaves no engine, so serif
    // and mono are lost too.
    fonts.replace(kSans, std::string(256, 'x'));
    try {
        fonts.engine();
        ADD_FAILURE() << "engine built over a file with no font";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid index in font file");
    }
}

TEST(FontEngineTest, FileShorterThanItsSizeFailsTheLoad)
{
    vorl::test::TempDir dir;
    const std::string sans = vorl::test::dejaVuBytes("DejaVuSans.ttf");
    dir.write("DejaVuSans.ttf", sans);
    // A native filesystem over a real file, so that the file can be cut short while it is open.
    ky::Ref<vorl::Filesystem> disk = vorl::createNativeFilesystem(false);
    disk->mount(dir.path(), "/fonts", false);

    vorl::StbttFilesystemFontLoader loader(disk);
    ky::Ref<vorl::StbttFontFile> whole = loader.load(kSans);
    ASSERT_TRUE(whole);
    EXPECT_EQ(std::string(whole->bytes.begin(), whole->bytes.end()), sans);

    // The size is the one taken when the file opened; the file then shrinks.
    std::unique_ptr<vorl::File> file = disk->open(kSans, nullptr);
    ASSERT_TRUE(file);
    // Must come after the open: the file object still reports the old size, but at most 1000 bytes
    // can be read, and readWhole must return null instead of a partial font.
    std::filesystem::resize_file(dir.path("DejaVuSans.ttf"), 1000);
    vorl::test::LogCapture log;
    EXPECT_FALSE(vorl::StbttFilesystemFontLoader::readWhole(*file, kSans));
    EXPECT_TRUE(log.contains(std::string("Failed to read font: ") + kSans));
}

// Counts the fonts asked of the stock engine.
class CountingEngine : public vorl::FontEngine {
public:
    // Holds a reference, so the wrapped engine must outlive any call to createFont.
    explicit CountingEngine(vorl::FontEngine& engine) : engine(engine) {}
    ky::Ref<vorl::Font> createFont(const vorl::FontDesc& desc) override
    {
        ++calls;
        return engine.createFont(desc);
    }
    vorl::FontEngine& engine;
    int calls = 0;
};

TEST(FontCacheTest, OneFontPerExactDescriptionNullsIncluded)
{
    StockFonts fonts;
    auto stock = fonts.engine();
    CountingEngine engine(*stock);
    vorl::FontCache cache(&engine);

    vorl::Font* a = cache.getFont({"sansserif", 22});
    ASSERT_TRUE(a);
    EXPECT_EQ(cache.getFont({"sansserif", 22}), a);
    EXPECT_EQ(a->useCount(), 1);  // the cache's own reference
    vorl::Font* b = cache.getFont({"sansserif", 24});
    vorl::Font* c = cache.getFont({"sansserif", 22.0001f});
    // Sizes are compared exactly, with no rounding: 22 and 22.0001f are distinct floats and so get
    // distinct fonts.
    EXPECT_TRUE(b && c && b != a && c != a && c != b);
    EXPECT_NE(cache.getFont({"serif", 22}), a);
    // One call each for sansserif at 22, 24 and 22.0001 and for serif at 22; the repeated request
    // was served from the cache.
    EXPECT_EQ(engine.calls, 4);

    EXPECT_EQ(cache.getFont({"fantasy", 22}), nullptr);
    EXPECT_EQ(cache.getFont({"fantasy", 22}), nullptr);
    EXPECT_EQ(cache.getFont({"sansserif", NAN}), nullptr);
    EXPECT_EQ(cache.getFont({"sansserif", NAN}), nullptr);
    // Two more calls for four requests: a null result is remembered as well, and NaN finds its own
    // entry although NaN != NaN.
    EXPECT_EQ(engine.calls, 6);
    EXPECT_EQ(cache.getFont({"sansserif", 22}), a);
    EXPECT_EQ(cache.getFont({"sansserif", 24}), b);
    EXPECT_EQ(engine.calls, 6);

    // Fonts outlive their engine: the face and its bytes stay with them.
    ky::Ref<vorl::Font> kept(a);
    // After this, engine refers to a destroyed object, so nothing below may ask the cache for a
    // font it does not already hold.
    stock.reset();
    EXPECT_GT(kept->measureText("abc"), 0);
}

// The cache depends on this order to tell descriptions apart. Family decides first, and size
// counts just between equal families, so mono at 30 precedes sansserif at 10.
TEST(FontCacheTest, DescriptionOrder)
{
    vorl::FontDescLess less;
    EXPECT_TRUE(less({"mono", 30}, {"sansserif", 10}));
    EXPECT_TRUE(less({"sans", 30}, {"sansserif", 10}));  // a prefix first
    EXPECT_TRUE(less({"Z", 1}, {"a", 1}));                // bytes, not letters
    EXPECT_TRUE(less({"\x7F", 1}, {"\x80", 1}));          // bytes unsigned
    EXPECT_TRUE(less({"serif", 22}, {"serif", 22.0001f}));
    EXPECT_FALSE(less({"serif", 22}, {"serif", 22}));
    // NaN sorts after infinity and is equivalent to itself. With a plain < it would be equivalent
    // to each size, and the order would no longer be consistent.
    EXPECT_TRUE(less({"serif", INFINITY}, {"serif", NAN}));
    EXPECT_FALSE(less({"serif", NAN}, {"serif", NAN}));
}

TEST(FontEngineTest, BuiltOnThePoolAndDeliveredOnTheGivenQueue)
{
    StockFonts fonts;
    // Declared outside the pool's scope because the finished engine waits here after the pool is
    // gone.
    ky::ThreadSafeTaskQueue delivery;
    std::unique_ptr<vorl::FontEngine> received;
    std::thread::id ranOn;
    {
        vorl::ThreadPool pool(1, "BGTaskQueue");
        vorl::createFontEngineAsync(pool, fonts.mem, delivery, [&](std::unique_ptr<vorl::FontEngine> engine) {
            ranOn = std::this_thread::get_id();
            received = std::move(engine);
        });
        // Holds whether or not the worker has finished, since the callback runs inside
        // delivery.run() and not on the pool's thread.
        EXPECT_FALSE(received);
    }  // the pool has run its task
    EXPECT_FALSE(received);
    delivery.run();
    ASSERT_TRUE(received);
    // The callback ran on the thread that called run(), which is why received and ranOn need no
    // lock.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(received->createFont({"mono", 14}));

    // An empty callback fails when the delivery runs, not before.
    {
        vorl::ThreadPool pool(1, "BGTaskQueue");
        vorl::createFontEngineAsync(pool, fonts.mem, delivery, nullptr);
    }
    // Calling an empty std::function throws, and the exception reaches whoever runs the queue.
    EXPECT_THROW(delivery.run(), std::bad_function_call);

    // No engine, no delivery: the pool logs the failure.
    fonts.replace(kSans, std::string(256, 'x'));
    vorl::test::LogCapture log;
    {
        vorl::ThreadPool pool(1, "BGTaskQueue");
        vorl::createFontEngineAsync(pool, fonts.mem, delivery, [&](std::unique_ptr<vorl::FontEngine>) {
            ADD_FAILURE() << "delivered";
        });
    }
    // Run even though nothing should be queued: a wrongly posted callback would reach ADD_FAILURE
    // here.
    delivery.run();
    EXPECT_TRUE(log.contains("invalid index in font file"));
}

}  // namespace
