// vorl::readPng: decodes a PNG file progressively through libpng into 8-bit
// RGBA texture data, one level, rows top down.
//
// Palette, low-bit grey and transparency chunks expand to four bytes per pixel
// (red, green, blue, alpha), 16-bit samples lose their low byte, grey becomes
// RGB and images without alpha get a 0xFF filler. The format is A8R8G8B8 when
// the file's colour type has an alpha channel, else X8R8G8B8 (also when a
// transparency chunk gave it alpha). Interlaced files give the same pixels.
//
// The file is read in 16384-byte chunks and never held whole. Images wider or
// taller than kMaxPngSide, or of more than kMaxPngPixels pixels, are refused
// before any pixel buffer is sized: a few kilobytes of deflate can claim any
// size, so a small all-zero file within the side cap would otherwise decode
// to a gigabyte.
//
// Threads: any; all state lives in the call.
#pragma once

#include <cstdint>
#include <string>

namespace vorl {

class File;
struct TextureData;

constexpr uint32_t kMaxPngSide = 16384;
// 8192 x 8192: 256 MiB of decoded pixels, above any texture the game draws.
constexpr uint64_t kMaxPngPixels = uint64_t(1) << 26;

struct PngReadResult {
    bool ok = false;
    std::string error;  // empty on success
};

PngReadResult readPng(File& file, TextureData& target);

// The format's table name with "TF_" before it, "TextureFormat(n)" beyond
// the table.
std::string textureFormatName(int32_t format);

}  // namespace vorl
