#include "vorl/resources/Png.h"

#include <png.h>

#include <cstring>

#include "vorl/fs/File.h"

namespace vorl {

namespace {

constexpr int64_t kMaxPngBytes = int64_t(64) << 20;
constexpr uint32_t kMaxPngSide = 16384;

}  // namespace

std::string textureFormatName(int32_t format)
{
    switch (format) {
    case kTextureFormatA8R8G8B8:
        return "TF_A8R8G8B8";
    case kTextureFormatX8R8G8B8:
        return "TF_X8R8G8B8";
    default:
        break;
    }
    if (format >= 0 && format < kTextureFormatCount)
        return "TF_" + std::to_string(format);
    return "TextureFormat(" + std::to_string(format) + ")";
}

PngResult readPng(File& file, Image& image)
{
    PngResult result;
    int64_t size = file.size();
    if (size <= 0 || size > kMaxPngBytes) {
        result.error = "bad file size";
        return result;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    int64_t got = 0;
    while (got < size) {
        int64_t n = file.read(bytes.data() + got, size - got);
        if (n <= 0)
            break;
        got += n;
    }
    if (got != size) {
        result.error = "short read";
        return result;
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        result.error = png.message;
        return result;
    }
    if (png.width == 0 || png.height == 0 || png.width > kMaxPngSide || png.height > kMaxPngSide) {
        png_image_free(&png);
        result.error = "bad image size";
        return result;
    }
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(size_t(PNG_IMAGE_SIZE(png)));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
        result.error = png.message;
        png_image_free(&png);
        return result;
    }
    image.format = kTextureFormatA8R8G8B8;
    image.width = int32_t(png.width);
    image.height = int32_t(png.height);
    image.pixels = std::move(pixels);
    result.ok = true;
    return result;
}

}  // namespace vorl
