// Fixtures shared by the texture, PNG and packed-asset tests: PNG files
// written through libpng's own writer, and a texture factory that keeps what
// is uploaded to it, so tests can see exactly which bytes each level got.
#pragma once

#include <png.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "vorl/render/Texture.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/resources/TextureData.h"

namespace vorl::test {

struct PngSpec {
    int width = 1;
    int height = 1;
    int colorType = PNG_COLOR_TYPE_RGBA;
    int bitDepth = 8;
    bool interlaced = false;
    // encodePng divides this size by height to get the row length, so it must hold exactly height
    // rows of equal length.
    std::vector<uint8_t> pixels;  // rows packed at the file's own sample layout
    std::vector<png_color> palette;
    std::vector<uint8_t> trns;  // palette alphas
};

// Returns the whole PNG file as a string, or an empty one when libpng reports an error. The height
// must not be 0, since the row length is found by dividing by it.
inline std::string encodePng(const PngSpec& spec)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where setjmp then returns nonzero and
    // the writer is freed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            // The io pointer is the address of `out` passed above. libpng calls this repeatedly,
            // so each piece is appended.
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(spec.width), png_uint_32(spec.height), spec.bitDepth, spec.colorType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette goes in before the alphas that refer to its entries, and both before
    // png_write_info writes the header chunks.
    if (!spec.palette.empty())
        png_set_PLTE(png, info, spec.palette.data(), int(spec.palette.size()));
    if (!spec.trns.empty())
        png_set_tRNS(png, info, spec.trns.data(), int(spec.trns.size()), nullptr);
    png_write_info(png, info);
    // For a 4 by 2 RGBA image at 8 bits, 32 bytes over 2 rows give 16 bytes a row.
    size_t rowBytes = spec.pixels.size() / size_t(spec.height);
    std::vector<png_bytep> rows;
    for (int y = 0; y < spec.height; ++y)
        rows.push_back(const_cast<png_bytep>(spec.pixels.data()) + size_t(y) * rowBytes);
    // Takes full rows even for an interlaced image; libpng picks the pixels of each Adam7 pass
    // itself.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// An RGBA image whose pixel (x, y) is (x, y, x + y, 255 - x).
inline std::vector<uint8_t> gradient(int w, int h)
{
    // Values wrap at 256: the pixel at (200, 100) is (200, 100, 44, 55), as 300 - 256 = 44.
    std::vector<uint8_t> p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            p.push_back(uint8_t(x));
            p.push_back(uint8_t(y));
            p.push_back(uint8_t(x + y));
            p.push_back(uint8_t(255 - x));
        }
    return p;
}

class RecordingTextureFactory;

// Keeps a copy of every level uploaded, sized by the chain rule.
class RecordingTexture : public Texture {
public:
    RecordingTexture(RecordingTextureFactory* factory, TextureDesc desc) : owner(factory), desc(desc) {}

    TextureFactory* factory() override;
    int32_t width() override { return desc.width; }
    int32_t height() override { return desc.height; }
    uint64_t nativeHandle() override { return 0; }
    void setBits(int32_t level, const void* data, int32_t, int32_t) override
    {
        // The copy's size comes from the level's own sides and the format. The last two arguments
        // are ignored, so `data` must be tightly packed and hold at least dataSize(1) bytes.
        TextureDesc one = desc;
        one.width = TextureDesc::levelSide(desc.width, level);
        one.height = TextureDesc::levelSide(desc.height, level);
        const auto* p = static_cast<const uint8_t*>(data);
        // Uploads may come from several threads, and the resize below moves the vectors that
        // another upload could be filling.
        std::lock_guard lock(mutex);
        // Levels may arrive in any order: if level 2 comes first there are three entries, and 0
        // and 1 stay empty until they are uploaded.
        if (levels.size() <= size_t(level))
            levels.resize(size_t(level) + 1);
        levels[size_t(level)].assign(p, p + one.dataSize(1));
    }
    void updateBits(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const void*, int32_t) override {}
    void updateBits(int32_t, int32_t, int32_t, int32_t, int32_t, const void*, int32_t) override {}
    void setKeepData(bool) override {}
    void setMemoryCategory(uint64_t) override {}
    void generateMipmaps() override {}
    void setAddressMode(int32_t, int32_t) override {}

    RecordingTextureFactory* owner;
    TextureDesc desc;
    int32_t flags = 0;
    int32_t memoryCategory = -1;
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> levels;
};

class RecordingTextureFactory : public TextureFactory {
public:
    ky::Ref<Texture> createTexture2D(int32_t format, int32_t width, int32_t height, int32_t mipCount, int32_t flags,
                                     bool srgb, int32_t memoryCategory) override
    {
        ky::Ref<RecordingTexture> t(new RecordingTexture(this, {format, width, height, mipCount, srgb}));
        t->flags = flags;
        t->memoryCategory = memoryCategory;
        // The lock covers only the count; the new texture is not yet known to another thread.
        std::lock_guard lock(mutex);
        ++created;
        return t;
    }
    ky::Ref<Texture> createTextureCube(int32_t format, int32_t width, int32_t height, int32_t mipCount,
                                       int32_t flags, bool srgb, int32_t memoryCategory) override
    {
        // A cube is recorded as one plain texture with the same arguments and adds one to the
        // count.
        return createTexture2D(format, width, height, mipCount, flags, srgb, memoryCategory);
    }
    ky::Ref<Texture> wrapNativeTexture(uint64_t) override { return nullptr; }

    int createdCount()
    {
        std::lock_guard lock(mutex);
        return created;
    }

private:
    std::mutex mutex;
    int created = 0;
};

// Defined down here because turning `owner` into a TextureFactory pointer needs the complete
// factory class.
inline TextureFactory* RecordingTexture::factory()
{
    return owner;
}

}  // namespace vorl::test
