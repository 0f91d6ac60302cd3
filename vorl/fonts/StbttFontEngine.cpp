/*
 * Builds fonts with stb_truetype from three stock files. The loader reads each file whole, a face
 * checks its bytes and parses them once, and the engine keeps the faces by family name. createFont
 * then only computes a scale, so fonts of different sizes share one face, and each glyph query
 * multiplies font units by that scale. createFontEngineAsync does the loading and parsing on a
 * pool and passes the finished engine to another queue.
 */
#include "vorl/fonts/StbttFontEngine.h"

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "ky/Log.h"
#include "ky/TaskQueue.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"

// The one copy of stb_truetype's code in the program.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

namespace vorl {

namespace {

struct StockFamily {
    const char* path;
    const char* family;
};
const StockFamily kStockFamilies[] = {
    {"/fonts/DejaVuSerif.ttf", "serif"},
    {"/fonts/DejaVuSans.ttf", "sansserif"},
    {"/fonts/DejaVuSansMono.ttf", "mono"},
};

// Font files are big-endian: bytes 01 02 read as 258. Nothing is checked here, so callers must
// first make sure that the bytes exist.
uint32_t readU16(const std::vector<uint8_t>& b, uint64_t at) { return uint32_t(b[at]) << 8 | b[at + 1]; }

uint32_t readU32(const std::vector<uint8_t>& b, uint64_t at) { return readU16(b, at) << 16 | readU16(b, at + 2); }

// Where stb_truetype finds tables it reads without knowing the file's size:
// every record of the directory at `offset`, and every table it names, must
// lie inside the bytes.
const char* directoryRefusal(const std::vector<uint8_t>& bytes, uint64_t offset)
{
    const uint64_t size = bytes.size();
    if (offset + 12 > size)
        return "font header past the end of the file";
    const uint64_t tableCount = readU16(bytes, offset + 4);
    // The header takes 12 bytes and each record 16, so a font with 10 tables needs 172 bytes from
    // its offset.
    if (offset + 12 + 16 * tableCount > size)
        return "table directory past the end of the file";
    for (uint64_t i = 0; i < tableCount; ++i) {
        const uint64_t record = offset + 12 + 16 * i;
        // A record holds the table's offset at byte 8 and its length at byte 12. The offset counts
        // from the start of the file, not of this font, and the sum is taken in 64 bits because
        // two large 32-bit values would wrap and pass.
        if (uint64_t(readU32(bytes, record + 8)) + readU32(bytes, record + 12) > size)
            return "table past the end of the file";
    }
    return nullptr;
}

// floor or ceil of a glyph coordinate in pixels, held to int32_t so that a
// huge size cannot make the conversion undefined.
int32_t toPixel(float v)
{
    // The negated comparisons also catch NaN, which ends up at the minimum. The bound is the
    // largest float below 2 to the 31st.
    if (!(v > -2147483520.0f))
        return std::numeric_limits<int32_t>::min();
    if (!(v < 2147483520.0f))
        return std::numeric_limits<int32_t>::max();
    return int32_t(v);
}

}  // namespace

// The parsed info points into the file's bytes, so the face holds a reference to the file, and
// those bytes must not be moved or resized while it lives.
StbttFontFace::StbttFontFace(ky::Ref<StbttFontFile> fontFile) : file(std::move(fontFile)), info{}
{
    const std::vector<uint8_t>& bytes = file->bytes;
    // stb_truetype reads up to 16 bytes of a collection header before any
    // check of its own.
    if (bytes.size() < 16)
        throw StbttFontRefused("file too short to be a font");
    const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), 0);
    // Not a StbttFontRefused, so the catch in the engine's constructor lets it through: a file
    // with no font in it stops the whole engine, while a refusal costs one family.
    if (offset < 0)
        throw std::runtime_error("invalid index in font file");
    // Has to precede stbtt_InitFont, which follows the directory without knowing the file's size.
    if (const char* why = directoryRefusal(bytes, uint64_t(offset)))
        throw StbttFontRefused(why);
    if (!stbtt_InitFont(&info, bytes.data(), offset))
        throw StbttFontRefused("stb_truetype cannot use the font's tables");
    int ascender = 0, descender = 0, lineGap = 0;
    stbtt_GetFontVMetrics(&info, &ascender, &descender, &lineGap);
    // createFont divides by this sum, so a face that exists has a positive one.
    if (ascender - descender + lineGap <= 0)
        throw StbttFontRefused("vertical metrics span no height");
}

float StbttFont::getAdvance(int32_t codePoint) const
{
    int advance = 0, leftBearing = 0;
    stbtt_GetGlyphHMetrics(&face->info, stbtt_FindGlyphIndex(&face->info, codePoint), &advance, &leftBearing);
    return float(advance) * scale;
}

GlyphBox StbttFont::getGlyphBox(int32_t codePoint) const
{
    int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    if (!stbtt_GetGlyphBox(&face->info, stbtt_FindGlyphIndex(&face->info, codePoint), &xMin, &yMin, &xMax, &yMax))
        return {};
    // Font units grow upwards and bitmap rows downwards, so yMax negated becomes the top. Rounding
    // outwards keeps partly covered pixels: at scale 0.01 a box of x 50 to 650 and y -20 to 710
    // gives x0 0, y0 -8, x1 7 and y1 1, a 7 by 9 bitmap.
    const int32_t x0 = toPixel(std::floor(float(xMin) * scale));
    const int32_t y0 = toPixel(std::floor(float(-yMax) * scale));
    const int32_t x1 = toPixel(std::ceil(float(xMax) * scale));
    const int32_t y1 = toPixel(std::ceil(float(-yMin) * scale));
    // Edges held at opposite int32_t limits differ by more than an int32_t holds, hence the 64-bit
    // subtraction.
    return {int32_t(int64_t(x1) - x0), int32_t(int64_t(y1) - y0), x0, y0};
}

void StbttFont::renderGlyph(int32_t codePoint, uint8_t* buffer, int32_t width, int32_t height,
                            int32_t stride) const
{
    if (!buffer || width <= 0 || height <= 0 || stride < width)
        return;
    // Uses the scale of getGlyphBox and no subpixel shift, so a buffer of that box's size matches
    // the glyph.
    stbtt_MakeGlyphBitmapSubpixel(&face->info, buffer, width, height, stride, scale, scale, 0, 0,
                                  stbtt_FindGlyphIndex(&face->info, codePoint));
}

StbttFilesystemFontLoader::StbttFilesystemFontLoader(ky::Ref<Filesystem> filesystem)
    : filesystem(std::move(filesystem))
{
}

StbttFilesystemFontLoader::~StbttFilesystemFontLoader() = default;

ky::Ref<StbttFontFile> StbttFilesystemFontLoader::load(ky::StringRange path)
{
    std::unique_ptr<File> file = filesystem->open(path, nullptr);
    if (!file) {
        KY_LOG(Error) << "Failed to read font: " << path;
        return nullptr;
    }
    return readWhole(*file, path);
}

ky::Ref<StbttFontFile> StbttFilesystemFontLoader::readWhole(File& file, ky::StringRange path)
{
    const int64_t size = file.size();
    if (size < 0) {
        KY_LOG(Error) << "Failed to read font: " << path << " (no size)";
        return nullptr;
    }
    ky::Ref<StbttFontFile> result(new StbttFontFile);
    result->bytes.assign(size_t(size), 0);
    int64_t done = 0;
    // A read may return less than asked for: 100 bytes may come as 60 and then 40. A result of 0
    // or below ends the loop as a failure, so it cannot spin. An empty file skips the loop and is
    // refused later by the face as too short.
    while (done < size) {
        const int64_t got = file.read(result->bytes.data() + done, size - done);
        if (got <= 0) {
            KY_LOG(Error) << "Failed to read font: " << path << " (ended after " << done << " of " << size
                          << " bytes)";
            return nullptr;
        }
        done += got;
    }
    return result;
}

StbttFontEngine::StbttFontEngine(StbttFontFileLoader& loader)
{
    ky::Ref<StbttFontFile> files[std::size(kStockFamilies)];
    for (size_t i = 0; i < std::size(kStockFamilies); ++i)
        files[i] = loader.load(kStockFamilies[i].path);
    for (size_t i = 0; i < std::size(kStockFamilies); ++i) {
        // A family whose file did not load gets no entry, and createFont returns null for it.
        if (!files[i])
            continue;
        try {
            // The right side is evaluated before the map is touched, so a throw leaves no null
            // face behind for createFont to dereference.
            faces[kStockFamilies[i].family] = ky::Ref<StbttFontFace>(new StbttFontFace(files[i]));
        } catch (const StbttFontRefused& e) {
            KY_LOG(Error) << "Refused font " << kStockFamilies[i].path << ": " << e.what();
        }
    }
}

ky::Ref<Font> StbttFontEngine::createFont(const FontDesc& desc)
{
    auto it = faces.find(desc.family);
    if (it == faces.end() || !std::isfinite(desc.size) || !(desc.size > 0))
        return nullptr;
    const stbtt_fontinfo& info = it->second->info;
    int ascender = 0, descender = 0, lineGap = 0;
    stbtt_GetFontVMetrics(&info, &ascender, &descender, &lineGap);
    // Makes ascent, descent and line gap together span exactly the requested size. With 1900, -500
    // and 0 units, size 24 gives scale 0.01, ascent 19 and descent 5; the descender is negative in
    // the file, hence its sign change below.
    const float scale = desc.size / float(ascender - descender + lineGap);
    return ky::Ref<Font>(
        new StbttFont(desc, float(ascender) * scale, float(-descender) * scale, it->second, scale));
}

void createFontEngineAsync(ky::TaskQueue& pool, ky::Ref<Filesystem> filesystem, ky::TaskQueue& deliverTo,
                           FontEngineCallback callback)
{
    pool.enqueue([filesystem = std::move(filesystem), &deliverTo, callback = std::move(callback)] {
        std::unique_ptr<FontEngine> engine;
        {
            // The engine's constructor uses the loader only while it runs, so the loader can end
            // with this block.
            StbttFilesystemFontLoader loader(filesystem);
            engine = std::make_unique<StbttFontEngine>(loader);
        }
        // Tasks are copyable; the engine is not. Whichever copy runs first
        // takes it, and an unrun task frees it.
        auto held = std::make_shared<std::unique_ptr<FontEngine>>(std::move(engine));
        deliverTo.enqueue([held, callback] { callback(std::move(*held)); });
    });
}

}  // namespace vorl
