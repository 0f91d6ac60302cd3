/*
 * Turns a four-byte-per-pixel image into a stored mip chain, changing the context's data in place.
 * The asset's settings first decide the sRGB flag, then a size limit, the number of levels and the
 * stored format, in that order, since the level count depends on the reduced size. One loop then
 * shrinks the source pixels level by level and copies or compresses each result into a separate
 * buffer, which replaces the source at the end. A process-wide flag can overpaint the levels with
 * flat colours on the way.
 */
#include "vorl/resources/TextureImport.h"

#include <re2/re2.h>
#include <squish.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "ky/Log.h"
#include "vorl/resources/SettingsFile.h"
#include "vorl/resources/TextureData.h"

namespace vorl {

namespace {

// Atomic because it is shared by the whole process. It is read once per level, so a change during
// an import affects only the levels still to come.
std::atomic<bool> colorMipsFlag{false};

constexpr uint8_t kMipColors[8][4] = {{255, 255, 255, 255}, {0, 0, 255, 255},   {0, 255, 0, 255},
                                      {255, 0, 0, 255},     {0, 255, 255, 255}, {255, 255, 0, 255},
                                      {255, 0, 255, 255},   {0, 0, 0, 0}};

bool equalsNoCase(const std::string& a, const char* b)
{
    // Equal length plus a matching prefix makes a whole match: "dxt1" is a prefix of "dxt10", but
    // the sizes differ.
    ky::StringRange r(a);
    return r.size() == std::strlen(b) && r.startsWithNoCase(b);
}

// Next mip level by the chain rule: a side of n becomes (n + 1) / 2, an odd
// last column averaging with itself. For even sides this is halveWidth.
void mipWidth(uint8_t* p, int32_t& width, int32_t height)
{
    // Working in place is possible because nw is at most width: the write position never overtakes
    // the pixels still to be read.
    int32_t nw = (width + 1) / 2;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = p + size_t(y) * width * 4;
        uint8_t* out = p + size_t(y) * nw * 4;
        for (int32_t x = 0; x < nw; ++x) {
            // With a width of 7, nw is 4 and the last x is 3: 2 * x + 1 would be 7, past the row,
            // so column 6 is averaged with itself.
            int32_t x1 = std::min(2 * x + 1, width - 1);
            for (int c = 0; c < 4; ++c)
                out[x * 4 + c] = uint8_t((in[2 * x * 4 + c] + in[x1 * 4 + c]) / 2);
        }
    }
    width = nw;
}

void mipHeight(uint8_t* p, int32_t width, int32_t& height)
{
    int32_t nh = (height + 1) / 2;
    size_t row = size_t(width) * 4;
    for (int32_t y = 0; y < nh; ++y) {
        const uint8_t* a = p + size_t(2 * y) * row;
        // The same clamp for rows: with a height of 5, output row 2 averages row 4 with itself.
        const uint8_t* b = p + size_t(std::min(2 * y + 1, height - 1)) * row;
        uint8_t* out = p + size_t(y) * row;
        for (size_t i = 0; i < row; ++i)
            out[i] = uint8_t((a[i] + b[i]) / 2);
    }
    height = nh;
}

}  // namespace

void setColorMips(bool enabled)
{
    colorMipsFlag.store(enabled);
}

bool colorMips()
{
    return colorMipsFlag.load();
}

void halveWidth(uint8_t* p, int32_t& width, int32_t height)
{
    // Rounds down, unlike mipWidth: a width of 7 becomes 3 and column 6 is never read. A width of
    // 1 would become 0, so callers must check for at least 2.
    int32_t nw = width / 2;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = p + size_t(y) * width * 4;
        uint8_t* out = p + size_t(y) * nw * 4;
        for (int32_t x = 0; x < nw; ++x)
            for (int c = 0; c < 4; ++c)
                out[x * 4 + c] = uint8_t((in[2 * x * 4 + c] + in[(2 * x + 1) * 4 + c]) / 2);
    }
    width = nw;
}

void halveHeight(uint8_t* p, int32_t width, int32_t& height)
{
    int32_t nh = height / 2;
    size_t row = size_t(width) * 4;
    for (int32_t y = 0; y < nh; ++y) {
        const uint8_t* a = p + size_t(2 * y) * row;
        const uint8_t* b = a + row;
        uint8_t* out = p + size_t(y) * row;
        for (size_t i = 0; i < row; ++i)
            out[i] = uint8_t((a[i] + b[i]) / 2);
    }
    height = nh;
}

void importTexture(TextureImportContext& ctx)
{
    TextureData& t = ctx.data;
    // Data in other formats, block-compressed ones included, is left wholly unchanged; no setting
    // is looked up for it.
    if (t.format != TF_A8R8G8B8 && t.format != TF_X8R8G8B8)
        return;
    // Four bytes a pixel must be there; anything else was not decoded by us.
    if (t.width < 1 || t.height < 1 || int64_t(t.data.size()) < int64_t(t.width) * t.height * 4)
        return;

    SettingValue value;
    if (ctx.settings.getString("srgb-texname-expression", value, nullptr)) {
        // RE2 matches in time linear in the path and compiles without
        // recursion, so a settings file from a mod can neither nest the
        // expression deep enough to overflow the stack nor make it backtrack
        // for ever. The syntax the files use (classes, alternations,
        // anchors, repeats) reads the same; what RE2 cannot express
        // (back-references, look-arounds) is refused like a malformed one.
        // Latin-1 matches byte by byte, as the paths are compared elsewhere.
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingLatin1);
        options.set_log_errors(false);
        const RE2 re(value.value, options);
        if (!re.ok())
            KY_LOG(Error) << "Bad regular expression for srgb-texname-expression in .settings file: " << re.error();
        else if (RE2::PartialMatch(re2::StringPiece(ctx.assetPath.data(), ctx.assetPath.size()), re))
            t.srgb = true;
    }

    int32_t maxSize = 0;
    if (ctx.settings.getInt("texture-max-size", maxSize, ctx.watcher)) {
        // Both sides halve together: 1024x300 with a limit of 256 goes to 512x150, then 256x75.
        // The loop also ends once either side is 1, even if the other is still over the limit, so
        // neither side reaches 0 and a limit of 0 or less still terminates.
        while ((t.width > maxSize || t.height > maxSize) && t.width >= 2 && t.height >= 2) {
            halveWidth(t.data.data(), t.width, t.height);
            halveHeight(t.data.data(), t.width, t.height);
        }
    }

    bool generate = true;
    if (ctx.settings.getString("texture-generate-mipmaps", value, ctx.watcher)) {
        bool b = true;
        // A value that asBool does not accept leaves the default, a full chain.
        if (value.asBool(b))
            generate = b;
    }
    int32_t levels = 1;
    if (generate) {
        // For 5x3, 2 and 4 are below 5 but 8 is not, giving three levels: 5x3, 3x2 and 2x1. Images
        // of at most 2x2 keep one level. The 64-bit shift stays valid for the largest side.
        while ((int64_t(1) << levels) < t.width || (int64_t(1) << levels) < t.height)
            ++levels;
    }

    int32_t stored = t.format;
    // The key follows the source format, not the stored one. Without the setting, or with an
    // unknown name, the source format is kept.
    const char* key = t.format == TF_A8R8G8B8 ? "texture-format-alpha" : "texture-format-noalpha";
    if (ctx.settings.getString(key, value, ctx.watcher)) {
        if (equalsNoCase(value.value, "argb") || equalsNoCase(value.value, "rgba"))
            stored = TF_A8R8G8B8;
        else if (equalsNoCase(value.value, "rgb"))
            stored = TF_X8R8G8B8;
        else if (equalsNoCase(value.value, "dxt1"))
            stored = TF_DXT1;
        else if (equalsNoCase(value.value, "dxt3"))
            stored = TF_DXT3;
        else if (equalsNoCase(value.value, "dxt5"))
            stored = TF_DXT5;
        else
            KY_LOG(Error) << value.path << ", line " << value.line << ": invalid texture format";
    }

    TextureDesc out{stored, t.width, t.height, levels, t.srgb};
    // Sized with the same chain rule as the loop below, so the per-level offsets end exactly at
    // its end.
    std::vector<uint8_t> output(size_t(out.dataSize(levels)), 0);
    const TextureFormatInfo& info = textureFormatInfo(stored);
    // Read only when the stored format is compressed; for the two uncompressed formats the kDxt5
    // it falls through to has no effect.
    int squishFlag = stored == TF_DXT1 ? squish::kDxt1 : stored == TF_DXT3 ? squish::kDxt3 : squish::kDxt5;
    int32_t w = t.width, h = t.height;
    int64_t offset = 0;
    for (int32_t j = 0; j < levels; ++j) {
        // Each level is averaged from the uncompressed pixels of the one before, so compression
        // losses do not build up down the chain. A side already at 1 is skipped, as it would only
        // be averaged with itself.
        if (j > 0) {
            if (w > 1)
                mipWidth(t.data.data(), w, h);
            if (h > 1)
                mipHeight(t.data.data(), w, h);
        }
        if (colorMips()) {
            // Levels past the eighth reuse the last colour. Painting overwrites the working
            // pixels, but with the flag still set the next level is painted over in turn.
            const uint8_t* c = kMipColors[std::min(j, 7)];
            for (int64_t i = 0; i < int64_t(w) * h; ++i)
                std::memcpy(&t.data[size_t(i) * 4], c, 4);
        }
        int64_t bytes = textureLevelSize(info, w, h);
        if (stored == TF_A8R8G8B8 || stored == TF_X8R8G8B8)
            std::memcpy(output.data() + offset, t.data.data(), size_t(bytes));
        else
            squish::CompressImage(t.data.data(), w, h, output.data() + offset, squishFlag);
        offset += bytes;
    }
    // Only now can the source go, since every level was built in its buffer. Format and mipCount
    // change with it, so that the description matches the new bytes; width and height already hold
    // the size of level 0.
    t.data = std::move(output);
    t.format = stored;
    t.mipCount = levels;
}

}  // namespace vorl
