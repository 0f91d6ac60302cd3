// vorl::importTexture: turns a decoded 8-bit RGBA image into the texture data
// handed to the renderer, as the asset's ".settings" direct:
//
//   srgb-texname-expression: _diffuse   sRGB when this ECMAScript expression
//                                       matches somewhere in the asset path
//   texture-max-size: 512               halve until both sides fit
//   texture-generate-mipmaps: no        one level instead of a chain
//   texture-format-alpha: dxt5          stored format of A8R8G8B8 images
//   texture-format-noalpha: dxt1        stored format of the others
//
// Formats: "argb", "rgba" (A8R8G8B8), "rgb" (X8R8G8B8), "dxt1", "dxt3",
// "dxt5" (libsquish, default cluster fit), any case. A chain runs from level
// 0 down to the first level whose sides are both at most 2 (256² gives 8
// levels, ending at 2×2); levels follow the chain rule of
// vorl/resources/TextureData.h, so a side of 7 gives a next level of 4, whose
// last column repeats the source's last column in the average.
//
// Threads: the loading thread; works only on the context.
#pragma once

#include <cstdint>
#include <string>

#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace vorl {

class AssetSettings;
class ChangeWatcher;
struct TextureData;

struct TextureImportContext {
    TextureData& data;  // changed in place
    AssetSettings& settings;
    ky::StringRange assetPath;
    // Registered with every lookup but the sRGB one, so that editing those
    // settings reloads the texture. May be null.
    ky::RefNoCount<ChangeWatcher> watcher;
};

void importTexture(TextureImportContext& context);

// Shrink a four-byte-per-pixel image in place by averaging pairs (rounding
// down); the new side, side / 2, is written back and an odd last column or
// row is dropped. Output rows are packed at the new width.
void halveWidth(uint8_t* pixels, int32_t& width, int32_t height);
void halveHeight(uint8_t* pixels, int32_t width, int32_t& height);

// Paints each level in a fixed colour (white, blue, green, red, cyan, yellow,
// magenta, then transparent black) to show which level is drawn. One flag for
// the whole process; off unless the client's option turns it on.
void setColorMips(bool enabled);
bool colorMips();

}  // namespace vorl
