// vorl::readPng: decodes a PNG file into an image record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorl {

class File;

struct Image {
    int32_t format = -1;  // index into the texture-format table; -1 none
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // rows top down, no padding
};

// Texture-format indices the window icon accepts: 4 bytes per pixel, stored
// in memory as R, G, B, A.
constexpr int32_t kTextureFormatA8R8G8B8 = 1;
constexpr int32_t kTextureFormatX8R8G8B8 = 2;
constexpr int32_t kTextureFormatCount = 33;

// "TF_" and the table name for known formats, "TextureFormat(n)" for numbers
// beyond the table.
std::string textureFormatName(int32_t format);

struct PngResult {
    bool ok = false;
    std::string error;  // why not, when !ok
};

// Reads the whole file and decodes it to A8R8G8B8. Files larger than 64 MiB
// or images beyond 16384 pixels a side are refused.
PngResult readPng(File& file, Image& image);

}  // namespace vorl
